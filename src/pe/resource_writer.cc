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

namespace dir = resource_directory;
namespace entry = resource_data_entry;

constexpr uint32_t kResourceCharacteristics = 0x40000040u;  // initialised data, readable
constexpr uint64_t kNameAlignment = 4;                      // the names' end, before the data entries
constexpr uint64_t kDataAlignment = 8;                      // each resource's data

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
  if (at + section_header::kNameSize > out.size()) Fail("A section header lies outside the rewritten headers");
  for (size_t i = 0; i < section_header::kNameSize; ++i) out[at + i] = 0;
  for (size_t i = 0; i < section_header::kNameSize && name[i] != 0; ++i) out[at + i] = static_cast<uint8_t>(name[i]);
}

uint16_t NamedCount(const auto& map) {
  uint16_t n = 0;
  for (const auto& item : map) n += item.first.is_number ? 0 : 1;
  return n;
}

uint64_t DirectorySize(size_t entries) { return dir::kSize + dir::kEntrySize * uint64_t{entries}; }

// ------------------------------------------------------------ tree layout

// Where every part of the new section's content goes, relative to the
// section's start (see the table in resource_writer.h): the root directory,
// then each type's directory followed by its names' directories, in tree
// order; the names (each type's, then its names'); the data entries in tree
// order; the kept data in tree order; the new resource's data last.
struct TreeLayout {
  std::map<const NameMap*, uint32_t> type_directories;      // the directory of each type's names
  std::map<const LanguageMap*, uint32_t> name_directories;  // the directory of each name's languages
  std::map<const ResourceId*, uint32_t> names;              // each named id's counted name
  std::map<const Leaf*, uint32_t> entries;                  // each leaf's data entry
  std::map<const Leaf*, uint32_t> data;                     // each kept leaf's data
  uint64_t names_start = 0;
  uint64_t new_data = 0;  // where the new resource's data starts; all before it is WriteTree's
};

TreeLayout LayOutTree(const TypeMap& tree) {
  TreeLayout layout;
  uint64_t at = DirectorySize(tree.size());
  for (const auto& [type, names] : tree) {
    layout.type_directories[&names] = static_cast<uint32_t>(at);
    at += DirectorySize(names.size());
    for (const auto& [name, languages] : names) {
      layout.name_directories[&languages] = static_cast<uint32_t>(at);
      at += DirectorySize(languages.size());
    }
  }
  layout.names_start = at;
  const auto add_name = [&](const ResourceId& id) {
    if (id.is_number) return;
    layout.names[&id] = static_cast<uint32_t>(at);
    at += 2 + 2 * uint64_t{std::min<size_t>(id.name.size(), 0xFFFF)};
  };
  for (const auto& [type, names] : tree) {
    add_name(type);
    for (const auto& [name, languages] : names) add_name(name);
  }
  at = AlignUp(at, kNameAlignment);
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      for (const auto& [language, leaf] : languages) {
        layout.entries[&leaf] = static_cast<uint32_t>(at);
        at += entry::kSize;
      }
    }
  }
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      for (const auto& [language, leaf] : languages) {
        if (leaf.is_new) continue;
        at = AlignUp(at, kDataAlignment);
        layout.data[&leaf] = static_cast<uint32_t>(at);
        at += leaf.data.size();
        if (at > UINT32_MAX) Fail("The resources would exceed 4 GiB");
      }
    }
  }
  layout.new_data = AlignUp(at, kDataAlignment);
  return layout;
}

