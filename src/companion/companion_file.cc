#include "companion/companion_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/code_page.h"
#include "base/path_text.h"
#include "base/stored_name.h"
#include "base/zlib_codec.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/last_error.h"

namespace qorn::companion {
namespace {

constexpr uint8_t kMagic[4] = {'Q', 'P', 'V', 'S'};
constexpr uint16_t kUiModeBits = 0x0003;
constexpr uint16_t kCloseAppsBit = 0x0004;
constexpr int kHighestUiMode = static_cast<int>(TUiMode::umSilent);

// The header's Settings field of `companion`: zero for the defaults.
uint16_t SettingsOf(const TCompanion& companion) {
  return static_cast<uint16_t>(static_cast<uint16_t>(companion.UiMode) | (companion.CloseApps ? kCloseAppsBit : 0));
}
// The smallest operation of format 2: a kind, a path of one character, an
// installed file and no file after it (okRemove).
constexpr size_t kMinOperationSize = 1 + 3 + 41 + 1;
static_assert(kMaxOperations * kMinOperationSize <= kMaxReleaseCompanionBody);

// What is wrong with the archive's name, which names a file beside the
// companion file, or nothing: a name that reaches another folder "has a
// folder part"; a device, a trailing dot or blank and a control byte are
// refused as the file-name rules say (a zero byte is left to the text rule).
std::string ArchiveNameProblem(const std::string& name) {
  const std::optional<std::string_view> fault = base::CheckStoredName(name);
  if (!fault) return std::string();
  // These texts are compared with the ones CheckStoredName returns; if the wording changes there,
  // it must change here too, or these names get the general message below.
  if (*fault == "has a folder part" || *fault == "names a folder" || *fault == "has a drive or a stream (':')") {
    return errors::Format("the archive name '%s' has a folder part", name);
  }
  // CheckStoredName looks for control bytes before its other rules, so a name with a zero byte
  // comes here whatever else is wrong with it. Returning nothing lets FieldProblem go on to
  // bad_text, which refuses it.
  if (name.find('\0') != std::string::npos) return std::string();
  return errors::Format("the archive name '%s' %s", name, std::string(*fault));
}

bool BadText(const std::string& text) {
  return text.size() > kMaxCompanionText || text.find('\0') != std::string::npos;
}

// True for the staging folder's name and for the short names Windows may
// give it ("UPDATE~1", "UPDAT~12", "UP3F2A~1": at most eight characters
// without a dot, beginning with "UP", '~' and digits at the end).
bool NamesStagingFolder(std::string_view part) {
  if (base::AsciiEqualsIgnoreCase(part, kStagingFolderName)) return true;
  if (part.size() > 8 || part.find('.') != std::string_view::npos) return false;
  if (part.size() < 4 || !base::AsciiEqualsIgnoreCase(part.substr(0, 2), "UP")) return false;
  const size_t tilde = part.rfind('~');
  if (tilde == std::string_view::npos || tilde + 1 == part.size()) return false;
  return part.find_first_not_of("0123456789", tilde + 1) == std::string_view::npos;
}

const char* KindVerb(TOperationKind kind) {
  switch (kind) {
    case TOperationKind::okWrite: return "writes";
    case TOperationKind::okDelta: return "patches";
    case TOperationKind::okRemove: return "removes";
  }
  return "names";
}

// `path`'s key with every '\\' made the lowest byte no name holds, so that
// in sorted keys the files inside a folder follow the folder's own name
// directly.
std::string FolderOrderKey(std::string_view path) {
  std::string key = PathKey(path);
  for (char& c : key) {
    if (c == '\\') c = '\x01';
  }
  return key;
}

// Among the operations whose `state` exists, one whose path is a folder of
// another's: that file would have to be a folder too. Returns the message,
// or nothing.
std::string FileAndFolderProblem(const std::vector<TOperation>& operations, TFileState TOperation::*state,
                                 const char* when) {
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < operations.size(); ++i) {
    if ((operations[i].*state).Exists) keys.emplace_back(FolderOrderKey(operations[i].Path), i);
  }
  std::sort(keys.begin(), keys.end());
  for (size_t i = 1; i < keys.size(); ++i) {
    const std::string& folder = keys[i - 1].first;
    const std::string& inside = keys[i].first;
    if (inside.size() > folder.size() && inside.compare(0, folder.size(), folder) == 0 &&
        inside[folder.size()] == '\x01') {
      const size_t a = keys[i - 1].second;
      const size_t b = keys[i].second;
      return errors::Format("operation %d has %s as a file %s the update, and operation %d has a file inside it",
                            static_cast<int64_t>(a + 1), operations[a].Path, when, static_cast<int64_t>(b + 1));
    }
  }
  return std::string();
}

// The rules of one operation of format 2, the `index`-th. Returns what is
// wrong, or nothing.
std::string OperationProblem(const TOperation& op, size_t index) {
  const auto number = static_cast<int64_t>(index + 1);
  const bool known =
      op.Kind == TOperationKind::okWrite || op.Kind == TOperationKind::okDelta || op.Kind == TOperationKind::okRemove;
  if (!known) return errors::Format("operation %d has the unknown kind %d", number, static_cast<int64_t>(op.Kind));
  if (op.Path.find('\0') != std::string::npos) {
    return errors::Format("the path of operation %d holds a zero byte", number);
  }
  if (const std::optional<std::string> fault = CheckRelativePath(op.Path)) {
    return errors::Format("the path of operation %d, '%s', %s", number, op.Path, *fault);
  }
  const char* verb = KindVerb(op.Kind);
  if (op.Kind == TOperationKind::okRemove) {
    if (op.Entry != -1) {
      return errors::Format("operation %d removes %s but names archive entry %d", number, op.Path,
                            static_cast<int64_t>(op.Entry));
    }
  } else if (op.Entry < 0) {
    return errors::Format("operation %d %s %s but names no archive entry", number, verb, op.Path);
  }
  for (const TFileState* state : {&op.Before, &op.After}) {
    if (!state->Exists && (state->Size != 0 || state->Sha256 != platform::Sha256Digest{})) {
      return errors::Format("operation %d %s %s and gives a size or digest for a missing file", number, verb, op.Path);
    }
    if (state->Size < 0) {
      return errors::Format("operation %d %s %s and gives a file of %d bytes", number, verb, op.Path, state->Size);
    }
  }
  if (op.Kind != TOperationKind::okWrite && !op.Before.Exists) {
    return errors::Format("operation %d %s %s but gives no installed file", number, verb, op.Path);
  }
  if (op.Kind == TOperationKind::okRemove && op.After.Exists) {
    return errors::Format("operation %d removes %s but gives a file after the update", number, op.Path);
  }
  if (op.Kind != TOperationKind::okRemove && !op.After.Exists) {
    return errors::Format("operation %d %s %s but gives no file after the update", number, verb, op.Path);
  }
  return std::string();
}

// The rules of format 2 across its operations, each of them sound on its
// own. Returns what is wrong, or nothing.
std::string AcrossOperationsProblem(const std::vector<TOperation>& operations) {
  std::unordered_map<std::string, size_t> seen;
  seen.reserve(operations.size());
  for (size_t i = 0; i < operations.size(); ++i) {
    const auto [earlier, first] = seen.emplace(PathKey(operations[i].Path), i);
    if (!first) {
      return errors::Format("operations %d and %d both name %s", static_cast<int64_t>(earlier->second + 1),
                            static_cast<int64_t>(i + 1), operations[i].Path);
    }
  }
  if (std::string problem = FileAndFolderProblem(operations, &TOperation::Before, "before"); !problem.empty()) {
    return problem;
  }
  return FileAndFolderProblem(operations, &TOperation::After, "after");
}

// The rules every companion obeys, on writing and on reading. Returns what is
// wrong, or nothing.
std::string FieldProblem(const TCompanion& companion) {
  const bool release = companion.FormatVersion == kReleaseFormatVersion;
  if (!release && companion.FormatVersion != kCompanionFormatVersion) {
    return errors::Format("the format version %d is unknown", static_cast<int64_t>(companion.FormatVersion));
  }
  if (!base::IsNamedOverwriteMode(companion.Overwrite)) {
    return errors::Format("the overwrite mode %d is unknown", static_cast<int>(companion.Overwrite));
  }
  if (static_cast<int>(companion.UiMode) > kHighestUiMode) {
    return errors::Format("the UI mode %d is unknown", static_cast<int>(companion.UiMode));
  }
  if (companion.ArchiveName.empty()) return "the archive name is empty";
  if (std::string problem = ArchiveNameProblem(companion.ArchiveName); !problem.empty()) return problem;
  if (companion.Target.empty()) return "the target location is empty";
  if (companion.Entries.size() > 0xFFFF) return "there are more than 65535 entries";
  for (const std::string* text :
       {&companion.ArchiveName, &companion.Target, &companion.Product, &companion.FromVersion, &companion.ToVersion}) {
    if (BadText(*text)) return "a text is longer than 65535 characters or holds a zero byte";
  }
  for (const std::string& entry : companion.Entries) {
    if (entry.empty()) return "an entry is empty";
    if (BadText(entry)) return "a text is longer than 65535 characters or holds a zero byte";
  }
  if (release) {
    if (!companion.Entries.empty()) return "format 2 names no entries, only operations";
    if (companion.Operations.size() > kMaxOperations) {
      return errors::Format("there are more than %d operations", static_cast<int64_t>(kMaxOperations));
    }
    for (size_t i = 0; i < companion.Operations.size(); ++i) {
      if (std::string problem = OperationProblem(companion.Operations[i], i); !problem.empty()) return problem;
    }
    return AcrossOperationsProblem(companion.Operations);
  }
  if (!companion.Operations.empty() || !companion.Product.empty() || !companion.FromVersion.empty() ||
      !companion.ToVersion.empty()) {
    return "format 1 has no operations, product or versions";
  }
  return std::string();
}

// A text field: a 16-bit length and that many characters.
std::string ReadText(base::ByteReader& reader) { return std::string(reader.ReadText(reader.ReadLe16())); }

void PutText(base::ByteWriter& writer, const std::string& text) {
  // The cast keeps the whole length only because FieldProblem has already limited the text, so
  // that check must run before this is called.
  writer.PutLe16(static_cast<uint16_t>(text.size())).PutText(text);
}

void PutState(base::ByteWriter& writer, const TFileState& state) {
  writer.PutU8(state.Exists ? 1 : 0);
  if (!state.Exists) return;
  writer.PutLe64(static_cast<uint64_t>(state.Size));
  writer.PutBytes(state.Sha256);
}

// Never returns, so the code after a failed check in Parse can rely on what was checked. An empty
// subject means the bytes came without a file path.
[[noreturn]] void Damaged(const std::string& subject, const std::string& what) {
  if (subject.empty()) throw ECompanionFile("The companion file is damaged: " + what);
  throw ECompanionFile(errors::Format("The companion file %s is damaged: %s", subject.c_str(), what.c_str()));
}

TFileState ReadState(base::ByteReader& reader, const std::string& subject, uint32_t number) {
  TFileState state;
  const uint8_t exists = reader.ReadU8();
  if (exists > 1) {
    Damaged(subject,
            errors::Format("operation %u has a file state marked %u (0 or 1)", number, static_cast<unsigned>(exists)));
  }
  if (exists == 0) return state;
  state.Exists = true;
  state.Size = static_cast<int64_t>(reader.ReadLe64());
  const std::span<const uint8_t> digest = reader.ReadBytes(platform::kSha256Size);
  std::copy(digest.begin(), digest.end(), state.Sha256.begin());
  return state;
}

void ReadOperations(base::ByteReader& reader, const std::string& subject, TCompanion* companion) {
  const uint32_t count = reader.ReadLe32();
  // Room only for what the bytes left can hold; each operation is checked
  // as it is read, so that only sound ones, of at least kMinOperationSize
  // bytes each, take memory.
  companion->Operations.reserve(std::min<size_t>(count, reader.Remaining() / kMinOperationSize));
  for (uint32_t i = 0; i < count; ++i) {
    TOperation op;
    const uint8_t kind = reader.ReadU8();
    if (kind < static_cast<uint8_t>(TOperationKind::okWrite) || kind > static_cast<uint8_t>(TOperationKind::okRemove)) {
      Damaged(subject, errors::Format("operation %u has the unknown kind %u", i + 1, static_cast<unsigned>(kind)));
    }
    op.Kind = static_cast<TOperationKind>(kind);
    op.Path = ReadText(reader);
    if (op.Kind != TOperationKind::okRemove) op.Entry = static_cast<int32_t>(reader.ReadLe32());
    op.Before = ReadState(reader, subject, i + 1);
    op.After = ReadState(reader, subject, i + 1);
    if (std::string problem = OperationProblem(op, i); !problem.empty()) Damaged(subject, problem);
    companion->Operations.push_back(std::move(op));
  }
}

TCompanion Parse(std::span<const uint8_t> bytes, const std::string& subject) {
  if (bytes.size() < kCompanionHeaderSize) {
    Damaged(subject, errors::Format("it has %d bytes, fewer than its 16-byte header", static_cast<int>(bytes.size())));
  }
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) Damaged(subject, "it is not an updater companion file");
  const uint32_t header_version = base::LoadLe16(bytes.data() + 4);
  if (header_version < kCompanionFormatVersion || header_version > kReleaseFormatVersion + kSettingsFormatOffset) {
    Damaged(subject, errors::Format("its format version %d is not supported (this updater reads versions %d to %d)",
                                    static_cast<int>(header_version), static_cast<int>(kCompanionFormatVersion),
                                    static_cast<int>(kReleaseFormatVersion + kSettingsFormatOffset)));
  }
  const bool has_settings = header_version > kReleaseFormatVersion;
  const uint32_t format_version = has_settings ? header_version - kSettingsFormatOffset : header_version;
  const bool release = format_version == kReleaseFormatVersion;
  const uint16_t settings = base::LoadLe16(bytes.data() + 6);
  if (!has_settings && settings != 0) {
    Damaged(subject, errors::Format("its format version %d has no settings, yet its header holds 0x%04x",
                                    static_cast<int>(header_version), static_cast<unsigned>(settings)));
  }
  if (has_settings && settings == 0) {
    Damaged(subject, errors::Format("its format version %d is for settings other than the defaults, and it holds none",
                                    static_cast<int>(header_version)));
  }
  if ((settings & ~(kUiModeBits | kCloseAppsBit)) != 0) {
    Damaged(subject, errors::Format("its settings 0x%04x hold bits this updater does not know",
                                    static_cast<unsigned>(settings)));
  }
  const uint64_t body_size = base::LoadLe32(bytes.data() + 8);
  const size_t limit = release ? kMaxReleaseCompanionBody : kMaxCompanionBody;
  if (body_size > limit) {
    Damaged(subject, errors::Format("its header announces %u body bytes, more than format %d holds (%u)",
                                    static_cast<unsigned>(body_size), static_cast<int>(format_version),
                                    static_cast<unsigned>(limit)));
  }
  if (body_size != bytes.size() - kCompanionHeaderSize) {
    Damaged(subject,
            errors::Format("its header announces %u body bytes but %u follow", static_cast<unsigned>(body_size),
                           static_cast<unsigned>(bytes.size() - kCompanionHeaderSize)));
  }
  const std::span<const uint8_t> body = bytes.subspan(kCompanionHeaderSize);
  if (base::Crc32(body) != base::LoadLe32(bytes.data() + 12))
    Damaged(subject, "its checksum does not match its contents");

