#include "pe/pe_image.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/code_page.h"
#include "errors/format.h"

namespace qorn::pe {
namespace {

constexpr uint32_t kHighBit = resource_directory::kHighBit;
constexpr uint16_t kMaxSections = 96;  // the Windows loader's own limit
constexpr size_t kMaxDirectories = 16;
// Bounds of the whole-tree walk (ResourceLeaves), well above any real
// program: the entries it visits, and the slack above four times the file's
// size for the names its leaves hold.
constexpr size_t kMaxEntriesVisited = 262144;
constexpr uint64_t kNameBudgetSlack = uint64_t{1} << 20;

[[noreturn]] void Fail(const std::string& message) { throw EPeFormat(message); }

void CheckRange(std::span<const uint8_t> bytes, uint64_t offset, uint64_t size, const char* what) {
  if (!base::RangeFits(offset, size, bytes.size())) {
    Fail(errors::Format("%s at offset %u (%u bytes) lies outside the %u bytes available", what, offset, size,
                        static_cast<uint64_t>(bytes.size())));
  }
}

}  // namespace

uint16_t ReadU16(std::span<const uint8_t> bytes, uint64_t offset, const char* what) {
  CheckRange(bytes, offset, 2, what);
  return base::LoadLe16(bytes.data() + offset);
}

uint32_t ReadU32(std::span<const uint8_t> bytes, uint64_t offset, const char* what) {
  CheckRange(bytes, offset, 4, what);
  return base::LoadLe32(bytes.data() + offset);
}

uint64_t ReadU64(std::span<const uint8_t> bytes, uint64_t offset, const char* what) {
  CheckRange(bytes, offset, 8, what);
  return base::LoadLe64(bytes.data() + offset);
}

ResourceId ResourceId::Number(uint16_t number) {
  ResourceId id;
  id.number = number;
  return id;
}

ResourceId ResourceId::Name(std::u16string name) {
  ResourceId id;
  id.is_number = false;
  id.name = std::move(name);
  return id;
}

std::string ResourceId::ToString() const {
  if (is_number) return errors::Format("#%u", number);
  return base::Utf16ToCp1252(name);
}

PeImage::PeImage(std::span<const uint8_t> bytes) : bytes_(bytes) {
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') Fail("Not a PE image: no MZ header");
  pe_offset_ = ReadU32(bytes, 0x3C, "PE header offset");
  if (ReadU32(bytes, pe_offset_, "PE signature") != 0x00004550u) Fail("Not a PE image: no PE signature");
  const uint64_t coff = uint64_t{pe_offset_} + 4;
  machine_ = ReadU16(bytes, coff + coff::kMachine, "COFF header");
  const uint16_t section_count = ReadU16(bytes, coff + coff::kNumberOfSections, "COFF header");
  const uint16_t optional_size = ReadU16(bytes, coff + coff::kSizeOfOptionalHeader, "COFF header");
  characteristics_ = ReadU16(bytes, coff + coff::kCharacteristics, "COFF header");
  if (section_count > kMaxSections) Fail(errors::Format("Too many sections (%u)", section_count));

  const uint64_t optional = coff + coff::kSize;
  CheckRange(bytes, optional, optional_size, "Optional header");
  magic_ = ReadU16(bytes, optional + optional_header::kMagic, "Optional header");
  uint64_t directory_count_offset = 0;
  if (magic_ == kMagicPe32) {
    image_base_ = ReadU32(bytes, optional + optional_header::kImageBase32, "Optional header");
    directory_count_offset = optional_header::kNumberOfRvaAndSizes32;
  } else if (magic_ == kMagicPe32Plus) {
    image_base_ = ReadU64(bytes, optional + optional_header::kImageBase64, "Optional header");
    directory_count_offset = optional_header::kNumberOfRvaAndSizes64;
  } else {
    Fail(errors::Format("Unknown optional header magic 0x%X", magic_));
  }
  if (optional_size < directory_count_offset + 4) Fail("Optional header too small");
  section_alignment_ = ReadU32(bytes, optional + optional_header::kSectionAlignment, "Optional header");
  file_alignment_ = ReadU32(bytes, optional + optional_header::kFileAlignment, "Optional header");
  size_of_image_ = ReadU32(bytes, optional + optional_header::kSizeOfImage, "Optional header");
  size_of_headers_ = ReadU32(bytes, optional + optional_header::kSizeOfHeaders, "Optional header");
  uint32_t directory_count = ReadU32(bytes, optional + directory_count_offset, "Optional header");
  data_directory_offset_ = static_cast<uint32_t>(optional + directory_count_offset + 4);
  // Only the directories that fit in the declared optional header count.
  const uint64_t room = (optional_size - directory_count_offset - 4) / optional_header::kDataDirectorySize;
  if (directory_count > room) directory_count = static_cast<uint32_t>(room);
  if (directory_count > kMaxDirectories) directory_count = kMaxDirectories;
  for (uint32_t i = 0; i < directory_count; ++i) {
    const uint64_t at = uint64_t{data_directory_offset_} + uint64_t{i} * optional_header::kDataDirectorySize;
    directories_.push_back({ReadU32(bytes, at, "Data directory"), ReadU32(bytes, at + 4, "Data directory")});
  }

  const uint64_t table = optional + optional_size;
  CheckRange(bytes, table, uint64_t{section_count} * section_header::kSize, "Section table");
  section_table_offset_ = static_cast<uint32_t>(table);
  for (uint16_t i = 0; i < section_count; ++i) {
    const uint64_t at = table + uint64_t{i} * section_header::kSize;
    Section section;
    for (size_t c = 0; c < section_header::kNameSize && bytes[at + c] != 0; ++c) {
      section.name += static_cast<char>(bytes[at + section_header::kName + c]);
    }
    section.virtual_size = ReadU32(bytes, at + section_header::kVirtualSize, "Section header");
    section.virtual_address = ReadU32(bytes, at + section_header::kVirtualAddress, "Section header");
    section.raw_size = ReadU32(bytes, at + section_header::kSizeOfRawData, "Section header");
    section.raw_offset = ReadU32(bytes, at + section_header::kPointerToRawData, "Section header");
    section.characteristics = ReadU32(bytes, at + section_header::kCharacteristics, "Section header");
    section.header_offset = static_cast<uint32_t>(at);
    sections_.push_back(std::move(section));
  }
}

// An absent directory reads as zeros, which HasResources takes to mean no resources.
DataDirectory PeImage::Directory(size_t index) const {
  return index < directories_.size() ? directories_[index] : DataDirectory{};
}

std::optional<uint32_t> PeImage::RvaToOffset(uint32_t rva, uint32_t size) const {
  const uint64_t end = uint64_t{rva} + size;
  // Headers are mapped at the start of the image unchanged, so their RVA is also their file
  // offset.
  if (end <= size_of_headers_ && end <= bytes_.size()) return rva;
  for (const Section& section : sections_) {
    // The loader maps the raw bytes up to the virtual size; what lies beyond
    // the raw data is zero-filled and not in the file.
    uint64_t mapped = section.raw_size;
    // A virtual size of zero leaves the raw size in force. With raw size 0x400 and virtual size
    // 0x2A4, 0x2A4 bytes count as mapped.
    if (section.virtual_size != 0 && section.virtual_size < mapped) mapped = section.virtual_size;
    const uint64_t start = section.virtual_address;
    // The whole range has to lie in one section. For a section at RVA 0x1000 with raw offset
    // 0x400, RVA 0x1010 gives offset 0x410.
    if (rva < start || end > start + mapped) continue;
    const uint64_t offset = uint64_t{section.raw_offset} + (rva - start);
    if (offset + size > bytes_.size()) return std::nullopt;
    return static_cast<uint32_t>(offset);
  }
  return std::nullopt;
}

std::span<const uint8_t> PeImage::ReadRva(uint32_t rva, uint32_t size) const {
  const std::optional<uint32_t> offset = RvaToOffset(rva, size);
  if (!offset) Fail(errors::Format("RVA 0x%X (%u bytes) is not in the file", rva, size));
  return bytes_.subspan(*offset, size);
}

bool PeImage::HasResources() const {
  const DataDirectory dir = Directory(kDirectoryResource);
  return dir.rva != 0 && dir.size != 0;
}

// Tests just the first byte of the directory, because its declared size does not bound the tree.
// Null means no directory, no section around it, or a start past the end of the file.
const Section* PeImage::ResourceSection() const {
  if (!HasResources()) return nullptr;
  const DataDirectory dir = Directory(kDirectoryResource);
  for (const Section& section : sections_) {
    uint64_t mapped = section.raw_size;
    if (section.virtual_size != 0 && section.virtual_size < mapped) mapped = section.virtual_size;
    const uint64_t start = section.virtual_address;
    if (dir.rva < start || dir.rva >= start + mapped) continue;
    if (uint64_t{section.raw_offset} + (dir.rva - start) >= bytes_.size()) return nullptr;
    return &section;
  }
  return nullptr;
}

std::span<const uint8_t> PeImage::ResourceArea() const {
  const DataDirectory dir = Directory(kDirectoryResource);
  // The tree may reach past the size the directory declares (linkers round
  // it); what bounds it is the section that holds it.
  const Section* section = ResourceSection();
  if (section == nullptr) Fail(errors::Format("The resource directory at RVA 0x%X is not in the file", dir.rva));
  uint64_t mapped = section->raw_size;
  if (section->virtual_size != 0 && section->virtual_size < mapped) mapped = section->virtual_size;
  // ResourceSection has established that the RVA is not below the section and that this offset is
  // inside the file, so none of the subtractions here goes below zero.
  const uint64_t offset = uint64_t{section->raw_offset} + (dir.rva - section->virtual_address);
  const uint64_t length = std::min<uint64_t>(section->virtual_address + mapped - dir.rva, bytes_.size() - offset);
  return bytes_.subspan(offset, length);
}

std::vector<PeImage::DirectoryEntry> PeImage::ReadResourceDirectory(std::span<const uint8_t> area,
                                                                    uint32_t offset) const {
  namespace dir = resource_directory;
  const uint16_t named = ReadU16(area, uint64_t{offset} + dir::kNumberOfNamedEntries, "Resource directory");
  const uint16_t numbered = ReadU16(area, uint64_t{offset} + dir::kNumberOfIdEntries, "Resource directory");
  const uint64_t count = uint64_t{named} + numbered;
  // The entries must lie in the area, so their number is bounded by its size.
  CheckRange(area, uint64_t{offset} + dir::kSize, count * dir::kEntrySize, "Resource directory entries");
  std::vector<DirectoryEntry> entries;
  entries.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = uint64_t{offset} + dir::kSize + i * dir::kEntrySize;
    const uint32_t name = ReadU32(area, at, "Resource directory entry");
    const uint32_t data = ReadU32(area, at + 4, "Resource directory entry");
    DirectoryEntry entry;
    if (name & kHighBit) {
      const uint64_t name_offset = name & ~kHighBit;
      const uint16_t length = ReadU16(area, name_offset, "Resource name");
      CheckRange(area, name_offset + 2, uint64_t{length} * 2, "Resource name");
      entry.named = true;
      entry.name_offset = static_cast<uint32_t>(name_offset + 2);
      entry.name_length = length;
    } else {
      entry.number = static_cast<uint16_t>(name);
    }
    entry.is_directory = (data & kHighBit) != 0;
    entry.offset = data & ~kHighBit;
    entries.push_back(entry);
  }
  return entries;
}

