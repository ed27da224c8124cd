#include "platform/host_text.h"

namespace qorn::platform {

std::optional<base::CodePageMiss> HostTextToAnsi(std::string_view host, std::string* ansi) {
  ansi->assign(host);
  return std::nullopt;
}

std::string AnsiToHostText(std::string_view ansi) { return std::string(ansi); }

}  // namespace qorn::platform
