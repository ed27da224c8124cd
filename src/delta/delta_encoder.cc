// The encoder, on libdivsufsort's suffix array.
#include "delta/delta_encoder.h"

#include <divsufsort.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/bytes.h"
#include "delta/branch_filter.h"
#include "platform/sha256.h"

namespace qorn::delta {
namespace {

// Runs of equal bytes at least this long inside an ADD become a COPY: below
// it, the zeros cost deflate less than two more instructions do.
constexpr size_t kMinCopyRun = 512;
// The encoder closes a block once its sections reach this many bytes, and
// cuts ADD and LITERAL instructions into pieces of at most kMaxPiece, so a
// block never nears kMaxBlockBytes.
constexpr size_t kBlockTarget = size_t{512} << 10;
constexpr size_t kMaxPiece = size_t{256} << 10;
static_assert(kBlockTarget + kMaxPiece + 64 < kMaxBlockBytes);

// Collects instructions into blocks and hands each block to the compressor
// as it is closed.
class BlockWriter {
 public:
  using Out = std::function<void(std::span<const uint8_t>)>;
  explicit BlockWriter(Out out) : out_(std::move(out)) {}

  void Copy(uint64_t offset, uint64_t length) { Instruction(InstructionKind::kCopy, offset, length); }
  // Adds to the `length` base bytes at `offset` (`from_base`) what makes
  // them the result's bytes `to`.
  void Add(uint64_t offset, uint64_t length, const uint8_t* from_base, const uint8_t* to) {
    while (length > 0) {
      const uint64_t n = std::min<uint64_t>(length, kMaxPiece);
      Instruction(InstructionKind::kAdd, offset, n);
      for (uint64_t i = 0; i < n; ++i) diff_.push_back(static_cast<uint8_t>(to[i] - from_base[i]));
      offset += n;
      from_base += n;
      to += n;
      length -= n;
    }
  }
  void Literal(const uint8_t* bytes, uint64_t length) {
    while (length > 0) {
      const uint64_t n = std::min<uint64_t>(length, kMaxPiece);
      Room(n);
      PutVarint((n - 1) << 2 | static_cast<uint8_t>(InstructionKind::kLiteral), control_);
      literal_.insert(literal_.end(), bytes, bytes + n);
      bytes += n;
      length -= n;
    }
  }
  // Writes the last block and the closing one.
  void Finish() {
    CloseBlock();
    const uint8_t closing[kBlockHeaderSize] = {};
    out_(closing);
  }

 private:
  // Writes the instruction's control bytes; an ADD's differences follow.
  void Instruction(InstructionKind kind, uint64_t offset, uint64_t length) {
    Room(kind == InstructionKind::kAdd ? length : 0);
    PutVarint((length - 1) << 2 | static_cast<uint8_t>(kind), control_);
    PutVarint(ZigZag(static_cast<int64_t>(offset - cursor_)), control_);
    cursor_ = offset + length;
  }
  void Room(uint64_t section_bytes) {
    if (control_.size() + diff_.size() + literal_.size() + section_bytes > kBlockTarget) CloseBlock();
  }
  void CloseBlock() {
    if (control_.empty()) return;
    uint8_t head[kBlockHeaderSize];
    base::StoreLe32(head, static_cast<uint32_t>(control_.size()));
    base::StoreLe32(head + 4, static_cast<uint32_t>(diff_.size()));
    base::StoreLe32(head + 8, static_cast<uint32_t>(literal_.size()));
    out_(head);
    for (auto* section : {&control_, &diff_, &literal_}) {
      out_(*section);
      section->clear();
    }
  }

