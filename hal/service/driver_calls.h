// The service-owned scanner's calls into the driver library: the library
// bound by name, and the few control codes the button thread, the firmware
// check and the event forwarding send. Every call frees the Result XML the
// driver hands back.
#pragma once

#include <memory>
#include <string>

#include "driver/lld/lld_exports.h"
#include "pal/base/types.h"

namespace kpxhal {

// The driver's Control entry behind an interface, so that the button thread
// and the firmware check can be tested against a scripted driver.
class DriverSession {
 public:
  virtual ~DriverSession() = default;
  // LLD_CC_OPEN_SCANNER into `handle` (pointer-sized).
  virtual bool Open(const std::wstring& device, void*& handle) = 0;
  // LLD_CC_LOCK_SCANNER with the wait in milliseconds (0: no waiting).
  virtual bool Lock(void* handle, DWORD waitMs) = 0;
  virtual bool Unlock(void* handle) = 0;
  virtual bool Close(void* handle) = 0;
  // LLD_CC_POLL_BUTTON / LLD_CC_GET_INDICATOR of one item into a 4-byte value.
  virtual bool PollButton(void* handle, const std::wstring& item, DWORD& value) = 0;
  virtual bool GetIndicator(void* handle, const std::wstring& item, DWORD& value) = 0;
  // LLD_CC_GET_SCANNER_SUPPORTED_STRING.
  virtual bool GetSupported(void* handle, std::wstring& xml) = 0;
};

// The driver library loaded by name through the platform loader, with its
// Control export bound; null when the library or the export is missing.
class DriverLibrary final : public DriverSession {
 public:
  static std::shared_ptr<DriverLibrary> Load(const std::wstring& fileName);
  ~DriverLibrary() override;

  bool Open(const std::wstring& device, void*& handle) override;
  bool Lock(void* handle, DWORD waitMs) override;
  bool Unlock(void* handle) override;
  bool Close(void* handle) override;
  bool PollButton(void* handle, const std::wstring& item, DWORD& value) override;
  bool GetIndicator(void* handle, const std::wstring& item, DWORD& value) override;
  bool GetSupported(void* handle, std::wstring& xml) override;

 private:
  DriverLibrary(HMODULE module, LLDControlFn* control) : module_(module), control_(control) {}
  bool call(void* handle, DWORD code, const std::wstring* xmlIn, std::wstring* xmlOut, const void* in,
            size_t inSize, void* out, size_t outSize);

  HMODULE module_;
  LLDControlFn* control_;
};

}  // namespace kpxhal
