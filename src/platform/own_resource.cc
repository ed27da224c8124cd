// The running program's file, mapped once: the same on every system.
#include "platform/own_resource.h"

#include "platform/file.h"

namespace qorn::platform {

uint32_t MapOwnProgram(ResourceView* view) {
  // Views handed out point into the mapping, so it is never released.
  static MappedFile* own_file = nullptr;
  static uint32_t open_code = 0;
  if (own_file == nullptr && open_code == 0) {
    std::string path;
    open_code = OwnExecutablePath(&path);
    if (open_code == 0) {
      auto* mapped = new MappedFile();
      open_code = mapped->Open(path);
      if (open_code == 0) {
        own_file = mapped;
      } else {
        delete mapped;
      }
    }
  }
  if (own_file == nullptr) return open_code;
  view->data = own_file->data();
  view->size = own_file->size();
  return 0;
}

}  // namespace qorn::platform
