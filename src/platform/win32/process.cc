#include "platform/process.h"

#include <windows.h>

#include <float.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(STARTUPINFOW) == 68, "STARTUPINFOW of the 32-bit build");
static_assert(sizeof(SHELLEXECUTEINFOW) == 60, "SHELLEXECUTEINFOW of the 32-bit build");
static_assert(sizeof(SECURITY_ATTRIBUTES) == 12, "SECURITY_ATTRIBUTES of the 32-bit build");
#endif

// Call it straight after the failed API, before another call overwrites the thread's last error.
// The fallback keeps a failure that left 0 from reading as success.
uint32_t LastErrorOr(uint32_t fallback) {
  const DWORD code = ::GetLastError();
  return code != 0 ? code : fallback;
}

HANDLE AsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// The floating-point control word (x87 precision, rounding and exception
// masks), saved around shell calls: shell extensions loaded into the process
// may change it and leave it changed.
unsigned int SavedControlWord() { return ::_control87(0, 0); }
// The x64 mask leaves out precision control, which _control87 does not support changing there.
void RestoreControlWord(unsigned int word) {
#ifdef _WIN64
  ::_control87(word, _MCW_EM | _MCW_RC | _MCW_DN);
#else
  ::_control87(word, _MCW_EM | _MCW_RC | _MCW_PC | _MCW_IC);
#endif
}

}  // namespace

uint32_t StartProcessOnSystem(const std::string& command_line, int show_cmd, Handle stdout_write, Handle* process,
                              Handle* thread) {
  STARTUPINFOW startup;
  ::ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(STARTUPINFOW);
  startup.wShowWindow = static_cast<WORD>(show_cmd);
  PROCESS_INFORMATION info;
  ::ZeroMemory(&info, sizeof(info));
  // CreateProcessW may write into the command line buffer.
  std::wstring line = Wide(command_line);
  BOOL started;
  if (stdout_write == 0) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                               &startup, &info);
  } else {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.hStdOutput = AsHandle(stdout_write);
    startup.hStdInput = nullptr;
    startup.hStdError = nullptr;
    started = ::CreateProcessW(nullptr, line.data(), &inheritable, &inheritable, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                               nullptr, &startup, &info);
  }
  if (!started) {
    const uint32_t code = LastErrorOr(ERROR_FILE_NOT_FOUND);
    ::SetLastError(code);
    return code;
  }
  *process = FromHandle(info.hProcess);
  *thread = FromHandle(info.hThread);
  return 0;
}

uint32_t StartHeldProgram(const File& program, const std::string& directory, int show_cmd, Handle* process,
                          Handle* thread) {
  *process = 0;
  *thread = 0;
  std::string path;
  if (const uint32_t code = program.FinalPath(&path); code != 0) return code;
  if (const auto& played = CurrentHeldProgramPathForTesting()) path = played(path);
  const std::wstring application = Wide(path);
  std::wstring line = L"\"" + application + L"\"";
  const std::wstring folder = Wide(directory);
  STARTUPINFOW startup;
  ::ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(STARTUPINFOW);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show_cmd);
  PROCESS_INFORMATION info;
  ::ZeroMemory(&info, sizeof(info));
  ::SetLastError(0);
  // The application name is the path itself: nothing is searched for.
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup, &info)) {
    const uint32_t code = LastErrorOr(ERROR_FILE_NOT_FOUND);
    ::SetLastError(code);
    return code;
  }
  *process = FromHandle(info.hProcess);
  *thread = FromHandle(info.hThread);
  return 0;
}

uint32_t ResumeProgram(Handle thread) {
  if (thread == 0) return 0;
  const DWORD resumed = ::ResumeThread(AsHandle(thread));
  const uint32_t code = resumed == static_cast<DWORD>(-1) ? LastErrorOr(ERROR_INVALID_HANDLE) : 0;
  ::CloseHandle(AsHandle(thread));
  return code;
}

