// Registration and unregistration. The two registrar scripts of the
// program (the AppID script and the class script) are written out as code:
// the keys and values they make, with the module's replacements.
#include "hal/service/registration.h"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "hal/service/hal_log.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/service_module.h"
#include "pal/base/utf.h"
#include "pal/registry/registry.h"
#include "pal/services/services.h"
#include "pal/sync/sync.h"
#include "pal/paths/mapping.h"
#include "pal/threads/clock.h"

namespace kpxhal {

namespace {

// A trace of one of the module's registration operations.
#define FV_MODULE_TRACE(holder, name, result, resultText, ...)        \
  CFuncTraceHolder holder;                                             \
  BeginFuncTrace(holder, name, CKPXHALServiceModuleT::Instance());     \
  BindTraceResult(holder, CKPXHALServiceModuleT::Instance(), result, resultText, __VA_ARGS__)

// Longest time Uninstall waits for a running service to report that it has stopped.
constexpr DWORD kServiceStopLimitMs = 30000;

// A registry status is a plain Windows error number and would pass SUCCEEDED if returned as it is;
// access denied (5) becomes 0x80070005.
HRESULT hresult_of(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

void complain(const ModuleIdentity& id, const wchar_t* text) {
  std::fprintf(stderr, "%s: %s\n", pal::to_utf8(id.serviceName).c_str(), pal::to_utf8(text).c_str());
}

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  // The handle stays null after a failed open or create, so nothing is closed then. Use each
  // object for one create or open, since both write key_ without closing an earlier handle.
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  LSTATUS create(HKEY root, const std::wstring& path) {
    // Opens the key when it exists and otherwise creates it together with missing parent keys, so
    // callers can write a deep path in one step.
    return RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
  }
  LSTATUS open(HKEY root, const std::wstring& path, REGSAM access) {
    return RegOpenKeyExW(root, path.c_str(), 0, access, &key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The size counts the terminating null, as REG_SZ data should include it: "abc" is stored as four
// characters.
LSTATUS set_string(HKEY key, const wchar_t* name, const std::wstring& data) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR)));
}

// Creates a key and writes string values into it (the empty name is the
// default value).
LSTATUS write_key(HKEY root, const std::wstring& path,
                  std::initializer_list<std::pair<const wchar_t*, std::wstring>> values) {
  // An empty value list only makes the key, which the component category entry relies on. The
  // first failure ends the loop, and values written before it stay.
  Key key;
  LSTATUS rc = key.create(root, path);
  for (const auto& [name, data] : values) {
    if (rc != ERROR_SUCCESS) break;
    rc = set_string(key.get(), name, data);
  }
  return rc;
}

// Removes a key with its subkeys; a key that is not there is no failure.
LSTATUS remove_key(HKEY root, const std::wstring& path) {
  // The tree call may already have removed the key itself, so the second delete accepts "not
  // found" as success too.
  const LSTATUS rc = RegDeleteTreeW(root, path.c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  const LSTATUS gone = RegDeleteKeyW(root, path.c_str());
  return gone == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : gone;
}

// Where the registrar scripts write: the machine's classes, or the user's
// with per-user registration.
struct ClassesRoot {
  // The prefix is either empty or ends in a backslash, so that callers can append a key name
  // directly.
  HKEY root;
  std::wstring prefix;
};
ClassesRoot classes_root(const RegistrationOptions& options) {
  if (options.perUser) return {HKEY_CURRENT_USER, L"Software\\Classes\\"};
  return {HKEY_CLASSES_ROOT, L""};
}

// The name without a version; the class script appends ".1" for the versioned one.
std::wstring prog_id(const ModuleIdentity& id) {
  return std::wstring(L"KPXHAL") + kShortName + L"Service.KPXHAL" + kShortName + L"_" + id.instanceText;
}
std::wstring class_name(const ModuleIdentity& id) {
  return std::wstring(L"KPXHAL") + kShortName + L"_" + id.instanceText + L" Class";
}

// The AppID script (register or unregister).
HRESULT run_appid_script(const ModuleIdentity& id, const RegistrationOptions& options, bool install) {
  // The two keys refer to each other: the one named by the AppID holds the base name, and the one
  // named after the executable holds the AppID.
  const ClassesRoot classes = classes_root(options);
  const std::wstring appid = classes.prefix + L"AppID\\" + id.appIdText;
  const std::wstring exe = classes.prefix + L"AppID\\" + id.baseName + L".EXE";
  if (!install) {
    LSTATUS rc = remove_key(classes.root, appid);
    if (rc == ERROR_SUCCESS) rc = remove_key(classes.root, exe);
    return hresult_of(rc);
  }
  LSTATUS rc = write_key(classes.root, appid, {{L"", id.baseName}});
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, exe, {{L"AppID", id.appIdText}});
  return hresult_of(rc);
}

// The class script (register or unregister).
HRESULT run_class_script(const ModuleIdentity& id, const RegistrationOptions& options, bool install) {
  const ClassesRoot classes = classes_root(options);
  const std::wstring versioned = prog_id(id) + L".1";
  const std::wstring unversioned = prog_id(id);
  const std::wstring clsid = classes.prefix + L"CLSID\\" + id.clsidText;
  // The class key is cleared when registering too, so that subkeys of an earlier registration do
  // not survive. If this removal fails, rc keeps the error and each write below is skipped.
  LSTATUS rc = remove_key(classes.root, clsid);
  if (!install) {
    if (rc == ERROR_SUCCESS) rc = remove_key(classes.root, classes.prefix + versioned);
    if (rc == ERROR_SUCCESS) rc = remove_key(classes.root, classes.prefix + unversioned);
    return hresult_of(rc);
  }
  const std::wstring name = class_name(id);
  // Each step runs only while rc is still success, so the first error is the one returned. Nothing
  // is rolled back: the keys written up to then remain, and a repeated registration writes over
  // them.
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, classes.prefix + versioned, {{L"", name}});
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, classes.prefix + versioned + L"\\CLSID", {{L"", id.clsidText}});
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, classes.prefix + unversioned, {{L"", name}});
  if (rc == ERROR_SUCCESS)
    rc = write_key(classes.root, classes.prefix + unversioned + L"\\CLSID", {{L"", id.clsidText}});
  // CurVer leads from the name without a version to the versioned one, whose CLSID key names the
  // same class.
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, classes.prefix + unversioned + L"\\CurVer", {{L"", versioned}});
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, clsid, {{L"", name}, {L"AppID", id.appIdText}});
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, clsid + L"\\ProgID", {{L"", versioned}});
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, clsid + L"\\VersionIndependentProgID", {{L"", unversioned}});
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, clsid + L"\\LocalServer32", {{L"", id.modulePath}});
  if (rc == ERROR_SUCCESS) rc = write_key(classes.root, clsid + L"\\TypeLib", {{L"", kHalTypeLibText}});
  if (rc == ERROR_SUCCESS)
    rc = write_key(classes.root, clsid + L"\\Implemented Categories\\" + kHalCategoryText, {});
  return hresult_of(rc);
}

