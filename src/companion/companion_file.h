// The updater's companion file ("Updater.PVS"): what the updater applies,
// where, and how. It lies beside the updater and the patch archive in the
// folder the package unpacks into. Two formats share one header: format 1
// names stored files of the archive to extract under an overwrite mode;
// format 2 lists the operations of an update from one release of a product
// to the next, each on one file given by its path inside the target folder.
//
// Layout (little-endian; every text is 8-bit ANSI without zero bytes):
//
//   Offset Width Field          Meaning
//   0      4     Magic          "QPVS"
//   4      2     FormatVersion  uint16: 1 or 2; 3 and 4 are formats 1 and 2
//                               with Settings
//   6      2     Settings       uint16: zero in formats 1 and 2; in formats 3
//                               and 4 not zero: bits 0-1 the UI mode (0 full,
//                               1 progress, 2 silent), bit 2 CloseApps, the
//                               other bits zero
//   8      4     BodySize       uint32: N, the bytes after this 16-byte header;
//                               at most 1 MiB in format 1, 16 MiB in format 2
//   12     4     BodyCrc32      CRC-32 (zlib's crc32) of the N body bytes
//   16     N     Body, by FormatVersion (3 as 1, 4 as 2):
//
// The settings were added after formats 1 and 2 had readers, which took the
// field at offset 6 as reserved and never looked at it: a package whose
// maker chose a silent run would have shown its windows and waited for a
// click there. So a file with settings other than the defaults (full UI,
// no closing of programs) carries format 3 or 4, which those readers refuse,
// and a file with the defaults is written as before, byte for byte.
//
// Body of format 1:
//
//   Width Field        Meaning
//   1     Overwrite    uint8: owAlways 0 ... owVersionDate 4
//   T     ArchiveName  the patch archive's file name, beside this file
//                      ("files.1"); no folder part
//   T     Target       the target folder as a location text: a path
//                      specifier name and a rest ("psProgramFiles\Velmora XQV")
//   2     EntryCount   uint16
//   T     Entry        EntryCount times: a stored name to apply; none means
//                      every file of the archive
//
// Body of format 2:
//
//   Width Field           Meaning
//   1     Overwrite       uint8: as in format 1, the maker's choice, carried
//   T     ArchiveName     as in format 1
//   T     Target          as in format 1
//   T     Product         the product's name for messages and the log
//                         ("Velmora XQV"); may be empty
//   T     FromVersion     the release the update was made from ("2.0"); may be empty
//   T     ToVersion       the release it makes ("2.1"); may be empty
//   4     OperationCount  uint32, at most kMaxOperations
//   OperationCount times, an operation:
//     1   Kind            uint8: okWrite 1, okDelta 2, okRemove 3
//     T   Path            the file inside the target folder (CheckRelativePath)
//     4   Entry           int32, 0 to 2^31-1: the archive entry (0-based, in
//                         the archive's order); only for okWrite and okDelta
//     S   Before          the installed file the update was made from
//     S   After           the file after the update
//
// where T is a uint16 length followed by that many characters, and S a
// file's state: 1 byte Exists (0 or 1), and only when it is 1, an int64 Size
// (0 to 2^63-1) and the 32 bytes of the file's SHA-256.
//
// The file ends with the body: nothing may follow it. In format 2, okWrite
// has an After file, okDelta a Before and an After file, okRemove a Before
// and no After file; no two operations name one path (letter case aside, as
// Windows compares names, code page 1252 letters included), no path is a
// folder of another path that is a file at the same time (before or after
// the update), and no path lies in the updater's staging folder.
//
// Bounds: reading takes time linear in the file's size (the checks across
// operations sort them: n log n in their count) and memory at most about
// three times its size; the largest file read is 16 MiB and its header.
//
// Fuzz target: tests/fuzz/companion_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/overwrite_type.h"
#include "errors/library_errors.h"
#include "platform/sha256.h"
#include "qorn_version.h"

namespace qorn::companion {

// A companion file that is missing, unreadable or damaged.
class ECompanionFile : public errors::EQornwellAbnormal {
 public:
  using EQornwellAbnormal::EQornwellAbnormal;
  const char* ClassName() const override { return "ECompanionFile"; }
};

inline constexpr char kCompanionFileName[] = "Updater.PVS";
inline constexpr char kDefaultArchiveName[] = "files.1";
inline constexpr char kDefaultTarget[] = "psProgramFiles\\" QORN_PRODUCT_NAME;
inline constexpr uint16_t kCompanionFormatVersion = 1;
// The format of an update from one release to the next.
inline constexpr uint16_t kReleaseFormatVersion = 2;
// What FormatVersion in the header adds to a format that carries settings
// (update/updater_core.h reads them): format 3 is format 1 with settings.
inline constexpr uint16_t kSettingsFormatOffset = 2;
inline constexpr size_t kCompanionHeaderSize = 16;
// Largest body accepted in format 1: room for the archive's 2,000 stored
// names and more.
inline constexpr size_t kMaxCompanionBody = 1 << 20;
// Largest body accepted in format 2: room for about 100,000 operations on
// paths of 60 characters.
inline constexpr size_t kMaxReleaseCompanionBody = 16 << 20;
inline constexpr size_t kMaxCompanionText = 0xFFFF;
// The most operations of format 2: each takes at least 46 bytes.
inline constexpr size_t kMaxOperations = kMaxReleaseCompanionBody / 46;
// The longest path of an operation: a full path on Windows holds at most
// 259 characters, and the shortest target folder ("C:\x") with the
// separator after it takes five of them.
inline constexpr size_t kMaxRelativePathLength = 254;
// The folder the updater stages an update in, inside the target folder
// (update/staging.h): no operation may reach into it.
inline constexpr char kStagingFolderName[] = ".update-staging";

// What one operation of a format-2 companion file does to its file.
enum class TOperationKind : uint8_t {
  okWrite = 1,   // the file becomes archive entry Entry's data
  okDelta = 2,   // the file becomes archive entry Entry's delta applied to the installed file
  okRemove = 3,  // the file is removed
};

// What the updater shows while it works (the maker's choice).
enum class TUiMode : uint8_t {
  umFull = 0,      // the progress window, questions to the user, the end message
  umProgress = 1,  // the progress window only; questions decided by the package's settings
  umSilent = 2,    // nothing at all; questions decided by the package's settings
};

// What a file of the target folder is, or must be: missing, or present with
// exactly this size and SHA-256.
struct TFileState {
  bool Exists = false;
  int64_t Size = 0;
  platform::Sha256Digest Sha256{};

