#include "foundation/log/log_methods.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/log/log_platform.h"
#include "pal/base/utf.h"

namespace {

// Size of the name buffers of the dump files, terminator included; a longer
// name is cut to fit.
constexpr std::size_t kDumpNameBuffer = 2048;

// Number of names a dump tries before it gives up, when files of that name
// exist already (another object registered in the same second, or a name
// taken by someone else).
constexpr int kDumpNameAttempts = 1000;

void cut_to_buffer(std::wstring& text) {
  if (text.size() > kDumpNameBuffer - 1) text.resize(kDumpNameBuffer - 1);
}

// The file content: the text in the system's narrow form, each line feed
// written as carriage return and line feed, as a text-mode file holds it.
std::string dump_content(const wchar_t* text) {
  const std::string utf8 = pal::to_utf8(text);
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 16);
  for (char c : utf8) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void ResetLogObjectRef(CLogInterfacePtr*& holder) { holder = nullptr; }

CLogMethodState::CLogMethodState(const wchar_t* className)
    : m_logHolder(GetModuleLogHolder()), m_className(className ? className : L"") {}

CLogMethodState::~CLogMethodState() { ResetLogObjectRef(m_logHolder); }

void CLogMethodState::SetLogObject2(CLogInterfacePtr* holder) {
  m_logHolder = holder;
  m_registered = false;
}

std::shared_ptr<CLogInterface> CLogMethodState::GetLogObject() {
  if (!m_logHolder) return nullptr;
  std::shared_ptr<CLogInterface> log = m_logHolder->Get();
  if (!m_registered && log) {
    m_featureName = m_className;
    m_featureCell = log->RegisterFeature(m_featureName);
    m_dataFeatureName = m_featureName + L".Data";
    m_dataCell = log->RegisterFeature(m_dataFeatureName);
    std::wstring folder;
    if (fvlog::DumpFolder(folder)) {
      const SYSTEMTIME st = fvlog::SystemTimeUtc();
      m_dumpPrefix = CLogInterface::Format(L"%s\\%04d-%02d-%02d %02d.%02d.%02d", folder.c_str(), st.wYear, st.wMonth,
                                           st.wDay, st.wHour, st.wMinute, st.wSecond);
      cut_to_buffer(m_dumpPrefix);
      m_dumpsAvailable = true;
    }
    m_registered = true;
  }
  return log;
}

DWORD CLogMethodState::GetFeatureFlag() {
  if (m_featureCell) return LoadFlagCell(m_featureCell);
  if (m_logHolder && m_logHolder->Get() && GetLogObject() && m_featureCell) {
    const DWORD flags = LoadFlagCell(m_featureCell);
    if (flags != 0) return flags;
  }
  return m_defaultFlags;
}

DWORD CLogMethodState::GetDataFlag() const { return m_dataCell ? LoadFlagCell(m_dataCell) : m_defaultFlags; }

void CLogMethodState::LogV(DWORD level, bool data, const wchar_t* operation, const wchar_t* format, va_list args) {
  try {
    std::shared_ptr<CLogInterface> log = GetLogObject();
    if (!log) return;
    const std::wstring text = CLogInterface::FormatV(format, args);
    const std::wstring& feature = data ? m_dataFeatureName : m_featureName;
    log->Log(level, fvlog::CurrentProcessId(), fvlog::CurrentThreadId(), CLogInterface::GetTimeStamp().c_str(),
             feature.c_str(), text.c_str());
  } catch (...) {
    const std::wstring report = std::wstring(L"Unhandled exception in ") + operation + L"\n";
    fvlog::DebugOutput(report.c_str());
  }
}

void CLogMethodState::Log(DWORD level, bool data, const wchar_t* format, ...) {
  static const wchar_t* const kOperations[2][3] = {
      {L"_LogFmtError", L"_LogFmtWarn", L"_LogFmtInfo"},
      {L"_LogDataFmtError", L"_LogDataFmtWarn", L"_LogDataFmtInfo"},
  };
  const int index = level == 1 ? 0 : level == 2 ? 1 : 2;
  va_list args;
  va_start(args, format);
  LogV(level, data, kOperations[data ? 1 : 0][index], format, args);
  va_end(args);
}

void CLogMethodState::LogLargeFile(const wchar_t* tag, const wchar_t* text, const wchar_t* extension,
                                   LogEntryClass cls) {
  if (!tag || !text || !extension || !m_dumpsAvailable) return;
  std::wstring fileName;
  if (*text) {
    fileName = WriteDumpFile(tag, text, extension);
  } else if ((GetFeatureFlag() & LogEntryInfo) && GetLogObject()) {
    Log(LogEntryInfo, false, L"<NULLSTRING>");
  }
  if (cls == LogEntryError || cls == LogEntryWarning || cls == LogEntryInfo)
    Log(cls, true, L"LARGE FILE %s", fileName.c_str());
}

// Writes one dump file and returns its name. The file is created exclusively,
// never through a symbolic link, and readable by its owner only. When a file
// of the name exists already, the next number is taken, so two objects that
// registered in the same second do not overwrite each other's dumps. When the
// folder is missing the name is still returned (the line naming it is logged).
std::wstring CLogMethodState::WriteDumpFile(const wchar_t* tag, const wchar_t* text, const wchar_t* extension) {
  std::wstring name;
  for (int attempt = 0; attempt < kDumpNameAttempts; ++attempt) {
    name = CLogInterface::Format(L"%s-%04d-%s-%s.%s", m_dumpPrefix.c_str(), m_dumpCounter++, m_featureName.c_str(),
                                 tag, extension);
    cut_to_buffer(name);
    const std::string path = fvlog::NativePath(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_all(fd, dump_content(text));
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) break;
  }
  return name;
}
