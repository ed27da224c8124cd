// The encoder of builds without libdivsufsort (the Windows builds): there
// is none, and callers store whole files.
#include "delta/delta_encoder.h"

namespace qorn::delta {

bool DeltaEncoderAvailable() { return false; }

EncodedDelta EncodeDelta(std::span<const uint8_t>, std::span<const uint8_t>, const EncodeOptions&) {
  throw EDeltaUnavailable("This build makes no deltas: it has no suffix sorting library");
}

}  // namespace qorn::delta
