/*
 * Rebuilds an image's resource tree with one leaf added or replaced, lays it out as section
 * content, and computes the PE checksum. RewriteResource drives the work: ReadTree loads the
 * leaves into nested ordered maps, BuildTree turns these into bytes whose data offsets count from
 * the section's start, and RewriteResource then picks the place, turns the offsets into RVAs and
 * patches a copy of the headers. Kept leaves are views into the input, which must stay alive until
 * BuildTree has copied them. The checksum is taken last because it covers the header edits.
 */
#include "pe/resource_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "base/ascii.h"
#include "base/bytes.h"
#include "errors/format.h"

namespace qorn::pe {
namespace {

constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kSectionHeaderSize = 40;
// A tree may point several entries at one subdirectory; a bound on the
// entries visited keeps such a tree from costing more than its bytes.
constexpr uint32_t kResourceCharacteristics = 0x40000040u;  // initialised data, readable

[[noreturn]] void Fail(const std::string& message) { throw EPeFormat(message); }

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The alignment must not be zero, since it divides; it need not be a power of two. AlignUp(0x1234,
// 0x200) gives 0x1400, and an aligned value stays as it is.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Named entries before numbered ones; names by their upper-cased units and
// then by length; numbers ascending.
struct IdOrder {
  // Being the maps' order, this also decides which ids are the same key: "icon" and "ICON" compare
  // equal and share one entry, while "ICON" sorts before "ICONS" because it is the shorter one.
  bool operator()(const ResourceId& a, const ResourceId& b) const {
    if (a.is_number != b.is_number) return !a.is_number;
    if (a.is_number) return a.number < b.number;
    const size_t common = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < common; ++i) {
      const char16_t x = base::AsciiUpper(a.name[i]);
      const char16_t y = base::AsciiUpper(b.name[i]);
      if (x != y) return x < y;
    }
    return a.name.size() < b.name.size();
  }
};

// A leaf does not own its data. The new leaf views the caller's bytes and a kept one views the
// image.
struct Leaf {
  uint32_t codepage = 0;
  std::span<const uint8_t> data;
  bool is_new = false;
};

using LanguageMap = std::map<uint16_t, Leaf>;
using NameMap = std::map<ResourceId, LanguageMap, IdOrder>;
using TypeMap = std::map<ResourceId, NameMap, IdOrder>;

// Every leaf of the image's tree, with views of its data; `holder` is the
// section that holds the tree.
TypeMap ReadTree(const PeImage& image, const Section** holder) {
  TypeMap tree;
  *holder = nullptr;
  if (!image.HasResources()) return tree;
  for (const ResourceLeaf& found : image.ResourceLeaves()) {
    Leaf leaf;
    leaf.codepage = found.codepage;
    leaf.data = image.ReadRva(found.data_rva, found.size);
    // The first leaf wins when two have the same type, name and language, since emplace leaves an
    // existing element alone. Names that differ only in ASCII case land in the same map element.
    tree[found.type][found.name].emplace(found.language, leaf);
  }
  *holder = image.ResourceSection();
  return tree;
}

// Overwrites bytes that are already there and never grows the buffer, so the space must have been
// laid out before. BuildTree uses it on the tree's bytes too.
void Put16(std::vector<uint8_t>& out, uint64_t at, uint16_t value) {
  if (!base::RangeFits(at, 2, out.size())) Fail("A header field lies outside the rewritten headers");
  base::StoreLe16(out.data() + at, value);
}

void Put32(std::vector<uint8_t>& out, uint64_t at, uint32_t value) {
  if (!base::RangeFits(at, 4, out.size())) Fail("A header field lies outside the rewritten headers");
  base::StoreLe32(out.data() + at, value);
}

void PutName(std::vector<uint8_t>& out, uint64_t at, const char* name) {
  if (at + 8 > out.size()) Fail("A section header lies outside the rewritten headers");
  // The whole field is cleared first so that a shorter name leaves nothing of the old one behind.
  // A name of exactly eight characters fills the field without a closing zero.
  for (size_t i = 0; i < 8; ++i) out[at + i] = 0;
  for (size_t i = 0; i < 8 && name[i] != 0; ++i) out[at + i] = static_cast<uint8_t>(name[i]);
}

// The new section's content up to the new resource's data, with data RVAs
// relative to the section's start (`base` is added later).
struct BuiltTree {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> rva_fields;  // offsets of data-entry RVA fields
  // Equals the size of `bytes`, because the new data is not stored here but must follow directly
  // behind.
  uint64_t new_data_offset = 0;
};

// Works in two passes. The first reserves the directories as zeros and appends names, data entries
// and kept data, noting their offsets; the second fills in the directories, which need those
// offsets. The tree must not change in between, because both passes find ids and leaves by their
// address in the maps.
BuiltTree BuildTree(const TypeMap& tree) {
  auto named = [](const auto& map) {
    uint16_t n = 0;
    for (const auto& item : map) n += item.first.is_number ? 0 : 1;
    return n;
  };
  // Sums the directories' size in advance so that the names can start right behind them. One
  // numbered type with one name and one language takes 24 bytes per level, 72 in all; its data
  // entry follows at 72 and the new data at 88.
  uint64_t directories = 16 + 8 * uint64_t{tree.size()};
  uint64_t leaf_count = 0;
  for (const auto& [type, names] : tree) {
    directories += 16 + 8 * uint64_t{names.size()};
    for (const auto& [name, languages] : names) {
      directories += 16 + 8 * uint64_t{languages.size()};
      leaf_count += languages.size();
    }
  }
  BuiltTree built;
  std::vector<uint8_t>& out = built.bytes;
  out.assign(directories, 0);

  // Keyed by the address of the map's own key, so a name used under two types is stored twice,
  // once for each key.
  std::map<const ResourceId*, uint32_t> name_offsets;
  auto add_name = [&](const ResourceId& id) {
    if (id.is_number) return;
    name_offsets[&id] = static_cast<uint32_t>(out.size());
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(id.name.size(), 0xFFFF));
    base::ByteWriter writer(out);
    writer.PutLe16(length);
    for (size_t i = 0; i < length; ++i) writer.PutLe16(id.name[i]);
  };
  for (const auto& [type, names] : tree) {
    add_name(type);
    for (const auto& [name, languages] : names) add_name(name);
  }
  while (out.size() % 4) out.push_back(0);

