// CTessalineInterface: the scanner engine's command set over the two bulk
// pipes of the USB transport. This part holds the object (binding to the
// transport, the supported devices, the transfer time-out), the framing of
// one command (command block, data block, status block), the status handling
// (one automatic REQUEST SENSE after a check condition, repetition while the
// scanner is busy), the process-wide command lock, the command dumps, and the
// decoding of sense data into result codes and texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
  bool ReadDataPhase(std::vector<BYTE>& buffer, DWORD* statusBytes);
  void CancelAndReset(DWORD first, DWORD second);
  // Replaces the kept sense by a sense of the driver's own.
  void KeepPseudoSense(BYTE key, BYTE asc, BYTE ascq);

  bool m_bInSense = false;
  UsbCommandBlock m_commandBlock{};
  UsbStatusBlock m_statusBlock{};
  UsbDataBlockHeader m_dataHeader{};
  SenseData m_keptSense{};
  BYTE m_byLastStatus = 0;
  std::wstring m_strEngineError;
  CSCSIDevice* m_pSCSIDevice = nullptr;  // never set: only USB is served
  CUSBDevice* m_pUSBDevice = nullptr;
  std::vector<std::pair<DWORD, DWORD>> m_supported;
};
