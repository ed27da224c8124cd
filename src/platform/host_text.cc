#include "platform/host_text.h"

namespace qorn::platform {

std::optional<base::CodePageMiss> HostTextToAnsi(std::string_view host, std::string* ansi) {
  return base::Utf8ToCp1252Strict(host, ansi);
}

std::string AnsiToHostText(std::string_view ansi) { return base::Cp1252ToUtf8(ansi); }

}  // namespace qorn::platform
