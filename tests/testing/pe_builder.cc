/*
 * Collects resources and turns them into a complete PE file. Build serializes the resource tree
 * first, because its size decides the section count, the raw size and the image size. It then
 * fills headers and sections into a zeroed buffer, so fields not written stay zero. Both steps use
 * the fixed addresses in PeBuilder, which must agree with the layout computed here.
 */
#include "testing/pe_builder.h"

#include <algorithm>
#include <map>

#include "base/bytes.h"

namespace qorn::testing_support {
namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;

// Rounds up by integer division: 0x201 with alignment 0x200 gives 0x400, and 0 stays 0.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Windows finds resources by binary search: named entries first, ordered by
// name, then numbered entries in ascending order.
bool IdLess(const pe::ResourceId& a, const pe::ResourceId& b) {
  if (a.is_number != b.is_number) return !a.is_number;
  if (a.is_number) return a.number < b.number;
  // Names compare by UTF-16 unit, so "R10" comes before "R2" and letter case matters.
  return a.name < b.name;
}

struct IdOrder {
  bool operator()(const pe::ResourceId& a, const pe::ResourceId& b) const { return IdLess(a, b); }
};

}  // namespace

void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value) { base::ByteWriter(out).PatchLe16(at, value); }

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) { base::ByteWriter(out).PatchLe32(at, value); }

void AppendU16(std::vector<uint8_t>& out, uint16_t value) { base::ByteWriter(out).PutLe16(value); }

void AppendU32(std::vector<uint8_t>& out, uint32_t value) { base::ByteWriter(out).PutLe32(value); }

PeBuilder& PeBuilder::AddResource(const pe::ResourceId& type, const pe::ResourceId& name, uint16_t language,
                                  std::vector<uint8_t> data, uint32_t codepage) {
  resources_.push_back({type, name, language, std::move(data), codepage});
  return *this;
}

PeBuilder& PeBuilder::AddVersion(std::vector<uint8_t> block, uint16_t language) {
  return AddResource(pe::ResourceId::Number(pe::kResourceTypeVersion), pe::ResourceId::Number(1), language,
                     std::move(block));
}

// Works in passes: size the directories, append names, reserve data entries, append data, then
// fill in the directories once every offset is known.
std::vector<uint8_t> PeBuilder::BuildResourceSection() const {
  using Languages = std::map<uint16_t, const Resource*>;
  using Names = std::map<pe::ResourceId, Languages, IdOrder>;
  std::map<pe::ResourceId, Names, IdOrder> tree;
  // If type, name and language all repeat, the last resource added wins the leaf; the earlier
  // one's data is still written, but no directory entry leads to it.
  for (const Resource& r : resources_) tree[r.type][r.name][r.language] = &r;

  // Directories first, then names, then data entries, then the data.
  uint32_t size = 16 + 8 * static_cast<uint32_t>(tree.size());
  // A single resource needs 24 bytes at each of the three levels, 72 in all.
  for (const auto& [type, names] : tree) {
    size += 16 + 8 * static_cast<uint32_t>(names.size());
    for (const auto& [name, languages] : names) size += 16 + 8 * static_cast<uint32_t>(languages.size());
  }
  std::vector<uint8_t> out(size, 0);
  // Keyed by the address of the id inside the tree, which stays put while the map is unchanged.
  // Looking up a copy of a named id would fail in at().
  std::map<const pe::ResourceId*, uint32_t> name_offsets;
  auto add_name = [&](const pe::ResourceId& id) {
    if (id.is_number) return;
    name_offsets[&id] = static_cast<uint32_t>(out.size());
    AppendU16(out, static_cast<uint16_t>(id.name.size()));
    for (char16_t c : id.name) AppendU16(out, c);
  };
  for (const auto& [type, names] : tree) {
    add_name(type);
    for (const auto& [name, languages] : names) add_name(name);
  }
  while (out.size() % 4) out.push_back(0);
  std::map<const Resource*, uint32_t> entry_offsets;
  for (const Resource& r : resources_) {
    // Entries are reserved together before any data, so each resource's entry offset is fixed
    // while its data offset is still open.
    entry_offsets[&r] = static_cast<uint32_t>(out.size());
    out.resize(out.size() + 16, 0);
  }
  for (const Resource& r : resources_) {
    while (out.size() % 8) out.push_back(0);
    const uint32_t at = entry_offsets[&r];
    // Taken after padding and before the insert, so the size of the buffer is exactly where this
    // data starts.
    PutU32(out, at, kResourceRva + static_cast<uint32_t>(out.size()));
    PutU32(out, at + 4, static_cast<uint32_t>(r.data.size()));
    PutU32(out, at + 8, r.codepage);
    out.insert(out.end(), r.data.begin(), r.data.end());
  }

  auto write_directory = [&](uint32_t at, uint16_t named, uint16_t numbered) {
    PutU16(out, at + 12, named);
    PutU16(out, at + 14, numbered);
  };
  auto write_entry = [&](uint32_t at, const pe::ResourceId& id, uint32_t target, bool is_directory) {
    // Numbered ids never reach the name lookup, which is why a temporary id can be passed for
    // languages.
    PutU32(out, at, id.is_number ? id.number : (0x80000000u | name_offsets.at(&id)));
    PutU32(out, at + 4, target | (is_directory ? 0x80000000u : 0));
  };
  auto count_named = [](const auto& map) {
    uint16_t n = 0;
    for (const auto& item : map) n += item.first.is_number ? 0 : 1;
    return n;
  };
  // Offset of the next free directory. The walk below advances it by the same sizes as the sizing
  // pass, so the directories exactly fill the space before the names; one resource puts them at 0,
  // 24 and 48.
  uint32_t next = 16 + 8 * static_cast<uint32_t>(tree.size());
  write_directory(0, count_named(tree), static_cast<uint16_t>(tree.size() - count_named(tree)));
  uint32_t type_slot = 16;
  for (const auto& [type, names] : tree) {
    const uint32_t type_dir = next;
    write_entry(type_slot, type, type_dir, true);
    type_slot += 8;
    // Must move past this type's directory before the inner loop, which places the name
    // directories from here on.
    next += 16 + 8 * static_cast<uint32_t>(names.size());
    write_directory(type_dir, count_named(names), static_cast<uint16_t>(names.size() - count_named(names)));
    uint32_t name_slot = type_dir + 16;
    for (const auto& [name, languages] : names) {
      const uint32_t name_dir = next;
      write_entry(name_slot, name, name_dir, true);
      name_slot += 8;
      next += 16 + 8 * static_cast<uint32_t>(languages.size());
      write_directory(name_dir, 0, static_cast<uint16_t>(languages.size()));
      uint32_t language_slot = name_dir + 16;
      for (const auto& [language, resource] : languages) {
        // The target is a data entry, so the directory bit stays clear.
        write_entry(language_slot, pe::ResourceId::Number(language), entry_offsets.at(resource), false);
        language_slot += 8;
      }
    }
  }
  return out;
}

