#include "crash/png_writer.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/zlib_codec.h"
#include "platform/file.h"
#include "platform/last_error.h"

namespace qorn::crash {
namespace {

constexpr uint32_t kMaxSide = 0x7FFFFFFFu;

// Appends one chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::vector<uint8_t>* out, const char (&type)[5], std::span<const uint8_t> data) {
  base::ByteWriter writer(*out);
  writer.PutBe32(static_cast<uint32_t>(data.size()));
  // Taken after the length is written, because the CRC leaves the length field out.
  const size_t type_at = out->size();
  writer.PutText(std::string_view(type, 4)).PutBytes(data);
  // The CRC covers the type and the data, which now lie together in `out`.
  writer.PutBe32(base::Crc32(std::span<const uint8_t>(*out).subspan(type_at)));
}

bool IsValid(const PaletteImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) return false;
  if (image.palette.empty() || image.palette.size() > 256) return false;
  // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and match an empty
  // pixel vector.
  if (static_cast<uint64_t>(image.width) * image.height != image.pixels.size()) return false;
  // With 256 entries every uint8_t value is a valid index, so only shorter palettes need the scan.
  if (image.palette.size() < 256) {
    for (uint8_t index : image.pixels) {
      if (index >= image.palette.size()) return false;
    }
  }
  return true;
}

// Deflates the rows (each a filter byte 0 and the row's indices) into `idat`,
// one row at a time so no filtered copy of the whole image is made.
uint32_t DeflateRows(const PaletteImage& image, std::vector<uint8_t>* idat) {
  base::Deflater deflater(base::kZlibDefaultLevel);
  if (!deflater.Ready()) return platform::kErrorNotEnoughMemory;
  const base::Deflater::Sink append = [idat](std::span<const uint8_t> bytes) {
    idat->insert(idat->end(), bytes.begin(), bytes.end());
  };
  // Element 0 stays 0 as the filter byte of every row; the loop overwrites only the indices after
  // it.
  std::vector<uint8_t> row(static_cast<size_t>(image.width) + 1, 0);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* source = image.pixels.data() + static_cast<size_t>(y) * image.width;
    std::copy(source, source + image.width, row.begin() + 1);
    if (!deflater.Write(row, append)) return platform::kErrorNotEnoughMemory;
  }
  return deflater.Finish(append) ? 0 : platform::kErrorNotEnoughMemory;
}

}  // namespace

uint32_t EncodePalettePng(const PaletteImage& image, std::vector<uint8_t>* png) {
  png->clear();
  if (!IsValid(image)) return platform::kErrorInvalidParameter;
  std::vector<uint8_t> idat;
  // Deflating comes before the first byte goes into png, so a failure here leaves it empty.
  if (const uint32_t code = DeflateRows(image, &idat); code != 0) return code;

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png->assign(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  base::ByteWriter(header).PutBe32(image.width).PutBe32(image.height).PutBytes(std::array<uint8_t, 5>{8, 3, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  std::vector<uint8_t> palette;
  for (const Rgb& entry : image.palette) palette.insert(palette.end(), {entry.red, entry.green, entry.blue});
  PutChunk(png, "PLTE", palette);
  PutChunk(png, "IDAT", idat);
  PutChunk(png, "IEND", {});
  return 0;
}

uint32_t WritePalettePng(const std::string& path, const PaletteImage& image) {
  std::vector<uint8_t> png;
  if (const uint32_t code = EncodePalettePng(image, &png); code != 0) return code;
  uint32_t code = 0;
  {
    // Made anew: whatever the name held before goes (a link as itself), and
    // a link put there meanwhile is refused, never followed.
    platform::DeleteFilePath(path);
    platform::File file;
    code = file.OpenNoFollow(path, platform::FileAccess::kWrite, platform::FileShare::kRead,
                             platform::FileDisposition::kCreateNew);
    if (code != 0) return code;
    size_t done = 0;
    code = file.Write(png.data(), png.size(), &done);
  }
  if (code != 0) platform::DeleteFilePath(path);
  return code;
}

const std::vector<Rgb>& StandardPalette() {
  static const std::vector<Rgb> palette = [] {
    std::vector<Rgb> colours;
    colours.reserve(256);
    for (int r = 0; r < 6; ++r) {
      for (int g = 0; g < 6; ++g) {
        for (int b = 0; b < 6; ++b) {
          colours.push_back(
              Rgb{static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51)});
        }
      }
    }
    for (int i = 0; i < 40; ++i) {
      // Rounds i * 255 / 39 to the nearest level by adding 19, half of 39 rounded down: i = 1
      // gives 274 / 39 = 7, and i = 39 gives 9964 / 39 = 255.
      const auto level = static_cast<uint8_t>((i * 255 + 19) / 39);
      colours.push_back(Rgb{level, level, level});
    }
    return colours;
  }();
  return palette;
}

PaletteImage QuantizeBgra(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride) {
  PaletteImage image;
  image.width = width;
  image.height = height;
  image.palette = StandardPalette();
  image.pixels.resize(static_cast<size_t>(width) * height);
  const auto square = [](int value) { return value * value; };
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
    uint8_t* out = image.pixels.data() + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      const int blue = row[x * 4], green = row[x * 4 + 1], red = row[x * 4 + 2];
      // Nearest of the six cube levels, which lie 51 apart: 25 gives 50 / 51 = 0, 26 gives 51 / 51
      // = 1.
      const int r6 = (red + 25) / 51, g6 = (green + 25) / 51, b6 = (blue + 25) / 51;
      const int cube_error = square(red - r6 * 51) + square(green - g6 * 51) + square(blue - b6 * 51);
      const int grey = (red + green + blue + 1) / 3;
      // Finds the step of the grey ramp nearest to the mean: grey 128 gives 5119 / 255 = 20, whose
      // level is 5119 / 39 = 131.
      const int grey_index = (grey * 39 + 127) / 255;
      const int level = (grey_index * 255 + 19) / 39;
      const int grey_error = square(red - level) + square(green - level) + square(blue - level);
      // A tie keeps the cube colour, so black becomes index 0 and not 216. The greys start after
      // the 6 * 6 * 6 cube entries and end at 216 + 39 = 255, which still fits the byte.
      out[x] = grey_error < cube_error ? static_cast<uint8_t>(216 + grey_index)
                                       : static_cast<uint8_t>(r6 * 36 + g6 * 6 + b6);
    }
  }
  return image;
}

}  // namespace qorn::crash
