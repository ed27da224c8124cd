/*
 * Answers the folder queries from the test overrides where they are set and from the backend
 * otherwise. The calls share one static set of overrides without a lock, so set it while no other
 * thread asks.
 */
#include "platform/system_folders.h"

#include "platform/last_error.h"

namespace qorn::platform {

// Implemented by each backend: the system's own answers.
uint32_t SystemWindowsDirectory(std::string* path);
uint32_t SystemSystemDirectory(std::string* path);
uint32_t SystemCurrentDirectory(std::string* path);

namespace {

SystemFoldersForTesting& Overrides() {
  static SystemFoldersForTesting overrides;
  return overrides;
}

// A folder has three states: unset asks `system`, set to nothing clears the path and fails, set to
// a text returns it.
uint32_t Answer(const std::optional<std::optional<std::string>>& override, std::string* path,
                uint32_t (*system)(std::string*)) {
  if (!override) return system(path);
  path->clear();
  if (!*override) return kErrorInvalidParameter;
  *path = **override;
  return 0;
}

}  // namespace

uint32_t WindowsDirectory(std::string* path) { return Answer(Overrides().windows, path, SystemWindowsDirectory); }

uint32_t SystemDirectory(std::string* path) { return Answer(Overrides().system, path, SystemSystemDirectory); }

uint32_t CurrentDirectory(std::string* path) {
  // This override has no failing state, as its optional is not nested.
  if (Overrides().current) {
    *path = *Overrides().current;
    return 0;
  }
  return SystemCurrentDirectory(path);
}

void SetSystemFoldersForTesting(const SystemFoldersForTesting& folders) { Overrides() = folders; }

void ResetSystemFoldersForTesting() { Overrides() = SystemFoldersForTesting{}; }

}  // namespace qorn::platform
