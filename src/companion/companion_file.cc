/*
 * Turns a TCompanion into a checksummed byte block and back, in memory or through a file. Writing
 * checks the fields, lays out the body behind a 16-byte header and fills in the body's size and
 * CRC-32 last. Reading goes the other way: header, size and checksum are checked before a field is
 * decoded, and the decoded fields then pass the same FieldProblem rules as on writing. Failures
 * are raised as ECompanionFile, with the path in the message when a file is involved. The
 * overwrite modes also have text names, converted both ways at the end.
 */
#include "companion/companion_file.h"

#include <cstring>
#include <iterator>

#include "base/bytes.h"
#include "base/stored_name.h"
#include "base/zlib_codec.h"
#include "errors/format.h"
#include "platform/file.h"

namespace qorn::companion {
namespace {

constexpr uint8_t kMagic[4] = {'Q', 'P', 'V', 'S'};
// The upper limit for both FieldProblem and ParseOverwriteName, so a mode that can be given by
// name is also one that can be stored.
constexpr int kHighestMode = version::owVersionDate;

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

// The rules every companion obeys, on writing and on reading. Returns what is
// wrong, or nothing.
std::string FieldProblem(const TCompanion& companion) {
  if (companion.Overwrite < 0 || companion.Overwrite > kHighestMode) {
    return errors::Format("the overwrite mode %d is unknown", static_cast<int>(companion.Overwrite));
  }
  if (companion.ArchiveName.empty()) return "the archive name is empty";
  if (std::string problem = ArchiveNameProblem(companion.ArchiveName); !problem.empty()) return problem;
  if (companion.Target.empty()) return "the target location is empty";
  // The count is stored in 16 bits; a larger one would be cut on writing, 65536 to 0.
  if (companion.Entries.size() > 0xFFFF) return "there are more than 65535 entries";
  auto bad_text = [](const std::string& text) {
    return text.size() > kMaxCompanionText || text.find('\0') != std::string::npos;
  };
  if (bad_text(companion.ArchiveName) || bad_text(companion.Target)) {
    return "a text is longer than 65535 characters or holds a zero byte";
  }
  for (const std::string& entry : companion.Entries) {
    if (entry.empty()) return "an entry is empty";
    if (bad_text(entry)) return "a text is longer than 65535 characters or holds a zero byte";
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

// Never returns, so the code after a failed check in Parse can rely on what was checked. An empty
// subject means the bytes came without a file path.
[[noreturn]] void Damaged(const std::string& subject, const std::string& what) {
  if (subject.empty()) throw ECompanionFile("The companion file is damaged: " + what);
  throw ECompanionFile(errors::Format("The companion file %s is damaged: %s", subject.c_str(), what.c_str()));
}

TCompanion Parse(std::span<const uint8_t> bytes, const std::string& subject) {
  // Must come first: the loads below read up to byte 15, and the body size is found by subtracting
  // the header size, which would wrap for a shorter input.
  if (bytes.size() < kCompanionHeaderSize) {
    Damaged(subject, errors::Format("it has %d bytes, fewer than its 16-byte header", static_cast<int>(bytes.size())));
  }
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) Damaged(subject, "it is not an updater companion file");
  const uint32_t format_version = base::LoadLe16(bytes.data() + 4);
  if (format_version != kCompanionFormatVersion) {
    Damaged(subject, errors::Format("its format version %d is not supported (this updater reads version %d)",
                                    static_cast<int>(format_version), static_cast<int>(kCompanionFormatVersion)));
  }
  const uint64_t body_size = base::LoadLe32(bytes.data() + 8);
  // The size must match exactly, so both a cut file and one with extra bytes at its end are
  // refused. The limit is tested here as well because ParseCompanion takes bytes that did not pass
  // through ReadCompanionFile.
  if (body_size > kMaxCompanionBody || body_size != bytes.size() - kCompanionHeaderSize) {
    Damaged(subject,
            errors::Format("its header announces %u body bytes but %u follow", static_cast<unsigned>(body_size),
                           static_cast<unsigned>(bytes.size() - kCompanionHeaderSize)));
  }
  const std::span<const uint8_t> body = bytes.subspan(kCompanionHeaderSize);
  if (base::Crc32(body) != base::LoadLe32(bytes.data() + 12))
    Damaged(subject, "its checksum does not match its contents");

  TCompanion companion;
  base::ByteReader reader(body);
  try {
    // The byte may hold 0 to 255; FieldProblem refuses what lies above kHighestMode once the other
    // fields are read.
    companion.Overwrite = static_cast<version::TOverwriteType>(reader.ReadU8());
    companion.ArchiveName = ReadText(reader);
    companion.Target = ReadText(reader);
    const uint16_t count = reader.ReadLe16();
    for (uint32_t i = 0; i < count; ++i) companion.Entries.push_back(ReadText(reader));
  } catch (const base::ByteRangeError&) {
    Damaged(subject, "a field runs past the end of the file");
  }
  // A matching checksum does not show that the fields fill the body: a count of 1 before two
  // stored entries would leave the second one unread.
  if (!reader.AtEnd()) Damaged(subject, "bytes follow the last entry");
  const std::string problem = FieldProblem(companion);
  if (!problem.empty()) Damaged(subject, problem);
  return companion;
}

}  // namespace

std::vector<uint8_t> SerializeCompanion(const TCompanion& companion) {
  const std::string problem = FieldProblem(companion);
  if (!problem.empty()) throw ECompanionFile("Cannot write the companion file: " + problem);
  // Layout: magic at 0, version at 4, a zero 16-bit field at 6, body size at 8, checksum at 12,
  // body from 16. With the name "a.dat", the target "C:\x" and one entry "b", the body takes 1 + 7
  // + 6 + 2 + 3 = 19 bytes and the file 35.
  std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
  base::ByteWriter writer(out);
  writer.PutLe16(kCompanionFormatVersion).PutLe16(0);
  writer.PutLe32(0).PutLe32(0);  // body size and checksum, filled in below
  writer.PutU8(static_cast<uint8_t>(companion.Overwrite));
  PutText(writer, companion.ArchiveName);
  PutText(writer, companion.Target);
  writer.PutLe16(static_cast<uint16_t>(companion.Entries.size()));
  for (const std::string& entry : companion.Entries) PutText(writer, entry);
  const size_t body_size = out.size() - kCompanionHeaderSize;
  if (body_size > kMaxCompanionBody) {
    throw ECompanionFile(errors::Format("Cannot write the companion file: its %u bytes exceed the limit of %u",
                                        static_cast<unsigned>(body_size), static_cast<unsigned>(kMaxCompanionBody)));
  }
  writer.PatchLe32(8, static_cast<uint32_t>(body_size));
  // The checksum covers the body alone, so filling in the header does not change it.
  writer.PatchLe32(12, base::Crc32(std::span<const uint8_t>(out).subspan(kCompanionHeaderSize)));
  return out;
}

TCompanion ParseCompanion(std::span<const uint8_t> bytes) { return Parse(bytes, std::string()); }

TCompanion ReadCompanionFile(const std::string& path) {
  platform::File file;
  const uint32_t code = file.Open(path, platform::FileAccess::kRead, platform::FileShare::kRead,
                                  platform::FileDisposition::kOpenExisting);
  if (code == 2 || code == 3) throw ECompanionFile(errors::Format("The companion file %s is missing", path.c_str()));
  if (code != 0) throw ECompanionFile(errors::Format("Cannot read the companion file %s", path.c_str()));
  int64_t size = 0;
  if (file.Size(&size) != 0) throw ECompanionFile(errors::Format("Cannot read the companion file %s", path.c_str()));
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (size > static_cast<int64_t>(kCompanionHeaderSize + kMaxCompanionBody)) {
    Damaged(path, errors::Format("its %d bytes exceed the limit of %u", size,
                                 static_cast<unsigned>(kCompanionHeaderSize + kMaxCompanionBody)));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t filled = 0;
  while (filled < bytes.size()) {
    size_t done = 0;
    if (file.Read(bytes.data() + filled, bytes.size() - filled, &done) != 0) {
      throw ECompanionFile(errors::Format("Cannot read the companion file %s", path.c_str()));
    }
    // The file gave fewer bytes than its size promised. The buffer is cut to what arrived, and
    // Parse then finds that the header does not match.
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

const char* OverwriteName(version::TOverwriteType mode) {
  switch (mode) {
    case version::owAlways: return "always";
    case version::owNever: return "never";
    case version::owVersion: return "version";
    case version::owDate: return "date";
    case version::owVersionDate: return "versiondate";
    case version::owAsk: return "ask";
  }
  return "unknown";
}

// Compares with what OverwriteName gives for 0 up to kHighestMode, so the names are kept in one
// place. The match is exact, including letter case; on false, `mode` is left as it was.
bool ParseOverwriteName(const std::string& name, version::TOverwriteType* mode) {
  for (int value = 0; value <= kHighestMode; ++value) {
    const auto candidate = static_cast<version::TOverwriteType>(value);
    if (name == OverwriteName(candidate)) {
      *mode = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace qorn::companion
