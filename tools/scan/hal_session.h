// A session of the scanning host with the in-process HAL: the object made
// through COM activation by the class the device key names, the HAL-ID
// list, the open of the device's HAL service, lock, settings documents,
// the job's Configure and Produce, unlock and close.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hal/inproc/public/kpx_host.h"
#include "hal/service/public/kpxhal.h"

namespace fvscan {

// A HAL result as text: "the driver refused the request (12)", "the scanner
// is busy (170)", or the HRESULT in hex.
std::string HalResultText(HRESULT hr);

// The ErrorCode and Description of the last Result inside an Operation
// document; code 0 when there is none.
struct OperationError {
  DWORD code = 0;
  std::string description;
};
OperationError LastOperationError(const std::wstring& operationXml);

class HalSession {
 public:
  HalSession() = default;
  // Releases the buffer, unlocks and closes what is still open.
  ~HalSession();
  HalSession(const HalSession&) = delete;
  HalSession& operator=(const HalSession&) = delete;

  // Each false with a message.
  bool Create(const std::wstring& inprocClsid, std::string* error);
  // The service classes of the HAL-ID list (code 0).
  std::optional<std::vector<CLSID>> HalIds(std::string* error);
  bool Open(const std::wstring& halClsid, std::string* error);
  bool Lock(DWORD waitMs, std::string* error);
  std::optional<std::wstring> Document(LONG code, const char* what, std::string* error);
  // Configure with the settings document and the job; the result of the
  // request (S_OK, 12 when the scanner refused or corrected the settings).
  HRESULT Configure(const std::wstring& settings, IKPXJob* job);
  HRESULT Produce(IUnknown* payload);
  HRESULT Cancel();
  // Has the service hold the host's named buffer while the session lasts.
  bool HoldBuffer(const std::wstring& name, ULONGLONG size, std::string* error);

  // Releases the buffer, unlocks and closes now; failures go to `err`.
  void End(std::ostream* err = nullptr);

  IKPXHAL* Hal() const { return m_hal; }

 private:
  HRESULT Control(LONG code, const std::wstring* xmlIn, std::wstring* xmlOut);

  CComPtr<IKPXHAL> m_hal;
  CComPtr<IKPXModule> m_module;
  CComPtr<IKPXMemMgr> m_memory;
  bool m_open = false;
  bool m_locked = false;
  std::wstring m_heldBuffer;
};

}  // namespace fvscan
