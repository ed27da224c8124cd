/*
 * Does nothing: RestrictLibraryLoading is an empty call on POSIX systems.
 */
#include "platform/library_loading.h"

namespace qorn::platform {

void RestrictLibraryLoading() {}

}  // namespace qorn::platform
