// Positioned byte sources that archive headers are read from: an open file or
// a block of memory. Reads never throw; a short count means the end of the
// data (or a failed read, which the readers treat the same way).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace qorn::archive {

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to `size` bytes at the current position and moves past them;
  // returns the count read, 0 at the end.
  virtual size_t Read(void* buffer, size_t size) = 0;
  // Moves to an absolute position; false for a negative position or a failed
  // seek. A position past the end is allowed; reads there give 0.
  virtual bool Seek(int64_t position) = 0;
  virtual int64_t Position() const = 0;

  // Reads until `size` bytes arrived or the data ends; returns the count.
  size_t ReadFully(void* buffer, size_t size);
};

// Reads an open file; the file stays owned by the caller.
class FileInputStream final : public InputStream {
 public:
  explicit FileInputStream(platform::File& file) : file_(file) {}
  size_t Read(void* buffer, size_t size) override;
  bool Seek(int64_t position) override;
  int64_t Position() const override { return position_; }

 private:
  platform::File& file_;
  int64_t position_ = 0;
};

// Reads a block of memory that outlives the stream.
class MemoryInputStream final : public InputStream {
 public:
  MemoryInputStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(void* buffer, size_t size) override;
  bool Seek(int64_t position) override;
  int64_t Position() const override { return position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  int64_t position_ = 0;
};

}  // namespace qorn::archive
