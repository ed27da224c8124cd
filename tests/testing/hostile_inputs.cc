#include "testing/hostile_inputs.h"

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

std::vector<uint8_t> DeepForm(int depth, size_t text_size) {
  FormStreamBuilder b;
  b.Signature().Object("TForm1", "Form1").Prop("Caption").LStr(std::string(text_size, 'x')).End();
  for (int i = 1; i <= depth; ++i) b.Object("TTimer", "Timer" + std::to_string(i)).Prop("Interval").Int(i).End();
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
  builder.AddResource(rc_data, pe::ResourceId::Name(package::kFormResourceName16), 0, stream);
  return builder.Build();
}

std::vector<uint8_t> ElfWithOverlayChain(size_t count, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> file = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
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
