#include "driver/transport/usb_device.h"

#include <cwchar>

#include "driver/log_sites.h"
#include "pal/devices/device_io.h"

namespace {

constexpr DWORD kDrainBlock = 1024;
constexpr DWORD kDrainTimeout = 100;
// Reads in a row that may bring data before the drain counts as failed.
constexpr DWORD kMaxDrainReads = 1048575;

// The hexadecimal number right after the first `tag` in the path; 0 without.
DWORD IdAfter(const std::wstring& path, const wchar_t* tag) {
  const std::size_t at = path.find(tag);
  if (at == std::wstring::npos) return 0;
  const std::wstring digits = path.substr(at + std::wcslen(tag), 4);
  wchar_t* end = nullptr;
  const unsigned long value = std::wcstoul(digits.c_str(), &end, 16);
  return end == digits.c_str() ? 0 : static_cast<DWORD>(value);
}

}  // namespace

void CUSBDevice::UniqueNameChanged() {
  CDevice::UniqueNameChanged();
  m_ulVendorId = IdAfter(m_strUniqueName, L"vid_");
  m_ulProductId = IdAfter(m_strUniqueName, L"pid_");
  LLD_INFO(L"Detected VID = 0x%04X, PID = 0x%04X", m_ulVendorId, m_ulProductId);
}

bool CUSBDevice::IoErrorOccurred(DWORD error, int retry, int direction) {
  if (CDevice::IoErrorOccurred(error, retry, direction)) return true;
  if (retry > 0 || error != ERROR_GEN_FAILURE) return false;
  // A stalled pipe: reset it and try once more.
  LLD_INFO(L"Try something here");
  return ResetPipe(direction == kDirectionWrite ? kBulkOutPipe : kBulkInPipe);
}

bool CUSBDevice::PipeControl(DWORD code, DWORD pipe) {
  DWORD returned = 0;
  return DeviceIoControl(code, &pipe, sizeof pipe, nullptr, 0, &returned, false);
}

bool CUSBDevice::ResetPipe(DWORD pipe) {
  LLD_INFO(L"Executing Reset on Pipe %d", pipe);
  return PipeControl(IOCTL_RESET_PIPE, pipe);
}

bool CUSBDevice::CancelPipeIo(DWORD pipe) {
  LLD_INFO(L"Executing Cancel IO on Pipe %d", pipe);
  return PipeControl(IOCTL_CANCEL_IO, pipe);
}

bool CUSBDevice::OpenPipes(bool reset) {
  if (!Open()) return false;
  if (!reset) return true;
  ResetPipe(kBulkOutPipe);
  ResetPipe(kBulkInPipe);
  // Whatever an earlier user left on the bulk-in pipe is read and thrown
  // away; a read that times out finds the pipe empty.
  SetTimeout(kDrainTimeout);
  BYTE block[kDrainBlock];
  bool drained = false;
  for (DWORD reads = 0; reads <= kMaxDrainReads; ++reads) {
    if (Read(block, kDrainBlock, false) == 0) {
      drained = true;
      break;
    }
  }
  ResetPipe(kBulkOutPipe);
  ResetPipe(kBulkInPipe);
  SetTimeout(kDefaultTimeout);
  if (!drained) Close();
  return drained;
}