  // Data entries, then the kept data in tree order; the new data goes last.
  const uint64_t entries_at = out.size();
  // All entries are reserved before any data is appended, which keeps them contiguous. The zero
  // fill also supplies the last field of each entry, which is not written later.
  out.resize(entries_at + 16 * leaf_count, 0);
  std::map<const Leaf*, uint32_t> entry_offsets;
  uint64_t next_entry = entries_at;
  const Leaf* new_leaf = nullptr;
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      for (const auto& [language, leaf] : languages) {
        entry_offsets[&leaf] = static_cast<uint32_t>(next_entry);
        next_entry += 16;
        // The new leaf gets its entry slot in tree order, but its data offset is known only once
        // all kept data is placed, so the entry is filled in after the loop.
        if (leaf.is_new) {
          new_leaf = &leaf;
          continue;
        }
        while (out.size() % 8) out.push_back(0);
        // Must come after the padding and before the insert: at this moment the buffer's size is
        // exactly where this leaf's data will start.
        Put32(out, entry_offsets[&leaf], static_cast<uint32_t>(out.size()));
        Put32(out, entry_offsets[&leaf] + 4, static_cast<uint32_t>(leaf.data.size()));
        Put32(out, entry_offsets[&leaf] + 8, leaf.codepage);
        built.rva_fields.push_back(entry_offsets[&leaf]);
        out.insert(out.end(), leaf.data.begin(), leaf.data.end());
        if (out.size() > UINT32_MAX) Fail("The resources would exceed 4 GiB");
      }
    }
  }
  while (out.size() % 8) out.push_back(0);
  built.new_data_offset = out.size();
  if (new_leaf != nullptr) {
    Put32(out, entry_offsets[new_leaf], static_cast<uint32_t>(built.new_data_offset));
    Put32(out, entry_offsets[new_leaf] + 4, static_cast<uint32_t>(new_leaf->data.size()));
    Put32(out, entry_offsets[new_leaf] + 8, new_leaf->codepage);
    built.rva_fields.push_back(entry_offsets[new_leaf]);
  }

  auto write_directory = [&](uint32_t at, uint16_t named_count, uint16_t numbered_count) {
    Put16(out, at + 12, named_count);
    Put16(out, at + 14, numbered_count);
  };
  auto write_entry = [&](uint32_t at, const ResourceId& id, uint32_t target, bool is_directory) {
    // A number fits in 16 bits and so leaves the high bit clear. Language entries pass a temporary
    // id, which works because a number is never looked up by address.
    Put32(out, at, id.is_number ? id.number : (kHighBit | name_offsets.at(&id)));
    Put32(out, at + 4, target | (is_directory ? kHighBit : 0));
  };
  // Hands out directory offsets depth first: each type's directory, then those of its names. The
  // steps must match the sizes summed at the top, or the directories would run into the names.
  // With one type and one name they lie at 0, 24 and 48.
  uint32_t next = 16 + 8 * static_cast<uint32_t>(tree.size());
  write_directory(0, named(tree), static_cast<uint16_t>(tree.size() - named(tree)));
  uint32_t type_slot = 16;
  for (const auto& [type, names] : tree) {
    const uint32_t type_dir = next;
    write_entry(type_slot, type, type_dir, true);
    type_slot += 8;
    next += 16 + 8 * static_cast<uint32_t>(names.size());
    write_directory(type_dir, named(names), static_cast<uint16_t>(names.size() - named(names)));
    uint32_t name_slot = type_dir + 16;
    for (const auto& [name, languages] : names) {
      const uint32_t name_dir = next;
      write_entry(name_slot, name, name_dir, true);
      name_slot += 8;
      next += 16 + 8 * static_cast<uint32_t>(languages.size());
      write_directory(name_dir, 0, static_cast<uint16_t>(languages.size()));
      uint32_t language_slot = name_dir + 16;
      for (const auto& [language, leaf] : languages) {
        write_entry(language_slot, ResourceId::Number(language), entry_offsets.at(&leaf), false);
        language_slot += 8;
      }
    }
  }
  return built;
}

}  // namespace

