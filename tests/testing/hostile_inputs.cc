/*
 * Produces large or deeply linked inputs in three ways: form streams written from an object or
 * field by field, PE files with generated or hand-placed resource trees, and an ELF prefix with
 * overlays behind it. The hand-placed trees start from a PE file whose resource area is blank, and
 * offsets inside them count from the start of that area. The ELF and many-resources builders take
 * a finished form stream as payload, so the form builders can feed them.
 */
#include "testing/hostile_inputs.h"

#include <algorithm>
#include <string>

#include "package/container.h"
#include "package/overlay.h"
#include "storage/form_classes.h"
#include "storage/form_stream.h"
#include "testing/form_stream_builder.h"
#include "testing/pe_builder.h"
#include "testing/storage_fixtures.h"

namespace qorn::testing_support {

std::vector<uint8_t> ManyItemsForm(size_t count, size_t data_size) {
  std::vector<ItemSpec> items(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i + 1);
    items[i] = {"Item" + number, "file" + number + ".bin", static_cast<int32_t>(data_size),
                NoiseBytes(data_size, static_cast<uint32_t>(i)), storage::clNone};
  }
  storage::TForm form(nullptr, "TForm1");
  BuildPackageForm(&form, items);
  return storage::WriteFormStream(form);
}

std::vector<uint8_t> UnnamedItemsForm(size_t count, bool undeclared_component) {
  FormStreamBuilder b;
  // This End closes only the root's property list; its child list stays open for the objects that
  // follow.
  b.Signature().Object("TForm1", "Form1").End();
  // The first End closes the label's properties, the second its empty child list.
  if (undeclared_component) b.Object("TLabel", "Label1").Prop("Hint").Str("hi").End().End();
  b.Object("TmxStorage", "mxStorage1").Prop("StoredItems").Byte(storage::vaCollection);
  for (size_t i = 0; i < count; ++i) {
    b.Byte(storage::vaList);
    // Items 0, 3, 6 and so on get a name; item 3 becomes "MXSTOREDITEM4", since the suffix counts
    // from 1.
    if (i % 3 == 0) b.Prop("Name").Str("MXSTOREDITEM" + std::to_string(i + 1));
    b.Prop("FileName").Str("f" + std::to_string(i)).Prop("Compression").Ident("clNone");
    b.StoredItem({static_cast<uint8_t>(i), 1, 2, 3}).End();
  }
  // In order, these close the collection, the storage's properties, the storage's children and the
  // root's children.
  b.End().End().End().End();
  return b.Bytes();
}

std::vector<uint8_t> DeepForm(int depth, size_t text_size) {
  FormStreamBuilder b;
  b.Signature().Object("TForm1", "Form1").Prop("Caption").LStr(std::string(text_size, 'x')).End();
  for (int i = 1; i <= depth; ++i) b.Object("TTimer", "Timer" + std::to_string(i)).Prop("Interval").Int(i).End();
  // Each object left its child list open, so depth + 1 ends are due: with depth 2, those of
  // Timer2, Timer1 and the root.
  for (int i = 0; i <= depth; ++i) b.End();
  return b.Bytes();
}

std::vector<uint8_t> PeWithManyResources(size_t names, const std::vector<uint8_t>& stream) {
  PeBuilder builder;
  const pe::ResourceId rc_data = pe::ResourceId::Number(pe::kResourceTypeRcData);
  for (size_t i = 0; i < names; ++i) {
    const std::string name = "R" + std::to_string(i);
    builder.AddResource(rc_data, pe::ResourceId::Name(std::u16string(name.begin(), name.end())), 0,
                        {static_cast<uint8_t>(i), 1, 2});
  }
  // The builder sorts names, so this entry follows all the "R" names in the directory whatever the
  // order of adding.
  builder.AddResource(rc_data, pe::ResourceId::Name(package::kFormResourceName16), 0, stream);
  return builder.Build();
}

