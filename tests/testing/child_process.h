// A small program for tests that start child processes, and what those tests
// need to observe it. The program (test_child, built beside the test
// programs) takes these arguments, in any order, and then acts in this order:
//   --pid-file PATH   writes its process id as decimal text into PATH
//   --write N         writes N bytes to standard output: byte i is 'a' + i % 26
//   --sleep MS        sleeps MS milliseconds
//   --exit CODE       ends with CODE (default 0)
#pragma once

#include <cstdint>
#include <string>

namespace qorn::testing_support {

// The full path of the test child program, in the folder of the running
// program.
std::string TestChildPath();

// What a program file's name ends with on this system: ".exe" or nothing.
extern const char kProgramSuffix[];

// The child's command line: its quoted path followed by `arguments`.
std::string TestChildCommand(const std::string& arguments);

// The bytes that --write N produces.
std::string TestChildOutput(size_t size);

// The process id that a child wrote into `pid_file`, waiting up to 10 s for
// it to appear; 0 when it does not.
uint32_t ReadChildPid(const std::string& pid_file);

// True while the process with id `pid` runs.
bool ProcessIsRunning(uint32_t pid);

// Ends the process with id `pid` (for clean-up after a test).
void KillProcess(uint32_t pid);

// A new empty folder for one test, inside the system's temporary folder;
// ends with the path separator. Aborts when none can be made.
std::string NewTestFolder(const std::string& label);

}  // namespace qorn::testing_support
