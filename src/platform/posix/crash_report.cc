// The POSIX side of the crash reporter: the report with what /proc tells of
// the threads and the loaded files, saved as on Windows, and one line on
// stderr instead of the box.
#include "platform/crash_report.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/temp_path.h"

namespace qorn::platform {
namespace {

// "threads": each thread of the process with its state letter from
// /proc/self/task/<id>/stat (R running, S sleeping, D waiting, ...).
std::string ThreadSection() {
  const std::string nl = kReportNewline;
  std::string text = "threads:" + nl;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return text + "  (not available)" + nl;
  const long self = static_cast<long>(gettid());
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the parenthesised command name.
    const size_t close = line.rfind(')');
    const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    text += "  thread " + std::string(entry->d_name) + ", state " + state;
    if (std::atol(entry->d_name) == self) text += " (reporting thread)";
    text += nl;
  }
  closedir(tasks);
  return text;
}

// "modules": the files mapped with execute rights, once each.
std::string ModuleSection() {
  const std::string nl = kReportNewline;
  std::string text = "modules:" + nl;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::string last;
  while (std::getline(maps, line)) {
    // address perms offset dev inode path
    char range[64] = {}, perms[8] = {};
    if (std::sscanf(line.c_str(), "%63s %7s", range, perms) != 2 || perms[2] != 'x') continue;
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path == last) continue;
    last = path;
    text += "  " + std::string(range) + "  " + path + nl;
  }
  return text;
}

std::string HardwareSection() {
  const std::string nl = kReportNewline;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long available = sysconf(_SC_AVPHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  std::string text = "hardware:" + nl;
  text += "  processors        : " + std::to_string(processors) + nl;
  text += "  page size         : " + std::to_string(page_size) + nl;
  text += "  physical memory   : " + std::to_string(static_cast<long long>(pages) * page_size / (1024 * 1024)) +
          " MB, " + std::to_string(static_cast<long long>(available) * page_size / (1024 * 1024)) + " MB free" + nl;
  return text;
}

}  // namespace

void InstallSystemCrashHandlers() {}

bool ReportCrash(const CrashInfo& info) {
  if (!ClaimReport(info)) return false;
  try {
    const CrashReporterSettings settings = CurrentCrashReporterSettings();
    std::string program;
    OwnExecutablePath(&program);
    const std::string nl = kReportNewline;
    const std::string report = FormatReportHeader(settings, program, info, std::time(nullptr)) + nl + ThreadSection() +
                               nl + ModuleSection() + nl + HardwareSection() + nl;
    std::string temp;
    TempPath(temp);
    std::string message = info.message;
    for (char& c : message) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    std::string saved;
    if (SaveReport(FolderOf(program), temp, report, &saved) == 0) {
      std::fprintf(stderr, "%s: an error occurred in the application (%s); bug report saved to %s\n",
                   settings.application_name.c_str(), message.c_str(), saved.c_str());
    } else {
      std::fprintf(stderr, "%s: an error occurred in the application (%s); the bug report could not be saved\n",
                   settings.application_name.c_str(), message.c_str());
    }
  } catch (...) {
    // Out of memory while reporting: the line below is all that is left.
    std::fprintf(stderr, "an error occurred in the application\n");
  }
  return true;
}

uint32_t SaveScreenshot(const std::string& path, uint32_t* width, uint32_t* height) {
  *width = 0;
  *height = 0;
  return 50;  // ERROR_NOT_SUPPORTED: no screen to capture here
}

}  // namespace qorn::platform
