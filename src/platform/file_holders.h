// The programs and services that hold files open, as far as the system can
// tell, and closing and restarting them around an update of those files.
//
// Windows asks its Restart Manager (rstrtmgr.dll, loaded from the system
// folder): it names the programs and services that use a file, says which of
// them it can close and start again, and does so. POSIX systems have no such
// service: the only holds that keep a file from being replaced there are the
// locks this library's opens take (file.h), so a session reports the
// processes of this user that have a locked file open, as far as /proc shows
// them, and it can close nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qorn::platform {

struct FileHolder {
  uint32_t process_id = 0;
  // What the user knows it by: a program's name as the system gives it
  // ("Velmora XQV"), a service's display name. Host text; may be empty when
  // the system gives none.
  std::string name;
  // A service's short name; empty for a program.
  std::string service;
  // The system can close it and start it again afterwards: a program that
  // registered for restart, or a service that can be stopped, and nothing
  // that would need the computer to restart.
  bool restartable = false;

  bool operator==(const FileHolder&) const = default;
};

// For tests: answers played in place of the system's, since a test machine's
// restart manager (Wine's) names no holder. Each set function, when set,
// answers for its part of every session: `holders` for Holders (with the
// session's paths), `close` for CloseHolders and `restart` for
// RestartHolders. A default-constructed value restores the system's.
struct FileHoldersForTesting {
  std::function<uint32_t(const std::vector<std::string>& paths, std::vector<FileHolder>* holders)> holders;
  std::function<uint32_t(const std::vector<std::string>& paths)> close;
  std::function<uint32_t()> restart;
};
void SetFileHoldersForTesting(FileHoldersForTesting answers);
const FileHoldersForTesting& CurrentFileHoldersForTesting();

// One session for a set of files. Not copyable; the destructor ends the
// session (programs it closed and did not restart stay closed).
class FileHolderSession {
 public:
  FileHolderSession() = default;
  FileHolderSession(const FileHolderSession&) = delete;
  FileHolderSession& operator=(const FileHolderSession&) = delete;
  ~FileHolderSession();

  // Starts the session for the files at `paths` (full paths). Returns 0 or
  // the system's code; Windows before Vista, which lacks the service, 50.
  uint32_t Start(const std::vector<std::string>& paths);

  // The programs and services that hold any of the files now, each once,
  // this process aside. Returns 0 or the system's code (then `holders` is
  // empty).
  uint32_t Holders(std::vector<FileHolder>* holders);

  // Closes the holders, only if every one of them can be started again
  // (none is closed otherwise), without forcing a program that refuses:
  // Windows RmShutdown with RmShutdownOnlyRegistered. Returns 0 or the
  // system's code (351 when a program refused or did not answer in time);
  // POSIX: 50 (not supported).
  uint32_t CloseHolders();

  // Starts again what CloseHolders closed (Windows RmRestart). Returns 0 or
  // the system's code; POSIX: 50.
  uint32_t RestartHolders();

 private:
  // The backend's parts of the calls above.
  uint32_t StartSystem(const std::vector<std::string>& paths);
  uint32_t SystemHolders(std::vector<FileHolder>* holders);
  uint32_t CloseSystemHolders();
  uint32_t RestartSystemHolders();

  std::vector<std::string> given_paths_;
  bool started_ = false;
#ifdef _WIN32
  uint32_t session_ = 0;  // the Restart Manager's session handle
  bool session_open_ = false;
  std::vector<std::wstring> paths_;
#else
  std::vector<std::string> paths_;
#endif
};

}  // namespace qorn::platform
