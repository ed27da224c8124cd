// The hooks of the updater's test build (updater_with_holders): a Restart
// Manager that names a program holding the files, as Windows' does and
// Wine's never does.
//   QORN_TEST_HOLDER          "PID:NAME": while the file QORN_TEST_HOLDER_MARKER
//                             exists, this program, one the Restart Manager
//                             can close and restart, holds every file asked about
//   QORN_TEST_HOLDER_RECORD   a line "close" for each close (which removes the
//                             marker: the program has ended) and "restart"
//                             for each restart is appended there
// The shipped updater is built without this file and reads no environment.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_holders.h"

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void Record(const std::string& line) {
  std::ofstream(Variable("QORN_TEST_HOLDER_RECORD"), std::ios::app | std::ios::binary) << line << "\n";
}

}  // namespace

void InstallUpdaterTestHooks() {
  const std::string holder = Variable("QORN_TEST_HOLDER");
  const size_t colon = holder.find(':');
  if (colon == std::string::npos) return;
  qorn::platform::FileHolder named;
  named.process_id = static_cast<uint32_t>(std::strtoul(holder.substr(0, colon).c_str(), nullptr, 10));
  named.name = holder.substr(colon + 1);
  named.restartable = true;
  qorn::platform::FileHoldersForTesting answers;
  answers.holders = [named](const std::vector<std::string>&, std::vector<qorn::platform::FileHolder>* holders) {
    if (qorn::platform::FileExists(Variable("QORN_TEST_HOLDER_MARKER"))) holders->push_back(named);
    return 0u;
  };
  answers.close = [](const std::vector<std::string>&) {
    Record("close");
    return qorn::platform::DeleteFilePath(Variable("QORN_TEST_HOLDER_MARKER"));
  };
  answers.restart = [] {
    Record("restart");
    return 0u;
  };
  qorn::platform::SetFileHoldersForTesting(answers);
}