  TCompanion companion;
  companion.FormatVersion = static_cast<uint16_t>(format_version);
  companion.UiMode = static_cast<TUiMode>(settings & kUiModeBits);
  companion.CloseApps = (settings & kCloseAppsBit) != 0;
  base::ByteReader reader(body);
  try {
    companion.Overwrite = static_cast<base::TOverwriteType>(reader.ReadU8());
    companion.ArchiveName = ReadText(reader);
    companion.Target = ReadText(reader);
    if (release) {
      companion.Product = ReadText(reader);
      companion.FromVersion = ReadText(reader);
      companion.ToVersion = ReadText(reader);
      ReadOperations(reader, subject, &companion);
    } else {
      const uint16_t count = reader.ReadLe16();
      for (uint32_t i = 0; i < count; ++i) companion.Entries.push_back(ReadText(reader));
    }
  } catch (const base::ByteRangeError&) {
    Damaged(subject, "a field runs past the end of the file");
  }
  if (!reader.AtEnd()) Damaged(subject, release ? "bytes follow the last operation" : "bytes follow the last entry");
  const std::string problem = FieldProblem(companion);
  if (!problem.empty()) Damaged(subject, problem);
  return companion;
}

}  // namespace

std::optional<std::string> CheckRelativePath(std::string_view path) {
  if (path.empty()) return "is empty";
  if (path.size() > kMaxRelativePathLength) {
    return errors::Format("is longer than %d characters", static_cast<int64_t>(kMaxRelativePathLength));
  }
  if (path.find('/') != std::string_view::npos) return "holds a '/' (its folders are separated by '\\')";
  if (base::HasRoot(path, base::kWindowsPaths)) return "is not relative: it begins with a drive or a root";
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find('\\', begin);
    const std::string_view part = path.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (part.empty()) return "has an empty part";
    if (const std::optional<std::string_view> fault = base::CheckPlainFileName(part)) {
      return errors::Format("has a part \"%s\" that %s", part, *fault);
    }
    if (begin == 0 && NamesStagingFolder(part)) return "lies in the updater's staging folder";
    if (end == std::string_view::npos) return std::nullopt;
    begin = end + 1;
  }
}

