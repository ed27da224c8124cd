// SHA-256 of bytes given in pieces and of a whole file, and a digest's text.
// The hashing comes from a well-kept implementation, never from this
// project: Nettle on POSIX systems, the system's CNG (BCrypt) on Windows.
// Like every platform task it never throws; a failure of the system's
// provider is a Win32 code.
//
// Fuzz target: tests/fuzz/sha256_hex_fuzzer.cc
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qorn::platform {

inline constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `size` bytes to the message.
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }

  // The digest of every byte added since construction or the last Finish;
  // the next Update starts a new message. Returns 0, or the code of the
  // provider's failure (then *digest is all zeros and the message starts
  // anew all the same).
  uint32_t Finish(Sha256Digest* digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest and size of the file at `path`, read in fixed pieces (memory
// stays the same whatever the file's size). Returns 0 or the Win32 code of
// the failure to open or read it (2 missing, 5 access denied, 32 sharing
// violation, ...).
uint32_t Sha256OfFile(const std::string& path, Sha256Digest* digest, int64_t* size);

// The digest as 64 lower-case hexadecimal digits, and back: false for text
// that is not exactly 64 hexadecimal digits (either case).
std::string Sha256Hex(const Sha256Digest& digest);
bool ParseSha256Hex(std::string_view text, Sha256Digest* digest);

}  // namespace qorn::platform
