// Byte order and bounded byte access: the one place where multi-byte
// integers are put together from bytes and taken apart again.
//
//   LoadLe16/32/64, StoreLe16/32/64   little-endian at a pointer the caller
//   LoadBe32, StoreBe32               has checked (a fixed-size record)
//   ByteReader                        a cursor over a span that checks every
//                                     read against the bytes left
//   ByteWriter                        appends to a vector; Patch* overwrites
//                                     bytes already written
//
// A read past the end never touches memory outside the span: it fails with
// ByteRangeError, which names the offset, the count wanted and the size.
// Callers catch it at their boundary, or give the reader an overrun handler,
// and raise their own error class with their own text. Every operation is
// O(count); nothing allocates but ByteWriter's vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::base {

// True when `count` bytes at `offset` lie inside `size` bytes; no sum can
// overflow.
constexpr bool RangeFits(uint64_t offset, uint64_t count, uint64_t size) {
  return offset <= size && count <= size - offset;
}

constexpr uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint64_t LoadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}

constexpr uint32_t LoadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

constexpr void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

constexpr void StoreLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr void StoreLe64(uint8_t* p, uint64_t value) {
  StoreLe32(p, static_cast<uint32_t>(value));
  StoreLe32(p + 4, static_cast<uint32_t>(value >> 32));
}

constexpr void StoreBe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A read or patch outside the bytes available.
class ByteRangeError : public std::out_of_range {
 public:
  ByteRangeError(uint64_t offset, uint64_t count, uint64_t size)
      : std::out_of_range(std::to_string(count) + " bytes at offset " + std::to_string(offset) + " lie outside the " +
                          std::to_string(size) + " bytes available"),
        offset_(offset),
        count_(count),
        size_(size) {}

  uint64_t Offset() const { return offset_; }
  uint64_t Count() const { return count_; }
  uint64_t Size() const { return size_; }

 private:
  uint64_t offset_;
  uint64_t count_;
  uint64_t size_;
};

// Called with the failed range before the reader throws; a handler throws
// the caller's own error. Should it return, ByteRangeError is thrown.
using OverrunHandler = void (*)(const ByteRangeError& overrun);

// Reads integers and spans from bytes that stay where they are. Spans
// returned are views into the input. On failure the position is unchanged.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes, OverrunHandler on_overrun = nullptr)
      : bytes_(bytes), on_overrun_(on_overrun) {}

  std::span<const uint8_t> Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  size_t Position() const { return position_; }
  size_t Remaining() const { return bytes_.size() - position_; }
  bool AtEnd() const { return position_ == bytes_.size(); }

  // Moves to `position`, which may equal the size.
  void Seek(uint64_t position) {
    if (position > bytes_.size()) Overrun(position, 0);
    position_ = static_cast<size_t>(position);
  }
  void Skip(uint64_t count) { Take(count); }

  uint8_t ReadU8() { return *Take(1).data(); }
  uint16_t ReadLe16() { return LoadLe16(Take(2).data()); }
  uint32_t ReadLe32() { return LoadLe32(Take(4).data()); }
  uint64_t ReadLe64() { return LoadLe64(Take(8).data()); }
  std::span<const uint8_t> ReadBytes(uint64_t count) { return Take(count); }
  // `count` bytes as text (8-bit, unconverted).
  std::string_view ReadText(uint64_t count) {
    const std::span<const uint8_t> b = Take(count);
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
  uint8_t PeekU8() const { return *At(position_, 1).data(); }

  // Reads at an absolute offset without moving the position.
  uint16_t Le16At(uint64_t offset) const { return LoadLe16(At(offset, 2).data()); }
  uint32_t Le32At(uint64_t offset) const { return LoadLe32(At(offset, 4).data()); }
  uint64_t Le64At(uint64_t offset) const { return LoadLe64(At(offset, 8).data()); }

 private:
  std::span<const uint8_t> At(uint64_t offset, uint64_t count) const {
    if (!RangeFits(offset, count, bytes_.size())) Overrun(offset, count);
    return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(count));
  }
  std::span<const uint8_t> Take(uint64_t count) {
    const std::span<const uint8_t> b = At(position_, count);
    position_ += b.size();
    return b;
  }
  [[noreturn]] void Overrun(uint64_t offset, uint64_t count) const {
    const ByteRangeError error(offset, count, bytes_.size());
    if (on_overrun_ != nullptr) on_overrun_(error);
    throw error;
  }

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  OverrunHandler on_overrun_;
};

// Appends little-endian integers and bytes to a vector the caller owns.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  size_t Size() const { return out_.size(); }

  ByteWriter& PutU8(uint8_t value) {
    out_.push_back(value);
    return *this;
  }
  ByteWriter& PutLe16(uint16_t value) { return Put(value, 2, &StoreLe16); }
  ByteWriter& PutLe32(uint32_t value) { return Put(value, 4, &StoreLe32); }
  ByteWriter& PutLe64(uint64_t value) { return Put(value, 8, &StoreLe64); }
  ByteWriter& PutBe32(uint32_t value) { return Put(value, 4, &StoreBe32); }
  ByteWriter& PutBytes(std::span<const uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ByteWriter& PutText(std::string_view text) {
    out_.insert(out_.end(), text.begin(), text.end());
    return *this;
  }
  ByteWriter& PutZeros(size_t count) {
    out_.resize(out_.size() + count, 0);
    return *this;
  }

  // Overwrite bytes already written; ByteRangeError when they are not there.
  void PatchLe16(uint64_t at, uint16_t value) { StoreLe16(Room(at, 2), value); }
  void PatchLe32(uint64_t at, uint32_t value) { StoreLe32(Room(at, 4), value); }

 private:
  template <class T, class Store>
  ByteWriter& Put(T value, size_t width, Store store) {
    const size_t at = out_.size();
    out_.resize(at + width);
    store(out_.data() + at, value);
    return *this;
  }
  uint8_t* Room(uint64_t at, uint64_t width) {
    if (!RangeFits(at, width, out_.size())) throw ByteRangeError(at, width, out_.size());
    return out_.data() + at;
  }

  std::vector<uint8_t>& out_;
};

}  // namespace qorn::base