bool PeImage::EntryMatches(std::span<const uint8_t> area, const DirectoryEntry& entry, const ResourceId& id) {
  // Equal flags mean different kinds: one side is a name and the other a number.
  if (entry.named == id.is_number) return false;
  if (!entry.named) return entry.number == id.number;
  if (entry.name_length != id.name.size()) return false;
  for (size_t i = 0; i < id.name.size(); ++i) {
    const auto unit = static_cast<char16_t>(base::LoadLe16(area.data() + entry.name_offset + 2 * i));
    if (base::AsciiLower(unit) != base::AsciiLower(id.name[i])) return false;
  }
  return true;
}

ResourceId PeImage::EntryId(std::span<const uint8_t> area, const DirectoryEntry& entry) {
  if (!entry.named) return ResourceId::Number(entry.number);
  std::u16string text(entry.name_length, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(base::LoadLe16(area.data() + entry.name_offset + 2 * i));
  }
  return ResourceId::Name(std::move(text));
}

ResourceLeaf PeImage::ReadDataEntry(std::span<const uint8_t> area, uint32_t offset) const {
  namespace entry = resource_data_entry;
  CheckRange(area, offset, entry::kSize, "Resource data entry");
  ResourceLeaf leaf;
  leaf.data_rva = ReadU32(area, uint64_t{offset} + entry::kDataRva, "Resource data entry");
  leaf.size = ReadU32(area, uint64_t{offset} + entry::kSizeField, "Resource data entry");
  leaf.codepage = ReadU32(area, uint64_t{offset} + entry::kCodePage, "Resource data entry");
  leaf.entry_offset = static_cast<uint32_t>((area.data() - bytes_.data()) + offset);
  return leaf;
}

