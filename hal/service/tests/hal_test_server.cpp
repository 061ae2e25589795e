// A small local server around the scanner object, for the tests that reach
// it from other processes: it serves class 0 of the HAL service for the
// virtual scanner with the serial given, runs the service's message loop
// (one message, then a wait of at most 2000 ms, after which the dead-client
// sweep runs) and ends after its last client, or when the process given
// with --watch has ended.
//
//   hal_service_test_server --serial S [--watch PID] -Embedding
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/lld/device_names.h"
#include "hal/service/hal_com_object.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/sync/sync.h"
#include "pal/threads/messages.h"
#include "pal/threads/thread.h"

namespace {

DWORD g_main_thread = 0;

class TestModule final : public CKPXHALServiceModuleBase {
 public:
  void ClientObjectCreated() override { ++m_clients; }
  void ClientObjectReleased() override {
    if (--m_clients == 0) PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
  }

 private:
  int m_clients = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string serial;
  pid_t watched = 0;
  bool embedding = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serial") == 0 && i + 1 < argc) serial = argv[++i];
    if (std::strcmp(argv[i], "--watch") == 0 && i + 1 < argc) watched = static_cast<pid_t>(std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "-Embedding") == 0) embedding = true;
  }
  if (!embedding || serial.empty()) return 6;
  pal::devices::set_usb_backend_enabled(false);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  g_main_thread = GetCurrentThreadId();

  TestModule module;
  const std::wstring device =
      L"\\\\?\\usb#vid_3a6c&pid_3a21#" + pal::from_utf8(serial) + L"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  module.SetDevice(device, L"FV7310LD.dll", L"");
  // The device is announced present, as the service does while it serves it.
  HANDLE present = CreateEventW(nullptr, TRUE, TRUE, DevicePresentEventName(device).c_str());

  IClassFactory* factory = nullptr;
  if (FAILED(kpxhal::GetHalClassObject(0, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return 2;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(kpxhal::CLSID_KPXHALFV7310_0, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie)))
    return 3;
  for (;;) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      DispatchMessageW(&msg);
    }
    const DWORD result = MsgWaitForMultipleObjects(0, nullptr, FALSE, 2000, QS_ALLINPUT);
    if (result == WAIT_TIMEOUT) {
      module.ReleaseDeadClients();
      if (watched > 0 && kill(watched, 0) != 0 && errno == ESRCH) break;
    }
  }
  CoRevokeClassObject(cookie);
  factory->Release();
  if (present) CloseHandle(present);
  CoUninitialize();
  return 0;
}
