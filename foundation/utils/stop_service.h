// Stopping a Windows service with a time limit, for the installation code that
// the driver library, the HAL service and the in-process HAL carry.
#pragma once

#include <string>

#include "pal/base/types.h"

// Sends the stop control to the service and polls its status once a second
// (pumping the calling thread's messages meanwhile) while it is pending or
// running. Once a non-zero time-out (milliseconds) has elapsed, the service's
// process is ended and polling stops; 0 means no limit. Every step is written
// to the installation log C:\Log\CoInstaller.log. True only when the last
// state read is stopped.
bool StopService(const std::wstring& serviceName, DWORD timeOutMs);
