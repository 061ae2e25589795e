/*
 * Runs overlapped reads, writes and control calls on one device handle, with a time-out on each
 * wait. Read and Write go through Pipe; Pipe and DeviceIoControl hand RunTransfer a callback that
 * starts the Windows call. RunTransfer waits in WaitOverlappedResult and, when retry is set, asks
 * the virtual IoErrorOccurred whether to go round again. The methods share m_hDevice, which
 * recovery may replace between two attempts, and m_dwLastError, which decides whether that
 * question is asked. The path has to be set before Open, and Open has to succeed before a transfer
 * can.
 */
#include "driver/transport/device.h"

#include "driver/log_sites.h"
#include "foundation/utils/install_utils.h"
#include "pal/devices/device_io.h"
#include "pal/paths/files.h"
#include "pal/sync/sync.h"

// The session closes the device; a handle still open when the object goes
// is closed here, so it never outlives its owner.
CDevice::~CDevice() {
  if (m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hDevice);
}

// An unchanged path leaves an open handle alone. A new one is stored before the virtual hook runs,
// because the hook reopens from m_strUniqueName.
void CDevice::SetUniqueName(const std::wstring& path) {
  if (path == m_strUniqueName) return;
  LLD_INFO(L"SetUniqueName called with %s", path.c_str());
  m_strUniqueName = path;
  UniqueNameChanged();
}

void CDevice::SetTimeout(DWORD milliseconds) {
  // RunTransfer reads this when a transfer goes pending, so a wait already running keeps its old
  // limit.
  m_ulTimeout = milliseconds;
  LLD_INFO(L"Timeout set to %d ms", milliseconds);
}

bool CDevice::Open() {
  LLD_INFO(L"Device Open Entered");
  // A handle that is already open is kept and counts as success.
  if (m_hDevice == INVALID_HANDLE_VALUE) {
    m_hDevice = CreateFileW(m_strUniqueName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_SYSTEM, nullptr);
    if (m_hDevice == INVALID_HANDLE_VALUE) {
      m_dwLastError = ::GetLastError();
      LLD_ERROR(L"Device Open failed.\nDevice %s.\nGetLastError = 0x%08X", m_strUniqueName.c_str(), m_dwLastError);
    }
  }
  LLD_INFO(L"Device Open Exit Handle 0x%X", LogPtr(m_hDevice));
  return m_hDevice != INVALID_HANDLE_VALUE;
}

void CDevice::Close() {
  LLD_INFO(L"Close Device called");
  if (m_hDevice != INVALID_HANDLE_VALUE) {
    LLD_INFO(L"Closing Device Handle 0x%X", LogPtr(m_hDevice));
    CloseHandle(m_hDevice);
    m_hDevice = INVALID_HANDLE_VALUE;
  }
}

void CDevice::UniqueNameChanged() {
  // A closed device stays closed; the new path is used by the next Open.
  if (m_hDevice == INVALID_HANDLE_VALUE) return;
  LLD_INFO(L"UniqueNameChanged Entered, closing and re-opening device");
  Close();
  Open();
  LLD_INFO(L"UniqueNameChanged Exit");
}

bool CDevice::RunTransfer(const wchar_t* failed, int direction, bool retry, DWORD* bytes, const Issue& issue) {
  bool ok = false;
  for (int attempt = 0;;) {
    // Cleared for each attempt, so a transfer that completes at once leaves 0, which ends the loop
    // below.
    m_dwLastError = 0;
    *bytes = 0;
    OVERLAPPED overlapped{};
    // A fresh event for every attempt, so a late signal of a given-up
    // transfer can never end the wait of the next one.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent) {
      m_dwLastError = ::GetLastError();
      ok = false;
    } else if (issue(&overlapped, bytes)) {
      ok = true;
    } else {
      m_dwLastError = ::GetLastError();
      // ERROR_IO_PENDING (997) means started, not failed. It stays in m_dwLastError during the
      // wait and is cleared on success; left there, a completed transfer with retry set would
      // reach IoErrorOccurred as a failure.
      ok = m_dwLastError == ERROR_IO_PENDING && WaitOverlappedResult(&overlapped, m_ulTimeout, bytes);
      if (ok) m_dwLastError = 0;
    }
    if (!ok) {
      *bytes = 0;
      LLD_ERROR(failed, m_dwLastError);
    }
    if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
    if (m_dwLastError == 0 || !retry) return ok;
    // The count starts at 0. A first failure with ERROR_DEVICE_NOT_CONNECTED passes 0, and a
    // successful reopen brings a second attempt; if that fails too, 1 is passed and
    // CDevice::IoErrorOccurred declines.
    const bool again = IoErrorOccurred(m_dwLastError, attempt, direction);
    ++attempt;
    if (!again) return ok;
  }
}

DWORD CDevice::Read(void* buffer, DWORD size, bool retry) { return Pipe(false, buffer, size, retry); }

DWORD CDevice::Write(const void* buffer, DWORD size, bool retry) { return Pipe(true, buffer, size, retry); }

