// The panel, sensors and controls through Control against the virtual
// scanner: button presses and their latches, the double-feed choice, the
// function display, the paper sensor inside and outside a job, loading,
// ejecting and the lamp, and XPaths that select nothing usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "driver/lld/tests/inproc_fixture.h"
#include "tools/virtual-scanner/clock.h"

namespace lldtest {
namespace {

constexpr long kNoPaper = 7;
constexpr long kInternalError = 11;  // 4/08/82

const wchar_t* const kPaperSensor = L"//Item[@ID=\"PaperPresentADF\"]";
const wchar_t* const kSegment = L"/Scanner/Indicators/List/Item[@ID=\"Segment1\"]";

std::wstring ButtonPath(int n) { return L"/Scanner/Buttons/List/Item[@ID=\"Button" + std::to_wstring(n) + L"\"]"; }
std::wstring ControlPath(const wchar_t* id) { return std::wstring(L"//Item[@ID=\"") + id + L"\"]"; }

// The answer of a request with a 4-byte value out, and the value.
struct Polled {
  Answer answer;
  DWORD value = 0xFFFFFFFF;
  size_t size = 0;
};

Polled PollInto(const Caller& lld, void* handle, DWORD code, const std::wstring& xpath) {
  Polled p;
  p.size = sizeof p.value;
  Caller::Request r;
  r.handle = handle;
  r.code = code;
  r.xmlIn = xpath.c_str();
  r.bufOut = &p.value;
  r.bufOutSize = &p.size;
  p.answer = lld.Call(r);
  return p;
}

Answer SendValue(const Caller& lld, void* handle, DWORD code, const std::wstring& xpath, DWORD value,
                 size_t size = sizeof(DWORD)) {
  Caller::Request r;
  r.handle = handle;
  r.code = code;
  r.xmlIn = xpath.c_str();
  r.bufIn = &value;
  r.bufInSize = size;
  return lld.Call(r);
}

bool Sent(const VirtualDevice& device, std::uint8_t opcode) {
  for (const fvvs::LogEntry& e : device.scanner.commands())
    if (e.kind == fvvs::LogEntry::Kind::Command && e.opcode == opcode) return true;
  return false;
}

// A locked session on a scanner whose clock the test moves. The button
// tables belong to the process, so whatever an earlier test left latched is
// polled away first.
class PanelTest : public ScannerTest {
 protected:
  explicit PanelTest(fvvs::DeviceConfig config = Config(0, "VS0000")) : ScannerTest(std::move(config)) {}

  void SetUp() override {
    ScannerTest::SetUp();
    device.scanner.set_clock(clock);
    handle = Open(device.path);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(lld.Lock(handle, 0).Code(), kOk);
    for (int i = 0; i < 16 && !PollButtons().xml.empty(); ++i) {
    }
    device.scanner.clear_log();
  }

  Answer PollButtons() { return lld.Simple(handle, LLD_CC_POLL_BUTTONS); }
  Polled PollButton(int n) { return PollInto(lld, handle, LLD_CC_POLL_BUTTON, ButtonPath(n)); }
  // Presses starting `after` ms from now on the scanner's clock, then the
  // clock past all of them.
  struct Push {
    int button;
    unsigned duration;
    unsigned after = 0;
  };
  void Press(std::initializer_list<Push> pushes) {
    const std::uint64_t start = clock->now_ms() + 100;
    std::uint64_t end = start;
    std::string lines;
    for (const Push& p : pushes) {
      lines += "press button=" + std::to_string(p.button) + " at=" + std::to_string(start + p.after) +
               " duration=" + std::to_string(p.duration) + "\n";
      end = std::max<std::uint64_t>(end, start + p.after + p.duration);
    }
    device.Setup(lines);
    clock->set(end + 100);
  }

