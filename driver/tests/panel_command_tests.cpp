// Panel, counter, power and firmware commands against the virtual scanner:
// key events of each product group with the press timing on the device's
// clock and the driver's tick count, the indicator and duplex lamp, the
// counters, and the timer rule.
#include <gtest/gtest.h>

#include "driver/tests/command_test_util.h"
#include "pal/registry/registry.h"
#include "tools/virtual-scanner/commands.h"

namespace fvdrv::testing {
namespace {

// A key-event record as hex: the panel state, the header and the key data.
std::string Record(const KeyEvent& k) { return HexOf(k); }

// Two polls may carry the same time: the clocks then stand still and the second call reads the
// next record waiting at that moment.
struct Poll {
  std::uint64_t at;    // ms on both clocks
  const char* record;  // the record GetKeyEvent returns
};

// The scenario is applied to a freshly opened scanner and the polls run in order. A case needs
// enough polls to use up its events, because the scanner's queue has to be empty after the last
// one.
struct KeyCase {
  const char* name;
  std::uint16_t pid;
  const char* scenario;
  std::vector<Poll> polls;
};

// A returned record is 12 bytes: the panel state, a header and ten key bytes. In the header, bit 7
// says that more events wait and the low bits count the events in this record, so 0x82 means two
// events here and more to come. The products with 2-byte records deliver one event at a time,
// placed in bytes 1 and 2 with byte 0 left at zero.
TEST(KeyEvents, EachProductGroupDeliversItsEvents) {
  ScopedCaptureLog log;
  EnableDriverLog();
  // The 6180 cases pin down how the hold time decides the release events. The press gives 0x34 at
  // the first poll that sees it, and polls during the hold give nothing. A hold of 500 ms ends
  // with 0x70 alone; holds of 1001 and 2000 ms give 0xB4 with the more-events bit and then 0x70; a
  // hold of 5000 ms ends with no event.
  const KeyCase cases[] = {
      {"7310: a short press of the scan button, duplex selected",
       0x3A21,
       "press button=3 at=100 duration=300\nstate indicator=5",
       {{50, "05 00 00000000000000000000"},
        {1000, "85 02 04 40 0000000000000000"},
        {1001, "05 00 00000000000000000000"}}},
      {"7310: events of two selections come in two records",
       0x3A22,
       "press button=3 at=100 duration=50\npress button=4 at=200 duration=50",
       {{1000, "80 82 04 40 0000000000000000"}, {1000, "00 02 14 50 0000000000000000"}}},
      {"7310: engine states that deliver events",
       0x3A21,
       "press button=6 at=0\nstate engine=0x10000000",
       {{500, "00 02 24 60 0000000000000000"}}},
      {"7310: a long press",
       0x3A21,
       "press button=5 at=0 duration=2000\nstate engine=0x0A000000",
       {{3000, "00 03 34 B4 70 00000000000000"}}},
      {"7310: state 0x0B000000",
       0x3A21,
       "press button=2 at=0\nstate engine=0x0B000000",
       {{500, "00 02 04 40 0000000000000000"}}},
      {"7310: another engine state drops every queued event",
       0x3A21,
       "press button=3 at=100 duration=50\npress button=4 at=200 duration=50\nstate engine=0x11000000",
       {{1000, "00 00 00000000000000000000"}}},
      {"6189: 2-byte records into bytes 1-2",
       0x3A16,
       "press button=1 at=0 duration=200",
       {{500, "00 81 14 000000000000000000"},
        {500, "00 01 50 000000000000000000"},
        {500, "00 00 00 000000000000000000"}}},
      {"6120: a long press of key 3",
       0x3A08,
       "press button=3 at=0 duration=1500",
       {{2000, "00 81 34 000000000000000000"},
        {2000, "00 81 B4 000000000000000000"},
        {2000, "00 01 70 000000000000000000"},
        {2000, "00 00 00 000000000000000000"}}},
      // 6180: events made from the button state, timed by the tick count.
      {"6180: held over three polls, released after 500 ms",
       0x3A15,
       "press button=3 at=100 duration=500",
       {{100, "00 01 34 000000000000000000"},
        {300, "00 00 00 000000000000000000"},
        {500, "00 00 00 000000000000000000"},
        {600, "00 01 70 000000000000000000"},
        {700, "00 00 00 000000000000000000"}}},
      {"6180: released after 2000 ms",
       0x3A15,
       "press button=3 at=100 duration=2000",
       {{100, "00 01 34 000000000000000000"},
        {1000, "00 00 00 000000000000000000"},
        {2100, "00 81 B4 000000000000000000"},
        {2100, "00 01 70 000000000000000000"},
        {2200, "00 00 00 000000000000000000"}}},
      {"6180: released after 5000 ms",
       0x3A15,
       "press button=3 at=100 duration=5000",
       {{100, "00 01 34 000000000000000000"},
        {3000, "00 00 00 000000000000000000"},
        {5100, "00 00 00 000000000000000000"}}},
      {"6180: released just after 1000 ms",
       0x3A15,
       "press button=3 at=100 duration=1001",
       {{100, "00 01 34 000000000000000000"},
        {1101, "00 81 B4 000000000000000000"},
        {1200, "00 01 70 000000000000000000"}}},
  };
  // Each case opens a scanner and engine of its own, so neither queued events nor a remembered
  // press reach the next case.
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = OpenRig(c.pid);
    PanelClocks clocks(rig->scanner);
    rig->UseScenario(c.scenario);
    for (const Poll& p : c.polls) {
      SCOPED_TRACE(p.at);
      clocks.At(p.at);
      KeyEvent event{};
      // Clearing here means that the message looked for below was logged by this call and not by
      // an earlier poll.
      log->Clear();
      ASSERT_TRUE(rig->engine.GetKeyEvent(&event));
      EXPECT_EQ(Record(event), Hex(p.record));
      // The expected text is built from the record just returned, so the log and the caller's
      // record have to agree. Only the first key byte is part of it.
      EXPECT_TRUE(Contains(log->Messages(),
                           CLogInterface::Format(L"Header.byRemainAndNumEvents = 0x%02X\nData.byKeyData = 0x%02X\n",
                                                 event.Header.byRemainAndNumEvents, event.Data.byKeyData[0])));
    }
    // This matters most for the engine state that drops events: its single poll returns an empty
    // record, and the two presses must also be gone from the scanner, or they would turn up once
    // the state changes.
    EXPECT_TRUE(rig->scanner.state().keys.queue.empty());
  }
}

// The clocks start at 0xFFFFFED4, so the press at 100 falls on tick 0xFFFFFF38 and the poll at 650
// on tick 350, after the wrap. Unsigned 32-bit subtraction still gives 550 ms.
TEST(KeyEvents, TheEmulatedPressTimeSurvivesTheTickCountWrapping) {
  auto rig = OpenRig(0x3A15);
  // The press comes 200 ms before the 32-bit tick count wraps.
  PanelClocks clocks(rig->scanner, 0x100000000ULL - 300);
  rig->UseScenario("press button=3 at=100 duration=500");
  // The second poll expects the plain release 0x70. A hold time spoilt by the wrap would look far
  // longer than 550 ms and give the events of a long press, or none.
  const Poll polls[] = {{100, "00 01 34 000000000000000000"}, {650, "00 01 70 000000000000000000"}};
  for (const Poll& p : polls) {
    clocks.At(p.at);
    KeyEvent event{};
    ASSERT_TRUE(rig->engine.GetKeyEvent(&event));
    EXPECT_EQ(Record(event), Hex(p.record)) << p.at;
  }
}

// A refused answer has to leave the caller's record at zero and an error in the kept sense. The
// scanner itself reports good status in the replaced commands, so that error can only come from
// the driver's own checks.
TEST(KeyEvents, RecordsThatDoNotFitAreRefusedAndLeaveNothingBehind) {
  const struct {
    const char* name;
    std::uint16_t pid;
    const char* answer;
  } cases[] = {
      {"eleven events in a 12-byte record", 0x3A21, "00 8B 0101010101010101 0101"},
      {"two events in a 2-byte record", 0x3A16, "82 14"},
  };
  // Header 0x8B announces eleven events where a 12-byte record has room for ten. Header 0x82
  // announces two where a 2-byte record has room for one. Trusting either count would read past
  // the key data.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = OpenRig(c.pid);
    const Bytes answer = FromHex(c.answer);
    // The replacement captures the answer by value, since it is stored in the scanner and the
    // local answer is destroyed before the rig.
    rig->scanner.set_command(fvvs::kVendorRead, 0xB2,
                             {fvvs::DataPhase::In, [answer](const fvvs::CommandContext&, fvvs::DeviceState&) {
                                return fvvs::Reply::good(answer);
                              }});
    KeyEvent event{};
    EXPECT_FALSE(rig->engine.GetKeyEvent(&event));
    // 24 hex digits are the 12 bytes of the record.
    EXPECT_EQ(Record(event), std::string(24, '0'));
    EXPECT_EQ(rig->engine.SenseToError(&rig->engine.KeptSense()), LLD_ERR_CANNOT_CONNECT);
  }

