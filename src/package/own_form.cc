#include "package/own_form.h"

#include "base/ascii.h"
#include "errors/format.h"
#include "package/overlay.h"
#include "platform/own_resource.h"
#include "storage/form_stream.h"
#include "storage/stream_errors.h"

namespace qorn::package {

std::optional<std::span<const uint8_t>> OwnResource(const std::string& name) noexcept {
  platform::ResourceView view;
  const uint32_t code = platform::FindOwnResource(name, &view);
  if (code == 0) return std::span<const uint8_t>(view.data, view.size);
  if (code == platform::kErrorNotSupported && platform::MapOwnProgram(&view) == 0) {
    try {
      return FindOverlay({view.data, view.size}, name);
    } catch (...) {
      // A damaged overlay: as if there were none.
    }
  }
  return std::nullopt;
}

std::span<const uint8_t> OwnFormStream(const std::string& class_name) {
  if (const auto stream = OwnResource(base::AsciiUppered(class_name))) return *stream;
  throw storage::EResNotFound(errors::Format(storage::kResourceNotFound, class_name));
}

void ReadOwnFormStream(storage::TComponent* root) {
  storage::ReadFormStream(OwnFormStream(root->ClassName()), root, storage::FormReadOptions{true});
}

}  // namespace qorn::package
