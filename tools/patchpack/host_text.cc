/*
 * Converts text between the host's encoding and the code page 1252 text that is stored, and turns
 * a failed conversion into a CommandError that tells what could not be stored.
 */
#include "host_text.h"

#include "command.h"
#include "errors/format.h"
#include "platform/host_text.h"

namespace patchpack {

std::string StoredText(const std::string& argument, const std::string& file) {
  std::string stored;
  const std::optional<qorn::base::CodePageMiss> miss = qorn::platform::HostTextToAnsi(argument, &stored);
  if (!miss) return stored;
  if (miss->character == qorn::base::kMalformedUtf8) {
    throw CommandError(file, qorn::errors::Format("the text '%s' cannot be stored: byte %d is not UTF-8", argument,
                                                  static_cast<int64_t>(miss->offset)));
  }
  // The character as the host wrote it: the bytes from its offset up to the
  // next character.
  size_t end = miss->offset + 1;
  while (end < argument.size() && (static_cast<uint8_t>(argument[end]) & 0xC0) == 0x80) ++end;
  // For 'Ālbum', whose first character is the bytes C4 80, end starts at 1, passes 80 and stops at
  // 2 before the 'l', so the message quotes the whole character.
  throw CommandError(
      file,
      qorn::errors::Format("the text '%s' cannot be stored: '%s' (U+%04X) is not in code page 1252", argument,
                           argument.substr(miss->offset, end - miss->offset), static_cast<int64_t>(miss->character)));
}

std::string HostText(const std::string& stored) { return qorn::platform::AnsiToHostText(stored); }

}  // namespace patchpack