  // A scanner whose queue never empties while its events are dropped.
  auto rig = OpenRig(0x3A21, "state engine=0x11000000");
  // This answer holds one event however often it is read, so draining until an empty record comes
  // back would never finish. The driver has to give up and fail for the call to return.
  rig->scanner.set_command(fvvs::kVendorRead, 0xB2,
                           {fvvs::DataPhase::In, [](const fvvs::CommandContext&, fvvs::DeviceState&) {
                              return fvvs::Reply::good(FromHex("00 01 24 000000000000000000"));
                            }});
  KeyEvent event{};
  EXPECT_FALSE(rig->engine.GetKeyEvent(&event));
  EXPECT_EQ(Record(event), std::string(24, '0'));
  EXPECT_EQ(rig->engine.SenseToError(&rig->engine.KeptSense()), LLD_ERR_CANNOT_CONNECT);

  // A failed read of the queue leaves a cleared record, so a caller that
  // reads on while more events remain stops.
  auto failing = OpenRig(0x3A21, "0xE0/0xB2 check jam");
  KeyEvent stale{};
  // Filling the record with ones sets the more-events bit beforehand, so finding it clear below
  // proves that the failed call cleared it.
  std::memset(&stale, 0xFF, sizeof stale);
  EXPECT_FALSE(failing->engine.GetKeyEvent(&stale));
  EXPECT_EQ(stale.Header.byRemainAndNumEvents & kKeyEventsRemain, 0);
}

