#include "platform/host_text.h"

#include <windows.h>

#include <shellapi.h>

namespace qorn::platform {
namespace {

// True when `text` (UTF-16) converts to the ANSI code page exactly, with no
// default character and no look-alike put in.
bool FitsAnsi(const wchar_t* text, int length) {
  if (length == 0) return true;
  BOOL used_default = FALSE;
  const int size =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, length, nullptr, 0, nullptr, &used_default);
  return size > 0 && !used_default;
}

}  // namespace

std::optional<base::CodePageMiss> HostTextToAnsi(std::string_view host, std::string* ansi) {
  ansi->assign(host);
  return std::nullopt;
}

std::string AnsiToHostText(std::string_view ansi) { return std::string(ansi); }

std::optional<ReplacedArgument> FindReplacedArgument(int argc) {
  if (::GetACP() == CP_UTF8) return std::nullopt;
  int count = 0;
  wchar_t** const arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return std::nullopt;
  std::optional<ReplacedArgument> found;
  // The runtime and CommandLineToArgvW split a command line alike but for
  // rare quoting; past the first argument both count the same arguments.
  for (int i = 1; i < count && i < argc && !found; ++i) {
    const wchar_t* text = arguments[i];
    const int length = static_cast<int>(wcslen(text));
    if (FitsAnsi(text, length)) continue;
    for (int at = 0; at < length;) {
      const bool pair = IS_HIGH_SURROGATE(text[at]) && at + 1 < length && IS_LOW_SURROGATE(text[at + 1]);
      const int units = pair ? 2 : 1;
      if (!FitsAnsi(text + at, units)) {
        const uint32_t character =
            pair ? 0x10000 + ((static_cast<uint32_t>(text[at]) - 0xD800) << 10) + (text[at + 1] - 0xDC00) : text[at];
        found = ReplacedArgument{i, character};
        break;
      }
      at += units;
    }
  }
  ::LocalFree(arguments);
  return found;
}

}  // namespace qorn::platform
