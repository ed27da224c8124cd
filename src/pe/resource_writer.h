// Rewriting the resource section of a PE image (PE32 or PE32+) to add or
// replace one resource, with portable code: no compiler, linker or resource
// compiler is involved.
//
// The whole resource tree is rebuilt from the image's leaves with the one
// resource added (every language of its type and name is replaced by the
// new one). The new section's content, at its start:
//
//   offset  content
//   0       root directory (16 bytes + 8 per type), then one directory per
//           type and one per type/name, each 16 bytes + 8 per entry; named
//           entries first, ordered without regard to ASCII case, then
//           numbered entries in ascending order, as the loader's binary
//           search expects
//   ...     names: a 16-bit count and UTF-16 units each, 4-byte aligned at
//           their end
//   ...     data entries, 16 bytes each: data RVA, size, code page, 0
//   ...     the data of every kept resource, each 8-byte aligned, in the
//           image's tree order; the new resource's data last, 8-byte aligned
//
// Each directory of a type is followed by the directories of its names.
// The rewrite is laid out first (where each directory, name, data entry and
// datum lands; where the section goes and what its header says) and then
// written over the named header fields of pe_image.h.
//
// Placement: when the resource section is the image's last section in
// memory and in the file (nothing but a dropped signature after it), it is
// rewritten in place and the file grows; otherwise a new section ".rsrc" is
// appended after the last section in memory and at the end of the file
// (behind any trailing bytes, which stay where they are), and the old
// section is renamed ".rsrcold" and stays as dead bytes. Updated: the
// section table, NumberOfSections, SizeOfImage, SizeOfInitializedData, the
// resource data directory and the checksum (the 16-bit one's-complement sum
// of the file with the checksum field as 0, plus the file length). Section
// and file alignment are kept.
//
// A signed image (a non-empty security directory) is refused, since the
// signature would no longer match, unless the caller asks to drop it: then
// the directory is cleared and the certificate bytes at the end of the file
// are cut off.
//
// Cost: the image's leaves are read with PeImage::ResourceLeaves (bounded
// there); time and memory are linear in the image's size, and the new
// resource's data is never copied (RewrittenImage).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pe/pe_image.h"

namespace qorn::pe {

// The PE checksum, fed with the file in pieces of any length (odd lengths
// included).
class PeChecksum {
 public:
  void Add(std::span<const uint8_t> bytes);
  // The one's-complement sum folded to 16 bits, plus `file_length`.
  uint32_t Finish(uint64_t file_length) const;

 private:
  uint64_t sum_ = 0;
  bool odd_ = false;  // a low byte is waiting for its high byte
  uint8_t pending_ = 0;
};

// The checksum of a whole image, computed with its checksum field taken as 0.
uint32_t ComputePeChecksum(std::span<const uint8_t> image, uint32_t checksum_offset);

// True when the image carries an Authenticode signature (directory 4).
bool IsSigned(const PeImage& image);

// Where directory 4 says the certificate table lies. Unlike every other
// directory it holds a file offset, not an RVA. `whole` is true when the
// table lies wholly inside the file, behind the headers and every section's
// data, where signing tools put it and where the loader looks for it.
struct CertificateTable {
  uint32_t offset = 0;
  uint32_t size = 0;
  bool whole = false;
};

// The certificate table, or none when the image is unsigned.
std::optional<CertificateTable> FindCertificateTable(const PeImage& image);

// The checksum field of the optional header and the checksum of the file
// computed as the loader computes it. Signing keeps them equal; a file
// changed after it was built or signed usually makes them differ.
struct ChecksumState {
  uint32_t stored = 0;
  uint32_t computed = 0;
  bool Correct() const { return stored == computed; }
};

ChecksumState ReadChecksum(const PeImage& image);

struct ResourceRewriteOptions {
  // Clears the security directory and cuts the certificate off instead of
  // refusing a signed image.
  bool drop_signature = false;
};

// A rewritten image in three parts, so that the new resource's data (which
// may be large) is written by the caller without being copied:
// head + data + tail is the new file. The checksum in head is final.
struct RewrittenImage {
  std::vector<uint8_t> head;
  std::vector<uint8_t> tail;
  bool appended_section = false;  // false: rewritten in place
  bool dropped_signature = false;
};

// Adds or replaces the resource `type`/`name` with one leaf of `language`
// holding `data` (code page 0). Throws EPeFormat, naming the cause, when the
// image cannot be read, is signed (without drop_signature), has no room for
// another section header where one is needed, has alignments that are not
// powers of two, or would grow past 32-bit sizes. Reads `image` only.
RewrittenImage RewriteResource(std::span<const uint8_t> image, const ResourceId& type, const ResourceId& name,
                               uint16_t language, std::span<const uint8_t> data,
                               const ResourceRewriteOptions& options = {});

// The same, as one buffer.
std::vector<uint8_t> RewriteResourceToBuffer(std::span<const uint8_t> image, const ResourceId& type,
                                             const ResourceId& name, uint16_t language, std::span<const uint8_t> data,
                                             const ResourceRewriteOptions& options = {});

}  // namespace qorn::pe
