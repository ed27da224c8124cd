// Building a package: the items named on the command line, the form stream
// a package carries (the window "Form1" of class TForm1 with the storage
// "mxStorage1", the timer "Timer1" and the single-instance component
// "mxOneInstance1", with the values the launcher expects), and the stub a
// target's package starts from.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/stored_item.h"

namespace patchpack {

class Progress;

enum class Target { kWin32, kWin64, kNative };

// One ITEM argument: PATH[,name=NAME][,file=FILENAME][,level=none|fastest|default|max].
struct ItemArgument {
  std::string path;
  std::string name;       // empty: the collection's default name
  std::string file_name;  // empty: PATH's base name
  qorn::storage::TCompressionLevel level = qorn::storage::clDefault;
};

// Parses one ITEM. A comma that does not start a known option stays part of
// PATH. Throws std::invalid_argument (bad usage) for an empty path, an empty
// value, or an unknown level.
ItemArgument ParseItemArgument(const std::string& text);

// The final Name and FileName of every item, as the collection will hold
// them: an explicit name, or the default name ("mxStoredItem%d", the first
// free number when the item is added). Throws CommandError naming the later
// item's path when two items share a Name or a FileName (ASCII case
// ignored), or an item's FileName is empty or is refused by
// storage::CheckStoredFileName (a path part, "..", a device, a drive, ...).
// Time is linear in the number of items.
void ResolveItemNames(std::vector<ItemArgument>& items);

// Everything a build is asked for. A new build option is a field here that
// the command line fills and the build steps below read.
struct BuildOptions {
  std::string out;  // the package file to write
  Target target = Target::kWin32;
  std::string stub;                 // the launcher stub; empty: DefaultStubPath(target)
  bool force = false;               // drop a signed stub's signature instead of refusing it
  std::vector<ItemArgument> items;  // resolved (ResolveItemNames), in package order
  // Where the crash reporter's "mail bug report" goes (package/support_mail.h);
  // empty: the package carries none and the mail opens with no recipient.
  std::string support_mail;
  // Threads that compress the items, each item on one (0: one per
  // processor). The package's bytes are the same for every number.
  unsigned jobs = 0;
};

// Compresses every item and writes the package's form stream. Throws
// CommandError for an input that cannot be opened, is 2 GiB or larger, or
// when the items' total sizes pass 2 GiB; `progress` counts input bytes.
std::vector<uint8_t> BuildFormStream(const BuildOptions& options, Progress* progress);

// The default stub file of `target` in the folder of the patchpack program:
// stubs/launcher-win32.exe, stubs/launcher-win64.exe, stubs/launcher-native.
std::string DefaultStubPath(Target target);

// Checks that the stub is a launcher program for the target and writes the
// package (the stub with `form_stream` embedded, package/container.h) to
// options.out, in pieces. PE: a GUI executable (not a DLL) of the target's
// machine; a signed stub is refused unless options.force, which drops the
// signature with a warning on stderr. Linux: an ELF program; an existing
// overlay is replaced. Throws CommandError; options.out is then untouched.
void WritePackage(const BuildOptions& options, const std::vector<uint8_t>& form_stream, Progress* progress);

}  // namespace patchpack
