// Processes.
//
// A process handle holds a pidfd of its process from the moment it is made
// (CreateProcessW, OpenProcess) and acts only through it: waiting, the exit
// status of our own children and TerminateProcess (pidfd_send_signal). So a
// handle never reaches another process that later got the same pid. A process
// handle is waitable and signalled once the process has ended.
//
// Starting (CreateProcessW):
// - The command line is split with the Windows rules (pal::split_command_line)
//   and the parts become the new program's argument vector, argv[0] included;
//   the program is started with posix_spawn, never through a shell.
// - The program is applicationName when given, else the first part of the
//   command line. A Windows-form path is mapped to its native path (pal/paths);
//   a relative path is taken from the current folder. No search path is
//   looked through. When the file does not exist and its name ends in ".exe",
//   the same name without ".exe" is started (our programs have no extension).
// - currentDirectory (Windows-form or native) becomes the new program's current
//   folder; it must exist (else ERROR_DIRECTORY).
// - The new program gets the caller's environment and its standard input,
//   output and error; no other file descriptor is passed on (there are no
//   inheritable handles). With DETACHED_PROCESS it has no console of its
//   caller instead: its standard streams are the null device and it leads a
//   session of its own, so it never writes to its caller's terminal. lpEnvironment must be null (ERROR_NOT_SUPPORTED
//   otherwise). The creation flags are accepted (CREATE_NO_WINDOW,
//   CREATE_DEFAULT_ERROR_MODE, ...), except CREATE_SUSPENDED
//   (ERROR_NOT_SUPPORTED). STARTUPINFOW is accepted and not used.
// - Errors: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a missing
//   program, ERROR_ACCESS_DENIED for one that may not be run (or a folder),
//   ERROR_BAD_EXE_FORMAT for a file the system cannot run.
// - The thread handle of PROCESS_INFORMATION stands for the primary thread: it
//   is signalled, and answers GetExitCodeThread, as the process does;
//   dwThreadId is the process id (the id of a Linux process's first thread).
//
// Exit codes: a program's exit status is 8 bits on Linux, so a child that
// exits with -1 reads as 255. A process ended by our TerminateProcess reads
// as the code given to it; one ended by any other signal as 128 + the signal
// number. The exit code of a process that is not our child is not known to
// the system: GetExitCodeProcess answers STILL_ACTIVE while it runs, the code
// given to TerminateProcess when that ended it, and otherwise fails with
// ERROR_NOT_SUPPORTED once it has ended.
//
// Access rights of OpenProcess are enforced per handle: TerminateProcess needs
// PROCESS_TERMINATE and GetExitCodeProcess PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION (handles of CreateProcessW have every
// right). Waiting is allowed with any handle.
//
// Our children are reaped by this layer: when the last handle of a child that
// still runs is closed, a background thread collects it once it ends, so no
// zombie stays behind. Code that reaps children itself (waitpid(-1, ...)) must
// leave those alone; their exit codes are then unknown.
//
// Sessions: every process is in session 1, the one console session.
#pragma once

#include "pal/base/base.h"
#include "pal/threads/thread.h"

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif


#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFFu)

// Creation flags (accepted, see above).
#define DEBUG_PROCESS 0x00000001u
#define DEBUG_ONLY_THIS_PROCESS 0x00000002u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_DEFAULT_ERROR_MODE 0x04000000u
#define CREATE_NO_WINDOW 0x08000000u

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;
using STARTUPINFO = STARTUPINFOW;
using LPSTARTUPINFO = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;
using PPROCESS_INFORMATION = PROCESS_INFORMATION*;

DWORD GetCurrentProcessId();

// The pseudo handle of the calling process (not a table entry).
HANDLE GetCurrentProcess();

// See the top of this file. commandLine may be changed by the call on Windows;
// here it is only read.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
inline BOOL CreateProcess(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                          LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                          LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                          LPPROCESS_INFORMATION processInformation) {
  return CreateProcessW(applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                        creationFlags, environment, currentDirectory, startupInfo, processInformation);
}

// Opens a process by id. A pid that is 0, or names no process (also one that
// ended and was reaped), fails with ERROR_INVALID_PARAMETER; asking for
// PROCESS_TERMINATE on a process this user may not signal fails with
// ERROR_ACCESS_DENIED. The calling process may be opened as well.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

// See the top of this file for what the exit code can be.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// Ends the process (SIGKILL through its pidfd); its exit code then reads as
// `exitCode` through this process's handles. A process that has already
// ended fails with ERROR_ACCESS_DENIED, as on Windows. The calling process
// ends at once with the low 8 bits of the code as its exit status.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// 1 (see the top of this file).
DWORD WTSGetActiveConsoleSessionId();