std::vector<uint8_t> PeBuilder::Build() const {
  const bool with_resources = !resources_.empty();
  const std::vector<uint8_t> rsrc = with_resources ? BuildResourceSection() : std::vector<uint8_t>{};
  const uint16_t section_count = with_resources ? 2 : 1;
  const uint16_t optional_size = is_64bit_ ? 240 : 224;
  // Headers and code together end at 0x600, which must equal kResourceFileOffset.
  const uint32_t headers_size = 0x400;
  const uint32_t text_raw = 0x200;
  const uint32_t rsrc_raw = AlignUp(static_cast<uint32_t>(rsrc.size()), kFileAlignment);

  std::vector<uint8_t> out(headers_size + text_raw + rsrc_raw, 0);
  out[0] = 'M';
  out[1] = 'Z';
  PutU32(out, 0x3C, kPeOffset);
  PutU32(out, kPeOffset, 0x00004550u);
  const size_t coff = kPeOffset + 4;
  PutU16(out, coff, is_64bit_ ? 0x8664 : 0x014C);
  PutU16(out, coff + 2, section_count);
  PutU16(out, coff + 16, optional_size);
  PutU16(out, coff + 18, is_64bit_ ? 0x0022 : 0x0102);
  const size_t opt = coff + 20;
  PutU16(out, opt, is_64bit_ ? pe::kMagicPe32Plus : pe::kMagicPe32);
  if (is_64bit_) {
    // PE32+ has an eight-byte image base, low half first, giving 0x140000000; PE32 has four bytes
    // at offset 28.
    PutU32(out, opt + 24, 0x40000000u);
    PutU32(out, opt + 28, 0x1);
  } else {
    PutU32(out, opt + 28, 0x00400000u);
  }
  PutU32(out, opt + 32, kSectionAlignment);
  PutU32(out, opt + 36, kFileAlignment);
  PutU16(out, opt + 40, 4);  // operating system version
  PutU16(out, opt + 48, 4);  // subsystem version
  // The minimum of 1 keeps one section alignment past kResourceRva even without resources, giving
  // 0x3000.
  const uint32_t image_size =
      kResourceRva + AlignUp(std::max<uint32_t>(static_cast<uint32_t>(rsrc.size()), 1), kSectionAlignment);
  PutU32(out, opt + 56, image_size);
  PutU32(out, opt + 60, headers_size);
  PutU16(out, opt + 68, 2);  // GUI subsystem
  const size_t count_at = opt + (is_64bit_ ? 108 : 92);
  // Sixteen directories of 8 bytes follow this count, which fills the optional header: 112 + 128 =
  // 240 for PE32+, 96 + 128 = 224 for PE32.
  PutU32(out, count_at, 16);
  if (with_resources) {
    PutU32(out, count_at + 4 + 8 * pe::kDirectoryResource, kResourceRva);
    PutU32(out, count_at + 4 + 8 * pe::kDirectoryResource + 4, static_cast<uint32_t>(rsrc.size()));
  }
  size_t section = opt + optional_size;
  // Each call writes one 40-byte header and moves on to the next slot, so calls must follow the
  // order of the section table. A name of eight characters has no terminator.
  auto write_section = [&](const char* name, uint32_t virtual_size, uint32_t rva, uint32_t raw_size,
                           uint32_t raw_offset, uint32_t characteristics) {
    for (size_t i = 0; name[i] != 0 && i < 8; ++i) out[section + i] = static_cast<uint8_t>(name[i]);
    PutU32(out, section + 8, virtual_size);
    PutU32(out, section + 12, rva);
    PutU32(out, section + 16, raw_size);
    PutU32(out, section + 20, raw_offset);
    PutU32(out, section + 36, characteristics);
    section += 40;
  };
  write_section(".text", 0x10, kTextRva, text_raw, headers_size, 0x60000020u);
  out[headers_size] = 0xC3;  // ret
  if (with_resources) {
    // The virtual size is the exact tree size, while the raw size is rounded up to the file
    // alignment.
    write_section(".rsrc", static_cast<uint32_t>(rsrc.size()), kResourceRva, rsrc_raw, kResourceFileOffset,
                  0x40000040u);
    std::copy(rsrc.begin(), rsrc.end(), out.begin() + kResourceFileOffset);
  }
  return out;
}

}  // namespace qorn::testing_support
