#include "package/overlay.h"

#include <array>
#include <cstring>

#include "base/ascii.h"
#include "base/bytes.h"

namespace qorn::package {
namespace {

constexpr uint32_t kResourceTypeRcData = 10;

// The name field of a trailer: upper case and zero padded; none when the
// name does not fit.
std::optional<std::array<uint8_t, kOverlayNameSize>> NameField(std::string_view name) {
  if (name.empty() || name.size() > kOverlayNameSize) return std::nullopt;
  std::array<uint8_t, kOverlayNameSize> field{};
  for (size_t i = 0; i < name.size(); ++i) field[i] = static_cast<uint8_t>(base::AsciiUpper(name[i]));
  return field;
}

// Walks the overlays from the end of `file`: calls `visit(payload, trailer)`
// for each until it returns true, and returns the start of the last payload
// visited (the program's length when none matched). Sets *damaged when a
// trailer's size runs past the start of the file.
template <class Visit>
size_t WalkOverlays(std::span<const uint8_t> file, bool* damaged, Visit visit) {
  *damaged = false;
  size_t end = file.size();
  while (end >= kOverlayTrailerSize) {
    const std::span<const uint8_t> trailer = file.subspan(end - kOverlayTrailerSize, kOverlayTrailerSize);
    if (std::memcmp(trailer.data() + 24, kOverlayMagic, 8) != 0) break;
    const uint32_t payload_size = base::LoadLe32(trailer.data());
    const size_t room = end - kOverlayTrailerSize;
    if (payload_size > room) {
      *damaged = true;
      break;
    }
    const size_t start = room - payload_size;
    if (visit(file.subspan(start, payload_size), trailer)) return start;
    end = start;
  }
  return end;
}

}  // namespace

std::optional<std::span<const uint8_t>> FindOverlay(std::span<const uint8_t> file, std::string_view name) {
  const auto wanted = NameField(name);
  if (!wanted) return std::nullopt;
  std::optional<std::span<const uint8_t>> found;
  bool damaged = false;
  WalkOverlays(file, &damaged, [&](std::span<const uint8_t> payload, std::span<const uint8_t> trailer) {
    if (base::LoadLe32(trailer.data() + 4) != kResourceTypeRcData ||
        std::memcmp(trailer.data() + 8, wanted->data(), 16) != 0) {
      return false;
    }
    found = payload;
    return true;
  });
  if (!found && damaged) throw EOverlayFormat(kOverlayDamaged);
  return found;
}

size_t OverlayStart(std::span<const uint8_t> file) {
  bool damaged = false;
  return WalkOverlays(file, &damaged, [](std::span<const uint8_t>, std::span<const uint8_t>) { return false; });
}

std::vector<uint8_t> MakeOverlayTrailer(std::string_view name, size_t size) {
  const auto field = NameField(name);
  if (!field) throw EOverlayFormat("an overlay name holds 1 to 16 characters");
  if (size > 0xFFFFFFFFu) throw EOverlayFormat("an overlay holds less than 4 GiB");
  std::vector<uint8_t> trailer(kOverlayTrailerSize, 0);
  base::StoreLe32(trailer.data(), static_cast<uint32_t>(size));
  base::StoreLe32(trailer.data() + 4, kResourceTypeRcData);
  std::memcpy(trailer.data() + 8, field->data(), kOverlayNameSize);
  std::memcpy(trailer.data() + 24, kOverlayMagic, 8);
  return trailer;
}

}  // namespace qorn::package
