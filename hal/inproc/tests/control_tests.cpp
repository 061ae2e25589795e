// The IKPXHAL side of the in-process HAL against the stub service: where each
// control word goes, the open sequence, the lock and read guards and the
// trace lines.
#include <gtest/gtest.h>

#include <regex>

#include "hal/inproc/control_word.h"
#include "hal/inproc/tests/inproc_test_support.h"
#include "pal/threads/process.h"

namespace inproctest {
namespace {

// Matches a fragment anywhere in a captured message, so a test need not know the prefix of the
// line. Messages stay until Clear, so a check that a line is absent must come before any call that
// writes it, or after a Clear.
bool HasLine(const CCaptureLog& log, const std::wstring& text) {
  for (const std::wstring& line : log.Messages())
    if (line.find(text) != std::wstring::npos) return true;
  return false;
}

TEST(ControlWord, RoutesByCodeAndFlags) {
  using fvinproc::ControlRoute;
  struct Case {
    DWORD word;
    ControlRoute route;
  };
  // The low byte is the code, the next 16 bits a value and the top byte flags. 0x00FFFF00 still
  // has code 0 and so gets the list. 0x22 and 0x23 stand on either side of the end of the standard
  // codes. A low flag bit, as in 0x01000008, leaves the route alone. With the top two bits at 10
  // the word goes to the service whatever its code, so 0x8000000E is no open request; with both
  // set it is refused.
  const Case cases[] = {
      {0x00000000u, ControlRoute::HalIdList},      {0x00000100u, ControlRoute::HalIdList},
      {0x00FFFF00u, ControlRoute::HalIdList},      {0x0000000Eu, ControlRoute::OpenScanner},
      {0x0000010Eu, ControlRoute::OpenScanner},    {0x00000001u, ControlRoute::ForwardStandard},
      {0x0000000Fu, ControlRoute::ForwardStandard}, {0x00000022u, ControlRoute::ForwardStandard},
      {0x01000008u, ControlRoute::ForwardStandard}, {0x00000023u, ControlRoute::NotImplemented},
      {0x000000FFu, ControlRoute::NotImplemented},  {0x80000000u, ControlRoute::ForwardService},
      {0x8000000Eu, ControlRoute::ForwardService},  {0xBFFFFFFFu, ControlRoute::ForwardService},
      {0xC0000000u, ControlRoute::NotImplemented},  {0xC000000Eu, ControlRoute::NotImplemented},
      {0xFFFFFFFFu, ControlRoute::NotImplemented},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fvinproc::RouteControlWord(static_cast<LONG>(c.word)), c.route) << std::hex << c.word;
  // Three unlike fields show that none leaks into its neighbour: 0x81ABCD0E gives flags 0x81,
  // value 0xABCD and code 0x0E.
  const fvinproc::ControlWord split = fvinproc::SplitControlWord(static_cast<LONG>(0x81ABCD0Eu));
  EXPECT_EQ(split.code, 0x0Eu);
  EXPECT_EQ(split.value, 0xABCDu);
  EXPECT_EQ(split.flags, 0x81u);
}

using Routing = InprocTest;

TEST_F(Routing, AnswersEachControlWordWithAndWithoutAService) {
  struct Case {
    DWORD word;
    HRESULT without;  // no service open
    HRESULT with;     // service open (answering 12 to everything forwarded)
    bool forwarded;
  };
  // Without a service the two forwarding routes differ: a standard code answers E_NOTIMPL, a word
  // with the top bit set E_FAIL. The 12 is a positive HRESULT, which shows that the service's own
  // result comes back unchanged rather than being folded into S_OK.
  const Case cases[] = {
      {0x00000000u, S_OK, S_OK, false},         {0x00000100u, S_OK, S_OK, false},
      {0x00000007u, E_NOTIMPL, 12, true},       {0x0000000Fu, E_NOTIMPL, 12, true},
      {0x00000023u, E_NOTIMPL, E_NOTIMPL, false}, {0x00000080u, E_NOTIMPL, E_NOTIMPL, false},
      {0x80000005u, E_FAIL, 12, true},          {0xC0000005u, E_NOTIMPL, E_NOTIMPL, false},
      {0xC0000000u, E_NOTIMPL, E_NOTIMPL, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Control(static_cast<LONG>(c.word)).hr, c.without) << std::hex << c.word;
  EXPECT_TRUE(stub->script.calls.empty());

  Open();
  // Set only after Open, because the open request is itself forwarded to the service and Open
  // insists on S_OK; an answer of 12 would fail it.
  stub->script.controlResult = [](LONG) { return static_cast<HRESULT>(12); };
  for (const Case& c : cases) {
    stub->script.calls.clear();
    EXPECT_EQ(Control(static_cast<LONG>(c.word)).hr, c.with) << std::hex << c.word;
    // An ASSERT, since the check below indexes calls[0].
    ASSERT_EQ(stub->script.calls.size(), c.forwarded ? 1u : 0u) << std::hex << c.word;
    // Forwarded as received: the whole control word, flags and value kept.
    if (c.forwarded) {
      EXPECT_EQ(static_cast<DWORD>(stub->script.calls[0].code), c.word);
    }
  }
}

TEST_F(Routing, HalIdListNamesTheTenServiceClasses) {
  const ControlAnswer answer = Control(0);
  ASSERT_EQ(answer.hr, S_OK);
  // The list puts 31 spaces before its elements. The tail checked below is therefore 43 characters
  // long: 31 spaces plus the 12 of the closing tag.
  const std::wstring blanks(31, L' ');
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(answer.xml.rfind(L"<HALIDList ScannerModel=\"FV7310\">" + blanks + L"<HALGUID ID=\"0\">{", 0), 0u);
  EXPECT_EQ(answer.xml.substr(answer.xml.size() - 43), blanks + L"</HALIDList>");
  const std::wregex element(L"<HALGUID ID=\"(\\d)\">(\\{[^{}]+\\})</HALGUID>");
  int n = 0;
  for (auto it = std::wsregex_iterator(answer.xml.begin(), answer.xml.end(), element); it != std::wsregex_iterator();
       ++it, ++n) {
    // Stops the test before an eleventh element could index past the class table; the count after
    // the loop catches a list that is too short.
    ASSERT_LT(n, 10);
    EXPECT_EQ((*it)[1].str(), std::to_wstring(n));
    EXPECT_EQ((*it)[2].str(), kpxhal::kHalClasses[n].clsidText);
  }
  EXPECT_EQ(n, 10);
}

TEST_F(Routing, NullOutputsFailBeforeAnything) {
  TraceEverything();
  CComBSTR out;
  CComVariant in, outVar;
  EXPECT_EQ(hal->Control(0, nullptr, nullptr, &in, &outVar), E_FAIL);
  EXPECT_EQ(hal->Control(0, nullptr, &out, nullptr, &outVar), E_FAIL);
  EXPECT_EQ(hal->Control(0, nullptr, &out, &in, nullptr), E_FAIL);
  // The list was not built for the calls that failed on a null buffer, so the caller has no string
  // to free.
  EXPECT_EQ(out.m_str, nullptr);
  const std::wstring xml = OpenXml();
  CComBSTR open(xml.c_str());
  // The request itself is valid, so only the null output can stop it, and it does so before a
  // service object is created.
  EXPECT_EQ(hal->Control(KPXHAL_CC_OPEN_SCANNER, open, nullptr, &in, &outVar), E_FAIL);
  EXPECT_EQ(stub->script.objectsCreated, 0);
  EXPECT_TRUE(HasLine(*log, L"NULL argument error"));
}

TEST_F(Routing, ServiceFailuresAreLoggedAndPositiveResultsPassQuietly) {
  TraceEverything();
  Open();
  // Code 7 fails with E_ACCESSDENIED, which is the 0x80070005 in the log line. Other codes answer
  // 170, a success value for an HRESULT, so it must be passed on without an error line.
  stub->script.controlResult = [](LONG code) { return code == 7 ? E_ACCESSDENIED : static_cast<HRESULT>(170); };
  EXPECT_EQ(Control(7).hr, E_ACCESSDENIED);
  EXPECT_TRUE(HasLine(*log, L"CKPXHALScannerInProc::raw_Control HAL Service threw exception 0x80070005 on Control"));
  // Without this the line left by code 7 would break the absence check below.
  log->Clear();
  EXPECT_EQ(Control(9).hr, 170);
  EXPECT_FALSE(HasLine(*log, L"threw exception"));
  EXPECT_EQ(Control(0x80000009u).hr, 170);
}

TEST_F(Routing, NonStandardCodeWithoutServiceSaysSo) {
  TraceEverything();
  EXPECT_EQ(Control(static_cast<LONG>(0x80000001u)).hr, E_FAIL);
  EXPECT_TRUE(HasLine(*log, L"No HAL Service opened"));
}

using OpenSequence = InprocTest;

TEST_F(OpenSequence, CreatesTheServiceRegistersTheProcessAndForwardsTheOpen) {
  TraceEverything();
  const std::wstring xml = OpenXml();
  const ControlAnswer answer = Control(KPXHAL_CC_OPEN_SCANNER, xml.c_str());
  ASSERT_EQ(answer.hr, S_OK);
  // The order matters: the service is told the process id before it sees the open request. The id
  // travels as a VT_UI4 in the input buffer with a null string, while the open request carries the
  // host's XML unchanged.
  ASSERT_EQ(stub->script.calls.size(), 2u);
  const ServiceCall& registered = stub->script.calls[0];
  EXPECT_EQ(registered.code, KPXHAL_CC_SET_PROCESS_ID);
  EXPECT_TRUE(registered.textNull);
  EXPECT_EQ(registered.bufInType, VT_UI4);
  EXPECT_EQ(registered.bufInValue, GetCurrentProcessId());
  const ServiceCall& opened = stub->script.calls[1];
  EXPECT_EQ(opened.code, KPXHAL_CC_OPEN_SCANNER);
  EXPECT_EQ(opened.text, xml);
  EXPECT_TRUE(HasLine(*log, L"HAL Service Opened - \"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}\""));
}

TEST_F(OpenSequence, RefusesRequestsThatNameNoServiceClass) {
  TraceEverything();
  struct Case {
    const wchar_t* xml;
    HRESULT hr;
    const wchar_t* line;
  };
  // The rows follow the checks in order: the XML must have a root, its text must parse as a class
  // id, and that id must belong to the HAL classes. The bare id without braces fails at the second
  // check, the foreign id at the third, with a different result code.
  const Case cases[] = {
      {nullptr, E_FAIL, L"Couldn't seek to XML root"},
      {L"not xml", E_FAIL, L"Couldn't seek to XML root"},
      {L"<HAL_CLSID>scanner</HAL_CLSID>", E_FAIL, L"Couldn't parse a CLSID from XML"},
      {L"<HAL_CLSID>0ECA00CB-38C9-494c-AED9-A3FB4880AC8A</HAL_CLSID>", E_FAIL, L"Couldn't parse a CLSID from XML"},
      // A well-formed class id of some other registered server is not opened.
      {L"<HAL_CLSID>{5D2C58A1-7F7B-4C39-9A43-2E5B1A3C0F21}</HAL_CLSID>", E_INVALIDARG,
       L"is not a HAL service class"},
  };
  for (const Case& c : cases) {
    // Neighbouring rows expect the same line, so a message left from the row before would hide a
    // missing one.
    log->Clear();
    EXPECT_EQ(Control(KPXHAL_CC_OPEN_SCANNER, c.xml).hr, c.hr) << (c.xml ? c.xml : L"null");
    EXPECT_TRUE(HasLine(*log, c.line)) << (c.xml ? c.xml : L"null");
  }
  // Has to stand before the successful opens below, which do create an object.
  EXPECT_EQ(stub->script.objectsCreated, 0);
  // White space around the class id, as a host lays the request out, is not
  // part of it; white space alone is still no class id.
  EXPECT_EQ(Control(KPXHAL_CC_OPEN_SCANNER,
                    (std::wstring(L"<HAL_CLSID>\r\n\t") + kpxhal::kHalClasses[0].clsidText + L"\r\n</HAL_CLSID>").c_str())
                .hr,
            S_OK);
  log->Clear();
  EXPECT_EQ(Control(KPXHAL_CC_OPEN_SCANNER, L"<HAL_CLSID>\r\n\t </HAL_CLSID>").hr, E_FAIL);
  EXPECT_TRUE(HasLine(*log, L"Couldn't parse a CLSID from XML"));
  // Whatever the root element is called, its text is the class.
  EXPECT_EQ(Control(KPXHAL_CC_OPEN_SCANNER, (std::wstring(L"<X>") + kpxhal::kHalClasses[0].clsidText + L"</X>").c_str()).hr,
            S_OK);
}

TEST_F(OpenSequence, AnUnregisteredServiceClassFailsToCreate) {
  TraceEverything();
  // Class 4 is in the HAL table and so passes the membership check; the failure comes from COM,
  // and its code reaches the caller unchanged.
  const std::wstring xml = OpenXml(4);
  EXPECT_EQ(Control(KPXHAL_CC_OPEN_SCANNER, xml.c_str()).hr, REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(HasLine(*log, L"Couldn't CoCreate a \"{72CEFAA2-D4EB-4162-A992-82279A566222}\""));
  // Still nothing open.
  EXPECT_EQ(Control(7).hr, E_NOTIMPL);
}

TEST_F(OpenSequence, ARefusedProcessRegistrationLeavesNoServiceOpen) {
  stub->script.controlResult = [](LONG code) { return code == KPXHAL_CC_SET_PROCESS_ID ? E_FAIL : S_OK; };
  const std::wstring xml = OpenXml();
  EXPECT_EQ(Control(KPXHAL_CC_OPEN_SCANNER, xml.c_str()).hr, E_FAIL);
  // The single call is the refused registration; the open request was not forwarded after it.
  EXPECT_TRUE(stub->script.CallsOf("Control").size() == 1u);
  // The object just created has been released, not kept half open.
  EXPECT_EQ(stub->script.objectsAlive, 0);
  EXPECT_EQ(Control(7).hr, E_NOTIMPL);

  // The next open creates the service again and registers the process.
  stub->script.controlResult = nullptr;
  stub->script.calls.clear();
  EXPECT_EQ(Control(KPXHAL_CC_OPEN_SCANNER, xml.c_str()).hr, S_OK);
  ASSERT_EQ(stub->script.calls.size(), 2u);
  EXPECT_EQ(stub->script.calls[0].code, KPXHAL_CC_SET_PROCESS_ID);
  // Two creations in all: the first object was dropped and the retry made a new one.
  EXPECT_EQ(stub->script.objectsCreated, 2);
}

TEST_F(OpenSequence, ASecondOpenOnlyForwardsForTheSameClassAndIsRefusedForAnother) {
  Open();
  stub->script.calls.clear();
  stub->script.controlResult = [](LONG code) {
    return code == KPXHAL_CC_OPEN_SCANNER ? static_cast<HRESULT>(170) : S_OK;
  };
  // Same class: the open service answers (here: busy).
  EXPECT_EQ(Control(KPXHAL_CC_OPEN_SCANNER, OpenXml(0).c_str()).hr, 170);
  // Only the open request arrives: the process id is not registered a second time on a service
  // that is already open.
  ASSERT_EQ(stub->script.calls.size(), 1u);
  EXPECT_EQ(stub->script.calls[0].code, KPXHAL_CC_OPEN_SCANNER);
  EXPECT_EQ(stub->script.objectsCreated, 1);

  // Another device's class: refused, the open service is not asked.
  stub->script.calls.clear();
  EXPECT_EQ(Control(KPXHAL_CC_OPEN_SCANNER, OpenXml(3).c_str()).hr, fvinproc::kOtherServiceOpen);
  EXPECT_TRUE(stub->script.calls.empty());
  EXPECT_EQ(stub->script.objectsCreated, 1);
}

using LockAndRead = InprocTest;

TEST_F(LockAndRead, LockChecksItsArgumentsAndNeedsAService) {
  TraceEverything();
  // A marker value that the object must leave alone when no service answers. The exit line prints
  // it in hex: 77 is 0x4D.
  LONG status = 77;
  EXPECT_EQ(hal->LockScanner(0, &status, 10), E_INVALIDARG);
  // A bad argument returns before the exit line is written. This check must precede the last
  // LockScanner call, which does write one.
  EXPECT_FALSE(HasLine(*log, L"LockScanner Exit."));
  EXPECT_EQ(hal->LockScanner(5, nullptr, 10), E_INVALIDARG);
  EXPECT_EQ(hal->LockScanner(5, &status, 10), E_NOTIMPL);
  EXPECT_EQ(status, 77);
  EXPECT_TRUE(HasLine(*log, L"LockScanner Exit. [0x0000004D]"));
  EXPECT_TRUE(HasLine(*log, L"LockScanner Params: PID = 0x00000005, DWORD dwTimeout = 10"));
}

TEST_F(LockAndRead, ReadNeedsAGrantedLockAndABoundaryFromOneToSix) {
  // Not locked is tested first.
  EXPECT_EQ(Read(9), KPXHAL_E_NOT_LOCKED);
  Open();
  EXPECT_EQ(Read(3), KPXHAL_E_NOT_LOCKED);

  // A lock the service refuses does not lock the object.
  for (HRESULT refused : {static_cast<HRESULT>(170), E_FAIL}) {
    // 170 passes SUCCEEDED, yet it must not count as a granted lock: only S_OK sets the locked
    // state.
    stub->script.lockResult = refused;
    EXPECT_EQ(Lock(), refused);
    EXPECT_EQ(Read(3), KPXHAL_E_NOT_LOCKED);
  }
  EXPECT_TRUE(stub->script.CallsOf("Read").empty());
  LONG status = 0;
  // Neither refused attempt left a lock behind, so there is nothing to release.
  EXPECT_EQ(hal->UnlockScanner(&status), E_FAIL);

  stub->script.lockResult = S_OK;
  EXPECT_EQ(Lock(4321), S_OK);
  // The stub records the process id of a lock in the code field, and the boundary of a read
  // likewise.
  ASSERT_EQ(stub->script.CallsOf("LockScanner").back().code, 4321);
  // 0 and 7 lie just outside the accepted range of 1 to 6. These reads are stopped in the object,
  // as the empty call list below shows.
  for (LONG bad : {0, 7, -1}) EXPECT_EQ(Read(bad), KPXHAL_E_BAD_SESSION_LEVEL) << bad;
  EXPECT_TRUE(stub->script.CallsOf("Read").empty());
  stub->script.readResult = static_cast<HRESULT>(0xE0010001u);
  EXPECT_EQ(Read(6, L"R1", L"M1"), static_cast<HRESULT>(0xE0010001u));
  const std::vector<ServiceCall> reads = stub->script.CallsOf("Read");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].code, 6);
  EXPECT_EQ(reads[0].text, L"R1");
  EXPECT_EQ(reads[0].meta, L"M1");

  // Unlocked again: reads are refused here.
  EXPECT_EQ(hal->UnlockScanner(&status), S_OK);
  EXPECT_EQ(Read(3), KPXHAL_E_NOT_LOCKED);
  // The first unlock cleared the state, so a repeated one fails.
  EXPECT_EQ(hal->UnlockScanner(&status), E_FAIL);
}

TEST_F(LockAndRead, UnlockWithNullStatusIsRefusedWhileTracing) {
  TraceEverything();
  // The object is not locked, which alone would give E_FAIL, so E_INVALIDARG shows that the null
  // pointer is tested first. The entry line is already written by then, and the early return skips
  // the exit line.
  EXPECT_EQ(hal->UnlockScanner(nullptr), E_INVALIDARG);
  EXPECT_TRUE(HasLine(*log, L"UnlockScanner Entered"));
  EXPECT_FALSE(HasLine(*log, L"UnlockScanner Exit."));
}

TEST_F(LockAndRead, AFailedUnlockStillUnlocksTheObject) {
  Open();
  ASSERT_EQ(Lock(), S_OK);
  stub->script.unlockResult = E_FAIL;
  LONG status = 0;
  // The service's failure is reported, but the object drops its lock all the same, so a caller
  // must lock again before it can read.
  EXPECT_EQ(hal->UnlockScanner(&status), E_FAIL);
  EXPECT_EQ(Read(3), KPXHAL_E_NOT_LOCKED);
}

using Traces = InprocTest;

TEST_F(Traces, PrintPointersAndStringsAsTheyAre) {
  TraceEverything();
  CComBSTR in(L"<A/>");
  BSTR out = nullptr;
  CComVariant bufIn, bufOut;
  // Calls the interface directly because the trace prints the addresses of these variables, which
  // the fixture's Control helper keeps to itself. Word 0x100 has code 0 and value 1, so it
  // succeeds with no service open.
  ASSERT_EQ(hal->Control(0x100, in, &out, &bufIn, &bufOut), S_OK);
  SysFreeString(out);
  char expected[128];
  // %p as the system writes it: the whole address in upper-case hex.
  auto hex = [](const void* p) { return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)); };
  // Sixteen digits padded with zeros, the width of a 64-bit pointer: an address of 0x1F2A would
  // print as 0000000000001F2A.
  std::snprintf(expected, sizeof expected, "strXMLOut = %016llX, pvBufIn = %016llX, pvBufOut = %016llX", hex(&out),
                hex(&bufIn), hex(&bufOut));
  EXPECT_TRUE(HasLine(*log, L"lCC = 0x00000100, strXMLIn = \"<A/>\", " + pal::from_utf8(expected)));
  EXPECT_TRUE(HasLine(*log, L"STANDARD CONTROL CODE: CC = 0x00, Flags = 0x00, Value = 0x0001"));
  EXPECT_TRUE(HasLine(*log, L"raw_Control Entered."));

  log->Clear();
  // The parameters are traced although the read is refused. A null string prints as NULL, a real
  // one without quotes, unlike strXMLIn above.
  EXPECT_EQ(Read(3, nullptr, L"None"), KPXHAL_E_NOT_LOCKED);
  EXPECT_TRUE(HasLine(*log, L"strMMRasterName = NULL, strMMMetaData = None, lSessionBoundary = 0x00000003"));
}

// Relies on TearDown having cleared the flags that earlier tests set in the capture log.
TEST_F(Traces, NothingIsWrittenWhileTheFlagsAreOff) {
  Open();
  EXPECT_EQ(Control(static_cast<LONG>(0x80000001u)).hr, S_OK);
  EXPECT_EQ(Lock(), S_OK);
  EXPECT_TRUE(log->Messages().empty());
}

}  // namespace
}  // namespace inproctest