  Out out_;
  std::vector<uint8_t> control_, diff_, literal_;
  uint64_t cursor_ = 0;
};

size_t MatchLength(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size) {
  const size_t n = std::min(a_size, b_size);
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The longest prefix of `pattern` in `text`, by binary search of the suffix
// array between `lo` and `hi` (inclusive); *pos is where it starts in text.
size_t Search(const std::vector<saidx_t>& sa, std::span<const uint8_t> text, const uint8_t* pattern,
              size_t pattern_size, size_t lo, size_t hi, size_t* pos) {
  while (hi - lo >= 2) {
    const size_t mid = lo + (hi - lo) / 2;
    const size_t at = static_cast<size_t>(sa[mid]);
    const size_t n = std::min(text.size() - at, pattern_size);
    if (std::memcmp(text.data() + at, pattern, n) < 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const size_t a = static_cast<size_t>(sa[lo]), b = static_cast<size_t>(sa[hi]);
  const size_t x = MatchLength(text.data() + a, text.size() - a, pattern, pattern_size);
  const size_t y = MatchLength(text.data() + b, text.size() - b, pattern, pattern_size);
  *pos = x > y ? a : b;
  return std::max(x, y);
}

// Emits the region of `length` bytes at result offset `at` aligned with the
// base at `base_at`: COPY where the bytes agree for a long run, ADD between.
void EmitAligned(std::span<const uint8_t> base, std::span<const uint8_t> result, size_t at, size_t base_at,
                 size_t length, BlockWriter& writer) {
  const uint8_t* from = base.data() + base_at;
  const uint8_t* to = result.data() + at;
  size_t i = 0;
  size_t add_from = 0;
  while (i < length) {
    if (from[i] != to[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < length && from[j] == to[j]) ++j;
    if (j - i >= kMinCopyRun) {
      writer.Add(base_at + add_from, i - add_from, from + add_from, to + add_from);
      writer.Copy(base_at + i, j - i);
      add_from = j;
    }
    i = j;
  }
  writer.Add(base_at + add_from, length - add_from, from + add_from, to + add_from);
}

// The scan over the result: finds matches and their approximate extensions
// (a match is taken when it is more than 8 bytes better than keeping the
// previous alignment), and writes the instructions.
void Scan(std::span<const uint8_t> base, std::span<const uint8_t> result, BlockWriter& writer) {
  std::vector<saidx_t> sa(base.size());
  if (!base.empty() && divsufsort(base.data(), sa.data(), static_cast<saidx_t>(base.size())) != 0) {
    throw std::bad_alloc();
  }
  const size_t old_size = base.size(), new_size = result.size();
  size_t scan = 0, len = 0, pos = 0;
  size_t last_scan = 0, last_pos = 0;
  int64_t last_offset = 0;
  auto old_at = [&](size_t i) -> int {
    const int64_t o = static_cast<int64_t>(i) + last_offset;
    return o >= 0 && static_cast<uint64_t>(o) < old_size ? base[static_cast<size_t>(o)] : -1;
  };
  while (scan < new_size) {
    size_t old_score = 0;
    size_t scsc = scan += len;
    for (; scan < new_size; ++scan) {
      len = old_size == 0 ? 0 : Search(sa, base, result.data() + scan, new_size - scan, 0, old_size - 1, &pos);
      for (; scsc < scan + len; ++scsc) {
        if (old_at(scsc) == result[scsc]) ++old_score;
      }
      if ((len == old_score && len != 0) || len > old_score + 8) break;
      if (old_at(scan) == result[scan]) --old_score;
    }
    if (len == old_score && scan != new_size) continue;

    // Forward extension of the previous match, backward extension of this one.
    size_t lenf = 0;
    {
      int64_t s = 0, best = 0;
      for (size_t i = 0; last_scan + i < scan && last_pos + i < old_size;) {
        if (base[last_pos + i] == result[last_scan + i]) ++s;
        ++i;
        if (s * 2 - static_cast<int64_t>(i) > best * 2 - static_cast<int64_t>(lenf)) {
          best = s;
          lenf = i;
        }
      }
    }
    size_t lenb = 0;
    if (scan < new_size) {
      int64_t s = 0, best = 0;
      for (size_t i = 1; scan >= last_scan + i && pos >= i; ++i) {
        if (base[pos - i] == result[scan - i]) ++s;
        if (s * 2 - static_cast<int64_t>(i) > best * 2 - static_cast<int64_t>(lenb)) {
          best = s;
          lenb = i;
        }
      }
    }
    if (last_scan + lenf > scan - lenb) {
      const size_t overlap = (last_scan + lenf) - (scan - lenb);
      int64_t s = 0, best = 0;
      size_t lens = 0;
      for (size_t i = 0; i < overlap; ++i) {
        if (result[last_scan + lenf - overlap + i] == base[last_pos + lenf - overlap + i]) ++s;
        if (result[scan - lenb + i] == base[pos - lenb + i]) --s;
        if (s > best) {
          best = s;
          lens = i + 1;
        }
      }
      lenf += lens - overlap;
      lenb -= lens;
    }
    EmitAligned(base, result, last_scan, last_pos, lenf, writer);
    const size_t extra_from = last_scan + lenf;
    const size_t extra_to = scan - lenb;
    writer.Literal(result.data() + extra_from, extra_to - extra_from);
    last_scan = scan - lenb;
    last_pos = pos - lenb;
    last_offset = static_cast<int64_t>(pos) - static_cast<int64_t>(scan);
  }
}

platform::Sha256Digest Digest(std::span<const uint8_t> bytes) {
  platform::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  platform::Sha256Digest digest{};
  if (hash.Finish(&digest) != 0) throw EDeltaUnavailable("The SHA-256 of a file could not be computed");
  return digest;
}

// Compresses the delta as it comes into one zlib stream: with zlib at a
// level, or with zopfli, which searches much longer for the shortest deflate
// data (about a tenth smaller on deltas) and writes the same format. Zopfli
// takes pieces of kZopfliPiece bytes, each compressed on its own.
class Compressor {
 public:
  explicit Compressor(DeltaCompression how) : how_(how), deflater_(9) {
    if (how_ == DeltaCompression::kZlib && !deflater_.Ready()) Fail();
    if (how_ == DeltaCompression::kZopfli) {
      ZopfliInitOptions(&options_);
      options_.numiterations = 1;
      zlib_ = {0x78, 0xDA};
    }
  }
  void Write(std::span<const uint8_t> bytes) {
    size_ += bytes.size();
    if (how_ == DeltaCompression::kZlib) {
      if (!deflater_.Write(bytes, Sink())) Fail();
      return;
    }
    adler_ = base::Adler32(bytes, adler_);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    // The last piece is kept back: it is the one marked final.
    while (pending_.size() >= 2 * kZopfliPiece) Deflate(kZopfliPiece, false);
  }
  std::vector<uint8_t> Finish() {
    if (how_ == DeltaCompression::kZlib) {
      if (!deflater_.Finish(Sink())) Fail();
      return std::move(zlib_);
    }
    while (pending_.size() > kZopfliPiece) Deflate(kZopfliPiece, false);
    Deflate(pending_.size(), true);
    zlib_.insert(zlib_.end(), deflated_, deflated_ + deflated_size_);
    for (int shift = 24; shift >= 0; shift -= 8) zlib_.push_back(static_cast<uint8_t>(adler_ >> shift));
    return std::move(zlib_);
  }
  ~Compressor() { std::free(deflated_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  uint64_t Size() const { return size_; }

 private:
  static constexpr size_t kZopfliPiece = size_t{256} << 10;

  [[noreturn]] static void Fail() { throw EDeltaUnavailable("The delta could not be compressed"); }
  base::Deflater::Sink Sink() {
    return [this](std::span<const uint8_t> piece) { zlib_.insert(zlib_.end(), piece.begin(), piece.end()); };
  }
  void Deflate(size_t count, bool final) {
    // Zopfli appends to its own buffer (grown by doubling), going on from
    // the last bit it wrote.
    ZopfliDeflate(&options_, 2, final ? 1 : 0, pending_.data(), count, &bit_, &deflated_, &deflated_size_);
    if (deflated_ == nullptr) throw std::bad_alloc();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(count));
  }

  DeltaCompression how_;
  base::Deflater deflater_;
  ZopfliOptions options_{};
  std::vector<uint8_t> zlib_;
  std::vector<uint8_t> pending_;
  unsigned char* deflated_ = nullptr;
  size_t deflated_size_ = 0;
  unsigned char bit_ = 0;
  uint32_t adler_ = 1;
  uint64_t size_ = 0;
};

EncodedDelta Encode(std::span<const uint8_t> base, std::span<const uint8_t> result, const DeltaHeader& header,
                    DeltaCompression compression) {
  std::vector<uint8_t> filtered_base, filtered_result;
  if (header.filter == DeltaFilter::kX86Branches) {
    filtered_base.assign(base.begin(), base.end());
    filtered_result.assign(result.begin(), result.end());
    ApplyBranchFilter(filtered_base, 0, header.base_ranges, FilterDirection::kForward);
    ApplyBranchFilter(filtered_result, 0, header.result_ranges, FilterDirection::kForward);
    base = filtered_base;
    result = filtered_result;
  }
  Compressor compressor(compression);
  std::vector<uint8_t> head;
  WriteDeltaHeader(header, head);
  compressor.Write(head);
  BlockWriter writer([&](std::span<const uint8_t> bytes) { compressor.Write(bytes); });
  Scan(base, result, writer);
  writer.Finish();
  EncodedDelta encoded;
  encoded.filter = header.filter;
  encoded.zlib = compressor.Finish();
  encoded.delta_size = compressor.Size();
  return encoded;
}

}  // namespace

bool DeltaEncoderAvailable() { return true; }

EncodedDelta EncodeDelta(std::span<const uint8_t> base, std::span<const uint8_t> result, const EncodeOptions& options) {
  if (base.size() > kMaxEncodeSize || result.size() > kMaxEncodeSize) {
    throw EDeltaUnavailable("A file is larger than the " + std::to_string(kMaxEncodeSize) +
                            " bytes the delta encoder takes");
  }
  DeltaHeader header;
  header.base_size = base.size();
  header.base_sha256 = Digest(base);
  header.result_size = result.size();
  header.result_sha256 = Digest(result);

  DeltaHeader filtered = header;
  if (options.filter != FilterChoice::kNever) {
    filtered.base_ranges = FindX86CodeRanges(base);
    filtered.result_ranges = FindX86CodeRanges(result);
    if (!filtered.base_ranges.empty() && !filtered.result_ranges.empty()) {
      filtered.filter = DeltaFilter::kX86Branches;
    }
  }
  if (filtered.filter == DeltaFilter::kNone) return Encode(base, result, header, options.compression);
  if (options.filter == FilterChoice::kAlways) return Encode(base, result, filtered, options.compression);
  // The filter is chosen by the sizes zlib gives, which rank the two as
  // zopfli would; zopfli, many times slower, then compresses the one chosen.
  EncodedDelta with_filter = Encode(base, result, filtered, DeltaCompression::kZlib);
  EncodedDelta without = Encode(base, result, header, DeltaCompression::kZlib);
  const bool filter_wins = with_filter.zlib.size() <= without.zlib.size();
  if (options.compression == DeltaCompression::kZlib) return filter_wins ? std::move(with_filter) : std::move(without);
  with_filter = {};
  without = {};
  return Encode(base, result, filter_wins ? filtered : header, options.compression);
}

}  // namespace qorn::delta
