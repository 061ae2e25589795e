// A log object that keeps the lines it receives, for tests of every component
// that logs. Install it in the module's holder (ScopedCaptureLog does that for
// a scope) and set the flags of the features under test with SetFlags, as the
// diagnostics sink would.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/log_interface.h"

struct CapturedLogLine {
  DWORD level = 0;
  DWORD pid = 0;
  DWORD tid = 0;
  std::wstring timeStamp;
  std::wstring feature;
  std::wstring message;
};

class CCaptureLog : public CLogInterface {
 public:
  void Log(DWORD level, DWORD pid, DWORD tid, const wchar_t* timeStamp, const wchar_t* featureName,
           const wchar_t* message) override;

  std::vector<CapturedLogLine> Lines() const;
  // The messages alone, in order.
  std::vector<std::wstring> Messages() const;
  void Clear();

  // Makes Log raise std::runtime_error for lines whose message contains the
  // text (empty: never), at most `times` times (negative: every time), to
  // exercise the failure paths of logging code.
  void ThrowOn(std::wstring text, int times = -1);

  // Sets a feature's flag cell, as the diagnostics sink does.
  static void SetFlags(const std::wstring& feature, DWORD flags);

 private:
  mutable std::mutex m_lock;
  std::vector<CapturedLogLine> m_lines;
  std::wstring m_throwOn;
  int m_throwTimes = 0;
};

// Publishes a CCaptureLog in the module's holder for the life of the scope.
class ScopedCaptureLog {
 public:
  ScopedCaptureLog();
  ~ScopedCaptureLog();
  ScopedCaptureLog(const ScopedCaptureLog&) = delete;
  ScopedCaptureLog& operator=(const ScopedCaptureLog&) = delete;

  CCaptureLog& operator*() const { return *m_log; }
  CCaptureLog* operator->() const { return m_log.get(); }
  const std::shared_ptr<CCaptureLog>& get() const { return m_log; }

 private:
  std::shared_ptr<CCaptureLog> m_log;
};
