// The Windows side of the crash reporter: the process state at a report
// (threads, registers, stack, code bytes, modules, processes, hardware) and
// the unhandled-exception filter that hands faults to the reporter.
#include "platform/crash_system.h"

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstdio>

#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

constexpr DWORD kGccThrow = 0x20474343;  // the code of C++ exceptions raised by g++ code
constexpr size_t kStackWords = 128;
constexpr size_t kCodeBytesAround = 32;

// The thread that is building a report right now (0: none). A fault while
// reporting must not start a second report on the same thread.
std::atomic<DWORD> g_reporting_thread{0};

#if defined(__x86_64__)
uintptr_t InstructionPointer(const CONTEXT& c) { return c.Rip; }
uintptr_t StackPointer(const CONTEXT& c) { return c.Rsp; }
#elif defined(__i386__)
uintptr_t InstructionPointer(const CONTEXT& c) { return c.Eip; }
uintptr_t StackPointer(const CONTEXT& c) { return c.Esp; }
#else
#error "the crash report knows the registers of x86 and x86-64 only"
#endif

std::string Format(const char* format, auto... values) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  return std::string(buffer, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1));
}

std::string Hex(uintptr_t value) {
  return Format("%0*llX", static_cast<int>(2 * sizeof(uintptr_t)), static_cast<unsigned long long>(value));
}

// Reads memory of this process without faulting on unmapped pages.
bool ReadOwnMemory(uintptr_t address, void* buffer, size_t size) {
  SIZE_T done = 0;
  return ::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<const void*>(address), buffer, size, &done) &&
         done == size;
}

std::string ModuleNameAt(uintptr_t address) {
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH] = {};
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module) ||
      ::GetModuleFileNameW(module, path, MAX_PATH) == 0) {
    return std::string();
  }
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  return Narrow(name);
}

std::string RegisterSection(const CONTEXT& c, const char* whose) {
  const std::string nl = ReportNewline();
  std::string text = std::string("registers (") + whose + "):" + nl;
#if defined(__x86_64__)
  text += "  RAX " + Hex(c.Rax) + "  RBX " + Hex(c.Rbx) + "  RCX " + Hex(c.Rcx) + "  RDX " + Hex(c.Rdx) + nl;
  text += "  RSI " + Hex(c.Rsi) + "  RDI " + Hex(c.Rdi) + "  RBP " + Hex(c.Rbp) + "  RSP " + Hex(c.Rsp) + nl;
  text += "  R8  " + Hex(c.R8) + "  R9  " + Hex(c.R9) + "  R10 " + Hex(c.R10) + "  R11 " + Hex(c.R11) + nl;
  text += "  R12 " + Hex(c.R12) + "  R13 " + Hex(c.R13) + "  R14 " + Hex(c.R14) + "  R15 " + Hex(c.R15) + nl;
  text += "  RIP " + Hex(c.Rip) +
          Format("  EFLAGS %08lX  CS %04X  SS %04X", static_cast<unsigned long>(c.EFlags), c.SegCs, c.SegSs) + nl;
#else
  text += "  EAX " + Hex(c.Eax) + "  EBX " + Hex(c.Ebx) + "  ECX " + Hex(c.Ecx) + "  EDX " + Hex(c.Edx) + nl;
  text += "  ESI " + Hex(c.Esi) + "  EDI " + Hex(c.Edi) + "  EBP " + Hex(c.Ebp) + "  ESP " + Hex(c.Esp) + nl;
  text += "  EIP " + Hex(c.Eip) +
          Format("  EFLAGS %08lX  CS %04lX  SS %04lX", static_cast<unsigned long>(c.EFlags),
                 static_cast<unsigned long>(c.SegCs), static_cast<unsigned long>(c.SegSs)) +
          nl;
#endif
  return text;
}

// Raw stack words from the stack pointer upwards, four to a line.
std::string StackSection(uintptr_t stack_pointer) {
  const std::string nl = ReportNewline();
  std::string text = "stack dump:" + nl;
  for (size_t line = 0; line < kStackWords / 4; ++line) {
    const uintptr_t at = stack_pointer + line * 4 * sizeof(uintptr_t);
    uintptr_t words[4] = {};
    if (!ReadOwnMemory(at, words, sizeof words)) break;
    text += "  ";
    text += Hex(at);
    text += ':';
    for (uintptr_t word : words) {
      text += ' ';
      text += Hex(word);
    }
    text += nl;
  }
  return text;
}

