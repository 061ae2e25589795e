// CKPXTessalineLLD: the session logic of the scanner-engine family. A session
// owns the USB transport, the engine's command layer bound to it and the
// settings model, and answers the control codes of one open device: opening
// (reading the scanner's configuration into the process's scanner data),
// closing, status, locking against other processes, cancelling, resetting
// the current settings, the routing of control codes, and the raw
// pass-through of commands.
//
// Session states: 0 closed, 1 open, 2 locked by this session, 3 lamp warming,
// 4 job running.
//
//   0 --OpenScanner--> 1 --LockScanner--> 2 --first Read of a job--> 4
//   4 --job ends / CancelOperation--> 2 --UnlockScanner--> 1
//   any but 0 --CloseScanner--> 0
//
// The reservation semaphore is held during a reserving open (only while the
// configuration is read) and from a successful lock to unlock or close.
#pragma once

#include <cstddef>
#include <string>

#include "driver/engine/command_records.h"
#include "driver/engine/tessaline_interface.h"
#include "driver/lld/kpx_base_lld.h"
#include "driver/settings/lld_result.h"
#include "driver/settings/scanner_data.h"
#include "driver/settings/scanner_settings_tes.h"
#include "driver/transport/usb_device.h"

class CKPXTessalineLLD : public CKPXBaseLLD, public ILLDErrorTextSource {
 public:
  // Command time-outs of the session, in milliseconds.
  static constexpr DWORD kShortTimeout = 500;
  static constexpr DWORD kCancelTimeout = 10000;
  static constexpr DWORD kDownloadTimeout = 300000;
  static constexpr DWORD kKeyFlushTimeout = 10000;
  static constexpr DWORD kWakeUpTimeout = 30000;
  static constexpr DWORD kConfigurationTimeout = 2000;
  // The limit of a raw pass-through command: as long as the longest command
  // the driver itself sends (the firmware download), never without a limit.
  static constexpr DWORD kPassThroughTimeout = kDownloadTimeout;

  explicit CKPXTessalineLLD(const std::wstring& devicePath);
  // Closes the session first.
  ~CKPXTessalineLLD() override;

  FV_LOG_METHOD_FAMILY(L"KPX Tessaline LLD");

 public:
  LLDError DoControlCode(DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn, size_t stBufInSize,
                         void* pvBufOut, size_t* pstBufOutSize) override;

  virtual DWORD GetStatus();
  virtual LLDError LockScanner(void* pvBufIn, size_t stBufInSize);
  virtual LLDError UnlockScanner();
  virtual LLDError OpenScanner();
  virtual LLDError CloseScanner();
  virtual LLDError ResetCurrentSettings(BSTR* pstrXMLOut);
  virtual LLDError ResetHardware();
  virtual LLDError CancelOperation();
  virtual LLDError GetScannerInfoString(BSTR* pstrOut);
  virtual LLDError GetScannerSupportedString(BSTR* pstrOut);
  virtual LLDError GetScannerCurrentString(BSTR* pstrOut);
  virtual LLDError SetScannerCurrentString(BSTR strXMLIn);
  virtual LLDError PollSensor(void* pvBufOut, BSTR strXMLIn);
  virtual LLDError PollButton(void* pvBufOut, BSTR strXMLIn);
  // Collects the scanner's key events into the process's button tables.
  virtual LLDError ReadButtons();
  virtual LLDError DownloadFirmware(const BYTE* image, size_t size);
  virtual LLDError WriteFirmware(void* pvBufIn, size_t stBufInSize, BSTR strXMLIn);
  virtual LLDError WriteDefaultFirmware();
  virtual LLDError GetIndicator(void* pvBufOut, size_t* pstBufOutSize, BSTR strXMLIn);
  virtual LLDError SetIndicator(void* pvBufIn, size_t stBufInSize, BSTR strXMLIn);
  virtual LLDError ResetScannerCounter(void* pvBufIn, size_t stBufInSize, BSTR strXMLIn);
  virtual LLDError ExecControl(void* pvBufIn, size_t stBufInSize, BSTR strXMLIn);
  virtual LLDError SessionStateChanged(void* pvBufIn, size_t stBufInSize);
  virtual LLDError WriteLCDSplash();
  virtual LLDError SetLCDColors(void* pvBufIn, size_t stBufInSize);
  virtual LLDError WriteToLCD(void* pvBufIn, size_t stBufInSize);
  virtual LLDError PollButtons(BSTR* pstrOut);
  // 0 when the image may be written into the scanner.
  virtual LLDError CheckFirmwareImage(const BYTE* image, size_t size, wchar_t* version, DWORD* versionLength);
  virtual bool IsFirmwareBufferValid(const BYTE* /*image*/, size_t /*size*/) { return true; }
  virtual LLDError PassThrough(BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn, size_t stBufInSize, void* pvBufOut,
                               size_t* pstBufOutSize);
  // Whether the attached scanner is one whose power-off time the open may
  // correct; sets the process's power-off limits for it.
  virtual bool CheckScannerModel(const InquiryData& inquiry);
  // Chooses this session's supported-settings resource.
  virtual void SelectSettingsResource() {}
  virtual bool CanUpdateFirmware() { return false; }
  virtual std::wstring GetDefaultFirmwareVersion() { return std::wstring(); }
  virtual DWORD GetDefaultFirmwareResource() { return m_ulFirmwareResourceId; }

