// Walks arbitrary bytes as a form stream and holds the walk to what the
// component reader makes of the same bytes: whatever the reader accepts, the
// walker accepts too, and when the walker's storage is the launcher's
// ("mxStorage1") both see the same items, byte span for byte span. Every span
// the walker returns lies inside the input. (Names that clash only in the
// case of letters beyond ASCII are refused by the reader alone, which this
// allows.)
#include <algorithm>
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
constexpr std::ptrdiff_t kMaxReaderItems = 1024;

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
      for (const package::WalkedItem& item : walk->storage->items) {
        Check(Inside(item.data, bytes));
        Check(item.data.empty() || item.data_offset == static_cast<size_t>(item.data.data() - bytes.data()));
      }
    }
  }

  // The component reader's cost grows faster than the input with the
  // number of items (every insertion and rename looks at every other
  // item); past a thousand item records it is not asked.
  if (std::count(bytes.begin(), bytes.end(), storage::vaList) > kMaxReaderItems) return 0;
  storage::TForm form(nullptr, "TForm1");
  try {
    storage::ReadFormStream(bytes, &form);
  } catch (const errors::Exception&) {
    return 0;
  }
  Check(walk.has_value());
  if (!walk->storage || !base::AsciiEqualsIgnoreCase(walk->storage->name, "mxStorage1")) return 0;
  const auto* store = dynamic_cast<const storage::TmxStorage*>(form.FindComponent("mxStorage1"));
  Check(store != nullptr);
  const std::vector<package::WalkedItem>& items = walk->storage->items;
  Check(static_cast<size_t>(store->StoredItems().Count()) == items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const storage::TmxStoredItem* item = store->Items(static_cast<int32_t>(i));
    Check(item->Name() == items[i].name && item->FileName() == items[i].file_name);
    Check(item->FileSize() == items[i].file_size && item->Tag == items[i].tag);
    Check(item->Compression() == items[i].compression);
    Check(item->Data().size() == items[i].data.size());
    Check(items[i].data.empty() || item->Data().data() == items[i].data.data());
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
