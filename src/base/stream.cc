/*
 * Copies bytes between a caller's buffer and bytes in memory, and repeats short transfers for any
 * stream. ReadFully and WriteFully go through the virtual Read and Write, so they also work for
 * streams defined elsewhere. The two memory streams keep a position that may stand past the end:
 * reading there gives 0, and only a write to a MemoryStream closes the gap.
 */
#include "base/stream.h"

#include <algorithm>
#include <cstring>

namespace qorn::base {

size_t Stream::ReadFully(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  while (total < count) {
    // For a count of 10 where Read gives 4 and then 6, the second call writes at out + 4 and asks
    // for 6.
    const size_t done = Read(out + total, count - total);
    if (done == 0) break;
    total += done;
  }
  return total;
}

size_t Stream::WriteFully(const void* buffer, size_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t total = 0;
  while (total < count) {
    const size_t done = Write(in + total, count - total);
    if (done == 0) break;
    total += done;
  }
  return total;
}

// -------------------------------------------------------------- MemoryStream

size_t MemoryStream::Read(void* buffer, size_t count) {
  const int64_t size = Size();
  // Must come before the subtraction below: with the position past the end, size - position_ is
  // negative and would turn into a huge copy length.
  if (position_ >= size) return 0;
  const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

size_t MemoryStream::Write(const void* buffer, size_t count) {
  // Returns before the gap is filled, so an empty write past the end does not lengthen the stream.
  if (count == 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const size_t at = static_cast<size_t>(position_);
  const size_t end = at + count;
  // Growing by half at least keeps appending linear.
  if (end > bytes_.capacity()) bytes_.reserve(std::max(end, bytes_.capacity() + bytes_.capacity() / 2));
  if (at > bytes_.size()) bytes_.resize(at);  // the gap past the end reads as zeros
  // Overwrite what is there and append the rest: appended bytes are copied
  // once, where sizing first would fill them with zeros and then copy.
  const size_t overwritten = std::min(count, bytes_.size() - at);
  // With 10 bytes held, the position at 8 and a count of 5, 2 bytes are overwritten and 3
  // appended, and the position becomes 13.
  if (overwritten != 0) std::memcpy(bytes_.data() + at, in, overwritten);
  bytes_.insert(bytes_.end(), in + overwritten, in + count);
  position_ = static_cast<int64_t>(end);
  return count;
}

void MemoryStream::Reserve(size_t size) { bytes_.reserve(size); }

bool MemoryStream::Seek(int64_t position) {
  if (position < 0) return false;
  position_ = position;
  return true;
}

bool MemoryStream::SetSize(int64_t size) {
  if (size < 0) return false;
  bytes_.resize(static_cast<size_t>(size));
  if (position_ > size) position_ = size;
  return true;
}

void MemoryStream::Clear() {
  bytes_.clear();
  // clear() alone keeps the capacity.
  bytes_.shrink_to_fit();
  position_ = 0;
}

std::vector<uint8_t> MemoryStream::TakeBytes() {
  position_ = 0;
  return std::exchange(bytes_, {});
}

// ---------------------------------------------------------------- ViewStream

size_t ViewStream::Read(void* buffer, size_t count) {
  const int64_t size = Size();
  if (position_ >= size) return 0;
  const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - position_));
  std::memcpy(buffer, data_ + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

bool ViewStream::Seek(int64_t position) {
  if (position < 0) return false;
  position_ = position;
  return true;
}

}  // namespace qorn::base