// Splitting the input differently does not change the sum. For the bytes 01 02 03 fed as {01} and
// {02, 03}, the first call keeps 01 pending, and the second adds the word 0x0201 and keeps 03
// pending.
void PeChecksum::Add(std::span<const uint8_t> bytes) {
  size_t i = 0;
  if (odd_ && !bytes.empty()) {
    const uint8_t word[2] = {pending_, bytes[0]};  // the word split across calls
    sum_ += base::LoadLe16(word);
    odd_ = false;
    i = 1;
  }
  uint64_t sum = sum_;
  for (; i + 1 < bytes.size(); i += 2) sum += base::LoadLe16(bytes.data() + i);
  sum_ = sum;
  if (i < bytes.size()) {
    pending_ = bytes[i];
    odd_ = true;
  }
}

uint32_t PeChecksum::Finish(uint64_t file_length) const {
  // A last odd byte counts as a word with a zero high byte. Carries are folded back until none is
  // left: 0x1FFFF becomes 0x10000 and then 1. The object is unchanged, so more bytes may be added
  // afterwards.
  uint64_t sum = sum_ + (odd_ ? pending_ : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + file_length);
}

uint32_t ComputePeChecksum(std::span<const uint8_t> image, uint32_t checksum_offset) {
  PeChecksum checksum;
  // Widened so that an offset near 4 GiB cannot wrap around. When the field does not lie inside
  // the bytes, there is nothing to blank and all of them are summed as they are.
  if (uint64_t{checksum_offset} + 4 > image.size()) {
    checksum.Add(image);
    return checksum.Finish(image.size());
  }
  static constexpr uint8_t kZero[4] = {0, 0, 0, 0};
  checksum.Add(image.first(checksum_offset));
  // Four zero bytes stand in for the field instead of skipping it, so the bytes behind it keep
  // their place within the 16-bit words even when the offset is odd.
  checksum.Add(kZero);
  checksum.Add(image.subspan(checksum_offset + 4));
  return checksum.Finish(image.size());
}

