// The running program's own bytes, as the operating system offers them. The
// package subsystem finds the program's form stream through this seam
// (package/own_form.h); the formats it reads are its own.
//
// Windows keeps a program's resources in its loader: FindOwnResource is
// FindResourceW(own module, name, RT_RCDATA), LoadResource, LockResource and
// SizeofResource, and the view stays valid for the process's life.
//
// POSIX loaders keep no resources: FindOwnResource returns 50 (not
// supported), and a program reads its payload from its own file instead,
// which MapOwnProgram maps read-only once, for the process's life.
//
// Every function returns 0 or a Win32 error code and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/last_error.h"

namespace qorn::platform {

struct ResourceView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Finds RT_RCDATA `name` in the running program through the loader: 0, 1813
// or 1814 when there is none, 50 where the loader keeps no resources.
uint32_t FindOwnResource(const std::string& name, ResourceView* view);

// The whole file of the running program, mapped read-only; the view stays
// valid for the process's life. Returns the code of a failure to find or
// open the file; a failure is remembered and returned again.
uint32_t MapOwnProgram(ResourceView* view);

}  // namespace qorn::platform
