/*
 * Answers each resource lookup with kErrorNotSupported and leaves the view unwritten.
 */
#include "platform/own_resource.h"

namespace qorn::platform {

uint32_t FindOwnResource(const std::string&, ResourceView*) { return kErrorNotSupported; }

}  // namespace qorn::platform
