// The logging pattern of the scanner object's sites, the one the driver
// classes use: test the level's flag first, format only when a log object is
// there.
#pragma once

#include "driver/log_sites.h"
#include "foundation/log/func_trace.h"

#define HAL_ERROR(...) LLD_ERROR(__VA_ARGS__)
#define HAL_WARN(...) LLD_WARN(__VA_ARGS__)
#define HAL_INFO(...) LLD_INFO(__VA_ARGS__)
#define HAL_DATA_INFO(...) LLD_DATA_INFO(__VA_ARGS__)

// Binds a traced operation's result and writes its parameter line and, when
// the trace ends, its result line (`resultText`, "hr = 0x%08X" or
// "rc = 0x%08X"), under the family's data flags.
template <typename Family, typename... Args>
void BindTraceResult(CFuncTraceHolder& trace, Family& family, const DWORD* result, const wchar_t* resultText,
                     const wchar_t* format, Args... args) {
  if (!trace || !(family._getDataFlag() & LogEntryInfo) || !family.GetLogObject()) return;
  trace->TraceParamsHex(result, format, args...);
  trace->AddOutParams(resultText, result, 4, nullptr);
}
