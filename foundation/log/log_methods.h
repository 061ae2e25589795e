// The log-method family: the fifteen virtual operations and the few members
// that every logging class carries. The family gives a class its feature name
// (its name in the diagnostics configuration) and a data feature name (the
// same followed by ".Data"), registers both with the module's log object the
// first time one is present, answers the flag tests that callers make before
// they format anything, sends lines at the three levels under either name and
// writes large texts to dump files whose names are logged in their place.
//
// A class takes the family with FV_LOG_METHOD_FAMILY(L"Feature name") at the
// start of its body. A class that derives from another logging class declares
// the family again with its own name; the most derived declaration then
// answers every family call of the object. The pattern at a logging site:
//
//   if ((_getFeatureFlag() & LogEntryError) && GetLogObject()) _LogFmtError(L"...", ...);
//   if ((_getDataFlag() & LogEntryInfo) && GetLogObject()) _LogDataFmtInfo(L"...", ...);
//
// GetLogObject hands out a shared reference to the current log object, so a
// line in progress keeps the object alive while the sink withdraws it.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include "foundation/log/log_interface.h"

// Empties a log holder pointer: every logging class's destructor runs it, so
// nothing reaches the log object once the class has begun to go.
void ResetLogObjectRef(CLogInterfacePtr*& holder);

// The members of the family and the work behind its operations.
class CLogMethodState {
 public:
  // className is the feature name the family registers.
  explicit CLogMethodState(const wchar_t* className);
  ~CLogMethodState();
  CLogMethodState(const CLogMethodState&) = default;
  CLogMethodState& operator=(const CLogMethodState&) = default;

  void SetLogObject2(CLogInterfacePtr* holder);
  // Formats and sends one line. `operation` names the family operation in the
  // debugger report of a failure.
  void LogV(DWORD level, bool data, const wchar_t* operation, const wchar_t* format, va_list args);
  DWORD GetFeatureFlag();
  DWORD GetDataFlag() const;
  std::shared_ptr<CLogInterface> GetLogObject();
  const std::wstring& GetFeatureName() const { return m_featureName; }
  const std::wstring& GetDataFeatureName() const { return m_dataFeatureName; }
  void LogLargeFile(const wchar_t* tag, const wchar_t* text, const wchar_t* extension, LogEntryClass cls);

  // The cells a function trace reads: the registered cell, or the default
  // flags while the feature is not registered.
  const DWORD* FeatureFlagsCell() const { return m_featureCell ? m_featureCell : &m_defaultFlags; }
  const DWORD* DataFlagsCell() const { return m_dataCell ? m_dataCell : &m_defaultFlags; }

 private:
  void Log(DWORD level, bool data, const wchar_t* format, ...);
  std::wstring WriteDumpFile(const wchar_t* tag, const wchar_t* text, const wchar_t* extension);

  CLogInterfacePtr* m_logHolder;
  DWORD m_defaultFlags = 0;
  DWORD* m_featureCell = nullptr;
  DWORD* m_dataCell = nullptr;
  std::wstring m_featureName;
  std::wstring m_dataFeatureName;
  int m_dumpCounter = 0;
  std::wstring m_dumpPrefix;
  bool m_dumpsAvailable = false;
  bool m_registered = false;
  std::wstring m_className;
};

#define FV_LOG_FORWARD_(level, data, operation)                         \
  va_list fv_log_args_;                                                 \
  va_start(fv_log_args_, format);                                       \
  m_logMethods.LogV(level, data, operation, format, fv_log_args_);      \
  va_end(fv_log_args_)

// The fifteen operations in their order, then the accessor that function
// traces use to reach the cells of the answering family. Ends in private:.
#define FV_LOG_METHOD_FAMILY(featureName)                                                                        \
 public:                                                                                                         \
  virtual void SetLogObject2(CLogInterfacePtr* holder) { m_logMethods.SetLogObject2(holder); }                   \
  virtual void _LogFmtError(const wchar_t* format, ...) { FV_LOG_FORWARD_(1, false, L"_LogFmtError"); }          \
  virtual void _LogFmtWarn(const wchar_t* format, ...) { FV_LOG_FORWARD_(2, false, L"_LogFmtWarn"); }            \
  virtual void _LogFmtInfo(const wchar_t* format, ...) { FV_LOG_FORWARD_(4, false, L"_LogFmtInfo"); }            \
  virtual void _LogDataFmtError(const wchar_t* format, ...) { FV_LOG_FORWARD_(1, true, L"_LogDataFmtError"); }   \
  virtual void _LogDataFmtWarn(const wchar_t* format, ...) { FV_LOG_FORWARD_(2, true, L"_LogDataFmtWarn"); }     \
  virtual void _LogDataFmtInfo(const wchar_t* format, ...) { FV_LOG_FORWARD_(4, true, L"_LogDataFmtInfo"); }     \
  virtual DWORD _getFeatureFlag() { return m_logMethods.GetFeatureFlag(); }                                      \
  virtual DWORD _getDataFlag() { return m_logMethods.GetDataFlag(); }                                            \
  virtual std::shared_ptr<CLogInterface> GetLogObject() { return m_logMethods.GetLogObject(); }                  \
  virtual const std::wstring& GetFeatureName() { return m_logMethods.GetFeatureName(); }                         \
  virtual const std::wstring& GetDataFeatureName() { return m_logMethods.GetDataFeatureName(); }                 \
  virtual void _LogLargeFile(const wchar_t* tag, const wchar_t* text, const wchar_t* extension,                  \
                             LogEntryClass cls) {                                                                \
    m_logMethods.LogLargeFile(tag, text, extension, cls);                                                        \
  }                                                                                                              \
  virtual void _LogDataFile(const wchar_t* tag, const wchar_t* text, LogEntryClass cls) {                        \
    _LogLargeFile(tag, text, L"txt", cls);                                                                       \
  }                                                                                                              \
  virtual void _LogDataFileXML(const wchar_t* tag, const wchar_t* text, LogEntryClass cls) {                     \
    _LogLargeFile(tag, text, L"xml", cls);                                                                       \
  }                                                                                                              \
  virtual CLogMethodState& _getLogMethods() { return m_logMethods; }                                             \
                                                                                                                 \
 private:                                                                                                        \
  CLogMethodState m_logMethods{featureName}

// A family on its own: the module-level family of a library's exports, and
// any code that logs without a class of its own.
class CLogMethods {
  FV_LOG_METHOD_FAMILY(L"");

 public:
  explicit CLogMethods(const wchar_t* featureName) : m_logMethods(featureName) {}
  virtual ~CLogMethods() = default;
};
