#include "storage/streams.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "errors/format.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "storage/stream_errors.h"

namespace qorn::storage {

TStream::~TStream() = default;

void TStream::ReadBuffer(void* buffer, size_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(kStreamReadError);
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(kStreamWriteError);
}

// -------------------------------------------------------------- TMemoryStream

void TMemoryStream::SetSize(int64_t size) {
  if (!stream_.SetSize(size)) throw EWriteError(kStreamWriteError);
}

// ---------------------------------------------------------------- TViewStream

void TViewStream::SetSize(int64_t) { throw EWriteError(kStreamWriteError); }

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& path, platform::FileAccess access, platform::FileShare share,
                         platform::FileDisposition disposition) {
  platform::SetLastErrorCode(0);
  const uint32_t code = file_.Open(path, access, share, disposition);
  if (code != 0) {
    // The message is built from the code Open returned, so looking up the full path cannot change
    // which error is described.
    throw errors::EFCreateError(
        errors::Format(kCannotCreateFile, platform::FullPathName(path), platform::SystemErrorMessage(code)));
  }
}

size_t TFileStream::Read(void* buffer, size_t count) {
  // Starts at 0 so that a read that transfers nothing reports 0, which ReadBuffer turns into
  // EReadError.
  size_t done = 0;
  file_.Read(buffer, count, &done);
  return done;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  file_.Write(buffer, count, &done);
  return done;
}

int64_t TFileStream::Position() const {
  int64_t at = 0;
  file_.Tell(&at);
  return at;
}

void TFileStream::SetPosition(int64_t position) { file_.Seek(position); }

int64_t TFileStream::Size() const {
  int64_t size = 0;
  file_.Size(&size);
  return size;
}

void TFileStream::SetSize(int64_t) { throw EWriteError(kStreamWriteError); }

}  // namespace qorn::storage
