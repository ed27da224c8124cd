// What extraction does when the target file already exists; also the mode of
// the version and date comparison that decides it. The numbers are fixed.
#pragma once

namespace qorn::version {

enum TOverwriteType : int {
  owAlways = 0,       // replace
  owNever = 1,        // keep
  owVersion = 2,      // replace when the candidate's version is newer
  owDate = 3,         // replace when the candidate's date is later
  owVersionDate = 4,  // by version; by date when the versions are equal
  owAsk = 5,          // ask the user
};

}  // namespace qorn::version
