// fv-console-launcher: our stand-in for the console-session launcher. It is
// a local COM server of the launcher's class; Start runs a command line (split
// into an argument vector, never through a shell) in the one console session
// of this system and answers the started process's id, End ends a process
// that this launcher started when the program file name matches.
//
//   fv-console-launcher -RegServer [--log FILE]   registers LocalServer32
//   fv-console-launcher -Embedding [--log FILE]   serves (started by activation)
//
// --log appends one line per request: "start <arg>|<arg>|... -> <pid>",
// "end <file> <pid> -> <ok|refused>". The server ends once no client holds
// an object and no program it started still runs.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pal/base/utf.h"
#include "pal/com/com.h"
#include "pal/paths/paths.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"
#include "pal/threads/command_line.h"
#include "pal/threads/clock.h"
#include "pal/threads/messages.h"
#include "pal/threads/process.h"
#include "pal/threads/thread.h"
#include "hal/service/public/console_launcher.h"

namespace {

std::mutex g_lock;
std::string g_log;
std::map<LONG, std::pair<HANDLE, std::wstring>> g_started;  // pid -> handle, program
std::atomic<LONG> g_objects{0};

void log_line(const std::string& line) {
  if (g_log.empty()) return;
  if (FILE* f = std::fopen(g_log.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::wstring file_part(const std::wstring& path) {
  const std::size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

class Launcher : public pal::com::DispatchByTable<IConsoleLauncher> {
 public:
  Launcher() { ++g_objects; }
  ~Launcher() { --g_objects; }

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IConsoleLauncher>(this, iid, out);
  }
  HRESULT Start(BSTR commandLine, LONG, LONG* unused, LONG* process) override {
    if (unused) *unused = 0;
    if (process) *process = 0;
    if (!commandLine) return E_INVALIDARG;
    const std::vector<std::wstring> args = pal::split_command_line(commandLine);
    if (args.empty()) return E_INVALIDARG;
    std::wstring line = pal::build_command_line(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : "|") + pal::to_utf8(a);
    if (!CreateProcessW(args[0].c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      const DWORD error = GetLastError();
      log_line("start " + joined + " -> error " + std::to_string(error));
      return HRESULT_FROM_WIN32(error);
    }
    CloseHandle(info.hThread);
    const LONG pid = static_cast<LONG>(info.dwProcessId);
    {
      std::lock_guard guard(g_lock);
      g_started[pid] = {info.hProcess, file_part(args[0])};
    }
    log_line("start " + joined + " -> " + std::to_string(pid));
    if (process) *process = pid;
    return S_OK;
  }

  HRESULT End(BSTR programFileName, LONG, LONG process) override {
    const std::wstring wanted = programFileName ? file_part(programFileName) : L"";
    std::lock_guard guard(g_lock);
    auto it = g_started.find(process);
    // Only a program this launcher started, and only by its own name.
    const bool ours = it != g_started.end() &&
                      (pal::iequals(it->second.second, wanted) ||
                       pal::iequals(it->second.second + L".exe", wanted));
    log_line("end " + pal::to_utf8(wanted) + " " + std::to_string(process) + (ours ? " -> ok" : " -> refused"));
    if (!ours) return E_INVALIDARG;
    TerminateProcess(it->second.first, 0);
    CloseHandle(it->second.first);
    g_started.erase(it);
    return S_OK;
  }
};

HRESULT create(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<Launcher>::create(outer, iid, out);
}

bool anything_running() {
  std::lock_guard guard(g_lock);
  for (auto it = g_started.begin(); it != g_started.end();) {
    if (WaitForSingleObject(it->second.first, 0) == WAIT_OBJECT_0) {
      CloseHandle(it->second.first);
      it = g_started.erase(it);
    } else {
      ++it;
    }
  }
  return !g_started.empty();
}

int serve() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  IClassFactory* factory = nullptr;
  pal::com::ClassFactory::create(create, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(CLSID_ConsoleLauncher, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
    return 2;
  DWORD idleSince = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLINPUT);
    if (g_objects > 0 || anything_running()) {
      idleSince = GetTickCount();
    } else if (GetTickCount() - idleSince > 3000) {
      CoSuspendClassObjects();
      if (g_objects == 0) break;
      CoResumeClassObjects();
    }
  }
  CoRevokeClassObject(cookie);
  factory->Release();
  CoUninitialize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool embedding = false;
  bool regserver = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-Embedding") == 0) embedding = true;
    if (std::strcmp(argv[i], "-RegServer") == 0) regserver = true;
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) g_log = argv[++i];
  }
  if (regserver) {
    wchar_t self[1024] = {};
    if (GetModuleFileNameW(nullptr, self, 1024) == 0) return 1;
    std::vector<std::wstring> line{self};
    if (!g_log.empty()) line.insert(line.end(), {L"--log", pal::from_utf8(g_log)});
    return pal::reg::write_string(HKEY_CLASSES_ROOT,
                                  L"CLSID\\" + pal::com::guid_to_string(CLSID_ConsoleLauncher) + L"\\LocalServer32",
                                  L"", pal::build_command_line(line)) == ERROR_SUCCESS
               ? 0
               : 1;
  }
  if (!embedding) {
    std::fprintf(stderr, "usage: fv-console-launcher -RegServer|-Embedding [--log FILE]\n");
    return 2;
  }
  return serve();
}
