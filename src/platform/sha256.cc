/*
 * Hashes a file piece by piece through the backend's Sha256 and converts digests to and from
 * hexadecimal text. Failures leave a defined result: a failed open or read gives a zero digest and
 * size, and a failed parse leaves the caller's digest untouched.
 */
#include "platform/sha256.h"

#include <vector>

#include "platform/file.h"

namespace qorn::platform {

uint32_t Sha256OfFile(const std::string& path, Sha256Digest* digest, int64_t* size) {
  *digest = Sha256Digest{};
  *size = 0;
  File file;
  uint32_t code = file.Open(path, FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting);
  if (code != 0) return code;
  Sha256 hash;
  std::vector<uint8_t> buffer(256 * 1024);
  int64_t total = 0;
  for (;;) {
    size_t done = 0;
    code = file.Read(buffer.data(), buffer.size(), &done);
    if (code != 0) return code;
    // A read of 0 bytes is the end; an empty file gets the digest of the empty message and size 0.
    if (done == 0) break;
    hash.Update(buffer.data(), done);
    total += static_cast<int64_t>(done);
  }
  code = hash.Finish(digest);
  if (code == 0) *size = total;
  return code;
}

std::string Sha256Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kSha256Size * 2);
  for (const uint8_t byte : digest) {
    // High half first: 0xAF gives a, then f.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

bool ParseSha256Hex(std::string_view text, Sha256Digest* digest) {
  if (text.size() != kSha256Size * 2) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest parsed{};
  for (size_t i = 0; i < kSha256Size; ++i) {
    const int high = value(text[2 * i]);
    const int low = value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // For 7f, high is 7 and low is 15: 7 * 16 + 15 = 127.
    parsed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  *digest = parsed;
  return true;
}

}  // namespace qorn::platform
