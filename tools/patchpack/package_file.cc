#include "package_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "command.h"
#include "errors/exception.h"
#include "pe/pe_image.h"
#include "platform/own_resource.h"
#include "platform/system_text.h"

namespace patchpack {
namespace {

bool StartsWith(std::span<const uint8_t> bytes, const char* magic, size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

void CheckSignature(const std::string& path, std::span<const uint8_t> stream) {
  if (!StartsWith(stream, "TPF0", 4)) {
    throw CommandError(path, "the TFORM1 resource is damaged: it does not begin with a form stream signature");
  }
}

}  // namespace

const char* ContainerName(Container container) {
  switch (container) {
    case Container::kPe: return "pe";
    case Container::kElf: return "elf";
    case Container::kFormStream: return "form";
  }
  return "form";
}

std::string ErrorText(uint32_t code) { return qorn::platform::SystemErrorMessage(code); }

FormLocation LocateFormStream(const std::string& path, std::span<const uint8_t> bytes) {
  FormLocation location;
  if (StartsWith(bytes, "TPF0", 4)) {
    location.size = bytes.size();
    return location;
  }
  if (StartsWith(bytes, "MZ", 2)) {
    location.container = Container::kPe;
    try {
      const qorn::pe::PeImage image(bytes);
      const auto leaf = image.FindResource(qorn::pe::ResourceId::Number(qorn::pe::kResourceTypeRcData),
                                           qorn::pe::ResourceId::Name(u"TFORM1"), std::nullopt);
      if (!leaf) throw CommandError(path, "the package carries no TFORM1 resource");
      const auto offset = image.RvaToOffset(leaf->data_rva, leaf->size);
      if (!offset) throw CommandError(path, "the TFORM1 resource is damaged: its data lies outside the file");
      location.offset = *offset;
      location.size = leaf->size;
    } catch (const qorn::pe::EPeFormat& e) {
      throw CommandError(path, "not a readable PE file: " + e.Message());
    }
    CheckSignature(path, bytes.subspan(location.offset, location.size));
    return location;
  }
  if (StartsWith(bytes,
                 "\x7f"
                 "ELF",
                 4)) {
    location.container = Container::kElf;
    qorn::platform::ResourceView view;
    const uint32_t code = qorn::platform::FindOverlayResource(bytes.data(), bytes.size(), kFormResourceName, &view);
    if (code == qorn::platform::kErrorResourceNameNotFound)
      throw CommandError(path, "the package carries no TFORM1 resource");
    if (code != 0) throw CommandError(path, "the TFORM1 resource is damaged: its trailer does not fit the file");
    location.offset = static_cast<size_t>(view.data - bytes.data());
    location.size = view.size;
    CheckSignature(path, bytes.subspan(location.offset, location.size));
    return location;
  }
  throw CommandError(path, "not a package: neither a PE file, an ELF file nor a form stream");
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
    if (code != 80 && code != 183) throw CommandError(target_, ErrorText(code));
  }
  throw CommandError(target_, "cannot create a temporary file beside it");
}

OutputFile::~OutputFile() {
  if (committed_) return;
  file_.Close();
  qorn::platform::DeleteFilePath(temp_);
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t written = 0;
    const uint32_t code = file_.Write(bytes.data() + done, bytes.size() - done, &written);
    if (code != 0) throw CommandError(target_, ErrorText(code));
    if (written == 0) throw CommandError(target_, ErrorText(112));
    done += written;
  }
}

void OutputFile::Commit() {
  file_.Close();
  std::error_code error;
  std::filesystem::rename(std::filesystem::path(temp_), std::filesystem::path(target_), error);
  if (error) throw CommandError(target_, "cannot rename the finished file into place: " + error.message());
  committed_ = true;
}

std::string ProgramFolder() {
  std::string path;
  if (qorn::platform::OwnExecutablePath(&path) != 0) return std::string();
  size_t cut = path.size();
  while (cut > 0 && !qorn::platform::IsPathSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

}  // namespace patchpack
