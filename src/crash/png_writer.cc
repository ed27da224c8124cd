#include "crash/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "platform/file.h"
#include "platform/last_error.h"

namespace qorn::crash {
namespace {

constexpr uint32_t kMaxSide = 0x7FFFFFFFu;

void PutBigEndian32(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value >> 24));
  out->push_back(static_cast<uint8_t>(value >> 16));
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

// Appends one chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::vector<uint8_t>* out, const char (&type)[5], const uint8_t* data, size_t size) {
  PutBigEndian32(out, static_cast<uint32_t>(size));
  const size_t type_at = out->size();
  out->insert(out->end(), type, type + 4);
  if (size != 0) out->insert(out->end(), data, data + size);
  uLong crc = crc32(0L, Z_NULL, 0);
  // The CRC covers the type and the data, which now lie together in `out`.
  const uint8_t* covered = out->data() + type_at;
  size_t left = size + 4;
  while (left != 0) {
    const uInt step = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
    crc = crc32(crc, covered, step);
    covered += step;
    left -= step;
  }
  PutBigEndian32(out, static_cast<uint32_t>(crc));
}

bool IsValid(const PaletteImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) return false;
  if (image.palette.empty() || image.palette.size() > 256) return false;
  if (static_cast<uint64_t>(image.width) * image.height != image.pixels.size()) return false;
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
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return platform::kErrorNotEnoughMemory;
  std::vector<uint8_t> row(static_cast<size_t>(image.width) + 1, 0);
  std::array<uint8_t, 65536> out{};
  uint32_t result = 0;
  for (uint32_t y = 0; y < image.height && result == 0; ++y) {
    const uint8_t* source = image.pixels.data() + static_cast<size_t>(y) * image.width;
    std::copy(source, source + image.width, row.begin() + 1);
    const bool last = y + 1 == image.height;
    size_t offset = 0;
    int code = Z_OK;
    do {
      // avail_in is 32 bits wide; feed very wide rows in parts.
      const size_t part = std::min<size_t>(row.size() - offset, 0x40000000u);
      stream.next_in = row.data() + offset;
      stream.avail_in = static_cast<uInt>(part);
      offset += part;
      const int flush = (last && offset == row.size()) ? Z_FINISH : Z_NO_FLUSH;
      do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        code = deflate(&stream, flush);
        if (code == Z_STREAM_ERROR) {
          result = platform::kErrorNotEnoughMemory;
          break;
        }
        idat->insert(idat->end(), out.data(), out.data() + (out.size() - stream.avail_out));
      } while (stream.avail_out == 0 || (flush == Z_FINISH && code != Z_STREAM_END));
    } while (offset < row.size() && result == 0);
  }
  deflateEnd(&stream);
  return result;
}

}  // namespace

uint32_t EncodePalettePng(const PaletteImage& image, std::vector<uint8_t>* png) {
  png->clear();
  if (!IsValid(image)) return platform::kErrorInvalidParameter;
  std::vector<uint8_t> idat;
  if (const uint32_t code = DeflateRows(image, &idat); code != 0) return code;

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png->assign(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  PutBigEndian32(&header, image.width);
  PutBigEndian32(&header, image.height);
  header.insert(header.end(), {8, 3, 0, 0, 0});
  PutChunk(png, "IHDR", header.data(), header.size());
  std::vector<uint8_t> palette;
  for (const Rgb& entry : image.palette) palette.insert(palette.end(), {entry.red, entry.green, entry.blue});
  PutChunk(png, "PLTE", palette.data(), palette.size());
  PutChunk(png, "IDAT", idat.data(), idat.size());
  PutChunk(png, "IEND", nullptr, 0);
  return 0;
}

uint32_t WritePalettePng(const std::string& path, const PaletteImage& image) {
  std::vector<uint8_t> png;
  if (const uint32_t code = EncodePalettePng(image, &png); code != 0) return code;
  uint32_t code = 0;
  {
    platform::File file;
    code = file.Open(path, platform::FileAccess::kWrite, platform::FileShare::kRead,
                     platform::FileDisposition::kCreateAlways);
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
      const int r6 = (red + 25) / 51, g6 = (green + 25) / 51, b6 = (blue + 25) / 51;
      const int cube_error = square(red - r6 * 51) + square(green - g6 * 51) + square(blue - b6 * 51);
      const int grey = (red + green + blue + 1) / 3;
      const int grey_index = (grey * 39 + 127) / 255;
      const int level = (grey_index * 255 + 19) / 39;
      const int grey_error = square(red - level) + square(green - level) + square(blue - level);
      out[x] = grey_error < cube_error ? static_cast<uint8_t>(216 + grey_index)
                                       : static_cast<uint8_t>(r6 * 36 + g6 * 6 + b6);
    }
  }
  return image;
}

}  // namespace qorn::crash
