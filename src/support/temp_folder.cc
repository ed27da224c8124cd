/*
 * Obtains the system's temporary folder path and closes operating-system handles, turning failures
 * of the platform calls into the library's own exceptions.
 */
#include "support/temp_folder.h"

#include "errors/kv_errors.h"
#include "errors/library_errors.h"
#include "platform/last_error.h"
#include "platform/temp_path.h"

namespace qorn::support {

std::string GetTempFolder() {
  std::string result;
  if (platform::TempPath(result) != 0) throw errors::EAPIRoutines("Cannot create a temporary file");
  // An empty path is refused even when the call reports success.
  if (result.empty()) throw errors::EAPIRoutines("Cannot create a temporary file");
  return result;
}

void CloseHandleLE(platform::Handle handle, bool IgnoreErrors) {
  errors::WrapErrorsIn<errors::ECreateFileL>("CloseHandleLE()", "Closing file", [&] {
    // Leaves before the last-error reset, so handle 0 neither closes nor clears anything.
    if (handle == 0) return;
    platform::SetLastErrorCode(0);
    const uint32_t code = platform::CloseOsHandle(handle);
    if (code != 0 && !IgnoreErrors) {
      throw errors::CreateCodeFor<errors::ECreateFileL>(static_cast<int32_t>(code), "Closing file", "", "");
    }
  });
}

}  // namespace qorn::support
