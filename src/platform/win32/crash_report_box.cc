// The crash box, the report viewer, sending by mail and the screenshot.
// Both dialogs are built in memory, so the program needs no resource script.
#include "platform/win32/crash_report_box.h"

#include <mapi.h>
#include <shellapi.h>

#include <vector>

namespace qorn::platform {
namespace {

// These ids tie the templates to the dialog procedures: the id given to Add comes back in the low
// word of wparam on WM_COMMAND and finds the control through GetDlgItem. The viewer's button uses
// the system's IDOK instead.
enum : WORD {
  kTextId = 100,
  kMailId = 101,
  kShowId = 102,
  kContinueId = 103,
  kReportEditId = 110,
};

// Windows' predefined atoms for button, edit and static controls. In an item template they stand
// in place of a class name.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// A dialog template in memory: the DLGTEMPLATE header with menu, class,
// title and font, then DWORD-aligned DLGITEMTEMPLATE items, each with a
// predefined class atom, a title and no creation data. Texts are UTF-16, as
// templates always are.
class DialogTemplate {
 public:
  DialogTemplate(DWORD style, short width, short height, const std::string& title) {
    // DS_SETFONT announces that a point size and a typeface name follow the title. Without the
    // flag Windows would not expect them, and would look for the first item in the wrong place.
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
    // Windows expects each item on a DWORD boundary, so an odd word count gets one word of
    // padding. For the viewer, header, title and font take 36 words and need none; the edit field
    // adds 13, which makes 49, so the OK button starts after a pad at word 50.
    if (words_.size() % 2 != 0) words_.push_back(0);
    PutDword(style | WS_CHILD | WS_VISIBLE);
    PutDword(0);
    // 0xFFFF says that the next word is a class atom and not the first character of a class name.
    words_.insert(words_.end(), {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(width),
                                 static_cast<WORD>(height), id, 0xFFFF, class_atom});
    PutText(text);
    words_.push_back(0);  // no creation data
    // Word 4 is the header's item count: the style and the extended style fill words 0 to 3. It
    // has to match the number of items that follow.
    ++words_[4];
  }

  // The pointer leads into words_, so a later Add may invalidate it by growing the vector. Call it
  // once all controls are in.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  // Low word first, as a little-endian DWORD lies in memory: 0x00010002 becomes 0x0002, 0x0001.
  void PutDword(DWORD value) {
    words_.push_back(static_cast<WORD>(value & 0xFFFF));
    words_.push_back(static_cast<WORD>(value >> 16));
  }
  void PutText(const std::string& text) {
    // The first call only measures. The size passed in excludes the terminator, so the buffer gets
    // one extra zero element to end the string. An empty text has length 0 and yields just that
    // terminator, which the template still needs.
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::vector<wchar_t> wide(static_cast<size_t>(length) + 1, 0);
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    words_.insert(words_.end(), wide.begin(), wide.end());
  }

  std::vector<WORD> words_;
};

// Borrowed pointers to ShowCrashBox's arguments. The struct lives on that function's stack, which
// is enough because the modal call does not return before the box is closed.
struct BoxContext {
  const CrashReporterSettings* settings;
  const std::string* report;
  const std::string* report_path;
  const PaletteImage* screenshot;
};

// lparam of WM_INITDIALOG is the report's text from ShowReport. Returning TRUE there lets Windows
// set the initial focus; returning FALSE for other messages leaves them to the default dialog
// handling.
INT_PTR CALLBACK ReportViewerProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND edit = ::GetDlgItem(dialog, kReportEditId);
      ::SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(ANSI_FIXED_FONT)), FALSE);
      ::SendMessageA(edit, EM_SETLIMITTEXT, 0, 0);  // the report may exceed the default 32K
      ::SetWindowTextA(edit, reinterpret_cast<const char*>(lparam));
      return TRUE;
    }
    case WM_COMMAND:
      // IDCANCEL arrives from Escape and from the close button in the title bar, so both close the
      // viewer just as OK does.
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
  ::DialogBoxIndirectParamA(::GetModuleHandleA(nullptr), dialog.Get(), owner, ReportViewerProc,
                            reinterpret_cast<LPARAM>(report.c_str()));
}