// SIDs of this system: a user is S-1-5-21-0-0-0-<uid> (the name of its hive
// under HKEY_USERS), a group S-1-5-21-0-0-1-<gid>, the local system account
// S-1-5-18.
std::vector<BYTE> sid(std::initializer_list<std::uint32_t> sub_authorities) {
  // The binary form is the revision 1, the number of sub-authorities, the authority 5 in six bytes
  // with the high byte first, then each sub-authority with the low byte first. S-1-5-18 becomes 12
  // bytes: 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0. A user SID has five sub-authorities and takes 28
  // bytes.
  std::vector<BYTE> out{1, static_cast<BYTE>(sub_authorities.size()), 0, 0, 0, 0, 0, 5};
  for (std::uint32_t s : sub_authorities)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(s >> (8 * i)));
  return out;
}

// Writes in little-endian order into bytes that must already exist; neither this nor put32 makes
// the vector grow.
void put16(std::vector<BYTE>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<BYTE>(v);
  out[at + 1] = static_cast<BYTE>(v >> 8);
}
void put32(std::vector<BYTE>& out, std::size_t at, std::uint32_t v) {
  put16(out, at, static_cast<std::uint16_t>(v));
  put16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

// Builds the text from the binary GUID because the class table's texts are in mixed case. Braces,
// hyphens and digits make 38 characters, which with the null fit into the 40 of the buffer.
std::wstring UpperGuidText(const GUID& g) {
  wchar_t text[40];
  std::swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
                g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Lays out a self-relative security descriptor by hand. The effective user of this process becomes
// owner and group, and the access list names that user, the local system account and, when it can
// be found, the users group. Registering under another account therefore gives a different
// descriptor.
std::vector<BYTE> PackageUsersDescriptor() {
  const std::vector<BYTE> user = sid({21, 0, 0, 0, static_cast<std::uint32_t>(geteuid())});
  std::vector<std::vector<BYTE>> trustees{user, sid({18})};
  // An unset and an empty variable both select the group "scanner".
  const char* setting = std::getenv("FV_USERS_GROUP");
  const std::string group_name = setting && *setting ? setting : "scanner";
  std::vector<char> buffer(16384);
  group grp{};
  group* found = nullptr;
  // getgrnam_r also returns 0 when there is no such group and then leaves found null, so both are
  // tested. A failed lookup is not reported; the list simply has two entries instead of three.
  if (getgrnam_r(group_name.c_str(), &grp, buffer.data(), buffer.size(), &found) == 0 && found)
    trustees.push_back(sid({21, 0, 0, 1, static_cast<std::uint32_t>(found->gr_gid)}));

  // The ACL: one access-allowed entry with COM execute (1) per trustee.
  std::vector<BYTE> acl(8, 0);
  for (const auto& trustee : trustees) {
    // The start is noted before the vector grows, because the entry's fields are written relative
    // to it. An entry is its 8 bytes of header and mask plus the SID: 36 bytes for a user or
    // group, 20 for the system account.
    const std::size_t at = acl.size();
    acl.resize(at + 8);
    acl[at] = 0;  // ACCESS_ALLOWED_ACE_TYPE
    acl[at + 1] = 0;
    put16(acl, at + 2, static_cast<std::uint16_t>(8 + trustee.size()));
    put32(acl, at + 4, 1);
    acl.insert(acl.end(), trustee.begin(), trustee.end());
  }
  // The list header is filled in last, when size and count are known. With all three trustees the
  // size is 8 + 36 + 20 + 36 = 100 bytes.
  acl[0] = 2;  // ACL_REVISION
  put16(acl, 2, static_cast<std::uint16_t>(acl.size()));
  put16(acl, 4, static_cast<std::uint16_t>(trustees.size()));

  // Self-relative: header, owner, group, DACL.
  std::vector<BYTE> sd(20, 0);
  sd[0] = 1;                     // revision
  put16(sd, 2, 0x8000 | 0x0004);  // SE_SELF_RELATIVE | SE_DACL_PRESENT
  // Each offset is the descriptor's size just before its part is appended, so the two lines must
  // stay in this order. Owner lands at 20, group at 48 and the access list at 76. The offset at
  // byte 12 stays 0, as there is no system access list.
  put32(sd, 4, static_cast<std::uint32_t>(sd.size()));
  sd.insert(sd.end(), user.begin(), user.end());
  put32(sd, 8, static_cast<std::uint32_t>(sd.size()));
  sd.insert(sd.end(), user.begin(), user.end());
  put32(sd, 16, static_cast<std::uint32_t>(sd.size()));
  sd.insert(sd.end(), acl.begin(), acl.end());
  return sd;
}

// Compares whole words without regard to case, after a leading "-" or "/", so "RegServer" does not
// match "RegServerPerUser". The three passes set the priority: a registration switch wins over
// Service, and Service over Embedding, wherever they stand. "/Service -RegServer" gives RegServer.
// Among registration switches the first argument wins.
Switch FindSwitch(const std::vector<std::wstring>& args) {
  auto is = [](const std::wstring& arg, const wchar_t* word) {
    return arg.size() > 1 && (arg[0] == L'-' || arg[0] == L'/') && pal::iequals(std::wstring_view(arg).substr(1), word);
  };
  for (const auto& arg : args) {
    if (is(arg, L"UnregServer")) return Switch::UnregServer;
    if (is(arg, L"RegServer")) return Switch::RegServer;
    if (is(arg, L"UnregServerPerUser")) return Switch::UnregServerPerUser;
    if (is(arg, L"RegServerPerUser")) return Switch::RegServerPerUser;
  }
  for (const auto& arg : args)
    if (is(arg, L"Service")) return Switch::Service;
  for (const auto& arg : args)
    if (is(arg, L"Embedding") || is(arg, L"Automation")) return Switch::Embedding;
  return Switch::None;
}

// A service that does not exist counts as success, so a first registration can pass through here.
// Otherwise the result is true only when the service was deleted and last seen stopped.
bool Uninstall(const ModuleIdentity& id) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) {
    complain(id, L"Could not open Service Manager");
    return false;
  }
  SC_HANDLE service = OpenServiceW(manager, id.serviceName.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!service) {
    // Read before the handle is closed, since a further call may replace the last error.
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) return true;
    complain(id, L"Could not open service");
    return false;
  }
  // A running copy is stopped and its end awaited, so that the service is
  // gone (not only marked for deletion) when the new one is created.
  SERVICE_STATUS status{};
  // The result is ignored because the call also fails for a service that is not running; the state
  // queried below decides.
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  const DWORD start = GetTickCount();
  // Ends when the service has stopped, the query fails or the time is up. The unsigned difference
  // stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 is 512 ms.
  while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
         GetTickCount() - start < kServiceStopLimitMs) {
    Sleep(50);
  }
  // Deletion is requested even if the stop timed out, but the final state check then still reports
  // failure, so registration does not go on to create the service anew.
  const bool deleted = DeleteService(service) != FALSE;
  if (!deleted) complain(id, L"Service could not be deleted");
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return deleted && status.dwCurrentState == SERVICE_STOPPED;
}

