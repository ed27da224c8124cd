#include "crash/crash_report.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "crash/crash_report_internal.h"
#include "crash/png_writer.h"
#include "platform/clock.h"
#include "platform/crash_system.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/temp_path.h"

// The maker's support address, a build setting; no address is built in.
#ifndef QORN_SUPPORT_ADDRESS
#define QORN_SUPPORT_ADDRESS ""
#endif

namespace qorn::crash {
namespace {

std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

CrashReporterSettings& Settings() {
  static CrashReporterSettings settings;
  return settings;
}

ExceptionDescriber g_describer = nullptr;
// The terminate handler before InstallCrashReporter, for UninstallCrashReporter.
std::terminate_handler g_previous_terminate = nullptr;

// The describer given to InstallCrashReporter, or null.
ExceptionDescriber CurrentExceptionDescriber() {
  std::lock_guard lock(SettingsMutex());
  return g_describer;
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::string Hex(uintptr_t value) {
  char buffer[2 * sizeof(uintptr_t) + 1];
  std::snprintf(buffer, sizeof buffer, "%0*llX", static_cast<int>(2 * sizeof(uintptr_t)),
                static_cast<unsigned long long>(value));
  return buffer;
}

// The type name of the exception being handled, demangled where possible.
std::string CurrentExceptionTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown exception";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

// The program's last clean-up, once per process, before a fatal end.
void RunLastCleanUp() noexcept {
  static std::atomic<bool> done{false};
  void (*clean_up)() = nullptr;
  {
    std::lock_guard lock(SettingsMutex());
    clean_up = Settings().last_clean_up;
  }
  if (clean_up == nullptr || done.exchange(true)) return;
  try {
    clean_up();
  } catch (...) {
    // The process ends all the same.
  }
}

// std::terminate ends here: an exception that left a thread or a noexcept
// function, or one thrown while another was unwinding. The program cannot go
// on, so after the report it ends with the code abort() would give.
[[noreturn]] void TerminateHandler() {
  CrashInfo info;
  if (const std::exception_ptr pending = std::current_exception()) {
    if (const ExceptionDescriber describer = CurrentExceptionDescriber()) {
      info = describer(pending);
    } else {
      info.class_name = CurrentExceptionTypeName();
      try {
        std::rethrow_exception(pending);
      } catch (const std::exception& error) {
        info.message = error.what();
      } catch (...) {
        info.message = "unknown exception";
      }
    }
  } else {
    info.class_name = "std::terminate";
    info.message = "terminate called without an active exception";
  }
  ReportCrash(info);
  RunLastCleanUp();
  std::_Exit(3);
}

// Writes all of `bytes` to `file`.
uint32_t WriteAll(platform::File& file, std::string_view bytes) {
  size_t done = 0;
  return file.Write(bytes.data(), bytes.size(), &done);
}

// "mail bug report": the report and the screenshot go to the mail program
// through Simple MAPI; without one, a mailto link opens a mail to which the
// user attaches the files named in a note.
void MailReport(platform::WindowId owner, const CrashReporterSettings& settings, const std::string& report_path,
                const PaletteImage& screenshot) {
  std::vector<std::string> files;
  std::string screenshot_path;
  if (!report_path.empty()) {
    files.push_back(report_path);
    // The screenshot reaches the disk only now, when the user mails it, and
    // leaves it once the mail is done: it may show what the user would not
    // keep lying about.
    const std::string path = base::JoinPath(base::FolderPart(report_path, platform::kNativePaths), kScreenshotFileName,
                                            platform::kNativePaths);
    if (screenshot.width != 0 && WritePalettePng(path, screenshot) == 0) {
      files.push_back(path);
      screenshot_path = path;
    }
  }
  struct RemoveAtEnd {
    const std::string& path;
    ~RemoveAtEnd() {
      if (!path.empty()) platform::DeleteFilePath(path);
    }
  } remove_at_end{screenshot_path};
  const std::string& address = settings.support_address;
  if (platform::SendMailWithAttachments(owner, address, kMailSubject, kMailBody, files) == 0) return;
  // The mail program of a mailto link takes no attachments: the note names
  // the files, and the screenshot stays until the user has read it.
  const bool opened = platform::OpenUrl(owner, BuildMailtoUrl(address, kMailSubject, kMailBody)) == 0;
  platform::ShowNote(owner, settings.application_name, MailtoNote(opened, files, !address.empty()),
                     opened ? platform::NoteKind::kInformation : platform::NoteKind::kWarning);
}

// Builds, saves and shows the report of `info`; `process_state` holds the
// system's sections. Runs inside platform::RunCrashReport.
void Report(const CrashInfo& info, const std::string& process_state) {
  const CrashReporterSettings settings = CurrentCrashReporterSettings();
  std::string program;
  platform::OwnExecutablePath(&program);
  const std::string nl = platform::ReportNewline();
  const std::string report = FormatReportHeader(settings, program, info, std::time(nullptr)) + nl + process_state;

  // The screen as it was when the exception happened, before the box covers
  // it. Where there is no screen the capture fails and nothing is kept.
  PaletteImage screenshot;
  platform::CaptureScreen([&](const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride) {
    screenshot = QuantizeBgra(pixels, width, height, stride);
  });

  // The user's own temporary folder, never the package's folder, which may
  // be a shared download folder or one the user cannot write.
  std::string temp;
  platform::TempPath(temp);
  std::string saved;
  SaveReport(temp, report, &saved);

  const uint32_t shown =
      platform::ShowCrashBox(settings.application_name, kBoxText, report,
                             [&](platform::WindowId owner) { MailReport(owner, settings, saved, screenshot); });
  if (shown == 0) return;
  if (shown != platform::kErrorNotSupported) {
    // The box could not be created (no desktop, no memory): a plain message
    // box still tells the user.
    const std::string text = std::string(kBoxText) + "\r\n\r\n" +
                             (saved.empty() ? std::string("The bug report could not be saved.")
                                            : "The bug report is saved in " + saved + ".");
    if (platform::ShowNote(0, settings.application_name, text, platform::NoteKind::kError) == 0) return;
  }
  // No desktop on this system: one line on stderr.
  std::fprintf(stderr, "%s: an error occurred in the application (%s); %s\n", settings.application_name.c_str(),
               OneLine(info.message).c_str(),
               saved.empty() ? "the bug report could not be saved" : ("bug report saved to " + saved).c_str());
}

// Faults that no handler took, handed over by the system on a thread of its
// own.
void ReportFault(const platform::SystemFault& fault) {
  const CrashInfo info{fault.class_name, fault.message, fault.address};
  if (ClaimReport(info)) {
    try {
      Report(info, fault.process_state);
    } catch (...) {
      // Out of memory while reporting: the process ends all the same.
    }
  }
  RunLastCleanUp();
}

}  // namespace

void InstallCrashReporter(const CrashReporterSettings& settings, ExceptionDescriber describer) {
  {
    std::lock_guard lock(SettingsMutex());
    Settings() = settings;
    if (Settings().support_address.empty()) Settings().support_address = QORN_SUPPORT_ADDRESS;
    g_describer = describer;
  }
  const std::terminate_handler previous = std::set_terminate(TerminateHandler);
  if (previous != TerminateHandler) g_previous_terminate = previous;
  platform::InstallFaultHandler(&ReportFault);
}

void UninstallCrashReporter() {
  {
    std::lock_guard lock(SettingsMutex());
    Settings() = CrashReporterSettings{};
    g_describer = nullptr;
  }
  if (std::get_terminate() == TerminateHandler) std::set_terminate(g_previous_terminate);
  g_previous_terminate = nullptr;
  platform::InstallFaultHandler(nullptr);
}

CrashReporterSettings CurrentCrashReporterSettings() {
  std::lock_guard lock(SettingsMutex());
  CrashReporterSettings settings = Settings();
  if (settings.application_name.empty()) {
    std::string program;
    if (platform::OwnExecutablePath(&program) == 0)
      settings.application_name = base::NamePart(program, platform::kNativePaths);
  }
  return settings;
}

bool ReportedExceptions::FirstTime(const CrashInfo& info) {
  std::string key = info.class_name;
  key += '\0';
  key += info.message;
  key += '\0';
  key += Hex(info.address);
  for (const std::string& seen : keys_) {
    if (seen == key) return false;
  }
  keys_.push_back(std::move(key));
  return true;
}

bool ClaimReport(const CrashInfo& info) {
  static std::mutex mutex;
  static ReportedExceptions reported;
  std::lock_guard lock(mutex);
  return reported.FirstTime(info);
}

std::string FormatReportHeader(const CrashReporterSettings& settings, const std::string& program_path,
                               const CrashInfo& info, std::time_t now) {
  const std::tm local = platform::LocalTimeOf(now);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  const std::string nl = platform::ReportNewline();
  std::string text = std::string(kReportStartLine) + nl;
  text += "date/time         : " + std::string(when) + nl;
  text += "application       : " + OneLine(settings.application_name) + nl;
  text += "program           : " + OneLine(program_path) + nl;
  text += "version           : " + OneLine(settings.version) + nl;
  text += "exception class   : " + OneLine(info.class_name) + nl;
  text += "exception message : " + OneLine(info.message) + nl;
  text += "exception address : " + Hex(info.address) + nl;
  return text;
}

std::vector<std::string_view> SplitReports(std::string_view text) {
  const std::string_view start = kReportStartLine;
  std::vector<size_t> starts;
  size_t line = 0;
  while (line < text.size()) {
    const size_t end = text.find('\n', line);
    std::string_view content = text.substr(line, end == std::string_view::npos ? std::string_view::npos : end - line);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (content == start) starts.push_back(line);
    if (end == std::string_view::npos) break;
    line = end + 1;
  }
  std::vector<std::string_view> reports;
  if (starts.empty() || starts.front() != 0) {
    const size_t first = starts.empty() ? text.size() : starts.front();
    if (first != 0) reports.push_back(text.substr(0, first));
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    reports.push_back(text.substr(starts[i], end - starts[i]));
  }
  return reports;
}

uint32_t AppendReport(const std::string& path, const std::string& report, size_t max_size) {
  std::string fresh = report;
  if (fresh.size() > max_size) {
    const std::string nl = platform::ReportNewline();
    const std::string note = nl + "(report cut to fit the file)" + nl;
    fresh.resize(max_size > note.size() ? max_size - note.size() : 0);
    fresh += note.substr(0, max_size - fresh.size());
  }

  platform::File file;
  // A temporary folder may be shared (a service's): a link planted in the
  // report's place is refused, never followed to the file it names.
  if (const uint32_t code = file.OpenNoFollow(path, platform::FileAccess::kReadWrite, platform::FileShare::kRead,
                                              platform::FileDisposition::kOpenAlways);
      code != 0) {
    return code;
  }
  int64_t size = 0;
  if (const uint32_t code = file.Size(&size); code != 0) return code;
  if (static_cast<uint64_t>(size) + fresh.size() <= max_size) {
    // Fits: append in place, the earlier reports stay untouched.
    if (const uint32_t code = file.Seek(size); code != 0) return code;
    return WriteAll(file, fresh);
  }

  // Too big: keep the newest earlier reports that fit beside the new one.
  std::string old(static_cast<size_t>(size), '\0');
  size_t filled = 0;
  while (filled < old.size()) {
    size_t done = 0;
    if (const uint32_t code = file.Read(old.data() + filled, old.size() - filled, &done); code != 0) return code;
    if (done == 0) break;
    filled += done;
  }
  old.resize(filled);
  const std::vector<std::string_view> reports = SplitReports(old);
  size_t keep_from = reports.size();
  size_t kept = fresh.size();
  while (keep_from > 0 && kept + reports[keep_from - 1].size() <= max_size) {
    kept += reports[keep_from - 1].size();
    --keep_from;
  }
  std::string text;
  text.reserve(kept);
  for (size_t i = keep_from; i < reports.size(); ++i) text += reports[i];
  text += fresh;
  // Rewritten through the same handle: the name is not looked up again.
  if (const uint32_t code = file.SetSize(0); code != 0) return code;
  if (const uint32_t code = file.Seek(0); code != 0) return code;
  return WriteAll(file, text);
}

uint32_t SaveReport(const std::string& folder, const std::string& report, std::string* saved_path) {
  saved_path->clear();
  const std::string path = base::JoinPath(folder, kReportFileName, platform::kNativePaths);
  const uint32_t code = AppendReport(path, report);
  if (code == 0) *saved_path = path;
  return code;
}

std::string BuildMailtoUrl(const std::string& address, const std::string& subject, const std::string& body) {
  const auto encode = [](const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '.' || c == '_' || c == '~';
      if (unreserved) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
      }
    }
    return out;
  };
  // The address keeps its '@'; everything else in it is encoded too.
  std::string to;
  for (size_t at = 0; at <= address.size();) {
    const size_t sign = address.find('@', at);
    to += encode(address.substr(at, sign == std::string::npos ? std::string::npos : sign - at));
    if (sign == std::string::npos) break;
    to += '@';
    at = sign + 1;
  }
  return "mailto:" + to + "?subject=" + encode(subject) + "&body=" + encode(body);
}

