// Deciding an update before anything is written: where it goes, which stored
// files it applies, and which installed files it replaces or keeps. Every
// check that can refuse a package runs here, so that a refusal leaves the
// installed product untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "companion/companion_file.h"
#include "update/update_files.h"

namespace qorn::update {

// A location text expanded: the whole path, and what its specifier alone gave
// (empty when the specifier names no folder on this machine).
struct ExpandedLocation {
  std::string path;
  std::string specifier_path;
};

// Turns a location text ("psProgramFiles\Velmora XQV") into a folder path.
using ExpandLocationFunc = std::function<ExpandedLocation(const std::string& location)>;

struct UpdateTarget {
  std::string folder;     // a full path in this system's form
  bool per_user = false;  // the current user's own folder: never worth an administrator prompt
};

// Expands `location` and checks the result. Throws EBadPackage when its
// specifier names no folder on this machine, when the path is not a full
// path (Windows; elsewhere a relative path is taken from the current folder,
// which stands in for the drive), has "." or ".." folders, or names the root
// of a drive, the Windows folder or the system folder; and what the
// expansion throws (IEPathSpecifier for an unknown specifier).
UpdateTarget ResolveTarget(const std::string& location, const ExpandLocationFunc& expand_location);

// Refuses, with EBadPackage, a target folder whose staging folder's files
// (for `files` files) would have paths longer than this system allows.
void CheckTargetPathFits(const std::string& target, size_t files);

struct PlannedFile {
  std::string stored_name;
  std::string name;           // the file's name in the target folder (host text)
  int32_t original_size = 0;  // its size once unpacked
  bool installed = false;     // a file of that name is in the target folder
  bool write = false;         // it is written: new, or replacing the installed file
};

// The stored files that `companion` names (every file of the archive when it
// names none), in its order, each decided against the installed file under
// the companion's overwrite mode. Reads the archive's headers and the
// installed files; writes nothing.
// Throws EBadPackage when the archive cannot be read, an entry is not stored,
// a stored name does not give a plain file name, or two entries land on one
// target name; EFileInUse when an installed file to be replaced is held by a
// running program; EElevationRequired when this user may not replace one;
// EUpdateFailed when an installed file cannot be compared.
std::vector<PlannedFile> PlanFiles(const companion::TCompanion& companion, const std::string& archive_path,
                                   const std::string& target, UpdateFiles& files);

}  // namespace qorn::update
