// The Result XML of every request: the code and its English text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/settings/lld_result.h"
#include "foundation/log/capture_log.h"

namespace {

// A session whose engine answers every code with a text of its own.
class FakeSession : public ILLDErrorTextSource {
 public:
  // Records each code it is asked for, so tests can check whether the engine was consulted and not
  // just which text came back.
  std::wstring GetLastErrorString(LLDError code) override {
    asked.push_back(code);
    return code == 0 ? L"OK" : L"engine text " + std::to_wstring(code);
  }
  std::vector<LLDError> asked;
};

// Builds the expected XML. The wide signed parameter takes both unsigned codes such as 32778 and
// the -1 expected for 0xFFFFFFFF.
std::wstring Xml(long long code, const std::wstring& text) {
  return L"<Result><ErrorCode>" + std::to_wstring(code) + L"</ErrorCode><Description>" + text +
         L"</Description></Result>";
}

// A fixed text wins over the engine: the same XML must come out with and without a session, and
// the session must not be asked at all.
TEST(ResultXml, FixedTextsWithAndWithoutSession) {
  struct Case {
    LLDError code;
    const wchar_t* text;
  } cases[] = {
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
  FakeSession session;
  for (const Case& c : cases) {
    const std::wstring expected = Xml(c.code, c.text);
    EXPECT_EQ(BuildResultErrorXml(nullptr, c.code), expected) << c.code;
    EXPECT_EQ(BuildResultErrorXml(&session, c.code), expected) << c.code;
  }
  // The session's engine is never asked for a code with a fixed text.
  EXPECT_TRUE(session.asked.empty());
  // Spelled out in full without the Xml helper, so a mistake shared by helper and code would still
  // show. The hexadecimal code 0x800A appears as decimal 32778.
  EXPECT_EQ(BuildResultErrorXml(nullptr, 0x800A), L"<Result><ErrorCode>32778</ErrorCode><Description>The requested "
                                                  L"function is not implemented in the LLD.</Description></Result>");
}

// Codes without a fixed text depend on the session. Even code 0 reads "Unknown Error Code" when
// there is none, and "OK" only because the engine says so.
TEST(ResultXml, OtherCodesTakeTheEngineTextOnlyWithASession) {
  FakeSession session;
  struct Case {
    LLDError code;
    std::wstring withoutSession;
    std::wstring withSession;
  } cases[] = {
      {0, L"Unknown Error Code", L"OK"},
      {68, L"Unknown Error Code", L"engine text 68"},
      {7, L"Unknown Error Code", L"engine text 7"},
      {0x800D, L"Unknown Error Code", L"engine text 32781"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildResultErrorXml(nullptr, c.code), Xml(c.code, c.withoutSession)) << c.code;
    EXPECT_EQ(BuildResultErrorXml(&session, c.code), Xml(c.code, c.withSession)) << c.code;
  }
  // Each code was passed on unchanged and asked for exactly once, in the order of the cases; the
  // calls without a session add nothing.
  EXPECT_EQ(session.asked, (std::vector<LLDError>{0, 68, 7, 0x800D}));
  // The code is written as a signed number.
  EXPECT_EQ(BuildResultErrorXml(nullptr, 0xFFFFFFFF), Xml(-1, L"Unknown Error Code"));
}

TEST(ResultXml, TracedInTheApiContext) {
  ScopedCaptureLog log;
  // Both the context and its Data companion are switched on before the call, as the message list
  // below is compared as a whole.
  CCaptureLog::SetFlags(L"FV7310 LLD API", 7);
  CCaptureLog::SetFlags(L"FV7310 LLD API.Data", 7);
  CLogMethods api(L"FV7310 LLD API");
  const std::wstring xml = BuildResultErrorXml(nullptr, LLD_ERR_IN_USE, &api);
  // The missing session is traced as 0x0 and the code in decimal, 32776 for LLD_ERR_IN_USE. The
  // exit message repeats the complete XML that was returned, so trace and result must agree.
  EXPECT_EQ(log->Messages(), (std::vector<std::wstring>{L"GetLastError Entered.",
                                                        L"GetLastError: pLLD = 0x0, error = 32776",
                                                        L"GetLastError Exited: (" + xml + L")"}));
}

}  // namespace
