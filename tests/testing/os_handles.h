// Real operating-system handles for tests of handle-closing routines.
#pragma once

#include "platform/handle.h"

namespace qorn::testing_support {

// A newly opened handle (an event on Windows, a pipe end on POSIX systems).
platform::Handle OpenSomeHandle();

// True while `handle` refers to an open object.
bool IsOpenHandle(platform::Handle handle);

}  // namespace qorn::testing_support