namespace {

// A PE32+ file whose resource section holds `area_size` zero bytes from
// PeBuilder::kResourceFileOffset, for a tree written over them.
std::vector<uint8_t> PeWithBlankResourceArea(size_t area_size) {
  const std::vector<uint8_t> filler(area_size, 0);
  std::vector<uint8_t> file =
      PeBuilder(true)
          .AddResource(pe::ResourceId::Number(pe::kResourceTypeRcData), pe::ResourceId::Number(1), 0, filler)
          .Build();
  const size_t base = PeBuilder::kResourceFileOffset;
  // The builder's own tree takes the first 88 bytes (three directories of 24 and a data entry of
  // 16), so the area must be at least that large for this to erase it all.
  std::fill(file.begin() + base, file.begin() + base + area_size, 0);
  return file;
}

}  // namespace

// Lays out root directory, shared name, name directory, language directory, data entry and block
// in that order. With 2 named entries and 3 units, they start at 0, 40, 48, 72, 96 and 112.
std::vector<uint8_t> PeWithSharedResourceNames(size_t named, uint16_t name_units, const std::vector<uint8_t>& block) {
  auto align4 = [](size_t at) { return (at + 3) & ~size_t{3}; };
  // The tree, from the start of the resource area.
  const size_t name_at = 16 + 8 * (named + 1);
  const size_t name_dir = align4(name_at + 2 + 2 * size_t{name_units});
  const size_t language_dir = name_dir + 24;
  const size_t data_entry = language_dir + 24;
  const size_t block_at = data_entry + 16;
  std::vector<uint8_t> file = PeWithBlankResourceArea(block_at + block.size());
  const size_t base = PeBuilder::kResourceFileOffset;
  PutU16(file, base + 12, static_cast<uint16_t>(named));
  PutU16(file, base + 14, 1);
  for (size_t i = 0; i < named; ++i) {
    // The high bit marks a name offset here and a subdirectory offset in the next field.
    PutU32(file, base + 16 + 8 * i, 0x80000000u | static_cast<uint32_t>(name_at));
    PutU32(file, base + 20 + 8 * i, 0x80000000u | static_cast<uint32_t>(name_dir));
  }
  // The numbered entry must come after the named ones, as the two counts in the header imply.
  PutU32(file, base + 16 + 8 * named, pe::kResourceTypeVersion);
  PutU32(file, base + 20 + 8 * named, 0x80000000u | static_cast<uint32_t>(name_dir));
  PutU16(file, base + name_at, name_units);
  for (size_t i = 0; i < name_units; ++i) PutU16(file, base + name_at + 2 + 2 * i, 'N');
  PutU16(file, base + name_dir + 14, 1);
  PutU32(file, base + name_dir + 16, 1);
  PutU32(file, base + name_dir + 20, 0x80000000u | static_cast<uint32_t>(language_dir));
  PutU16(file, base + language_dir + 14, 1);
  PutU32(file, base + language_dir + 16, 0x0409);
  // Without the high bit the target is a data entry, which ends the descent.
  PutU32(file, base + language_dir + 20, static_cast<uint32_t>(data_entry));
  // A data entry holds an RVA, unlike the tree's links, which are relative to the resource area.
  PutU32(file, base + data_entry, PeBuilder::kResourceRva + static_cast<uint32_t>(block_at));
  PutU32(file, base + data_entry + 4, static_cast<uint32_t>(block.size()));
  std::copy(block.begin(), block.end(), file.begin() + base + block_at);
  return file;
}

std::vector<uint8_t> PeWithLoopingResourceDirectory() {
  std::vector<uint8_t> file = PeWithBlankResourceArea(256);
  const size_t base = PeBuilder::kResourceFileOffset;
  PutU16(file, base + 14, 1);
  PutU32(file, base + 16, pe::kResourceTypeRcData);
  PutU32(file, base + 20, 0x80000000u);  // the root, as a subdirectory
  return file;
}

std::vector<uint8_t> ElfWithOverlayChain(size_t count, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> file = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  // The trailer follows its payload, so the overlay appended last is the first one met from the
  // end of the file.
  auto append = [&](const std::string& name, const std::vector<uint8_t>& payload) {
    file.insert(file.end(), payload.begin(), payload.end());
    const std::vector<uint8_t> trailer = package::MakeOverlayTrailer(name, payload.size());
    file.insert(file.end(), trailer.begin(), trailer.end());
  };
  append(package::kFormResourceName, stream);
  for (size_t i = 0; i < count; ++i) append("O" + std::to_string(i), {static_cast<uint8_t>(i)});
  return file;
}

}  // namespace qorn::testing_support
