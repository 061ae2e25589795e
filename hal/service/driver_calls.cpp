/*
 * Binds the driver library and turns each scanner operation into one call of its Control export.
 * The operations differ just in control code and buffers; call() converts the strings, makes the
 * call and releases them. Load comes first, then Open, whose handle the other operations take. The
 * library stays loaded until the last shared pointer to the object is gone.
 */
#include "hal/service/driver_calls.h"

#include "driver/lld/lld_codes.h"
#include "pal/com/bstr.h"
#include "pal/modules/loader.h"

namespace kpxhal {

std::shared_ptr<DriverLibrary> DriverLibrary::Load(const std::wstring& fileName) {
  HMODULE module = LoadLibraryW(fileName.c_str());
  if (!module) return nullptr;
  auto* control = reinterpret_cast<LLDControlFn*>(GetProcAddress(module, "Control"));
  // Read is tested for presence but not kept: a library that lacks it is refused, although this
  // class calls Control alone.
  if (!control || !GetProcAddress(module, "Read")) {
    FreeLibrary(module);
    return nullptr;
  }
  return std::shared_ptr<DriverLibrary>(new DriverLibrary(module, control));
}

DriverLibrary::~DriverLibrary() { FreeLibrary(module_); }

bool DriverLibrary::call(void* handle, DWORD code, const std::wstring* xmlIn, std::wstring* xmlOut, const void* in,
                         size_t inSize, void* out, size_t outSize) {
  BSTR text = xmlIn ? SysAllocString(xmlIn->c_str()) : nullptr;
  BSTR answer = nullptr;
  BSTR result = nullptr;
  size_t size = outSize;
  const BOOL ok = control_(handle, code, text, xmlOut ? &answer : nullptr, const_cast<void*>(in), inSize, out,
                           out ? &size : nullptr, &result);
  // The length comes from the BSTR itself, so embedded nulls survive. After a failed call xmlOut
  // keeps its old content.
  if (ok && xmlOut) *xmlOut = answer ? std::wstring(answer, SysStringLen(answer)) : std::wstring();
  SysFreeString(text);
  SysFreeString(answer);
  SysFreeString(result);
  return ok != FALSE;
}

bool DriverLibrary::Open(const std::wstring& device, void*& handle) {
  handle = nullptr;
  // The handle variable itself is the output buffer. A call that succeeds but leaves it null
  // counts as a failed open.
  return call(nullptr, LLD_CC_OPEN_SCANNER, &device, nullptr, nullptr, 0, &handle, sizeof handle) && handle;
}

bool DriverLibrary::Lock(void* handle, DWORD waitMs) {
  return call(handle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &waitMs, sizeof waitMs, nullptr, 0);
}

bool DriverLibrary::Unlock(void* handle) {
  return call(handle, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, 0);
}

bool DriverLibrary::Close(void* handle) {
  return call(handle, LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, 0);
}

bool DriverLibrary::PollButton(void* handle, const std::wstring& item, DWORD& value) {
  // Cleared first, so the caller cannot mistake an old value for an answer when the poll fails.
  value = 0;
  return call(handle, LLD_CC_POLL_BUTTON, &item, nullptr, nullptr, 0, &value, sizeof value);
}

bool DriverLibrary::GetIndicator(void* handle, const std::wstring& item, DWORD& value) {
  value = 0;
  return call(handle, LLD_CC_GET_INDICATOR, &item, nullptr, nullptr, 0, &value, sizeof value);
}

bool DriverLibrary::GetSupported(void* handle, std::wstring& xml) {
  return call(handle, LLD_CC_GET_SCANNER_SUPPORTED_STRING, nullptr, &xml, nullptr, 0, nullptr, 0);
}

}  // namespace kpxhal
