// The installer utilities: the two plain-text logs of the installation, the
// 64-bit Windows test, a formatter, a wait that keeps the thread's messages
// flowing, the file-version reader, the forced end of a process, and the
// functions that test, stop and start a service with a time limit.
//
// One source for the installer program, the setup custom actions and the
// configuration panel (which uses Is64BitWindows, GetFileVersionString and
// WaitWithMessagePump). The interface is kept stable for them.
//
// Logs: "C:\Log\DifXActions.log" and "C:\Log\CoInstaller.log", appended one
// message per call (the file opened and closed each time, so several
// processes can take turns). The folder is never created: without it, nothing
// is logged and no error is reported. Lines end in CR LF, a line feed inside a
// message is written as CR LF too, and every character is written as one byte
// (characters above U+00FF become '?'). The file is opened without following
// a symbolic link and created owner-only.
#pragma once

#include <string>

#include "pal/base/types.h"

// The folder of the logs (Windows form) and the two files in it.
inline constexpr const wchar_t* kSetupLogFolder = L"C:\\Log";
inline constexpr const wchar_t* kDifXActionsLogPath = L"C:\\Log\\DifXActions.log";
inline constexpr const wchar_t* kCoInstallerLogPath = L"C:\\Log\\CoInstaller.log";

// The time limit in ms that the installer and the custom actions give to
// StopService and StartService.
inline constexpr DWORD kServiceTimeOutMs = 15000;

// The formatted message, then a line end.
void WriteDifXActionsLog(const wchar_t* format, ...);
// "YYYY/MM/DD hh:mm:ss:000 " (local time, milliseconds always 0), the
// formatted message, then a line end.
void WriteCoInstallerLog(const wchar_t* format, ...);

// True on a 64-bit Windows (the answer is about the system, not the build of
// the caller): GetSystemWow64DirectoryW of kernel32.dll exists and either
// answers a folder or fails with an error other than
// ERROR_CALL_NOT_IMPLEMENTED.
bool Is64BitWindows();

// The formatted text (Windows format rules); empty for an invalid format.
std::wstring FormatCString(const wchar_t* format, ...);

// Waits for `handle` for at most `timeOutMs` (INFINITE: no limit) while
// taking out and dispatching the calling thread's messages. Returns the last
// wait result other than "a message arrived": WAIT_OBJECT_0, WAIT_TIMEOUT or
// WAIT_FAILED. When the limit has passed at a message, 50 ms more are
// granted once; input that ends those too ends the wait (with WAIT_OBJECT_0
// when the handle is signalled by then, else WAIT_TIMEOUT).
DWORD WaitWithMessagePump(HANDLE handle, DWORD timeOutMs);

// The file's "FileVersion" string of its first translation, as it stands
// ("1, 0, 0, 3"), or "X, X, X, X" when the file has none.
std::wstring GetFileVersionString(const std::wstring& path);

// Ends a process with exit code 0xFFFFFFFF (logged in the CoInstaller log).
void KillTheProcess(DWORD processId);

// The service functions; each logs to the CoInstaller log and reports
// failure through its result only.
bool IsServiceInstalled(const std::wstring& name);
// True for every state but stopped (pending states included).
bool IsServiceRunning(const std::wstring& name);
// Sends the stop control and polls once a second until the service has left
// the pending states or `timeOutMs` has passed (0: no limit); on the time-out
// the service's process is ended. True when the service is stopped.
bool StopService(const std::wstring& name, DWORD timeOutMs);
// Starts the service unless it already runs and polls once a second until it
// has left the stopped and pending states or `timeOutMs` has passed (0: no
// limit). True when it runs.
bool StartService(const std::wstring& name, DWORD timeOutMs);

// "SERVICE_STOPPED 00000001" ... "SERVICE_PAUSED 00000007", else
// "Undefine %08X".
std::wstring GetServiceStateName(DWORD state);

namespace setup_utils {

// The CoInstaller log's time stamp for a local time (null: unknown, every
// field 0).
std::wstring CoInstallerTimeStamp(const SYSTEMTIME* localTime);

// The bytes a message becomes in a log: one byte per character ('?' above
// U+00FF), every line feed written as CR LF.
std::string LogBytes(const std::wstring& message);

}  // namespace setup_utils