TEST(KeyEvents, TheFeedErrorStateComesAsTheScannerKeepsIt) {
  // One 32-bit scenario value carries both the detected error and the choice made at the panel, so
  // a wrong byte offset in the record would show in one of the two fields.
  auto rig = OpenRig(0x3A21, "state feed-error=0x00020100");
  FeedErrorState state{};
  ASSERT_TRUE(rig->engine.GetKeyEventAE(&state));
  EXPECT_EQ(state.byDetected, kFeedErrorDoubleFeed);
  EXPECT_EQ(state.byPanelChoice, kFeedErrorChoiceIgnore);
}

TEST(Indicator, TheDigitGoesWithTheDuplexLampAndTheTimeOutIsRestored) {
  ScopedCaptureLog log;
  EnableDriverLog();
  auto rig = OpenRig(0x3A21);
  // 500 ms differs from the 10000 ms used during the command, so a time-out that is not put back
  // can be told apart.
  rig->engine.SetTimeout(500);
  // Without this, a message from the SetTimeout call above could satisfy the search for the 500 ms
  // message below.
  log->Clear();
  ASSERT_TRUE(rig->engine.SetIndicator(9));
  EXPECT_EQ(rig->scanner.state().panel.digit, 9);
  EXPECT_EQ(rig->device.GetTimeout(), 500u);
  EXPECT_TRUE(Contains(log->Messages(), L"Timeout set to 10000 ms"));
  EXPECT_TRUE(Contains(log->Messages(), L"Timeout set to 500 ms"));
  // The lamp read answered with bit 7 clear: the lamp is on.
  BYTE lamp = 0;
  // The lamp variable starts at 0, so the 1 has to come from the scanner's answer.
  ASSERT_TRUE(rig->engine.GetDuplexLED(lamp));
  EXPECT_EQ(lamp, 1);
  EXPECT_TRUE(rig->scanner.state().panel.duplex_lamp);

  // Without the lamp, no indicator is written.
  auto failing = OpenRig(0x3A21, "0xE0/0xB2 check jam");
  failing->engine.SetTimeout(500);
  EXPECT_FALSE(failing->engine.SetIndicator(3));
  EXPECT_EQ(failing->engine.SenseToError(&failing->engine.KeptSense()), LLD_ERR_JAMMED);
  // The failed lamp read 0xE0 is followed only by REQUEST SENSE, 0x03. An indicator write would
  // appear as a further opcode.
  EXPECT_EQ(Opcodes(failing->scanner), (std::vector<int>{0xE0, 0x03}));
  // The time-out is put back on the failing path too; otherwise later commands would run with the
  // 10000 ms limit.
  EXPECT_EQ(failing->device.GetTimeout(), 500u);
}

