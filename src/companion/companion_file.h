// The updater's companion file ("Updater.PVS"): what the updater applies,
// where, and under which overwrite mode. It lies beside the updater and the
// patch archive in the folder the package unpacks into.
//
// Layout (little-endian; every text is 8-bit ANSI without zero bytes):
//
//   Offset Width Field          Meaning
//   0      4     Magic          "QPVS"
//   4      2     FormatVersion  uint16; this reader knows 1
//   6      2     reserved       zero
//   8      4     BodySize       uint32: N, the bytes after this 16-byte header
//   12     4     BodyCrc32      CRC-32 (zlib's crc32) of the N body bytes
//   16     N     Body:
//                  1  Overwrite    uint8: owAlways 0 ... owVersionDate 4
//                  T  ArchiveName  the patch archive's file name, beside this
//                                  file ("files.1"); no folder part
//                  T  Target       the target folder as a location text: a
//                                  path specifier name and a rest
//                                  ("psProgramFiles\Velmora XQV")
//                  2  EntryCount   uint16
//                  T  Entry        EntryCount times: a stored name to apply;
//                                  none means every file of the archive
//   where T is a uint16 length followed by that many characters.
//
// The file ends with the body: nothing may follow it.
//
// Fuzz target: tests/fuzz/companion_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors/library_errors.h"
#include "platform/sha256.h"
#include "version/overwrite_type.h"

namespace qorn::companion {

// A companion file that is missing, unreadable or damaged.
class ECompanionFile : public errors::EQornwellAbnormal {
 public:
  using EQornwellAbnormal::EQornwellAbnormal;
  const char* ClassName() const override { return "ECompanionFile"; }
};

inline constexpr char kCompanionFileName[] = "Updater.PVS";
inline constexpr char kDefaultArchiveName[] = "files.1";
inline constexpr char kDefaultTarget[] = "psProgramFiles\\Velmora XQV";
inline constexpr uint16_t kCompanionFormatVersion = 1;
inline constexpr size_t kCompanionHeaderSize = 16;
// Largest body accepted: room for the archive's 2,000 stored names and more.
inline constexpr size_t kMaxCompanionBody = 1 << 20;
inline constexpr size_t kMaxCompanionText = 0xFFFF;

// What one operation of a format-2 companion file does to its file.
enum class TOperationKind : uint8_t {
  okWrite = 1,   // the file becomes archive entry Entry's data
  okDelta = 2,   // the file becomes archive entry Entry's delta applied to the installed file
  okRemove = 3,  // the file is removed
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
  // 2: the Operations of an update from one release to the next.
  uint16_t FormatVersion = kCompanionFormatVersion;
  version::TOverwriteType Overwrite = version::owAlways;  // format 1
  std::string ArchiveName = kDefaultArchiveName;
  std::string Target = kDefaultTarget;
  std::vector<std::string> Entries;  // format 1; empty: every stored file
  // Format 2: texts for messages and the log ("Velmora XQV", "2.0", "2.1"),
  // and the operations, at most one per path (letter case aside).
  std::string Product;
  std::string FromVersion;
  std::string ToVersion;
  std::vector<TOperation> Operations;

  bool operator==(const TCompanion&) const = default;
};

// The file's bytes. Throws ECompanionFile when a field cannot be stored:
// an overwrite mode other than 0-4, an archive name that is empty or has a
// folder part, an empty target, a text with a zero byte or longer than
// 65,535 characters, more than 65,535 entries, or a body over the limit.
std::vector<uint8_t> SerializeCompanion(const TCompanion& companion);

// Reads a companion file's bytes. Throws ECompanionFile "The companion file
// is damaged: <what>" naming the first thing wrong, and the same rules as
// SerializeCompanion for the fields.
TCompanion ParseCompanion(std::span<const uint8_t> bytes);

// Reads the file at `path`. Throws ECompanionFile "The companion file %s is
// missing" when it does not exist, "Cannot read the companion file %s" when it
// cannot be read, and ParseCompanion's errors (with the path added).
TCompanion ReadCompanionFile(const std::string& path);

// Writes the file at `path`, replacing it. Throws ECompanionFile for a field
// SerializeCompanion refuses and "Cannot write the companion file %s" when
// the file cannot be written.
void WriteCompanionFile(const std::string& path, const TCompanion& companion);

// The names used on command lines for the overwrite modes 0-4: "always",
// "never", "version", "date", "versiondate". ParseOverwriteName returns false
// for any other text.
const char* OverwriteName(version::TOverwriteType mode);
bool ParseOverwriteName(const std::string& name, version::TOverwriteType* mode);

}  // namespace qorn::companion
