// CDevice: overlapped file I/O on a device interface path, with a time-out on
// every transfer, message pumping while it waits, and a recovery hook that
// decides whether a failed transfer is tried again.
#pragma once

#include <functional>
#include <string>

#include "foundation/log/log_methods.h"
#include "pal/base/base.h"
#include "pal/paths/file_io.h"

class CDevice {
 public:
  // Directions of a transfer, as IoErrorOccurred receives them.
  static constexpr int kDirectionRead = 1;
  static constexpr int kDirectionWrite = 2;
  static constexpr DWORD kDefaultTimeout = 10000;

  CDevice() = default;
  virtual ~CDevice();
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  FV_LOG_METHOD_FAMILY(L"Device Driver");

 public:
  virtual bool DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned,
                               bool retry);
  virtual DWORD Read(void* buffer, DWORD size, bool retry);
  virtual DWORD Write(const void* buffer, DWORD size, bool retry);
  virtual bool Open();
  virtual void Close();
  virtual void UniqueNameChanged();
  virtual bool Reserved() { return false; }
  virtual bool IoErrorOccurred(DWORD error, int retry, int direction);

  void SetUniqueName(const std::wstring& path);
  std::wstring GetUniqueName() const { return m_strUniqueName; }

  // The limit of every overlapped wait; each change is logged.
  void SetTimeout(DWORD milliseconds);
  DWORD GetTimeout() const { return m_ulTimeout; }

  // The Windows error number of the last transfer: 0 after a successful one,
  // 258 after a time-out.
  DWORD GetLastErrorCode() const { return m_dwLastError; }
  HANDLE GetHandle() const { return m_hDevice; }
  bool IsOpen() const { return m_hDevice != INVALID_HANDLE_VALUE; }

  // Waits for an overlapped transfer; cancels it on a time-out or failure.
  bool WaitOverlappedResult(OVERLAPPED* overlapped, DWORD timeout, DWORD* bytesTransferred);

 protected:
  std::wstring m_strUniqueName;
  DWORD m_ulTimeout = kDefaultTimeout;
  HANDLE m_hDevice = INVALID_HANDLE_VALUE;
  DWORD m_dwLastError = 0;

 private:
  // Issues a transfer on the handle with the record: the Windows call's
  // result, with the byte count of a transfer that completed at once.
  using Issue = std::function<BOOL(OVERLAPPED* overlapped, DWORD* bytes)>;
  // The attempt loop shared by Read, Write and DeviceIoControl: issues the
  // transfer, waits for it, and asks IoErrorOccurred about failures when
  // `retry` is set. Returns whether the last attempt succeeded.
  bool RunTransfer(const wchar_t* failed, int direction, bool retry, DWORD* bytes, const Issue& issue);
  DWORD Pipe(bool write, const void* buffer, DWORD size, bool retry);
};
