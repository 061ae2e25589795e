// The scanner information document and the roller counter resets against the
// virtual scanner.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/engine/tessaline_interface.h"
#include "driver/lld/tests/inproc_fixture.h"
#include "driver/settings/scanner_data.h"

namespace lldtest {
namespace {

using ScannerInfo = ScannerTest;

// Reads the scanner information document, changes the sleep and power-off times through the
// current-settings document and resets roller counters, then compares what the library reports
// with the state the virtual scanner really holds. Scanner values are set through Setup, so a test
// knows them beforehand. The small text helpers search the documents as plain strings, without an
// XML parser, which makes them depend on the exact layout. Reading the information and changing
// the times work on an unlocked session, while a counter reset needs the caller's lock.
bool Has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

Answer Info(const Caller& lld, void* handle) { return lld.Simple(handle, LLD_CC_GET_SCANNER_INFO_STRING); }

// The XML input carries the path of one element, not a document. The size is a parameter of its
// own so that a test can announce fewer bytes than the four of the value.
Answer ResetCounter(const Caller& lld, void* handle, const wchar_t* path, DWORD value, size_t size = 4) {
  Caller::Request r;
  r.handle = handle;
  r.code = LLD_CC_RESET_SCANNER_COUNTER;
  r.xmlIn = path;
  r.bufIn = &value;
  r.bufInSize = size;
  return lld.Call(r);
}

TEST_F(ScannerInfo, DocumentCarriesTheScannerValuesWithAndWithoutPowerOff) {
  struct Case {
    std::uint16_t pid;
    const char* setup;
    const char* serial;
    bool powerOff;
  };
  const Case cases[] = {
      {0x3A21, "state power-off.supported=1\n", "VS0001", true},
      {0x3A16, "state power-off.supported=0\n", "VS0002", false},
  };
  unsigned instance = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    // The knowledge about power-off support is kept outside the sessions. Left in place, the
    // answer of the first scanner could be taken for the second, which has the opposite setting.
    CTessalineInterface::ForgetPowerOffSupport();
    // A separate instance number and serial keep this scanner apart from the fixture's own device
    // and from the one of the round before.
    VirtualDevice scanner(Config(instance++, c.serial, c.pid));
    scanner.Start();
    scanner.Setup(c.setup);
    void* handle = Open(scanner.path);
    ASSERT_NE(handle, nullptr);
    // Counters changed after the open: the request reads them again.
    scanner.Setup(std::string(c.setup) +
                  "counter name=RollerScanCount value=123\n"
                  "counter name=ClearRollerScanCount value=45\n"
                  "counter name=RollerScanWarning value=7000\n"
                  "counter name=ClearRollerScanWarning value=600\n"
                  "counter name=ADFCount value=98765\n");
    const Answer a = Info(lld, handle);
    ASSERT_EQ(a.Code(), kOk) << a.result;
    const std::wstring& doc = a.xml;
    // rfind with position 0 can match just at the start, which makes this a test for the beginning
    // of the document.
    EXPECT_EQ(doc.rfind(L"<KPXScanner>\r\n", 0), 0u) << doc;
    EXPECT_TRUE(doc.ends_with(L"</KPXScanner>\r\n")) << doc;
    EXPECT_TRUE(Has(doc, L"\t<ProductName>Oradel Folivar 7310</ProductName>\r\n")) << doc;
    // Both cases expect 3A21, although the second scanner has the product id 3A16: the document's
    // model id doesn't follow the id of the attached device.
    EXPECT_TRUE(Has(doc, L"\t<ModelID>3A21</ModelID>\r\n")) << doc;
    EXPECT_TRUE(Has(doc, L"\t<VendorID>3A6C</VendorID>\r\n")) << doc;
    EXPECT_TRUE(Has(doc, L"\t<SerialNumber>" + pal::from_utf8(c.serial) + L"</SerialNumber>\r\n")) << doc;
    EXPECT_TRUE(Has(doc, L"\t<RollerScanCount>123</RollerScanCount>\r\n")) << doc;
    EXPECT_TRUE(Has(doc, L"\t<ClearRollerScanCount>45</ClearRollerScanCount>\r\n")) << doc;
    EXPECT_TRUE(Has(doc, L"\t<RollerScanWarning>7000</RollerScanWarning>\r\n")) << doc;
    EXPECT_TRUE(Has(doc, L"\t<ClearRollerScanWarning>600</ClearRollerScanWarning>\r\n")) << doc;
    EXPECT_TRUE(Has(doc, L"\t<ADFCount>98765</ADFCount>\r\n")) << doc;
    EXPECT_TRUE(Has(doc, L"\t<PowerSaveTimeout>15</PowerSaveTimeout>\r\n")) << doc;
    // Compares two truth values, so the element must be missing where power-off isn't supported,
    // not merely empty.
    EXPECT_EQ(Has(doc, L"<PowerOffTimeout>"), c.powerOff) << doc;
    // Either outcome is accepted, but the two must go together: a default version is named exactly
    // when the document says that the firmware can be updated.
    EXPECT_EQ(Has(doc, L"<CanUpdateFirmware>1</CanUpdateFirmware>"), Has(doc, L"<DefaultFirmwareVersion>")) << doc;
    // The request's own lock is given back.
    EXPECT_EQ(lld.Status(handle), 1);
    EXPECT_EQ(lld.Simple(handle, LLD_CC_CLOSE_SCANNER).Code(), kOk);
    scanner.server.stop();
  }
  // Leaves no remembered answer behind for tests that run later in the same process.
  CTessalineInterface::ForgetPowerOffSupport();
}

TEST_F(ScannerInfo, DeviceTextsAreEscapedSoTheDocumentStaysWellFormed) {
  // The version holds the three characters that have a meaning in XML markup. Unescaped, the <
  // would open a tag in the middle of the document.
  device.Setup("state firmware=1<&>\n");
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  const Answer a = Info(lld, handle);
  ASSERT_EQ(a.Code(), kOk) << a.result;
  EXPECT_TRUE(Has(a.xml, L"\t<FirmwareVersion>1&lt;&amp;&gt;</FirmwareVersion>\r\n")) << a.xml;
  // The counter reset reads the document back through the XML store.
  ASSERT_EQ(lld.Lock(handle, 0).Code(), kOk);
  EXPECT_EQ(ResetCounter(lld, handle, L"/KPXScanner/RollerScanCount", 0).Code(), kOk);
}

// `doc` with the text of the range value of `setting` replaced.
void SetRangeValue(std::wstring& doc, const std::wstring& setting, const wchar_t* value) {
  // The search text stops before the closing bracket, so it still matches when the Value tag
  // carries attributes.
  const std::size_t at = doc.find(L"<" + setting + L"><Range><Value");
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_NE(at, std::wstring::npos) << pal::to_utf8(setting);
  // The text "><Range><Value" has 14 characters, so the sum lands on the last letter of Value, and
  // the next '>' closes that tag. For SleepTimeout this is at + 12 + 14. The value starts one
  // further on and runs up to the next '<'.
  const std::size_t start = doc.find(L'>', at + setting.size() + 14) + 1;
  const std::size_t end = doc.find(L'<', start);
  doc.replace(start, end - start, value);
}

// The current-settings document with other sleep and power-off times.
std::wstring WithTimes(std::wstring doc, const wchar_t* sleep, const wchar_t* off) {
  // doc is a copy of the caller's string, so the original stays available for comparison after the
  // change.
  SetRangeValue(doc, L"SleepTimeout", sleep);
  SetRangeValue(doc, L"OffTimeout", off);
  return doc;
}

// The text of the range value of `setting`, or nothing.
std::wstring RangeValue(const std::wstring& doc, const std::wstring& setting) {
  const std::size_t at = doc.find(L"<" + setting + L"><Range><Value");
  // A missing setting gives an empty text, which can't equal an expected time such as "20".
  if (at == std::wstring::npos) return std::wstring();
  const std::size_t start = doc.find(L'>', at + setting.size() + 14) + 1;
  return doc.substr(start, doc.find(L'<', start) - start);
}

// An accepted change must show in the scanner and in the settings document. A failed one must
// leave three places as they were: the scanner's timers, the session's document and the data
// shared by the process.
TEST_F(ScannerInfo, TimerChangesReachTheScannerOrAreRolledBack) {
  struct Case {
    const wchar_t* sleep;
    const wchar_t* off;
    const char* rule;  // a fault of the scanner's timer write
    bool accepted;
    std::uint16_t scannerSleep, scannerOff;  // minutes the scanner keeps when accepted
  };
  // In the third case the scanner keeps 20 minutes for the requested 10, since it can't power off
  // before it sleeps, while the document still shows the 10 that was asked for. A power-off time
  // of 0 isn't raised in this way.
  const Case cases[] = {
      {L"20", L"40", "0xE1/0x9F check invalid-field\n", false, 0, 0},
      {L"20", L"40", "", true, 20, 40},
      {L"20", L"10", "", true, 20, 20},  // a power-off before the sleep waits for it
      {L"20", L"0", "", true, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << pal::to_utf8(c.sleep) << "/" << pal::to_utf8(c.off) << " " << c.rule);
    void* handle = Open(device.path);
    ASSERT_NE(handle, nullptr);
    device.Setup(c.rule);
    // Taken before the request, because the scanner keeps its timers from one case to the next and
    // the values to return to aren't fixed.
    const fvvs::Timers timersBefore = device.scanner.state().timers;
    const std::wstring before = lld.Simple(handle, LLD_CC_GET_SCANNER_CURRENT_STRING).xml;
    ASSERT_FALSE(before.empty());
    const ProcessScannerData dataBefore = GetProcessScannerData();

    const std::wstring changed = WithTimes(before, c.sleep, c.off);
    // Makes sure that the request really asks for something new; an unchanged document would prove
    // nothing.
    ASSERT_NE(changed, before);
    const Answer a = lld.Simple(handle, LLD_CC_SET_SCANNER_CURRENT_STRING, changed.c_str());
    const std::wstring after = lld.Simple(handle, LLD_CC_GET_SCANNER_CURRENT_STRING).xml;
    const fvvs::Timers timers = device.scanner.state().timers;
    const ProcessScannerData data = GetProcessScannerData();
    if (c.accepted) {
      EXPECT_EQ(a.Code(), kOk) << a.result;
      EXPECT_EQ(timers.sleep, c.scannerSleep);
      // The scanner stores the power-off time in a form of its own, which is turned into minutes
      // here. The rollback check further down compares the stored form directly.
      EXPECT_EQ(fvvs::power_off_minutes(timers.power_off), c.scannerOff);
      EXPECT_EQ(RangeValue(after, L"SleepTimeout"), c.sleep);
      EXPECT_EQ(RangeValue(after, L"OffTimeout"), c.off);
    } else {
      EXPECT_NE(a.Code(), kOk) << a.result;
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(timers.sleep, timersBefore.sleep);
      EXPECT_EQ(timers.power_off, timersBefore.power_off);
      EXPECT_EQ(RangeValue(after, L"SleepTimeout"), RangeValue(before, L"SleepTimeout"));
      EXPECT_EQ(RangeValue(after, L"OffTimeout"), RangeValue(before, L"OffTimeout"));
      EXPECT_EQ(data.powerSavingTime, dataBefore.powerSavingTime);
      EXPECT_EQ(data.powerOffTime, dataBefore.powerOffTime);
    }
    // The request's own lock is given back.
    EXPECT_EQ(lld.Status(handle), 1);
    EXPECT_EQ(lld.Simple(handle, LLD_CC_CLOSE_SCANNER).Code(), kOk);
  }
}

TEST_F(ScannerInfo, CounterResetNeedsTheLock) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  // Path, value and size are those of a reset that succeeds under the lock, so the lock alone
  // makes the difference.
  EXPECT_EQ(ResetCounter(lld, handle, L"/KPXScanner/RollerScanCount", 0).Code(), kWrongSequence);
}

