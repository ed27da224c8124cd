#include "platform/own_resource.h"

#include "platform/file.h"

namespace qorn::platform {

uint32_t FindOwnResource(const std::string& name, ResourceView* view) {
  // The program file stays mapped for the process's life: views handed out
  // point into it.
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
  return FindOverlayResource(own_file->data(), own_file->size(), name, view);
}

}  // namespace qorn::platform
