// Deciding an update before anything is written: where it goes, which stored
// files it applies, and which installed files it replaces or keeps. Every
// check that can refuse a package runs here, so that a refusal leaves the
// installed product untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/file_headers.h"
#include "companion/companion_file.h"
#include "platform/sha256.h"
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
  enum class Action {
    kKeep,    // the installed file stays (or is missing and stays so)
    kWrite,   // the archive entry's data becomes the file
    kDelta,   // the archive entry's delta applied to the installed file becomes the file
    kRemove,  // the installed file is removed
  };
  std::string stored_name;  // the archive entry of kWrite and kDelta (for messages: its stored name)
  // The file's path relative to the target folder, in host text with this
  // system's separators: a plain name for format 1, subfolders for format 2.
  std::string name;
  int32_t original_size = 0;  // the entry's size once unpacked
  double file_date = 0;       // the entry's date, which the written file gets
  bool installed = false;     // a file of that path is in the target folder
  Action action = Action::kKeep;
  // The installed file's SHA-256 as the plan found it (format 2, installed files).
  platform::Sha256Digest installed_sha256{};
  // What the written file must be, checked once it is staged (format 2).
  bool result_known = false;
  int64_t result_size = 0;
  platform::Sha256Digest result_sha256{};

  bool Writes() const { return action == Action::kWrite || action == Action::kDelta; }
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

// The operations of a format-2 companion file (an update from one release
// to the next), each decided against the installed file: a file that is
// already as the new release has it is kept ("done"), one that is the old
// release's is written or removed, one that is neither stops the update.
// Reads the archive's headers and hashes the installed files; writes nothing.
// Throws, before anything is written and before an administrator is asked
// for: EBadPackage as PlanFiles does, and for an operation whose path passes
// through a link or junction in the target folder, is too long, is another
// name of an installed file, or whose entry is missing or not that file's;
// ENotBaseRelease for an installed file that is not the one the patch was
// made from (naming it and the releases); EFileInUse, EElevationRequired and
// EUpdateFailed as PlanFiles does.
//
// Where the new release has a file in place of a folder, that folder and the
// folders in it (relative to the target, innermost first) go to
// `vacated_folders`: the update removes every file in them, and the commit
// removes the folders before it puts the file there. A folder that holds
// anything else stops the update (EUpdateFailed), as does a file in the way
// of a folder that the update does not remove.
std::vector<PlannedFile> PlanRelease(const companion::TCompanion& companion, const std::string& archive_path,
                                     const std::string& target, UpdateFiles& files,
                                     std::vector<std::string>* vacated_folders = nullptr);

// The checks both plans make, before anything is written. The first refuses
// (EBadPackage) an archive whose entries `indexes` lie in volumes that are
// missing or shorter than the headers say: a package that lacks a part must
// not stop the update half-way through its unpacking.
void CheckArchiveVolumes(const archive::TFileHeaders& headers, const std::vector<int32_t>& indexes,
                         const std::string& archive_path, int64_t offset);
// Room on the disk for the staged files (the installed ones are only
// renamed) and the journal (EUpdateFailed), then whether this user may change
// what is replaced or removed (EFileInUse, EElevationRequired after every
// other refusal, EUpdateFailed).
void CheckFreeSpaceAndAccess(const std::vector<PlannedFile>& plan, const std::string& target, UpdateFiles& files);

// The folders inside the target that writing `plan` needs and that do not
// exist yet, relative to the target, outer first.
std::vector<std::string> MissingSubfolders(const std::vector<PlannedFile>& plan, const std::string& target);

}  // namespace qorn::update
