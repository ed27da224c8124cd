#include "e2e/launcher_e2e.h"

#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "platform/temp_path.h"
#include "storage/form_stream.h"
#include "testing/archive_builder.h"
#include "testing/child_process.h"

namespace qorn::e2e {
namespace {

namespace fs = std::filesystem;

// Keeps the trailing separator, so callers append a file name directly. With no separator in the
// path, npos + 1 wraps to 0 and the result is empty.
std::string OwnFolder() {
  std::string own;
  platform::OwnExecutablePath(&own);
  return own.substr(0, own.find_last_of(platform::kPathSeparator) + 1);
}

}  // namespace

std::filesystem::path HostPath(const std::string& path) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::vector<uint8_t> ReadAll(const std::string& path) { return Bytes(testing_support::ReadFileBytes(path)); }

std::string ReadText(const std::string& path) { return testing_support::ReadFileBytes(path); }

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  testing_support::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::map<std::string, std::string> ReadRecord(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Tells only that the file exists, not that its writer has finished.
bool WaitForFile(const std::string& path, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (platform::FileExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> WorkFolders(const std::string& temp) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(HostPath(temp))) {
    const std::u8string text = entry.path().filename().u8string();
    const std::string name(text.begin(), text.end());
    if (entry.is_directory() && name.rfind("VelmoraPatch-", 0) == 0) found.push_back(name);
  }
  return found;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `part` must not be empty,
// because the search advances by its length.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

void LauncherE2E::SetUp() {
  {
    std::string temp;
    platform::TempPath(temp);
    saved_temp_ = temp.substr(0, temp.size() - 1);
  }
  root_ = testing_support::NewTestFolder("e2e");
  updater_ = ReadAll(OwnFolder() + QORN_TEST_UPDATER_NAME);
  ASSERT_FALSE(updater_.empty());
  launcher_ = ReadAll(OwnFolder() + QORN_LAUNCHER_RELATIVE);
  ASSERT_FALSE(launcher_.empty());
  launcher_with_faults_ = ReadAll(OwnFolder() + QORN_LAUNCHER_WITH_FAULTS_NAME);
  ASSERT_FALSE(launcher_with_faults_.empty());
}

void LauncherE2E::TearDown() {
  // The launchers' temporary folders go away with this test's folder.
  RestoreTempFolder(saved_temp_);
  SetFault("");
  for (uint32_t pid : leftovers_) testing_support::KillProcess(pid);
  std::error_code ignored;
  fs::remove_all(HostPath(root_), ignored);
}

std::string LauncherE2E::MakeTemp(const std::string& name) {
  const std::string temp = root_ + name + platform::kPathSeparator;
  fs::create_directories(HostPath(temp));
  return temp;
}

std::string LauncherE2E::BuildPackage(const std::string& instructions, std::vector<uint8_t> updater,
                                      const PackageOptions& options) {
  if (updater.empty()) updater = updater_;
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"files.1", testing_support::NoiseBytes(5000, 7)},
      {options.updater_file_name, updater},
      {"Updater.PVS", Bytes(instructions)}};
  // Paired with `files` by index, so both lists must keep the same order; `damage` callbacks also
  // pick items by this position.
  const char* names[] = {"MxsItm_Files_1", "MxsItem_Updater", "MxsItm_UpdatePVS"};
  std::vector<testing_support::ItemSpec> items;
  for (size_t i = 0; i < files.size(); ++i) {
    testing_support::ItemSpec spec;
    spec.name = names[i];
    spec.file_name = files[i].first;
    spec.file_size = static_cast<int32_t>(files[i].second.size());
    // Stored deflate blocks hold at most 65,535 bytes each.
    const std::vector<uint8_t> content = testing_support::SizePrefixed(files[i].second);
    // The division keeps the average block below 60,000 bytes: 150,000 bytes give 150000 / 60000 +
    // 1 = 3 blocks.
    spec.data = testing_support::ZlibStoredStream(content, content.size() / 60000 + 1);
    items.push_back(spec);
  }
  // Runs after compression, so a callback alters the stored zlib bytes, not the file's content.
  if (options.damage) options.damage(items);
  storage::TForm form(nullptr, "TForm1");
  testing_support::BuildPackageForm(&form, items);
  return PackageFromStream(storage::WriteFormStream(form), options);
}

std::string LauncherE2E::PackageFromStream(const std::vector<uint8_t>& stream, const PackageOptions& options) {
  const std::string path = root_ + options.file_name + " " + std::to_string(++packages_) + ProgramSuffix();
  package::EmbedOptions embed;
  embed.support_mail = options.support_mail;
  WriteAll(path, package::EmbedFormStreamToBuffer(
                     LauncherContainer(), options.with_faults ? launcher_with_faults_ : launcher_, stream, embed));
  MakeRunnable(path);
  return path;
}

Launched LauncherE2E::Start(const std::string& package, const std::string& temp) {
  // Must precede the start, because a child receives its environment when it is created.
  UseTempFolder(temp);
  return StartProgram(package, root_ + "stderr " + std::to_string(++starts_) + ".txt");
}

}  // namespace qorn::e2e