bool IsSigned(const PeImage& image) { return image.Directory(kDirectorySecurity).size != 0; }

namespace {

// The end of the headers and of every section's raw data.
uint64_t ImageDataEnd(const PeImage& image) {
  uint64_t end = image.SizeOfHeaders();
  for (const Section& section : image.Sections()) {
    // A section without raw data is passed over, since its file offset then marks no bytes.
    if (section.raw_size != 0) end = std::max(end, uint64_t{section.raw_offset} + section.raw_size);
  }
  return end;
}

}  // namespace

std::optional<CertificateTable> FindCertificateTable(const PeImage& image) {
  const DataDirectory security = image.Directory(kDirectorySecurity);
  if (security.size == 0) return std::nullopt;
  CertificateTable table{security.rva, security.size, false};
  // The field named rva is compared with file offsets here, as this directory holds one. A table
  // that fails the test is still returned, with `whole` false.
  table.whole = security.rva >= ImageDataEnd(image) && uint64_t{security.rva} + security.size <= image.Bytes().size();
  return table;
}

ChecksumState ReadChecksum(const PeImage& image) {
  // The checksum field has the same offset in PE32 and PE32+, so the format needs no case of its
  // own.
  const uint32_t at = image.OptionalHeaderOffset() + kChecksumFieldOffset;
  ChecksumState state;
  // The image reader checked that the optional header, checksum field
  // included, lies inside the file.
  state.stored = base::LoadLe32(image.Bytes().data() + at);
  state.computed = ComputePeChecksum(image.Bytes(), at);
  return state;
}