// The bytes around `address`, sixteen to a line; bytes that cannot be read
// show as "??", and the byte at `address` is marked with '>'.
std::string CodeSection(uintptr_t address) {
  const std::string nl = ReportNewline();
  std::string text = "machine code around " + Hex(address) + ":" + nl;
  if (address == 0) return text + "  (no address)" + nl;
  const uintptr_t first = address >= kCodeBytesAround ? (address - kCodeBytesAround) & ~uintptr_t{15} : 0;
  for (uintptr_t line = first; line < address + kCodeBytesAround; line += 16) {
    text += "  ";
    text += Hex(line);
    text += ':';
    for (uintptr_t at = line; at < line + 16; ++at) {
      uint8_t byte = 0;
      text += at == address ? ">" : " ";
      text += ReadOwnMemory(at, &byte, 1) ? Format("%02X", byte) : std::string("??");
    }
    text += nl;
  }
  return text;
}

// Every thread of this process: id, priority and state. Other threads are
// suspended for a moment to read where they are; nothing is allocated while
// one of them is held, since it may hold the heap's lock.
std::string ThreadSection(DWORD faulting_thread) {
  const std::string nl = ReportNewline();
  std::string text = "threads:" + nl;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return text + "  (not available)" + nl;
  const DWORD process = ::GetCurrentProcessId();
  const DWORD self = ::GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process) continue;
    const DWORD id = entry.th32ThreadID;
    std::string line =
        Format("  thread %5lu  priority %2ld  ", static_cast<unsigned long>(id), static_cast<long>(entry.tpBasePri));
    if (id == self) {
      line += "running (reporting)";
    } else {
      HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id);
      if (thread == nullptr) {
        line += "not accessible";
      } else {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        const DWORD previous = ::SuspendThread(thread);
        const BOOL read = previous != static_cast<DWORD>(-1) && ::GetThreadContext(thread, &context);
        if (previous != static_cast<DWORD>(-1)) ::ResumeThread(thread);
        DWORD exit_code = 0;
        ::GetExitCodeThread(thread, &exit_code);
        ::CloseHandle(thread);
        if (exit_code != STILL_ACTIVE) {
          line += "ended";
        } else {
          line += previous == static_cast<DWORD>(-1) ? std::string("not accessible")
                  : previous > 0                     ? Format("suspended (%lu)", static_cast<unsigned long>(previous))
                                                     : std::string("active");
          if (read) {
            line += "  IP " + Hex(InstructionPointer(context)) + "  SP " + Hex(StackPointer(context));
          }
        }
      }
    }
    if (id == faulting_thread) line += "  <- exception";
    text += line + nl;
  }
  ::CloseHandle(snapshot);
  return text;
}

std::string ModuleSection() {
  const std::string nl = ReportNewline();
  std::string text = "modules:" + nl;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return text + "  (not available)" + nl;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Module32FirstW(snapshot, &entry); more; more = ::Module32NextW(snapshot, &entry)) {
    text += "  " + Hex(reinterpret_cast<uintptr_t>(entry.modBaseAddr)) +
            Format("  %08lX  ", static_cast<unsigned long>(entry.modBaseSize)) + Narrow(entry.szExePath) + nl;
  }
  ::CloseHandle(snapshot);
  return text;
}

// Process ids and file names only: command lines and environments may hold
// secrets and stay out of the report.
std::string ProcessSection() {
  const std::string nl = ReportNewline();
  std::string text = "processes:" + nl;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return text + "  (not available)" + nl;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    text +=
        Format("  %6lu  parent %6lu  threads %4lu  ", static_cast<unsigned long>(entry.th32ProcessID),
               static_cast<unsigned long>(entry.th32ParentProcessID), static_cast<unsigned long>(entry.cntThreads)) +
        Narrow(entry.szExeFile) + nl;
  }
  ::CloseHandle(snapshot);
  return text;
}

std::string HardwareSection() {
  const std::string nl = ReportNewline();
  std::string text = "hardware:" + nl;
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  const char* architecture = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? "x86-64"
                             : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "x86"
                             : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? "ARM64"
                                                                                             : "other";
  text += Format("  processors        : %lu (%s, level %u, revision %04X)",
                 static_cast<unsigned long>(system.dwNumberOfProcessors), architecture, system.wProcessorLevel,
                 system.wProcessorRevision) +
          nl;
  text += Format("  page size         : %lu", static_cast<unsigned long>(system.dwPageSize)) + nl;
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  if (::GlobalMemoryStatusEx(&memory)) {
    text += Format("  physical memory   : %llu MB, %llu MB free (%lu%% in use)",
                   static_cast<unsigned long long>(memory.ullTotalPhys >> 20),
                   static_cast<unsigned long long>(memory.ullAvailPhys >> 20),
                   static_cast<unsigned long>(memory.dwMemoryLoad)) +
            nl;
    text += Format("  address space     : %llu MB, %llu MB free",
                   static_cast<unsigned long long>(memory.ullTotalVirtual >> 20),
                   static_cast<unsigned long long>(memory.ullAvailVirtual >> 20)) +
            nl;
  }
  text += Format("  screen            : %d x %d", ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                 ::GetSystemMetrics(SM_CYVIRTUALSCREEN)) +
          nl;
  return text;
}

