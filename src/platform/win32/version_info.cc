#include "platform/version_info.h"

#include <windows.h>

#include <string>

#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

// version.dll is loaded on first use from the system folder
// (system_library.h), never imported.
struct VersionApi {
  using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
  SizeFunction get_size = nullptr;
  InfoFunction get_info = nullptr;
  QueryFunction query = nullptr;
};

const VersionApi& Api() {
  static const VersionApi api = [] {
    VersionApi loaded;
    HMODULE module = LoadSystemLibrary(L"version.dll");
    if (module == nullptr) return loaded;
    // The file by its UTF-16 name; the values are read as the block stores
    // them (VerQueryValueA gives the texts in the ANSI code page).
    loaded.get_size = ProcedureOf<VersionApi::SizeFunction>(module, "GetFileVersionInfoSizeW");
    loaded.get_info = ProcedureOf<VersionApi::InfoFunction>(module, "GetFileVersionInfoW");
    loaded.query = ProcedureOf<VersionApi::QueryFunction>(module, "VerQueryValueA");
    return loaded;
  }();
  return api;
}

}  // namespace

bool HasSystemVersionInfo() { return true; }

uint32_t GetFileVersionInfoBlock(const std::string& path, std::vector<uint8_t>* buffer) {
  buffer->clear();
  const VersionApi& api = Api();
  if (api.get_size == nullptr || api.get_info == nullptr) return ERROR_MOD_NOT_FOUND;
  const std::wstring wide = Wide(path);
  DWORD handle = 0;
  SetLastError(0);
  const DWORD size = api.get_size(wide.c_str(), &handle);
  if (size == 0) {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  buffer->resize(size);
  SetLastError(0);
  if (!api.get_info(wide.c_str(), handle, size, buffer->data())) {
    const DWORD error = GetLastError();
    buffer->clear();
    return error != 0 ? error : ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  return 0;
}

bool QueryVersionInfoValue(std::vector<uint8_t>& buffer, const std::string& sub_block, const uint8_t** value,
                           uint32_t* length) {
  if (buffer.empty() || Api().query == nullptr) return false;
  void* pointer = nullptr;
  UINT size = 0;
  if (!Api().query(buffer.data(), sub_block.c_str(), &pointer, &size) || pointer == nullptr) return false;
  *value = static_cast<const uint8_t*>(pointer);
  *length = size;
  return true;
}

}  // namespace qorn::platform
