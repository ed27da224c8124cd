// Byte streams: a position, a size, reading and writing. The one stream
// abstraction of the library: the storage's items read and write through it,
// the archive reads its headers through it, the tools wrap their files in it.
//
//   Stream         the interface
//   MemoryStream   a growable buffer it owns
//   ViewStream     reads bytes that belong to someone else (a resource, a
//                  mapped file) without copying them; writing fails
//   (platform::FileStream, in platform/file.h, is an open file)
//
// Nothing here throws but allocation (std::bad_alloc): a short count, a
// false or -1 tells the caller, which raises its own error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qorn::base {

class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  // Reads up to `count` bytes at the position and moves past them; returns
  // the count read: short only at the end of the data or when the device
  // fails.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes up to `count` bytes at the position; returns the count written:
  // short when the stream cannot take more (read-only, disk full).
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Position() const = 0;
  // Moves to `position`; false (the position unchanged) for a negative one
  // or a failed seek. Past the end is allowed: reads there give 0.
  virtual bool Seek(int64_t position) = 0;
  // The size in bytes; -1 when it cannot be told.
  virtual int64_t Size() const = 0;
  // Makes the stream `size` bytes long; false where it cannot be sized.
  virtual bool SetSize(int64_t size) { return false; }

  // Reads until `count` bytes arrived or Read gives nothing; returns the
  // count.
  size_t ReadFully(void* buffer, size_t count);
  // Writes until all `count` bytes went or Write takes nothing; returns the
  // count.
  size_t WriteFully(const void* buffer, size_t count);
};

class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  size_t Read(void* buffer, size_t count) override;
  // Grows the buffer as needed; a position past the end is filled with zeros.
  size_t Write(const void* buffer, size_t count) override;
  int64_t Position() const override { return position_; }
  bool Seek(int64_t position) override;
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  // Grows with zeros or cuts; the position moves back to a cut end.
  bool SetSize(int64_t size) override;

  // Room for `size` bytes in all, so that writing up to there allocates
  // nothing more.
  void Reserve(size_t size);
  // Empties the stream and gives its memory back.
  void Clear();
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // The bytes, moved out; the stream is left empty.
  std::vector<uint8_t> TakeBytes();

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

// Reads `size` bytes at `data`, which must outlive the stream.
class ViewStream final : public Stream {
 public:
  ViewStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Position() const override { return position_; }
  bool Seek(int64_t position) override;
  int64_t Size() const override { return static_cast<int64_t>(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  int64_t position_ = 0;
};

}  // namespace qorn::base
