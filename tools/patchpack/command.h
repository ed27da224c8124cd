// Subcommand registration. Each command_<name>.cc file registers a function
// that adds its subcommand to the application:
//
//   const bool registered = patchpack::RegisterCommand(20, [](CLI::App& app) {
//     CLI::App* sub = app.add_subcommand("inspect", "Show what is inside a package");
//     ...
//     sub->callback([=] { ... });
//   });
//
// Commands report failure by throwing: CommandError for problems with a named
// file, or any library exception; main() turns them into one line on stderr
// and exit code 1.
#pragma once

#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

namespace patchpack {

using CommandSetup = void (*)(CLI::App& app);

// Adds a subcommand; `order` sorts them in --help. Returns true.
bool RegisterCommand(int order, CommandSetup setup);

// A failure concerning `file`: printed as "patchpack: error: 'FILE': message".
class CommandError : public std::runtime_error {
 public:
  CommandError(std::string file, const std::string& message) : std::runtime_error(message), file_(std::move(file)) {}
  const std::string& File() const { return file_; }

 private:
  std::string file_;
};

// Thrown by a command that wants a specific exit code without a message
// (for example 1 after it has reported per-item failures itself).
struct CommandExit {
  int code;
};

}  // namespace patchpack
