#include "package_file.h"

#include <filesystem>
#include <system_error>

#include "command.h"
#include "errors/exception.h"
#include "platform/last_error.h"
#include "platform/system_text.h"

namespace patchpack {

std::string ErrorText(uint32_t code) { return qorn::platform::SystemErrorMessage(code); }

qorn::package::FormLocation LocateFormStream(const std::string& path, std::span<const uint8_t> bytes) {
  try {
    return qorn::package::LocateFormStream(bytes);
  } catch (const qorn::package::EPackageFormat& e) {
    throw CommandError(path, e.Message());
  }
}

WalkedPackage WalkPackage(const std::string& path, std::span<const uint8_t> bytes) {
  WalkedPackage package;
  package.location = LocateFormStream(path, bytes);
  try {
    package.walk = qorn::package::WalkFormStream(package.location.In(bytes));
  } catch (const qorn::errors::Exception& e) {
    throw CommandError(path, "the form stream is damaged: " + e.Message());
  }
  return package;
}

InputFile::InputFile(const std::string& path) {
  if (const uint32_t code = mapped_.Open(path); code != 0) throw CommandError(path, ErrorText(code));
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
  // A name of our own beside the target, on the same file system, so that
  // the final rename is atomic.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = target_ + ".partial" + (attempt == 0 ? std::string() : std::to_string(attempt));
    const uint32_t code = file_.Open(temp_, qorn::platform::FileAccess::kWrite, qorn::platform::FileShare::kExclusive,
                                     qorn::platform::FileDisposition::kCreateNew);
    if (code == 0) return;
    if (code != qorn::platform::kErrorFileExists && code != qorn::platform::kErrorAlreadyExists) {
      throw CommandError(target_, ErrorText(code));
    }
  }
  throw CommandError(target_, "cannot create a temporary file beside it");
}

OutputFile::~OutputFile() {
  if (committed_) return;
  // The handle is closed first, since Windows does not normally delete a file that is still open.
  // After a failed rename this is a second Close, which must stay harmless.
  file_.Close();
  qorn::platform::DeleteFilePath(temp_);
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t written = 0;
    const uint32_t code = file_.Write(bytes.data() + done, bytes.size() - done, &written);
    if (code != 0) throw CommandError(target_, ErrorText(code));
    if (written == 0) throw CommandError(target_, ErrorText(qorn::platform::kErrorDiskFull));
    done += written;
  }
}

void OutputFile::Commit() {
  file_.Close();
  std::error_code error;
  // The paths are UTF-8, as everywhere in this program.
  const auto path = [](const std::string& text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
  };
  std::filesystem::rename(path(temp_), path(target_), error);
  if (error) throw CommandError(target_, "cannot rename the finished file into place: " + error.message());
  committed_ = true;
}

std::string ProgramFolder() {
  std::string path;
  if (qorn::platform::OwnExecutablePath(&path) != 0) return std::string();
  // cut moves back to just after the last separator: "/opt/pp/patchpack" goes from 17 to 8 and
  // gives "/opt/pp/".
  size_t cut = path.size();
  while (cut > 0 && !qorn::platform::IsPathSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

}  // namespace patchpack