  std::shared_ptr<fvvs::ManualClock> clock = std::make_shared<fvvs::ManualClock>();
  void* handle = nullptr;
};

using PanelButtons = PanelTest;

TEST_F(PanelButtons, ShortPressWithDuplexSelectedLatchesButton3Once) {
  Press({{3, 300}});
  const Polled first = PollButton(3);
  ASSERT_EQ(first.answer.Code(), kOk) << first.answer.result;
  EXPECT_EQ(first.value, 1u);
  EXPECT_EQ(first.size, 4u);
  EXPECT_EQ(PollButton(3).value, 0u);
  EXPECT_EQ(PollButton(2).value, 0u);
}

TEST_F(PanelButtons, LongPressLatchesTwoAndPollButtonsNamesIt) {
  Press({{4, 2000}});
  const Answer a = PollButtons();
  ASSERT_EQ(a.Code(), kOk) << a.result;
  EXPECT_EQ(a.xml,
            L"<Buttons>\r\n<Button ID=\"4\">\r\n<Event Function=\"0\">Long</Event>\r\n"
            L"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button4\"]]]></XPath>\r\n</Button>\r\n</Buttons>");
  // Read once: the next poll has nothing.
  const Answer again = PollButtons();
  EXPECT_EQ(again.Code(), kOk);
  EXPECT_FALSE(again.xmlGiven);
}

TEST_F(PanelButtons, TwoPressesInOneRecordAreBothKept) {
  // Button 6's events come in the same record behind button 4's: each event
  // byte names its own key, and the second press waits for the next poll.
  Press({{4, 2000}, {6, 100, 100}});
  const Answer first = PollButtons();
  ASSERT_EQ(first.Code(), kOk) << first.result;
  EXPECT_NE(first.xml.find(L"<Button ID=\"4\">"), std::wstring::npos) << first.xml;
  EXPECT_NE(first.xml.find(L">Long<"), std::wstring::npos) << first.xml;
  const Answer second = PollButtons();
  EXPECT_NE(second.xml.find(L"<Button ID=\"6\">"), std::wstring::npos) << second.xml;
  EXPECT_NE(second.xml.find(L">Short<"), std::wstring::npos) << second.xml;
  EXPECT_FALSE(PollButtons().xmlGiven);

  // The same through PollButton: each latch is read on its own.
  Press({{5, 100}, {2, 2000, 50}});
  EXPECT_EQ(PollButton(5).value, 1u);
  EXPECT_EQ(PollButton(2).value, 2u);
  EXPECT_EQ(PollButton(5).value, 0u);
}

TEST_F(PanelButtons, PollsNeedTheLockAndAFailedReadLosesNoPress) {
  Press({{2, 100}});
  device.Setup("0xE0/0xB2 check internal-error\n");
  EXPECT_EQ(PollButton(2).answer.Code(), kInternalError);
  // The press is still queued in the scanner and is read by the next poll.
  EXPECT_EQ(PollButton(2).value, 1u);

  ASSERT_EQ(lld.Simple(handle, LLD_CC_UNLOCK_SCANNER).Code(), kOk);
  EXPECT_EQ(PollButton(2).answer.Code(), kWrongSequence);
  EXPECT_EQ(PollButtons().Code(), kWrongSequence);
}

// Key-event records scripted as the scanner's answers: byte 0 the panel
// state, byte 1 the count and the more-events bit, then the event bytes.
std::string KeyRecord(int skip, const char* headerAndEvents) {
  std::string hex = std::string("00") + headerAndEvents;
  hex.resize(24, '0');
  return "0xE0/0xB2 skip=" + std::to_string(skip) + " answer " + hex + "\n";
}

long KeyReads(const VirtualDevice& device) {
  long reads = 0;
  for (const fvvs::LogEntry& e : device.scanner.commands())
    if (e.kind == fvvs::LogEntry::Kind::Command && e.opcode == 0xE0 && e.cdb.size() > 2 && e.cdb[2] == 0xB2) ++reads;
  return reads;
}

TEST_F(PanelButtons, ResetEventDropsWhatFollowsAndReleasesTheButtonTheLastRecordNames) {
  // 0x50: button 4 comes up; 0xC0: the scanner starts its report over.
  device.Setup(KeyRecord(0, "021050") +  // button 4 goes down and up: latched
               KeyRecord(1, "81C0") +    // a reset, more records follow
               KeyRecord(2, "0150") +    // the last record: dropped, names button 4
               KeyRecord(3, "0150"));    // a new press of button 4
  EXPECT_EQ(PollButton(4).value, 1u);
  // The release behind the reset is not taken as a press.
  const Polled afterReset = PollButton(4);
  ASSERT_EQ(afterReset.answer.Code(), kOk) << afterReset.answer.result;
  EXPECT_EQ(afterReset.value, 0u);
  EXPECT_EQ(KeyReads(device), 3);
  // The reset left button 4 up, so its next release latches a press again.
  EXPECT_EQ(PollButton(4).value, 1u);
}

TEST_F(PanelButtons, FailedReadBehindAResetEndsTheReading) {
  device.Setup(KeyRecord(0, "81C0") + "0xE0/0xB2 skip=1 check internal-error\n");
  EXPECT_EQ(PollButton(2).answer.Code(), kInternalError);
  // Nothing more is asked of the scanner once a record could not be read.
  EXPECT_EQ(KeyReads(device), 2);
}

TEST_F(PanelButtons, DoubleFeedChoiceIsReadWithoutTheLock) {
  ASSERT_EQ(lld.Simple(handle, LLD_CC_UNLOCK_SCANNER).Code(), kOk);
  struct Case {
    const char* record;  // the feed-error record as one number
    DWORD ignore, stop;
  };
  const Case cases[] = {{"256", 1, 0}, {"512", 0, 1}, {"131072", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    device.Setup(std::string("state feed-error=") + c.record + "\n");
    const Polled ignore = PollButton(7);
    ASSERT_EQ(ignore.answer.Code(), kOk) << ignore.answer.result;
    EXPECT_EQ(ignore.value, c.ignore);
    EXPECT_EQ(PollButton(8).value, c.stop);
  }
}

// A panel whose buttons 0 and 1 exist: their long presses are reported as
// short ones.
class SmallPanelButtons : public PanelTest {
 protected:
  SmallPanelButtons() : PanelTest(Config(0, "VS0016", 0x3A16)) {}
};

TEST_F(SmallPanelButtons, LongPressesOfButtonsBelowTwoReadAsShort) {
  Press({{1, 2000}});
  EXPECT_NE(PollButtons().xml.find(L"<Button ID=\"1\">\r\n<Event Function=\"0\">Short</Event>"), std::wstring::npos);
  Press({{2, 2000}});
  EXPECT_NE(PollButtons().xml.find(L"<Button ID=\"2\">\r\n<Event Function=\"0\">Long</Event>"), std::wstring::npos);
}

using PanelIndicator = PanelTest;

TEST_F(PanelIndicator, SetIndicatorShowsDigitsUpToNineAndGetIndicatorReadsThem) {
  struct Case {
    DWORD value;
    size_t size;
    std::wstring item;
    long code;
  };
  const Case cases[] = {
      {9, 4, kSegment, kOk},
      {10, 4, kSegment, kInvalidXmlValue},
      {0xFFFFFFFF, 4, kSegment, kInvalidXmlValue},
      {3, 2, kSegment, kInvalidParameter},
      {3, 4, ButtonPath(2), kInvalidXmlValue},  // not a display
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Answer a = SendValue(lld, handle, LLD_CC_SET_INDICATOR, c.item, c.value, c.size);
    EXPECT_EQ(a.Code(), c.code) << a.result;
    EXPECT_EQ(device.scanner.state().panel.digit, 9u);  // only the first case writes
  }
  const Polled shown = PollInto(lld, handle, LLD_CC_GET_INDICATOR, kSegment);
  ASSERT_EQ(shown.answer.Code(), kOk) << shown.answer.result;
  EXPECT_EQ(shown.value, 9u);
  EXPECT_EQ(shown.size, 4u);

  // A press is not lost by reading the display.
  Press({{4, 100}});
  ASSERT_EQ(SendValue(lld, handle, LLD_CC_SET_INDICATOR, kSegment, 2).Code(), kOk);
  EXPECT_EQ(PollInto(lld, handle, LLD_CC_GET_INDICATOR, kSegment).value, 2u);
  EXPECT_EQ(PollButton(4).value, 1u);

  ASSERT_EQ(lld.Simple(handle, LLD_CC_UNLOCK_SCANNER).Code(), kOk);
  EXPECT_EQ(PollInto(lld, handle, LLD_CC_GET_INDICATOR, kSegment).answer.Code(), kWrongSequence);
  EXPECT_EQ(SendValue(lld, handle, LLD_CC_SET_INDICATOR, kSegment, 1).Code(), kWrongSequence);
}

using PanelSensors = PanelTest;

TEST_F(PanelSensors, PaperSensorAnswersWhileLockedOrBetweenSheets) {
  const Polled locked = PollInto(lld, handle, LLD_CC_POLL_SENSOR, kPaperSensor);
  ASSERT_EQ(locked.answer.Code(), kOk) << locked.answer.result;
  EXPECT_EQ(locked.value, 1u);

  struct Case {
    DWORD boundary;
    long code;
  };
  const Case cases[] = {{LLD_BOUNDARY_END_OF_PAGE, kOk}, {LLD_BOUNDARY_END_OF_JOB, kOk},
                        {LLD_BOUNDARY_DATA, kWrongSequence}, {LLD_BOUNDARY_END_OF_SIDE, kWrongSequence}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boundary);
    SessionOf(handle)->SetJobStateForTesting(LLD_STATUS_JOB_RUNNING, c.boundary);
    const Polled p = PollInto(lld, handle, LLD_CC_POLL_SENSOR, kPaperSensor);
    EXPECT_EQ(p.answer.Code(), c.code) << p.answer.result;
  }
  SessionOf(handle)->SetJobStateForTesting(LLD_STATUS_LOCKED, LLD_BOUNDARY_END_OF_JOB);

  device.Setup("feeder empty\n");
  const Polled empty = PollInto(lld, handle, LLD_CC_POLL_SENSOR, kPaperSensor);
  ASSERT_EQ(empty.answer.Code(), kOk);
  EXPECT_EQ(empty.value, 0u);

  // A sensor that is not polled, and an item that is no sensor.
  EXPECT_EQ(PollInto(lld, handle, LLD_CC_POLL_SENSOR, L"//Item[@ID=\"Ultrasonic\"]").answer.Code(), kUnexpected);
  EXPECT_EQ(PollInto(lld, handle, LLD_CC_POLL_SENSOR, ControlPath(L"Load1")).answer.Code(), kUnexpected);

  ASSERT_EQ(lld.Simple(handle, LLD_CC_UNLOCK_SCANNER).Code(), kOk);
  EXPECT_EQ(PollInto(lld, handle, LLD_CC_POLL_SENSOR, kPaperSensor).answer.Code(), kWrongSequence);
}

TEST_F(PanelSensors, FailedReadsAreReportedWithTheirSenseAndNoValue) {
  struct Case {
    DWORD code;
    std::wstring item;
    const char* rule;
  };
  const Case cases[] = {
      {LLD_CC_POLL_SENSOR, kPaperSensor, "0x28/0x81 check internal-error\n"},
      {LLD_CC_GET_INDICATOR, kSegment, "0xE0/0xB2 check internal-error\n"},
      {LLD_CC_POLL_BUTTON, ButtonPath(3), "0xE0/0xB2 check internal-error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    device.Setup(c.rule);
    const Polled p = PollInto(lld, handle, c.code, c.item);
    EXPECT_EQ(p.answer.Code(), kInternalError) << p.answer.result;
    EXPECT_EQ(p.size, 0u);
  }
}

using PanelControls = PanelTest;

TEST_F(PanelControls, LoadWithAnEmptyFeederMovesNothing) {
  device.Setup("feeder empty\n");
  EXPECT_EQ(SendValue(lld, handle, LLD_CC_EXEC_CONTROL, ControlPath(L"Load1"), 1).Code(), kNoPaper);
  EXPECT_EQ(SendValue(lld, handle, LLD_CC_EXEC_CONTROL, ControlPath(L"Eject1"), 1).Code(), kNoPaper);
  EXPECT_FALSE(Sent(device, 0x31));
  EXPECT_FALSE(device.scanner.state().sensors.sheet_loaded);
}

TEST_F(PanelControls, LoadEjectAndLampReachTheScanner) {
  ASSERT_EQ(SendValue(lld, handle, LLD_CC_EXEC_CONTROL, ControlPath(L"Load1"), 1).Code(), kOk);
  EXPECT_TRUE(device.scanner.state().sensors.sheet_loaded);
  ASSERT_EQ(SendValue(lld, handle, LLD_CC_EXEC_CONTROL, ControlPath(L"Eject1"), 1).Code(), kOk);
  EXPECT_FALSE(device.scanner.state().sensors.sheet_loaded);

  ASSERT_EQ(SendValue(lld, handle, LLD_CC_EXEC_CONTROL, ControlPath(L"Lamp1"), 0).Code(), kOk);
  EXPECT_FALSE(device.scanner.state().panel.awake);
  ASSERT_EQ(SendValue(lld, handle, LLD_CC_EXEC_CONTROL, ControlPath(L"Lamp1"), 5).Code(), kOk);
  EXPECT_TRUE(device.scanner.state().panel.awake);

  // A failed load is reported with its sense.
  device.Setup("0x31 check internal-error\n");
  EXPECT_EQ(SendValue(lld, handle, LLD_CC_EXEC_CONTROL, ControlPath(L"Load1"), 1).Code(), kInternalError);
}

TEST_F(PanelControls, RefusesWhatIsNoControl) {
  struct Case {
    std::wstring item;
    size_t size;
    long code;
  };
  const Case cases[] = {
      {ControlPath(L"Load1"), 2, kInvalidParameter},
      {ButtonPath(2), 4, kInvalidXmlValue},        // Name "Button"
      {ControlPath(L"PaperPresentADF"), 4, kInvalidXmlValue},  // Name "Sensor"
      {L"/Scanner", 4, kInvalidXmlValue},            // Name of the scanner
      {L"/Scanner/Indicators", 4, kInvalidXmlValue},  // no Name at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pal::to_utf8(c.item));
    EXPECT_EQ(SendValue(lld, handle, LLD_CC_EXEC_CONTROL, c.item, 1, c.size).Code(), c.code);
  }
  EXPECT_TRUE(device.scanner.commands().empty());
  ASSERT_EQ(lld.Simple(handle, LLD_CC_UNLOCK_SCANNER).Code(), kOk);
  EXPECT_EQ(SendValue(lld, handle, LLD_CC_EXEC_CONTROL, ControlPath(L"Lamp1"), 1).Code(), kWrongSequence);
}

TEST_F(PanelControls, MalformedOrUselessXPathsAreRefused) {
  // Paths that do not parse, select nothing, or select no element.
  const wchar_t* const paths[] = {L"",          L"<x/>",          L"//Item[",  L"count(//Item)", L"//Item/@ID",
                                  L"/",         L"//Item[@ID=\"Nope\"]", L"//text()", L"]]]]", L"//*[name()=\"Item\"][9999]"};
  for (const wchar_t* path : paths) {
    SCOPED_TRACE(pal::to_utf8(path));
    for (DWORD code : {LLD_CC_POLL_BUTTON, LLD_CC_POLL_SENSOR, LLD_CC_GET_INDICATOR}) {
      const long answered = PollInto(lld, handle, code, path).answer.Code();
      EXPECT_TRUE(answered == kInvalidXmlValue || answered == kUnexpected) << std::hex << code << " " << answered;
    }
    for (DWORD code : {LLD_CC_SET_INDICATOR, LLD_CC_EXEC_CONTROL}) {
      const long answered = SendValue(lld, handle, code, path, 1).Code();
      EXPECT_TRUE(answered == kInvalidXmlValue || answered == kUnexpected) << std::hex << code << " " << answered;
    }
  }
  EXPECT_TRUE(device.scanner.commands().empty());
  EXPECT_EQ(lld.Status(handle), 2);
}

}  // namespace
}  // namespace lldtest
