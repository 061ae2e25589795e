// The message queue of each thread.
//
// Every thread may have one queue of posted messages. As on Windows, a thread
// gets its queue the first time it calls a message function itself
// (PeekMessageW, GetMessageW, PostThreadMessageW, PostQuitMessage,
// TranslateMessage, DispatchMessageW, MsgWaitForMultipleObjects(Ex)); a
// thread that needs to receive messages before it takes the first one calls
// PeekMessageW with PM_NOREMOVE. Posting to a thread that has no queue, or that
// has ended, fails with ERROR_INVALID_THREAD_ID. The queue goes with its
// thread; messages still in it are dropped.
//
// There are no windows: every message is a thread message (hwnd null).
// Functions that take a window accept null (and (HWND)-1, "thread messages
// only", for PeekMessageW/GetMessageW) and refuse any other window with
// ERROR_INVALID_WINDOW_HANDLE. A queue holds at most 10000 posted messages;
// posting more fails with ERROR_NOT_ENOUGH_QUOTA.
//
// Retrieval order: the first posted message, in posting order, that passes the
// filter (wMsgFilterMin and wMsgFilterMax both 0 pass every message; otherwise
// the message must lie in [min, max]; WM_QUIT always passes). The WM_QUIT of
// PostQuitMessage comes only once no posted message passes the filter.
//
// Waking: posting notifies every waiter of the base wait core, so a thread in
// MsgWaitForMultipleObjects or GetMessageW wakes. MsgWaitForMultipleObjects
// keeps the Windows rule that only input that arrived since the thread last
// looked at its queue (PeekMessageW, GetMessageW) wakes it; messages left in
// the queue by an earlier look do not. MsgWaitForMultipleObjectsEx with
// MWMO_INPUTAVAILABLE also wakes for those.
//
// Calls into a thread (for the COM area and other areas that need the thread's
// own message loop to run something): pal::post_thread_call posts the private
// message FV_WM_THREAD_CALL; it counts as queued input for
// MsgWaitForMultipleObjects, PeekMessageW and GetMessageW return it like any
// other message, and DispatchMessageW on the target thread runs the call. See
// post_thread_call below.
#pragma once

#include <functional>

#include "pal/base/base.h"

#ifndef MAXIMUM_WAIT_OBJECTS
#define MAXIMUM_WAIT_OBJECTS 64u
#endif

#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// The private message of pal::post_thread_call (in the range that Windows
// keeps for the system, so no component's own message collides with it).
#define FV_WM_THREAD_CALL 0x03FEu

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_RAWINPUT 0x0400u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

#define MWMO_WAITALL 0x0001u
#define MWMO_ALERTABLE 0x0002u
#define MWMO_INPUTAVAILABLE 0x0004u

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // GetTickCount when the message was posted
  POINT pt;    // always 0, 0: there is no pointer
};
using LPMSG = MSG*;
using PMSG = MSG*;

// Posts a message to the queue of a thread of this process.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageW(threadId, message, wParam, lParam);
}

// Asks the calling thread's message loop to end: WM_QUIT with `exitCode` as
// wParam comes once no posted message is left.
void PostQuitMessage(int exitCode);

// Takes (PM_REMOVE) or looks at (PM_NOREMOVE) the first message that passes
// the filter; FALSE when there is none. Never waits.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
inline BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  return PeekMessageW(msg, hwnd, filterMin, filterMax, removeMsg);
}

// Waits for and takes the first message that passes the filter: 0 when it is
// WM_QUIT, -1 on an error (null msg, a window handle), else non-zero.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
inline BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  return GetMessageW(msg, hwnd, filterMin, filterMax);
}

// There are no key messages, so there is nothing to translate: FALSE.
BOOL TranslateMessage(const MSG* msg);

// Runs the call of a FV_WM_THREAD_CALL message (once, on the thread whose
// queue it came from); every other message has no window procedure to go to.
// Returns 0.
LRESULT DispatchMessageW(const MSG* msg);
inline LRESULT DispatchMessage(const MSG* msg) { return DispatchMessageW(msg); }

// Waits for one of the handles (waitAll must be FALSE) or for new input of
// the kinds in wakeMask (posted messages count for QS_POSTMESSAGE and
// QS_ALLPOSTMESSAGE, which QS_ALLINPUT includes). Returns WAIT_OBJECT_0 + i for
// a handle, WAIT_OBJECT_0 + count for input, WAIT_TIMEOUT or WAIT_FAILED. At
// most MAXIMUM_WAIT_OBJECTS - 1 handles.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

// The same with flags: MWMO_INPUTAVAILABLE also wakes for input already in
// the queue; MWMO_ALERTABLE is accepted (there are no APCs); MWMO_WAITALL is
// refused with ERROR_NOT_SUPPORTED.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags);

namespace pal {

// Posts `call` to the queue of a thread of this process as a FV_WM_THREAD_CALL
// message. DispatchMessageW of that message on that thread runs `call` there,
// once; the message's wParam is the call's number in its queue and lParam is
// 0. A call whose message is never dispatched is destroyed (not run) when its
// thread's queue goes, so a caller that must learn of that keeps the knowledge
// in the function object (for instance a promise whose destruction breaks it).
// It behaves as PostThreadMessageW (the calling thread gets its queue, the
// target must have one) and fails as it does, with the last error set; an
// empty `call` fails with ERROR_INVALID_PARAMETER.
bool post_thread_call(DWORD threadId, std::function<void()> call);

}  // namespace pal