std::string PathKey(std::string_view path) { return base::Cp1252Lowered(path); }

std::vector<uint8_t> SerializeCompanion(const TCompanion& companion) {
  const std::string problem = FieldProblem(companion);
  if (!problem.empty()) throw ECompanionFile("Cannot write the companion file: " + problem);
  const bool release = companion.FormatVersion == kReleaseFormatVersion;
  std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
  base::ByteWriter writer(out);
  // Settings other than the defaults, in a format that readers without them
  // refuse (see the top of companion_file.h).
  const uint16_t settings = SettingsOf(companion);
  writer.PutLe16(static_cast<uint16_t>(companion.FormatVersion + (settings != 0 ? kSettingsFormatOffset : 0)))
      .PutLe16(settings);
  writer.PutLe32(0).PutLe32(0);  // body size and checksum, filled in below
  writer.PutU8(static_cast<uint8_t>(companion.Overwrite));
  PutText(writer, companion.ArchiveName);
  PutText(writer, companion.Target);
  if (release) {
    PutText(writer, companion.Product);
    PutText(writer, companion.FromVersion);
    PutText(writer, companion.ToVersion);
    writer.PutLe32(static_cast<uint32_t>(companion.Operations.size()));
    for (const TOperation& op : companion.Operations) {
      writer.PutU8(static_cast<uint8_t>(op.Kind));
      PutText(writer, op.Path);
      if (op.Kind != TOperationKind::okRemove) writer.PutLe32(static_cast<uint32_t>(op.Entry));
      PutState(writer, op.Before);
      PutState(writer, op.After);
    }
  } else {
    writer.PutLe16(static_cast<uint16_t>(companion.Entries.size()));
    for (const std::string& entry : companion.Entries) PutText(writer, entry);
  }
  const size_t body_size = out.size() - kCompanionHeaderSize;
  const size_t limit = release ? kMaxReleaseCompanionBody : kMaxCompanionBody;
  if (body_size > limit) {
    throw ECompanionFile(errors::Format("Cannot write the companion file: its %u bytes exceed the limit of %u",
                                        static_cast<unsigned>(body_size), static_cast<unsigned>(limit)));
  }
  writer.PatchLe32(8, static_cast<uint32_t>(body_size));
  writer.PatchLe32(12, base::Crc32(std::span<const uint8_t>(out).subspan(kCompanionHeaderSize)));
  return out;
}

