#include "package/own_form.h"

#include "base/ascii.h"
#include "errors/format.h"
#include "package/overlay.h"
#include "platform/own_resource.h"
#include "storage/form_stream.h"
#include "storage/stream_errors.h"

namespace qorn::package {

std::span<const uint8_t> OwnFormStream(const std::string& class_name) {
  const std::string resource_name = base::AsciiUppered(class_name);
  platform::ResourceView view;
  uint32_t code = platform::FindOwnResource(resource_name, &view);
  if (code == 0) return {view.data, view.size};
  if (code == platform::kErrorNotSupported && platform::MapOwnProgram(&view) == 0) {
    try {
      if (const auto overlay = FindOverlay({view.data, view.size}, resource_name)) return *overlay;
    } catch (const EOverlayFormat&) {
    }
  }
  throw storage::EResNotFound(errors::Format(storage::kResourceNotFound, class_name));
}

void ReadOwnFormStream(storage::TComponent* root) {
  storage::ReadFormStream(OwnFormStream(root->ClassName()), root, storage::FormReadOptions{true});
}

}  // namespace qorn::package
