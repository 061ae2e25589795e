/*
 * Turns one start of the program into either a registry change or a server run. The entry function
 * initializes COM, lets the command line pick the branch and returns that branch's HRESULT as the
 * exit code. Registration writes the keys through which COM finds and starts this executable, with
 * a security descriptor built byte by byte. The server run publishes a single-use class object and
 * pumps messages on the main thread. A helper thread waits on an event and ends that loop with
 * WM_QUIT once the module reports its last object gone.
 */
#include "imaging/host/server_main.h"

#include <unistd.h>

#include <cstring>
#include <cwctype>

#include "imaging/host/keenra_proc.h"
#include "pal/base/utf.h"
#include "pal/com/runtime.h"
#include "pal/paths/mapping.h"
#include "pal/paths/module_path.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"
#include "pal/threads/messages.h"
#include "pal/threads/clock.h"
#include "pal/threads/thread.h"

namespace keenra {

namespace {

// Registry spelling of the identifiers that the public header holds as GUIDs. The two must stay
// equal: clients activate CLSID_KeenraProc, and COM looks it up under this text.
const std::wstring kClsid = L"{8484E90D-1888-41CF-854B-1A7EE1A24FDC}";
const std::wstring kAppId = L"{DD964D57-7935-4CF4-890B-A67A328D8AF2}";
const std::wstring kLibId = L"{B8B203A1-D6B8-450B-8678-B35A2D577697}";

// The length check comes first, so the loop never reads past the end of b.
bool equal_no_case(const std::wstring& a, const wchar_t* b) {
  if (a.size() != std::wcslen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// Appends the low bytes of value, lowest first: 0x8004 in 2 bytes becomes 04 80. bytes may be at
// most 4, the width of value.
void put_le(std::vector<BYTE>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The user's SID in the form given to Unix users: S-1-22-1-<uid>.
std::vector<BYTE> user_sid() {
  // Revision 1, two sub-authorities, then the authority 22 as six big-endian bytes. The
  // sub-authorities that follow are little-endian, which makes 16 bytes in all.
  std::vector<BYTE> sid = {1, 2, 0, 0, 0, 0, 0, 22};
  put_le(sid, 1, 4);
  put_le(sid, static_cast<std::uint32_t>(geteuid()), 4);
  return sid;
}

// The root and the prefix belong together: per user the keys go under
// HKEY_CURRENT_USER\Software\Classes, otherwise directly under HKEY_CLASSES_ROOT.
HKEY classes_root(bool perUser) { return perUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT; }
std::wstring classes_prefix(bool perUser) { return perUser ? L"Software\\Classes\\" : L""; }

// Packs a Win32 error into a failure HRESULT: error 5 becomes 0x80070005.
HRESULT from_win32(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : static_cast<HRESULT>(0x80070000u | (rc & 0xFFFF)); }

HANDLE g_monitor_event = nullptr;
DWORD g_main_thread = 0;

// Runs on its own thread. WM_QUIT makes GetMessageW return 0 on the main thread, so g_main_thread
// must be set before this starts.
DWORD monitor(LPVOID) {
  WaitForSingleObject(g_monitor_event, INFINITE);
  PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
  return 0;
}

// Called through last_object_gone; without an event it does nothing.
void signal_monitor() {
  if (g_monitor_event) SetEvent(g_monitor_event);
}

}  // namespace

// Whole names are compared, so RegServerPerUser is never taken for RegServer. Unknown switches are
// passed over, so a word such as -Embedding still leads to Run.
Command parse_command_line(const std::vector<std::wstring>& words) {
  for (const std::wstring& word : words) {
    if (word.size() < 2 || (word[0] != L'-' && word[0] != L'/')) continue;
    const std::wstring name = word.substr(1);
    if (equal_no_case(name, L"RegServer")) return Command::RegServer;
    if (equal_no_case(name, L"RegServerPerUser")) return Command::RegServerPerUser;
    if (equal_no_case(name, L"UnregServer")) return Command::UnregServer;
    if (equal_no_case(name, L"UnregServerPerUser")) return Command::UnregServerPerUser;
  }
  return Command::Run;
}

std::vector<BYTE> launch_permission() {
  const std::vector<BYTE> sid = user_sid();
  // ACL header, ACE header with its mask, then the SID: 8 + 8 + 16 = 32 bytes.
  const std::uint32_t aclSize = 8 + 8 + static_cast<std::uint32_t>(sid.size());
  std::vector<BYTE> sd = {1, 0};
  put_le(sd, 0x8004, 2);  // self-relative, DACL present
  // Offsets count from the start of the descriptor, behind its 20-byte header. With a 16-byte SID
  // the owner is at 20, the group at 36 and the DACL at 52, and the parts must be appended in just
  // that order.
  const std::uint32_t owner = 20;
  const std::uint32_t group = owner + static_cast<std::uint32_t>(sid.size());
  const std::uint32_t dacl = group + static_cast<std::uint32_t>(sid.size());
  put_le(sd, owner, 4);
  put_le(sd, group, 4);
  put_le(sd, 0, 4);  // no SACL
  put_le(sd, dacl, 4);
  sd.insert(sd.end(), sid.begin(), sid.end());
  sd.insert(sd.end(), sid.begin(), sid.end());
  sd.push_back(2);  // ACL_REVISION
  sd.push_back(0);
  put_le(sd, aclSize, 2);
  put_le(sd, 1, 2);  // one ACE
  put_le(sd, 0, 2);
  sd.push_back(0);  // ACCESS_ALLOWED_ACE_TYPE
  sd.push_back(0);
  put_le(sd, 8 + static_cast<std::uint32_t>(sid.size()), 2);
  put_le(sd, 1, 4);  // COM_RIGHTS_EXECUTE
  sd.insert(sd.end(), sid.begin(), sid.end());
  return sd;
}

// Stops at the first failed write and returns its error; what was written before stays in the
// registry.
HRESULT register_server(const std::wstring& program, bool perUser) {
  const HKEY root = classes_root(perUser);
  const std::wstring p = classes_prefix(perUser);
  const std::wstring appKey = p + L"AppID\\" + kAppId;
  struct Value {
    std::wstring key, name, data;
  };
  const Value values[] = {
      {appKey, L"", L"KeenraProcess"},
      {p + L"AppID\\KeenraProcess.EXE", L"AppID", kAppId},
  };
  for (const Value& v : values) {
    if (HRESULT hr = from_win32(pal::reg::write_string(root, v.key, v.name, v.data)); FAILED(hr)) return hr;
  }
  HKEY app = nullptr;
  if (LONG rc = RegCreateKeyExW(root, appKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &app, nullptr)) {
    return from_win32(rc);
  }
  // A LocalService value would make COM start a service instead of the LocalServer32 program.
  RegDeleteValueW(app, L"LocalService");
  const std::vector<BYTE> sd = launch_permission();
  LONG rc = ERROR_SUCCESS;
  // Both old values are removed even when the first write fails, and rc keeps the first error so
  // that the key is closed before returning.
  for (const wchar_t* name : {L"LaunchPermission", L"AccessPermission"}) {
    RegDeleteValueW(app, name);
    if (rc == ERROR_SUCCESS) rc = RegSetValueExW(app, name, 0, REG_BINARY, sd.data(), static_cast<DWORD>(sd.size()));
  }
  RegCloseKey(app);
  if (FAILED(from_win32(rc))) return from_win32(rc);

  const std::wstring clsKey = p + L"CLSID\\" + kClsid;
  // Clears subkeys left by an earlier registration. The result is ignored because the key need not
  // exist yet.
  RegDeleteTreeW(root, clsKey.c_str());
  // The program path is stored in quotes so that a path with spaces stays one word of the command
  // line.
  const Value classValues[] = {
      {p + L"KeenraProcess.KeenraProc.1", L"", L"KeenraProc Class"},
      {p + L"KeenraProcess.KeenraProc.1\\CLSID", L"", kClsid},
      {p + L"KeenraProcess.KeenraProc", L"", L"KeenraProc Class"},
      {p + L"KeenraProcess.KeenraProc\\CLSID", L"", kClsid},
      {p + L"KeenraProcess.KeenraProc\\CurVer", L"", L"KeenraProcess.KeenraProc.1"},
      {clsKey, L"", L"KeenraProc Class"},
      {clsKey, L"AppID", kAppId},
      {clsKey + L"\\ProgID", L"", L"KeenraProcess.KeenraProc.1"},
      {clsKey + L"\\VersionIndependentProgID", L"", L"KeenraProcess.KeenraProc"},
      {clsKey + L"\\Programmable", L"", L""},
      {clsKey + L"\\LocalServer32", L"", L"\"" + program + L"\""},
      {clsKey + L"\\TypeLib", L"", kLibId},
  };
  for (const Value& v : classValues) {
    if (HRESULT hr = from_win32(pal::reg::write_string(root, v.key, v.name, v.data)); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT unregister_server(bool perUser) {
  const HKEY root = classes_root(perUser);
  const std::wstring p = classes_prefix(perUser);
  for (const std::wstring& key : {p + L"CLSID\\" + kClsid, p + L"KeenraProcess.KeenraProc.1",
                                  p + L"KeenraProcess.KeenraProc", p + L"AppID\\" + kAppId,
                                  p + L"AppID\\KeenraProcess.EXE"}) {
    // Results are ignored, so a key that is already gone does not keep the others from being
    // removed.
    RegDeleteTreeW(root, key.c_str());
  }
  return S_OK;
}

int run_server(DWORD pauseMs) {
  g_main_thread = GetCurrentThreadId();
  // Set before the class object is registered, so the hook is in place when the first client
  // arrives.
  server_module().last_object_gone = signal_monitor;
  IClassFactory* factory = nullptr;
  pal::com::ClassFactory::create(CKeenraProc::create, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(CLSID_KeenraProc, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie);
  if (FAILED(hr)) {
    factory->Release();
    return hr;
  }
  g_monitor_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = g_monitor_event ? CreateThread(nullptr, 0, monitor, nullptr, 0, nullptr) : nullptr;
  if (!thread) {
    hr = E_FAIL;
  } else {
    // Every call arrives as a message: the loop sleeps until one comes.
    MSG msg;
    // quit is tested before each wait, so a dispatched call that sets it ends the loop without a
    // further message.
    while (!server_module().quit && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  const HRESULT revoked = CoRevokeClassObject(cookie);
  factory->Release();
  // The class object is already revoked, so no new client can reach it during the pause.
  if (pauseMs) Sleep(pauseMs);
  // A failure to start the monitor takes precedence over the result of the revocation.
  if (FAILED(hr)) return hr;
  return revoked;
}

int keenra_main(int argc, char** argv) {
  std::vector<std::wstring> words;
  for (int i = 1; i < argc; ++i) words.push_back(pal::from_utf8(argv[i]));
  // S_FALSE counts as success here, and each successful call needs the CoUninitialize below.
  const HRESULT init = CoInitialize(nullptr);
  if (FAILED(init)) return init;
  int result = 0;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  switch (parse_command_line(words)) {
    case Command::RegServer: result = register_server(self, false); break;
    case Command::RegServerPerUser: result = register_server(self, true); break;
    case Command::UnregServer: result = unregister_server(false); break;
    case Command::UnregServerPerUser: result = unregister_server(true); break;
    case Command::Run: result = run_server(); break;
  }
  CoUninitialize();
  return result;
}

}  // namespace keenra
