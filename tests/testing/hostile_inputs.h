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
// make about 540 KiB.
std::vector<uint8_t> ManyItemsForm(size_t count, size_t data_size);

// The package window whose storage holds `count` items of a few bytes
// without names, which take default names while loading, every third one
// named "MXSTOREDITEMn" in other letter case than its default name would
// have; with `undeclared_component`, a TLabel with a Hint before it (which
// the launcher does not declare). 3,000 items make about 200 KiB.
std::vector<uint8_t> UnnamedItemsForm(size_t count, bool undeclared_component);

// A form stream whose root carries a caption of `text_size` bytes (a long
// string) and a chain of `depth` children (class TTimer) nested in each
// other.
std::vector<uint8_t> DeepForm(int depth, size_t text_size);

// A PE file with `names` RT_RCDATA resources named "R0", "R1", ... of a few
// bytes each, and "TFORM1" holding `stream`.
std::vector<uint8_t> PeWithManyResources(size_t names, const std::vector<uint8_t>& stream);

// A PE file whose resource type directory holds `named` entries (at most
// 65,535) that all share one name of `name_units` UTF-16 units ('N'), and the
// version resource `block` (type 16, name 1, language 0x0409). Every named
// entry leads to the version's own name directory, so the tree has `named` + 1
// leaves. 50,000 entries sharing a name of 65,535 units make about 530 KiB
// and name about 6.5 GB of text; 4,160 make 165 KB and 545 MB.
std::vector<uint8_t> PeWithSharedResourceNames(size_t named, uint16_t name_units, const std::vector<uint8_t>& block);

// A PE file whose only type entry (RT_RCDATA) leads back to the root
// directory itself: the type directory is its own name directory and its
// own language directory.
std::vector<uint8_t> PeWithLoopingResourceDirectory();

// An ELF program followed by the overlay "TFORM1" holding `stream`, then
// `count` more overlays of one byte each, so that finding TFORM1 walks the
// whole chain.
std::vector<uint8_t> ElfWithOverlayChain(size_t count, const std::vector<uint8_t>& stream);

}  // namespace qorn::testing_support
