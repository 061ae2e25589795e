// A local server for the COM area's tests, registered as LocalServer32 of
// CLSID_TestServer in a test's own registry. Flags:
//   --single-use       registers its class object for one client only
//   --mta              serves from the multithreaded apartment
//   --never-register   never registers its class (ends on kQuitEvent, or
//                      after 60 s)
//   --exit-at-once     ends with exit code 3 before it does anything
//   --service <name>   runs as the service <name>, serving from the service
//                      thread, until its last object goes or it is stopped
//   --clsid <clsid>    registers that class instead of CLSID_TestServer
//   --watch <pid>      ends when the process <pid> has ended (so that a test
//                      that fails leaves no server behind)
// Activation adds -Embedding; without it (and without --service) the server
// refuses to run, so every test that reaches it shows the argument came. The
// single-threaded server runs the message
// loop of the HAL service: it takes one message, dispatches it, then waits
// for input or its stop event at most 2000 ms.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "pal/com/tests/test_interfaces.h"
#include "pal/base/utf.h"
#include "pal/services/services.h"
#include "pal/sync/sync.h"
#include "pal/threads/messages.h"
#include "pal/threads/process.h"
#include "pal/threads/thread.h"
#include "pal/threads/clock.h"

namespace {

DWORD g_main_thread = 0;
bool g_mta = false;
bool g_single_use = false;
CLSID g_clsid = CLSID_TestServer;
pid_t g_watched = 0;
SERVICE_STATUS_HANDLE g_service = nullptr;
int g_service_result = 0;
HANDLE g_stop = nullptr;
std::atomic<LONG> g_live{0};
std::atomic<LONG> g_next{0};
std::mutex g_log_lock;
std::wstring g_log;

void note(const std::wstring& text) {
  std::lock_guard guard(g_log_lock);
  if (!g_log.empty()) g_log += L",";
  g_log += text;
}

BSTR copy_bstr(BSTR b) {
  return b ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b), SysStringByteLen(b)) : nullptr;
}

class TestObject : public ITestScanner, public ITestProbe {
 public:
  TestObject() : number_(++g_next) {
    ++g_live;
    CoAddRefServerProcess();
  }
  ~TestObject() {
    --g_live;
    // The server ends with its last object.
    if (CoReleaseServerProcess() == 0) {
      if (g_mta)
        SetEvent(g_stop);
      else
        PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
    }
  }

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<ITestScanner, ITestProbe>(this, iid, out);
  }

  // IDispatch: the table is used instead.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // ITestScanner
  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD) override {
    if (lPID == 0 || !lpStatus) return E_INVALIDARG;
    *lpStatus = 0;
    return S_OK;
  }
  HRESULT UnlockScanner(LONG* lpStatus) override {
    if (!lpStatus) return E_INVALIDARG;
    *lpStatus = 0;
    return S_OK;
  }
  // Hands the text and the input buffer back, makes the input buffer the
  // control code and answers the control code as the result.
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override {
    if (!strXMLOut || !pvBufIn || !pvBufOut) return E_FAIL;
    *strXMLOut = copy_bstr(strXMLIn);
    VariantClear(pvBufOut);
    VariantCopy(pvBufOut, pvBufIn);
    VariantClear(pvBufIn);
    pvBufIn->vt = VT_I4;
    pvBufIn->lVal = lCC;
    return lCC;
  }
  HRESULT Read(BSTR raster, BSTR meta, LONG boundary) override {
    if (boundary < 1 || boundary > 6) return static_cast<HRESULT>(0xE0010007u);
    if (!raster) return E_POINTER;
    return meta ? S_OK : S_FALSE;
  }

  // ITestProbe
  HRESULT Identify(DWORD* serverPid, DWORD* callerPid, LONG* number, LONG* live) override {
    if (!g_mta && GetCurrentThreadId() != g_main_thread) return RPC_E_WRONG_THREAD;
    if (serverPid) *serverPid = GetCurrentProcessId();
    if (callerPid) *callerPid = pal::com::calling_process_id();
    if (number) *number = number_;
    if (live) *live = g_live;
    return S_OK;
  }
  HRESULT Echo(BSTR text, const VARIANT* value, SAFEARRAY* bytes, LONGLONG big, REFGUID id, BSTR* textOut,
               VARIANT* valueOut, SAFEARRAY** bytesOut, LONGLONG* bigOut, GUID* idOut) override {
    if (!textOut || !valueOut || !bytesOut || !bigOut || !idOut) return E_POINTER;
    *textOut = copy_bstr(text);
    VariantInit(valueOut);
    if (value)
      VariantCopy(valueOut, value);
    else
      valueOut->vt = VT_NULL;
    *bytesOut = nullptr;
    if (bytes) SafeArrayCopy(bytes, bytesOut);
    *bigOut = big;
    *idOut = id;
    return S_OK;
  }
  HRESULT Fail(LONG result, LONG* out) override {
    if (out) *out = 42;
    return result;
  }
  HRESULT Throw() override { throw std::runtime_error("test"); }
  HRESULT PumpUntilCall(LONG timeoutMs) override {
    HANDLE pumping = CreateEventW(nullptr, TRUE, FALSE, kPumpingEvent);
    SetEvent(pumping);
    const DWORD start = GetTickCount();
    bool saw = false;
    while (!saw) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        saw = msg.message == FV_WM_THREAD_CALL;
        DispatchMessageW(&msg);
        if (saw) break;
      }
      const DWORD spent = GetTickCount() - start;
      if (saw || spent >= static_cast<DWORD>(timeoutMs)) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(timeoutMs) - spent, QS_ALLINPUT);
    }
    ResetEvent(pumping);
    CloseHandle(pumping);
    note(L"pumped");
    return saw ? S_OK : S_FALSE;
  }
  HRESULT Note(LPCOLESTR text) override {
    note(text ? text : L"(null)");
    return S_OK;
  }
  HRESULT TakeLog(BSTR* log) override {
    if (!log) return E_POINTER;
    std::lock_guard guard(g_log_lock);
    *log = SysAllocString(g_log.c_str());
    return S_OK;
  }
  HRESULT NewChild(ITestProbe** child) override;
  HRESULT Exit() override { _exit(0); }

 private:
  const LONG number_;
};

