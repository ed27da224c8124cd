// Reading a PE image (32-bit PE32 and 64-bit PE32+) from its file bytes:
// the headers, the section table, mapping of relative virtual addresses
// (RVAs) to file offsets, and the resource directory tree.
//
// File layout read here (all little-endian):
//
//   offset            size  field
//   0                 2     "MZ"
//   0x3C              4     e_lfanew: offset of the PE signature
//   e_lfanew          4     "PE\0\0"
//   e_lfanew+4        20    COFF header: Machine, NumberOfSections (+2),
//                           SizeOfOptionalHeader (+16), Characteristics (+18)
//   e_lfanew+24       n     optional header, Magic 0x10B (PE32) or 0x20B (PE32+)
//                           SectionAlignment +32, FileAlignment +36,
//                           SizeOfImage +56, SizeOfHeaders +60,
//                           NumberOfRvaAndSizes +92 (PE32) / +108 (PE32+),
//                           data directories (RVA, size) after it
//   +n                40*k  section headers: Name[8], VirtualSize +8,
//                           VirtualAddress +12, SizeOfRawData +16,
//                           PointerToRawData +20, Characteristics +36
//
// Resource tree (data directory 2), offsets relative to its start:
//
//   directory   16 bytes: ..., NumberOfNamedEntries +12, NumberOfIdEntries +14,
//               then 8-byte entries: Name (bit 31: offset of a counted UTF-16
//               name, else a 16-bit number), OffsetToData (bit 31: offset of a
//               subdirectory, else of a data entry)
//   data entry  16 bytes: data RVA, Size, CodePage, Reserved
//
// Levels: type, name, language. Every offset and length is checked against
// the bytes before it is read; a malformed image raises EPeFormat naming what
// is wrong. The image keeps a view of the bytes, which must outlive it.
//
// Names are compared as Windows compares resource names: ASCII letters
// without regard to case (resource compilers store them upper-cased).
//
// Cost, for a file of n bytes: reading the headers takes O(1) (at most 96
// sections and 16 directories). A lookup (FindResource, FindResourceLanguages)
// reads the three directories on its path, O(n) time and memory, comparing
// names in place: it decodes only the names it returns, never one it passes.
// ResourceLeaves visits at most one entry per 8 bytes of the resource area
// (and never more than 262,144) and decodes at most 4n bytes + 1 MiB of names
// in all (entries may share one long name), else it raises EPeFormat; real
// programs stay far below both.
//
// Fuzz target: tests/fuzz/pe_resource_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors/exception.h"

namespace qorn::pe {

// A PE image or resource tree that cannot be read.
class EPeFormat : public errors::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPeFormat"; }
};

inline constexpr uint16_t kMagicPe32 = 0x10B;
inline constexpr uint16_t kMagicPe32Plus = 0x20B;
inline constexpr size_t kDirectoryResource = 2;
inline constexpr size_t kDirectorySecurity = 4;       // the certificate table: a file offset, not an RVA
inline constexpr uint16_t kResourceTypeVersion = 16;  // RT_VERSION
inline constexpr uint16_t kResourceTypeRcData = 10;   // RT_RCDATA

// The offsets of the header fields this code reads and writes, each from
// the start of its structure (the tables above). PE32 has a 4-byte
// ImageBase at 28, PE32+ an 8-byte one at 24; the data directories (RVA,
// size) follow NumberOfRvaAndSizes; section bytes 24 to 35 hold fields of
// object files, 0 in images; a resource directory entry's name or target
// with the high bit set is the offset of a name or a subdirectory.
namespace coff {  // the COFF header, after "PE\0\0"
inline constexpr uint32_t kMachine = 0, kNumberOfSections = 2, kSizeOfOptionalHeader = 16, kCharacteristics = 18,
                          kSize = 20;
}  // namespace coff
namespace optional_header {
inline constexpr uint32_t kMagic = 0, kSizeOfInitializedData = 8, kImageBase64 = 24, kImageBase32 = 28,
                          kSectionAlignment = 32, kFileAlignment = 36, kSizeOfImage = 56, kSizeOfHeaders = 60,
                          kCheckSum = 64, kNumberOfRvaAndSizes32 = 92, kNumberOfRvaAndSizes64 = 108,
                          kDataDirectorySize = 8;
}  // namespace optional_header
namespace section_header {
inline constexpr uint32_t kName = 0, kNameSize = 8, kVirtualSize = 8, kVirtualAddress = 12, kSizeOfRawData = 16,
                          kPointerToRawData = 20, kRelocationsToLineNumbers = 24, kCharacteristics = 36, kSize = 40;
}  // namespace section_header
namespace resource_directory {
inline constexpr uint32_t kNumberOfNamedEntries = 12, kNumberOfIdEntries = 14, kSize = 16, kEntrySize = 8,
                          kHighBit = 0x80000000u;
}  // namespace resource_directory
namespace resource_data_entry {
inline constexpr uint32_t kDataRva = 0, kSizeField = 4, kCodePage = 8, kSize = 16;
}  // namespace resource_data_entry

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Section {
  std::string name;  // up to 8 characters, without padding zeros
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
  uint32_t characteristics = 0;
  uint32_t header_offset = 0;  // file offset of this section's 40-byte header
};

// A resource type or name: a 16-bit number or a UTF-16 name.
struct ResourceId {
  bool is_number = true;
  uint16_t number = 0;
  std::u16string name;

