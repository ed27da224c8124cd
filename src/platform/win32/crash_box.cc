// The crash box, the report viewer, sending by mail and the screen capture.
// Both dialogs are built in memory, so the program needs no resource script.
#include <windows.h>

#include <mapi.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/crash_system.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

enum : WORD {
  kTextId = 100,
  kMailId = 101,
  kShowId = 102,
  kContinueId = 103,
  kReportEditId = 110,
};

constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// A dialog template in memory: the DLGTEMPLATE header with menu, class,
// title and font, then DWORD-aligned DLGITEMTEMPLATE items, each with a
// predefined class atom, a title and no creation data. Texts are UTF-16, as
// templates always are.
class DialogTemplate {
 public:
  // Writes the header in the fixed order Windows reads it. The first two DWORDs fill words 0 to 3,
  // so the item count lands in words_[4], where Add raises it. Sizes are in dialog units, not
  // pixels.
  DialogTemplate(DWORD style, short width, short height, const std::string& title) {
    // DS_SETFONT tells Windows that a point size and a face name follow the title; without it
    // those words would be read as the start of the items.
    PutDword(style | DS_SETFONT);
    PutDword(0);          // extended style
    words_.push_back(0);  // item count, set by Add
    words_.insert(words_.end(), {0, 0, static_cast<WORD>(width), static_cast<WORD>(height)});
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the standard dialog class
    PutText(title);
    words_.push_back(8);  // point size
    PutText("MS Shell Dlg");
  }

  void Add(DWORD style, short x, short y, short width, short height, WORD id, WORD class_atom,
           const std::string& text) {
    // Items must start on a DWORD boundary, which is an even index in words_. A three-character
    // title leaves 29 words after the header, so one zero is added and the item starts at 30.
    if (words_.size() % 2 != 0) words_.push_back(0);
    PutDword(style | WS_CHILD | WS_VISIBLE);
    PutDword(0);
    words_.insert(words_.end(), {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(width),
                                 static_cast<WORD>(height), id, 0xFFFF, class_atom});
    PutText(text);
    words_.push_back(0);  // no creation data
    ++words_[4];
  }

  // Points into words_, so take it after the last Add: growing the vector may move the storage.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void PutDword(DWORD value) {
    words_.push_back(static_cast<WORD>(value & 0xFFFF));
    words_.push_back(static_cast<WORD>(value >> 16));
  }
  void PutText(const std::string& text) {
    const std::wstring wide = Wide(text);
    words_.insert(words_.end(), wide.begin(), wide.end());
    words_.push_back(0);
  }

  std::vector<WORD> words_;
};

// Borrows the report and the mail callback from ShowCrashBox, whose modal call keeps both alive
// until the box closes.
struct BoxContext {
  const std::string* report;
  const std::function<void(WindowId owner)>* mail;
};

INT_PTR CALLBACK ReportViewerProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND edit = ::GetDlgItem(dialog, kReportEditId);
      ::SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(ANSI_FIXED_FONT)), FALSE);
      ::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);  // the report may exceed the default 32K
      ::SetWindowTextW(edit, Wide(*reinterpret_cast<const std::string*>(lparam)).c_str());
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

void ShowReport(HWND owner, const std::string& report) {
  DialogTemplate dialog(DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 420, 270, "bug report");
  dialog.Add(
      ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL | WS_BORDER | WS_TABSTOP,
      5, 5, 410, 240, kReportEditId, kEditClass, "");
  dialog.Add(BS_DEFPUSHBUTTON | WS_TABSTOP, 365, 250, 50, 14, IDOK, kButtonClass, "OK");
  ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), owner, ReportViewerProc,
                            reinterpret_cast<LPARAM>(&report));
}

// True when Windows names a default mail program (the key the system's
// Simple MAPI stub consults).
bool MailClientRegistered() {
  // The user's own choice is asked first, then the machine's; a missing key or an empty value
  // moves on to the next root.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(root, "Software\\Clients\\Mail", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
    char name[256] = {};
    // The byte held back keeps name zero-terminated, since a registry string may be stored without
    // its terminator.
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    const LONG result = ::RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    if (result == ERROR_SUCCESS && type == REG_SZ && name[0] != '\0') return true;
  }
  return false;
}

INT_PTR CALLBACK CrashBoxProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      ::SetForegroundWindow(dialog);
      ::SetFocus(::GetDlgItem(dialog, kContinueId));
      return FALSE;  // focus set here
    case WM_COMMAND: {
      const auto* box = reinterpret_cast<const BoxContext*>(::GetWindowLongPtrW(dialog, DWLP_USER));
      switch (LOWORD(wparam)) {
        case kMailId:
          // No exception crosses the dialog procedure; the box stays.
          try {
            (*box->mail)(reinterpret_cast<WindowId>(dialog));
          } catch (...) {
          }
          return TRUE;
        case kShowId: try { ShowReport(dialog, *box->report);
          } catch (...) {
          }
          return TRUE;
        case kContinueId:
        case IDCANCEL:  // Escape
          ::EndDialog(dialog, kContinueId);
          return TRUE;
      }
      break;
    }
  }
  return FALSE;
}

}  // namespace

