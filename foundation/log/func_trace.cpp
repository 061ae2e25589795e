/*
 * Writes the lines of one traced call: the constructor sends the entry line, the binders store the
 * address of the result and may send the inputs, and the destructor sends the recorded outputs and
 * then the exit line. The object holds raw pointers to the caller's variables, names and flag
 * cells, so these must outlive it, while a shared reference keeps the log object alive. Flag cells
 * are read anew at each test, so a change during the call can decide whether the parameter lines
 * appear.
 */
#include "foundation/log/func_trace.h"

#include <cstdint>
#include <cstring>

#include "foundation/log/log_platform.h"

namespace {

// Copies the bytes out, because the untyped pointer promises neither alignment nor a type that may
// be read through a cast.
template <class T>
T read_value(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

}  // namespace

CFuncTrace::CFuncTrace(const wchar_t* functionName, std::shared_ptr<CLogInterface> log,
                       const std::wstring* featureName, const DWORD* featureFlags,
                       const std::wstring* dataFeatureName, const DWORD* dataFlags)
    : m_log(std::move(log)),
      m_featureName(featureName),
      m_dataFeatureName(dataFeatureName),
      m_featureFlags(featureFlags),
      m_functionName(functionName ? functionName : L""),
      m_dataFlags(dataFlags) {
  if (m_featureFlags && (LoadFlagCell(m_featureFlags) & LogEntryInfo)) {
    try {
      Write(LogEntryInfo, m_featureName, m_functionName + L" Entered.");
    } catch (...) {
      // A failing log object must not break the traced call.
    }
  }
}

// Both writers swallow their own exceptions, since one leaving a destructor would end the program.
CFuncTrace::~CFuncTrace() {
  WriteOutParams();
  WriteExit();
  m_outParams.clear();
}

// Sends one line and lets failures through, so each caller catches around it. The temporary time
// stamp lives until the Log call returns.
void CFuncTrace::Write(DWORD level, const std::wstring* feature, const std::wstring& text) const {
  if (!m_log) return;
  static const std::wstring kNone;
  m_log->Log(level, fvlog::CurrentProcessId(), fvlog::CurrentThreadId(), CLogInterface::GetTimeStamp().c_str(),
             (feature ? *feature : kNone).c_str(), text.c_str());
}

void CFuncTrace::LogParams(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogParamsV(format, args);
  va_end(args);
}

void CFuncTrace::LogParamsV(const wchar_t* format, va_list args) {
  if (!m_dataFlags || !(LoadFlagCell(m_dataFlags) & LogEntryInfo)) return;
  try {
    Write(LogEntryInfo, m_dataFeatureName, m_functionName + L": " + CLogInterface::FormatV(format, args));
  } catch (...) {
    // Nothing is written when the line cannot be built or sent.
  }
}

// A macro rather than a function, because va_start must run in the variadic function itself. The
// address is stored before the format is tested, so a null format binds the result without writing
// a line.
#define FV_TRACE_BIND_(slot)           \
  slot = result;                       \
  if (format) {                        \
    va_list args;                      \
    va_start(args, format);            \
    LogParamsV(format, args);          \
    va_end(args);                      \
  }

void CFuncTrace::TraceParams(const DWORD* result, const wchar_t* format, ...) { FV_TRACE_BIND_(m_resultDword) }
void CFuncTrace::TraceParamsBool(const bool* result, const wchar_t* format, ...) { FV_TRACE_BIND_(m_resultBool) }
void CFuncTrace::TraceParamsInt(const int* result, const wchar_t* format, ...) { FV_TRACE_BIND_(m_resultInt) }
void CFuncTrace::TraceParamsString(const std::wstring* result, const wchar_t* format, ...) {
  FV_TRACE_BIND_(m_resultString)
}
void CFuncTrace::TraceParamsPtr(const void* result, const wchar_t* format, ...) { FV_TRACE_BIND_(m_resultPtr) }
void CFuncTrace::TraceParamsHex(const DWORD* result, const wchar_t* format, ...) { FV_TRACE_BIND_(m_resultHex) }

#undef FV_TRACE_BIND_

void CFuncTrace::AddOutParams(const wchar_t* format, const void* value, int type, ...) {
  if (!format || !value) return;
  int index = 0;
  m_outParams[index++] = TraceOutParam{format, type, value};
  va_list args;
  va_start(args, type);
  for (;;) {
    const wchar_t* nextFormat = va_arg(args, const wchar_t*);
    // The list ends at the first null, and the type code is fetched only after both pointers, so
    // nothing need follow a null format.
    if (!nextFormat) break;
    const void* nextValue = va_arg(args, const void*);
    if (!nextValue) break;
    const int nextType = va_arg(args, int);
    m_outParams[index++] = TraceOutParam{nextFormat, nextType, nextValue};
  }
  va_end(args);
}

const TraceOutParam* CFuncTrace::OutParam(int index) const {
  auto found = m_outParams.find(index);
  return found == m_outParams.end() ? nullptr : &found->second;
}

// Reads the value at the width its code names, then widens it to a type that a variadic call can
// carry. The byte 0xFF is passed as 255 under code 0 and as -1 under code 1.
std::wstring CFuncTrace::FormatOutParam(const TraceOutParam& p) const {
  switch (p.type) {
    case 0:
    case 2:
      return CLogInterface::Format(p.format, static_cast<unsigned>(read_value<std::uint8_t>(p.value)));
    case 1:
      return CLogInterface::Format(p.format, static_cast<int>(read_value<std::int8_t>(p.value)));
    case 3:
      return CLogInterface::Format(p.format, static_cast<unsigned>(read_value<std::uint16_t>(p.value)));
    case 4:
    case 6:
      return CLogInterface::Format(p.format, read_value<std::uint32_t>(p.value));
    case 5:
      return CLogInterface::Format(p.format, static_cast<int>(read_value<std::int16_t>(p.value)));
    case 7:
      return CLogInterface::Format(p.format, static_cast<double>(read_value<float>(p.value)));
    case 8:
      return CLogInterface::Format(p.format, read_value<double>(p.value));
    case 9:
      return CLogInterface::Format(p.format, read_value<std::int64_t>(p.value));
    case 10:
    case 12:
      return CLogInterface::Format(p.format, read_value<std::uintptr_t>(p.value));
    case 11:
      return CLogInterface::Format(p.format, static_cast<const std::wstring*>(p.value)->c_str());
    default:
      return L"[Unknown Param Type]";
  }
}

void CFuncTrace::WriteOutParams() const {
  if (!m_dataFlags || !(LoadFlagCell(m_dataFlags) & LogEntryInfo)) return;
  std::wstring text;
  try {
    text = m_functionName + L": ";
    std::size_t written = 0;
    // The map is walked by index, so values appear in index order; with three of them, a comma
    // follows the first two only.
    for (const auto& [index, param] : m_outParams) {
      text += FormatOutParam(param);
      if (++written < m_outParams.size()) text += L", ";
    }
    if (!m_outParams.empty()) Write(LogEntryInfo, m_dataFeatureName, text);
  } catch (...) {
    try {
      // The text still holds the parameters formatted before the failure, so they are sent at
      // error level with this mark.
      text += L" Exception Caught.";
      Write(LogEntryError, m_dataFeatureName, text);
    } catch (...) {
      try {
        Write(LogEntryError, m_featureName, L"Unhandled exception while trying to log output paramters");
      } catch (...) {
      }
    }
  }
}

// Tests no flag, so the exit line is attempted whenever a log object is held.
void CFuncTrace::WriteExit() const {
  std::wstring text;
  try {
    text = m_functionName + L" Exited";
    // The first bound pointer in this fixed order supplies the value, whatever order the binders
    // ran in.
    if (m_resultDword)
      text += CLogInterface::Format(L": (0x%08X)", *m_resultDword);
    else if (m_resultBool)
      text += CLogInterface::Format(L": (%s)", *m_resultBool ? L"TRUE" : L"FALSE");
    else if (m_resultInt)
      text += CLogInterface::Format(L": (%d)", *m_resultInt);
    else if (m_resultString)
      text += CLogInterface::Format(L": (%s)", m_resultString->c_str());
    else if (m_resultPtr)
      text += CLogInterface::Format(L": (0x%8X)", static_cast<unsigned>(read_value<std::uintptr_t>(m_resultPtr)));
    else if (m_resultHex)
      text += CLogInterface::Format(L": (0x%8X)", *m_resultHex);
    else if (m_resultWord)
      text += CLogInterface::Format(L": (0x%4X)", static_cast<unsigned>(*m_resultWord));
    else if (m_resultFloat)
      text += CLogInterface::Format(L": (%f)", static_cast<double>(*m_resultFloat));
    else
      text += L".";
  } catch (...) {
    try {
      Write(LogEntryError, m_featureName, L"Unhandled exception while trying to log return code");
    } catch (...) {
    }
  }
  try {
    // Still runs after a failure above; if formatting the value threw, the line carries just the
    // function name and "Exited".
    Write(LogEntryInfo, m_featureName, text);
  } catch (...) {
  }
}
