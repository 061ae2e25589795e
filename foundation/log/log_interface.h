// The module's log interface: the abstract receiver of finished log lines, the
// module-wide table of feature flag cells, and the formatting helpers that all
// logging code uses (printf-style wide formatting, the time stamp of a line
// and a short hex rendering of bytes).
//
// All state here is per module: every deliverable links this library
// statically and builds it with hidden visibility, so each shared library or
// program has its own feature table and its own holder of the current log
// object, even when two of them share a process.
//
// How the real log object gets installed: the diagnostics-configuration sink
// thread of the module creates its sink (a CLogInterface subclass that hands
// each line to the log emitter) and publishes it with
// GetModuleLogHolder()->Set(sink) while the configuration server is
// reachable; when it stops it calls GetModuleLogHolder()->Reset() and drops its
// own reference. Until then the holder is empty and nothing is logged. Tests
// install a CCaptureLog (capture_log.h) the same way.
#pragma once

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pal/base/types.h"

// Bits of a LogFeatureFlags cell and the levels of a line.
enum LogEntryClass : DWORD {
  LogEntryError = 1,
  LogEntryWarning = 2,
  LogEntryInfo = 4,
};

// The 32-bit flag cell of one feature (bit 0 errors, bit 1 warnings, bit 2
// information lines and function tracing). The sink writes cells while the
// logging classes read them without a lock, so both sides go through these
// two helpers, which make each access one relaxed atomic load or store.
using LogFeatureFlags = DWORD;

inline DWORD LoadFlagCell(const DWORD* cell) {
  return std::atomic_ref<DWORD>(*const_cast<DWORD*>(cell)).load(std::memory_order_relaxed);
}
inline void StoreFlagCell(DWORD* cell, DWORD flags) {
  std::atomic_ref<DWORD>(*cell).store(flags, std::memory_order_relaxed);
}

class CLogInterface {
 public:
  CLogInterface();
  virtual ~CLogInterface();
  CLogInterface(const CLogInterface&) = delete;
  CLogInterface& operator=(const CLogInterface&) = delete;

  // One finished line. level is 1 (error), 2 (warning) or 4 (info, also
  // function tracing).
  virtual void Log(DWORD level, DWORD pid, DWORD tid, const wchar_t* timeStamp, const wchar_t* featureName,
                   const wchar_t* message) = 0;

  // The flag cell of a feature; the base form is AddFeature. The sink
  // overrides it to fetch the feature's flags from the configuration first.
  virtual DWORD* RegisterFeature(std::wstring featureName);

  // The cell of a feature, made with flags 0 on first use. Cells are never
  // removed, so the address stays valid for the module's life.
  static DWORD* AddFeature(const std::wstring& featureName);

  // The feature names in the order of their first registration.
  static std::vector<std::wstring> GetFeatureNames();

  // printf-style formatting of any length, with the Windows rules for wide
  // formats (%s is a wide string, %S a narrow one). An invalid format gives an
  // empty string.
  static std::wstring Format(const wchar_t* format, ...);
  static std::wstring FormatV(const wchar_t* format, va_list args);

  // Local time as "%Y-%m-%d %H:%M:%S" followed by ":" and three digits of
  // milliseconds, for example 2024-03-05 14:07:09:045.
  static std::wstring GetTimeStamp();

  // Up to ten bytes as 0x01,0x02,0xA0; more than ten bytes end the tenth with
  // " (...)"; a count of 0 or less gives an empty string.
  static std::wstring FormatHexBytes(const BYTE* data, int count);

  // Number of live log objects of the module.
  static int InstanceCount();
};

// The time stamp of a given moment (seconds since the epoch, shown in local
// time, and a millisecond part): the formatting step of GetTimeStamp.
std::wstring FormatLogTimeStamp(std::time_t seconds, int milliseconds);

// The holder of the module's current log object. It hands out shared
// references under its lock, so a caller that got the log object keeps it
// alive until it is done with it, even when the sink thread withdraws it at
// the same moment; the object is deleted when its last reference goes.
class CLogInterfacePtr {
 public:
  CLogInterfacePtr() = default;
  CLogInterfacePtr(const CLogInterfacePtr&) = delete;
  CLogInterfacePtr& operator=(const CLogInterfacePtr&) = delete;

  std::shared_ptr<CLogInterface> Get() const;
  void Set(std::shared_ptr<CLogInterface> log);
  void Reset();
  explicit operator bool() const { return static_cast<bool>(Get()); }

 private:
  mutable std::mutex m_lock;
  std::shared_ptr<CLogInterface> m_log;
};

// The module's one holder.
CLogInterfacePtr* GetModuleLogHolder();