static bool install_service(const ModuleIdentity& id) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    complain(id, L"Could not open Service Manager");
    return false;
  }
  // An existing service is left as it is and counts as installed; its command line is not updated.
  // RegisterAppId gets a new one because it runs Uninstall first.
  if (SC_HANDLE existing = OpenServiceW(manager, id.serviceName.c_str(), SERVICE_QUERY_CONFIG)) {
    CloseServiceHandle(existing);
    CloseServiceHandle(manager);
    return true;
  }
  // At most 259 characters, so that the path and its null fit in 260. This failure prints no
  // message.
  if (id.modulePath.empty() || id.modulePath.size() >= 260) {
    CloseServiceHandle(manager);
    return false;
  }
  // The quotes keep a path with spaces together as one program name.
  const std::wstring command = L"\"" + id.modulePath + L"\"";
  // The list of dependencies ends with two nulls: the one written here and the literal's own. The
  // service manager starts RPCSS before this service.
  static const wchar_t kDependencies[] = L"RPCSS\0";
  // The null account name makes the service run as the local system account, and it starts with
  // the system.
  SC_HANDLE service = CreateServiceW(manager, id.serviceName.c_str(), id.serviceName.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     command.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr);
  CloseServiceHandle(manager);
  if (!service) {
    complain(id, L"Could not start service");
    return false;
  }
  CloseServiceHandle(service);
  return true;
}