bool ReportCrash(const CrashInfo& info) {
  bool reported = false;
  platform::RunCrashReport([&] {
    if (!ClaimReport(info)) return;
    reported = true;
    try {
      Report(info, platform::DescribeProcessState(info.address));
    } catch (...) {
      // Out of memory while reporting: the exception counts as reported
      // and the program goes on.
      std::fputs("an error occurred in the application\n", stderr);
    }
  });
  return reported;
}

uint32_t SaveScreenshot(const std::string& path, uint32_t* width, uint32_t* height) {
  *width = 0;
  *height = 0;
  PaletteImage image;
  if (const uint32_t code = platform::CaptureScreen([&](const uint8_t* pixels, uint32_t w, uint32_t h, size_t stride) {
        image = QuantizeBgra(pixels, w, h, stride);
      });
      code != 0) {
    return code;
  }
  if (const uint32_t code = WritePalettePng(path, image); code != 0) return code;
  *width = image.width;
  *height = image.height;
  return 0;
}

std::string MailtoNote(bool opened, const std::vector<std::string>& files, bool has_address) {
  std::string note = opened ? "Please attach these files to the mail:" : "No mail program could be started.";
  if (files.empty()) {
    note += "\r\n\r\nThe bug report could not be saved.";
  } else {
    note += opened ? "\r\n" : "\r\nThe bug report is saved in:\r\n";
    for (const std::string& file : files) note += "\r\n" + file;
  }
  if (!has_address && opened) note += "\r\n\r\nNo recipient is set: please enter the support address.";
  return note;
}

}  // namespace qorn::crash
