/*
 * Turns an LLD error code into the small XML result with the code and a description.
 * BuildResultErrorXml first asks GetFixedLLDErrorText for a text from the constant table, then the
 * session, and falls back to a general phrase when neither applies.
 */
#include "driver/settings/lld_result.h"

#include "driver/log_sites.h"
#include "foundation/log/func_trace.h"

namespace {

struct FixedText {
  LLDError code;
  const wchar_t* text;
};

constexpr FixedText kFixedTexts[] = {
    {LLD_ERR_CANNOT_CONNECT, L"Cannot connect to the scanner."},
    {LLD_ERR_TIMEOUT, L"The scanner did not respond within a specified time period."},
    {LLD_ERR_UNEXPECTED, L"The LLD has stopped responding or an unexpected error has occurred."},
    {LLD_ERR_INVALID_HANDLE, L"An invalid device handle has been passed to the LLD."},
    {LLD_ERR_INVALID_XML, L"An invalid XML string has been passed to the LLD."},
    {LLD_ERR_INVALID_PARAMETER, L"An LLD function has received an invalid parameter."},
    {LLD_ERR_INVALID_XML_VALUE, L"An XML string has an invalid value."},
    {LLD_ERR_WRONG_SEQUENCE, L"Wrong command sequence"},
    {LLD_ERR_IN_USE, L"The scanner is in use by another application."},
    {LLD_ERR_OUT_OF_MEMORY, L"The LLD cannot allocate enough memory to complete the operation."},
    {LLD_ERR_NOT_IMPLEMENTED, L"The requested function is not implemented in the LLD."},
    {LLD_ERR_LAMP_WARMING, L"The scanner lamp is warming up."},
    {LLD_ERR_VALUE_ADJUSTED,
     L"The LLD accepted the settings but at least one value was adjusted to an allowed value."},
    {LLD_ERR_JAMMED, L"An item is jammed in the scanner."},
    {LLD_ERR_ADF_CABLE, L"The ADF cable is not securely plugged into the base of the scanner."},
};

}  // namespace

// Searches the table in order and returns a string literal that the caller must not free. Null
// means the code has no fixed text, which BuildResultErrorXml takes as the cue to ask the session.
const wchar_t* GetFixedLLDErrorText(LLDError code) {
  for (const FixedText& entry : kFixedTexts)
    if (entry.code == code) return entry.text;
  return nullptr;
}

// Both pointers may be null: without apiLog nothing is traced, and without a session a code
// outside the table is described as "Unknown Error Code".
std::wstring BuildResultErrorXml(ILLDErrorTextSource* session, LLDError code, CLogMethods* apiLog) {
  // Must be declared before the trace, which receives its address.
  std::wstring result;
  CFuncTraceHolder trace;
  if (apiLog) {
    BeginFuncTrace(trace, L"GetLastError", *apiLog);
    if (trace && (apiLog->_getDataFlag() & LogEntryInfo) && apiLog->GetLogObject())
      trace->TraceParamsString(&result, L"pLLD = 0x%X, error = %d", LogPtr(session), static_cast<int>(code));
  }

  std::wstring description = L"Unknown Error Code";
  // The fixed text wins even when a session is given, so a session cannot reword a code such as
  // LLD_ERR_JAMMED.
  if (const wchar_t* fixed = GetFixedLLDErrorText(code))
    description = fixed;
  else if (session)
    description = session->GetLastErrorString(code);

  result = L"<Result><ErrorCode>" + std::to_wstring(static_cast<int>(code)) + L"</ErrorCode><Description>" +
           description + L"</Description></Result>";
  return result;
}
