/*
 * Wraps a File in a stream that keeps its own copy of the position. Failure codes from File turn
 * into short counts, false or -1.
 */
#include <utility>

#include "platform/file.h"

namespace qorn::platform {

FileStream::FileStream(File file) : file_(std::move(file)) {
  if (file_.Tell(&position_) != 0) position_ = 0;
}

uint32_t FileStream::Open(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition) {
  file_.Close();
  position_ = 0;
  return file_.Open(path, access, share, disposition);
}

size_t FileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  if (file_.Read(buffer, count, &done) != 0) return 0;
  position_ += static_cast<int64_t>(done);
  return done;
}

size_t FileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  // The code is dropped: a failed write shows as a result below `count`, and the bytes that did go
  // out still move the position.
  file_.Write(buffer, count, &done);
  position_ += static_cast<int64_t>(done);
  return done;
}

bool FileStream::Seek(int64_t position) {
  if (position < 0 || file_.Seek(position) != 0) return false;
  position_ = position;
  return true;
}

int64_t FileStream::Size() const {
  int64_t size = 0;
  return file_.Size(&size) == 0 ? size : -1;
}

}  // namespace qorn::platform