// The two calls differ on purpose: asking for the lamp succeeds and reports it off, while setting
// the digit fails. Neither puts a command on the wire.
TEST(Indicator, ProductsWithoutAnIndicatorSendNothing) {
  for (std::uint16_t pid : {0x3A15, 0x3A16, 0x3A08}) {
    SCOPED_TRACE(pid);
    auto rig = OpenRig(pid);
    // 7 is neither on nor off, so the 0 below shows that the call wrote the variable.
    BYTE lamp = 7;
    EXPECT_TRUE(rig->engine.GetDuplexLED(lamp));
    EXPECT_EQ(lamp, 0);
    EXPECT_FALSE(rig->engine.SetIndicator(4));
    EXPECT_TRUE(rig->scanner.commands().empty());
    // The refusal reads as the scanner's own.
    EXPECT_EQ(rig->engine.SenseToError(&rig->engine.KeptSense()), 21u);
  }
}

// The duplex-lamp read answers the panel state; it takes no key event off
// the scanner's queue, so setting the indicator loses no button press.
TEST(Indicator, ReadingTheDuplexLampLeavesTheKeyEventsQueued) {
  auto rig = OpenRig(0x3A21);
  PanelClocks clocks(rig->scanner);
  rig->UseScenario("press button=4 at=0 duration=100");
  // At 500 ms the button is already released, so both its press and its release are queued before
  // the indicator is set.
  clocks.At(500);
  ASSERT_TRUE(rig->engine.SetIndicator(2));
  KeyEvent event{};
  ASSERT_TRUE(rig->engine.GetKeyEvent(&event));
  // The first byte is the digit 2 just set, and the header counts the two events of button 4, 0x14
  // and 0x50, still there after the lamp read.
  EXPECT_EQ(Record(event), Hex("02 02 14 50 0000000000000000"));
}

TEST(Panel, LcdAndPower) {
  auto rig = OpenRig(0x3A21);
  Bytes image(kLcdImageSize);
  // Multiplying by 7 gives 256 different values before the pattern repeats, so shifted or swapped
  // blocks of the image would not compare equal.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i * 7);
  ASSERT_TRUE(rig->engine.SetLCDImage(image.data()));
  // The first three values are the text colour and the last three the background. They are packed
  // as 5-6-5 bits: pure blue becomes 0x001F and white 0xFFFF.
  ASSERT_TRUE(rig->engine.SetColor(0, 0, 255, 255, 255, 255));
  ASSERT_TRUE(rig->engine.Wakup_Sleep(false));
  // This is a copy of the state at this moment, which is why the check after waking the scanner
  // reads the state again.
  fvvs::Panel panel = rig->scanner.state().panel;
  EXPECT_EQ(panel.lcd_image, image);
  EXPECT_EQ(panel.lcd_background, 0xFFFF);
  EXPECT_EQ(panel.lcd_text, 0x001F);
  EXPECT_FALSE(panel.awake);
  ASSERT_TRUE(rig->engine.Wakup_Sleep(true));
  EXPECT_TRUE(rig->scanner.state().panel.awake);
}

// The values all differ, so a counter read from the wrong place or into the wrong field fails the
// comparison.
constexpr const char* kCounters =
    "counter name=ADFCount value=1234\n"
    "counter name=ClearRollerScanCount value=11\n"
    "counter name=RollerScanCount value=22\n"
    "counter name=ClearRollerScanWarning value=33\n"
    "counter name=RollerScanWarning value=44\n";

TEST(Counters, CountersOfEachProductGroupInHostOrder) {
  for (std::uint16_t pid : {0x3A21, 0x3A22, 0x3A15, 0x3A16, 0x3A08}) {
    SCOPED_TRACE(pid);
    auto rig = OpenRig(pid, kCounters);
    DocumentCounter documents{};
    ASSERT_TRUE(rig->engine.GetCounter(&documents));
    // The unary plus hands the macro a plain value instead of a reference to the record's field.
    EXPECT_EQ(+documents.dwTotalCounter, 1234u);
    RollerCounters rollers;
    // The fill makes a counter that the driver leaves unwritten show up as 0xEEEEEEEE.
    std::memset(&rollers, 0xEE, sizeof rollers);
    ASSERT_TRUE(rig->engine.GetAllCounters(&rollers));
    EXPECT_EQ(+rollers.dwClearRollerScanCount, 11u);
    EXPECT_EQ(+rollers.dwRollerScanCount, 22u);
    EXPECT_EQ(+rollers.dwClearRollerScanWarning, 33u);
    EXPECT_EQ(+rollers.dwRollerScanWarning, 44u);
  }
  auto rig = OpenRig(0x3A21, "0xE0/0x9C check jam");
  RollerCounters rollers;
  std::memset(&rollers, 0xEE, sizeof rollers);
  EXPECT_FALSE(rig->engine.GetAllCounters(&rollers));
  // The 24 bytes of the record are zero after a failed read, although they were filled with 0xEE
  // before it.
  EXPECT_EQ(HexOf(rollers), std::string(48, '0'));
}

