// The clock: the tick count, the system and local time, Sleep, and a manual
// clock that tests drive.
//
// GetTickCount64 counts milliseconds since the system started (CLOCK_BOOTTIME,
// so time spent suspended counts, as on Windows); GetTickCount is its low 32
// bits and wraps after 2^32 ms (49.7 days). Callers compute elapsed time with
// unsigned 32-bit subtraction, which the wrap does not disturb.
//
// While the manual clock is on (pal::test_clock::set_manual(true)), both tick
// functions answer the driven value instead, in every thread of the process.
// Only the tick count is driven: waits, Sleep and the system and local time
// keep real time, so a test drives a loop's arithmetic (for example a wait that
// subtracts elapsed ticks from its limit) by letting input or objects end the
// real waits and the manual clock say how much time "passed".
#pragma once

#include <functional>

#include "pal/base/types.h"

DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Waits the given milliseconds (INFINITE: forever); 0 gives up the rest of
// the time slice.
void Sleep(DWORD milliseconds);

// The current time as UTC and as local time (the time zone of the system, as
// the C library's localtime sees it), with milliseconds.
void GetSystemTime(LPSYSTEMTIME systemTime);
void GetLocalTime(LPSYSTEMTIME systemTime);

namespace pal::test_clock {

// Switches the manual clock on or off. Switching it on starts the driven value
// at the real tick count of that moment; switching it off also clears the
// step and the hook below.
void set_manual(bool manual);
bool is_manual();

// Sets the driven value, or moves it forward (for instance to just below
// 2^32 to see GetTickCount wrap).
void set(ULONGLONG ticks);
void advance(ULONGLONG milliseconds);

// Each call of GetTickCount or GetTickCount64 answers the driven value and
// then moves it forward by `milliseconds` (0: it stays).
void set_step(ULONGLONG milliseconds);

// Runs `hook` at the start of every GetTickCount/GetTickCount64 call while the
// manual clock is on, before the value is read; the hook may call advance or
// set. A hook that itself reads the tick count is not run again for that read.
// An empty function removes the hook.
void set_hook(std::function<void()> hook);

}  // namespace pal::test_clock
