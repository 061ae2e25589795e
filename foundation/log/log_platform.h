// The few system services that logging needs, each behind one function so the
// platform layer's form can take its place in one spot: wide formatting with
// the Windows rules, process and thread ids, debugger output, the system time
// in UTC, the dump folder and the mapping of its Windows-form path to a file
// of this system.
#pragma once

#include <cstdarg>
#include <string>

#include "pal/base/types.h"

namespace fvlog {

// Formats with the Windows rules of wide printf (%s a wide string, %S a narrow
// one, %c a wide character, %I64 a 64-bit size); the result may have any
// length. False for an invalid format (also for %n, which writes memory).
bool FormatWide(std::wstring& out, const wchar_t* format, va_list args);

DWORD CurrentProcessId();
DWORD CurrentThreadId();

// Reports a text to an attached debugger (nothing when none listens).
void DebugOutput(const wchar_t* text);

// The system time in UTC.
SYSTEMTIME SystemTimeUtc();

// The dump folder, Diagnostics\LOGDATA in the maker folder of the common
// application-data folder, ending in a backslash; never created here. False
// when the common application-data folder cannot be read.
bool DumpFolder(std::wstring& folder);

// The file-system path of a Windows-form path.
std::string NativePath(const std::wstring& path);

}  // namespace fvlog
