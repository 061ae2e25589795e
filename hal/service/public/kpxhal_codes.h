// The control codes of IKPXHAL::Control and the result values of IKPXHAL.
//
// The control word lCC: bits 0-7 the code (KPXHAL_CC_*), bits 8-23 a 16-bit
// value, bits 24-30 flags, bit 31 marks a non-standard code (answered
// E_NOTIMPL). The service acts on bits 0-7 and 31 only.
#pragma once

#include "pal/base/types.h"

constexpr LONG KPXHAL_CC_GET_SCANNERS = 0;
constexpr LONG KPXHAL_CC_STATUS = 3;
constexpr LONG KPXHAL_CC_INFO = 4;
constexpr LONG KPXHAL_CC_POLL_SENSOR = 5;
constexpr LONG KPXHAL_CC_GET_SUPPORTED = 6;
constexpr LONG KPXHAL_CC_GET_CURRENT = 7;
constexpr LONG KPXHAL_CC_SET_CURRENT = 8;
constexpr LONG KPXHAL_CC_RESET_SETTINGS = 9;
constexpr LONG KPXHAL_CC_RESET_HARDWARE = 10;
constexpr LONG KPXHAL_CC_CANCEL_OPERATION = 11;
constexpr LONG KPXHAL_CC_GET_FIRMWARE_VERSION = 12;
constexpr LONG KPXHAL_CC_WRITE_FIRMWARE = 13;
constexpr LONG KPXHAL_CC_OPEN_SCANNER = 14;
constexpr LONG KPXHAL_CC_CLOSE_SCANNER = 15;
constexpr LONG KPXHAL_CC_ALLOCATE_RBLOCKS = 16;
constexpr LONG KPXHAL_CC_RELEASE_RBLOCKS = 17;
constexpr LONG KPXHAL_CC_CONTROL = 18;
constexpr LONG KPXHAL_CC_RESET_SCANNER_COUNTER = 19;
constexpr LONG KPXHAL_CC_ALLOCATEVBUFF = 20;
constexpr LONG KPXHAL_CC_RELEASEVBUFF = 21;
constexpr LONG KPXHAL_CC_WRITE_DEFAULT_FIRMWARE = 22;
constexpr LONG KPXHAL_CC_START_CALIBRATION = 23;
constexpr LONG KPXHAL_CC_GET_CALIBRATION_STATUS = 24;
constexpr LONG KPXHAL_CC_START_CLEANING = 25;
constexpr LONG KPXHAL_CC_GET_CLEANING_STATUS = 26;
constexpr LONG KPXHAL_CC_LCD_SPLASH = 27;
constexpr LONG KPXHAL_CC_SET_LCD_COLORS = 28;
constexpr LONG KPXHAL_CC_WRITE_TO_LCD = 29;
constexpr LONG KPXHAL_CC_PASS_THROUGH = 30;
constexpr LONG KPXHAL_CC_POLL_BUTTON = 31;
constexpr LONG KPXHAL_CC_POLL_BUTTONS = 32;
constexpr LONG KPXHAL_CC_DISABLE_BUTTON_THREAD = 33;
constexpr LONG KPXHAL_CC_ENABLE_BUTTON_THREAD = 34;
constexpr LONG KPXHAL_CC_SET_PROCESS_ID = 35;

// Parts of the control word.
constexpr DWORD KPXHAL_CC_CODE_MASK = 0x000000FFu;
constexpr DWORD KPXHAL_CC_NONSTANDARD = 0x80000000u;
constexpr LONG KPXHAL_CONTROL_WORD(LONG code, DWORD value = 0, DWORD flags = 0) {
  return static_cast<LONG>((static_cast<DWORD>(code) & 0xFFu) | ((value & 0xFFFFu) << 8) | ((flags & 0x7Fu) << 24));
}

// Plain Windows error numbers that Control and LockScanner return as their
// value: a driver call failed, or the scanner is busy (another client holds
// it, or has a scan in progress).
constexpr HRESULT KPXHAL_RESULT_DRIVER_FAILED = 12;
constexpr HRESULT KPXHAL_RESULT_BUSY = 170;

// Results of Read.
constexpr HRESULT KPXHAL_E_NOT_LOCKED = static_cast<HRESULT>(0xE0010001u);
constexpr HRESULT KPXHAL_E_BAD_SESSION_LEVEL = static_cast<HRESULT>(0xE0010007u);

// Results of codes 20 and 21 (ERROR_FILE_EXISTS and ERROR_FILE_NOT_FOUND as
// HRESULTs).
constexpr HRESULT KPXHAL_E_BUFFER_EXISTS = static_cast<HRESULT>(0x80070050u);
constexpr HRESULT KPXHAL_E_BUFFER_NOT_FOUND = static_cast<HRESULT>(0x80070002u);

// The session boundaries of Read (the driver's boundary codes).
constexpr LONG KPXHAL_BOUNDARY_DATA = 1;
constexpr LONG KPXHAL_BOUNDARY_END_OF_SIDE = 2;
constexpr LONG KPXHAL_BOUNDARY_END_OF_PAGE = 3;
constexpr LONG KPXHAL_BOUNDARY_END_OF_JOB = 6;

// The longest wait the service gives one LockScanner: a client's longer
// time-out is cut to this, so that one client cannot stall the service's
// message loop (every client's calls are served by it).
constexpr DWORD kKPXHALMaxLockTimeoutMs = 10000;

// The largest data transfer of code 30 (pass-through) in either direction.
constexpr DWORD kKPXHALMaxPassThroughBytes = 1u << 20;
