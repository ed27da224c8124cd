// The running program's own form stream: how a launcher finds the payload
// it carries, on every system.
//
// Windows: the RT_RCDATA resource named after the window's class, through
// the loader. POSIX: the overlay of that name behind the program's own file
// (overlay.h), which is mapped once for the process's life.
//
// This lives here rather than beside the form-stream reader because finding
// the stream means knowing the package's formats, and the package subsystem
// builds on the storage (it walks form streams), not the other way round:
// the storage reads the bytes it is given, the platform gives the program's
// own bytes, and this file joins the two.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "storage/component.h"

namespace qorn::package {

// The RT_RCDATA resource (Windows) or overlay (POSIX) named `name` (upper
// case) that the running program carries, as a read-only view valid for the
// process's life; none when there is no such resource, the program's file
// cannot be read or its overlays are damaged. Never throws.
std::optional<std::span<const uint8_t>> OwnResource(const std::string& name) noexcept;

// The form stream the running program carries for the window class
// `class_name`: the resource or overlay named `class_name` in upper case
// ("TForm1" -> "TFORM1"), a read-only view that stays valid for the
// process's life. Throws storage::EResNotFound "Resource %s not found" with
// `class_name` when the program carries none (also when its file cannot be
// read, or its overlays are damaged).
std::span<const uint8_t> OwnFormStream(const std::string& class_name);

// Reads the running program's form stream for root's class into `root`
// (storage::ReadFormStream), in place: binary values stay views of it.
// Throws as OwnFormStream, then as the reader.
void ReadOwnFormStream(storage::TComponent* root);

}  // namespace qorn::package
