// Reads arbitrary bytes as a PE file and adds a resource to it: the resource
// tree walk, the rebuild and the placement of the new section. Whatever the
// input, a rewrite that succeeds must give an image that reads back with the
// new resource holding exactly its bytes and a correct checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "pe/pe_image.h"
#include "pe/resource_writer.h"
#include "testing/hostile_inputs.h"
#include "testing/pe_builder.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  using namespace qorn::pe;
  const std::span<const uint8_t> bytes(data, size);
  static const std::vector<uint8_t> payload = {'T', 'P', 'F', '0', 1, 2, 3};
  const ResourceId type = ResourceId::Number(kResourceTypeRcData);
  const ResourceId name = ResourceId::Name(u"TFORM1");
  std::vector<uint8_t> out;
  try {
    ResourceRewriteOptions options;
    options.drop_signature = size % 2 == 0;
    out = RewriteResourceToBuffer(bytes, type, name, 0, payload, options);
  } catch (const EPeFormat&) {
    return 0;
  }
  const PeImage image(out);
  const auto leaf = image.FindResource(type, name, 0);
  Check(leaf.has_value());
  const std::span<const uint8_t> stored = image.ResourceData(*leaf);
  Check(std::equal(stored.begin(), stored.end(), payload.begin(), payload.end()));
  const uint32_t checksum_at = image.OptionalHeaderOffset() + optional_header::kCheckSum;
  Check(ReadU32(out, checksum_at, "checksum") == ComputePeChecksum(out, checksum_at));
  return 0;
}

extern "C" size_t QornFuzzSeedCount() { return 6; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  using qorn::testing_support::PeBuilder;
  if (index == 3) {
    // Hundreds of resource names and a form stream of many items: a package
    // of about 400 KiB whose tree the rewrite rebuilds.
    *out = qorn::testing_support::PeWithManyResources(500, qorn::testing_support::ManyItemsForm(2000, 64));
    return;
  }
  if (index == 4) {
    // 4,160 type entries sharing one name of 65,535 units: 545 MB of names
    // in a 165 KB file.
    *out = qorn::testing_support::PeWithSharedResourceNames(4160, 65535, {1, 2, 3, 4});
    return;
  }
  if (index == 5) {
    *out = qorn::testing_support::PeWithLoopingResourceDirectory();
    return;
  }
  PeBuilder builder(index == 1);
  if (index != 2) {
    builder.AddVersion({1, 2, 3, 4})
        .AddResource(qorn::pe::ResourceId::Number(24), qorn::pe::ResourceId::Number(1), 0, {'<', '/', '>'})
        .AddResource(qorn::pe::ResourceId::Number(10), qorn::pe::ResourceId::Name(u"TFORM1"), 0x0409, {9, 9});
  }
  *out = builder.Build();
}
