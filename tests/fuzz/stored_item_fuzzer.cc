// Decodes arbitrary bytes as an item's stored data at every compression
// level, into memory. The first byte picks the level and the declared file
// size cap; the rest is Data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "errors/exception.h"
#include "storage/storage.h"
#include "storage/stored_item.h"
#include "testing/storage_fixtures.h"

namespace {

// Refuses to grow past a cap, so a size field of 2 GiB ends quickly.
class CappedStream : public qorn::storage::TMemoryStream {
 public:
  size_t Write(const void* buffer, size_t count) override {
    if (Size() + static_cast<int64_t>(count) > (4 << 20)) return 0;
    return TMemoryStream::Write(buffer, count);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  using namespace qorn::storage;
  TmxStorage storage(nullptr);
  storage.SetLoading(true);
  TmxStoredItem* item = storage.StoredItems().Add();
  item->SetCompression(static_cast<TCompressionLevel>(data[0] & 3));
  storage.SetLoading(false);
  item->MutableData().Assign(std::vector<uint8_t>(data + 1, data + size));
  try {
    CappedStream out;
    item->SaveToStream(&out);
    // Whatever decoded must encode and decode to the same bytes.
    if (out.Size() > 0 && out.Size() < 65536) {
      TmxStoredItem* copy = storage.StoredItems().Add();
      copy->LoadFromStream(&out);
      TMemoryStream again;
      copy->SaveToStream(&again);
      if (again.Bytes() != out.Bytes()) __builtin_trap();
    }
  } catch (const qorn::errors::Exception&) {
  }
  return 0;
}

extern "C" size_t QornFuzzSeedCount() { return 2; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  using namespace qorn::testing_support;
  const std::vector<uint8_t> stream = ZlibStoredStream(SizePrefixed(NoiseBytes(300, 5)), index + 1);
  out->assign(1, 2);  // clDefault
  out->insert(out->end(), stream.begin(), stream.end());
}
