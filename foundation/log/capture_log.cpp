/*
 * Stores received log lines in memory under one mutex and can refuse chosen lines by throwing.
 * Readers get copies, so a later Log or Clear does not disturb what they hold. The scope class
 * publishes its log in the module's holder and leaves that holder empty at the end.
 */
#include "foundation/log/capture_log.h"

#include <stdexcept>

void CCaptureLog::Log(DWORD level, DWORD pid, DWORD tid, const wchar_t* timeStamp, const wchar_t* featureName,
                      const wchar_t* message) {
  CapturedLogLine line;
  line.level = level;
  line.pid = pid;
  line.tid = tid;
  line.timeStamp = timeStamp ? timeStamp : L"";
  line.feature = featureName ? featureName : L"";
  line.message = message ? message : L"";
  std::lock_guard<std::mutex> guard(m_lock);
  // A refused line is not stored. With a count of 2, two matches throw while it falls to 0 and the
  // third is kept; a negative count is never lowered, so it does not run out.
  if (!m_throwOn.empty() && m_throwTimes != 0 && line.message.find(m_throwOn) != std::wstring::npos) {
    if (m_throwTimes > 0) --m_throwTimes;
    throw std::runtime_error("log line refused");
  }
  m_lines.push_back(std::move(line));
}

std::vector<CapturedLogLine> CCaptureLog::Lines() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lines;
}

std::vector<std::wstring> CCaptureLog::Messages() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::wstring> out;
  for (const auto& line : m_lines) out.push_back(line.message);
  return out;
}

void CCaptureLog::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_lines.clear();
}

void CCaptureLog::ThrowOn(std::wstring text, int times) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_throwOn = std::move(text);
  m_throwTimes = times;
}

void CCaptureLog::SetFlags(const std::wstring& feature, DWORD flags) { StoreFlagCell(AddFeature(feature), flags); }

ScopedCaptureLog::ScopedCaptureLog() : m_log(std::make_shared<CCaptureLog>()) { GetModuleLogHolder()->Set(m_log); }

ScopedCaptureLog::~ScopedCaptureLog() { GetModuleLogHolder()->Reset(); }
