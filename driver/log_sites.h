// The logging pattern of every site in the driver classes: test the flag of
// the level first, format only when a log object is there.
#pragma once

#include <cstdint>

#include "foundation/log/log_methods.h"

#define FV_LLD_LOG_(flag, level, call, ...)                          \
  do {                                                               \
    if ((flag() & (level)) && GetLogObject()) call(__VA_ARGS__);     \
  } while (0)

#define LLD_ERROR(...) FV_LLD_LOG_(_getFeatureFlag, LogEntryError, _LogFmtError, __VA_ARGS__)
#define LLD_WARN(...) FV_LLD_LOG_(_getFeatureFlag, LogEntryWarning, _LogFmtWarn, __VA_ARGS__)
#define LLD_INFO(...) FV_LLD_LOG_(_getFeatureFlag, LogEntryInfo, _LogFmtInfo, __VA_ARGS__)
// The data flag exists once the feature is registered, which the feature
// test does.
#define LLD_DATA_INFO(...)                                                                   \
  do {                                                                                       \
    _getFeatureFlag();                                                                       \
    if ((_getDataFlag() & LogEntryInfo) && GetLogObject()) _LogDataFmtInfo(__VA_ARGS__);     \
  } while (0)

// Pointers and handles appear in the lines as 32-bit hexadecimal numbers.
inline unsigned LogPtr(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }
