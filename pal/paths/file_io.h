// File handles: CreateFileW on ordinary files, ReadFile, WriteFile and the
// pointer, size and flush calls.
//
// Every file handle is a pal::FileObject in the handle table (CloseHandle
// closes it). The devices area adds device handles: it registers a hook that
// CreateFileW asks for every path in the device namespace (\\.\name or
// \\?\name that is not a drive or UNC path, such as the still-image device
// interface paths), and its device objects derive from pal::FileObject, so
// ReadFile and WriteFile reach their overlapped transfers.
//
// Ordinary files: new files are owner-only (0600, 0400 with
// FILE_ATTRIBUTE_READONLY); a symbolic link as the last component is not
// followed (ERROR_ACCESS_DENIED); share modes are accepted and not enforced.
// An OVERLAPPED record on an ordinary file gives the file position for that
// transfer (Offset, OffsetHigh); the transfer completes before the call
// returns, InternalHigh holds the byte count and hEvent is not touched.
#pragma once

#include <functional>
#include <string_view>

#include "pal/base/handles.h"
#include "pal/base/types.h"

#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(0xFFFFFFFFu))
#define INVALID_FILE_SIZE (static_cast<DWORD>(0xFFFFFFFFu))

#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

namespace pal {

// A file handle's object. Each operation answers as its Windows function:
// TRUE/FALSE with the last error set on failure. The defaults refuse with
// ERROR_INVALID_FUNCTION.
class FileObject : public KernelObject {
 public:
  virtual BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
  virtual BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
  virtual BOOL flush();
  // Moves the file position (FILE_BEGIN, FILE_CURRENT, FILE_END).
  virtual BOOL seek(LONGLONG distance, DWORD method, LONGLONG* position);
  virtual BOOL size(LONGLONG* size);
  virtual BOOL set_end();
  virtual DWORD file_type() { return FILE_TYPE_UNKNOWN; }
};

// Opens a device-namespace path, or answers INVALID_HANDLE_VALUE with the last
// error set. Replaces any hook set before; an empty function removes it.
using DeviceOpenHook =
    std::function<HANDLE(std::wstring_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags)>;
void set_device_open_hook(DeviceOpenHook hook);

// True for a path in the device namespace (see above).
bool is_device_path(std::wstring_view path);

}  // namespace pal

// Dispositions CREATE_NEW (ERROR_FILE_EXISTS when it exists), CREATE_ALWAYS
// and OPEN_ALWAYS (the last error is ERROR_ALREADY_EXISTS when the file
// existed, else 0), OPEN_EXISTING, TRUNCATE_EXISTING (needs write access).
// A folder opens only with FILE_FLAG_BACKUP_SEMANTICS (else
// ERROR_ACCESS_DENIED); so does write access to a read-only file.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
inline HANDLE CreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  return CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                     dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL SetEndOfFile(HANDLE hFile);
// The low 32 bits of the new position (the high ones in *lpDistanceToMoveHigh,
// which also gives the high bits of the distance); INVALID_SET_FILE_POINTER
// with the last error on failure (ERROR_NEGATIVE_SEEK before the start). On
// success the last error is 0, so a position whose low part is 0xFFFFFFFF can
// be told apart.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod);
// INVALID_FILE_SIZE with the last error on failure; on success the last error
// is 0.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);
DWORD GetFileType(HANDLE hFile);