TEST(Counters, ResetsAndThresholdsChangeTheScannersMemory) {
  const struct {
    BYTE clean;
    std::uint32_t clearRoller, roller;
  } clears[] = {{kCleanRollerCount, 11, 0}, {kCleanClearRollerCount, 0, 22}};
  // Each reset may clear only the counter it names: the roller reset leaves 11 in the other one,
  // and the clear-roller reset leaves 22. The document count stays as it was in both.
  for (const auto& c : clears) {
    SCOPED_TRACE(static_cast<int>(c.clean));
    auto rig = OpenRig(0x3A21, kCounters);
    const ClearWarningParams params{c.clean, {}};
    ASSERT_TRUE(rig->engine.ClearWarning(&params));
    const fvvs::Counters n = rig->scanner.state().counters;
    EXPECT_EQ(n.clear_roller, c.clearRoller);
    EXPECT_EQ(n.roller, c.roller);
    EXPECT_EQ(n.documents, 1234u);
  }
  for (std::uint16_t pid : {0x3A21, 0x3A08}) {
    SCOPED_TRACE(pid);
    auto rig = OpenRig(pid, kCounters);
    ASSERT_TRUE(rig->engine.SendNVRAM(7000, 250000));
    // The scanner's memory is checked as well as the values read back, since a byte order mistaken
    // in both directions would cancel out in the round trip. 250000 does not fit in 16 bits, so it
    // also shows a cut-off value.
    const fvvs::Counters n = rig->scanner.state().counters;
    EXPECT_EQ(n.clear_roller_warning, 7000u);
    EXPECT_EQ(n.roller_warning, 250000u);
    RollerCounters rollers{};
    ASSERT_TRUE(rig->engine.GetAllCounters(&rollers));
    EXPECT_EQ(+rollers.dwClearRollerScanWarning, 7000u);
    EXPECT_EQ(+rollers.dwRollerScanWarning, 250000u);
  }
}

// Sets or removes the registry switch that turns the power-off timer off.
void SetPowerOffDisabled(bool disabled) {
  HKEY key = nullptr;
  // The create call also opens a key that already exists. A failed ASSERT leaves only this helper,
  // so a caller that must stop wraps the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"software\\corvantis", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (disabled) {
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key, L"DisablePowerOff", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
  } else {
    // The result is ignored because the value is usually absent already.
    RegDeleteValueW(key, L"DisablePowerOff");
  }
  RegCloseKey(key);
}

