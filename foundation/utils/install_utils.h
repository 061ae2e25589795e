// Shared code of the installation subsystem that the driver library, the HAL
// service and the in-process HAL carry: a wait that keeps the calling thread's
// messages flowing, and a file's version text.
#pragma once

#include <string>

#include "pal/base/types.h"

// Waits for one handle for at most `timeoutMs` (INFINITE for no limit) while
// dispatching every message queued for the calling thread. Returns
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitWithMessagePump(HANDLE handle, DWORD timeoutMs);

// The FileVersion text of a file's version data, or "X, X, X, X" when it cannot
// be read.
std::wstring GetFileVersionString(const std::wstring& filePath);