// Copies the whole desktop, over all monitors, into a bitmap and hands its rows to `use`. The
// pixels belong to the bitmap, which is deleted afterwards, so `use` must copy what it wants to
// keep.
uint32_t CaptureScreen(
    const std::function<void(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride)>& use) {
  // Left and top are negative when a monitor lies left of or above the primary one, so the copy
  // starts at them and not at 0, 0.
  const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (width <= 0 || height <= 0) return ERROR_INVALID_PARAMETER;
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return ERROR_DC_NOT_FOUND;
  uint32_t result = 0;
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = memory != nullptr ? ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (bitmap == nullptr) {
    result = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    // Kept to be put back before the deletion, since a bitmap still selected into a DC cannot be
    // deleted.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    // CAPTUREBLT takes in layered windows. GdiFlush then finishes queued drawing before the bits
    // are read directly.
    if (::BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY | CAPTUREBLT)) {
      ::GdiFlush();
      try {
        // With 32 bits a pixel, rows have no padding: 1920 pixels give a stride of 7680 bytes.
        use(static_cast<const uint8_t*>(bits), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
            static_cast<size_t>(width) * 4);
      } catch (...) {
        result = ERROR_NOT_ENOUGH_MEMORY;
      }
    } else {
      result = ::GetLastError() != 0 ? ::GetLastError() : ERROR_INVALID_HANDLE;
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
  }
  if (memory != nullptr) ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return result;
}

uint32_t ShowCrashBox(const std::string& title, const std::string& text, const std::string& report,
                      const std::function<void(WindowId owner)>& mail) {
  // No system menu: the three buttons are the only ways out (Escape counts
  // as "continue application").
  DialogTemplate dialog(DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | WS_POPUP | WS_CAPTION, 262, 62, title);
  dialog.Add(SS_LEFT, 10, 12, 242, 16, kTextId, kStaticClass, text);
  dialog.Add(BS_PUSHBUTTON | WS_TABSTOP, 10, 38, 76, 16, kMailId, kButtonClass, "mail bug report");
  dialog.Add(BS_PUSHBUTTON | WS_TABSTOP, 92, 38, 76, 16, kShowId, kButtonClass, "show bug report");
  dialog.Add(BS_DEFPUSHBUTTON | WS_TABSTOP, 174, 38, 78, 16, kContinueId, kButtonClass, "continue application");
  BoxContext box{&report, &mail};
  ::SetLastError(0);
  const INT_PTR shown = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), nullptr, CrashBoxProc,
                                                  reinterpret_cast<LPARAM>(&box));
  if (shown != -1) return 0;
  const DWORD error = ::GetLastError();
  return error != 0 ? error : ERROR_INVALID_HANDLE;
}

uint32_t SendMailWithAttachments(WindowId owner, const std::string& address, const std::string& subject,
                                 const std::string& body, const std::vector<std::string>& files) {
  if (!MailClientRegistered()) return ERROR_NO_ASSOCIATION;
  // Never a mapi32.dll that lies beside the program.
  HMODULE mapi = LoadSystemLibrary(L"mapi32.dll");
  if (mapi == nullptr) return ERROR_MOD_NOT_FOUND;
  auto send = ProcedureOf<LPMAPISENDMAIL>(mapi, "MAPISendMail");
  uint32_t result = ERROR_MOD_NOT_FOUND;
  if (send != nullptr) {
    // The classic entry takes the ANSI code page: a path it cannot hold
    // names no file, the call fails, and the mailto way takes over.
    std::string smtp = "SMTP:" + address;
    MapiRecipDesc recipient{};
    recipient.ulRecipClass = MAPI_TO;
    recipient.lpszName = const_cast<char*>(address.c_str());
    recipient.lpszAddress = const_cast<char*>(smtp.c_str());
    std::vector<std::string> paths;
    for (const std::string& path : files) paths.push_back(AnsiFromHost(path));
    std::vector<MapiFileDesc> attachments;
    for (const std::string& path : paths) {
      size_t name_at = path.size();
      while (name_at > 0 && path[name_at - 1] != '\\' && path[name_at - 1] != '/') --name_at;
      MapiFileDesc file{};
      file.nPosition = static_cast<ULONG>(-1);
      file.lpszPathName = const_cast<char*>(path.c_str());
      file.lpszFileName = const_cast<char*>(path.c_str() + name_at);
      attachments.push_back(file);
    }
    MapiMessage message{};
    message.lpszSubject = const_cast<char*>(subject.c_str());
    message.lpszNoteText = const_cast<char*>(body.c_str());
    message.nRecipCount = address.empty() ? 0 : 1;
    message.lpRecips = address.empty() ? nullptr : &recipient;
    message.nFileCount = static_cast<ULONG>(attachments.size());
    message.lpFiles = attachments.data();
    const ULONG sent = send(0, static_cast<ULONG_PTR>(owner), &message, MAPI_DIALOG | MAPI_LOGON_UI, 0);
    result = sent == SUCCESS_SUCCESS || sent == MAPI_USER_ABORT ? 0 : ERROR_GEN_FAILURE;
  }
  ::FreeLibrary(mapi);
  return result;
}

uint32_t OpenUrl(WindowId owner, const std::string& url) {
  const auto opened = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(reinterpret_cast<HWND>(owner), L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute answers with a number above 32 on success, else an error
  // that for these small numbers is a Win32 code.
  return opened > 32 ? 0 : (opened != 0 ? static_cast<uint32_t>(opened) : ERROR_NOT_ENOUGH_MEMORY);
}

uint32_t ShowNote(WindowId owner, const std::string& title, const std::string& text, NoteKind kind) {
  const UINT icon = kind == NoteKind::kInformation ? MB_ICONINFORMATION
                    : kind == NoteKind::kWarning   ? MB_ICONWARNING
                                                   : MB_ICONERROR;
  const UINT modality = owner == 0 ? MB_TASKMODAL : 0;
  ::SetLastError(0);
  if (::MessageBoxW(reinterpret_cast<HWND>(owner), Wide(text).c_str(), Wide(title).c_str(), MB_OK | icon | modality) !=
      0) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  return error != 0 ? error : ERROR_INVALID_HANDLE;
}

}  // namespace qorn::platform
