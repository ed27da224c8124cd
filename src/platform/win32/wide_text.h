// Host text, as the portable core passes paths and texts, to and from the
// UTF-16 text of the wide (W) functions of Windows: the one place of the
// Win32 backend where that conversion happens.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qorn::platform {

// The code page of host text on Windows.
inline constexpr UINT kHostCodePage = CP_UTF8;

// `text` as UTF-16; bytes that are no text of the code page become U+FFFD.
inline std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(kHostCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(kHostCodePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// UTF-16 `text` as host text.
inline std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(kHostCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(kHostCodePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                        nullptr);
  return narrow;
}

// Host `text` in the system's ANSI code page, for the few calls that take no
// other (Simple MAPI's classic entry); a character the code page lacks
// becomes '?', which names no file.
inline std::string AnsiFromHost(std::string_view text) {
  const std::wstring wide = Wide(text);
  if (wide.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string ansi(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), size, nullptr, nullptr);
  return ansi;
}

}  // namespace qorn::platform