uint32_t ProcessImageIdentity(Handle process, FileIdentity* identity) {
  *identity = {};
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(AsHandle(process), 0, image.data(), &length)) {
    return LastErrorOr(ERROR_INVALID_HANDLE);
  }
  image.resize(length);
  HANDLE file =
      ::CreateFileW(image.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = ::GetFileInformationByHandle(file, &info);
  const uint32_t code = known ? 0 : LastErrorOr(ERROR_INVALID_HANDLE);
  ::CloseHandle(file);
  if (code != 0) return code;
  identity->volume = info.dwVolumeSerialNumber;
  identity->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

uint32_t EndProcess(Handle process, uint32_t exit_code) {
  if (!::TerminateProcess(AsHandle(process), exit_code)) return LastErrorOr(ERROR_INVALID_HANDLE);
  return 0;
}

uint32_t CreateOutputPipe(Handle* read_end, Handle* write_end, uint32_t buffer_size) {
  *read_end = 0;
  *write_end = 0;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!::CreatePipe(&reader, &writer, &inheritable, buffer_size)) return LastErrorOr(ERROR_INVALID_PARAMETER);
  *read_end = FromHandle(reader);
  *write_end = FromHandle(writer);
  return 0;
}

uint32_t ReadAvailable(Handle read_end, void* buffer, size_t size, size_t* done) {
  *done = 0;
  DWORD available = 0;
  // ReadFile on an empty pipe would block, so the pipe is asked first how much it holds.
  if (!::PeekNamedPipe(AsHandle(read_end), nullptr, 0, nullptr, &available, nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writers have all closed gives 0 with nothing read, just like one that is empty
    // for now. The caller has to learn from the process handle that the child has ended.
    return code == ERROR_BROKEN_PIPE ? 0 : LastErrorOr(ERROR_INVALID_HANDLE);
  }
  if (available == 0 || size == 0) return 0;
  // With 5000 bytes waiting and room for 4096, this reads 4096 and leaves 904 for the next call.
  const DWORD want = static_cast<DWORD>(available < size ? available : size);
  DWORD got = 0;
  if (!::ReadFile(AsHandle(read_end), buffer, want, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    return code == ERROR_BROKEN_PIPE ? 0 : LastErrorOr(ERROR_READ_FAULT);
  }
  *done = got;
  return 0;
}

// The zero timeout makes this return at once: WAIT_TIMEOUT while the process runs, WAIT_OBJECT_0
// once it has ended.
uint32_t PollProcess(Handle process) { return ::WaitForSingleObject(AsHandle(process), 0); }

uint32_t ProcessExitCode(Handle process, uint32_t* exit_code) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(AsHandle(process), &code)) return LastErrorOr(ERROR_INVALID_HANDLE);
  *exit_code = code;
  return 0;
}

bool ShellExecuteOnSystem(const std::string& verb, const std::string& file, const std::string& parameters,
                          const std::string& directory, int show_cmd, uint32_t mask, Handle* process,
                          intptr_t* inst_app) {
  const std::wstring wide_verb = Wide(verb);
  const std::wstring wide_file = Wide(file);
  const std::wstring wide_parameters = Wide(parameters);
  const std::wstring wide_directory = Wide(directory);
  SHELLEXECUTEINFOW info;
  ::ZeroMemory(&info, sizeof(info));
  info.cbSize = sizeof(SHELLEXECUTEINFOW);
  info.fMask = mask;
  info.hwnd = nullptr;
  info.lpVerb = wide_verb.c_str();
  info.lpFile = wide_file.c_str();
  info.lpParameters = wide_parameters.c_str();
  info.lpDirectory = wide_directory.c_str();
  info.nShow = show_cmd;
  const unsigned int control_word = SavedControlWord();
  const BOOL done = ::ShellExecuteExW(&info);
  RestoreControlWord(control_word);
  if (done) {
    *process = FromHandle(info.hProcess);
    return true;
  }
  *inst_app = reinterpret_cast<intptr_t>(info.hInstApp);
  return false;
}

bool CanElevate() { return true; }

size_t StartupInfoSize() { return sizeof(STARTUPINFOW); }
size_t ShellExecuteInfoSize() { return sizeof(SHELLEXECUTEINFOW); }

void SleepMilliseconds(uint32_t milliseconds) { ::Sleep(milliseconds); }

uint32_t MarkExecutable(const std::string& path) { return 0; }

}  // namespace qorn::platform
