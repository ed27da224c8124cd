/*
 * Builds package contents in memory: byte streams with predictable sizes, item descriptions that
 * use them, and a form filled from those descriptions. File bytes get a length prefix, are wrapped
 * into a zlib stream without compression, and end up as an item's data, which is assigned to the
 * storage unchanged. Nothing is random between runs, so tests can compare exact sizes and bytes.
 */
#include "testing/storage_fixtures.h"

#include <zlib.h>

#include <algorithm>

#include "package/package_form.h"
#include "storage/storage.h"

namespace qorn::testing_support {

std::vector<uint8_t> ZlibStoredStream(const std::vector<uint8_t>& content, size_t blocks) {
  std::vector<uint8_t> out;
  out.reserve(content.size() + 5 * blocks + 6);
  out.push_back(0x78);
  out.push_back(0x9C);
  // Rounded up, so the last block takes what is left: 13,909,886 bytes in 844 blocks give 16,481
  // per block and 16,403 in the last. A block's length field has 16 bits, so callers must ask for
  // enough blocks to keep this at or below 65,535.
  const size_t per_block = blocks == 0 ? 0 : (content.size() + blocks - 1) / blocks;
  size_t at = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t n = std::min(per_block, content.size() - at);
    const bool last = b + 1 == blocks;
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    // Deflate requires the complement of the length after it; a decoder rejects the block if the
    // two disagree.
    out.push_back(static_cast<uint8_t>(~n));
    out.push_back(static_cast<uint8_t>((~n) >> 8));
    out.insert(out.end(), content.begin() + static_cast<long>(at), content.begin() + static_cast<long>(at + n));
    at += n;
  }
  uLong adler = adler32(0, nullptr, 0);
  size_t done = 0;
  while (done < content.size()) {
    // zlib takes a 32-bit length, so larger content is summed in pieces.
    const size_t n = std::min<size_t>(content.size() - done, 1u << 30);
    adler = adler32(adler, content.data() + done, static_cast<uInt>(n));
    done += n;
  }
  // The checksum is stored high byte first, unlike the block lengths.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(adler >> (8 * i)));
  return out;
}

std::vector<uint8_t> SizePrefixed(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out(4 + file.size());
  const auto n = static_cast<uint32_t>(file.size());
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
  std::copy(file.begin(), file.end(), out.begin() + 4);
  return out;
}

std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // The seed reaches only the low 32 bits, so the state never starts at zero, where the shifts
  // would yield nothing but zeros.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

std::vector<ItemSpec> ShippedItemSpecs() {
  std::vector<ItemSpec> items(3);
  // 13,909,886 bytes of content in 844 stored blocks: 2 + 13,909,886 +
  // 844 * 5 + 4 = 13,914,112, the shipped stored size.
  std::vector<uint8_t> file(13909882);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  // The declared size leaves out the four prefix bytes that the stream also holds.
  items[0] = {"MxsItm_Files_1", "files.1", 13909882, ZlibStoredStream(SizePrefixed(file), 844)};
  items[1] = {"MxsItem_Updater", "Updater.exe", 3865872, std::vector<uint8_t>(1886890, 0x5A)};
  items[2] = {"MxsItm_UpdatePVS", "Updater.PVS", 404, std::vector<uint8_t>(419, 0xA5)};
  return items;
}

void BuildPackageForm(storage::TForm* form, const std::vector<ItemSpec>& items) {
  storage::TmxStorage* storage = package::FillPackageForm(form);
  storage->SetLoading(true);  // FileName and FileSize are taken only while loading
  for (const ItemSpec& spec : items) {
    storage::TmxStoredItem* item = storage->StoredItems().Add();
    item->SetName(spec.name);
    item->SetFileName(spec.file_name);
    item->SetFileSize(spec.file_size);
    item->SetCompression(spec.level);
    item->MutableData().Assign(spec.data);
  }
  storage->SetLoading(false);
}

}  // namespace qorn::testing_support
