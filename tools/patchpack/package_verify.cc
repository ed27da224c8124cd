#include "package_verify.h"

#include <string>
#include <vector>

#include "archive/qorn_compress.h"
#include "base/ascii.h"
#include "errors/exception.h"
#include "platform/file.h"
#include "storage/storage.h"
#include "support/temp_folder.h"
#include "support/work_folder.h"

namespace patchpack {
namespace {

using nlohmann::ordered_json;

ordered_json Finding(const std::string& problem) {
  ordered_json j;
  j["sound"] = problem.empty();
  j["problem"] = problem.empty() ? ordered_json(nullptr) : ordered_json(problem);
  return j;
}

bool EndsWithVolumeOne(const std::string& file_name) {
  return file_name.size() >= 2 && file_name.compare(file_name.size() - 2, 2, ".1") == 0;
}

// Decodes every entry of the archive `path` into `folder` (each file removed
// again), recording each as sound or damaged in `item`; false when any is
// damaged.
bool VerifyArchive(const std::string& path, const std::string& file_name, const std::string& folder,
                   ordered_json& item) {
  qorn::archive::TQornCompress archive;
  archive.SetCompressedFile(path);
  try {
    archive.ReadFileHeaders();
  } catch (const qorn::errors::Exception& e) {
    if (!EndsWithVolumeOne(file_name)) return true;  // no archive: nothing more to check
    item = Finding("its archive does not read: " + e.Message());
    item["entries"] = ordered_json::array();
    return false;
  }
  // A file whose first bytes read as an empty list may be anything.
  if (archive.FileHeaders().Count() == 0 && !EndsWithVolumeOne(file_name)) return true;
  bool sound = true;
  ordered_json entries = ordered_json::array();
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
    ordered_json entry = Finding(problem);
    entry = ordered_json{{"name", name}, {"sound", entry["sound"]}, {"problem", entry["problem"]}};
    entries.push_back(std::move(entry));
    sound = sound && problem.empty();
  }
  item["entries"] = std::move(entries);
  return sound;
}

}  // namespace

bool VerifyItems(const qorn::package::FormWalk& walk, ordered_json& json) {
  if (!walk.storage) return true;
  qorn::support::WorkFolder folder;
  folder.Create(qorn::support::GetTempFolder(), "patchpack-verify-");
  const std::string decoded_path = folder.Path() + "item";

  // The walked items' stored bytes are views of the mapped file.
  bool all_sound = true;
  ordered_json& items = json["storage"]["items"];
  for (size_t index = 0; index < walk.storage->items.size(); ++index) {
    const qorn::storage::TmxStoredItem& item = *walk.storage->items[index].item;
    ordered_json finding;
    qorn::platform::FileStream decoded;
    const uint32_t code =
        decoded.Open(decoded_path, qorn::platform::FileAccess::kReadWrite, qorn::platform::FileShare::kExclusive,
                     qorn::platform::FileDisposition::kCreateAlways);
    if (code != 0) throw qorn::errors::EInOutError("Cannot create a temporary file", code);
    try {
      qorn::storage::CheckStoredItem(item, [&decoded](const uint8_t* bytes, size_t count) {
        if (decoded.Write(bytes, count) != count) throw qorn::errors::EInOutError("The disk is full", 112);
      });
      finding = Finding("");
    } catch (const qorn::storage::EStoredItemDamaged& e) {
      finding = Finding(e.Message());
    }
    decoded.file().Close();
    finding["entries"] = nullptr;
    bool sound = finding["sound"].get<bool>();
    if (sound) sound = VerifyArchive(decoded_path, item.FileName(), folder.Path(), finding);
    qorn::platform::DeleteFilePath(decoded_path);
    all_sound = all_sound && sound;
    if (index < items.size()) items[index]["verify"] = std::move(finding);
  }
  return all_sound;
}

std::string VerificationToText(const ordered_json& json) {
  std::string out;
  if (!json.contains("storage") || json["storage"].is_null()) return out;
  for (const auto& item : json["storage"]["items"]) {
    if (!item.contains("verify")) continue;
    const auto& v = item["verify"];
    const std::string label = "item " + item["index"].dump() + " " + item["name"].dump();
    out += "verify: " + label + ": " +
           (v["sound"].get<bool>() ? "sound" : "DAMAGED: " + v["problem"].get<std::string>()) + "\n";
    if (v["entries"].is_null()) continue;
    for (const auto& entry : v["entries"]) {
      out += "verify: " + label + " entry " + entry["name"].dump() + ": " +
             (entry["sound"].get<bool>() ? "sound" : "DAMAGED: " + entry["problem"].get<std::string>()) + "\n";
    }
  }
  return out;
}

}  // namespace patchpack
