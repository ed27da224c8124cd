#include "platform/sha256.h"

#include <windows.h>

#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>

namespace qorn::platform {
namespace {

uint32_t CodeOf(NTSTATUS status) {
  if (status >= 0) return 0;
  const ULONG code = ::RtlNtStatusToDosError(status);
  return code != 0 ? code : ERROR_INTERNAL_ERROR;
}

}  // namespace

// CNG's provider and the hash object of the current message. A provider
// that cannot be opened fails every message; otherwise the first failure of
// a message is kept and reported by its Finish.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  uint32_t open_failure = 0;
  uint32_t failure = 0;

  void Start() {
    hash = nullptr;
    failure = open_failure;
    if (failure == 0) failure = CodeOf(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->open_failure = CodeOf(::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
  state_->Start();
}

Sha256::~Sha256() {
  if (state_->hash != nullptr) ::BCryptDestroyHash(state_->hash);
  if (state_->algorithm != nullptr) ::BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::Update(const void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(const_cast<void*>(data));
  // BCryptHashData takes 32-bit lengths.
  while (size > 0 && state_->failure == 0 && state_->hash != nullptr) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    state_->failure = CodeOf(::BCryptHashData(state_->hash, bytes, piece, 0));
    bytes += piece;
    size -= piece;
  }
}

uint32_t Sha256::Finish(Sha256Digest* digest) {
  *digest = Sha256Digest{};
  uint32_t code = state_->failure;
  if (code == 0 && state_->hash != nullptr) {
    code = CodeOf(::BCryptFinishHash(state_->hash, digest->data(), static_cast<ULONG>(digest->size()), 0));
    if (code != 0) *digest = Sha256Digest{};
  }
  if (state_->hash != nullptr) ::BCryptDestroyHash(state_->hash);
  state_->Start();
  return code;
}

}  // namespace qorn::platform