std::vector<ResourceLeaf> PeImage::ResourceLeaves() const {
  std::vector<ResourceLeaf> leaves;
  if (!HasResources()) return leaves;
  const std::span<const uint8_t> area = ResourceArea();
  // Directories may be shared between entries, so a small crafted tree can
  // describe an enormous number of paths. A tree whose entries are each
  // stored once visits no more entries than its area holds (8 bytes each);
  // beyond that, or beyond any real program, it is refused.
  const size_t max_visited = std::min<size_t>(kMaxEntriesVisited, area.size() / 8);
  size_t visited = 0;
  auto read_directory = [&](uint32_t offset) {
    std::vector<DirectoryEntry> entries = ReadResourceDirectory(area, offset);
    // The extra one charges for the directory itself, so empty directories use up the allowance
    // too. A directory with n entries takes 16 + 8n bytes, the room of n + 2 entries, so a tree
    // without shared or overlapping parts stays under the area-based limit.
    visited += entries.size() + 1;
    if (visited > max_visited) Fail("The resource tree has too many entries");
    return entries;
  };
  // Every leaf holds its own copy of its type's and name's text, and entries
  // may share one long name: the copies are bounded by the file's size.
  const uint64_t name_budget = 4 * uint64_t{bytes_.size()} + kNameBudgetSlack;
  uint64_t name_bytes = 0;
  auto id_of = [&](const DirectoryEntry& entry) {
    // The cost is charged before the text is copied. A 1 MiB file has a budget of 4 + 1 = 5 MiB.
    name_bytes += 2 * uint64_t{entry.name_length};
    if (name_bytes > name_budget) Fail("The resource tree's names take more room than the file could hold");
    return EntryId(area, entry);
  };
  // Three fixed levels instead of recursion, so a directory that points back to itself cannot keep
  // the walk going.
  for (const DirectoryEntry& type : read_directory(0)) {
    if (!type.is_directory) Fail("A resource type entry points to data instead of a directory");
    for (const DirectoryEntry& name : read_directory(type.offset)) {
      if (!name.is_directory) Fail("A resource name entry points to data instead of a directory");
      for (const DirectoryEntry& language : read_directory(name.offset)) {
        if (language.is_directory) Fail("A resource language entry points to a directory instead of data");
        ResourceLeaf leaf = ReadDataEntry(area, language.offset);
        leaf.type = id_of(type);
        leaf.name = id_of(name);
        // A named language is kept with number 0 here, whereas FindResourceLanguages leaves it
        // out.
        leaf.language = language.named ? 0 : language.number;
        leaves.push_back(std::move(leaf));
      }
    }
  }
  return leaves;
}

