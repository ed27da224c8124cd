#include "launcher/default_form.h"

#include "storage/form_stream.h"
#include "storage/package_form.h"

namespace qorn::launcher {

std::vector<uint8_t> DefaultFormStream() {
  storage::TForm form(nullptr, "TForm1");
  storage::FillPackageForm(&form);
  return storage::WriteFormStream(form);
}

}  // namespace qorn::launcher