// True when Windows names a default mail program (the key the system's
// Simple MAPI stub consults).
bool MailClientRegistered() {
  // The user's own setting is looked at first, then the machine's. A missing key or an empty value
  // under the first root does not end the search.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(root, "Software\\Clients\\Mail", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
    char name[256] = {};
    // One byte is held back so that name stays zero-terminated even if the stored value has no
    // terminator.
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    const LONG result = ::RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    if (result == ERROR_SUCCESS && type == REG_SZ && name[0] != '\0') return true;
  }
  return false;
}

// Hands the mail to the registered mail program through Simple MAPI. The
// program shows it to the user (MAPI_DIALOG), who sends it. Returns false
// when Simple MAPI is not there or failed.
bool SendByMapi(HWND owner, const std::string& address, const std::vector<std::string>& files) {
  if (!MailClientRegistered()) return false;
  // By full path from the system folder: never a mapi32.dll that lies
  // beside the program.
  char folder[MAX_PATH + 1] = {};
  // On success this is the length without the terminator; for a buffer that is too small it is the
  // size needed. Hence a value of MAX_PATH or more is refused as well as 0.
  const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::string mapi_path = std::string(folder, length) + "\\mapi32.dll";
  // With a full path, this flag makes the search for the DLL's own dependencies start in the DLL's
  // folder instead of the program's.
  HMODULE mapi = ::LoadLibraryExA(mapi_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (mapi == nullptr) return false;
  auto send = reinterpret_cast<LPMAPISENDMAIL>(reinterpret_cast<void*>(::GetProcAddress(mapi, "MAPISendMail")));
  bool sent = false;
  if (send != nullptr) {
    // The MAPI structures hold bare pointers, so smtp, address and the strings in files must
    // outlive the send call below.
    std::string smtp = "SMTP:" + address;
    MapiRecipDesc recipient{};
    recipient.ulRecipClass = MAPI_TO;
    recipient.lpszName = const_cast<char*>(address.c_str());
    recipient.lpszAddress = const_cast<char*>(smtp.c_str());
    std::vector<MapiFileDesc> attachments;
    for (const std::string& path : files) {
      MapiFileDesc file{};
      // The value -1 means that the attachment has no position within the message text.
      file.nPosition = static_cast<ULONG>(-1);
      file.lpszPathName = const_cast<char*>(path.c_str());
      // Points into the same string, just past the folder part, so the mail shows the bare file
      // name.
      file.lpszFileName = const_cast<char*>(path.c_str() + FolderOf(path).size());
      attachments.push_back(file);
    }
    MapiMessage message{};
    message.lpszSubject = const_cast<char*>(kMailSubject);
    message.lpszNoteText = const_cast<char*>(kMailBody);
    // Without a support address the message goes out with no recipient, and the user enters one in
    // the mail window.
    message.nRecipCount = address.empty() ? 0 : 1;
    message.lpRecips = address.empty() ? nullptr : &recipient;
    message.nFileCount = static_cast<ULONG>(attachments.size());
    message.lpFiles = attachments.data();
    const ULONG result = send(0, reinterpret_cast<ULONG_PTR>(owner), &message, MAPI_DIALOG | MAPI_LOGON_UI, 0);
    // Cancelling in the mail window counts as handled. Otherwise MailReport would go on to open a
    // mailto link for a mail the user has just declined.
    sent = result == SUCCESS_SUCCESS || result == MAPI_USER_ABORT;
  }
  ::FreeLibrary(mapi);
  return sent;
}

void MailReport(HWND owner, const BoxContext& box) {
  std::vector<std::string> files;
  std::string folder;
  if (!box.report_path->empty()) {
    files.push_back(*box.report_path);
    folder = FolderOf(*box.report_path);
    const std::string screenshot = folder + kScreenshotFileName;
    // The screenshot is optional: with width 0 or after a failed write, the mail goes out with the
    // report alone.
    if (box.screenshot->width != 0 && WritePalettePng(screenshot, *box.screenshot) == 0) files.push_back(screenshot);
  }
  const std::string& address = box.settings->support_address;
  if (SendByMapi(owner, address, files)) return;

  // A mailto link cannot carry attachments: the user attaches the files.
  const std::string url = BuildMailtoUrl(address, kMailSubject, kMailBody);
  const auto opened =
      reinterpret_cast<INT_PTR>(::ShellExecuteA(owner, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute signals success by a value above 32. The note then asks the user to attach the
  // files; otherwise it tells where the report lies, so it can still be found without a mail
  // program.
  std::string note = opened > 32 ? "Please attach these files to the mail:" : "No mail program could be started.";
  if (files.empty()) {
    note += "\r\n\r\nThe bug report could not be saved.";
  } else {
    note += opened > 32 ? "\r\n" : "\r\nThe bug report is saved in:\r\n";
    for (const std::string& file : files) note += "\r\n" + file;
  }
  if (address.empty() && opened > 32) note += "\r\n\r\nNo recipient is set: please enter the support address.";
  ::MessageBoxA(owner, note.c_str(), box.settings->application_name.c_str(),
                MB_OK | (opened > 32 ? MB_ICONINFORMATION : MB_ICONWARNING));
}

INT_PTR CALLBACK CrashBoxProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      ::SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      ::SetForegroundWindow(dialog);
      ::SetFocus(::GetDlgItem(dialog, kContinueId));
      return FALSE;  // focus set here
    case WM_COMMAND: {
      // The context stored by WM_INITDIALOG; the buttons depend on it.
      const auto* box = reinterpret_cast<const BoxContext*>(::GetWindowLongPtrA(dialog, DWLP_USER));
      switch (LOWORD(wparam)) {
        // Mailing and showing do not end the dialog, so the user comes back to the box and can
        // press either button again.
        case kMailId: MailReport(dialog, *box); return TRUE;
        case kShowId: ShowReport(dialog, *box->report); return TRUE;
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

uint32_t CaptureScreen(PaletteImage* image) {
  // The origin of the virtual screen can be negative, when a monitor stands left of or above the
  // primary one. It is therefore passed to BitBlt as the source position.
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
  // A positive height would give bottom-up rows and turn the picture upside down. At 32 bits a
  // pixel the rows need no padding, so the stride is exactly width * 4.
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // If the memory DC could not be made, bitmap stays null too, and one check below covers both
  // failures.
  HBITMAP bitmap = memory != nullptr ? ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (bitmap == nullptr) {
    result = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    // CAPTUREBLT includes layered windows. GDI may batch its drawing, so GdiFlush has to come
    // before bits is read directly. The bitmap is deselected before it is deleted, since GDI does
    // not delete one that is still selected into a DC. `image` is written only when the copy
    // succeeds.
    if (::BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY | CAPTUREBLT)) {
      ::GdiFlush();
      *image = QuantizeBgra(static_cast<const uint8_t*>(bits), static_cast<uint32_t>(width),
                            static_cast<uint32_t>(height), static_cast<size_t>(width) * 4);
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

void ShowCrashBox(const CrashReporterSettings& settings, const std::string& report, const std::string& report_path,
                  const PaletteImage& screenshot) {
  // No system menu: the three buttons are the only ways out (Escape counts
  // as "continue application").
  DialogTemplate dialog(DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | WS_POPUP | WS_CAPTION, 262, 62,
                        settings.application_name);
  // Positions are dialog units. The buttons span 10 to 86, 92 to 168 and 174 to 252, which leaves
  // gaps of 6 and a right margin of 10 in the width of 262. The order of the Add calls is also the
  // tab order.
  dialog.Add(SS_LEFT, 10, 12, 242, 16, kTextId, kStaticClass, kBoxText);
  dialog.Add(BS_PUSHBUTTON | WS_TABSTOP, 10, 38, 76, 16, kMailId, kButtonClass, "mail bug report");
  dialog.Add(BS_PUSHBUTTON | WS_TABSTOP, 92, 38, 76, 16, kShowId, kButtonClass, "show bug report");
  dialog.Add(BS_DEFPUSHBUTTON | WS_TABSTOP, 174, 38, 78, 16, kContinueId, kButtonClass, "continue application");
  BoxContext box{&settings, &report, &report_path, &screenshot};
  const INT_PTR shown = ::DialogBoxIndirectParamA(::GetModuleHandleA(nullptr), dialog.Get(), nullptr, CrashBoxProc,
                                                  reinterpret_cast<LPARAM>(&box));
  // A normal end returns kContinueId, so -1 can only mean that the dialog failed.
  if (shown == -1) {
    // The dialog could not be created (no desktop, no memory): a plain
    // message box still tells the user.
    const std::string text = std::string(kBoxText) + "\r\n\r\n" +
                             (report_path.empty() ? std::string("The bug report could not be saved.")
                                                  : "The bug report is saved in " + report_path + ".");
    ::MessageBoxA(nullptr, text.c_str(), settings.application_name.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
  }
}

}  // namespace qorn::platform
