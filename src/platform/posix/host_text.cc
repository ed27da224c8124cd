#include "platform/host_text.h"

namespace qorn::platform {

std::vector<std::string> HostArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace qorn::platform
