/*
 * Judges whether a text is a support address and fetches the one a package carries.
 * SupportMailProblem alone decides: it splits the text at its one '@', has a helper check each
 * half, and returns an empty string for a good address or the reason against it.
 * SupportMailFromBytes turns that verdict into the address or nothing, and OwnSupportMail feeds it
 * the running program's resource. LocateSupportMail only finds the bytes in a package file and
 * leaves their content unchecked.
 */
#include "package/support_mail.h"

#include <cstring>

#include "package/overlay.h"
#include "package/own_form.h"
#include "pe/pe_image.h"

namespace qorn::package {
namespace {

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsLocalCharacter(char c) {
  // strchr also matches the terminating zero of its list, so without the test for '\0' a zero byte
  // would pass as a permitted character.
  return IsLetterOrDigit(c) || (c != '\0' && std::strchr("!#$%&'*+/=?^_`{|}~-", c) != nullptr);
}

std::string LocalPartProblem(std::string_view local) {
  if (local.empty()) return "nothing stands before the '@'";
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
    return "the part before the '@' starts or ends with a dot or holds two in a row";
  }
  for (const char c : local) {
    if (c != '.' && !IsLocalCharacter(c)) return "the part before the '@' holds a character an address cannot have";
  }
  return {};
}

std::string DomainProblem(std::string_view domain) {
  if (domain.empty()) return "nothing stands after the '@'";
  size_t start = 0;
  for (;;) {
    const size_t dot = domain.find('.', start);
    // With npos as the length, substr takes the rest as the last label. "a." gives "a", then start
    // 2, the end of the text, where substr still works and yields the empty label that is refused.
    const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty()) return "the domain has an empty part";
    if (label.front() == '-' || label.back() == '-') return "a part of the domain starts or ends with a hyphen";
    for (const char c : label) {
      if (c != '-' && !IsLetterOrDigit(c)) return "the domain holds a character a domain cannot have";
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::string SupportMailProblem(std::string_view text) {
  if (text.size() > kMaxSupportMailSize) return "it is longer than 254 characters";
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return "it holds no '@'";
  if (text.find('@', at + 1) != std::string_view::npos) return "it holds more than one '@'";
  if (std::string problem = LocalPartProblem(text.substr(0, at)); !problem.empty()) return problem;
  return DomainProblem(text.substr(at + 1));
}

std::string SupportMailFromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxSupportMailSize) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return SupportMailProblem(text).empty() ? std::string(text) : std::string();
}

std::optional<std::span<const uint8_t>> LocateSupportMail(std::span<const uint8_t> file) noexcept {
  try {
    // A file with the MZ mark is settled in this branch, found or not; it is never tried as ELF.
    if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') {
      const pe::PeImage image(file);
      const auto leaf = image.FindResource(pe::ResourceId::Number(pe::kResourceTypeRcData),
                                           pe::ResourceId::Name(kSupportMailResourceName16), std::nullopt);
      if (!leaf) return std::nullopt;
      return image.ResourceData(*leaf);
    }
    // The literal is split because 'E' is a hex digit: "\x7fELF" in one piece would read it as
    // part of the escape.
    if (file.size() >= 4 && std::memcmp(file.data(),
                                        "\x7f"
                                        "ELF",
                                        4) == 0) {
      return FindOverlay(file, kSupportMailResourceName);
    }
  } catch (...) {
    // A damaged PE file or overlay carries no address.
  }
  return std::nullopt;
}

std::string OwnSupportMail() noexcept {
  try {
    if (const auto bytes = OwnResource(kSupportMailResourceName)) return SupportMailFromBytes(*bytes);
  } catch (...) {
    // No memory for the text: no recipient.
  }
  return {};
}

}  // namespace qorn::package