  bool operator==(const TFileState&) const = default;
};

// One file of an update made from two releases.
struct TOperation {
  TOperationKind Kind = TOperationKind::okWrite;
  // Relative to the target folder, folder parts separated by '\', code page
  // 1252; every part a plain file name, so the whole never leaves the folder.
  std::string Path;
  // The archive entry (0-based, in the archive's order) of okWrite and okDelta.
  int32_t Entry = -1;
  // The installed file the patch was made from: missing for a file the new
  // release adds, else the old release's file (okDelta: its delta's base).
  TFileState Before;
  // The file after the update: the new release's file; missing for okRemove.
  TFileState After;

  bool operator==(const TOperation&) const = default;
};

struct TCompanion {
  // 1: the stored files of the archive (all, or Entries) under Overwrite;
  // 2: the Operations of an update from one release to the next. (The
  // header's 3 and 4 are these with settings: UiMode and CloseApps.)
  uint16_t FormatVersion = kCompanionFormatVersion;
  // Format 1: how each stored file meets an installed one; format 2 carries
  // the maker's choice for the updater.
  base::TOverwriteType Overwrite = base::owAlways;
  std::string ArchiveName = kDefaultArchiveName;
  std::string Target = kDefaultTarget;
  std::vector<std::string> Entries;  // format 1; empty: every stored file
  // Format 2: texts for messages and the log ("Velmora XQV", "2.0", "2.1"),
  // and the operations, at most one per path (letter case aside).
  std::string Product;
  std::string FromVersion;
  std::string ToVersion;
  std::vector<TOperation> Operations;
  // Both formats: what the updater shows, and whether a run that asks no
  // one may close programs that hold files of the update (those the system
  // can start again) and start them again afterwards.
  TUiMode UiMode = TUiMode::umFull;
  bool CloseApps = false;

  bool operator==(const TCompanion&) const = default;
};

// Nothing for a path an operation of format 2 may name; otherwise why it is
// refused, as text that follows the path in a message ("has a part \"CON\"
// that names a device"). A sound path is relative to the target folder, at
// most kMaxRelativePathLength characters, its parts separated by '\' and
// each a plain file name (base::CheckPlainFileName: no "..", drive, stream,
// device, trailing dot or blank, control or reserved character), so that the
// whole can never name anything outside the target folder; and its first
// part is not the staging folder (nor "UPDATE~N", the short name Windows
// gives it). Linear in the path's length; never throws.
std::optional<std::string> CheckRelativePath(std::string_view path);

// The key under which Windows finds `path`: every letter of code page 1252
// in lower case. Two paths name one file when their keys are equal.
std::string PathKey(std::string_view path);

// The file's bytes: format 1 or 2, or 3 or 4 when UiMode or CloseApps are
// not the defaults. Throws ECompanionFile when a field cannot be stored:
// a format other than 1 or 2, an overwrite mode other than 0-4, a UI mode
// other than those of TUiMode, an archive
// name that is empty or has a folder part, an empty target, a text with a
// zero byte or longer than 65,535 characters, more than 65,535 entries, or
// a body over the limit; in format 1, operations or release texts; in
// format 2, entries, or an operation that breaks the rules above (a path
// CheckRelativePath refuses, two operations on one path, an entry index
// with okRemove or none with okWrite/okDelta, states the kind does not
// allow, a missing file with a size or digest).
std::vector<uint8_t> SerializeCompanion(const TCompanion& companion);

// Reads a companion file's bytes. Throws ECompanionFile "The companion file
// is damaged: <what>" naming the first thing wrong, and the same rules as
// SerializeCompanion for the fields. Takes the time and memory said at the
// top of this file.
TCompanion ParseCompanion(std::span<const uint8_t> bytes);

// Reads the file at `path`. Throws ECompanionFile "The companion file %s is
// missing" when it does not exist, "Cannot read the companion file %s" when it
// cannot be read, and ParseCompanion's errors (with the path added).
TCompanion ReadCompanionFile(const std::string& path);

// Writes the file at `path`, replacing it. Throws ECompanionFile for a field
// SerializeCompanion refuses and "Cannot write the companion file %s" when
// the file cannot be written.
void WriteCompanionFile(const std::string& path, const TCompanion& companion);

// The names used on command lines and in the log for the UI modes: "full",
// "progress", "silent". ParseUiModeName returns false for any other text.
const char* UiModeName(TUiMode mode);
bool ParseUiModeName(const std::string& name, TUiMode* mode);

}  // namespace qorn::companion
