/*
 * Checks the streaming zlib compressor and decompressor and the two checksums. Test data is
 * compressed in pieces through a sink and compared by way of zlib's own decoder, then that output
 * feeds the decompressor whole, in pieces, damaged or cut. Piece and buffer sizes must never
 * change the bytes, only the number of calls. The status returned tells the caller whether to go
 * on, and the pending count tells how much input lies beyond the stream.
 */
#include "base/zlib_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace qorn::base {
namespace {

// The generator starts from a fixed seed, so a given size yields the same bytes on each run. Of
// every 251 bytes, 200 repeat seven letters and 51 are the generator's top byte; its arithmetic
// wraps, as unsigned arithmetic may.
std::vector<uint8_t> Sample(size_t size) {
  std::vector<uint8_t> out(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>((i % 251 < 200) ? 'a' + i % 7 : (x >> 24));  // compressible with noise
  }
  return out;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& input, int level, size_t write_piece, size_t buffer) {
  Deflater deflater(level, buffer);
  EXPECT_TRUE(deflater.Ready());
  std::vector<uint8_t> out;
  const Deflater::Sink sink = [&out](std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  // The last piece may be shorter. Empty input skips the loop, and Finish alone then has to write
  // a complete stream.
  for (size_t at = 0; at < input.size(); at += write_piece) {
    EXPECT_TRUE(
        deflater.Write(std::span<const uint8_t>(input).subspan(at, std::min(write_piece, input.size() - at)), sink));
  }
  EXPECT_TRUE(deflater.Finish(sink));
  // The sink has received the whole stream by now, so the deflater's own count must match what was
  // collected.
  EXPECT_EQ(deflater.TotalOut(), out.size());
  return out;
}

// zlib's own one-call decoder, independent of the loop under test.
std::vector<uint8_t> Uncompress(const std::vector<uint8_t>& stream, size_t size) {
  // The spare byte lets a stream that decodes to too much show as a wrong length or an error
  // instead of being cut to fit. It also keeps the buffer from being empty when size is 0.
  std::vector<uint8_t> out(size + 1);
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
  out.resize(length);
  return out;
}

TEST(Deflater, WritesOneZlibStreamWhateverThePieces) {
  const std::vector<uint8_t> input = Sample(300000);
  struct Case {
    int level;
    size_t write_piece, buffer;
  };
  // A buffer of 7 bytes makes the deflater empty it many times within one write. Level 0 stores
  // the data uncompressed, so the stream is longer than the input, and Bound must allow for that.
  const Case cases[] = {{kZlibDefaultLevel, 65536, 65536}, {1, 1000, 64}, {9, 300000, 7}, {0, 4096, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", pieces " << c.write_piece << ", buffer " << c.buffer);
    const std::vector<uint8_t> stream = Deflate(input, c.level, c.write_piece, c.buffer);
    EXPECT_EQ(Uncompress(stream, input.size()), input);
    EXPECT_LE(stream.size(), Deflater::Bound(input.size()));
    if (c.level == kZlibDefaultLevel) {
      EXPECT_EQ(stream[0], 0x78);  // the default level's header
      EXPECT_EQ(stream[1], 0x9C);
    }
  }
  // Nothing in, a complete empty stream out.
  EXPECT_EQ(Uncompress(Deflate({}, 6, 1, 65536), 0), std::vector<uint8_t>());
  // zlib takes levels 0 to 9 and -1 for its default. A refused level shows in Ready(), not as an
  // exception.
  EXPECT_FALSE(Deflater(10).Ready());
}

struct Decoded {
  std::vector<uint8_t> bytes;
  Inflater::Status last = Inflater::Status::kOutputFull;
  size_t pending = 0;
};

// Feeds `stream` in pieces of `in_piece` bytes, of which zlib is given at
// most `turn` at a time, and decodes into buffers of `out_piece` bytes until
// a status other than kOutputFull.
Decoded Inflate(const std::vector<uint8_t>& stream, size_t in_piece, size_t out_piece, size_t turn) {
  Inflater inflater(turn);
  EXPECT_TRUE(inflater.Ready());
  size_t given = 0;
  const Inflater::Source source = [&]() {
    // Once the stream is used up, n is 0 and the empty piece tells the inflater that no input is
    // left.
    const size_t n = std::min(in_piece, stream.size() - given);
    const std::span<const uint8_t> piece(stream.data() + given, n);
    given += n;
    return piece;
  };
  Decoded out;
  std::vector<uint8_t> buffer(out_piece);
  for (;;) {
    const Inflater::Result r = inflater.Inflate(buffer, source);
    // Only the produced bytes are valid; the rest of the buffer may still hold output of the
    // previous round. They are taken before the status is looked at, because the call that ends
    // the stream or fails can deliver bytes too.
    out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + static_cast<long>(r.produced));
    out.last = r.status;
    if (r.status != Inflater::Status::kOutputFull) break;
  }
  // Input fetched from the source but not used, such as bytes that follow the end of the stream.
  out.pending = inflater.PendingInput();
  return out;
}

TEST(Inflater, DecodesWhateverThePiecesAndTellsWhyItStopped) {
  const std::vector<uint8_t> input = Sample(200000);
  const std::vector<uint8_t> stream = Deflate(input, 9, 65536, 65536);
  std::vector<uint8_t> trailing = stream;
  trailing.insert(trailing.end(), {'x', 'y', 'z'});
  std::vector<uint8_t> damaged = stream;
  // Flips a byte in the compressed data. The change below hits the stored Adler-32 at the very end
  // instead, so there the data itself decodes and only the final check fails.
  damaged[stream.size() / 2] ^= 0xFF;
  std::vector<uint8_t> bad_check = stream;
  bad_check.back() ^= 1;
  // Bit 0x20 of the second byte announces the dictionary, and 0x78BB is 30907 = 31 * 997, so the
  // header passes zlib's test for a multiple of 31. The failure therefore comes from the missing
  // dictionary, not from a bad header.
  std::vector<uint8_t> dictionary = {0x78, 0xBB, 0, 0, 0, 1};  // FDICT set, header check valid
  struct Case {
    const char* name;
    const std::vector<uint8_t>* stream;
    size_t in_piece, out_piece;
    Inflater::Status status;
    size_t pending;
    size_t turn = size_t{1} << 30;
  };
  // A null stream stands for the cut copy made below. With turns of 2 bytes, the three trailing
  // bytes cannot all be with zlib when the stream ends, so the pending count must add those not
  // yet handed to it.
  const Case cases[] = {
      {"whole", &stream, 65536, 65536, Inflater::Status::kStreamEnd, 0},
      {"byte by byte into small buffers", &stream, 1, 100, Inflater::Status::kStreamEnd, 0},
      {"output exactly the size", &stream, 4096, input.size(), Inflater::Status::kStreamEnd, 0},
      {"bytes after the stream", &trailing, 65536, 65536, Inflater::Status::kStreamEnd, 3},
      // A piece larger than zlib is given at once (over 1 GiB) goes in turns.
      {"pieces fed in turns", &stream, 65536, 4096, Inflater::Status::kStreamEnd, 0, 1000},
      {"bytes after the stream, fed in turns", &trailing, 65536, 65536, Inflater::Status::kStreamEnd, 3, 2},
      {"cut short", nullptr, 4096, 4096, Inflater::Status::kInputEnd, 0},
      {"damaged in the middle", &damaged, 4096, 4096, Inflater::Status::kDataError, 0},
      {"wrong check value", &bad_check, 4096, 4096, Inflater::Status::kDataError, 0},
      {"a preset dictionary", &dictionary, 4096, 4096, Inflater::Status::kDataError, 0},
  };
  // Takes off the 4 bytes of the check value and 6 bytes before them, so the end is missing but
  // nothing present is wrong.
  const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() - 10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Inflate(c.stream != nullptr ? *c.stream : cut, c.in_piece, c.out_piece, c.turn);
    EXPECT_EQ(d.last, c.status);
    if (c.status == Inflater::Status::kStreamEnd) {
      EXPECT_EQ(d.bytes, input);
      EXPECT_EQ(d.pending, c.pending);
    } else if (c.status == Inflater::Status::kInputEnd) {
      // What came out before the stop is the input's start.
      ASSERT_LE(d.bytes.size(), input.size());
      EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), input.begin()));
    }
  }
}