// The section's content up to the new resource's data, as `layout` places
// it, for a section mapped at `section_rva`.
std::vector<uint8_t> WriteTree(const TypeMap& tree, const TreeLayout& layout, uint64_t section_rva) {
  std::vector<uint8_t> out(layout.new_data, 0);
  const auto write_directory = [&](uint32_t at, uint16_t named, uint16_t numbered) {
    Put16(out, at + dir::kNumberOfNamedEntries, named);
    Put16(out, at + dir::kNumberOfIdEntries, numbered);
  };
  const auto write_entry = [&](uint32_t at, const ResourceId& id, uint32_t target, bool is_directory) {
    Put32(out, at, id.is_number ? id.number : (dir::kHighBit | layout.names.at(&id)));
    Put32(out, at + 4, target | (is_directory ? dir::kHighBit : 0));
  };
  write_directory(0, NamedCount(tree), static_cast<uint16_t>(tree.size() - NamedCount(tree)));
  uint32_t type_slot = dir::kSize;
  for (const auto& [type, names] : tree) {
    const uint32_t type_directory = layout.type_directories.at(&names);
    write_entry(type_slot, type, type_directory, true);
    type_slot += dir::kEntrySize;
    write_directory(type_directory, NamedCount(names), static_cast<uint16_t>(names.size() - NamedCount(names)));
    uint32_t name_slot = type_directory + dir::kSize;
    for (const auto& [name, languages] : names) {
      const uint32_t name_directory = layout.name_directories.at(&languages);
      write_entry(name_slot, name, name_directory, true);
      name_slot += dir::kEntrySize;
      write_directory(name_directory, 0, static_cast<uint16_t>(languages.size()));
      uint32_t language_slot = name_directory + dir::kSize;
      for (const auto& [language, leaf] : languages) {
        write_entry(language_slot, ResourceId::Number(language), layout.entries.at(&leaf), false);
        language_slot += dir::kEntrySize;
      }
    }
  }
  for (const auto& [id, at] : layout.names) {
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(id->name.size(), 0xFFFF));
    Put16(out, at, length);
    for (size_t i = 0; i < length; ++i) Put16(out, at + 2 + 2 * i, id->name[i]);
  }
  for (const auto& [leaf, at] : layout.entries) {
    const uint64_t data_at = leaf->is_new ? layout.new_data : layout.data.at(leaf);
    Put32(out, at + entry::kDataRva, static_cast<uint32_t>(section_rva + data_at));
    Put32(out, at + entry::kSizeField, static_cast<uint32_t>(leaf->data.size()));
    Put32(out, at + entry::kCodePage, leaf->codepage);
  }
  for (const auto& [leaf, at] : layout.data) std::copy(leaf->data.begin(), leaf->data.end(), out.begin() + at);
  return out;
}

// ------------------------------------------------------- section placement

// The end of the headers and of every section's raw data.
uint64_t ImageDataEnd(const PeImage& image) {
  uint64_t end = image.SizeOfHeaders();
  for (const Section& section : image.Sections()) {
    // A section without raw data is passed over, since its file offset then marks no bytes.
    if (section.raw_size != 0) end = std::max(end, uint64_t{section.raw_offset} + section.raw_size);
  }
  return end;
}

// Where the new resource section goes and what its header says.
struct Placement {
  bool in_place = false;      // the old section is rewritten where it is
  uint64_t header = 0;        // file offset of its section header
  uint64_t rva = 0;           // its VirtualAddress
  uint64_t raw_offset = 0;    // its PointerToRawData
  uint64_t raw_size = 0;      // its SizeOfRawData
  uint64_t content_size = 0;  // its VirtualSize, and the resource directory's size
  uint64_t old_raw_size = 0;  // what the old section took from SizeOfInitializedData, when rewritten in place
  uint64_t size_of_image = 0;
};

// In place when the resource section is the last in memory and in the file
// (`file_end`: the file without a dropped certificate table); otherwise a new
// section after everything the image maps and at the end of the file.
Placement PlaceSection(const PeImage& image, std::span<const uint8_t> bytes, const Section* old_section,
                       uint64_t file_end, uint64_t content_size) {
  const std::vector<Section>& sections = image.Sections();
  const Section* last_in_memory = nullptr;
  for (const Section& section : sections) {
    if (last_in_memory == nullptr || section.virtual_address > last_in_memory->virtual_address)
      last_in_memory = &section;
  }
  Placement place;
  place.content_size = content_size;
  place.in_place = old_section != nullptr && old_section == last_in_memory &&
                   old_section->virtual_address == image.Directory(kDirectoryResource).rva &&
                   uint64_t{old_section->raw_offset} + old_section->raw_size >= file_end &&
                   old_section->raw_offset <= file_end && old_section->raw_offset >= image.SizeOfHeaders();
  const uint64_t section_alignment = image.SectionAlignment();
  if (place.in_place) {
    place.rva = old_section->virtual_address;
    place.raw_offset = old_section->raw_offset;
    place.header = old_section->header_offset;
    place.old_raw_size = old_section->raw_size;
  } else {
    place.header = uint64_t{image.SectionTableOffset()} + uint64_t{sections.size()} * section_header::kSize;
    uint64_t first_raw = bytes.size();
    for (const Section& section : sections) {
      if (section.raw_size != 0) first_raw = std::min<uint64_t>(first_raw, section.raw_offset);
    }
    const uint64_t slot_end = place.header + section_header::kSize;
    if (slot_end > image.SizeOfHeaders() || slot_end > first_raw || slot_end > bytes.size() ||
        std::any_of(bytes.begin() + place.header, bytes.begin() + slot_end, [](uint8_t b) { return b != 0; })) {
      Fail("The headers have no room for another section header");
    }
    // The new section goes after everything the image maps, and never over
    // the headers (an image may claim a size of 0 or sections at 0).
    uint64_t image_end = std::max(AlignUp(image.SizeOfImage(), section_alignment),
                                  AlignUp(std::max<uint64_t>(image.SizeOfHeaders(), 1), section_alignment));
    for (const Section& section : sections) {
      const uint64_t extent = std::max(section.virtual_size, section.raw_size);
      image_end = std::max(image_end, AlignUp(uint64_t{section.virtual_address} + extent, section_alignment));
    }
    place.rva = image_end;
    place.raw_offset = AlignUp(file_end, image.FileAlignment());
  }
  place.raw_size = AlignUp(content_size, image.FileAlignment());
  place.size_of_image = AlignUp(place.rva + content_size, section_alignment);
  if (place.raw_offset + place.raw_size > UINT32_MAX || place.size_of_image > UINT32_MAX) {
    Fail("The image would exceed 4 GiB");
  }
  return place;
}

