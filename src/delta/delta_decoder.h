// Applies a delta (delta_format.h) to its base, streaming: the delta's bytes
// arrive in pieces of any size (from an inflater, or written by the archive
// component into DeltaDecoderStream), the base is read by offset through the
// platform's file layer, and the result goes to a stream (a file in the
// staging folder) as it is made.
//
// Bounds, whatever the files' and the delta's sizes:
//   memory  at most 10 MiB: one block of the delta (kMaxBlockBytes, 8 MiB;
//           the encoder writes blocks of about 512 KiB), 4 windows of the
//           base (256 KiB each), a 256 KiB result buffer;
//   time    O(ResultSize + the delta's bytes): every instruction makes at
//           least one byte of the result and the result may not grow past
//           its declared size; the base bytes read (and filtered) are at
//           most about 3 per byte copied plus 2 KiB per instruction; with
//           BaseCheck::kHash also one read of the base before anything is
//           written. The header (Header(), after the
//           first 88 bytes) tells both sizes before the work starts.
//
// Failures raise EDeltaDamaged and EDeltaWrongBase (delta_format.h) with a
// message naming what was wrong, ECreateFileL with the Win32 code when the
// base cannot be read, and EqcDiskFull when the result stream takes fewer
// bytes than given. The decoder creates nothing itself: what it wrote to the
// caller's stream before a failure is the caller's to remove
// (ApplyDeltaToFile removes its file).
//
// Fuzz target: tests/fuzz/delta_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/stream.h"
#include "delta/delta_format.h"
#include "platform/file.h"

namespace qorn::delta {

// The base as the decoder reads it: its size and bytes at any offset.
class DeltaBase {
 public:
  virtual ~DeltaBase() = default;
  // 0 and *size, or the Win32 code of the failure.
  virtual uint32_t Size(uint64_t* size) = 0;
  // Reads exactly `out.size()` bytes at `offset`: 0, or the Win32 code of
  // the failure (38, end of file, when the base ends first).
  virtual uint32_t ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

// An open file, read by Seek and Read; it stays open and the caller's.
class FileDeltaBase final : public DeltaBase {
 public:
  explicit FileDeltaBase(platform::File& file) : file_(file) {}
  uint32_t Size(uint64_t* size) override;
  uint32_t ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  platform::File& file_;
};

// Bytes in memory, which must outlive the decoder.
class MemoryDeltaBase final : public DeltaBase {
 public:
  explicit MemoryDeltaBase(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint32_t Size(uint64_t* size) override;
  uint32_t ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

enum class BaseCheck {
  kHash,      // read the whole base first and compare its SHA-256 with the delta's
  kSizeOnly,  // the caller has compared the base's SHA-256 with Header() already
  kKnown,     // the caller has hashed the base: base_sha256 is compared with the delta's
};

struct DecodeOptions {
  BaseCheck base_check = BaseCheck::kHash;
  platform::Sha256Digest base_sha256{};  // with kKnown
};

class DeltaDecoder {
 public:
  // Nothing is read or written until the first Write.
  DeltaDecoder(DeltaBase& base, base::Stream& result, DecodeOptions options = {});
  ~DeltaDecoder();
  DeltaDecoder(const DeltaDecoder&) = delete;
  DeltaDecoder& operator=(const DeltaDecoder&) = delete;

  // Takes the next bytes of the delta. Once the header is complete, checks
  // the base (EDeltaWrongBase before anything is written); applies each block
  // as soon as it is complete. After a failure the decoder is unusable.
  void Write(std::span<const uint8_t> piece);
  // The delta has ended: checks that it was whole (EDeltaDamaged when it
  // stopped inside, or before its closing block), writes the rest of the
  // result and compares the result's size and SHA-256 with the header's.
  void Finish();

  bool HasHeader() const;
  // The header; only once HasHeader().
  const DeltaHeader& Header() const;
  // Bytes of the result made so far (written or buffered).
  uint64_t ResultMade() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A stream that feeds what is written to it into a decoder: the archive
// component can extract a delta entry straight into it. Write passes the
// decoder's exceptions through; reading and seeking fail.
class DeltaDecoderStream final : public base::Stream {
 public:
  explicit DeltaDecoderStream(DeltaDecoder& decoder) : decoder_(decoder) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override;
  int64_t Position() const override { return written_; }
  bool Seek(int64_t position) override { return position == written_; }
  int64_t Size() const override { return written_; }

 private:
  DeltaDecoder& decoder_;
  int64_t written_ = 0;
};

// Reads `delta` from its position to its end, applies it to `base` and
// writes the result to `result`. Raises as DeltaDecoder does.
void ApplyDelta(DeltaBase& base, base::Stream& delta, base::Stream& result, DecodeOptions options = {});

// The same with files: opens the base at `base_path` for reading (others may
// read it meanwhile), creates `result_path`, which must not exist, and
// removes it again on every failure. ECreateFileL names the path it could
// not open or create.
void ApplyDeltaToFile(const std::string& base_path, base::Stream& delta, const std::string& result_path,
                      DecodeOptions options = {});

}  // namespace qorn::delta