TCompanion ParseCompanion(std::span<const uint8_t> bytes) { return Parse(bytes, std::string()); }

TCompanion ReadCompanionFile(const std::string& path) {
  platform::File file;
  const uint32_t code = file.Open(path, platform::FileAccess::kRead, platform::FileShare::kRead,
                                  platform::FileDisposition::kOpenExisting);
  if (code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound)
    throw ECompanionFile(errors::Format("The companion file %s is missing", path.c_str()));
  if (code != 0) throw ECompanionFile(errors::Format("Cannot read the companion file %s", path.c_str()));
  int64_t size = 0;
  if (file.Size(&size) != 0) throw ECompanionFile(errors::Format("Cannot read the companion file %s", path.c_str()));
  if (size > static_cast<int64_t>(kCompanionHeaderSize + kMaxReleaseCompanionBody)) {
    Damaged(path, errors::Format("its %d bytes exceed the limit of %u", size,
                                 static_cast<unsigned>(kCompanionHeaderSize + kMaxReleaseCompanionBody)));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t filled = 0;
  while (filled < bytes.size()) {
    size_t done = 0;
    if (file.Read(bytes.data() + filled, bytes.size() - filled, &done) != 0) {
      throw ECompanionFile(errors::Format("Cannot read the companion file %s", path.c_str()));
    }
    if (done == 0) break;
    filled += done;
  }
  bytes.resize(filled);
  return Parse(bytes, path);
}

void WriteCompanionFile(const std::string& path, const TCompanion& companion) {
  // Done before the file is opened, so a companion that breaks a rule throws while a file already
  // at the path is still untouched.
  const std::vector<uint8_t> bytes = SerializeCompanion(companion);
  platform::File file;
  size_t done = 0;
  if (file.Open(path, platform::FileAccess::kWrite, platform::FileShare::kExclusive,
                platform::FileDisposition::kCreateAlways) != 0 ||
      file.Write(bytes.data(), bytes.size(), &done) != 0 || done != bytes.size()) {
    throw ECompanionFile(errors::Format("Cannot write the companion file %s", path.c_str()));
  }
}

const char* UiModeName(TUiMode mode) {
  switch (mode) {
    case TUiMode::umFull: return "full";
    case TUiMode::umProgress: return "progress";
    case TUiMode::umSilent: return "silent";
  }
  return "unknown";
}

bool ParseUiModeName(const std::string& name, TUiMode* mode) {
  for (int value = 0; value <= kHighestUiMode; ++value) {
    const auto candidate = static_cast<TUiMode>(value);
    if (name == UiModeName(candidate)) {
      *mode = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace qorn::companion
