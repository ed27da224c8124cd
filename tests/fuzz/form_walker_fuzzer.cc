// Walks arbitrary bytes as a package's form stream and holds the walk to
// what the component reader makes of the same bytes: whatever the reader
// accepts, the walk accepts too, and when the walk's storage is the
// launcher's ("mxStorage1") both see the same items, byte span for byte
// span. Every span the walk returns lies inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "errors/exception.h"
#include "package/form_walker.h"
#include "storage/form_classes.h"
#include "storage/form_stream.h"
#include "storage/storage.h"
#include "testing/hostile_inputs.h"
#include "testing/storage_fixtures.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(std::span<const uint8_t> part, const std::vector<uint8_t>& whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  using namespace qorn;
  const std::vector<uint8_t> bytes(data, data + size);  // exact bounds for ASan
  std::optional<package::FormWalk> walk;
  try {
    walk = package::WalkFormStream(bytes);
  } catch (const errors::Exception&) {
  }
  if (walk) {
    Check(!walk->objects.empty() && walk->objects[0].depth == 0);
    for (const package::WalkedObject& object : walk->objects) Check(object.offset < bytes.size());
    if (walk->storage) {
      for (const package::WalkedItem& walked : walk->storage->items) {
        const std::span<const uint8_t> data(walked.item->Data().data(), walked.item->Data().size());
        Check(Inside(data, bytes));
        Check(data.empty() || walked.data_offset == static_cast<size_t>(data.data() - bytes.data()));
      }
    }
  }

  storage::TForm form(nullptr, "TForm1");
  try {
    storage::ReadFormStream(bytes, &form);
  } catch (const errors::Exception&) {
    return 0;
  }
  Check(walk.has_value());
  if (!walk->storage || !base::AsciiEqualsIgnoreCase(walk->storage->component->Name(), "mxStorage1")) return 0;
  const auto* store = dynamic_cast<const storage::TmxStorage*>(form.FindComponent("mxStorage1"));
  Check(store != nullptr);
  const std::vector<package::WalkedItem>& items = walk->storage->items;
  Check(static_cast<size_t>(store->StoredItems().Count()) == items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const storage::TmxStoredItem* item = store->Items(static_cast<int32_t>(i));
    const storage::TmxStoredItem& walked = *items[i].item;
    Check(item->Name() == walked.Name() && item->FileName() == walked.FileName());
    Check(item->FileSize() == walked.FileSize() && item->Tag == walked.Tag);
    Check(item->Compression() == walked.Compression());
    Check(item->Data().size() == walked.Data().size());
    Check(walked.Data().size() == 0 || item->Data().data() == walked.Data().data());
  }
  return 0;
}

extern "C" size_t QornFuzzSeedCount() { return 4; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  using namespace qorn;
  switch (index) {
    case 0: *out = testing_support::ManyItemsForm(2500, 64); break;  // about 450 KiB
    case 1: *out = testing_support::DeepForm(storage::kMaxFormDepth, 300000); break;
    case 2: *out = testing_support::UnnamedItemsForm(2000, true); break;
    default: {
      std::vector<testing_support::ItemSpec> items(1);
      items[0] = {"MxsItm_Files_1", "files.1", 5,
                  testing_support::ZlibStoredStream(testing_support::SizePrefixed({1, 2, 3, 4, 5}), 1)};
      storage::TForm form(nullptr, "TForm1");
      testing_support::BuildPackageForm(&form, items);
      *out = storage::WriteFormStream(form);
      break;
    }
  }
}
