#include "companion/companion_file.h"

#include <zlib.h>

#include <cstring>

#include "errors/format.h"
#include "platform/file.h"

namespace qorn::companion {
namespace {

constexpr uint8_t kMagic[4] = {'Q', 'P', 'V', 'S'};
constexpr int kHighestMode = version::owVersionDate;

uint32_t Crc32(std::span<const uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // The body is at most kMaxCompanionBody bytes, well within uInt.
  crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
  return static_cast<uint32_t>(crc);
}

void PutUint16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutUint32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void SetUint32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetUint16(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }

uint32_t GetUint32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool HasFolderPart(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..";
}

// The rules every companion obeys, on writing and on reading. Returns what is
// wrong, or nothing.
std::string FieldProblem(const TCompanion& companion) {
  if (companion.Overwrite < 0 || companion.Overwrite > kHighestMode) {
    return errors::Format("the overwrite mode %d is unknown", static_cast<int>(companion.Overwrite));
  }
  if (companion.ArchiveName.empty()) return "the archive name is empty";
  if (HasFolderPart(companion.ArchiveName)) {
    return errors::Format("the archive name '%s' has a folder part", companion.ArchiveName.c_str());
  }
  if (companion.Target.empty()) return "the target location is empty";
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

// Reads the body's fields in order, checking each length against what is left.
class BodyReader {
 public:
  explicit BodyReader(std::span<const uint8_t> body) : body_(body) {}

  bool Byte(uint8_t* value) {
    if (Left() < 1) return false;
    *value = body_[at_++];
    return true;
  }
  bool Uint16(uint32_t* value) {
    if (Left() < 2) return false;
    *value = GetUint16(body_.data() + at_);
    at_ += 2;
    return true;
  }
  bool Text(std::string* value) {
    uint32_t length = 0;
    if (!Uint16(&length) || Left() < length) return false;
    value->assign(reinterpret_cast<const char*>(body_.data() + at_), length);
    at_ += length;
    return true;
  }
  size_t Left() const { return body_.size() - at_; }

 private:
  std::span<const uint8_t> body_;
  size_t at_ = 0;
};

[[noreturn]] void Damaged(const std::string& subject, const std::string& what) {
  if (subject.empty()) throw ECompanionFile("The companion file is damaged: " + what);
  throw ECompanionFile(errors::Format("The companion file %s is damaged: %s", subject.c_str(), what.c_str()));
}

TCompanion Parse(std::span<const uint8_t> bytes, const std::string& subject) {
  if (bytes.size() < kCompanionHeaderSize) {
    Damaged(subject, errors::Format("it has %d bytes, fewer than its 16-byte header", static_cast<int>(bytes.size())));
  }
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) Damaged(subject, "it is not an updater companion file");
  const uint32_t format_version = GetUint16(bytes.data() + 4);
  if (format_version != kCompanionFormatVersion) {
    Damaged(subject, errors::Format("its format version %d is not supported (this updater reads version %d)",
                                    static_cast<int>(format_version), static_cast<int>(kCompanionFormatVersion)));
  }
  const uint64_t body_size = GetUint32(bytes.data() + 8);
  if (body_size > kMaxCompanionBody || body_size != bytes.size() - kCompanionHeaderSize) {
    Damaged(subject,
            errors::Format("its header announces %u body bytes but %u follow", static_cast<unsigned>(body_size),
                           static_cast<unsigned>(bytes.size() - kCompanionHeaderSize)));
  }
  const std::span<const uint8_t> body = bytes.subspan(kCompanionHeaderSize);
  if (Crc32(body) != GetUint32(bytes.data() + 12)) Damaged(subject, "its checksum does not match its contents");

  TCompanion companion;
  BodyReader reader(body);
  uint8_t mode = 0;
  uint32_t count = 0;
  if (!reader.Byte(&mode) || !reader.Text(&companion.ArchiveName) || !reader.Text(&companion.Target) ||
      !reader.Uint16(&count)) {
    Damaged(subject, "a field runs past the end of the file");
  }
  companion.Overwrite = static_cast<version::TOverwriteType>(mode);
  for (uint32_t i = 0; i < count; ++i) {
    std::string entry;
    if (!reader.Text(&entry)) Damaged(subject, "a field runs past the end of the file");
    companion.Entries.push_back(std::move(entry));
  }
  if (reader.Left() != 0) Damaged(subject, "bytes follow the last entry");
  const std::string problem = FieldProblem(companion);
  if (!problem.empty()) Damaged(subject, problem);
  return companion;
}

}  // namespace

std::vector<uint8_t> SerializeCompanion(const TCompanion& companion) {
  const std::string problem = FieldProblem(companion);
  if (!problem.empty()) throw ECompanionFile("Cannot write the companion file: " + problem);
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  PutUint16(out, kCompanionFormatVersion);
  PutUint16(out, 0);
  PutUint32(out, 0);  // body size and checksum, filled in below
  PutUint32(out, 0);
  auto put_text = [&out](const std::string& text) {
    PutUint16(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  };
  out.push_back(static_cast<uint8_t>(companion.Overwrite));
  put_text(companion.ArchiveName);
  put_text(companion.Target);
  PutUint16(out, static_cast<uint32_t>(companion.Entries.size()));
  for (const std::string& entry : companion.Entries) put_text(entry);
  const size_t body_size = out.size() - kCompanionHeaderSize;
  if (body_size > kMaxCompanionBody) {
    throw ECompanionFile(errors::Format("Cannot write the companion file: its %u bytes exceed the limit of %u",
                                        static_cast<unsigned>(body_size), static_cast<unsigned>(kMaxCompanionBody)));
  }
  SetUint32(out, 8, static_cast<uint32_t>(body_size));
  SetUint32(out, 12, Crc32(std::span<const uint8_t>(out).subspan(kCompanionHeaderSize)));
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
    if (done == 0) break;
    filled += done;
  }
  bytes.resize(filled);
  return Parse(bytes, path);
}

void WriteCompanionFile(const std::string& path, const TCompanion& companion) {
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
