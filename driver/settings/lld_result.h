// The Result XML: every driver request hands its caller the result code
// together with an English description in a small document,
//
//   <Result><ErrorCode>32778</ErrorCode><Description>...</Description></Result>
//
// The driver's own codes (0x8000 to 0x800C) and codes 2 and 75 have fixed
// texts here; every other code takes the text of the session's scanner
// engine when a session is given, else "Unknown Error Code".
#pragma once

#include <string>

#include "driver/engine/lld_error.h"
#include "foundation/log/log_methods.h"

// What the Result XML asks of a session: the engine family's text of a code
// (CKPXTessalineLLD::GetLastErrorString, over the command layer's text table).
class ILLDErrorTextSource {
 public:
  virtual std::wstring GetLastErrorString(LLDError code) = 0;

 protected:
  ~ILLDErrorTextSource() = default;
};

// The fixed text of one of the fifteen codes above, or null.
const wchar_t* GetFixedLLDErrorText(LLDError code);

// The Result XML of a code. `session` may be null (requests that have none, a
// failed open). The build is traced as "GetLastError" in `apiLog`, the log
// context of the library's exports, when one is given.
std::wstring BuildResultErrorXml(ILLDErrorTextSource* session, LLDError code, CLogMethods* apiLog = nullptr);
