// The delta encoder and decoder as programs, for scripts/bench/delta, which
// measures them as whole processes beside other delta tools:
//
//   delta_bench encode BASE NEW OUT   writes the delta of NEW against BASE as
//                                     one zlib stream (what an archive entry
//                                     stores); prints the filter it chose
//   delta_bench encode-zlib ...       the same compressed by zlib, not zopfli
//   delta_bench apply BASE DELTA OUT  inflates DELTA and applies it to BASE
//                                     as the updater will: streaming, the base
//                                     read by offset, OUT created anew
//
// Exit code 0 done, 1 failed (the message on stderr), 2 bad usage.
#include <cstdio>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/zlib_codec.h"
#include "delta/delta_decoder.h"
#include "delta/delta_encoder.h"
#include "platform/file.h"

namespace {

using qorn::platform::File;
using qorn::platform::FileAccess;
using qorn::platform::FileDisposition;
using qorn::platform::FileShare;

int Encode(const std::string& base_path, const std::string& new_path, const std::string& out_path,
           qorn::delta::DeltaCompression compression) {
  qorn::platform::MappedFile base, result;
  if (base.Open(base_path) != 0 || result.Open(new_path) != 0) throw std::runtime_error("cannot read the files");
  const qorn::delta::EncodedDelta encoded = qorn::delta::EncodeDelta(
      std::span(base.data(), base.size()), std::span(result.data(), result.size()), {.compression = compression});
  File out;
  size_t done = 0;
  if (out.Open(out_path, FileAccess::kWrite, FileShare::kExclusive, FileDisposition::kCreateAlways) != 0 ||
      out.Write(encoded.zlib.data(), encoded.zlib.size(), &done) != 0) {
    throw std::runtime_error("cannot write " + out_path);
  }
  std::printf("%s\n", encoded.filter == qorn::delta::DeltaFilter::kX86Branches ? "x86" : "none");
  return 0;
}

int Apply(const std::string& base_path, const std::string& delta_path, const std::string& out_path) {
  File base_file, delta_file;
  qorn::platform::FileStream out;
  if (base_file.Open(base_path, FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting) != 0 ||
      delta_file.Open(delta_path, FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting) != 0 ||
      out.Open(out_path, FileAccess::kWrite, FileShare::kExclusive, FileDisposition::kCreateAlways) != 0) {
    throw std::runtime_error("cannot open the files");
  }
  qorn::delta::FileDeltaBase base(base_file);
  qorn::delta::DeltaDecoder decoder(base, out, {qorn::delta::BaseCheck::kHash});
  std::vector<uint8_t> in(size_t{64} << 10), inflated(size_t{256} << 10);
  qorn::base::Inflater inflater;
  const auto source = [&]() -> std::span<const uint8_t> {
    size_t got = 0;
    if (delta_file.Read(in.data(), in.size(), &got) != 0) throw std::runtime_error("cannot read " + delta_path);
    return std::span<const uint8_t>(in.data(), got);
  };
  for (;;) {
    const auto r = inflater.Inflate(inflated, source);
    decoder.Write(std::span<const uint8_t>(inflated.data(), r.produced));
    if (r.status == qorn::base::Inflater::Status::kStreamEnd) break;
    if (r.status != qorn::base::Inflater::Status::kOutputFull) throw std::runtime_error("the delta does not inflate");
  }
  decoder.Finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: delta_bench encode|encode-zlib BASE NEW OUT | apply BASE DELTA OUT\n");
    return 2;
  }
  const std::string command = argv[1];
  try {
    if (command == "encode") return Encode(argv[2], argv[3], argv[4], qorn::delta::DeltaCompression::kZopfli);
    if (command == "encode-zlib") return Encode(argv[2], argv[3], argv[4], qorn::delta::DeltaCompression::kZlib);
    if (command == "apply") return Apply(argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "delta_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "delta_bench: unknown command %s\n", command.c_str());
  return 2;
}
