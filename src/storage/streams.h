// Byte streams: a position, a size, reading and writing. TMemoryStream is a
// growable buffer it owns; TViewStream reads bytes that belong to someone
// else (a resource, a mapped file) without copying them; TFileStream is a
// file opened with Win32 share and disposition semantics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"
#include "platform/file.h"

namespace qorn::storage {

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream();

  // Reads up to `count` bytes at the position; returns the count read.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes up to `count` bytes at the position; returns the count written.
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t Size() const = 0;
  // Throws EWriteError "Stream write error" where the stream cannot be sized.
  virtual void SetSize(int64_t size) = 0;

  // Exactly `count` bytes or EReadError "Stream read error".
  void ReadBuffer(void* buffer, size_t count);
  // Exactly `count` bytes or EWriteError "Stream write error".
  void WriteBuffer(const void* buffer, size_t count);
};

// The storage's stream classes over the library's one stream implementation
// (base/stream.h): these add the storage's error texts and its positioning
// (a negative position is 0).
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : stream_(std::move(bytes)) {}

  size_t Read(void* buffer, size_t count) override { return stream_.Read(buffer, count); }
  size_t Write(const void* buffer, size_t count) override { return stream_.Write(buffer, count); }
  int64_t Position() const override { return stream_.Position(); }
  void SetPosition(int64_t position) override { stream_.Seek(position < 0 ? 0 : position); }
  int64_t Size() const override { return stream_.Size(); }
  void SetSize(int64_t size) override;
  void Clear() { stream_.Clear(); }
  void Reserve(size_t size) { stream_.Reserve(size); }

  const std::vector<uint8_t>& Bytes() const { return stream_.Bytes(); }
  std::vector<uint8_t> TakeBytes() { return stream_.TakeBytes(); }

 private:
  base::MemoryStream stream_;
};

// Reads `size` bytes at `data`, which must outlive the stream; writing fails.
class TViewStream : public TStream {
 public:
  TViewStream(const uint8_t* data, size_t size) : stream_(data, size) {}

  size_t Read(void* buffer, size_t count) override { return stream_.Read(buffer, count); }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Position() const override { return stream_.Position(); }
  void SetPosition(int64_t position) override { stream_.Seek(position < 0 ? 0 : position); }
  int64_t Size() const override { return stream_.Size(); }
  void SetSize(int64_t size) override;

 private:
  base::ViewStream stream_;
};

class TFileStream : public TStream {
 public:
  // Opens `path`; throws EFCreateError "Cannot create file "%s". %s" (the
  // full path and the system's text for the error) when that fails. For
  // kCreateAlways with kReadWrite and kExclusive this is CreateFileA with
  // GENERIC_READ | GENERIC_WRITE, no sharing and CREATE_ALWAYS.
  TFileStream(const std::string& path, platform::FileAccess access, platform::FileShare share,
              platform::FileDisposition disposition);

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Position() const override;
  void SetPosition(int64_t position) override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;

 private:
  platform::File file_;
};

}  // namespace qorn::storage