TEST(Timers, ReadingAppliesTheTimerRuleAndReplacesTheFactorySetting) {
  // For 30 to 59 minutes the scanner holds one more than the setting: 45 is held as 46 and read
  // back as 45. Settings of 59 and 60 are both held as 60, so 59 comes back as 60.
  const struct {
    const char* name;
    std::uint16_t pid;
    const char* scenario;
    bool disabled;
    WORD sleep, powerOff;
    const char* written;  // the timer write that followed, or none
    // Four bytes hold the sleep time and the power-off time; two bytes hold the sleep time alone.
    DWORD readLength;
  } cases[] = {
      {"45 minutes are stored as 46", 0x3A21, "state sleep=20 power-off=45", false, 20, 45, nullptr, 4},
      {"30 minutes are stored as 31", 0x3A21, "state power-off=30", false, 15, 30, nullptr, 4},
      {"a stored 60 is 60", 0x3A21, "state power-off=59", false, 15, 60, nullptr, 4},
      {"240 stays 240", 0x3A21, "state power-off=240", false, 15, 240, nullptr, 4},
      {"the factory setting on newer firmware", 0x3A21, "state revision=1.03", false, 15, 240, "000F 00F0", 4},
      {"the factory setting on firmware 1.02", 0x3A21, "", false, 15, 30, nullptr, 4},
      {"the factory setting with power-off disabled", 0x3A22, "state revision=1.03", true, 15, 0, "000F 0000", 4},
      {"6180 with newer firmware", 0x3A15, "state revision=1.11", false, 15, 240, "000F 00F0", 4},
      {"6189 without a power-off timer", 0x3A16, "state power-off.supported=0", false, 15, 0, nullptr, 2},
      {"6120", 0x3A08, "state sleep=5", false, 5, 0, nullptr, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch is set or removed for every case, so the one case that turns it on does not
    // affect those after it.
    ASSERT_NO_FATAL_FAILURE(SetPowerOffDisabled(c.disabled));
    auto rig = OpenRig(c.pid, c.scenario);
    InquiryData inquiry{};
    ASSERT_TRUE(rig->engine.Inquiry(&inquiry));
    // Only commands sent by GetSleepTime should remain in the log that is examined below.
    rig->scanner.clear_log();
    WORD sleep = 0xEEEE, powerOff = 0xEEEE;
    ASSERT_TRUE(rig->engine.GetSleepTime(sleep, powerOff));
    EXPECT_EQ(sleep, c.sleep);
    EXPECT_EQ(powerOff, c.powerOff);
    const auto commands = rig->scanner.commands();
    // The search runs from the end and skips reads the scanner refused, so the length checked
    // belongs to the last timer read that succeeded.
    const auto read = std::find_if(commands.rbegin(), commands.rend(), [](const fvvs::LogEntry& e) {
      return e.opcode == kOpVendorRead && e.cdb[2] == 0x9E && e.status == 0;
    });
    ASSERT_NE(read, commands.rend());
    EXPECT_EQ(read->cdb[8], c.readLength);
    const fvvs::LogEntry last = commands.back();
    if (c.written) {
      EXPECT_EQ(fvvs::hex(last.cdb), Hex("E1 00 9F 00 00 00 00 00 04 00"));
      // Both words go out high byte first: 000F 00F0 is 15 minutes of sleep and 240 minutes to
      // power-off.
      EXPECT_EQ(fvvs::hex(last.data_out), Hex(c.written));
    } else {
      EXPECT_NE(last.opcode, 0xE1);
    }
  }
  SetPowerOffDisabled(false);
}

// The same rule in the sending direction: 29 goes out unchanged as 001D, 30 as 001F, 45 as 002E,
// and both 59 and 60 as 003C. Without a power-off timer only the sleep word is sent, whatever
// power-off time was asked for.
TEST(Timers, WritingAppliesTheTimerRule) {
  const struct {
    std::uint16_t pid;
    const char* scenario;
    WORD powerOff;
    const char* sent;
  } cases[] = {
      {0x3A21, "", 45, "000A 002E"}, {0x3A21, "", 30, "000A 001F"},
      {0x3A21, "", 59, "000A 003C"}, {0x3A21, "", 60, "000A 003C"},
      {0x3A21, "", 29, "000A 001D"}, {0x3A21, "", 0, "000A 0000"},
      {0x3A15, "", 45, "000A 002E"}, {0x3A16, "state power-off.supported=0", 45, "000A"},
      {0x3A08, "", 45, "000A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + " " + std::to_string(c.powerOff));
    auto rig = OpenRig(c.pid, c.scenario);
    ASSERT_TRUE(rig->engine.SetSleepTime(10, c.powerOff));
    EXPECT_EQ(fvvs::hex(LastCommand(rig->scanner).data_out), Hex(c.sent));
    EXPECT_EQ(rig->scanner.state().timers.sleep, 10);
  }
}

TEST(Timers, ThePowerOffProbeIsMadeOncePerProcess) {
  // Both rigs are opened before the first question, so nothing done on opening comes between the
  // probe and the question to the second scanner.
  auto without = OpenRig(0x3A16, "state power-off.supported=0");
  auto rig = OpenRig(0x3A21);
  EXPECT_TRUE(rig->engine.GetPowerOffSupport());
  EXPECT_TRUE(rig->engine.GetPowerOffSupport());
  // Two questions led to one command, so the second was answered from the remembered result.
  EXPECT_EQ(rig->scanner.commands().size(), 1u);
  // Another session of the process, on a scanner without the timer, keeps
  // the answer.
  EXPECT_TRUE(without->engine.GetPowerOffSupport());
  EXPECT_TRUE(without->scanner.commands().empty());
}

}  // namespace
}  // namespace fvdrv::testing
