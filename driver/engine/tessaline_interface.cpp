#include "driver/engine/tessaline_interface.h"

#include <algorithm>
#include <mutex>

#include "driver/log_sites.h"
#include "pal/devices/device_io.h"
#include "pal/sync/sync.h"
#include "pal/threads/threads.h"

namespace {

constexpr BYTE kRequestSenseOpcode = 0x03;
constexpr DWORD kBusyPause = 10;

// The process-wide part: the number of live objects and the command lock
// that exists while there is one. The counter and the lock's creation and
// deletion are guarded, so sessions may come and go on any thread.
std::mutex& InstancesLock() {
  static std::mutex lock;
  return lock;
}
int g_instances = 0;
std::atomic<CRITICAL_SECTION*> g_commandLock{nullptr};

// Holds the command lock for one command; every exit path leaves it.
class CommandLockHolder {
 public:
  CommandLockHolder() : m_lock(g_commandLock.load()) { EnterCriticalSection(m_lock); }
  ~CommandLockHolder() { LeaveCriticalSection(m_lock); }
  CommandLockHolder(const CommandLockHolder&) = delete;
  CommandLockHolder& operator=(const CommandLockHolder&) = delete;

 private:
  CRITICAL_SECTION* m_lock;
};

}  // namespace

DWORD SenseInformation(const SenseData& sense) {
  DWORD value;
  std::memcpy(&value, sense.InfoBytes, sizeof value);
  return value;
}

void ReverseInformation(SenseData& sense) { std::reverse(std::begin(sense.InfoBytes), std::end(sense.InfoBytes)); }

CTessalineInterface::CTessalineInterface()
    : m_supported{{0x3A6C, 0x3A08}, {0x3A6C, 0x3A15}, {0x3A6C, 0x3A16}, {0x3A6C, 0x3A22}, {0x3A6C, 0x3A21}} {
  std::lock_guard guard(InstancesLock());
  if (g_instances++ == 0) {
    auto* lock = new CRITICAL_SECTION;
    InitializeCriticalSection(lock);
    g_commandLock = lock;
  }
}

CTessalineInterface::~CTessalineInterface() {
  std::lock_guard guard(InstancesLock());
  if (--g_instances == 0) {
    CRITICAL_SECTION* lock = g_commandLock.exchange(nullptr);
    DeleteCriticalSection(lock);
    delete lock;
  }
}

int CTessalineInterface::InstanceCount() {
  std::lock_guard guard(InstancesLock());
  return g_instances;
}

bool CTessalineInterface::CommandLockExists() { return g_commandLock.load() != nullptr; }

bool CTessalineInterface::IsSupportedUSBDevice(CUSBDevice* device) {
  if (!device) return false;
  const std::pair<DWORD, DWORD> ids{device->GetVendorId(), device->GetProductId()};
  return std::find(m_supported.begin(), m_supported.end(), ids) != m_supported.end();
}

bool CTessalineInterface::IsSupportedSCSIDevice(CSCSIDevice*) { return false; }

bool CTessalineInterface::SetDevice(CDevice* device) {
  auto* usb = dynamic_cast<CUSBDevice*>(device);
  if (usb && IsSupportedUSBDevice(usb)) {
    m_pUSBDevice = usb;
  } else {
    LLD_ERROR(L"Attempt to set an incompatible device object failed.");
  }
  return m_pUSBDevice != nullptr || m_pSCSIDevice != nullptr;
}

void CTessalineInterface::SetTimeout(DWORD milliseconds) {
  if (m_pUSBDevice) m_pUSBDevice->SetTimeout(milliseconds);
}

void CTessalineInterface::KeepPseudoSense(BYTE key, BYTE asc, BYTE ascq) {
  m_keptSense = SenseData{};
  m_keptSense.SenseKey = key;
  m_keptSense.SenseCode = asc;
  m_keptSense.SenseQualifier = ascq;
}

