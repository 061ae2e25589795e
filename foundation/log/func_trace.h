// Function tracing: one line when a traced operation starts, optional lines
// with its input and output parameters, and one line when it returns, naming
// the value it returned. A traced operation makes its trace with
// FV_FUNC_TRACE, which leaves the holder empty unless (feature flags | data
// flags) has bit 2 and a log object exists; the holder deletes the trace on
// every return path, and the trace's destructor writes the exit lines.
//
//   LONG CScanner::LockScanner(LONG lPID, DWORD dwTimeout) {
//     LONG result = 0;
//     FV_FUNC_TRACE(trace, L"LockScanner");
//     if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
//       trace->TraceParamsInt(&result, L"LONG lPID = 0x%08X, DWORD dwTimeout = %d", lPID, dwTimeout);
//     ...
//   }
//
// The values behind every bound pointer are read only when the trace ends, so
// the lines show their final values.
#pragma once

#include <cstdarg>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "foundation/log/log_interface.h"
#include "foundation/log/log_methods.h"

// A recorded output parameter. Type codes and the value read through the
// pointer when the trace ends: 0 and 2 unsigned 8-bit, 1 signed 8-bit, 3
// unsigned 16-bit, 4 and 6 32-bit, 5 signed 16-bit, 7 float (passed as a
// double), 8 double, 9 64-bit integer, 10 and 12 pointer-sized, 11 a
// std::wstring (its text is passed); any other code is written as
// "[Unknown Param Type]".
struct TraceOutParam {
  const wchar_t* format = nullptr;
  int type = 0;
  const void* value = nullptr;
};

class CFuncTrace {
 public:
  // Writes the entry line when the feature flags have bit 2. The flag
  // pointers point at the live cells, so every test reads them as they are.
  CFuncTrace(const wchar_t* functionName, std::shared_ptr<CLogInterface> log, const std::wstring* featureName,
             const DWORD* featureFlags, const std::wstring* dataFeatureName, const DWORD* dataFlags);
  virtual ~CFuncTrace();
  CFuncTrace(const CFuncTrace&) = delete;
  CFuncTrace& operator=(const CFuncTrace&) = delete;

  // The input-parameter line: the function name, ": " and the text, under the
  // data feature name, when the data flags have bit 2.
  void LogParams(const wchar_t* format, ...);
  void LogParamsV(const wchar_t* format, va_list args);

  // Result binders: each stores the address of the caller's result variable
  // and, when a format is given, writes the input-parameter line.
  void TraceParams(const DWORD* result, const wchar_t* format, ...);
  void TraceParamsBool(const bool* result, const wchar_t* format, ...);
  void TraceParamsInt(const int* result, const wchar_t* format, ...);
  void TraceParamsString(const std::wstring* result, const wchar_t* format, ...);
  // `result` is the address of a pointer-sized variable (a handle, a pointer).
  void TraceParamsPtr(const void* result, const wchar_t* format, ...);
  void TraceParamsHex(const DWORD* result, const wchar_t* format, ...);

  // Records output parameters as (format, pointer, type code) triples, ended
  // by a null format or a null pointer. Every call starts again at index 0.
  void AddOutParams(const wchar_t* format, const void* value, int type, ...);

  std::size_t OutParamCount() const { return m_outParams.size(); }
  const TraceOutParam* OutParam(int index) const;

 private:
  void Write(DWORD level, const std::wstring* feature, const std::wstring& text) const;
  void WriteOutParams() const;
  void WriteExit() const;
  std::wstring FormatOutParam(const TraceOutParam& param) const;

  std::shared_ptr<CLogInterface> m_log;
  const std::wstring* m_featureName;
  const std::wstring* m_dataFeatureName;
  const DWORD* m_featureFlags;
  std::wstring m_functionName;
  const DWORD* m_dataFlags;
  const DWORD* m_resultDword = nullptr;
  const bool* m_resultBool = nullptr;
  const int* m_resultInt = nullptr;
  const std::wstring* m_resultString = nullptr;
  const void* m_resultPtr = nullptr;
  const DWORD* m_resultHex = nullptr;
  const WORD* m_resultWord = nullptr;
  const float* m_resultFloat = nullptr;
  std::map<int, TraceOutParam> m_outParams;
};

class CFuncTraceHolder {
 public:
  CFuncTraceHolder() = default;
  virtual ~CFuncTraceHolder() { Reset(); }
  CFuncTraceHolder(const CFuncTraceHolder&) = delete;
  CFuncTraceHolder& operator=(const CFuncTraceHolder&) = delete;

  // Takes ownership of a trace (deleting one held before).
  void Reset(CFuncTrace* trace = nullptr) {
    CFuncTrace* old = m_trace;
    m_trace = trace;
    delete old;
  }
  CFuncTrace* get() const { return m_trace; }
  CFuncTrace* operator->() const { return m_trace; }
  explicit operator bool() const { return m_trace != nullptr; }

 private:
  CFuncTrace* m_trace = nullptr;
};

// Makes the trace of a call into the holder when the family's flags ask for
// one and a log object exists. `family` is any object with the log-method
// family; its answering (most derived) family supplies names and cells.
template <class Family>
void BeginFuncTrace(CFuncTraceHolder& holder, const wchar_t* functionName, Family& family) {
  DWORD flags = family._getFeatureFlag();
  flags |= family._getDataFlag();
  if (!(flags & LogEntryInfo)) return;
  std::shared_ptr<CLogInterface> log = family.GetLogObject();
  if (!log) return;
  CLogMethodState& state = family._getLogMethods();
  holder.Reset(new (std::nothrow) CFuncTrace(functionName, std::move(log), &family.GetFeatureName(),
                                             state.FeatureFlagsCell(), &family.GetDataFeatureName(),
                                             state.DataFlagsCell()));
}

#define FV_FUNC_TRACE(holder, functionName) \
  CFuncTraceHolder holder;                  \
  BeginFuncTrace(holder, functionName, *this)