RewrittenImage RewriteResource(std::span<const uint8_t> bytes, const ResourceId& type, const ResourceId& name,
                               uint16_t language, std::span<const uint8_t> data,
                               const ResourceRewriteOptions& options) {
  const PeImage image(bytes);
  const uint32_t file_alignment = image.FileAlignment();
  const uint32_t section_alignment = image.SectionAlignment();
  // Checked before anything is aligned: a zero alignment would make AlignUp divide by zero.
  if (!IsPowerOfTwo(file_alignment) || !IsPowerOfTwo(section_alignment)) {
    Fail(errors::Format("The file alignment 0x%X or section alignment 0x%X is not a power of two", file_alignment,
                        section_alignment));
  }
  // The directory's address and size are written into this slot later; without the slot those
  // writes would hit whatever follows the directories.
  if (image.DirectoryCount() <= kDirectoryResource) Fail("The image has no slot for a resource directory");
  if (data.size() > INT32_MAX) Fail("The resource is larger than 2 GiB");

  RewrittenImage result;
  uint64_t file_end = bytes.size();
  const DataDirectory security = image.Directory(kDirectorySecurity);
  if (security.size != 0) {
    if (!options.drop_signature) Fail("The image is signed; rewriting its resources would break the signature");
    // The certificate table is addressed by file offset and sits at the
    // file's end, behind the headers and every section's data; cut it off
    // there. Elsewhere its bytes stay as dead bytes: a table that claims to
    // start inside the image is never cut, or the image would go with it.
    const uint64_t image_data_end = ImageDataEnd(image);
    // Signed files may pad the table to 8 bytes, so its end is rounded up before the comparison. A
    // table at 0x3000 of size 0x1235 ends at 0x4235, which rounds to 0x4238 and still reaches the
    // end of a file of 0x4238 bytes.
    if (security.rva >= image_data_end && security.rva < file_end &&
        AlignUp(uint64_t{security.rva} + security.size, 8) >= file_end) {
      file_end = security.rva;
    }
    // Set even when no bytes were cut, because the directory entry is cleared in either case.
    result.dropped_signature = true;
  }

  const Section* old_section = nullptr;
  TypeMap tree = ReadTree(image, &old_section);
  // The new resource replaces every language of its type and name.
  auto type_it = tree.find(type);
  // The lookup ignores ASCII case, so a differently spelled name is replaced too. The name then
  // takes the caller's spelling, while a type already present keeps its stored one.
  if (type_it != tree.end()) type_it->second.erase(name);
  Leaf added;
  added.data = data;
  added.is_new = true;
  tree[type][name][language] = added;
  BuiltTree built = BuildTree(tree);
  const uint64_t content_size = built.new_data_offset + data.size();

  const std::vector<Section>& sections = image.Sections();
  const Section* last_in_memory = nullptr;
  for (const Section& section : sections) {
    if (last_in_memory == nullptr || section.virtual_address > last_in_memory->virtual_address)
      last_in_memory = &section;
  }
  // In place, everything from the section's raw offset on is replaced. So the tree must start
  // exactly at the section's address, no bytes to be kept may follow its raw data, and the headers
  // must end before it. Being last in memory lets it grow without running into another section.
  const bool in_place = old_section != nullptr && old_section == last_in_memory &&
                        old_section->virtual_address == image.Directory(kDirectoryResource).rva &&
                        uint64_t{old_section->raw_offset} + old_section->raw_size >= file_end &&
                        old_section->raw_offset <= file_end && old_section->raw_offset >= image.SizeOfHeaders();

  uint64_t section_rva = 0;
  uint64_t raw_offset = 0;
  uint64_t header_offset = 0;
  uint64_t old_raw_size = 0;
  if (in_place) {
    section_rva = old_section->virtual_address;
    raw_offset = old_section->raw_offset;
    header_offset = old_section->header_offset;
    old_raw_size = old_section->raw_size;
  } else {
    header_offset = uint64_t{image.SectionTableOffset()} + uint64_t{sections.size()} * kSectionHeaderSize;
    uint64_t first_raw = bytes.size();
    for (const Section& section : sections) {
      if (section.raw_size != 0) first_raw = std::min<uint64_t>(first_raw, section.raw_offset);
    }
    const uint64_t slot_end = header_offset + kSectionHeaderSize;
    // The slot must lie inside the headers, before the first raw data and inside the file, and be
    // all zero, as other data may sit there. The bounds come first so that the scan cannot leave
    // the buffer.
    if (slot_end > image.SizeOfHeaders() || slot_end > first_raw || slot_end > bytes.size() ||
        std::any_of(bytes.begin() + header_offset, bytes.begin() + slot_end, [](uint8_t b) { return b != 0; })) {
      Fail("The headers have no room for another section header");
    }
    // The new section goes after everything the image maps, and never over
    // the headers (an image may claim a size of 0 or sections at 0).
    uint64_t image_end = std::max(AlignUp(image.SizeOfImage(), section_alignment),
                                  AlignUp(std::max<uint64_t>(image.SizeOfHeaders(), 1), section_alignment));
    for (const Section& section : sections) {
      // Either size may be the larger one, so the greater counts. A section at 0x3000 with sizes
      // 0x1800 and 0x1A00 ends at 0x4A00, and with an alignment of 0x1000 the next free address is
      // 0x5000.
      const uint64_t extent = std::max(section.virtual_size, section.raw_size);
      image_end = std::max(image_end, AlignUp(uint64_t{section.virtual_address} + extent, section_alignment));
    }
    section_rva = image_end;
    raw_offset = AlignUp(file_end, file_alignment);
    result.appended_section = true;
  }
  const uint64_t raw_size = AlignUp(content_size, file_alignment);
  const uint64_t size_of_image = AlignUp(section_rva + content_size, section_alignment);
  // Must precede the narrowing casts below, which would silently cut off larger values.
  if (raw_offset + raw_size > UINT32_MAX || size_of_image > UINT32_MAX) Fail("The image would exceed 4 GiB");

  std::vector<uint8_t>& head = result.head;
  // In place this keeps the bytes before the old section. When appending it keeps the file up to
  // `file_end`, and the resize then adds zeros up to the aligned raw offset.
  const uint64_t keep = std::min(raw_offset, file_end);
  head.reserve(raw_offset + built.bytes.size());
  head.assign(bytes.begin(), bytes.begin() + keep);
  head.resize(raw_offset, 0);
  // Each data entry holds an offset from the section's start until here. With the section at
  // 0x5000, an offset of 0x58 becomes the RVA 0x5058. This has to happen before the tree is copied
  // into the head.
  for (uint32_t field : built.rva_fields) {
    const uint32_t offset = base::LoadLe32(built.bytes.data() + field);
    Put32(built.bytes, field, static_cast<uint32_t>(section_rva + offset));
  }
  head.insert(head.end(), built.bytes.begin(), built.bytes.end());
  // Fills the raw data up to the file alignment: content of 0x2F0 bytes with an alignment of 0x200
  // takes 0x400 bytes, so the tail has 0x110.
  result.tail.assign(raw_size - content_size, 0);

  const uint64_t optional = image.OptionalHeaderOffset();
  if (in_place) {
    // Address, raw offset and characteristics stay as they were; just the two sizes change.
    Put32(head, header_offset + 8, static_cast<uint32_t>(content_size));
    Put32(head, header_offset + 16, static_cast<uint32_t>(raw_size));
  } else {
    if (old_section != nullptr && old_section->name == ".rsrc") PutName(head, old_section->header_offset, ".rsrcold");
    PutName(head, header_offset, ".rsrc");
    Put32(head, header_offset + 8, static_cast<uint32_t>(content_size));
    Put32(head, header_offset + 12, static_cast<uint32_t>(section_rva));
    Put32(head, header_offset + 16, static_cast<uint32_t>(raw_size));
    Put32(head, header_offset + 20, static_cast<uint32_t>(raw_offset));
    // Clears the relocation and line number fields, which this section does not use.
    for (uint64_t at = header_offset + 24; at < header_offset + 36; at += 4) Put32(head, at, 0);
    Put32(head, header_offset + 36, kResourceCharacteristics);
    Put16(head, uint64_t{image.PeHeaderOffset()} + 6, static_cast<uint16_t>(sections.size() + 1));
  }
  const uint32_t initialized = ReadU32(bytes, optional + 8, "Optional header");
  // Swaps the old raw size for the new one: 0x5000 with a section going from 0x400 to 0x600
  // becomes 0x5200. An appended section has an old size of 0, so its full size is added.
  Put32(head, optional + 8, static_cast<uint32_t>(initialized + raw_size - old_raw_size));
  Put32(head, optional + 56, static_cast<uint32_t>(size_of_image));
  const uint64_t directories = image.DataDirectoryOffset();
  Put32(head, directories + 8 * kDirectoryResource, static_cast<uint32_t>(section_rva));
  Put32(head, directories + 8 * kDirectoryResource + 4, static_cast<uint32_t>(content_size));
  if (result.dropped_signature) {
    Put32(head, directories + 8 * kDirectorySecurity, 0);
    Put32(head, directories + 8 * kDirectorySecurity + 4, 0);
  }

  const uint64_t checksum_at = optional + kChecksumFieldOffset;
  // The old value is cleared so that it does not enter the sum. Any later change to the head, the
  // data or the tail would make the stored checksum wrong.
  Put32(head, checksum_at, 0);
  PeChecksum checksum;
  checksum.Add(head);
  checksum.Add(data);
  checksum.Add(result.tail);
  Put32(head, checksum_at, checksum.Finish(head.size() + data.size() + result.tail.size()));
  return result;
}

// Joins the parts in the order in which the checksum was taken. Unlike RewriteResource, this
// copies the new data, so the result no longer depends on the caller's bytes.
std::vector<uint8_t> RewriteResourceToBuffer(std::span<const uint8_t> image, const ResourceId& type,
                                             const ResourceId& name, uint16_t language, std::span<const uint8_t> data,
                                             const ResourceRewriteOptions& options) {
  RewrittenImage parts = RewriteResource(image, type, name, language, data, options);
  std::vector<uint8_t> out = std::move(parts.head);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), parts.tail.begin(), parts.tail.end());
  return out;
}

}  // namespace qorn::pe
