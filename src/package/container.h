// Where a package keeps its form stream, and how a form stream is put there.
// A package is a launcher program (the stub) with the form stream embedded:
//
//   PE (Windows)   the RT_RCDATA resource "TFORM1", language neutral, the
//                  only entry under that name; added to the stub by
//                  rewriting its resource section (pe/resource_writer.h)
//   ELF (Linux)    the overlay "TFORM1" behind the ELF image (overlay.h);
//                  a stub's own overlays are replaced
//   raw            a file that is the form stream itself ("TPF0" at 0)
//
// Locating reads the file in place and returns where the stream lies; it
// never copies it. Its time is that of the PE resource lookup or the overlay
// walk, both bounded by the file's size (pe/pe_image.h, overlay.h).
//
// Fuzz target: tests/fuzz/package_locator_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors/exception.h"

namespace qorn::package {

// The resource (PE) or overlay (ELF) name of the form stream: the main
// window's class name TForm1 in upper case.
inline constexpr char kFormResourceName[] = "TFORM1";
inline constexpr char16_t kFormResourceName16[] = u"TFORM1";

enum class Container { kPe, kElf, kFormStream };

// "pe", "elf", "form".
const char* ContainerName(Container container);

// A file that is no package, or whose form stream cannot be reached. The
// message says which; it reads well after the file's name.
class EPackageFormat : public errors::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPackageFormat"; }
};

// Where the form stream lies in a file.
struct FormLocation {
  Container container = Container::kFormStream;
  size_t offset = 0;  // file offset of "TPF0"
  size_t size = 0;

  // The stream's bytes within `file`, the file it was located in.
  std::span<const uint8_t> In(std::span<const uint8_t> file) const { return file.subspan(offset, size); }
};

// Finds the form stream in the bytes of a whole file: a raw form stream, a
// PE file's TFORM1 resource or an ELF file's TFORM1 overlay. Throws
// EPackageFormat:
//   "not a package: neither a PE file, an ELF file nor a form stream"
//   "not a readable PE file: <what the PE reader found>"
//   "the package carries no TFORM1 resource"
//   "the TFORM1 resource is damaged: its data lies outside the file"
//   "the TFORM1 resource is damaged: its trailer does not fit the file"
//   "the TFORM1 resource is damaged: it does not begin with a form stream signature"
FormLocation LocateFormStream(std::span<const uint8_t> file);

struct EmbedOptions {
  // PE: a signed stub has its signature dropped instead of being refused.
  bool drop_signature = false;
  // The package's support address (support_mail.h), valid or empty. The
  // package carries a SUPPORTMAIL resource with it when it is not empty; a
  // PE stub's own SUPPORTMAIL is emptied when it is.
  std::string support_mail;
};

// A package in parts, so that the form stream (which may be large) is
// written by the caller without being copied. The package file is:
//
//   stub[0, stub_bytes)   the stub's first bytes, as they are
//   head                  then these
//   form stream
//   tail
struct PackageLayout {
  size_t stub_bytes = 0;
  std::vector<uint8_t> head;
  std::vector<uint8_t> tail;
  bool dropped_signature = false;  // PE: the stub was signed
};

// Embeds `form_stream` into `stub` as `container` prescribes (kFormStream:
// the stream alone), and the support address beside it (ELF: an overlay
// after the form stream's). Reads `stub` only. Throws pe::EPeFormat when a PE stub
// cannot take the resource (unreadable, signed without drop_signature, no
// room, ...), EPackageFormat "not an ELF program" for an ELF container whose
// stub is none, and EOverlayFormat for a form stream of 4 GiB or more.
PackageLayout EmbedFormStream(Container container, std::span<const uint8_t> stub, std::span<const uint8_t> form_stream,
                              const EmbedOptions& options = {});

// The same package as one buffer.
std::vector<uint8_t> EmbedFormStreamToBuffer(Container container, std::span<const uint8_t> stub,
                                             std::span<const uint8_t> form_stream, const EmbedOptions& options = {});

}  // namespace qorn::package
