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

// A directory's key as an id: languages are numbers.
const pe::ResourceId& AsId(const pe::ResourceId& id) { return id; }
pe::ResourceId AsId(uint16_t language) { return pe::ResourceId::Number(language); }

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

// The tree is laid out in one recursive pass, each directory followed by
// the names of its entries and then, entry by entry, by what the entry leads
// to (a subdirectory, or a data entry with its data right after it). This
// is deliberately not the library writer's layout (all directories, then
// names, then data entries, then data), so that reader tests built here do
// not share that writer's faults; the loader needs only the offsets to be
// right and the entries sorted.
std::vector<uint8_t> PeBuilder::BuildResourceSection() const {
  namespace dir = pe::resource_directory;
  namespace entry = pe::resource_data_entry;
  using Languages = std::map<uint16_t, const Resource*>;
  using Names = std::map<pe::ResourceId, Languages, IdOrder>;
  std::map<pe::ResourceId, Names, IdOrder> tree;
  for (const Resource& r : resources_) tree[r.type][r.name][r.language] = &r;

  std::vector<uint8_t> out;
  const auto align = [&out](size_t multiple) {
    while (out.size() % multiple) out.push_back(0);
  };
  // A directory over `map`, whose entries lead to what `child` writes; its offset.
  const auto directory = [&](const auto& map, const auto& child) {
    align(4);
    const uint32_t at = static_cast<uint32_t>(out.size());
    uint16_t named = 0;
    for (const auto& item : map) named += AsId(item.first).is_number ? 0 : 1;
    out.resize(at + dir::kSize + dir::kEntrySize * map.size(), 0);
    PutU16(out, at + dir::kNumberOfNamedEntries, named);
    PutU16(out, at + dir::kNumberOfIdEntries, static_cast<uint16_t>(map.size() - named));
    uint32_t slot = at + dir::kSize;
    for (const auto& [key, below] : map) {
      const pe::ResourceId& id = AsId(key);
      if (id.is_number) {
        PutU32(out, slot, id.number);
      } else {
        PutU32(out, slot, dir::kHighBit | static_cast<uint32_t>(out.size()));
        AppendU16(out, static_cast<uint16_t>(id.name.size()));
        for (char16_t c : id.name) AppendU16(out, c);
      }
      slot += dir::kEntrySize;
    }
    slot = at + dir::kSize;
    for (const auto& [key, below] : map) {
      PutU32(out, slot + 4, child(below));
      slot += dir::kEntrySize;
    }
    return at;
  };
  const auto leaf = [&](const Resource* r) {
    align(4);
    const uint32_t at = static_cast<uint32_t>(out.size());
    out.resize(at + entry::kSize, 0);
    PutU32(out, at + entry::kDataRva, kResourceRva + static_cast<uint32_t>(out.size()));
    PutU32(out, at + entry::kSizeField, static_cast<uint32_t>(r->data.size()));
    PutU32(out, at + entry::kCodePage, r->codepage);
    out.insert(out.end(), r->data.begin(), r->data.end());
    return at;
  };
  directory(tree, [&](const Names& names) {
    return dir::kHighBit |
           directory(names, [&](const Languages& languages) { return dir::kHighBit | directory(languages, leaf); });
  });
  return out;
}

std::vector<uint8_t> PeBuilder::Build() const {
  const bool with_resources = !resources_.empty();
  const std::vector<uint8_t> rsrc = with_resources ? BuildResourceSection() : std::vector<uint8_t>{};
  const uint16_t section_count = with_resources ? 2 : 1;
  const uint16_t optional_size = is_64bit_ ? 240 : 224;
  const uint32_t headers_size = 0x400;
  const uint32_t text_raw = 0x200;
  const uint32_t rsrc_raw = AlignUp(static_cast<uint32_t>(rsrc.size()), kFileAlignment);

  namespace opt_field = pe::optional_header;
  namespace sh = pe::section_header;
  std::vector<uint8_t> out(headers_size + text_raw + rsrc_raw, 0);
  out[0] = 'M';
  out[1] = 'Z';
  PutU32(out, 0x3C, kPeOffset);
  PutU32(out, kPeOffset, 0x00004550u);
  const size_t coff = kPeOffset + 4;
  PutU16(out, coff + pe::coff::kMachine, is_64bit_ ? 0x8664 : 0x014C);
  PutU16(out, coff + pe::coff::kNumberOfSections, section_count);
  PutU16(out, coff + pe::coff::kSizeOfOptionalHeader, optional_size);
  PutU16(out, coff + pe::coff::kCharacteristics, is_64bit_ ? 0x0022 : 0x0102);
  const size_t opt = coff + pe::coff::kSize;
  PutU16(out, opt + opt_field::kMagic, is_64bit_ ? pe::kMagicPe32Plus : pe::kMagicPe32);
  if (is_64bit_) {
    PutU32(out, opt + opt_field::kImageBase64, 0x40000000u);
    PutU32(out, opt + opt_field::kImageBase64 + 4, 0x1);
  } else {
    PutU32(out, opt + opt_field::kImageBase32, 0x00400000u);
  }
  PutU32(out, opt + opt_field::kSectionAlignment, kSectionAlignment);
  PutU32(out, opt + opt_field::kFileAlignment, kFileAlignment);
  PutU16(out, opt + 40, 4);  // operating system version
  PutU16(out, opt + 48, 4);  // subsystem version
  const uint32_t image_size =
      kResourceRva + AlignUp(std::max<uint32_t>(static_cast<uint32_t>(rsrc.size()), 1), kSectionAlignment);
  PutU32(out, opt + opt_field::kSizeOfImage, image_size);
  PutU32(out, opt + opt_field::kSizeOfHeaders, headers_size);
  PutU16(out, opt + 68, 2);  // GUI subsystem
  const size_t count_at = opt + (is_64bit_ ? opt_field::kNumberOfRvaAndSizes64 : opt_field::kNumberOfRvaAndSizes32);
  PutU32(out, count_at, 16);
  if (with_resources) {
    const size_t resources = count_at + 4 + opt_field::kDataDirectorySize * pe::kDirectoryResource;
    PutU32(out, resources, kResourceRva);
    PutU32(out, resources + 4, static_cast<uint32_t>(rsrc.size()));
  }
  size_t section = opt + optional_size;
  auto write_section = [&](const char* name, uint32_t virtual_size, uint32_t rva, uint32_t raw_size,
                           uint32_t raw_offset, uint32_t characteristics) {
    for (size_t i = 0; name[i] != 0 && i < sh::kNameSize; ++i)
      out[section + sh::kName + i] = static_cast<uint8_t>(name[i]);
    PutU32(out, section + sh::kVirtualSize, virtual_size);
    PutU32(out, section + sh::kVirtualAddress, rva);
    PutU32(out, section + sh::kSizeOfRawData, raw_size);
    PutU32(out, section + sh::kPointerToRawData, raw_offset);
    PutU32(out, section + sh::kCharacteristics, characteristics);
    section += sh::kSize;
  };
  write_section(".text", 0x10, kTextRva, text_raw, headers_size, 0x60000020u);
  out[headers_size] = 0xC3;  // ret
  if (with_resources) {
    write_section(".rsrc", static_cast<uint32_t>(rsrc.size()), kResourceRva, rsrc_raw, kResourceFileOffset,
                  0x40000040u);
    std::copy(rsrc.begin(), rsrc.end(), out.begin() + kResourceFileOffset);
  }
  return out;
}

}  // namespace qorn::testing_support