HRESULT create_object(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<TestObject>::create(outer, iid, out);
}

HRESULT TestObject::NewChild(ITestProbe** child) {
  if (!child) return E_POINTER;
  return create_object(nullptr, pal::com::uuid_of<ITestProbe>(), reinterpret_cast<void**>(child));
}

}  // namespace

namespace {

bool watched_process_ended() { return g_watched > 0 && kill(g_watched, 0) != 0 && errno == ESRCH; }

// Registers the class and serves until the last object goes (or a stop).
int serve() {
  if (FAILED(CoInitializeEx(nullptr, g_mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED))) return 1;
  g_main_thread = GetCurrentThreadId();
  IClassFactory* factory = nullptr;
  pal::com::ClassFactory::create(create_object, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(g_clsid, factory, CLSCTX_LOCAL_SERVER,
                                   g_single_use ? REGCLS_SINGLEUSE : REGCLS_MULTIPLEUSE, &cookie)))
    return 2;
  if (g_mta) {
    // Calls run on the connections' threads; this thread only waits.
    while (WaitForSingleObject(g_stop, 2000) == WAIT_TIMEOUT && !watched_process_ended()) {
    }
  } else {
    for (;;) {
      MSG msg;
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) break;
        DispatchMessageW(&msg);
      }
      DWORD result = MsgWaitForMultipleObjects(1, &g_stop, FALSE, 2000, QS_ALLINPUT);
      if (result == WAIT_OBJECT_0) break;
      if (result == WAIT_TIMEOUT && watched_process_ended()) break;
    }
  }
  CoRevokeClassObject(cookie);
  factory->Release();
  CoUninitialize();
  return 0;
}

void report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(g_service, &status);
}

DWORD handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) SetEvent(g_stop);
  return NO_ERROR;
}

void service_main(DWORD, LPWSTR* argv) {
  g_service = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
  if (!g_service) return;
  report(SERVICE_RUNNING);
  g_service_result = serve();
  report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv) {
  bool never_register = false;
  bool embedding = false;
  std::wstring service;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--single-use") == 0) g_single_use = true;
    if (std::strcmp(argv[i], "--mta") == 0) g_mta = true;
    if (std::strcmp(argv[i], "--never-register") == 0) never_register = true;
    if (std::strcmp(argv[i], "--exit-at-once") == 0) return 3;
    if (std::strcmp(argv[i], "-Embedding") == 0) embedding = true;
    if (std::strcmp(argv[i], "--watch") == 0 && i + 1 < argc) g_watched = static_cast<pid_t>(std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--service") == 0 && i + 1 < argc) service = pal::from_utf8(argv[++i]);
    if (std::strcmp(argv[i], "--clsid") == 0 && i + 1 < argc &&
        FAILED(CLSIDFromString(pal::from_utf8(argv[++i]).c_str(), &g_clsid)))
      return 5;
  }
  if (!embedding && service.empty()) return 6;
  if (never_register) {
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, kQuitEvent);
    WaitForSingleObject(quit, 60000);
    CloseHandle(quit);
    return 0;
  }
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int result;
  if (!service.empty()) {
    SERVICE_TABLE_ENTRYW table[] = {{service.data(), service_main}, {nullptr, nullptr}};
    result = StartServiceCtrlDispatcherW(table) ? g_service_result : 4;
  } else {
    result = serve();
  }
  CloseHandle(g_stop);
  return result;
}
