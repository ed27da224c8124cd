// zlib streams (RFC 1950 around deflate data, 15-bit window, memory level 8,
// the default strategy): the one deflate loop and the one inflate loop of
// the library. Stored items, archive data, the PNG writer's image data and
// the tools all compress and decompress through these two classes.
//
// They live in qorn_base, a small library below every subsystem, rather
// than in a header because they link zlib; zlib's own types stay inside
// zlib_codec.cc. Neither class throws but what a sink or source throws
// (which passes through, leaving the object unusable but safe to destroy)
// and allocation; results tell success and failure, and each caller raises
// its own error class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace qorn::base {

// zlib's own default level (6).
inline constexpr int kZlibDefaultLevel = -1;

// Compresses into one zlib stream, collecting the output in a buffer of its
// own; the sink receives the buffer each time it fills and the rest when the
// stream is finished. Memory: the buffer and zlib's state (about 256 KiB at
// memory level 8), whatever the input's size.
class Deflater {
 public:
  using Sink = std::function<void(std::span<const uint8_t> output)>;

  // `level` 0-9 or kZlibDefaultLevel.
  explicit Deflater(int level, size_t buffer_size = 65536);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // False when zlib could not set up (no memory, a level outside 0-9).
  bool Ready() const;
  // Compresses `input` (any size). False when zlib fails; the stream is
  // then unusable.
  bool Write(std::span<const uint8_t> input, const Sink& sink);
  // Ends the stream and hands out the rest. False when zlib fails.
  bool Finish(const Sink& sink);
  // Compressed bytes produced so far, handed out or not.
  uint64_t TotalOut() const;

  // The most one stream of `input_size` bytes can take, at any level.
  static uint64_t Bound(uint64_t input_size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The CRC-32 (ISO 3309, as zlib's crc32) of `bytes` of any size, continuing
// from `crc` (0 to start).
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// The Adler-32 (RFC 1950, the check value of a zlib stream) of `bytes`,
// continuing from `adler` (1 to start).
uint32_t Adler32(std::span<const uint8_t> bytes, uint32_t adler = 1);

// Decompresses one zlib stream from input pieces a source hands out, into
// output buffers the caller gives. Memory: zlib's state (about 40 KiB),
// whatever the stream's size.
class Inflater {
 public:
  // The next piece of input, or an empty span when there is no more. The
  // piece must stay valid until the source is called again or the inflater
  // is destroyed.
  using Source = std::function<std::span<const uint8_t>()>;

  enum class Status {
    kOutputFull,  // `out` is full; call again for more
    kStreamEnd,   // the stream is complete; later calls produce nothing
    kInputEnd,    // the source gave no more input before the stream ended
    kDataError,   // damaged data: a wrong header or check value, a preset
                  // dictionary, invalid deflate data, or no memory
  };
  struct Result {
    size_t produced = 0;  // bytes written to `out`, also before a failure
    Status status = Status::kOutputFull;
  };

  // zlib counts its input in 32 bits: it is given at most `largest_input`
  // bytes of a source's piece at a time, the rest of the piece in later
  // turns (a smaller figure only makes more turns).
  explicit Inflater(size_t largest_input = size_t{1} << 30);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // False when zlib could not set up (no memory).
  bool Ready() const;
  // Decodes into `out` until one of the statuses above.
  Result Inflate(std::span<uint8_t> out, const Source& source);
  // Input the source gave that the stream has not used; after kStreamEnd,
  // the bytes that followed the stream's end in the last piece.
  size_t PendingInput() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qorn::base
