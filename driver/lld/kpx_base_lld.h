// CKPXBaseLLD: the engine-independent base of every driver session. It holds
// the device's identity (its path and values of its still-image class key),
// the version texts of the driver library and the TWAIN data source, the
// session status and the boundary state of a scan job, the cross-process
// scanner reservation (a named semaphore), the loading of XML documents from
// the library's resources, and the two control codes that every engine
// family shares: firmware version and background data.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/engine/lld_error.h"
#include "driver/lld/lld_codes.h"
#include "foundation/log/log_methods.h"
#include "pal/base/types.h"
#include "pal/com/atl.h"

class CKPXBaseLLD {
 public:
  explicit CKPXBaseLLD(const std::wstring& devicePath);
  virtual ~CKPXBaseLLD();
  CKPXBaseLLD(const CKPXBaseLLD&) = delete;
  CKPXBaseLLD& operator=(const CKPXBaseLLD&) = delete;

  FV_LOG_METHOD_FAMILY(L"KPX Base LLD");

 public:
  virtual LLDError DoControlCode(DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn, size_t stBufInSize,
                                 void* pvBufOut, size_t* pstBufOutSize);
  // The next block of a scan job; the engine family serves it.
  virtual LLDError Read(BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary);
  virtual bool ReservedOperation() { return true; }

  // A value of the device's still-image class key (the numbered subkey whose
  // SymbolicName is the path); empty when there is none.
  static std::wstring ReadDeviceRegistry(const wchar_t* valueName, const std::wstring& devicePath);

  // An "XML" resource of the module as text: UTF-16 after a byte-order mark,
  // up to the first zero unit. False when it is missing or lacks the mark.
  static bool GetXMLfromResources(HMODULE module, DWORD resourceId, BSTR* out);
  static bool GetXMLfromResources(HMODULE module, DWORD resourceId, CComBSTR& out);

  // Opens or creates the device's reservation semaphore (prefix + the
  // device-instance part of the path).
  LLDError CreateReservationSemaphore(const std::wstring& prefix);
  // Takes the reservation, waiting at most `waitMs` (0: one try) while the
  // calling thread's messages keep flowing.
  LLDError ReserveScanner(DWORD waitMs);
  // Gives the reservation back (the caller holds it).
  void ReleaseReservation();
  void CloseReservation();

  LLDError GetFirmwareVersion(BSTR* pstrOut);
  LLDError GetBackgroundData(void* buffer, size_t* size, BSTR* pstrOut);

  const std::wstring& GetDevicePath() const { return m_strDevicePath; }
  DWORD GetStatusValue() const { return m_ulStatus; }
  const std::wstring& GetSerialNumberText() const { return m_strSerialNumber; }
  const std::wstring& GetFirmwareVersionString() const { return m_strFirmwareVersion; }
  const std::wstring& GetLLDVersion() const { return m_strLLDVersion; }
  const std::wstring& GetTwainDSVersion() const { return m_strTwainDSVersion; }
  const std::wstring& GetHalModel() const { return m_strHalModel; }
  bool HoldsReservationHandle() const { return m_hReservation != nullptr; }
  // The semaphore name of a device path under a prefix.
  static std::wstring ReservationName(const std::wstring& prefix, const std::wstring& devicePath);

 protected:
  std::wstring m_strDevicePath;
  std::wstring m_strHalModel;
  std::wstring m_strTwainDSVersion = L"X, X, X, X";
  std::wstring m_strLLDVersion = L"X, X, X, X";
  std::wstring m_strFirmwareVersion;
  std::wstring m_strSerialNumber;
  std::wstring m_strSemaphorePrefix;
  DWORD m_ulStatus = LLD_STATUS_CLOSED;
  DWORD m_ulBoundary = LLD_BOUNDARY_END_OF_JOB;
  DWORD m_ulCommandTimeout = 5000;
  DWORD m_ulIndicatorMax = 9;
  HANDLE m_hReservation = nullptr;
  // The background line buffer of the last scan and the metadata of the
  // most recent block.
  std::vector<BYTE> m_pbyBackground;
  CComBSTR m_bstrBackgroundMeta;
};

// The module whose resources the driver serves (the library itself).
HMODULE GetLLDModule();
