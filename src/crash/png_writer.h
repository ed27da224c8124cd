// A small writer of palette PNG images (colour type 3, 8 bits per pixel), as
// the crash reporter needs for its screenshot. The file it writes:
//
//   | bytes | content                                                      |
//   |-------|--------------------------------------------------------------|
//   | 8     | signature 89 50 4E 47 0D 0A 1A 0A                            |
//   | 25    | IHDR: width, height (big-endian 32-bit), bit depth 8, colour |
//   |       | type 3, compression 0, filter 0, interlace 0                 |
//   | 12+3n | PLTE: n palette entries of red, green, blue (1 <= n <= 256)  |
//   | 12+m  | IDAT: one zlib stream of the rows, each a filter byte 0      |
//   |       | followed by `width` palette indices                          |
//   | 12    | IEND                                                         |
//
// Every chunk is length (big-endian 32-bit, data bytes only), 4-byte type,
// data, CRC-32 of type and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorn::crash {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// An image of palette indices, row after row from the top, `width` bytes a row.
struct PaletteImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Rgb> palette;     // 1 to 256 entries
  std::vector<uint8_t> pixels;  // width * height indices into `palette`
};

// Encodes `image` as a PNG file's bytes into `png` (replacing its content).
// Returns 0, or 87 (invalid parameter) when a side is 0 or above 2^31 - 1,
// the palette holds no entry or more than 256, the pixel count is not width *
// height or an index lies beyond the palette; 8 when zlib runs out of memory.
// On failure `png` is left empty.
uint32_t EncodePalettePng(const PaletteImage& image, std::vector<uint8_t>* png);

// Encodes `image` and writes it to a new file at `path` (replacing one that
// exists; a link there is removed as itself, never followed). Returns 0 or
// the code of EncodePalettePng or of the file calls; a partly written file
// is deleted.
uint32_t WritePalettePng(const std::string& path, const PaletteImage& image);

// The fixed 256-colour palette of QuantizeBgra: a 6x6x6 colour cube (indices
// 0-215, red slowest) followed by 40 greys from black to white.
const std::vector<Rgb>& StandardPalette();

// Reduces a 32-bit image (bytes blue, green, red, unused per pixel, rows
// `stride` bytes apart from the top) to 8-bit colour with StandardPalette,
// each pixel taking the nearest cube colour or grey.
PaletteImage QuantizeBgra(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride);

}  // namespace qorn::crash
