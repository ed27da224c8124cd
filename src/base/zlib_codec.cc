#include "base/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace qorn::base {
namespace {

// zlib counts in 32 bits: larger inputs go in pieces of this size.
constexpr size_t kLargestPiece = size_t{1} << 30;

}  // namespace

// ------------------------------------------------------------------ Deflater

struct Deflater::State {
  // zlib's inner state points back to this struct, so it must stay at one address between init and
  // end; the heap allocation behind state_ sees to that.
  z_stream zs{};
  bool ready = false;
  std::vector<uint8_t> buffer;

  void Reset() {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
  }
  // The span points into the buffer, which the next deflate call overwrites, so a sink must use or
  // copy the bytes before it returns.
  void Hand(const Sink& sink) {
    const size_t n = buffer.size() - zs.avail_out;
    if (n != 0) sink(std::span<const uint8_t>(buffer.data(), n));
    Reset();
  }
};

Deflater::Deflater(int level, size_t buffer_size) : state_(std::make_unique<State>()) {
  // At least 1 byte, or deflate could never put out anything; at most kLargestPiece, so that the
  // size fits zlib's 32-bit avail_out.
  state_->buffer.resize(std::clamp<size_t>(buffer_size, 1, kLargestPiece));
  state_->ready = deflateInit2(&state_->zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  state_->Reset();
}

Deflater::~Deflater() {
  if (state_->ready) deflateEnd(&state_->zs);
}

bool Deflater::Ready() const { return state_->ready; }

bool Deflater::Write(std::span<const uint8_t> input, const Sink& sink) {
  if (!state_->ready) return false;
  z_stream& zs = state_->zs;
  while (!input.empty()) {
    const size_t piece = std::min(input.size(), kLargestPiece);
    zs.next_in = const_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(piece);
    while (zs.avail_in > 0) {
      if (deflate(&zs, Z_NO_FLUSH) == Z_STREAM_ERROR) return false;
      // Emptying a full buffer at once means the next deflate call, here or in Finish, starts with
      // room for output.
      if (zs.avail_out == 0) state_->Hand(sink);
    }
    input = input.subspan(piece);
  }
  return true;
}

bool Deflater::Finish(const Sink& sink) {
  if (!state_->ready) return false;
  z_stream& zs = state_->zs;
  zs.next_in = nullptr;
  zs.avail_in = 0;
  for (;;) {
    const int result = deflate(&zs, Z_FINISH);
    if (result == Z_STREAM_ERROR) return false;
    if (result == Z_STREAM_END) break;
    if (zs.avail_out == 0) state_->Hand(sink);
  }
  // Hands out the last part. A stream that ends just as the buffer fills leaves the loop before
  // the test above, so its full buffer goes out here.
  state_->Hand(sink);
  return true;
}

uint64_t Deflater::TotalOut() const { return state_->zs.total_out; }

// For 1 MiB of input: 1048576 + 256 + 64 + 0 + 13 = 1048909.
uint64_t Deflater::Bound(uint64_t input_size) {
  // zlib's compressBound counts in uLong, 32 bits on Windows: its formula,
  // in 64 bits.
  return input_size + (input_size >> 12) + (input_size >> 14) + (input_size >> 25) + 13;
}

namespace {

// zlib's checksum `sum` over `bytes` from `value`, in pieces zlib's uInt
// holds.
uint32_t Checksum(uLong (*sum)(uLong, const Bytef*, uInt), std::span<const uint8_t> bytes, uLong value) {
  while (!bytes.empty()) {
    const size_t piece = std::min(bytes.size(), kLargestPiece);
    value = sum(value, bytes.data(), static_cast<uInt>(piece));
    bytes = bytes.subspan(piece);
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) { return Checksum(crc32, bytes, crc); }

uint32_t Adler32(std::span<const uint8_t> bytes, uint32_t adler) { return Checksum(adler32, bytes, adler); }

// ------------------------------------------------------------------ Inflater

struct Inflater::State {
  z_stream zs{};
  bool ready = false;
  bool ended = false;
  // What the source's last piece holds beyond what zlib was given: zlib
  // counts its input in 32 bits, so a larger piece is fed in turns.
  std::span<const uint8_t> rest;
  size_t largest_input = kLargestPiece;
};

Inflater::Inflater(size_t largest_input) : state_(std::make_unique<State>()) {
  // A limit of 0 would feed zlib nothing, and the loop in Inflate would not end.
  state_->largest_input = std::clamp<size_t>(largest_input, 1, kLargestPiece);
  state_->ready = inflateInit(&state_->zs) == Z_OK;
}

Inflater::~Inflater() {
  if (state_->ready) inflateEnd(&state_->zs);
}

bool Inflater::Ready() const { return state_->ready; }

Inflater::Result Inflater::Inflate(std::span<uint8_t> out, const Source& source) {
  Result result;
  if (!state_->ready) {
    result.status = Status::kDataError;
    return result;
  }
  // Once the end is reached zlib is not called again, so avail_in and rest go on telling what
  // followed the stream.
  if (state_->ended) {
    result.status = Status::kStreamEnd;
    return result;
  }
  z_stream& zs = state_->zs;
  while (!out.empty()) {
    const size_t piece = std::min(out.size(), kLargestPiece);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(piece);
    while (zs.avail_out > 0) {
      if (zs.avail_in == 0) {
        std::span<const uint8_t>& rest = state_->rest;
        if (rest.empty()) rest = source();
        if (rest.empty()) {
          result.produced += piece - zs.avail_out;
          result.status = Status::kInputEnd;
          return result;
        }
        // With a limit of 4, a piece of 10 bytes is given as 4, 4 and 2; the source is asked again
        // only after the last of them is used.
        const size_t given = std::min(rest.size(), state_->largest_input);
        zs.next_in = const_cast<Bytef*>(rest.data());
        zs.avail_in = static_cast<uInt>(given);
        rest = rest.subspan(given);
      }
      const int code = inflate(&zs, Z_NO_FLUSH);
      if (code == Z_STREAM_END) {
        state_->ended = true;
        result.produced += piece - zs.avail_out;
        result.status = Status::kStreamEnd;
        return result;
      }
      // Z_BUF_ERROR only says no progress was possible: with input and
      // room left that cannot happen, so it is damage like the others.
      if (code != Z_OK && !(code == Z_BUF_ERROR && zs.avail_in == 0)) {
        result.produced += piece - zs.avail_out;
        result.status = Status::kDataError;
        return result;
      }
    }
    // Counts whole pieces of `out`; the early returns above add only the filled part of the
    // current one.
    result.produced += piece;
    out = out.subspan(piece);
  }
  result.status = Status::kOutputFull;
  return result;
}

// If a piece of 100 bytes is fed 64 at a time and the stream ends after 50, avail_in is 14 and
// rest holds 36, together the 50 bytes that follow.
size_t Inflater::PendingInput() const { return state_->zs.avail_in + state_->rest.size(); }

}  // namespace qorn::base
