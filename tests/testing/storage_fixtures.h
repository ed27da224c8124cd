// Package fixtures built in code: zlib streams of exact sizes and the
// shipped package's window with its storage, timer and single-instance
// component.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/form_classes.h"
#include "storage/stored_item.h"

namespace qorn::testing_support {

// A valid zlib stream (header 0x78 0x9C, Adler-32 trailer) holding `content`
// in `blocks` stored deflate blocks of near-equal length: its size is
// content.size() + 5 * blocks + 6. This is how deflate stores data it cannot
// shrink, so it stands in for an already-compressed file's stored data.
std::vector<uint8_t> ZlibStoredStream(const std::vector<uint8_t>& content, size_t blocks);

// The decompressed content of stored data: N as 4 bytes LE, then `file`.
std::vector<uint8_t> SizePrefixed(const std::vector<uint8_t>& file);

// `size` bytes of a fixed pseudo-random sequence (incompressible).
std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed);

struct ItemSpec {
  std::string name;
  std::string file_name;
  int32_t file_size = 0;
  std::vector<uint8_t> data;  // the stored data, taken as it is
  storage::TCompressionLevel level = storage::clDefault;
};

// The shipped package's three items with their exact sizes: item 0's data is
// a valid stored-block zlib stream of 13,914,112 bytes that decodes to
// 13,909,882 bytes; items 1 and 2 carry filler of 1,886,890 and 419 bytes
// (right for the layout, not decodable).
std::vector<ItemSpec> ShippedItemSpecs();

// Fills `form` as the package window: Form1 (543, 245, 338 x 298, "Form1",
// ...), mxStorage1 at (32, 72) with `items`, Timer1 (250 ms, Timer1Timer) at
// (40, 8) and mxOneInstance1 at (184, 72).
void BuildPackageForm(storage::TForm* form, const std::vector<ItemSpec>& items);

}  // namespace qorn::testing_support