// The sections of a report for the thread whose registers are `context`.
std::string ProcessState(const CONTEXT& context, const char* whose, DWORD faulting_thread, uintptr_t address) {
  const std::string nl = ReportNewline();
  std::string text = ThreadSection(faulting_thread) + nl;
  text += RegisterSection(context, whose) + nl;
  text += StackSection(StackPointer(context)) + nl;
  text += CodeSection(address) + nl;
  text += ModuleSection() + nl;
  text += ProcessSection() + nl;
  text += HardwareSection() + nl;
  return text;
}

// The class and message of a structured exception, in the library's terms.
SystemFault DescribeStructuredException(const EXCEPTION_RECORD& record) {
  SystemFault info;
  info.address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
  std::string where = "at address " + Hex(info.address);
  if (const std::string module = ModuleNameAt(info.address); !module.empty()) where += " in module '" + module + "'";
  switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: {
      const ULONG_PTR kind = record.NumberParameters >= 2 ? record.ExceptionInformation[0] : 0;
      const uintptr_t target = record.NumberParameters >= 2 ? record.ExceptionInformation[1] : 0;
      info.class_name = "EAccessViolation";
      info.message = "Access violation " + where + ". " +
                     (kind == 1   ? "Write"
                      : kind == 8 ? "Execution"
                                  : "Read") +
                     " of address " + Hex(target);
      break;
    }
    case EXCEPTION_STACK_OVERFLOW:
      info.class_name = "EStackOverflow";
      info.message = "Stack overflow " + where;
      break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      info.class_name = "EZeroDivide";
      info.message = "Division by zero " + where;
      break;
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      info.class_name = "EExternalException";
      info.message = "Invalid instruction " + where;
      break;
    default:
      info.class_name = "EExternalException";
      info.message = Format("External exception %08lX ", static_cast<unsigned long>(record.ExceptionCode)) + where;
      break;
  }
  return info;
}

FaultReporter g_fault_reporter = nullptr;

struct FaultReport {
  SystemFault info;
  CONTEXT context;
  DWORD thread;
};

DWORD WINAPI FaultReportThread(void* parameter) {
  auto* fault = static_cast<FaultReport*>(parameter);
  RunCrashReport([fault] {
    try {
      fault->info.process_state = ProcessState(fault->context, "at the exception", fault->thread, fault->info.address);
      if (g_fault_reporter != nullptr) g_fault_reporter(fault->info);
    } catch (...) {
      // Out of memory while reporting: the process ends all the same.
    }
  });
  return 0;
}

// Structured exceptions that no handler took end here. The report is made on
// a thread of its own: the faulting thread's stack may be used up (a stack
// overflow) and cannot carry the report and the box. The process ends
// afterwards, whichever button was chosen: the faulting code cannot go on.
LONG WINAPI UnhandledExceptionFilterFunction(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  // A C++ exception that no frame catches: the C++ runtime expects the
  // top-level filter to let its raise return, and then calls std::terminate,
  // whose handler reports the exception with its class and message.
  if ((record.ExceptionCode & 0x20FFFFFF) == kGccThrow && (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  const DWORD self = ::GetCurrentThreadId();
  if (g_reporting_thread.load() == self) return EXCEPTION_EXECUTE_HANDLER;  // faulted while reporting
  static FaultReport fault;                                                 // static: no stack needed
  fault.info = DescribeStructuredException(record);
  fault.context = *pointers->ContextRecord;
  fault.thread = self;
  HANDLE thread = ::CreateThread(nullptr, 0, FaultReportThread, &fault, 0, nullptr);
  if (thread != nullptr) {
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

const char* ReportNewline() { return "\r\n"; }

void InstallFaultHandler(FaultReporter reporter) {
  static bool installed = false;
  static LPTOP_LEVEL_EXCEPTION_FILTER previous = nullptr;
  g_fault_reporter = reporter;
  if (reporter != nullptr && !installed) {
    previous = ::SetUnhandledExceptionFilter(UnhandledExceptionFilterFunction);
    installed = true;
  } else if (reporter == nullptr && installed) {
    ::SetUnhandledExceptionFilter(previous);
    installed = false;
  }
}

bool RunCrashReport(const std::function<void()>& report) {
  const DWORD self = ::GetCurrentThreadId();
  DWORD idle = 0;
  // One report at a time; a second thread that crashes meanwhile waits
  // for its turn, the reporting thread itself gets no second report.
  while (!g_reporting_thread.compare_exchange_weak(idle, self)) {
    if (idle == self) return false;
    idle = 0;
    ::Sleep(50);
  }
  try {
    report();
  } catch (...) {
  }
  g_reporting_thread.store(0);
  return true;
}

std::string DescribeProcessState(uintptr_t address) {
  CONTEXT context{};
  ::RtlCaptureContext(&context);
  return ProcessState(context, "of the reporting thread", ::GetCurrentThreadId(), address);
}

}  // namespace qorn::platform