// The old service goes first, then the AppID keys are written, and the new service is created
// last. A failure on the way therefore leaves no service behind that lacks its AppID settings.
static HRESULT register_appid(const ModuleIdentity& id, bool service, const RegistrationOptions& options) {
  if (!Uninstall(id)) return E_FAIL;
  if (HRESULT hr = run_appid_script(id, options, true); FAILED(hr)) return hr;
  Key appid;
  if (LSTATUS rc = appid.create(HKEY_CLASSES_ROOT, L"AppID\\" + id.appIdText); rc != ERROR_SUCCESS)
    return hresult_of(rc);
  // COM starts the named service instead of the LocalServer32 program when this value exists, so
  // it must not remain from an earlier service registration. A missing value is fine, hence the
  // ignored result.
  RegDeleteValueW(appid.get(), L"LocalService");
  if (!service) return S_OK;
  if (LSTATUS rc = set_string(appid.get(), L"LocalService", id.serviceName); rc != ERROR_SUCCESS)
    return hresult_of(rc);
  const std::vector<BYTE> descriptor = PackageUsersDescriptor();
  RegDeleteValueW(appid.get(), L"LaunchPermission");
  RegDeleteValueW(appid.get(), L"AccessPermission");
  // Launching and access get the same descriptor, so whoever may start the server may also call
  // it.
  for (const wchar_t* name : {L"LaunchPermission", L"AccessPermission"}) {
    if (LSTATUS rc = RegSetValueExW(appid.get(), name, 0, REG_BINARY, descriptor.data(),
                                    static_cast<DWORD>(descriptor.size()));
        rc != ERROR_SUCCESS)
      return hresult_of(rc);
  }
  return Install(id) ? S_OK : E_FAIL;
}