// Returns 0 for a failed transfer as well as for an empty one; GetLastErrorCode tells them apart.
// The buffer is const to suit Write, and the cast for ReadFile is valid because Read received it
// as non-const.
DWORD CDevice::Pipe(bool write, const void* buffer, DWORD size, bool retry) {
  LLD_INFO(write ? L"Device Write Entered." : L"Device Read Entered.");
  LLD_DATA_INFO(write ? L"Device Write Params: Buffer = 0x%X, Size = %d" : L"Device Read Params: Bufffer = 0x%X, Size = %d",
                LogPtr(buffer), size);
  DWORD bytes = 0;
  RunTransfer(write ? L"Device Write failed, GetLastError = 0x%08X" : L"Device Read failed, GetLastError = 0x%08X",
              write ? kDirectionWrite : kDirectionRead, retry, &bytes, [&](OVERLAPPED* o, DWORD* n) {
                // m_hDevice is read when the callback runs, not when it is created, so a retry
                // uses the handle that recovery opened.
                return write ? WriteFile(m_hDevice, buffer, size, n, o)
                             : ReadFile(m_hDevice, const_cast<void*>(buffer), size, n, o);
              });
  LLD_INFO(write ? L"Device Write Exit. Bytes Written %d" : L"Device Read Exit. Bytes Read %d", bytes);
  return bytes;
}

bool CDevice::DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned,
                              bool retry) {
  LLD_INFO(L"DeviceIoControl Entered.");
  LLD_DATA_INFO(L"DeviceIoControl Params: CC=0x%X, InBuff=0x%X, Size=%d, OutBuff=0x%X, Size=%d, ptrBytesReturned 0x%X",
                code, LogPtr(in), inSize, LogPtr(out), outSize, LogPtr(bytesReturned));
  DWORD bytes = 0;
  // A call with an output buffer counts as a read, one without as a write. The direction only
  // informs the error hook and does not change the control call.
  const bool ok = RunTransfer(L"DeviceIoControl failed, GetLastError = 0x%08X", out ? kDirectionRead : kDirectionWrite,
                              retry, &bytes, [&](OVERLAPPED* o, DWORD* n) {
                                return ::DeviceIoControl(m_hDevice, code, in, inSize, out, outSize, n, o);
                              });
  if (bytesReturned) *bytesReturned = bytes;
  LLD_INFO(L"DeviceIoControl Exit. Bytes Returned %d", bytes);
  return ok;
}

bool CDevice::WaitOverlappedResult(OVERLAPPED* overlapped, DWORD timeout, DWORD* bytesTransferred) {
  LLD_INFO(L"WaitOverlappedResult Entered.");
  LLD_DATA_INFO(L"WaitOverlappedResult Params: Timeout = %d ms, dwBytesXfer Pointer = 0x%X", timeout,
                LogPtr(bytesTransferred));
  bool ok = false;
  const DWORD result = WaitWithMessagePump(overlapped->hEvent, timeout);
  LLD_INFO(L"WaitObject result 0x%08X", result);
  // Only a time-out gets its own code, 258. Another wait result leaves the ERROR_IO_PENDING that
  // RunTransfer stored, which is not 0 and so still counts as an error there.
  if (result != WAIT_OBJECT_0) {
    if (result == WAIT_TIMEOUT) m_dwLastError = WAIT_TIMEOUT;
    // The transfer is given up; CancelIo returns once it no longer touches
    // the record, its event and the buffer.
    CancelIo(m_hDevice);
  } else if (GetOverlappedResult(m_hDevice, overlapped, bytesTransferred, FALSE)) {
    ResetEvent(overlapped->hEvent);
    ok = true;
  } else {
    m_dwLastError = ::GetLastError();
    CancelIo(m_hDevice);
  }
  LLD_INFO(L"WaitOverlappedResult Exit [%s]", ok ? L"TRUE" : L"FALSE");
  return ok;
}

bool CDevice::IoErrorOccurred(DWORD error, int retry, int direction) {
  LLD_INFO(L"IoErrorOccurred Entered");
  LLD_INFO(L"Params: Error = 0x%08X, Retry = %d, Direction = %s", error, retry,
           direction == kDirectionRead    ? L"Read"
           : direction == kDirectionWrite ? L"Write"
                                          : L"None");
  bool again = false;
  // A device that was unplugged and plugged in again answers the old handle
  // with "not connected" or "access denied": one reopen, one more attempt.
  if (m_hDevice != INVALID_HANDLE_VALUE && retry <= 0 &&
      (error == ERROR_ACCESS_DENIED || error == ERROR_DEVICE_NOT_CONNECTED)) {
    LLD_WARN(L"Attempting recovery from possible device disconnection");
    // Close has to come first, since Open keeps a handle that is not INVALID_HANDLE_VALUE.
    Close();
    again = Open();
    if (again) LLD_INFO(L"Recovered from device disconnection");
    else LLD_ERROR(L"Failed to recover from device disconnection");
  }
  LLD_INFO(L"IoErrorOccurred Exit [%s]", again ? L"TRUE" : L"FALSE");
  return again;
}
