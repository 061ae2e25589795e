// The service control manager's functions on the caller's side: manager and
// service handles, service records in the registry, status queries and
// controls. There is no manager process: every caller reads and writes the
// records itself, and controls go straight to the service's control socket.
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>

#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/services/internal.h"

namespace pal::services::detail {

namespace {

// Implements the service control calls on top of a process-wide handle table. Opening or creating
// maps the requested rights once and stores them with the service name; later calls look the
// handle up, test its kind and usually a right, then work from the name. Configuration comes from
// the registry key, state from the status record, and controls travel through request_service.
// Deleting a running service only sets DeleteFlag, so create, open and the status queries also
// remove marked services that have stopped. Failures are reported through the last error.
constexpr DWORD kStandardRead = 0x00020000;
constexpr DWORD kStandardWrite = 0x00020000;
constexpr DWORD kStandardExecute = 0x00020000;

// Replaces the generic bits with the specific manager rights they stand for and keeps the other
// requested bits. Later checks test specific rights only, so an unmapped generic bit would grant
// nothing. GENERIC_WRITE, for example, becomes 0x20022, and the connect right makes it 0x20023; a
// request of 0 still yields 0x1.
DWORD map_manager_access(DWORD access) {
  DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) out |= kStandardRead | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  if (access & GENERIC_WRITE) out |= kStandardWrite | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  if (access & GENERIC_EXECUTE) out |= kStandardExecute | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  if (access & GENERIC_ALL) out |= SC_MANAGER_ALL_ACCESS;
  // Every manager handle may connect.
  return out | SC_MANAGER_CONNECT;
}

// Same mapping for service handles, but without a right that is added regardless: a request of 0
// stays 0. GENERIC_WRITE does not bring DELETE, so a caller that means to call DeleteService must
// ask for DELETE or full access.
DWORD map_service_access(DWORD access) {
  DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ)
    out |= kStandardRead | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
           SERVICE_ENUMERATE_DEPENDENTS;
  if (access & GENERIC_WRITE) out |= kStandardWrite | SERVICE_CHANGE_CONFIG;
  if (access & GENERIC_EXECUTE)
    out |= kStandardExecute | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
  if (access & GENERIC_ALL) out |= SERVICE_ALL_ACCESS;
  return out;
}

// Guards the table that handles() returns; hold it for each access to the map. The table is
// allocated once and not freed, so it stays usable while static objects are being destroyed at
// exit.
std::mutex g_handles_lock;
std::map<SC_HANDLE, std::shared_ptr<ScObject>>& handles() {
  static auto* table = new std::map<SC_HANDLE, std::shared_ptr<ScObject>>;
  return *table;
}

// The object's address serves as the handle, which keeps it unique for as long as the object
// lives. The address has to be taken before the move, because the move leaves the pointer empty.
SC_HANDLE add_handle(std::shared_ptr<ScObject> object) {
  auto handle = reinterpret_cast<SC_HANDLE>(object.get());
  std::lock_guard lock(g_handles_lock);
  handles()[handle] = std::move(object);
  return handle;
}

// A missing or unreadable Type value counts as an own-process service, so a status query still has
// a type to report.
DWORD service_type(std::wstring_view name) {
  return read_service_dword(name, L"Type").value_or(SERVICE_WIN32_OWN_PROCESS);
}

// Copies the fields both structures share; the process id and service flags have no place in
// SERVICE_STATUS and are dropped.
void to_status(const SERVICE_STATUS_PROCESS& in, SERVICE_STATUS& out) {
  out.dwServiceType = in.dwServiceType;
  out.dwCurrentState = in.dwCurrentState;
  out.dwControlsAccepted = in.dwControlsAccepted;
  out.dwWin32ExitCode = in.dwWin32ExitCode;
  out.dwServiceSpecificExitCode = in.dwServiceSpecificExitCode;
  out.dwCheckPoint = in.dwCheckPoint;
  out.dwWaitHint = in.dwWaitHint;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Shared last step of create and open. It does not check that the service exists, so callers do
// that first.
SC_HANDLE new_service_handle(const std::wstring& name, DWORD access) {
  auto object = std::make_shared<ScObject>();
  object->manager = false;
  object->access = map_service_access(access);
  object->name = name;
  SetLastError(ERROR_SUCCESS);
  return add_handle(std::move(object));
}

}  // namespace

