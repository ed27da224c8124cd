/*
 * Reads bytes from a file or a memory block while tracking the position. ReadFully repeats the
 * virtual Read of either source until the request is met or a read gives 0.
 */
#include "archive/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace qorn::archive {

size_t InputStream::ReadFully(void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  while (total < size) {
    const size_t done = Read(out + total, size - total);
    // Without this exit, a source at its end would loop forever.
    if (done == 0) break;
    total += done;
  }
  return total;
}

size_t FileInputStream::Read(void* buffer, size_t size) {
  size_t done = 0;
  if (file_.Read(buffer, size, &done) != 0) return 0;
  position_ += static_cast<int64_t>(done);
  return done;
}

bool FileInputStream::Seek(int64_t position) {
  if (position < 0 || file_.Seek(position) != 0) return false;
  position_ = position;
  return true;
}

size_t MemoryInputStream::Read(void* buffer, size_t size) {
  // Seek may have gone past the end; without this check size_ - at would wrap around.
  if (position_ >= static_cast<int64_t>(size_)) return 0;
  const size_t at = static_cast<size_t>(position_);
  const size_t done = std::min(size, size_ - at);
  std::memcpy(buffer, data_ + at, done);
  position_ += static_cast<int64_t>(done);
  return done;
}

bool MemoryInputStream::Seek(int64_t position) {
  if (position < 0) return false;
  position_ = position;
  return true;
}

}  // namespace qorn::archive
