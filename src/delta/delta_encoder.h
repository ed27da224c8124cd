// Makes a delta (delta_format.h) of a file against its base.
//
// Matching: a suffix array of the base (libdivsufsort) finds, for each place
// in the result, the longest match in the base; matches are extended in
// both directions while at least half of the bytes agree, so a region that
// changed in a few bytes (addresses, offsets) becomes one ADD with mostly
// zero differences; runs of equal bytes inside it become COPY instructions,
// and what matches nothing becomes LITERAL. For x86 and x64 programs (PE
// and ELF, FindX86CodeRanges) the same is also done on both files with the
// branch filter applied to their code, and the smaller delta is kept.
//
// The delta is compressed into one zlib stream by zopfli (or zlib, when
// asked): deflate data as zlib's inflate reads it, searched much harder.
//
// The encoder exists where libdivsufsort does (the Linux build);
// DeltaEncoderAvailable() tells, and EncodeDelta raises EDeltaUnavailable
// elsewhere.
//
// Bounds: memory about 4 bytes per base byte (the suffix array) beside the
// two files, a copy of both for the filtered attempt, the compressed delta
// and one block (a few MiB) of the delta before it is compressed;
// time O(n log n) for the suffix array and usually about that for the
// matching, which can grow towards quadratic on long runs that repeat in
// both files. The files are the maker's own, not outside input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/zlib_codec.h"
#include "delta/delta_format.h"

namespace qorn::delta {

// The largest base and result the encoder takes (the suffix array's 32-bit
// indices).
inline constexpr uint64_t kMaxEncodeSize = (uint64_t{1} << 31) - 1;

// Whether this build makes deltas.
bool DeltaEncoderAvailable();

enum class FilterChoice {
  kAuto,    // try the branch filter on x86/x64 programs, keep the smaller delta
  kNever,   // never filter
  kAlways,  // filter where FindX86CodeRanges finds code, even if larger
};

// How the delta is compressed into its zlib stream (the decoder's side is
// zlib's inflate either way).
enum class DeltaCompression {
  kZopfli,  // zopfli's exhaustive deflate: about a tenth smaller, many times slower
  kZlib,    // zlib at level 9
};

struct EncodeOptions {
  DeltaCompression compression = DeltaCompression::kZopfli;
  FilterChoice filter = FilterChoice::kAuto;
};

struct EncodedDelta {
  std::vector<uint8_t> zlib;  // the delta as one zlib stream: what an archive entry stores
  uint64_t delta_size = 0;    // the delta's bytes inside that stream
  DeltaFilter filter = DeltaFilter::kNone;
};

// The delta that rebuilds `result` from `base`. The caller keeps it when
// `zlib` is smaller than the whole file's entry. Raises EDeltaUnavailable
// when this build has no encoder or a file is larger than kMaxEncodeSize,
// std::bad_alloc when memory runs out.
EncodedDelta EncodeDelta(std::span<const uint8_t> base, std::span<const uint8_t> result,
                         const EncodeOptions& options = {});

}  // namespace qorn::delta
