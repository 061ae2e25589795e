// Transfers on a scanner's device handle, as the still-image USB driver
// offers them: CreateFileW on a device interface path (see setupapi.h) opens
// the scanner; ReadFile is a transfer on its bulk-in pipe, WriteFile one on
// its bulk-out pipe; DeviceIoControl resets a pipe or cancels its transfers.
//
// How it stands on Linux:
// - Transfers are overlapped only: every call needs an OVERLAPPED record
//   (else ERROR_INVALID_PARAMETER) and answers FALSE with ERROR_IO_PENDING.
//   The record's event is reset at the start and set when the transfer has
//   completed; GetOverlappedResult then gives the byte count and the result.
//   While a transfer runs, Internal holds STATUS_PENDING; afterwards it holds
//   the transfer's Windows error number and InternalHigh its byte count.
// - Results: 0; ERROR_GEN_FAILURE (31) a stalled pipe, until it is reset;
//   ERROR_DEVICE_NOT_CONNECTED (1167) the device has been unplugged (the
//   handle stays dead, a new CreateFileW reaches a replugged device);
//   ERROR_ACCESS_DENIED (5) the device cannot be used by this user;
//   ERROR_OPERATION_ABORTED (995) a transfer given up by CancelIo, by a reset
//   or cancel of its pipe, or by closing the handle. A transfer has no time
//   limit of its own: the caller's wait times out (258) and it cancels.
// - A read brings at most the size asked for; bytes the device sends beyond
//   it stay for the next read.
// - CancelIo gives up the transfers that the calling thread started on the
//   handle. It first asks the device to drop them and waits (at most 5 s) for
//   that to take effect: a transfer that completes meanwhile keeps its
//   result. Every other transfer of the same handle on the same pipes goes
//   with them, since the device drops the pipe's transfers as a whole. When
//   CancelIo returns, no transfer it gave up touches its buffer, its
//   OVERLAPPED record or its event any more, so the caller may free them.
// - CreateFileW: a path of a device that is not present gives
//   ERROR_FILE_NOT_FOUND; reading needs GENERIC_READ and writing
//   GENERIC_WRITE (else ERROR_ACCESS_DENIED). Paths compare without regard
//   to case, with the prefix \\?\ or \\.\.
#pragma once

#include <cstdint>
#include <string_view>

#include "pal/base/base.h"
#include "pal/paths/file_io.h"

// The still-image driver's I/O controls; the input is the 4-byte pipe type.
#define IOCTL_CANCEL_IO 0x80002004u
#define IOCTL_RESET_PIPE 0x8000201Cu

// Pipe types of those controls.
#define READ_DATA_PIPE 1u
#define WRITE_DATA_PIPE 2u

#define STATUS_PENDING 0x00000103u

#define HasOverlappedIoCompleted(lpOverlapped) (static_cast<DWORD>((lpOverlapped)->Internal) != STATUS_PENDING)

// ERROR_INVALID_FUNCTION for another control code or another kind of handle,
// ERROR_INVALID_PARAMETER for a missing input or a pipe other than 1 or 2.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

// With bWait the call waits until the transfer has completed; without, a
// transfer still running gives ERROR_IO_INCOMPLETE. Also answers for the
// records of ordinary files, whose transfers complete at once.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);

BOOL CancelIo(HANDLE hFile);

namespace pal::devices {

// The opening of a device interface path; CreateFileW hands every such path
// here (the area registers it as the device hook of the paths area when it is
// loaded).
HANDLE open_device(std::wstring_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// Whether scanners on the USB bus are looked for (on by default). Tests turn
// it off so that a scanner attached to the machine does not appear in them.
void set_usb_backend_enabled(bool enabled);

// The bytes of transfers copied on their way through this process's side of
// the device path (the socket's copies included), counted for benchmarks: a
// layer that copies transfer bytes notes them here.
void note_copied(std::uint64_t bytes);
std::uint64_t copied_bytes();

}  // namespace pal::devices