// The header fields a placement changes, written into `head` (the file's
// bytes up to the new section's content).
void WriteHeaders(std::vector<uint8_t>& head, const PeImage& image, std::span<const uint8_t> bytes,
                  const Section* old_section, const Placement& place, bool drop_signature) {
  namespace sh = section_header;
  const uint64_t h = place.header;
  if (!place.in_place) {
    if (old_section != nullptr && old_section->name == ".rsrc") PutName(head, old_section->header_offset, ".rsrcold");
    PutName(head, h + sh::kName, ".rsrc");
    Put32(head, h + sh::kVirtualAddress, static_cast<uint32_t>(place.rva));
    Put32(head, h + sh::kPointerToRawData, static_cast<uint32_t>(place.raw_offset));
    for (uint64_t at = h + sh::kRelocationsToLineNumbers; at < h + sh::kCharacteristics; at += 4) Put32(head, at, 0);
    Put32(head, h + sh::kCharacteristics, kResourceCharacteristics);
    Put16(head, uint64_t{image.PeHeaderOffset()} + 4 + coff::kNumberOfSections,
          static_cast<uint16_t>(image.Sections().size() + 1));
  }
  Put32(head, h + sh::kVirtualSize, static_cast<uint32_t>(place.content_size));
  Put32(head, h + sh::kSizeOfRawData, static_cast<uint32_t>(place.raw_size));

  const uint64_t optional = image.OptionalHeaderOffset();
  const uint32_t initialized = ReadU32(bytes, optional + optional_header::kSizeOfInitializedData, "Optional header");
  Put32(head, optional + optional_header::kSizeOfInitializedData,
        static_cast<uint32_t>(initialized + place.raw_size - place.old_raw_size));
  Put32(head, optional + optional_header::kSizeOfImage, static_cast<uint32_t>(place.size_of_image));
  const auto directory = [&](size_t index) {
    return uint64_t{image.DataDirectoryOffset()} + optional_header::kDataDirectorySize * index;
  };
  Put32(head, directory(kDirectoryResource), static_cast<uint32_t>(place.rva));
  Put32(head, directory(kDirectoryResource) + 4, static_cast<uint32_t>(place.content_size));
  if (drop_signature) {
    Put32(head, directory(kDirectorySecurity), 0);
    Put32(head, directory(kDirectorySecurity) + 4, 0);
  }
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
  const uint32_t at = image.OptionalHeaderOffset() + optional_header::kCheckSum;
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
  if (!IsPowerOfTwo(file_alignment) || !IsPowerOfTwo(section_alignment)) {
    Fail(errors::Format("The file alignment 0x%X or section alignment 0x%X is not a power of two", file_alignment,
                        section_alignment));
  }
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
    if (security.rva >= ImageDataEnd(image) && security.rva < file_end &&
        AlignUp(uint64_t{security.rva} + security.size, 8) >= file_end) {
      file_end = security.rva;
    }
    result.dropped_signature = true;
  }

  const Section* old_section = nullptr;
  TypeMap tree = ReadTree(image, &old_section);
  // The new resource replaces every language of its type and name.
  if (const auto type_it = tree.find(type); type_it != tree.end()) type_it->second.erase(name);
  tree[type][name][language] = Leaf{0, data, true};

  const TreeLayout layout = LayOutTree(tree);
  const Placement place = PlaceSection(image, bytes, old_section, file_end, layout.new_data + data.size());
  result.appended_section = !place.in_place;

  std::vector<uint8_t>& head = result.head;
  head.reserve(place.raw_offset + layout.new_data);
  head.assign(bytes.begin(), bytes.begin() + std::min(place.raw_offset, file_end));
  head.resize(place.raw_offset, 0);
  const std::vector<uint8_t> content = WriteTree(tree, layout, place.rva);
  head.insert(head.end(), content.begin(), content.end());
  result.tail.assign(place.raw_size - place.content_size, 0);
  WriteHeaders(head, image, bytes, old_section, place, result.dropped_signature);

  const uint64_t checksum_at = uint64_t{image.OptionalHeaderOffset()} + optional_header::kCheckSum;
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
