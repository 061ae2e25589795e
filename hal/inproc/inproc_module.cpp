// libFV7310IP.so: the class KPXHALFV7310InProc and the library's five
// exports (DllCanUnloadNow, DllGetClassObject, DllInstall,
// DllRegisterServer, DllUnregisterServer).
//
// The library leaves the host's PATH as it is: every library it needs is
// loaded by absolute path, so no search path has to be set up for it.
#include <atomic>
#include <cwctype>
#include <string>

#include "foundation/diag/diag_sink.h"
#include "foundation/utils/utils.h"
#include "hal/inproc/inproc_module.h"
#include "hal/inproc/registration.h"
#include "hal/inproc/public/fv7310ip.h"
#include "pal/modules/loader.h"
#include "pal/paths/module_path.h"

namespace {

// Set by DllInstall(..., "user"): registration goes to the current user's
// classes for the rest of the process.
std::atomic<bool> g_perUser{false};

void ModuleAnchor() {}

__attribute__((constructor)) void LibraryLoaded() {
  SetModuleInstance(pal::module_from_address(reinterpret_cast<const void*>(&ModuleAnchor)));
}

HRESULT CreateObject(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<CKPXHALFV7310InProc>::create(outer, iid, out);
}

fvinproc::ClassesRoot Root() { return g_perUser ? fvinproc::UserClasses() : fvinproc::MachineClasses(); }

// The library's own file, found through the module that holds this code
// (whatever the file is called).
HRESULT ModulePath(std::wstring& path) {
  HMODULE self = pal::module_from_address(reinterpret_cast<const void*>(&ModuleAnchor));
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = self ? GetModuleFileNameW(self, buffer, MAX_PATH) : 0;
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  path.assign(buffer, length);
  return S_OK;
}

HRESULT Register() {
  std::wstring path;
  const HRESULT hr = ModulePath(path);
  return FAILED(hr) ? hr : fvinproc::RegisterServer(Root(), path);
}

// "user" in any letter case, and nothing after it.
bool IsUserCommandLine(LPCWSTR text) {
  if (!text) return false;
  const wchar_t* user = L"user";
  for (; *user; ++user, ++text)
    if (static_cast<wchar_t>(std::towlower(*text)) != *user) return false;
  return *text == L'\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                             LPVOID* ppv) {
  StartDiagSink(L"Corvantis", L"FV7310IPHAL");
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_KPXHALFV7310InProc) return CLASS_E_CLASSNOTAVAILABLE;
  return pal::com::ClassFactory::create(CreateObject, &CKPXHALFV7310InProc::Locks(), riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  if (CKPXHALFV7310InProc::Locks().GetLockCount() != 0) return S_FALSE;
  StopDiagSink();
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return Register(); }

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return fvinproc::UnregisterServer(Root());
}

extern "C" __attribute__((visibility("default"))) HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
  if (IsUserCommandLine(pszCmdLine)) g_perUser = true;
  if (!bInstall) return fvinproc::UnregisterServer(Root());
  const HRESULT hr = Register();
  if (FAILED(hr)) fvinproc::UnregisterServer(Root());
  return hr;
}