bool CTessalineInterface::FailCommand(BYTE key, BYTE asc, BYTE ascq) {
  KeepPseudoSense(key, asc, ascq);
  m_byLastStatus = kScsiCheckCondition;
  return false;
}

void CTessalineInterface::CancelAndReset(DWORD first, DWORD second) {
  m_pUSBDevice->CancelPipeIo(first);
  m_pUSBDevice->ResetPipe(first);
  m_pUSBDevice->CancelPipeIo(second);
  m_pUSBDevice->ResetPipe(second);
}

bool CTessalineInterface::DoSCSICommand(const BYTE* cdb, DWORD cdbLength, void* data, DWORD dataLength,
                                        int direction, bool autoSense) {
  LLD_INFO(L"DoSCSICommand Entered.");
  CommandLockHolder locked;
  if (!m_bInSense) m_dwDataReceived = 0;
  bool result = false;
  auto finish = [&](bool value) {
    LLD_INFO(L"DoSCSICommand Exit. [%s]", value ? L"TRUE" : L"FALSE");
    return value;
  };
  if (m_pSCSIDevice) return finish(false);
  if (!m_pUSBDevice) {
    // Nothing to send it to: as a scanner that cannot be reached.
    LLD_ERROR(L"DoSCSICommand without a device");
    KeepPseudoSense(0x0F, 0xFF, 0xFF);
    return finish(false);
  }
  if (!cdb || cdbLength == 0 || cdbLength > kMaxCdbLength) {
    // The command block has room for 12 bytes; a longer CDB is refused as
    // the scanner refuses a bad CDB.
    LLD_ERROR(L"Refused a command descriptor block of %d bytes", cdbLength);
    return finish(FailCommand(0x05, 0x24, 0x00));
  }
  _getFeatureFlag();
  const bool dumps = (_getDataFlag() & LogEntryInfo) != 0;
  if (dumps) DumpCommandBefore(cdb, cdbLength, data, dataLength, direction);

  // REQUEST SENSE right after a failed command: the sense is the one kept.
  if (!m_bInSense && m_byLastStatus == kScsiCheckCondition && autoSense && cdb[0] == kRequestSenseOpcode) {
    SenseData wire = m_keptSense;
    ReverseInformation(wire);
    const DWORD copied = data ? std::min<DWORD>(dataLength, sizeof wire) : 0;
    if (copied > 0) std::memcpy(data, &wire, copied);
    m_dwDataReceived = copied;
    if (dumps) DumpCommandAfter(cdb, cdbLength, data, copied, kDataIn);
    m_byLastStatus = kScsiGood;
    return finish(false);
  }

  if ((!data || dataLength == 0) && direction != kNoData) {
    LLD_WARN(L"Detected no data condition and incorrect direction flag, correcting");
    direction = kNoData;
  }

  // The scanner may answer busy for a while, but not for longer than the
  // command may take: the lock is held meanwhile and every session waits.
  const DWORD started = GetTickCount();
  for (;;) {
    BYTE status = 0;
    const bool completed = Attempt(cdb, cdbLength, data, dataLength, direction, &status);
    m_byLastStatus = status;
    if (completed && status != kScsiCheckCondition) {
      LLD_INFO(L"Status Byte: %02X", status);
      result = true;
    } else {
      LLD_WARN(L"Received a check condition status byte.");
      if (autoSense && !m_bInSense) {
        m_bInSense = true;
        if (!RequestSense(&m_keptSense) && SenseToError(&m_keptSense) == LLD_OK) KeepPseudoSense(0x0F, 0xFF, 0xFF);
        m_bInSense = false;
        m_byLastStatus = kScsiCheckCondition;
      }
      result = false;
      if (SenseToError(&m_keptSense) != 1) LLD_ERROR(L"Calling GetLastError(): %s", m_strEngineError.c_str());
    }
    if (m_byLastStatus != kScsiBusy) break;
    const DWORD limit = m_pUSBDevice->GetTimeout();
    if (GetTickCount() - started >= limit) {
      LLD_ERROR(L"Scanner busy for more than %d ms, giving up", limit);
      KeepPseudoSense(0x0F, 0xFF, 0xFE);
      m_byLastStatus = kScsiCheckCondition;
      result = false;
      break;
    }
    LLD_WARN(L"Scanner busy - trying again...");
    Sleep(kBusyPause);
  }
  return finish(result);
}