// Unlike remove_key, this treats an AppID key that cannot be opened as an error, so unregistering
// a second time returns a failure.
HRESULT UnregisterAppId(const ModuleIdentity& id, const RegistrationOptions& options) {
  if (!Uninstall(id)) return E_FAIL;
  {
    // The inner block closes the key before the script below deletes it.
    Key appid;
    if (LSTATUS rc = appid.open(HKEY_CLASSES_ROOT, L"AppID\\" + id.appIdText, KEY_READ | KEY_WRITE);
        rc != ERROR_SUCCESS)
      return hresult_of(rc);
    RegDeleteValueW(appid.get(), L"LocalService");
  }
  return run_appid_script(id, options, false);
}

static HRESULT set_clsid(const ModuleIdentity& id, const RegistrationOptions& options) {
  // Without an index the copy has no device key to write to.
  if (id.deviceKeyPath.empty()) {
    complain(id, L"the file name names no device key");
    return E_FAIL;
  }
  Key device;
  // The key is opened and not created, so the device must already have its key. Whatever the
  // reason for a failure, the caller gets E_FAIL.
  if (device.open(HKEY_LOCAL_MACHINE, id.deviceKeyPath, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) !=
      ERROR_SUCCESS)
    return E_FAIL;
  // Only HAL_CLSID depends on this copy of the service; the other values are the same for each
  // instance.
  const std::pair<const wchar_t*, std::wstring> strings[] = {
      {L"HAL_CLSID", UpperGuidText(id.clsid)},
      {L"INPROC_CLSID", kInprocHalClsidText},
      {L"CONFIG_UI", L"FV7310CP.dll"},
      {L"WIA_DRIVER", L"FV7310WIAT.DLL"},
      {L"WIA_UI", L"FV7310WUI.DLL"},
      {L"FIRMWARE_UPDATER", L"KPXFWUpd.exe"},
      {L"COLOR_QA", L"ColorQA.xml"},
  };
  // Stops at the first value that cannot be written and leaves the earlier ones in place.
  for (const auto& [name, data] : strings)
    if (LSTATUS rc = set_string(device.get(), name, data); rc != ERROR_SUCCESS) return hresult_of(rc);
  const DWORD sti_esc = options.stiEsc ? 1 : 0;
  if (LSTATUS rc = RegSetValueExW(device.get(), L"STI_ESC", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sti_esc),
                                  sizeof sti_esc);
      rc != ERROR_SUCCESS)
    return hresult_of(rc);
  return hresult_of(set_string(device.get(), L"IMAGE_PROCESSING", L"OEM2"));
}

