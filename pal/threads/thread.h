// Threads.
//
// A thread id is the Linux thread id (gettid), so log lines match what the
// system's tools show; the main thread's id equals the process id. A thread
// handle is a waitable kernel object, signalled once the thread has ended
// (after its thread-local objects were destroyed), and keeps the thread's
// record (id and exit code) alive until the handle is closed. Closing the
// handle does not stop the thread: it runs on and its record goes when both
// the thread and the last handle are gone.
//
// TerminateThread does not kill a running thread: killing a thread in the
// middle of its work leaves its locks held and its objects half changed, so it
// fails with ERROR_NOT_SUPPORTED and the thread runs on (closing the handle
// then detaches it). A thread that has already ended counts as terminated.
#pragma once

#include "pal/base/base.h"

#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif

#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004u
#endif
#ifndef STACK_SIZE_PARAM_IS_A_RESERVATION
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#endif

// Thread priorities; SetThreadPriority accepts them and changes nothing.
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

// Starts `start(parameter)` on a new thread and returns its handle; the thread
// id goes to *threadId when given. Flags: STACK_SIZE_PARAM_IS_A_RESERVATION is
// accepted; CREATE_SUSPENDED is refused with ERROR_NOT_SUPPORTED. The stack is
// the system's default size, or `stackSize` when that is larger. The security
// attributes are accepted and not used.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);

DWORD GetCurrentThreadId();

// The pseudo handle of the calling thread (not a table entry; closing it does
// nothing).
HANDLE GetCurrentThread();

// STILL_ACTIVE while the thread runs, then the value its start routine
// returned. The primary thread of a started process answers as the process
// does (GetExitCodeProcess).
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// See the top of this file: FALSE with ERROR_NOT_SUPPORTED while the thread
// runs, TRUE once it has ended.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

// Accepted for any thread handle; the system's scheduling is left as it is.
BOOL SetThreadPriority(HANDLE thread, int priority);
