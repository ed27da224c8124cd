#include "package_verify.h"

#include <string>
#include <vector>

#include "archive/qorn_compress.h"
#include "base/ascii.h"
#include "base/code_page.h"
#include "errors/exception.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "storage/storage.h"
#include "support/temp_folder.h"
#include "support/work_folder.h"

namespace patchpack {
namespace {

// The length test comes first because size() - 2 would wrap around for a shorter name. "data.1"
// matches, while "data.10" and "1" do not.
bool EndsWithVolumeOne(const std::string& file_name) {
  return file_name.size() >= 2 && file_name.compare(file_name.size() - 2, 2, ".1") == 0;
}

// Texts of the archive and the library are ANSI; findings hold UTF-8.
std::string Utf8(const std::string& ansi) { return qorn::base::Cp1252ToUtf8(ansi); }

// Decodes every entry of the archive `path` into `folder` (each file removed
// again), recording each as sound or damaged in `verification`; false when
// any is damaged.
bool VerifyArchive(const std::string& path, const std::string& file_name, const std::string& folder,
                   ItemVerification& verification) {
  qorn::archive::TQornCompress archive;
  archive.SetCompressedFile(path);
  try {
    archive.ReadFileHeaders();
  } catch (const qorn::errors::Exception& e) {
    if (!EndsWithVolumeOne(file_name)) return true;  // no archive: nothing more to check
    verification.item.problem = Utf8("its archive does not read: " + e.Message());
    verification.entries.emplace();
    return false;
  }
  // A file whose first bytes read as an empty list may be anything.
  if (archive.FileHeaders().Count() == 0 && !EndsWithVolumeOne(file_name)) return true;
  bool sound = true;
  std::vector<Finding>& entries = verification.entries.emplace();
  std::string missing_volume;
  archive.OnNewDisk = [&missing_volume](qorn::archive::TQornCompress& sender, int32_t disk, std::string&) {
    // Later volumes are separate files, never part of the package.
    missing_volume = "its data continues in volume " + std::to_string(disk) + ", which the package does not hold";
    sender.Abort = true;
  };
  archive.ExtractDirectory = folder;
  archive.Overwrite = qorn::archive::owAlways;
  for (int32_t i = 0; i < archive.FileHeaders().Count(); ++i) {
    const std::string name = archive.FileHeaders().GetFileHeaders(i).StoredName();
    std::string problem;
    missing_volume.clear();
    std::vector<std::string> one{name};
    archive.SetFilesToProcess(one);
    try {
      archive.Extract();
      if (!missing_volume.empty()) problem = missing_volume;
    } catch (const qorn::errors::Exception& e) {
      problem = e.Message();
    }
    if (!archive.TargetPath().empty()) qorn::platform::DeleteFilePath(archive.TargetPath());
    entries.push_back({Utf8(name), Utf8(problem)});
    sound = sound && problem.empty();
  }
  return sound;
}

}  // namespace

bool VerifyItems(const qorn::package::FormWalk& walk, Inspection& inspection) {
  if (!walk.storage || !inspection.storage) return true;
  qorn::support::WorkFolder folder;
  folder.Create(qorn::support::GetTempFolder(), "patchpack-verify-");
  const std::string decoded_path = folder.Path() + "item";

  // The walked items' stored bytes are views of the mapped file.
  bool all_sound = true;
  std::vector<InspectedItem>& items = inspection.storage->items;
  for (size_t index = 0; index < walk.storage->items.size() && index < items.size(); ++index) {
    const qorn::storage::TmxStoredItem& item = *walk.storage->items[index].item;
    ItemVerification verification;
    qorn::platform::FileStream decoded;
    const uint32_t code =
        decoded.Open(decoded_path, qorn::platform::FileAccess::kReadWrite, qorn::platform::FileShare::kExclusive,
                     qorn::platform::FileDisposition::kCreateAlways);
    if (code != 0) throw qorn::errors::EInOutError("Cannot create a temporary file", code);
    try {
      qorn::storage::CheckStoredItem(item, [&decoded](const uint8_t* bytes, size_t count) {
        if (decoded.Write(bytes, count) != count)
          throw qorn::errors::EInOutError("The disk is full", qorn::platform::kErrorDiskFull);
      });
    } catch (const qorn::storage::EStoredItemDamaged& e) {
      verification.item.problem = Utf8(e.Message());
    }
    decoded.file().Close();
    bool sound = verification.item.Sound();
    if (sound) sound = VerifyArchive(decoded_path, item.FileName(), folder.Path(), verification);
    qorn::platform::DeleteFilePath(decoded_path);
    all_sound = all_sound && sound;
    items[index].verify = std::move(verification);
  }
  return all_sound;
}

}  // namespace patchpack