// Reads just the branch that matches, so damage below other types or names is not noticed, and
// entries of an unexpected kind are skipped where ResourceLeaves throws.
std::vector<ResourceLeaf> PeImage::FindResourceLanguages(const ResourceId& type, const ResourceId& name) const {
  std::vector<ResourceLeaf> leaves;
  if (!HasResources()) return leaves;
  const std::span<const uint8_t> area = ResourceArea();
  for (const DirectoryEntry& type_entry : ReadResourceDirectory(area, 0)) {
    if (!type_entry.is_directory || !EntryMatches(area, type_entry, type)) continue;
    for (const DirectoryEntry& name_entry : ReadResourceDirectory(area, type_entry.offset)) {
      if (!name_entry.is_directory || !EntryMatches(area, name_entry, name)) continue;
      // Matched, so each text is as long as the one asked for.
      const ResourceId type_id = EntryId(area, type_entry);
      const ResourceId name_id = EntryId(area, name_entry);
      for (const DirectoryEntry& language : ReadResourceDirectory(area, name_entry.offset)) {
        if (language.is_directory || language.named) continue;
        ResourceLeaf leaf = ReadDataEntry(area, language.offset);
        leaf.type = type_id;
        leaf.name = name_id;
        leaf.language = language.number;
        leaves.push_back(std::move(leaf));
      }
      return leaves;
    }
    // The type was found but not the name; a second entry with the same type is not searched.
    return leaves;
  }
  return leaves;
}

std::optional<ResourceLeaf> PeImage::FindResource(const ResourceId& type, const ResourceId& name,
                                                  std::optional<uint16_t> language) const {
  for (ResourceLeaf& leaf : FindResourceLanguages(type, name)) {
    // Without a language the first leaf in tree order is taken. The leaf is moved out of the
    // temporary vector, which lives until the loop ends.
    if (!language || leaf.language == *language) return std::move(leaf);
  }
  return std::nullopt;
}

// Throws EPeFormat when the leaf's bytes are not all in the file; the result is a view, not a
// copy.
std::span<const uint8_t> PeImage::ResourceData(const ResourceLeaf& leaf) const {
  return ReadRva(leaf.data_rva, leaf.size);
}

}  // namespace qorn::pe
