// CTessalineInterface: the scanner engine's command set over the two bulk
// pipes of the USB transport: the object (binding to the transport, the
// supported devices, the transfer time-out), the framing of one command
// (command block, data block, status block), the status handling (one
// automatic REQUEST SENSE after a check condition, repetition while the
// scanner is busy), the process-wide command lock, the command dumps, the
// decoding of sense data into result codes and texts, and the commands:
// identification, configuration and status; scanning; panel, counters, power
// and firmware.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/engine/command_records.h"
#include "driver/engine/lld_error.h"
#include "driver/engine/usb_blocks.h"
#include "driver/transport/usb_device.h"
#include "foundation/log/log_methods.h"

// Fixed-format sense data, as REQUEST SENSE returns it. Inside the driver the
// Information field (InfoBytes) is held in host order.
#pragma pack(push, 1)
struct SenseData {
  BYTE ErrCode;
  BYTE SegmentNum;
  BYTE SenseKey;  // bits 0-3 the key; bit 5 ILI, bit 6 EOM, bit 7 file mark
  BYTE InfoBytes[4];
  BYTE SenseLen;
  BYTE CmdSpecificInfo[4];
  BYTE SenseCode;       // ASC
  BYTE SenseQualifier;  // ASCQ
  BYTE FRUCode;
  BYTE SenseKeySpecific[3];
};
#pragma pack(pop)
static_assert(sizeof(SenseData) == 18);

// The Information field in host order, and the record with it in wire order.
DWORD SenseInformation(const SenseData& sense);
void ReverseInformation(SenseData& sense);

class CSCSIDevice;

class CTessalineInterface {
 public:
  // Data directions of DoSCSICommand.
  static constexpr int kNoData = 0;
  static constexpr int kDataIn = 1;
  static constexpr int kDataOut = 2;

  CTessalineInterface();
  ~CTessalineInterface();
  CTessalineInterface(const CTessalineInterface&) = delete;
  CTessalineInterface& operator=(const CTessalineInterface&) = delete;

  FV_LOG_METHOD_FAMILY(L"Tessaline Device");

 public:
  virtual bool IsSupportedUSBDevice(CUSBDevice* device);
  virtual bool IsSupportedSCSIDevice(CSCSIDevice* device);

  // Keeps the transport when it is a supported USB device.
  bool SetDevice(CDevice* device);
  // The transfer time-out of the attached transport.
  void SetTimeout(DWORD milliseconds);

  // Sends one command; true when every phase completed and the scanner
  // reported a status other than check condition. The CDB has at most 12
  // bytes; `dataLength` is the exact length of the data phase.
  bool DoSCSICommand(const BYTE* cdb, DWORD cdbLength, void* data, DWORD dataLength, int direction,
                     bool autoSense);

  // The sense of the last failed command (the session reads it, and may
  // store a sense of its own making).
  SenseData& KeptSense() { return m_keptSense; }
  const SenseData& KeptSense() const { return m_keptSense; }

  // Sense decoding.
  bool RequestSense(SenseData* sense);
  LLDError SenseToError(const SenseData* sense);
  std::wstring GetSenseText();
  const std::wstring& EngineErrorName() const { return m_strEngineError; }
  static std::wstring GetErrorText(int code);

  // The data bytes that the data-in phase of the last command brought (the
  // automatic REQUEST SENSE aside); the rest of the caller's buffer is zero.
  DWORD LastDataLength() const { return m_dwDataReceived; }

  // --- Identification, configuration and status ---
  bool TestUnitReady();
  bool Inquiry(InquiryData* data);
  // The firmware revision of this object's first INQUIRY against the model's
  // reference revision.
  bool IsFirmwareNewEnough();
  const std::string& FirmwareRevision() const { return m_strFirmwareRevision; }
  bool ReadSupportInfo(SupportInfo* info);
  bool GetVersion(FirmwareVersionRecord* record);
  bool GetSN(std::wstring& serial);
  bool GetScannerState(EngineState* state);
  bool GetDataBufferStatus(DWORD* filledBytes, BYTE* windowId);
  bool ReadDocument(BYTE* paperPresent, BYTE* documentSize);

  // --- Scanning ---
  // Without a descriptor the command goes without data.
  bool SetWindow(SetWindowData* window);
  bool SendGammaCorrData(const BYTE* table, BYTE channel, bool back);
  bool SetTime(const ScannerTime* time);
  bool SetImprinterParams(const ImprinterParams* params, BYTE textLength, bool frontPreImprinter);
  bool SetBarcodeParams(const PatchCodeParams* params);
  bool SetManualFeedTimeout(WORD timeout);
  bool Scan();
  bool ReadImageData(DWORD bytesToRead, void* buffer, bool back, bool& endOfMedium, DWORD& bytesRead,
                     bool& incorrectLength, BYTE page, bool secondImage);
  bool ReadSideInfo(SideInfo* info, bool back, BYTE page, bool secondImage);
  bool ReadSupportInfo90(BYTE page, bool back, PageValue90* record);
  bool ReadSupportInfo92(BYTE page, bool back, PageValue92* record);
  bool ObjectPositionLoad();
  bool ObjectPositionUnLoad();
  bool ReleaseUnit();