  static ResourceId Number(uint16_t number);
  static ResourceId Name(std::u16string name);
  // "#16" for a number, the name in the ANSI code page otherwise ('?' for
  // what the code page cannot hold).
  std::string ToString() const;
};

// One leaf of the resource tree.
struct ResourceLeaf {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t data_rva = 0;
  uint32_t size = 0;
  uint32_t codepage = 0;
  uint32_t entry_offset = 0;  // file offset of the 16-byte data entry
};

class PeImage {
 public:
  // Reads the headers and the section table. Throws EPeFormat.
  explicit PeImage(std::span<const uint8_t> bytes);

  std::span<const uint8_t> Bytes() const { return bytes_; }
  bool Is64Bit() const { return magic_ == kMagicPe32Plus; }
  uint16_t Magic() const { return magic_; }
  uint16_t Machine() const { return machine_; }
  uint16_t Characteristics() const { return characteristics_; }
  uint64_t ImageBase() const { return image_base_; }
  uint32_t SectionAlignment() const { return section_alignment_; }
  uint32_t FileAlignment() const { return file_alignment_; }
  uint32_t SizeOfImage() const { return size_of_image_; }
  uint32_t SizeOfHeaders() const { return size_of_headers_; }
  uint32_t PeHeaderOffset() const { return pe_offset_; }  // the "PE\0\0" signature
  uint32_t OptionalHeaderOffset() const { return pe_offset_ + 24; }
  uint32_t DataDirectoryOffset() const { return data_directory_offset_; }  // first (RVA, size) pair
  uint32_t SectionTableOffset() const { return section_table_offset_; }
  const std::vector<Section>& Sections() const { return sections_; }
  // Directory `index`, or an empty one when the image has fewer directories.
  DataDirectory Directory(size_t index) const;
  size_t DirectoryCount() const { return directories_.size(); }

  // File offset of the `size` bytes at `rva`, or nothing when they do not lie
  // wholly inside the headers or one section's raw data.
  std::optional<uint32_t> RvaToOffset(uint32_t rva, uint32_t size) const;
  // The `size` bytes at `rva`. Throws EPeFormat when RvaToOffset has none.
  std::span<const uint8_t> ReadRva(uint32_t rva, uint32_t size) const;

  bool HasResources() const;
  // Every leaf of the resource tree, in tree order (directories list named
  // entries before numbered ones). Empty when the image has no resources.
  // Throws EPeFormat on a malformed tree and on one beyond the bounds above.
  std::vector<ResourceLeaf> ResourceLeaves() const;
  // The leaf of type `type` and name `name`: with `language` the leaf of
  // exactly that language, otherwise the first of the name. Walks only the
  // path it needs; nothing when absent. Throws EPeFormat when that path is
  // malformed.
  std::optional<ResourceLeaf> FindResource(const ResourceId& type, const ResourceId& name,
                                           std::optional<uint16_t> language) const;
  // The languages present for `type`/`name`, in directory order.
  std::vector<ResourceLeaf> FindResourceLanguages(const ResourceId& type, const ResourceId& name) const;
  // The bytes of a leaf's data. Throws EPeFormat when they are outside the file.
  std::span<const uint8_t> ResourceData(const ResourceLeaf& leaf) const;
  // The section whose mapped bytes hold the resource directory, or null when
  // none does (or the image has no resources).
  const Section* ResourceSection() const;

 private:
  // A directory entry as stored: a name stays in the resource area as its
  // place and length, so that walking a directory costs nothing for the
  // names it holds.
  struct DirectoryEntry {
    bool named = false;
    uint16_t number = 0;       // when not named
    uint32_t name_offset = 0;  // when named: its first UTF-16 unit, in the area
    uint16_t name_length = 0;  // when named: its UTF-16 units
    bool is_directory = false;
    uint32_t offset = 0;  // relative to the resource area
  };
  std::span<const uint8_t> ResourceArea() const;
  // The entries of the directory at `offset`, their names checked to lie in
  // the area but not decoded.
  std::vector<DirectoryEntry> ReadResourceDirectory(std::span<const uint8_t> area, uint32_t offset) const;
  // Whether `entry` stands for `id`, comparing a name in place.
  static bool EntryMatches(std::span<const uint8_t> area, const DirectoryEntry& entry, const ResourceId& id);
  // The number or the decoded name of `entry`.
  static ResourceId EntryId(std::span<const uint8_t> area, const DirectoryEntry& entry);
  ResourceLeaf ReadDataEntry(std::span<const uint8_t> area, uint32_t offset) const;

  std::span<const uint8_t> bytes_;
  uint16_t magic_ = 0;
  uint16_t machine_ = 0;
  uint16_t characteristics_ = 0;
  uint64_t image_base_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t file_alignment_ = 0;
  uint32_t size_of_image_ = 0;
  uint32_t size_of_headers_ = 0;
  uint32_t pe_offset_ = 0;
  uint32_t data_directory_offset_ = 0;
  uint32_t section_table_offset_ = 0;
  std::vector<DataDirectory> directories_;
  std::vector<Section> sections_;
};

// Little-endian reads that check the range first; they throw EPeFormat
// naming `what` when the bytes are not there.
uint16_t ReadU16(std::span<const uint8_t> bytes, uint64_t offset, const char* what);
uint32_t ReadU32(std::span<const uint8_t> bytes, uint64_t offset, const char* what);
uint64_t ReadU64(std::span<const uint8_t> bytes, uint64_t offset, const char* what);

}  // namespace qorn::pe
