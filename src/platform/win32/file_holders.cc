#include "platform/file_holders.h"

#include <windows.h>

#include <restartmanager.h>

#include <set>
#include <string>
#include <utility>

#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

// rstrtmgr.dll is loaded on first use from the system folder
// (system_library.h), never imported.
struct RestartManagerApi {
  using StartFunction = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
  using EndFunction = DWORD(WINAPI*)(DWORD);
  using RegisterFunction = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
  using ListFunction = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);
  using ShutdownFunction = DWORD(WINAPI*)(DWORD, ULONG, RM_WRITE_STATUS_CALLBACK);
  using RestartFunction = DWORD(WINAPI*)(DWORD, DWORD, RM_WRITE_STATUS_CALLBACK);
  StartFunction start = nullptr;
  EndFunction end = nullptr;
  RegisterFunction register_resources = nullptr;
  ListFunction get_list = nullptr;
  ShutdownFunction shutdown = nullptr;
  RestartFunction restart = nullptr;

  bool Complete() const { return start && end && register_resources && get_list && shutdown && restart; }
};

const RestartManagerApi& Api() {
  static const RestartManagerApi api = [] {
    RestartManagerApi loaded;
    HMODULE module = LoadSystemLibrary(L"rstrtmgr.dll");
    if (module == nullptr) return loaded;
    loaded.start = ProcedureOf<RestartManagerApi::StartFunction>(module, "RmStartSession");
    loaded.end = ProcedureOf<RestartManagerApi::EndFunction>(module, "RmEndSession");
    loaded.register_resources = ProcedureOf<RestartManagerApi::RegisterFunction>(module, "RmRegisterResources");
    loaded.get_list = ProcedureOf<RestartManagerApi::ListFunction>(module, "RmGetList");
    loaded.shutdown = ProcedureOf<RestartManagerApi::ShutdownFunction>(module, "RmShutdown");
    loaded.restart = ProcedureOf<RestartManagerApi::RestartFunction>(module, "RmRestart");
    return loaded;
  }();
  return api;
}

// How many files are registered with one call: the service takes any
// number, but its request travels in one message whose size it bounds.
constexpr size_t kFilesPerRegistration = 1000;

}  // namespace

FileHolderSession::~FileHolderSession() {
  if (session_open_) Api().end(session_);
}

uint32_t FileHolderSession::StartSystem(const std::vector<std::string>& paths) {
  const RestartManagerApi& api = Api();
  if (!api.Complete()) return ERROR_NOT_SUPPORTED;
  if (session_open_) {
    api.end(session_);
    session_open_ = false;
    started_ = false;
  }
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  DWORD session = 0;
  if (const DWORD code = api.start(&session, 0, key); code != ERROR_SUCCESS) return code;
  session_ = session;
  session_open_ = true;
  started_ = true;
  paths_.clear();
  for (const std::string& path : paths) paths_.push_back(Wide(path));
  for (size_t at = 0; at < paths_.size(); at += kFilesPerRegistration) {
    std::vector<LPCWSTR> names;
    for (size_t i = at; i < paths_.size() && i < at + kFilesPerRegistration; ++i) names.push_back(paths_[i].c_str());
    const DWORD code =
        api.register_resources(session_, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr);
    if (code != ERROR_SUCCESS) return code;
  }
  return 0;
}

uint32_t FileHolderSession::SystemHolders(std::vector<FileHolder>* holders) {
  const RestartManagerApi& api = Api();
  std::vector<RM_PROCESS_INFO> found(8);
  DWORD reasons = 0;
  for (int attempt = 0;; ++attempt) {
    UINT needed = 0;
    UINT count = static_cast<UINT>(found.size());
    const DWORD code = api.get_list(session_, &needed, &count, found.data(), &reasons);
    if (code == ERROR_SUCCESS) {
      found.resize(count);
      break;
    }
    // The list grew between the two calls: ask again with room for it.
    if (code != ERROR_MORE_DATA || attempt == 4) return code;
    found.resize(needed + 8);
  }
  // RmRebootReasonNone is 0: anything else means the service cannot close
  // every holder (one runs in another session, as another user, or is
  // critical to the system), so none counts as one it can restart.
  const bool closable = reasons == 0;
  std::set<std::pair<DWORD, uint64_t>> seen;
  const DWORD self = ::GetCurrentProcessId();
  for (const RM_PROCESS_INFO& info : found) {
    if (info.Process.dwProcessId == self) continue;
    const uint64_t started = (static_cast<uint64_t>(info.Process.ProcessStartTime.dwHighDateTime) << 32) |
                             info.Process.ProcessStartTime.dwLowDateTime;
    if (!seen.emplace(info.Process.dwProcessId, started).second) continue;
    FileHolder holder;
    holder.process_id = info.Process.dwProcessId;
    holder.name = Narrow(info.strAppName);
    if (info.ApplicationType == RmService) holder.service = Narrow(info.strServiceShortName);
    holder.restartable =
        closable && info.bRestartable && info.ApplicationType != RmCritical && info.ApplicationType != RmExplorer;
    holders->push_back(std::move(holder));
  }
  return 0;
}

uint32_t FileHolderSession::CloseSystemHolders() { return Api().shutdown(session_, RmShutdownOnlyRegistered, nullptr); }

uint32_t FileHolderSession::RestartSystemHolders() { return Api().restart(session_, 0, nullptr); }

}  // namespace qorn::platform
