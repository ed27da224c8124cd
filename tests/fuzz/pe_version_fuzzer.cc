// Reads arbitrary bytes as a PE file (headers, the whole resource tree, the
// version block) and as a bare version block, asking every question the
// version reader asks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pe/pe_image.h"
#include "pe/version_block.h"
#include "testing/hostile_inputs.h"
#include "testing/pe_builder.h"
#include "testing/version_block_builder.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Query(std::span<const uint8_t> block) {
  qorn::pe::ReadFixedFileInfo(block);
  qorn::pe::QueryVersionValue(block, "\\VarFileInfo\\Translation");
  for (const char* name : {"CompanyName", "Comments", "ProductVersion"}) {
    const auto value = qorn::pe::QueryVersionValue(block, std::string("\\StringFileInfo\\040904E4\\") + name);
    if (value) qorn::pe::VersionTextToAnsi(value->bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::span<const uint8_t> bytes(data, size);
  try {
    const qorn::pe::PeImage image(bytes);
    for (const qorn::pe::ResourceLeaf& leaf : image.ResourceLeaves()) image.RvaToOffset(leaf.data_rva, leaf.size);
  } catch (const qorn::pe::EPeFormat&) {
  }
  if (const auto block = qorn::pe::FindVersionBlock(bytes, 0x0409)) Query(*block);
  Query(bytes);
  return 0;
}

extern "C" size_t QornFuzzSeedCount() { return 6; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  using qorn::testing_support::PeBuilder;
  using qorn::testing_support::VersionBlockBuilder;
  const std::vector<uint8_t> block = VersionBlockBuilder()
                                         .FileVersion(1, 1, 0, 21)
                                         .String("040904E4", "CompanyName", "Velmora")
                                         .String("040904E4", "Comments", "x")
                                         .Translations({{0x0409, 0x04E4}})
                                         .Build();
  if (index == 2) {
    *out = block;
    return;
  }
  if (index == 4) {
    // 4,160 type entries sharing one name of 65,535 units: 545 MB of names
    // in a 165 KB file.
    *out = qorn::testing_support::PeWithSharedResourceNames(4160, 65535, block);
    return;
  }
  if (index == 5) {
    *out = qorn::testing_support::PeWithLoopingResourceDirectory();
    return;
  }
  if (index == 3) {
    // Hundreds of resource names and a large resource beside the version
    // block: about 400 KiB.
    PeBuilder builder;
    builder.AddVersion(block);
    for (int i = 0; i < 600; ++i) {
      const std::string name = "NAME" + std::to_string(i);
      builder.AddResource(qorn::pe::ResourceId::Number(10),
                          qorn::pe::ResourceId::Name(std::u16string(name.begin(), name.end())), 0x0409,
                          std::vector<uint8_t>(600, static_cast<uint8_t>(i)));
    }
    *out = builder.Build();
    return;
  }
  *out = PeBuilder(index == 1).AddVersion(block).Build();
}
