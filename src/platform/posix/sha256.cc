/*
 * Hashes through a Nettle context that the constructor initialises and Update and Finish share;
 * this backend's Finish always returns 0.
 */
#include "platform/sha256.h"

#include <nettle/sha2.h>

namespace qorn::platform {

struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }

// Defined here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
  if (size != 0) sha256_update(&state_->context, size, static_cast<const uint8_t*>(data));
}

uint32_t Sha256::Finish(Sha256Digest* digest) {
  // Nettle's digest call also starts the next message.
  sha256_digest(&state_->context, digest->size(), digest->data());
  return 0;
}

}  // namespace qorn::platform
