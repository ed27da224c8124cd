/*
 * Checks the PNG writer by reading its output back with a small decoder built on zlib. Pattern
 * makes an image with known pixels, EncodePalettePng or WritePalettePng turns it into PNG bytes,
 * and Decode checks the chunks and returns the pixels for comparison. Further tests cover images
 * that must be refused, a folder that does not exist, and QuantizeBgra, which maps four-byte
 * pixels to the entries of StandardPalette.
 */
#include "crash/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/file.h"
#include "platform/temp_path.h"

namespace qorn::crash {
namespace {

using platform::DeleteFilePath;
using platform::kPathSeparator;
using platform::MappedFile;
using platform::TempPath;

// What an independent reader finds in a palette PNG: every chunk's CRC is
// checked and the image data inflated and unfiltered (filter type 0 only,
// which is all the writer uses).
struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> header;  // the 13 IHDR bytes
  std::vector<Rgb> palette;
  // One palette index per pixel, row after row, without the filter bytes.
  std::vector<uint8_t> pixels;
  // In file order with repeats, so that a test can pin the exact sequence.
  std::vector<std::string> chunk_types;
};

::testing::AssertionResult Decode(const std::vector<uint8_t>& png, DecodedPng* out) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin())) {
    return ::testing::AssertionFailure() << "no PNG signature";
  }
  // A PNG may split its image data over several IDAT chunks that form one zlib stream, so the
  // pieces are collected first and inflated after the loop.
  std::vector<uint8_t> idat;
  size_t at = 8;
  while (at < png.size()) {
    // Length, type and CRC take 4 bytes each, 12 in all. Once this check has passed, the
    // subtraction in the next one cannot wrap around, however large the length is.
    if (png.size() - at < 12) return ::testing::AssertionFailure() << "truncated chunk at " << at;
    const uint32_t length = base::LoadBe32(&png[at]);
    if (png.size() - at - 12 < length) return ::testing::AssertionFailure() << "chunk overruns at " << at;
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    const uint8_t* data = &png[at + 8];
    // The CRC covers the type and the data but not the length field, so 17 bytes for an IHDR of
    // 13.
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, &png[at + 4], length + 4));
    if (crc != base::LoadBe32(data + length)) return ::testing::AssertionFailure() << "bad CRC in " << type;
    out->chunk_types.push_back(type);
    if (type == "IHDR") {
      out->header.assign(data, data + length);
      if (length != 13) return ::testing::AssertionFailure() << "IHDR length " << length;
      out->width = base::LoadBe32(data);
      out->height = base::LoadBe32(data + 4);
    } else if (type == "PLTE") {
      // The bound leaves out an incomplete triple at the end, so data[i + 2] stays within the
      // chunk.
      for (uint32_t i = 0; i + 2 < length; i += 3) out->palette.push_back(Rgb{data[i], data[i + 1], data[i + 2]});
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + length);
    }
    at += 12 + length;
  }
  // A row has one filter byte in front of its pixels: a 3 x 2 image inflates to 4 * 2 = 8 bytes,
  // and the buffer takes 9.
  const size_t row = static_cast<size_t>(out->width) + 1;
  std::vector<uint8_t> raw(row * out->height + 1);  // one spare byte shows trailing data
  // The zeros make zlib use its default allocator.
  z_stream stream{};
  inflateInit(&stream);
  stream.next_in = idat.data();
  stream.avail_in = static_cast<uInt>(idat.size());
  stream.next_out = raw.data();
  stream.avail_out = static_cast<uInt>(raw.size());
  // One call is enough, since the whole input is there and the buffer holds the expected output.
  // Z_STREAM_END also means that zlib's checksum over the inflated bytes matched. One byte too
  // many shows in the count below, more than one in the code.
  const int code = inflate(&stream, Z_FINISH);
  const size_t produced = raw.size() - stream.avail_out;
  // Comes before the checks, so that an early return does not leak zlib's state.
  inflateEnd(&stream);
  if (code != Z_STREAM_END) return ::testing::AssertionFailure() << "inflate ended with " << code;
  if (produced != row * out->height) return ::testing::AssertionFailure() << "image data is " << produced << " bytes";
  for (uint32_t y = 0; y < out->height; ++y) {
    if (raw[y * row] != 0) return ::testing::AssertionFailure() << "row " << y << " has filter " << int{raw[y * row]};
    out->pixels.insert(out->pixels.end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
  }
  return ::testing::AssertionSuccess();
}

