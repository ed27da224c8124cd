/*
 * Finds the form stream inside a package and, in the other direction, lays out a package around a
 * given form stream. Reading goes by the file's first bytes: a bare form stream is taken whole,
 * while PE and ELF files go to their own locator, whose result must again begin with the form
 * signature. Writing returns a layout without the form stream itself; the final bytes are the kept
 * part of the stub, head, form stream and tail, in that order. Failures to recognise or locate the
 * stream surface as EPackageFormat.
 */
#include "package/container.h"

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "package/overlay.h"
#include "package/support_mail.h"
#include "pe/pe_image.h"
#include "pe/resource_writer.h"
#include "storage/form_stream.h"

namespace qorn::package {
namespace {

bool StartsWith(std::span<const uint8_t> bytes, const char* magic, size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

// The literal is split because E is a hexadecimal digit: written in one piece, the escape would
// run on as \x7fE instead of ending at 7f.
constexpr char kElfMagic[] =
    "\x7f"
    "ELF";

bool IsFormStream(std::span<const uint8_t> bytes) {
  // The size test comes first because LoadLe32 gets only a pointer and reads four bytes from it.
  return bytes.size() >= 4 && base::LoadLe32(bytes.data()) == storage::kFormSignature;
}

const pe::ResourceId& FormType() {
  static const pe::ResourceId type = pe::ResourceId::Number(pe::kResourceTypeRcData);
  return type;
}

const pe::ResourceId& FormName() {
  static const pe::ResourceId name = pe::ResourceId::Name(kFormResourceName16);
  return name;
}

FormLocation LocateInPe(std::span<const uint8_t> file) {
  FormLocation location;
  location.container = Container::kPe;
  try {
    const pe::PeImage image(file);
    const auto leaf = image.FindResource(FormType(), FormName(), std::nullopt);
    if (!leaf) throw EPackageFormat("the package carries no TFORM1 resource");
    // The resource directory gives a memory address (RVA), but callers slice the file, so it is
    // turned into a file offset here.
    const auto offset = image.RvaToOffset(leaf->data_rva, leaf->size);
    if (!offset) throw EPackageFormat("the TFORM1 resource is damaged: its data lies outside the file");
    location.offset = *offset;
    location.size = leaf->size;
  } catch (const pe::EPeFormat& e) {
    throw EPackageFormat("not a readable PE file: " + e.Message());
  }
  return location;
}

FormLocation LocateInElf(std::span<const uint8_t> file) {
  FormLocation location;
  location.container = Container::kElf;
  std::optional<std::span<const uint8_t>> overlay;
  try {
    overlay = FindOverlay(file, kFormResourceName);
  } catch (const EOverlayFormat&) {
    throw EPackageFormat("the TFORM1 resource is damaged: its trailer does not fit the file");
  }
  if (!overlay) throw EPackageFormat("the package carries no TFORM1 resource");
  // The overlay is a view into `file`, so the pointer difference is its file offset: a view
  // starting 1280 bytes after file.data() gives 1280.
  location.offset = static_cast<size_t>(overlay->data() - file.data());
  location.size = overlay->size();
  return location;
}

}  // namespace

const char* ContainerName(Container container) {
  switch (container) {
    case Container::kPe: return "pe";
    case Container::kElf: return "elf";
    case Container::kFormStream: return "form";
  }
  // Reached only for a value outside the enumerators.
  return "form";
}

FormLocation LocateFormStream(std::span<const uint8_t> file) {
  FormLocation location;
  if (IsFormStream(file)) {
    location.size = file.size();
    return location;
  }
  if (StartsWith(file, "MZ", 2)) {
    location = LocateInPe(file);
  } else if (StartsWith(file, kElfMagic, 4)) {
    location = LocateInElf(file);
  } else {
    throw EPackageFormat("not a package: neither a PE file, an ELF file nor a form stream");
  }
  // The locators only find the bytes named TFORM1; this one check covers both and guarantees
  // callers a location that starts with the signature.
  if (!IsFormStream(location.In(file))) {
    throw EPackageFormat("the TFORM1 resource is damaged: it does not begin with a form stream signature");
  }
  return location;
}

PackageLayout EmbedFormStream(Container container, std::span<const uint8_t> stub, std::span<const uint8_t> form_stream,
                              const EmbedOptions& options) {
  PackageLayout layout;
  switch (container) {
    case Container::kFormStream: return layout;
    case Container::kElf:
      if (!StartsWith(stub, kElfMagic, 4)) throw EPackageFormat("not an ELF program");
      // A stub that is itself a package keeps only its program.
      layout.stub_bytes = OverlayStart(stub);
      // The form stream's own bytes precede this trailer and are not copied into the layout. With
      // a 1000-byte form and a 20-byte address, the order after the stub is form, trailer for
      // 1000, address, trailer for 20.
      layout.tail = MakeOverlayTrailer(kFormResourceName, form_stream.size());
      if (!options.support_mail.empty()) {
        layout.tail.insert(layout.tail.end(), options.support_mail.begin(), options.support_mail.end());
        const std::vector<uint8_t> trailer = MakeOverlayTrailer(kSupportMailResourceName, options.support_mail.size());
        layout.tail.insert(layout.tail.end(), trailer.begin(), trailer.end());
      }
      return layout;
    case Container::kPe: {
      pe::ResourceRewriteOptions rewrite;
      rewrite.drop_signature = options.drop_signature;
      // The address goes in first, into a copy of the stub; a stub that
      // carries an address of its own (a package used as a stub) has it
      // replaced, by an empty one when the package has none.
      std::vector<uint8_t> with_mail;
      // The first rewrite may already remove the signature, and the second then has none to
      // report. This flag remembers it, so that dropped_signature is still true in the result.
      bool dropped_before = false;
      if (!options.support_mail.empty() || LocateSupportMail(stub)) {
        dropped_before = options.drop_signature && pe::IsSigned(pe::PeImage(stub));
        const auto* mail = reinterpret_cast<const uint8_t*>(options.support_mail.data());
        with_mail = pe::RewriteResourceToBuffer(stub, FormType(), pe::ResourceId::Name(kSupportMailResourceName16), 0,
                                                {mail, options.support_mail.size()}, rewrite);
        // `stub` now views `with_mail`, which is declared outside this block so that it is still
        // alive when the second rewrite reads it.
        stub = with_mail;
        rewrite.drop_signature = false;  // dropped already, when it was there
      }
      pe::RewrittenImage parts = pe::RewriteResource(stub, FormType(), FormName(), 0, form_stream, rewrite);
      layout.head = std::move(parts.head);
      layout.tail = std::move(parts.tail);
      layout.dropped_signature = parts.dropped_signature || dropped_before;
      return layout;
    }
  }
  return layout;
}

std::vector<uint8_t> EmbedFormStreamToBuffer(Container container, std::span<const uint8_t> stub,
                                             std::span<const uint8_t> form_stream, const EmbedOptions& options) {
  // `stub` is passed by value as a span, so a PE rewrite that redirects its own copy leaves this
  // one on the original bytes; stub_bytes counts from the start of that original.
  const PackageLayout layout = EmbedFormStream(container, stub, form_stream, options);
  std::vector<uint8_t> out;
  out.reserve(layout.stub_bytes + layout.head.size() + form_stream.size() + layout.tail.size());
  out.insert(out.end(), stub.begin(), stub.begin() + static_cast<std::ptrdiff_t>(layout.stub_bytes));
  out.insert(out.end(), layout.head.begin(), layout.head.end());
  out.insert(out.end(), form_stream.begin(), form_stream.end());
  out.insert(out.end(), layout.tail.begin(), layout.tail.end());
  return out;
}

}  // namespace qorn::package
