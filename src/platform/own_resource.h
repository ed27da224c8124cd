// The program's own payload: a named RT_RCDATA resource of the running
// program, read in place.
//
// Windows: FindResourceA(own module, name, RT_RCDATA), LoadResource,
// LockResource, SizeofResource; the view stays valid for the process's life.
//
// Linux and other POSIX systems: an overlay appended to the program's own
// ELF file (the loader ignores bytes past the ELF image). The program file is
// mapped read-only once, for the process's life. Overlay layout, at the end
// of the file, repeated backwards for more than one resource:
//
//   [payload: size bytes][trailer: 32 bytes]
//   trailer offset  0, 4 bytes: size of the payload, unsigned LE
//   trailer offset  4, 4 bytes: resource type, 10 (RT_RCDATA), LE
//   trailer offset  8, 16 bytes: resource name, ASCII upper case, zero padded
//   trailer offset 24, 8 bytes: magic "QORNOVL1"
//
// Names are compared without regard to ASCII case. Every function returns 0
// or a Win32 error code and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorn::platform {

inline constexpr uint32_t kErrorResourceTypeNotFound = 1813;
inline constexpr uint32_t kErrorResourceNameNotFound = 1814;
inline constexpr size_t kOverlayTrailerSize = 32;
inline constexpr char kOverlayMagic[9] = "QORNOVL1";
inline constexpr uint32_t kResourceTypeRcData = 10;

struct ResourceView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Finds RT_RCDATA `name` in the running program: 0, 1813 or 1814 when there
// is none, or the code of a failure to open the program's file.
uint32_t FindOwnResource(const std::string& name, ResourceView* view);

// Finds the overlay named `name` in the bytes of a whole file (`image`):
// 0 with a view into `image`, 1814 when there is none, 13 (invalid data) for
// a trailer whose size does not fit the file.
uint32_t FindOverlayResource(const uint8_t* image, size_t size, const std::string& name, ResourceView* view);

// The length of `image` without any overlays (the ELF image itself).
size_t OverlayStart(const uint8_t* image, size_t size);

// Appends `payload` as overlay `name` (at most 16 characters) to `image`.
// Returns 87 (invalid parameter) for a name that does not fit or a payload of
// 4 GiB or more.
uint32_t AppendOverlayResource(std::vector<uint8_t>* image, const std::string& name, const uint8_t* payload,
                               size_t size);
// The 32-byte trailer for a payload of `size` bytes named `name`, for writers
// that stream the payload themselves (payload first, then this).
uint32_t MakeOverlayTrailer(const std::string& name, size_t size, std::vector<uint8_t>* trailer);

}  // namespace qorn::platform