  // --- Panel, counters, power and firmware ---
  bool GetKeyEvent(KeyEvent* event);
  bool GetKeyEventAE(FeedErrorState* state);
  bool GetDuplexLED(BYTE& lamp);
  bool SetIndicator(int value);
  bool SetLCDImage(const BYTE* image);
  bool SetColor(BYTE textRed, BYTE textGreen, BYTE textBlue, BYTE backRed, BYTE backGreen, BYTE backBlue);
  bool Wakup_Sleep(bool wake);
  bool GetCounter(DocumentCounter* counter);
  bool GetAllCounters(RollerCounters* counters);
  bool ClearWarning(const ClearWarningParams* params);
  bool SendNVRAM(DWORD clearRollerWarning, DWORD rollerWarning);
  bool GetPowerOffSupport();
  bool GetSleepTime(WORD& sleepTime, WORD& powerOffTime);
  bool SetSleepTime(WORD sleepTime, WORD powerOffTime);
  bool SendFirmware(const BYTE* chunk, WORD length, DWORD offset);

  // The last support information read successfully in this process.
  static SupportInfo SupportInfoCopy();
  // Tests: forget the power-off probe, as a new process would.
  static void ForgetPowerOffSupport();

  void DumpCommandBefore(const BYTE* cdb, DWORD cdbLength, const void* data, DWORD dataLength, int direction);
  void DumpCommandAfter(const BYTE* cdb, DWORD cdbLength, const void* data, DWORD dataLength, int direction);

  // The (vendor, product) pairs of the engine family.
  const std::vector<std::pair<DWORD, DWORD>>& SupportedDevices() const { return m_supported; }

  // Process-wide state, for the session bookkeeping and tests.
  static int InstanceCount();
  static bool CommandLockExists();

 private:
  // One attempt of the command: the phases, then the status byte. Returns
  // whether every phase completed; the status byte is in *status.
  bool Attempt(const BYTE* cdb, DWORD cdbLength, void* data, DWORD dataLength, int direction, BYTE* status);
  // The data-in phase; *received is the number of data bytes behind the
  // header.
  bool ReadDataPhase(BYTE* bytes, std::size_t size, DWORD* statusBytes, DWORD* received);
  void CancelAndReset(DWORD first, DWORD second);
  // Replaces the kept sense by a sense of the driver's own.
  void KeepPseudoSense(BYTE key, BYTE asc, BYTE ascq);
  // Ends a command that was not sent, or whose answer cannot be used, as a
  // check condition with a sense of the driver's own; returns false.
  bool FailCommand(BYTE key, BYTE asc, BYTE ascq);
  // An answer that does not fit its record: as a lost connection.
  bool FailBadAnswer(const wchar_t* what);

  // The pieces of every command operation.
  DWORD ProductId() const;
  void TraceEntry(const wchar_t* name);
  bool TraceExit(const wchar_t* name, bool result);
  bool DataDumpsOn();
  void DataDump(const std::wstring& text);
  bool Send(const Cdb& cdb, void* data = nullptr, DWORD length = 0, int direction = kNoData);
  // A read whose answer must bring at least `minimum` bytes.
  bool ReadRecord(const Cdb& cdb, void* record, DWORD length, DWORD minimum);
  bool ReadRecord(const Cdb& cdb, void* record, DWORD length) { return ReadRecord(cdb, record, length, length); }
  // A read that the scanner may end early with a check condition carrying
  // incorrect length or end of medium: true with the bytes delivered (all
  // asked, or those before the residue).
  bool ReadPart(const Cdb& cdb, void* data, DWORD length, DWORD& delivered);
  // Whether the kept sense ends a read short (incorrect length or end of
  // medium), with the residue it names.
  bool KeptSenseEndsShort(DWORD* residue) const;
  // A key-event read of 12 or 2 bytes into `into`.
  bool ReadKeyRecord(BYTE* into, DWORD length);
  // The key events that product 0x3A15 makes from its button state.
  void EmulateKeyEvent(bool held, KeyEvent* event);
  DWORD TimerRecordLength();

  bool m_bInSense = false;
  UsbCommandBlock m_commandBlock{};
  UsbStatusBlock m_statusBlock{};
  UsbDataBlockHeader m_dataHeader{};
  std::vector<BYTE> m_transferBuffer;  // the data block of a command, header first
  SenseData m_keptSense{};
  BYTE m_byLastStatus = 0;
  std::wstring m_strEngineError;
  CSCSIDevice* m_pSCSIDevice = nullptr;  // never set: only USB is served
  CUSBDevice* m_pUSBDevice = nullptr;
  std::vector<std::pair<DWORD, DWORD>> m_supported;
  DWORD m_dwDataReceived = 0;
  std::string m_strFirmwareRevision;
  // Key-event emulation of product 0x3A15.
  bool m_bKeyPressed = false;
  bool m_bKeyReleasePending = false;
  ULONGLONG m_ullKeyPressTick = 0;
};
