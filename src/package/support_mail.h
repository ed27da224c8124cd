// The support address a package carries: where the crash reporter's "mail
// bug report" sends its mail. The maker sets it per package (patchpack build
// --support-mail); a package without one opens the mail with no recipient.
//
//   PE (Windows)   the RT_RCDATA resource "SUPPORTMAIL", language neutral
//   ELF (Linux)    the overlay "SUPPORTMAIL" (overlay.h)
//
// Content: the address as ASCII text, 3 to 254 bytes, no terminating zero.
// An address is local-part "@" domain: the local part of letters, digits,
// dots (not first, last or doubled) and !#$%&'*+/=?^_`{|}~- ; the domain of
// dot-separated labels of letters, digits and hyphens (none empty, none
// starting or ending with a hyphen). The reader checks every byte and takes
// nothing else: a damaged package gets no recipient, never a part of one.
// Its time is linear in the resource's size, which it refuses past 254 bytes.
//
// Fuzz target: tests/fuzz/package_locator_fuzzer.cc.
//
// The address lives beside the form stream rather than in it: the crash
// reporter starts before the form is read, and a package whose form stream
// is damaged must still report to its maker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qorn::package {

inline constexpr char kSupportMailResourceName[] = "SUPPORTMAIL";
inline constexpr char16_t kSupportMailResourceName16[] = u"SUPPORTMAIL";
inline constexpr size_t kMaxSupportMailSize = 254;

// Empty when `text` is a support address as described above; otherwise why
// it is none, for a maker's error message ("it holds no '@'", ...).
std::string SupportMailProblem(std::string_view text);

// The address that the bytes of a SUPPORTMAIL resource hold, or empty when
// they hold none that is valid. Never throws for any input.
std::string SupportMailFromBytes(std::span<const uint8_t> bytes);

// The SUPPORTMAIL resource (PE) or overlay (ELF) of a package file's bytes,
// as it is stored; none when the file carries none or is no PE or ELF file.
// Never throws for any input.
std::optional<std::span<const uint8_t>> LocateSupportMail(std::span<const uint8_t> file) noexcept;

// The support address the running program carries, or empty. Never throws.
std::string OwnSupportMail() noexcept;

}  // namespace qorn::package
