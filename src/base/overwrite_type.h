// What extraction does when the target file exists already: the archive
// component's overwrite mode, also the mode of the version and date
// comparison that decides it (version/version_resource.h) and the mode a
// companion file records. The numbers are fixed: files store them.
//
// The names are how command lines and texts spell the modes: "always",
// "never", "version", "date", "versiondate", "ask". Header only; no
// allocation.
#pragma once

#include <string_view>

namespace qorn::base {

enum TOverwriteType : int {
  owAlways = 0,       // replace
  owNever = 1,        // keep
  owVersion = 2,      // replace when the candidate's version is newer
  owDate = 3,         // replace when the candidate's date is later
  owVersionDate = 4,  // by version; by date when the versions are equal
  owAsk = 5,          // ask the user
};

inline constexpr std::string_view kOverwriteNames[] = {"always", "never", "version", "date", "versiondate", "ask"};

// The modes a command line or a file may name: all but owAsk, which needs a
// user to ask.
inline constexpr TOverwriteType kNamedOverwriteModes[] = {owAlways, owNever, owVersion, owDate, owVersionDate};

constexpr bool IsNamedOverwriteMode(int value) {
  for (const TOverwriteType mode : kNamedOverwriteModes) {
    if (mode == value) return true;
  }
  return false;
}

// The name of `mode`; "unknown" for a number outside the enumeration.
constexpr std::string_view OverwriteName(TOverwriteType mode) {
  return mode >= owAlways && mode <= owAsk ? kOverwriteNames[mode] : "unknown";
}

// The mode among kNamedOverwriteModes that `name` spells exactly; false for
// any other text (also "ask" and other letter case).
constexpr bool ParseOverwriteName(std::string_view name, TOverwriteType* mode) {
  for (const TOverwriteType candidate : kNamedOverwriteModes) {
    if (name == OverwriteName(candidate)) {
      *mode = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace qorn::base
