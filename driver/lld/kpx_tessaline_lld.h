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
#include "driver/lld/block_metadata.h"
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

  // --- Scan path -------------------------------------------------------------
  // One block of a scan job: prepares and starts the job at its first call,
  // then returns one block of one side with its size, boundary code and
  // metadata document.
  LLDError Read(BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary) override;
  // Turns one 256-byte gamma table into the form the engine takes.
  virtual bool BuildGammaTable(BYTE* table, const ToneParams& tone);
  // Starts a scan job (only while no job runs): windows, tables, image
  // sizes, imprinter, patch-code and feed settings, then SCAN.
  virtual LLDError PrepareScan();
  virtual LLDError ReservedScanSlot() { return LLD_OK; }
  // The metadata document of the block just read.
  virtual bool GenerateMetaData(DWORD dwBytes, bool bEndOfImage, BSTR* pstrMetaData,
                                const std::wstring& strDocumentSourceId, bool bBack);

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
  // Tests: the template of the block metadata.
  void SetMetadataResourceForTesting(DWORD id) { m_ulMetadataResourceId = id; }
  // Tests: the state of a running job standing at `boundary`.
  void SetJobStateForTesting(DWORD status, DWORD boundary) {
    m_ulStatus = status;
    m_ulBoundary = boundary;
  }

 protected:
  void SetCommandTimeout(DWORD milliseconds) { m_ScannerDevice.SetTimeout(milliseconds); }
  // A scanner that keeps reporting more key events is out of order after
  // this many records in one reading.
  static constexpr int kMaxKeyRecords = 1024;
  // Fetches key events until the scanner reports no more, a fetch fails or
  // kMaxKeyRecords records were taken.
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
  // ===== Scan job state (scan_prepare.cpp, scan_read.cpp) =====================
  // Arrays of two are indexed by side: [0] front, [1] back.
  static constexpr DWORD kReadyTimeout = 100000;     // WaitScannerReady, WaitForDataBuffer
  static constexpr DWORD kFeedErrorTimeout = 30000;  // the feed-error record at a side's end
  static constexpr DWORD kSheetCheckTimeout = 60000; // the paper check after a single-sheet job
  // Passes of one Read without an image byte before it gives up.
  static constexpr DWORD kMaxIdlePasses = 100;

  LLDError WaitScannerReady(DWORD dwTimeout);
  LLDError ReadImageBlock(BYTE* buffer, DWORD* size, DWORD* boundary);
  LLDError WaitForDataBuffer(DWORD timeout, DWORD* amount, BYTE* side, bool* busy);
  LLDError PrepareNextImage();
  LLDError FinishSheet(DWORD* amount, bool* busy);
  // The per-image state at a new sheet or a restart: no side done, no bytes,
  // no held code, the image start ahead.
  void ClearImageState();
  // The control sheet of the sheet just finished applied to the current settings.
  void ApplyControlSheet(DWORD sheetType);
  // READ image size of a side and window; false with the kept sense on failure.
  bool ReadImageSize(bool back, bool secondWindow, DWORD& pixels, DWORD& lines);
  // Bytes per line of `pixels` at a window's bit depth.
  static DWORD BytesPerLine(DWORD pixels, BYTE bitsPerPixel);
  // The status record of a side and window; the record is read as zeros
  // when the READ fails, and the failure's code is returned.
  LLDError ReadSideRecord(bool back, bool secondWindow, SideInfo& record);
  // The page index of the CDBs: the low byte of the sheet number - 1.
  BYTE PageIndex() const { return static_cast<BYTE>(m_ulSheet - 1); }
  bool TwoSided() const;
  bool SheetComplete() const;

  LLDError m_errDFDErrWait = LLD_OK;
  // The largest transfer of one READ (the raw one rounded down to whole lines).
  DWORD m_ulMaxRawRead = 0x40000;
  DWORD m_ulMaxCompressedRead = 0x40000;
  DWORD m_ulImageCount = 0;
  DWORD m_ulImageLimit = 0;
  DWORD m_ulSheet = 0;
  DWORD m_ulSheetOffset = 0;
  BYTE m_bySide = 0;
  BYTE m_byWindow[2] = {};
  bool m_bSideDone[2] = {};
  bool m_bImageStart = true;
  bool m_bSwitchSide = false;
  bool m_bAltRecordRead[2] = {};
  DWORD m_ulSideBytes[2] = {};
  DWORD m_ulTotalBytes[2] = {};
  DWORD m_ulExpectedBytes[2] = {};
  DWORD m_ulBytesPerLine[2] = {};
  DWORD m_ulPixelsPerLine = 0;
  DWORD m_ulLines[2] = {};
  DWORD m_ulSheetTypeResult[2] = {};
  DWORD m_ulPatchResult[2] = {};
  bool m_bDeferredError = false;
  LLDError m_ulDeferredError = LLD_OK;
  bool m_bGammaIdentity = true;
  // The engine met a fault of the driver's own (no line size, a buffer
  // smaller than one line): the Read slot ends the job and releases the unit.
  bool m_bReleaseJob = false;
  // ===== End of the scan job state ============================================
  DWORD m_ulFirmwareResourceId = 0;
  DWORD m_ulMetadataResourceId = 0;
  // Keeps what is fixed for a side image between its blocks' documents.
  BlockMetadataWriter m_MetadataWriter;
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
