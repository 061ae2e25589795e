/*
 * Connects the Win32 device calls to DeviceFile. While the library loads, open_device is
 * registered as the hook for device paths; it finds the device, opens the channel of its backend
 * and puts a DeviceFile behind a new handle. The calls at the end look the handle up as a
 * FileObject and use a dynamic cast to tell devices from ordinary files.
 */
#include "pal/devices/device_io.h"

#include <atomic>

#include "pal/devices/device_file.h"
#include "pal/devices/device_list.h"

namespace pal::devices {

namespace {

// Relaxed order is enough, as this is a plain tally that guards no other data.
std::atomic<std::uint64_t> g_copied{0};

// One matching bit is enough: FILE_APPEND_DATA alone opens for writing, and GENERIC_ALL, being in
// both masks, opens for both.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

// Opening reports failure as INVALID_HANDLE_VALUE, not as the FALSE that the transfer calls
// return.
HANDLE fail_open(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// CreateFileW hands device-namespace paths to the area from the moment the
// library is loaded.
[[maybe_unused]] const bool g_hook_set = [] {
  set_device_open_hook(&open_device);
  return true;
}();

}  // namespace

void note_copied(std::uint64_t bytes) { g_copied.fetch_add(bytes, std::memory_order_relaxed); }
std::uint64_t copied_bytes() { return g_copied.load(std::memory_order_relaxed); }

HANDLE open_device(std::wstring_view path, DWORD access, DWORD, DWORD, DWORD) {
  auto device = find_present_device(path);
  if (!device) return fail_open(ERROR_FILE_NOT_FOUND);
  std::unique_ptr<Channel> channel =
      device->kind == DeviceRecord::Kind::Virtual ? open_virtual_channel(*device) : open_usb_channel(*device);
  // The backend has set the last error already, so it is left as it is.
  if (!channel) return INVALID_HANDLE_VALUE;
  HANDLE handle = insert_handle(
      std::make_shared<DeviceFile>(std::move(channel), (access & kReadAccess) != 0, (access & kWriteAccess) != 0));
  // insert_handle signals failure with null, which callers of CreateFileW do not test for.
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace pal::devices

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID,
                     DWORD, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  // The shared pointer keeps the object alive until the call returns, even if the handle is closed
  // meanwhile.
  auto file = pal::lookup_handle_as<pal::FileObject>(hDevice);
  if (!file) return FALSE;
  auto device = std::dynamic_pointer_cast<pal::devices::DeviceFile>(file);
  if (!device) return pal::fail(ERROR_INVALID_FUNCTION);
  return device->io_control(dwIoControlCode, lpInBuffer, nInBufferSize, lpBytesReturned, lpOverlapped);
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  auto file = pal::lookup_handle_as<pal::FileObject>(hFile);
  if (!file) return FALSE;
  if (!lpOverlapped) return pal::fail(ERROR_INVALID_PARAMETER);
  if (auto device = std::dynamic_pointer_cast<pal::devices::DeviceFile>(file))
    return device->overlapped_result(lpOverlapped, lpNumberOfBytesTransferred, bWait != FALSE);
  // Transfers of ordinary files have completed when their call returned.
  if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  // The record alone decides here, so bWait has no effect, and the byte count is given even when
  // the transfer failed.
  const auto error = static_cast<DWORD>(lpOverlapped->Internal);
  return error == 0 ? TRUE : pal::fail(error);
}

BOOL CancelIo(HANDLE hFile) {
  auto file = pal::lookup_handle_as<pal::FileObject>(hFile);
  if (!file) return FALSE;
  if (auto device = std::dynamic_pointer_cast<pal::devices::DeviceFile>(file)) return device->cancel_io();
  return TRUE;  // nothing of an ordinary file is ever outstanding
}
