// The hooks of the launcher's test build (launcher_with_faults): the
// environment variable QORN_TEST_RUN_FAULT makes the run sequence fail right
// after it has unpacked the payload, in a way the launcher must survive:
//   exception   a standard exception that is not the library's
//   access      a write to an unmapped address (a structured exception on
//               Windows)
// The shipped launcher is built without this file and reads no environment.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "launcher/run_sequence.h"

namespace {

void WriteToUnmappedMemory() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

}  // namespace

void InstallLauncherTestHooks() {
  const char* fault = std::getenv("QORN_TEST_RUN_FAULT");
  const std::string kind = fault != nullptr ? fault : "";
  if (kind == "exception") {
    qorn::launcher::SetAfterUnpackHookForTesting([] { throw std::runtime_error("a fault forced by the test"); });
  } else if (kind == "access") {
    qorn::launcher::SetAfterUnpackHookForTesting(WriteToUnmappedMemory);
  }
}
