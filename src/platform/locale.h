// The user's language and locale-aware text comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorn::platform {

// The user's default language identifier (primary language in the low 10
// bits, sublanguage in the 6 above), or nothing when it cannot be determined.
// On Windows GetUserDefaultLangID; on POSIX a host model, English (US) unless
// a test sets another.
std::optional<uint16_t> UserDefaultLangId();
void SetUserDefaultLangIdForTesting(std::optional<uint16_t> lang_id);
void ResetUserDefaultLangIdForTesting();

// True when both texts are equal without regard to letter case, compared as
// zero-terminated strings (CompareStringA, locale 0, NORM_IGNORECASE on
// Windows; the letters of code page 1252 folded on POSIX).
bool TextEqualsIgnoreCase(std::string_view a, std::string_view b);

// A key of `text` for TextEqualsIgnoreCase: two texts have equal keys exactly
// when they compare equal, so that a hash or a sorted index finds a text's
// partner without comparing it with every other one (LCMapStringA, locale 0,
// LCMAP_SORTKEY | NORM_IGNORECASE on Windows; the text up to its first zero
// with the letters of code page 1252 folded on POSIX). Time is linear in the
// text's length.
std::string TextKeyIgnoreCase(std::string_view text);

}  // namespace qorn::platform