// Copies the shared pointer under the lock and tests it afterwards. The caller's copy keeps the
// object alive even if another thread closes the handle in the middle of a call. A manager handle
// given where a service handle is expected fails just like an unknown one.
std::shared_ptr<ScObject> lookup_sc_handle(SC_HANDLE handle, bool manager) {
  std::shared_ptr<ScObject> object;
  {
    std::lock_guard lock(g_handles_lock);
    auto it = handles().find(handle);
    if (it != handles().end()) object = it->second;
  }
  if (!object || object->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// All bits of the right must be present, not just one of them. A handle opened with GENERIC_READ
// passes for SERVICE_QUERY_STATUS but gets ERROR_ACCESS_DENIED for SERVICE_STOP.
std::shared_ptr<ScObject> lookup_service(SC_HANDLE handle, DWORD right) {
  auto object = lookup_sc_handle(handle, false);
  if (!object) return nullptr;
  if ((object->access & right) != right) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

}  // namespace pal::services::detail

using namespace pal::services::detail;

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
  // Null and empty both mean the local machine; any other name is refused, even if it names this
  // one.
  if (lpMachineName && *lpMachineName) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (lpDatabaseName && *lpDatabaseName && !pal::iequals(lpDatabaseName, SERVICES_ACTIVE_DATABASEW)) {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  auto object = std::make_shared<ScObject>();
  object->manager = true;
  object->access = map_manager_access(dwDesiredAccess);
  SetLastError(ERROR_SUCCESS);
  return add_handle(std::move(object));
}

// Accepts manager and service handles alike. Erasing drops only the table's reference, so a call
// already running with the object can finish; a second close fails with ERROR_INVALID_HANDLE.
BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  std::lock_guard lock(g_handles_lock);
  if (handles().erase(hSCObject) == 0) return fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                         LPCWSTR lpServiceStartName, LPCWSTR lpPassword) {
  auto manager = lookup_sc_handle(hSCManager, true);
  if (!manager) return nullptr;
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!lpServiceName || !valid_service_name(lpServiceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The interactive flag is masked out for the check only: 0x110 is tested as 0x10, yet the Type
  // value stored below keeps the full 0x110.
  const DWORD base_type = dwServiceType & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
  if ((base_type != SERVICE_WIN32_OWN_PROCESS && base_type != SERVICE_WIN32_SHARE_PROCESS) ||
      dwStartType < SERVICE_AUTO_START || dwStartType > SERVICE_DISABLED || dwErrorControl > SERVICE_ERROR_CRITICAL ||
      !lpBinaryPathName || !*lpBinaryPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::wstring name = lpServiceName;
  // Must run before the key is created. Otherwise the leftover key of a stopped service marked for
  // deletion would block reuse of its name.
  remove_if_marked_and_stopped(name);

  const std::wstring path = service_key_path(name);
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               &disposition);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return nullptr;
  }
  // The disposition decides who owns the name: only the caller that really created the key goes
  // on. An existing key is left untouched, and its DeleteFlag selects between the two errors.
  if (disposition != REG_CREATED_NEW_KEY) {
    RegCloseKey(key);
    const auto flag = read_service_dword(name, L"DeleteFlag");
    SetLastError(flag && *flag ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    return nullptr;
  }

  auto set_dword = [&](const wchar_t* value, DWORD data) {
    return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  };
  // The size counts one character beyond the view, so the text passed in must have a null right
  // after its last character.
  auto set_text = [&](const wchar_t* value, std::wstring_view text, DWORD type) {
    return RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  };
  rc = set_dword(L"Type", dwServiceType);
  if (rc == ERROR_SUCCESS) rc = set_dword(L"Start", dwStartType);
  if (rc == ERROR_SUCCESS) rc = set_dword(L"ErrorControl", dwErrorControl);
  if (rc == ERROR_SUCCESS) rc = set_text(L"ImagePath", lpBinaryPathName, REG_EXPAND_SZ);
  if (rc == ERROR_SUCCESS)
    rc = set_text(L"DisplayName", lpDisplayName && *lpDisplayName ? lpDisplayName : lpServiceName, REG_SZ);
  if (rc == ERROR_SUCCESS)
    rc = set_text(L"ObjectName", lpServiceStartName && *lpServiceStartName ? lpServiceStartName : L"LocalSystem",
                  REG_SZ);
  if (rc == ERROR_SUCCESS && lpLoadOrderGroup && *lpLoadOrderGroup) rc = set_text(L"Group", lpLoadOrderGroup, REG_SZ);
  // For "A", null, "B", null, null the loop stops at index 4, the final null. The view then holds
  // 4 characters and set_text adds the fifth, which closes the list.
  if (rc == ERROR_SUCCESS && lpDependencies && *lpDependencies) {
    // A list of names, each ended by a null, ended by one more null.
    const wchar_t* end = lpDependencies;
    while (*end) end += std::wcslen(end) + 1;
    const std::wstring_view list(lpDependencies, static_cast<std::size_t>(end - lpDependencies));
    rc = set_text(L"DependOnService", list, REG_MULTI_SZ);
  }
  RegCloseKey(key);
  // The first failed write skips the rest, and the whole key goes so that no half-written service
  // remains. This cannot hit an earlier service, since the key was new.
  if (rc != ERROR_SUCCESS) {
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    SetLastError(static_cast<DWORD>(rc));
    return nullptr;
  }
  // A record of an earlier service of the same name must not show through.
  remove_status(name);
  if (lpdwTagId) *lpdwTagId = 0;

  return new_service_handle(name, dwDesiredAccess);
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  if (!lookup_sc_handle(hSCManager, true)) return nullptr;
  if (!lpServiceName || !valid_service_name(lpServiceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::wstring name = lpServiceName;
  // The removal runs first, so a marked service that has stopped is reported as nonexistent rather
  // than opened.
  if (remove_if_marked_and_stopped(name) || !service_key_exists(name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return new_service_handle(name, dwDesiredAccess);
}

BOOL DeleteService(SC_HANDLE hService) {
  auto service = lookup_service(hService, DELETE);
  if (!service) return FALSE;
  const std::wstring& name = service->name;
  if (!service_key_exists(name)) return fail(ERROR_SERVICE_DOES_NOT_EXIST);
  // A service can be marked only once; a repeated delete while it is still running gets
  // ERROR_SERVICE_MARKED_FOR_DELETE.
  const auto flag = read_service_dword(name, L"DeleteFlag");
  if (flag && *flag) return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (is_active(name)) {
    // A running service is marked; it goes when it stops (its dispatcher, or
    // the next caller that finds it stopped, removes it).
    if (pal::reg::write_dword(HKEY_LOCAL_MACHINE, service_key_path(name), L"DeleteFlag", 1) != ERROR_SUCCESS)
      return fail(ERROR_ACCESS_DENIED);
    remove_if_marked_and_stopped(name);  // it may have stopped meanwhile
  } else {
    remove_service(name);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
  auto service = lookup_service(hService, SERVICE_QUERY_STATUS);
  if (!service) return FALSE;
  if (InfoLevel != SC_STATUS_PROCESS_INFO) return fail(ERROR_INVALID_LEVEL);
  if (!pcbBytesNeeded) return fail(ERROR_INVALID_PARAMETER);
  *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  // The needed size has already been stored here, so a caller may pass a null buffer first to
  // learn it.
  if (!lpBuffer || cbBufSize < sizeof(SERVICE_STATUS_PROCESS)) return fail(ERROR_INSUFFICIENT_BUFFER);
  // Take the status before the removal below, which can delete the key and the record it is built
  // from. The caller thus still sees the final state of a service that disappears in this very
  // call.
  const SERVICE_STATUS_PROCESS status = effective_status(service->name, service_type(service->name));
  remove_if_marked_and_stopped(service->name);
  std::memcpy(lpBuffer, &status, sizeof status);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  auto service = lookup_service(hService, SERVICE_QUERY_STATUS);
  if (!service) return FALSE;
  if (!lpServiceStatus) return fail(ERROR_INVALID_PARAMETER);
  const SERVICE_STATUS_PROCESS status = effective_status(service->name, service_type(service->name));
  remove_if_marked_and_stopped(service->name);
  to_status(status, *lpServiceStatus);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  DWORD right = 0;
  switch (dwControl) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: right = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: right = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: right = SERVICE_INTERROGATE; break;
    default:
      // The handle is checked even for an unsupported control, so a bad handle reports
      // ERROR_INVALID_HANDLE ahead of ERROR_INVALID_PARAMETER.
      if (!lookup_sc_handle(hService, false)) return FALSE;
      return fail(ERROR_INVALID_PARAMETER);
  }
  auto service = lookup_service(hService, right);
  if (!service) return FALSE;
  const std::wstring& name = service->name;
  Request request{};
  request.magic = kRequestMagic;
  request.control = dwControl;
  Reply reply{};
  const DWORD error = request_service(name, request, {}, reply);
  if (error != ERROR_SUCCESS) {
    // With no usable reply, the status comes from the record instead, so a caller whose request
    // failed because the service is not active still receives a state. For a service that does not
    // exist the output stays unwritten.
    if (lpServiceStatus && error != ERROR_SERVICE_DOES_NOT_EXIST)
      to_status(effective_status(name, service_type(name)), *lpServiceStatus);
    return fail(error);
  }
  // The status is copied before either error is examined, so it is filled even when the call
  // returns FALSE. A nonzero handler result becomes the last error, unlike in the event functions,
  // which hand it back separately.
  if (lpServiceStatus) *lpServiceStatus = reply.status;
  if (reply.error != ERROR_SUCCESS) return fail(reply.error);
  if (reply.handler_result != NO_ERROR) return fail(reply.handler_result);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
