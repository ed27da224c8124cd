// The updater of the end-to-end packages. It reads its instructions from
// "Updater.PVS" beside itself, one per line:
//   record PATH   write what it saw into PATH (first thing)
//   sleep MS      then sleep MS milliseconds
//   exit CODE     then end with CODE
// The record holds, one per line: "command=" the command line it was started
// with, "arguments=" the number of arguments after the program, "folder=" its
// own folder, "cwd=" its current folder, "files=" how many of files.1,
// Updater.exe and Updater.PVS lie in that folder, "listed=" the names a
// listing of its folder gives (sorted, comma-separated), "reads=" how each of
// those three files opens for reading in the ways programs commonly open
// their own files (fopen "rb", reading shared with readers, reading sharing
// nothing: "ok" or the system's error code each), "pid=" its process id.
// Texts are UTF-8; on Windows it asks the system in UTF-16, as a program
// does that handles any folder name.
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kOwnFiles[] = {"files.1", "Updater.exe", "Updater.PVS"};

#ifdef _WIN32
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string OwnPath(char**) {
  wchar_t buffer[32768] = {};
  ::GetModuleFileNameW(nullptr, buffer, 32768);
  return Utf8(buffer);
}

std::string CurrentFolder() {
  wchar_t buffer[32768] = {};
  ::GetCurrentDirectoryW(32768, buffer);
  return Utf8(buffer);
}

std::vector<std::string> Listed(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((Wide(folder) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

// "ok" or the error code of one way of opening `path` for reading.
std::string ReadsAs(const std::string& path, int way) {
  if (way == 0) {
    FILE* file = ::_wfopen(Wide(path).c_str(), L"rb");
    if (file == nullptr) return "errno" + std::to_string(errno);
    std::fclose(file);
    return "ok";
  }
  HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, way == 1 ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::to_string(::GetLastError());
  ::CloseHandle(file);
  return "ok";
}

bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteRecord(const std::string& path, const std::string& text) {
  const std::wstring partial = Wide(path + ".part");
  HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  ::CloseHandle(file);
  ::MoveFileExW(partial.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string CommandLine(char**) { return Utf8(::GetCommandLineW()); }
long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }
#else
std::string OwnPath(char** argv) {
  char buffer[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv[0]);
}

std::string CurrentFolder() {
  char buffer[4096] = {};
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::vector<std::string> Listed(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* found = ::readdir(listing)) {
    const std::string name = found->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// POSIX knows no share modes: each way is a plain open for reading.
std::string ReadsAs(const std::string& path, int way) {
  if (way == 0) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "errno" + std::to_string(errno);
    std::fclose(file);
    return "ok";
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "errno" + std::to_string(errno);
  ::close(fd);
  return "ok";
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

void WriteRecord(const std::string& path, const std::string& text) {
  const std::string partial = path + ".part";
  {
    std::ofstream out(partial, std::ios::binary);
    out << text;
  }
  std::rename(partial.c_str(), path.c_str());
}

std::string CommandLine(char** argv) { return argv[0]; }
long ProcessId() { return static_cast<long>(::getpid()); }
#endif

std::string ReadText(const std::string& path) {
#ifdef _WIN32
  HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  ::CloseHandle(file);
  return text;
#else
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::string own = OwnPath(argv);
  const std::string folder = own.substr(0, own.find_last_of("/\\") + 1);
  // Read once at the start, as an updater does.
  std::istringstream instructions(ReadText(folder + "Updater.PVS"));
  std::string line, record;
  long sleep_ms = 0;
  int exit_code = 0;
  while (std::getline(instructions, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "record") std::getline(words >> std::ws, record);
    if (word == "sleep") words >> sleep_ms;
    if (word == "exit") words >> exit_code;
  }
  if (!record.empty()) {
    int files = 0;
    std::string reads;
    for (const char* name : kOwnFiles) {
      files += Exists(folder + name) ? 1 : 0;
      if (!reads.empty()) reads += ',';
      reads += std::string(name) + ":" + ReadsAs(folder + name, 0) + "/" + ReadsAs(folder + name, 1) + "/" +
               ReadsAs(folder + name, 2);
    }
    std::vector<std::string> names = Listed(folder);
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string& name : names) listed += (listed.empty() ? "" : ",") + name;
    std::ostringstream text;
    text << "command=" << CommandLine(argv) << "\narguments=" << (argc - 1) << "\nfolder=" << folder
         << "\ncwd=" << CurrentFolder() << "\nfiles=" << files << "\nlisted=" << listed << "\nreads=" << reads
         << "\npid=" << ProcessId() << "\n";
    WriteRecord(record, text.str());
  }
  if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  return exit_code;
}
