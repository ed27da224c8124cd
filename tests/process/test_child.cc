// The child program of the process tests: see testing/child_process.h.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
// Gives the Windows function the POSIX name, so the code below is the same on both systems.
#define getpid _getpid
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  const char* pid_file = nullptr;
  long write_size = 0;
  long sleep_ms = 0;
  int exit_code = 0;
  // Options are read in pairs of name and value, so a last option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pid-file") == 0) pid_file = argv[i + 1];
    if (std::strcmp(argv[i], "--write") == 0) write_size = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--sleep") == 0) sleep_ms = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--exit") == 0) exit_code = std::atoi(argv[i + 1]);
  }
  if (pid_file != nullptr) {
    // The id is written under another name and then renamed, so a test that is watching for the
    // file never reads a half-written id.
    const std::string partial = std::string(pid_file) + ".part";
    if (FILE* f = std::fopen(partial.c_str(), "w")) {
      std::fprintf(f, "%ld", static_cast<long>(getpid()));
      std::fclose(f);
      std::rename(partial.c_str(), pid_file);
    }
  }
  if (write_size > 0) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string bytes(static_cast<size_t>(write_size), '\0');
    // The letters repeat after 26 bytes, so the expected output can be worked out from its length.
    for (long i = 0; i < write_size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // The output is sent before the sleep, so a reader gets it while the child is still running.
    std::fflush(stdout);
  }
  if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  return exit_code;
}