bool CTessalineInterface::Attempt(const BYTE* cdb, DWORD cdbLength, void* data, DWORD dataLength, int direction,
                                  BYTE* status) {
  m_commandBlock.Build(cdb, cdbLength);
  m_statusBlock = UsbStatusBlock{};
  m_dataHeader = UsbDataBlockHeader{};
  if (!m_bInSense) {
    m_keptSense = SenseData{};
    m_dwDataReceived = 0;
  }

  // The data block goes through one buffer of the interface's, kept from
  // command to command; nothing of it is read beyond what a transfer
  // brought, so it is not cleared first.
  const std::size_t blockSize = dataLength > 0 ? static_cast<std::size_t>(dataLength) + kUsbDataHeaderSize : 0;
  if (m_transferBuffer.size() < blockSize) m_transferBuffer.resize(blockSize);
  BYTE* const buffer = m_transferBuffer.data();
  if (dataLength > 0 && direction == kDataOut) {
    m_dataHeader.Build(dataLength);
    std::memcpy(buffer, m_dataHeader.bytes, kUsbDataHeaderSize);
    std::memcpy(buffer + kUsbDataHeaderSize, data, dataLength);
  }
  const auto bufferSize = static_cast<DWORD>(blockSize);

  bool ok = true;
  DWORD statusBytes = 0;  // of the status block, arrived behind the data
  DWORD received = 0;     // data bytes behind the header
  const DWORD written = m_pUSBDevice->Write(m_commandBlock.bytes, kUsbCommandBlockSize, true);
  if (written != kUsbCommandBlockSize) {
    LLD_ERROR(L"Detected Write Command Phase failure");
    m_pUSBDevice->CancelPipeIo(CUSBDevice::kBulkOutPipe);
    ok = false;
  }
  if (ok && direction == kDataOut) {
    const DWORD sent = m_pUSBDevice->Write(buffer, bufferSize, false);
    if (sent == 0) {
      LLD_ERROR(L"Detected Write Data Phase failure");
      CancelAndReset(CUSBDevice::kBulkOutPipe, CUSBDevice::kBulkInPipe);
      ok = false;
    } else {
      LLD_INFO(L"Actual bytes transferred = %d", sent);
    }
  }
  if (ok && direction == kDataIn) ok = ReadDataPhase(buffer, blockSize, &statusBytes, &received);
  if (ok && statusBytes < kUsbStatusBlockSize) {
    const DWORD wanted = kUsbStatusBlockSize - statusBytes;
    if (m_pUSBDevice->Read(m_statusBlock.bytes + statusBytes, wanted, false) < wanted) {
      LLD_ERROR(L"Detected Read Status Phase failure");
      CancelAndReset(CUSBDevice::kBulkInPipe, CUSBDevice::kBulkOutPipe);
      ok = false;
    }
  }
  *status = ok ? m_statusBlock.ScsiStatus() : 0;
  if (ok && direction == kDataIn) {
    // Only what the data block brought: the bytes behind a short block are
    // the status block's, and the caller's buffer gets zeros there instead.
    received = std::min(received, dataLength);
    std::memcpy(data, buffer + kUsbDataHeaderSize, received);
    pal::devices::note_copied(received);
    std::memset(static_cast<BYTE*>(data) + received, 0, dataLength - received);
    if (!m_bInSense) m_dwDataReceived = received;
    if ((_getDataFlag() & LogEntryInfo) != 0) DumpCommandAfter(cdb, cdbLength, data, dataLength, direction);
  }
  return ok;
}

