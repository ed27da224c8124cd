// The POSIX side of the crash reporter: what /proc tells of the threads and
// the loaded files. There is no desktop: no box, no screen, no mail.
#include "platform/crash_system.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/last_error.h"

namespace qorn::platform {
namespace {

// "threads": each thread of the process with its state letter from
// /proc/self/task/<id>/stat (R running, S sleeping, D waiting, ...).
std::string ThreadSection() {
  const std::string nl = ReportNewline();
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
  const std::string nl = ReportNewline();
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
  const std::string nl = ReportNewline();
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

// The thread building a report, so that an exception raised by the report
// itself starts no second one.
thread_local bool t_reporting = false;

}  // namespace

const char* ReportNewline() { return "\n"; }

void InstallFaultHandler(FaultReporter) {}

bool RunCrashReport(const std::function<void()>& report) {
  if (t_reporting) return false;
  t_reporting = true;
  try {
    report();
  } catch (...) {
  }
  t_reporting = false;
  return true;
}

std::string DescribeProcessState(uintptr_t) {
  const std::string nl = ReportNewline();
  return ThreadSection() + nl + ModuleSection() + nl + HardwareSection() + nl;
}

uint32_t CaptureScreen(const std::function<void(const uint8_t*, uint32_t, uint32_t, size_t)>&) {
  return kErrorNotSupported;
}

uint32_t ShowCrashBox(const std::string&, const std::string&, const std::string&,
                      const std::function<void(WindowId)>&) {
  return kErrorNotSupported;
}

uint32_t SendMailWithAttachments(WindowId, const std::string&, const std::string&, const std::string&,
                                 const std::vector<std::string>&) {
  return kErrorNotSupported;
}

uint32_t OpenUrl(WindowId, const std::string&) { return kErrorNotSupported; }

uint32_t ShowNote(WindowId, const std::string&, const std::string&, NoteKind) { return kErrorNotSupported; }

}  // namespace qorn::platform
