#include "update/update_log.h"

#include <ctime>
#include <string_view>

#include "base/path_text.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "update/staging.h"

namespace qorn::update {
namespace {

constexpr size_t kMaxProductCharacters = 64;

bool IsTrimmed(char c) { return c == ' ' || c == '.'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

// The first `count` characters of UTF-8 `text` (a character's bytes stay
// together).
std::string_view FirstCharacters(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t characters = 0; at < text.size(); ++at) {
    const bool starts_character = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (starts_character && characters++ == count) break;
  }
  return text.substr(0, at);
}

}  // namespace

std::string LogFileName(const std::string& product) {
  std::string safe = product;
  for (char& c : safe) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
        std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      c = '_';
    }
  }
  const std::string name(Trimmed(FirstCharacters(Trimmed(safe), kMaxProductCharacters)));
  const std::string file = name + kLogFileSuffix;
  if (name.empty() || !IsPlainFileName(file)) return std::string(kFallbackLogProduct) + kLogFileSuffix;
  return file;
}

UpdateLog::UpdateLog(std::string folder, bool continues_run)
    : folder_(std::move(folder)), continues_run_(continues_run) {}

uint32_t UpdateLog::Open(const std::string& product) {
  if (opened_ || folder_.empty()) return 0;
  opened_ = true;
  path_ = base::JoinPath(folder_, LogFileName(product), platform::kNativePaths);
  const uint32_t code = OpenFile(continues_run_);
  if (code != 0) path_.clear();
  return code;
}

void UpdateLog::OpenFallback() { Open(kFallbackLogProduct); }

void UpdateLog::Close() { file_.Close(); }

uint32_t UpdateLog::Reopen() {
  if (IsOpen() || path_.empty()) return 0;
  return OpenFile(true);
}

uint32_t UpdateLog::OpenFile(bool append) {
  if (!append) {
    // The earlier log becomes ".1"; whatever stands at either name (a link
    // as itself) is renamed or removed, never followed.
    const std::string previous = path_ + ".1";
    platform::DeleteFilePath(previous);
    platform::MoveFilePath(path_, previous);
  }
  // A new log is a file of its own: no file that stood at its name is ever
  // written into, since in a shared temp folder (a service's) it may be
  // another user's link to a file they may not change. What still stands
  // there (an earlier log that could not be renamed, something put there
  // meanwhile) is removed as itself first.
  uint32_t code =
      file_.OpenNoFollow(path_, platform::FileAccess::kWrite, platform::FileShare::kRead,
                         append ? platform::FileDisposition::kOpenAlways : platform::FileDisposition::kCreateNew);
  if (!append && code == platform::kErrorFileExists) {
    platform::DeleteFilePath(path_);
    code = file_.OpenNoFollow(path_, platform::FileAccess::kWrite, platform::FileShare::kRead,
                              platform::FileDisposition::kCreateNew);
  }
  int64_t size = 0;
  if (code == 0 && append && (code = file_.Size(&size)) == 0) code = file_.Seek(size);
  if (code != 0) {
    file_.Close();
    return code;
  }
  const std::string waiting = std::move(pending_);
  pending_.clear();
  size_t done = 0;
  file_.Write(waiting.data(), waiting.size(), &done);
  return 0;
}

void UpdateLog::Line(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  const std::tm local = platform::LocalTimeOf(now);
  char when[32] = {};
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S ", &local);
  std::string line = when;
  for (const char c : text) {
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  if (!file_.IsOpen()) {
    pending_ += line;
    return;
  }
  // A log that cannot be written never stops the update.
  size_t done = 0;
  file_.Write(line.data(), line.size(), &done);
}

}  // namespace qorn::update