// Needs a palette_size of at least 1, since pixels are taken modulo it, which also keeps the
// indexes inside the palette. Up to 256 entries the colours differ, as red counts up; blue wraps,
// so entry 40 gets 280 - 256 = 24.
PaletteImage Pattern(uint32_t width, uint32_t height, size_t palette_size) {
  PaletteImage image;
  image.width = width;
  image.height = height;
  for (size_t i = 0; i < palette_size; ++i) {
    image.palette.push_back(Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  }
  image.pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<uint8_t>((i * 31 + i / 7) % palette_size);
  return image;
}

TEST(PngWriterTest, ImagesDecodeToTheirPixels) {
  const struct {
    const char* name;
    uint32_t width, height;
    size_t palette;
  } cases[] = {
      {"one pixel", 1, 1, 1},
      {"small, few colours", 3, 2, 4},
      {"screen-sized, full palette", 800, 600, 256},
      {"a row wider than the deflate buffer", 70000, 2, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PaletteImage image = Pattern(c.width, c.height, c.palette);
    std::vector<uint8_t> png;
    ASSERT_EQ(EncodePalettePng(image, &png), 0u);
    // Fresh for each image, since Decode appends to the lists in it.
    DecodedPng decoded;
    ASSERT_TRUE(Decode(png, &decoded));
    // The widest image has 2 * 70001 = 140002 bytes of raw data, and it too must come out with a
    // single IDAT chunk.
    EXPECT_EQ(decoded.chunk_types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    // bit depth 8, colour type 3 (palette), compression, filter, interlace 0
    EXPECT_EQ(std::vector<uint8_t>(decoded.header.begin() + 8, decoded.header.end()),
              (std::vector<uint8_t>{8, 3, 0, 0, 0}));
    EXPECT_EQ(decoded.palette, image.palette);
    EXPECT_TRUE(decoded.pixels == image.pixels);
  }
}

TEST(PngWriterTest, RejectsImagesThatNoDecoderCouldRead) {
  // Starts from a valid 4 x 3 image with 12 pixels and 16 colours, so the refusal comes from what
  // the change breaks.
  const auto with = [](auto change) {
    PaletteImage image = Pattern(4, 3, 16);
    change(image);
    return image;
  };
  // Several cases sit right at a limit: 257 colours are one more than a PNG palette can hold, and
  // index 16 is one past the last of 16 entries.
  const struct {
    const char* name;
    PaletteImage image;
  } cases[] = {
      {"zero width", with([](PaletteImage& i) {
         // The pixels are cleared as well, so that their count agrees with 0 * 3 and the zero side
         // is what is wrong.
         i.width = 0;
         i.pixels.clear();
       })},
      {"zero height", with([](PaletteImage& i) {
         i.height = 0;
         i.pixels.clear();
       })},
      {"side beyond 2^31-1", with([](PaletteImage& i) { i.width = 0x80000000u; })},
      {"no palette", with([](PaletteImage& i) { i.palette.clear(); })},
      {"palette of 257", with([](PaletteImage& i) { i.palette.resize(257); })},
      {"too few pixels", with([](PaletteImage& i) { i.pixels.pop_back(); })},
      {"too many pixels", with([](PaletteImage& i) { i.pixels.push_back(0); })},
      {"index beyond the palette", with([](PaletteImage& i) { i.pixels[5] = 16; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand to show that a refusal empties the output and does not leave old bytes
    // that could be taken for an image.
    std::vector<uint8_t> png = {1, 2, 3};
    EXPECT_EQ(EncodePalettePng(c.image, &png), 87u);
    EXPECT_TRUE(png.empty());
  }
}

TEST(PngWriterTest, WritesTheFileAndReportsAMissingFolder) {
  std::string temp;
  ASSERT_EQ(TempPath(temp), 0u);
  const std::string path = temp + "qorn_png_writer_test.png";
  const PaletteImage image = Pattern(37, 11, 256);
  ASSERT_EQ(WritePalettePng(path, image), 0u);
  MappedFile file;
  ASSERT_EQ(file.Open(path), 0u);
  DecodedPng decoded;
  ASSERT_TRUE(Decode(std::vector<uint8_t>(file.data(), file.data() + file.size()), &decoded));
  EXPECT_TRUE(decoded.pixels == image.pixels);
  // On Windows a file cannot be deleted while it is mapped.
  file.Close();
  DeleteFilePath(path);

  EXPECT_EQ(WritePalettePng(temp + "qorn_no_such_folder" + kPathSeparator + "x.png", image), 3u);
}

TEST(PngWriterTest, QuantizesToTheNearestCubeColourOrGrey) {
  const std::vector<Rgb>& palette = StandardPalette();
  ASSERT_EQ(palette.size(), 256u);
  // In {0, 128, 255} the 128 is 25 away from the cube level 153 and 26 from 102, so it becomes
  // 153. As a grey it becomes 131, which is (20 * 255 + 19) / 39 and 3 away.
  const struct {
    Rgb in;
    Rgb expected;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},         {{255, 255, 255}, {255, 255, 255}}, {{255, 0, 0}, {255, 0, 0}},
      {{0, 128, 255}, {0, 153, 255}}, {{128, 128, 128}, {131, 131, 131}},  // a grey beats the cube's 153
      {{20, 20, 20}, {20, 20, 20}},                                        // 20 is (3 * 255 + 19) / 39
      {{200, 10, 10}, {204, 0, 0}},
  };
  // Two rows with a padded stride: the padding must not leak into the image.
  const uint32_t width = std::size(cases);
  // 7 pixels of 4 bytes plus 8 bytes of padding make 36. The padding and the fourth byte of a
  // pixel keep the filler 0xEE, so code that took a row for 28 bytes would read wrong colours in
  // the second row.
  const size_t stride = width * 4 + 8;
  std::vector<uint8_t> bgra(stride * 2, 0xEE);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &bgra[y * stride + x * 4];
      p[0] = cases[x].in.blue;
      p[1] = cases[x].in.green;
      p[2] = cases[x].in.red;
    }
  }
  const PaletteImage image = QuantizeBgra(bgra.data(), width, 2, stride);
  ASSERT_EQ(image.pixels.size(), width * 2u);
  for (uint32_t i = 0; i < width * 2; ++i) {
    SCOPED_TRACE(i);
    // Colours are compared and not indexes, since a colour such as black may stand in the palette
    // both in the cube and among the greys.
    const Rgb got = palette[image.pixels[i]];
    const Rgb want = cases[i % width].expected;
    EXPECT_EQ(got.red, want.red);
    EXPECT_EQ(got.green, want.green);
    EXPECT_EQ(got.blue, want.blue);
  }
}

}  // namespace
}  // namespace qorn::crash
