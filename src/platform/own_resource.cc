// The overlay layout shared by every backend: finding and appending the
// trailer-framed resources at the end of a program file.
#include "platform/own_resource.h"

#include <cstring>

namespace qorn::platform {
namespace {

constexpr uint32_t kErrorInvalidData = 13;

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The name field of a trailer, upper case and zero padded; false when the
// name does not fit.
bool NameField(const std::string& name, uint8_t field[16]) {
  if (name.empty() || name.size() > 16) return false;
  std::memset(field, 0, 16);
  for (size_t i = 0; i < name.size(); ++i) field[i] = static_cast<uint8_t>(AsciiUpper(name[i]));
  return true;
}

// Walks the overlays from the end of `image`: calls `visit(payload_offset,
// payload_size, trailer)` for each until it returns true. Returns the start
// of the outermost overlay (the ELF image's length) or, through *bad, marks a
// trailer whose size does not fit.
template <class Visit>
size_t WalkOverlays(const uint8_t* image, size_t size, bool* bad, Visit visit) {
  *bad = false;
  size_t end = size;
  while (end >= kOverlayTrailerSize) {
    const uint8_t* trailer = image + end - kOverlayTrailerSize;
    if (std::memcmp(trailer + 24, kOverlayMagic, 8) != 0) break;
    const uint32_t payload_size = ReadLe32(trailer);
    const size_t room = end - kOverlayTrailerSize;
    if (payload_size > room) {
      *bad = true;
      break;
    }
    const size_t start = room - payload_size;
    if (visit(start, static_cast<size_t>(payload_size), trailer)) return start;
    end = start;
  }
  return end;
}

}  // namespace

uint32_t FindOverlayResource(const uint8_t* image, size_t size, const std::string& name, ResourceView* view) {
  uint8_t wanted[16];
  if (!NameField(name, wanted)) return kErrorResourceNameNotFound;
  bool found = false;
  bool bad = false;
  WalkOverlays(image, size, &bad, [&](size_t start, size_t payload_size, const uint8_t* trailer) {
    if (ReadLe32(trailer + 4) != kResourceTypeRcData || std::memcmp(trailer + 8, wanted, 16) != 0) return false;
    view->data = image + start;
    view->size = payload_size;
    found = true;
    return true;
  });
  if (found) return 0;
  return bad ? kErrorInvalidData : kErrorResourceNameNotFound;
}

size_t OverlayStart(const uint8_t* image, size_t size) {
  bool bad = false;
  return WalkOverlays(image, size, &bad, [](size_t, size_t, const uint8_t*) { return false; });
}

uint32_t MakeOverlayTrailer(const std::string& name, size_t size, std::vector<uint8_t>* trailer) {
  uint8_t field[16];
  if (!NameField(name, field) || size > 0xFFFFFFFFu) return 87;
  trailer->assign(kOverlayTrailerSize, 0);
  PutLe32(trailer->data(), static_cast<uint32_t>(size));
  PutLe32(trailer->data() + 4, kResourceTypeRcData);
  std::memcpy(trailer->data() + 8, field, 16);
  std::memcpy(trailer->data() + 24, kOverlayMagic, 8);
  return 0;
}

uint32_t AppendOverlayResource(std::vector<uint8_t>* image, const std::string& name, const uint8_t* payload,
                               size_t size) {
  std::vector<uint8_t> trailer;
  const uint32_t code = MakeOverlayTrailer(name, size, &trailer);
  if (code != 0) return code;
  image->insert(image->end(), payload, payload + size);
  image->insert(image->end(), trailer.begin(), trailer.end());
  return 0;
}

}  // namespace qorn::platform