// The registration steps as the module's operations, traced under its
// feature with their parameters and results. The type library is never
// registered, but its flag is recorded as the caller passes it.
bool Install(const ModuleIdentity& id) {
  // The trace receives the address of this variable, so it is declared before the trace and
  // outlives it. In this trace 1 means installed and 0 means failed.
  DWORD rc = 0;
  FV_MODULE_TRACE(trace, L"CKPXHALServiceModuleT::Install", &rc, L"rc = 0x%08X", L"void");
  rc = install_service(id) ? 1 : 0;
  return rc != 0;
}

HRESULT RegisterAppId(const ModuleIdentity& id, bool service, const RegistrationOptions& options) {
  DWORD rc = 0;
  FV_MODULE_TRACE(trace, L"CKPXHALServiceModuleT::RegisterAppId", &rc, L"rc = 0x%08X", L"bool bService = %d",
                  service ? 1 : 0);
  const HRESULT hr = register_appid(id, service, options);
  // The trace is bound to a DWORD, so the HRESULT is copied into it before returning.
  rc = static_cast<DWORD>(hr);
  return hr;
}

HRESULT SetCLSID(const ModuleIdentity& id, const RegistrationOptions& options) {
  DWORD hr = 0;
  FV_MODULE_TRACE(trace, L"CKPXHALScannerServiceModule::SetCLSID", &hr, L"hr = 0x%08X", L"void");
  hr = static_cast<DWORD>(set_clsid(id, options));
  return static_cast<HRESULT>(hr);
}

HRESULT RegisterServer(const ModuleIdentity& id, const RegistrationOptions& options) {
  DWORD hr = 0;
  FV_MODULE_TRACE(trace, L"CKPXHALServiceModuleT::RegisterServer", &hr, L"hr = 0x%08X",
                  L"BOOL bRegTypeLib = %d, const CLSID* pCLSID = 0x%08X", TRUE, 0u);
  // The device key is written only after the class keys succeeded. If SetCLSID then fails, the
  // class keys stay and its error is returned.
  hr = static_cast<DWORD>(run_class_script(id, options, true));
  if (SUCCEEDED(static_cast<HRESULT>(hr))) hr = static_cast<DWORD>(SetCLSID(id, options));
  return static_cast<HRESULT>(hr);
}

HRESULT UnregisterServer(const ModuleIdentity& id, const RegistrationOptions& options) {
  DWORD hr = 0;
  FV_MODULE_TRACE(trace, L"CKPXHALServiceModuleT::UnregisterServer", &hr, L"hr = 0x%08X",
                  L"BOOL bUnRegTypeLib = %d, const CLSID* pCLSID = 0x%08X", TRUE, 0u);
  // Removes the class keys only; the values that SetCLSID wrote into the device key stay.
  hr = static_cast<DWORD>(run_class_script(id, options, false));
  return static_cast<HRESULT>(hr);
}

// The options are taken by value, so setting perUser for a per-user switch does not reach the
// caller. Registering does the AppID before the class that refers to it, and unregistering goes
// the other way round; in both, the second step is skipped when the first fails.
HRESULT RunRegistrationSwitch(const ModuleIdentity& id, Switch which, RegistrationOptions options) {
  switch (which) {
    case Switch::UnregServerPerUser: options.perUser = true; [[fallthrough]];
    case Switch::UnregServer: {
      HRESULT hr = UnregisterServer(id, options);
      return FAILED(hr) ? hr : UnregisterAppId(id, options);
    }
    case Switch::RegServerPerUser: options.perUser = true; [[fallthrough]];
    case Switch::RegServer: {
      HRESULT hr = RegisterAppId(id, false, options);
      return FAILED(hr) ? hr : RegisterServer(id, options);
    }
    // Differs from RegServer only in the true, which adds the LocalService value, the permissions
    // and the service itself.
    case Switch::Service: {
      HRESULT hr = RegisterAppId(id, true, options);
      return FAILED(hr) ? hr : RegisterServer(id, options);
    }
    // None and Embedding end here with nothing done, so S_OK alone does not tell a caller that a
    // registration took place.
    default: return S_OK;
  }
}

}  // namespace kpxhal