TEST(Inflater, ProducesNothingAfterTheEnd) {
  const std::vector<uint8_t> stream = Deflate(Sample(10), 6, 10, 64);
  Inflater inflater;
  bool asked = false;
  std::span<const uint8_t> whole(stream);
  std::vector<uint8_t> out(64);
  const Inflater::Result first = inflater.Inflate(out, [&]() {
    asked = true;
    // Hands out the whole stream once and an empty piece on any later call.
    return std::exchange(whole, {});
  });
  EXPECT_EQ(first.status, Inflater::Status::kStreamEnd);
  EXPECT_EQ(first.produced, 10u);
  // The first call set the flag, so it is cleared to show whether the second asks for input. After
  // the end the inflater must answer from its own state, without touching the source.
  asked = false;
  const Inflater::Result again = inflater.Inflate(out, [&]() {
    asked = true;
    return std::span<const uint8_t>();
  });
  EXPECT_EQ(again.status, Inflater::Status::kStreamEnd);
  EXPECT_EQ(again.produced, 0u);
  EXPECT_FALSE(asked);
}

TEST(Crc32, ChecksTheStandardValueAndContinues) {
  const std::string text = "123456789";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(Crc32(bytes), 0xCBF43926u);
  // The second argument is the checksum so far: "1234" first, then "56789" carried on from it,
  // equals one pass over the nine digits.
  EXPECT_EQ(Crc32(bytes.subspan(4), Crc32(bytes.first(4))), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
}

TEST(Adler32, ChecksTheStandardValueAndContinues) {
  const std::string text = "123456789";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // The low half is 1 plus the sum of the bytes, 1 + 477 = 478 = 0x01DE; the high half adds up the
  // running low sums, 2334 = 0x091E.
  EXPECT_EQ(Adler32(bytes), 0x091E01DEu);
  EXPECT_EQ(Adler32(bytes.subspan(4), Adler32(bytes.first(4))), 0x091E01DEu);
  // Adler-32 starts at 1, not at 0 as the CRC does, so a running value must begin there.
  EXPECT_EQ(Adler32({}), 1u);
}

}  // namespace
}  // namespace qorn::base