bool CTessalineInterface::ReadDataPhase(BYTE* bytes, std::size_t size, DWORD* statusBytes, DWORD* received) {
  DWORD last = m_pUSBDevice->Read(bytes, static_cast<DWORD>(size), false);
  if (last == 0) {
    LLD_ERROR(L"Detected Read Data Phase failure");
    CancelAndReset(CUSBDevice::kBulkInPipe, CUSBDevice::kBulkOutPipe);
    return false;
  }
  std::size_t total = last;
  if (total < size && UsbDataBlockHeader::Begins(bytes, total)) {
    const DWORD length = UsbDataBlockHeader::Length(bytes);
    while (total < length && last > 0 && total < size) {
      last = m_pUSBDevice->Read(bytes + total, static_cast<DWORD>(size - total), false);
      total += last;
    }
  }
  // Without a data block header the transfer holds no data.
  *received = 0;
  if (UsbDataBlockHeader::Begins(bytes, total)) {
    const DWORD length = UsbDataBlockHeader::Length(bytes);
    std::size_t end = total;  // where the data ends
    // A data block shorter than asked brings the head of the status block
    // behind it in the same transfer; that head may also fill the buffer up
    // to its end. At most one status block's worth is taken from there.
    if (total != size || length < total) {
      const std::size_t start = total >= length ? length : total > kUsbStatusBlockSize ? total - kUsbStatusBlockSize : total;
      const std::size_t count = std::min<std::size_t>(total - start, kUsbStatusBlockSize);
      std::memcpy(m_statusBlock.bytes, bytes + start, count);
      *statusBytes = static_cast<DWORD>(count);
      end = start;
    }
    *received = end > kUsbDataHeaderSize ? static_cast<DWORD>(end - kUsbDataHeaderSize) : 0;
  }
  LLD_INFO(L"Actual bytes transferred = %d", static_cast<DWORD>(total));
  return true;
}

void CTessalineInterface::DumpCommandBefore(const BYTE* cdb, DWORD cdbLength, const void* data, DWORD dataLength,
                                            int direction) {
  _getFeatureFlag();
  if (!cdb || !(_getDataFlag() & LogEntryInfo) || !GetLogObject()) return;
  std::wstring text = L"Before Sending Command:\n";
  text += direction == kDataIn ? L"(Read Data)\n" : direction == kDataOut ? L"(Write Data)\n" : L"(No Data)\n";
  text += CLogInterface::Format(L"Cmd [%d]: ", cdbLength) + CLogInterface::FormatHexBytes(cdb, static_cast<int>(cdbLength)) + L"\n";
  if (direction == kDataOut && data && dataLength > 0)
    text += CLogInterface::Format(L"Data [%d]:", dataLength) +
            CLogInterface::FormatHexBytes(static_cast<const BYTE*>(data), static_cast<int>(std::min<DWORD>(dataLength, 0x7FFFFFFF))) + L"\n";
  _LogDataFmtInfo(L"%s", text.c_str());
}

void CTessalineInterface::DumpCommandAfter(const BYTE* cdb, DWORD cdbLength, const void* data, DWORD dataLength,
                                           int direction) {
  _getFeatureFlag();
  if (direction != kDataIn || !cdb || !data || dataLength == 0) return;
  if (!(_getDataFlag() & LogEntryInfo) || !GetLogObject()) return;
  std::wstring text = L"After Sending Command:\n(Read Data)\n";
  text += CLogInterface::Format(L"Cmd [%d]: ", cdbLength) + CLogInterface::FormatHexBytes(cdb, static_cast<int>(cdbLength)) + L"\n";
  text += CLogInterface::Format(L"Data [%d]: ", dataLength) +
          CLogInterface::FormatHexBytes(static_cast<const BYTE*>(data), static_cast<int>(std::min<DWORD>(dataLength, 0x7FFFFFFF)));
  _LogDataFmtInfo(L"%s", text.c_str());
}
