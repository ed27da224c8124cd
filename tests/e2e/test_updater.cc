// The updater of the end-to-end packages. It reads its instructions from
// "Updater.PVS" beside itself, one per line:
//   record PATH   write what it saw into PATH (first thing)
//   sleep MS      then sleep MS milliseconds
//   exit CODE     then end with CODE
// The record holds, one per line: "command=" the command line it was started
// with, "arguments=" the number of arguments after the program, "folder=" its
// own folder, "files=" how many of files.1, Updater.exe and Updater.PVS lie
// in that folder, "pid=" its process id.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string OwnPath(char** argv) {
#ifdef _WIN32
  char buffer[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return buffer;
#else
  char buffer[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv[0]);
#endif
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string own = OwnPath(argv);
  const std::string folder = own.substr(0, own.find_last_of("/\\") + 1);
  std::ifstream instructions(folder + "Updater.PVS");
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
  instructions.close();  // read once at the start, as an updater does
  if (!record.empty()) {
#ifdef _WIN32
    const std::string command = ::GetCommandLineA();
    const long pid = static_cast<long>(::GetCurrentProcessId());
#else
    std::string command = argv[0];
    const long pid = static_cast<long>(::getpid());
#endif
    int files = 0;
    for (const char* name : {"files.1", "Updater.exe", "Updater.PVS"}) files += Exists(folder + name) ? 1 : 0;
    const std::string partial = record + ".part";
    {
      std::ofstream out(partial, std::ios::binary);
      out << "command=" << command << "\narguments=" << (argc - 1) << "\nfolder=" << folder << "\nfiles=" << files
          << "\npid=" << pid << "\n";
    }
    std::rename(partial.c_str(), record.c_str());
  }
  if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  return exit_code;
}