TEST_F(ScannerInfo, CounterResetsWriteOnlyWhatTheyName) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(lld.Lock(handle, 0).Code(), kOk);

  struct Case {
    const wchar_t* path;
    DWORD value;
    size_t size;
    long code;
    // The counters afterwards: roller, clear roller, roller warning, clear-roller warning.
    std::uint32_t roller, clearRoller, rollerWarning, clearRollerWarning;
  };
  // Counts can just be set to 0, so 5 is refused, while the warning limits take other values such
  // as 1234. ADFCount and ProductName are in the information document but can't be reset, and they
  // get the same code as a name that doesn't exist. A size of 2 is too short for the value and is
  // refused as a parameter.
  const Case cases[] = {
      {L"/KPXScanner/RollerScanCount", 0, 4, kOk, 0, 45, 7000, 600},
      {L"/KPXScanner/ClearRollerScanCount", 0, 4, kOk, 123, 0, 7000, 600},
      {L"/KPXScanner/RollerScanCount", 5, 4, 0x8006, 123, 45, 7000, 600},
      {L"/KPXScanner/RollerScanWarning", 1234, 4, kOk, 123, 45, 1234, 600},
      {L"/KPXScanner/ClearRollerScanWarning", 77, 4, kOk, 123, 45, 7000, 77},
      {L"/KPXScanner/ADFCount", 0, 4, 0x8006, 123, 45, 7000, 600},
      {L"/KPXScanner/ProductName", 0, 4, 0x8006, 123, 45, 7000, 600},
      {L"/KPXScanner/NoSuchCounter", 0, 4, 0x8006, 123, 45, 7000, 600},
      {L"/KPXScanner/RollerScanCount", 0, 2, kInvalidParameter, 123, 45, 7000, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << pal::to_utf8(c.path) << " " << c.value);
    // The four counters are set back in each round, so a row can be read by itself: 0, 45, 7000,
    // 600 means that just the roller count was written.
    device.Setup(
        "counter name=RollerScanCount value=123\n"
        "counter name=ClearRollerScanCount value=45\n"
        "counter name=RollerScanWarning value=7000\n"
        "counter name=ClearRollerScanWarning value=600\n");
    const Answer a = ResetCounter(lld, handle, c.path, c.value, c.size);
    EXPECT_EQ(a.Code(), c.code) << a.result;
    const fvvs::Counters counters = device.scanner.state().counters;
    EXPECT_EQ(counters.roller, c.roller);
    EXPECT_EQ(counters.clear_roller, c.clearRoller);
    EXPECT_EQ(counters.roller_warning, c.rollerWarning);
    EXPECT_EQ(counters.clear_roller_warning, c.clearRollerWarning);
    // The caller's lock outlives the request, whether it was carried out or refused.
    EXPECT_EQ(lld.Status(handle), 2);
  }
}

}  // namespace
}  // namespace lldtest
