#include "foundation/log/log_interface.h"

#include <chrono>
#include <cwchar>
#include <map>

#include "foundation/log/log_platform.h"

namespace {

// The module's feature table. The lock is a plain module static that lives as
// long as the table, so a registration never meets a lock that is not there
// (also when no log object exists at that moment).
struct FeatureTable {
  std::mutex lock;
  std::map<std::wstring, DWORD> cells;
  std::vector<std::wstring> names;
};

FeatureTable& table() {
  static FeatureTable instance;
  return instance;
}

std::atomic<int> g_instances{0};

}  // namespace

CLogInterface::CLogInterface() { ++g_instances; }

CLogInterface::~CLogInterface() { --g_instances; }

int CLogInterface::InstanceCount() { return g_instances.load(); }

DWORD* CLogInterface::RegisterFeature(std::wstring featureName) { return AddFeature(featureName); }

DWORD* CLogInterface::AddFeature(const std::wstring& featureName) {
  FeatureTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.cells.find(featureName);
  if (found != t.cells.end()) return &found->second;
  auto inserted = t.cells.emplace(featureName, 0).first;
  t.names.push_back(featureName);
  return &inserted->second;
}

std::vector<std::wstring> CLogInterface::GetFeatureNames() {
  FeatureTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.names;
}

std::wstring CLogInterface::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatV(format, args);
  va_end(args);
  return text;
}

std::wstring CLogInterface::FormatV(const wchar_t* format, va_list args) {
  std::wstring text;
  if (!fvlog::FormatWide(text, format, args)) text.clear();
  return text;
}

std::wstring FormatLogTimeStamp(std::time_t seconds, int milliseconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  wchar_t buffer[40] = {};
  if (std::wcsftime(buffer, 40, L"%Y-%m-%d %H:%M:%S", &local) == 0) buffer[0] = L'\0';
  wchar_t ms[8] = {};
  std::swprintf(ms, 8, L":%03d", milliseconds % 1000);
  return std::wstring(buffer) + ms;
}

std::wstring CLogInterface::GetTimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return FormatLogTimeStamp(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000));
}

std::wstring CLogInterface::FormatHexBytes(const BYTE* data, int count) {
  std::wstring out;
  if (!data || count <= 0) return out;
  const int shown = count < 10 ? count : 10;
  for (int i = 0; i < shown; ++i) {
    const bool last = i == shown - 1;
    const wchar_t* pattern = !last ? L"0x%02X," : (count <= 10 ? L"0x%02X" : L"0x%02X (...)");
    wchar_t item[16] = {};
    std::swprintf(item, 16, pattern, static_cast<unsigned>(data[i]));
    out += item;
  }
  return out;
}

std::shared_ptr<CLogInterface> CLogInterfacePtr::Get() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_log;
}

void CLogInterfacePtr::Set(std::shared_ptr<CLogInterface> log) {
  std::shared_ptr<CLogInterface> previous;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    previous = std::move(m_log);
    m_log = std::move(log);
  }
  // The previous object (if this was its last reference) goes outside the lock.
}

void CLogInterfacePtr::Reset() { Set(nullptr); }

CLogInterfacePtr* GetModuleLogHolder() {
  // Goes when the module unloads; a log object still published then is
  // released with it.
  static CLogInterfacePtr holder;
  return &holder;
}
