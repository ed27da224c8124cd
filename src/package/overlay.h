// The overlay: how a Linux package carries its form stream. The loader
// ignores bytes past the ELF image, so named payloads are appended to the
// program file, each followed by a trailer; more than one is found by
// walking the trailers backwards from the end of the file.
//
//   [ELF image][payload 1][trailer 1] ... [payload n][trailer n]
//
//   trailer offset  0, 4 bytes: size of the payload before it, unsigned LE
//   trailer offset  4, 4 bytes: resource type, 10 (RT_RCDATA), LE
//   trailer offset  8, 16 bytes: resource name, ASCII upper case, zero padded
//   trailer offset 24, 8 bytes: magic "QORNOVL1"
//
// Names are compared without regard to ASCII case. The walk reads one
// trailer per payload and stops at the first 32 bytes that do not end with
// the magic, so its time is bounded by the number of trailers, at most the
// file's size / 32; nothing is copied.
//
// Fuzz target: tests/fuzz/package_locator_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "errors/exception.h"

namespace qorn::package {

inline constexpr size_t kOverlayTrailerSize = 32;
inline constexpr char kOverlayMagic[9] = "QORNOVL1";
inline constexpr size_t kOverlayNameSize = 16;

// A trailer whose size does not fit the file, or a name or payload that does
// not fit a trailer.
class EOverlayFormat : public errors::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EOverlayFormat"; }
};

inline constexpr char kOverlayDamaged[] = "the overlay trailer's size does not fit the file";

// The payload named `name` (type RT_RCDATA) in the bytes of a whole file: a
// view into `file`, or none when there is no such overlay (also for a name
// that no trailer can hold). Throws EOverlayFormat kOverlayDamaged when the
// walk meets a trailer whose size runs past the start of the file before it
// finds the name.
std::optional<std::span<const uint8_t>> FindOverlay(std::span<const uint8_t> file, std::string_view name);

// The length of `file` without its overlays: the program itself. A trailer
// that does not fit ends the walk; the bytes from it on count as program.
size_t OverlayStart(std::span<const uint8_t> file);

// The trailer that follows a payload of `size` bytes named `name`, for
// writers that stream the payload themselves (payload first, then this).
// Throws EOverlayFormat for an empty name, a name longer than 16 characters
// or a payload of 4 GiB or more.
std::vector<uint8_t> MakeOverlayTrailer(std::string_view name, size_t size);

}  // namespace qorn::package
