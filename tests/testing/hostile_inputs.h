// Inputs shaped like hostile ones, for fuzz seeds and tests: valid, but
// large, with many records, long chains and deep nesting, so that a fuzzer
// starting from them reaches the paths whose cost grows with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorn::testing_support {

// The package window (form stream) whose storage holds `count` items named
// "Item1", "Item2", ... with file names "file1.bin", ..., each holding
// `data_size` bytes of plain stored data (clNone). 3,000 items of 64 bytes
// make about 360 KiB.
std::vector<uint8_t> ManyItemsForm(size_t count, size_t data_size);

// A form stream whose root carries a caption of `text_size` bytes (a long
// string) and a chain of `depth` children (class TTimer) nested in each
// other.
std::vector<uint8_t> DeepForm(int depth, size_t text_size);

// A PE file with `names` RT_RCDATA resources named "R0", "R1", ... of a few
// bytes each, and "TFORM1" holding `stream`.
std::vector<uint8_t> PeWithManyResources(size_t names, const std::vector<uint8_t>& stream);

// An ELF program followed by the overlay "TFORM1" holding `stream`, then
// `count` more overlays of one byte each, so that finding TFORM1 walks the
// whole chain.
std::vector<uint8_t> ElfWithOverlayChain(size_t count, const std::vector<uint8_t>& stream);

}  // namespace qorn::testing_support