  // The engine family's text of a result code.
  std::wstring GetLastErrorString(LLDError code) override;

  // The session's own configuration reading: called by the open.
  LLDError GetScannerCfg(bool reserved);
  // Discards the scanner's pending key events.
  void FlushKeyEvents();

  // The supported-settings resource this session serves.
  DWORD GetSettingsResourceId() const { return m_Settings.GetSettingsResourceId(); }
  DWORD GetFirmwareResourceId() const { return m_ulFirmwareResourceId; }
  DWORD GetMetadataResourceId() const { return m_ulMetadataResourceId; }
  DWORD GetCommandTimeout() const { return m_ulCommandTimeout; }
  // Whether the last open held the reservation while it read the scanner.
  bool OpenedReserved() const { return m_bOpenedReserved; }
  // Tests: the state of a running job standing at `boundary`.
  void SetJobStateForTesting(DWORD status, DWORD boundary) {
    m_ulStatus = status;
    m_ulBoundary = boundary;
  }

 protected:
  void SetCommandTimeout(DWORD milliseconds) { m_ScannerDevice.SetTimeout(milliseconds); }
  // Fetches key events until the scanner reports no more (or a fetch fails).
  void DrainKeyEvents();
  // The result code of the engine command that just failed: the code of its
  // sense data, never 0.
  LLDError LastCommandError();
  // Moves `store` to the item of the supported settings that `xpath` selects;
  // the errors are logged under `operation`.
  LLDError LookUpItem(const wchar_t* operation, BSTR xpath, MSXML6StoreBSTR& store);
  // The 32-bit value of a request that needs the session locked; the errors
  // are logged under `operation`, the size under `sizeName`.
  LLDError LockedRequestValue(const wchar_t* operation, const wchar_t* sizeName, const void* pvBufIn,
                              size_t stBufInSize, DWORD& value);
  // What this session knows of the scanner: what its own reserving open
  // read, else the process's data.
  const ProcessScannerData& SessionScannerData() const { return m_scannerData; }
  // The session's own READ support information (the process's copy for an
  // open that did not read the scanner).
  const SupportInfo& SessionSupportInfo() const { return m_scannerData.supportInfo; }

  CUSBDevice m_ScannerDevice;
  CTessalineInterface m_TessalineScanner;
  CScannerSettings_Tes m_Settings;
  // Job state of the read path.
  LLDError m_errDFDErrWait = LLD_OK;
  DWORD m_ulMaxRawRead = 0x400000;
  DWORD m_ulMaxCompressedRead = 0x400000;
  DWORD m_ulFirmwareResourceId = 0;
  DWORD m_ulMetadataResourceId = 0;
  bool m_bOpenedReserved = false;

 private:
  LLDError ReadScannerConfiguration(ProcessScannerData& data);
  void CorrectPowerOffTime(const InquiryData& inquiry, WORD sleepTime, WORD& offTime);
  // The information request's re-reading of the scanner while it is held.
  LLDError RefreshScannerData();
  // The `KPXScanner` information document of `data`.
  std::wstring BuildScannerInfoText(const ProcessScannerData& data, bool powerOffSupported);

  ProcessScannerData m_scannerData;
  // Whether the scanner has a power-off timer: -1 not yet asked, 0 no, 1 yes.
  int m_powerOffSupport = -1;
};
