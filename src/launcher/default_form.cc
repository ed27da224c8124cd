/*
 * Fills a temporary TForm1 through the package code and returns it serialised, so no form outlives
 * the call.
 */
#include "launcher/default_form.h"

#include "package/package_form.h"
#include "storage/form_stream.h"

namespace qorn::launcher {

std::vector<uint8_t> DefaultFormStream() {
  storage::TForm form(nullptr, "TForm1");
  package::FillPackageForm(&form);
  return storage::WriteFormStream(form);
}

}  // namespace qorn::launcher
