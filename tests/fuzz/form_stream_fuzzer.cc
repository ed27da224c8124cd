// Feeds arbitrary bytes to the form-stream reader (into a generic window) and
// writes back what was read. Any exception of the library is an expected
// outcome; a crash, a hang or an out-of-bounds read is a fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "errors/exception.h"
#include "storage/form_classes.h"
#include "storage/form_stream.h"
#include "storage/storage.h"
#include "testing/hostile_inputs.h"
#include "testing/storage_fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> bytes(data, data + size);  // exact bounds for ASan
  using namespace qorn::storage;
  try {
    TForm form(nullptr, "TForm1");
    ReadFormStream(bytes, &form);
    WriteFormStream(form);
  } catch (const qorn::errors::Exception&) {
  }
  return 0;
}

extern "C" size_t QornFuzzSeedCount() { return 5; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  using namespace qorn;
  if (index == 2) {
    *out = testing_support::ManyItemsForm(1500, 64);  // about 270 KiB
    return;
  }
  if (index == 3) {
    *out = testing_support::DeepForm(storage::kMaxFormDepth, 300000);
    return;
  }
  if (index == 4) {
    *out = testing_support::UnnamedItemsForm(1000, false);  // default names and renames, about 70 KiB
    return;
  }
  std::vector<testing_support::ItemSpec> items(2);
  items[0] = {"MxsItm_Files_1", "files.1", 5,
              testing_support::ZlibStoredStream(testing_support::SizePrefixed({1, 2, 3, 4, 5}), 1)};
  items[1] = {"MxsItm_UpdatePVS", "Updater.PVS", 3, {7, 8, 9}, index == 0 ? storage::clDefault : storage::clNone};
  storage::TForm form(nullptr, "TForm1");
  testing_support::BuildPackageForm(&form, items);
  if (index == 1) form.Caption = "caf\xE9";
  *out = storage::WriteFormStream(form);
}
