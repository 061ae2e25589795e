// Panel, counter, power and firmware commands: key events of each product
// group on the device's clock, the indicator, LCD and lamp, the counters and
// thresholds, the timer rule and the firmware download.
#include <gtest/gtest.h>

#include "tools/virtual-scanner/tests/helpers.h"

namespace fvvs::testing {
namespace {

// Sends vendor commands to an engine whose clock the test sets by hand, and checks the answered
// record, the device state or the sense of a refusal. Scripted key presses turn into events as the
// clock passes their times, and a key-event read takes events off the queue, so the order of polls
// is part of a case. Counter and timer tests write with one command and read back with another or
// from the state. The firmware tests send chunks in order and end with an empty one that commits
// them, each step depending on the buffer the last one left.
constexpr const char* kKeys12 = "E0 00 B2 00 00 00 00 00 0C 00";
// The same command as kKeys12, with length 2 in place of 12. On the 6189 and 6120 it takes one
// event per read; on the 7310 group it shows the lamp and the waiting events without taking them.
constexpr const char* kKeys2 = "E0 00 B2 00 00 00 00 00 02 00";
constexpr const char* kButtonState = "E0 00 32 00 00 00 00 00 06 00";

// A read at an absolute device time. Within a case the times never go back, and two polls at the
// same time read on from the same queue.
struct Poll {
  std::uint64_t at_ms;
  const char* cdb;
  const char* record;
};

// The polls of a case run in order on one engine, so each sees the queue as the poll before it
// left it.
struct KeyCase {
  const char* name;
  std::uint16_t pid;
  const char* scenario;
  std::vector<Poll> polls;
};

TEST(KeyEvents, PressesBecomeRecordsOfEachProductGroupOnTheDevicesClock) {
  // An event byte holds the key in bits 4-5, with 04 for the press, 84 for the long press and 40
  // for the release: key 3 held long gives 34, b4, 70. In 12-byte records byte 0 has the indicator
  // digit and byte 1 the number of events, with bit 7 set when more wait. Six presses make twelve
  // events, so the first record says 8a (ten, more to come) and the second 02. Buttons 2 and 3
  // give the same event bytes; bit 7 of byte 0 tells duplex from simplex.
  const KeyCase cases[] = {
      {"7310: a short press of the scan button with duplex selected",
       0x3A21,
       "press button=3 at=1000 duration=300\nstate indicator=5",
       {{999, kKeys12, "05 00 00000000000000000000"},
        {1000, kKeys12, "85 01 04 000000000000000000"},
        {1299, kKeys12, "05 00 00000000000000000000"},
        {1300, kKeys12, "85 01 40 000000000000000000"}}},
      {"7310: a long press of the scan button, simplex",
       0x3A21,
       "press button=2 at=0 duration=2000",
       {{5000, kKeys12, "00 03 04 84 40 00000000000000"}}},
      {"7310: a press of over four seconds brings no release",
       0x3A22,
       "press button=5 at=0 duration=4001",
       {{9000, kKeys12, "00 01 34 000000000000000000"}, {9000, kKeys12, "00 00 00000000000000000000"}}},
      {"7310: one record per panel selection, the more-events bit between",
       0x3A21,
       "press button=3 at=100 duration=50\npress button=4 at=200 duration=50",
       {{1000, kKeys12, "80 82 04 40 0000000000000000"}, {1000, kKeys12, "00 02 14 50 0000000000000000"}}},
      {"7310: ten events a record",
       0x3A21,
       "press button=6 at=0\npress button=6 at=200\npress button=6 at=400\npress button=6 at=600\n"
       "press button=6 at=800\npress button=6 at=1000",
       {{2000, kKeys12, "00 8a 24 60 24 60 24 60 24 60 24 60"}, {2000, kKeys12, "00 02 24 60 0000000000000000"}}},
      {"6189: 2-byte records, key 1",
       0x3A16,
       "press button=1 at=0 duration=200",
       {{500, kKeys2, "81 14"}, {500, kKeys2, "01 50"}, {500, kKeys2, "00 00"}}},
      {"6120: a long press of key 3",
       0x3A08,
       "press button=3 at=0 duration=1500",
       {{2000, kKeys2, "81 34"}, {2000, kKeys2, "81 b4"}, {2000, kKeys2, "01 70"}, {2000, kKeys2, "00 00"}}},
      {"6180: no queue, the button state while it is held",
       0x3A15,
       "press button=3 at=100 duration=500",
       {{99, kButtonState, "00 00 00000000"},
        {100, kButtonState, "00 01 00000000"},
        {599, kButtonState, "00 01 00000000"},
        {600, kButtonState, "00 00 00000000"}}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e(c.pid);
    e.use(c.scenario);
    for (const Poll& p : c.polls) {
      SCOPED_TRACE(p.at_ms);
      // The clock moves before the read, so an event due at exactly this time is already in the
      // answer: the press at 1000 is absent at 999 and present at 1000.
      e.clock->set(p.at_ms);
      // Byte 8 is the low byte of the CDB's length, which is enough because these reads are
      // shorter than 256 bytes.
      const std::uint32_t length = from_hex(p.cdb)[8];
      Sent s = e.run(p.cdb, length);
      EXPECT_EQ(s.status, 0);
      EXPECT_EQ(hex(s.data), hex(from_hex(p.record)));
    }
  }
}

TEST(KeyEvents, TheDuplexLampReadLeavesTheEventsQueued) {
  Engine e;
  e.use("press button=4 at=0 duration=100");
  e.clock->set(500);
  // The 2-byte read of the 7310 group reads the lamp (byte 0 bit 7, clear
  // while it is on) and the header of the waiting events; the events stay for
  // the key-event read.
  EXPECT_EQ(hex(e.run(kKeys2, 2).data), "0002");
  // The second read gives the same answer, which shows that the first one took nothing from the
  // queue.
  EXPECT_EQ(hex(e.run(kKeys2, 2).data), "0002");
  // This read takes both events, 14 for the press at 0 and 50 for the release at 100, so the lamp
  // read after it counts none.
  EXPECT_EQ(hex(e.run(kKeys12, 12).data), hex(from_hex("00 02 14 50 0000000000000000")));
  EXPECT_EQ(hex(e.run(kKeys2, 2).data), "0000");
  // Written, bit 7 turns the lamp on; read, the bit is clear while it is on. So 83 comes back as
  // 03, and 05, which turns the lamp off, comes back as 85.
  EXPECT_EQ(hex(e.run("E1 00 B6 00 00 00 00 00 02 00", 0, from_hex("83 00")).data), "");
  EXPECT_EQ(hex(e.run(kKeys2, 2).data), "0300");
  EXPECT_EQ(hex(e.run("E1 00 B6 00 00 00 00 00 02 00", 0, from_hex("05 00")).data), "");
  EXPECT_EQ(hex(e.run(kKeys2, 2).data), "8500");
}

TEST(KeyEvents, ReadsAndPressesAProductHasNotAreRefused) {
  const Sense invalid = senses::kInvalidField;
  expect_refusals({
      {"6180 has no queue", 0x3A15, "", kKeys2, {}, invalid},
      {"6189 reads 2 bytes only", 0x3A16, "", kKeys12, {}, invalid},
      {"7310 has no button-state record", 0x3A21, "", kButtonState, {}, invalid},
      {"6120 has no button-state record", 0x3A08, "", kButtonState, {}, invalid},
      {"a key-event read of 6 bytes", 0x3A21, "", "E0 00 B2 00 00 00 00 00 06 00", {}, invalid},
  });

  // Buttons these products do not have. The lines parse, since parsing knows no product; applying
  // them to a scanner is what fails.
  const struct {
    std::uint16_t pid;
    const char* press;
  } absent[] = {{0x3A21, "press button=0 at=0"},
                {0x3A21, "press button=1 at=0"},
                {0x3A15, "press button=2 at=0"},
                {0x3A16, "press button=4 at=0"}};
  for (const auto& a : absent) {
    SCOPED_TRACE(a.press);
    VirtualScanner scanner(Engine::config_of(a.pid));
    std::string error;
    EXPECT_FALSE(scanner.set_scenario(*Scenario::parse(a.press), &error));
    EXPECT_NE(error.find("is not on the panel"), std::string::npos) << error;
    // A refused scenario must not leave its press behind in the key state.
    EXPECT_TRUE(scanner.state().keys.presses.empty());
  }
}

TEST(Panel, IndicatorLcdLampAndFeedErrorsGoByTheirRecords) {
  Engine e;
  e.use("state feed-error=0x00020100");
  // 0x87 is the lamp bit 0x80 with digit 7.
  ASSERT_EQ(e.run("E1 00 B6 00 00 00 00 00 02 00", 0, from_hex("87 00")).status, 0);
  ASSERT_EQ(e.run("E1 00 B4 00 00 00 00 00 04 00", 0, from_hex("FFFF 001F")).status, 0);
  Bytes lcd(2560);
  // The factor 7 is odd, so the bytes run through 256 different values before they repeat, and an
  // image shifted by a few bytes would not compare equal. The 2560 bytes are the 0A 00 in the
  // CDB's length.
  for (std::size_t i = 0; i < lcd.size(); ++i) lcd[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(e.run("E1 00 B5 00 00 00 00 0A 00 00", 0, lcd).status, 0);
  // Bit 7 sends the panel to sleep, and the later 05 wakes it. The state has to be looked at
  // between the two writes to see both effects.
  ASSERT_EQ(e.run("E1 00 45 00 00 00 00 00 02 00", 0, from_hex("85 00")).status, 0);

  DeviceState s = e.state();
  EXPECT_EQ(s.panel.digit, 7);
  EXPECT_TRUE(s.panel.duplex_lamp);
  EXPECT_EQ(s.panel.lcd_background, 0xFFFF);
  EXPECT_EQ(s.panel.lcd_text, 0x001F);
  EXPECT_EQ(s.panel.lcd_image, lcd);
  EXPECT_FALSE(s.panel.awake);
  // The function number comes back in byte 0 of every key-event record.
  EXPECT_EQ(e.run(kKeys12, 12).data[0], 0x07);
  EXPECT_EQ(hex(e.run("E0 00 AE 00 00 00 00 00 04 00", 4).data), "00020100");
  ASSERT_EQ(e.run("E1 00 45 00 00 00 00 00 02 00", 0, from_hex("05 00")).status, 0);
  EXPECT_TRUE(e.state().panel.awake);

  const char* const indicator = "E1 00 B6 00 00 00 00 00 02 00";
  // The sense tells two kinds of refusal apart: a command or length the product does not take is
  // an invalid field, while a record of the right length with bits it may not have is an invalid
  // parameter.
  expect_refusals(
      {
          {"indicator on the 6180", 0x3A15, "", indicator, from_hex("07 00"), senses::kInvalidField},
          {"indicator on the 6189", 0x3A16, "", indicator, from_hex("07 00"), senses::kInvalidField},
          {"indicator on the 6120", 0x3A08, "", indicator, from_hex("07 00"), senses::kInvalidField},
          {"indicator with bit 4", 0x3A21, "", indicator, from_hex("17 00"), senses::kInvalidParameter},
          {"indicator with byte 1 set", 0x3A22, "", indicator, from_hex("07 01"), senses::kInvalidParameter},
          {"LCD image of 2559 bytes", 0x3A21, "", "E1 00 B5 00 00 00 00 09 FF 00", Bytes(2559, 0),
           senses::kInvalidField},
          {"wake-up byte 0x06", 0x3A21, "", "E1 00 45 00 00 00 00 00 02 00", from_hex("06 00"),
           senses::kInvalidParameter},
          {"feed-error read of 6 bytes", 0x3A21, "", "E0 00 AE 00 00 00 00 00 06 00", {}, senses::kInvalidField},
      },
      [](Engine& e) {
        // This e is the lambda's own parameter and hides the engine above, whose digit is 7 by
        // now. A refused record must leave the digit and the LCD image as they were made.
        EXPECT_EQ(e.state().panel.digit, 0);
        EXPECT_TRUE(e.state().panel.lcd_image.empty());
      });
}

TEST(Counters, CountersReadByProductGroupAndResetByTheirBits) {
  // The values all differ, so two counters swapped in a record or reset by the wrong bit would
  // show.
  const char* const counters =
      "counter name=ADFCount value=1234\n"
      "counter name=ClearRollerScanCount value=11\n"
      "counter name=RollerScanCount value=22\n"
      "counter name=ClearRollerScanWarning value=33\n"
      "counter name=RollerScanWarning value=44\n";
  struct Case {
    std::uint16_t pid;
    const char* cdb;
    std::uint32_t length;
    const char* record;
  };
  // The roller record has the two counts first and then their two warning levels, four bytes each:
  // 11, 22, 33, 44 are 0b, 16, 21, 2c. The 24-byte form is the 16-byte one with eight zero bytes
  // after it.
  const Case reads[] = {
      {0x3A21, "E0 00 86 00 00 00 00 00 0E 00", 14, "000004d2 00000000000000000000"},
      {0x3A21, "E0 00 9C 00 00 00 00 00 18 00", 24, "0000000b 00000016 00000021 0000002c 0000000000000000"},
      {0x3A22, "E0 00 9C 00 00 00 00 00 18 00", 24, "0000000b 00000016 00000021 0000002c 0000000000000000"},
      {0x3A15, "E0 00 9C 00 00 00 00 00 10 00", 16, "0000000b 00000016 00000021 0000002c"},
      {0x3A08, "E0 00 9C 00 00 00 00 00 10 00", 16, "0000000b 00000016 00000021 0000002c"},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.cdb);
    Engine e(c.pid);
    e.use(counters);
    EXPECT_EQ(hex(e.run(c.cdb, c.length).data), hex(from_hex(c.record)));
  }
  expect_refusals({
      {"roller counters of 16 bytes on the 7310",
       0x3A21,
       "",
       "E0 00 9C 00 00 00 00 00 10 00",
       {},
       senses::kInvalidField},
      {"roller counters of 24 bytes on the 6189",
       0x3A16,
       "",
       "E0 00 9C 00 00 00 00 00 18 00",
       {},
       senses::kInvalidField},
      {"document counter of 16 bytes", 0x3A21, "", "E0 00 86 00 00 00 00 00 10 00", {}, senses::kInvalidField},
      {"8-byte thresholds on the 7310", 0x3A21, "", "E1 00 9D 00 00 00 00 00 08 00", Bytes(8, 0),
       senses::kInvalidField},
      {"12-byte thresholds on the 6180", 0x3A15, "", "E1 00 9D 00 00 00 00 00 0C 00", Bytes(12, 0),
       senses::kInvalidField},
  });

  // The two numbers are the counts expected after the reset. Bit 0x40 clears the roller count, bit
  // 0x80 the clear-roller count, and c0 both.
  struct Clear {
    const char* record;
    std::uint32_t clear_roller, roller;
  };
  const Clear clears[] = {{"40 000000", 11, 0}, {"80 000000", 0, 22}, {"c0 000000", 0, 0}};
  for (const Clear& c : clears) {
    SCOPED_TRACE(c.record);
    Engine e;
    e.use(counters);
    ASSERT_EQ(e.run("E1 00 91 00 00 00 00 00 04 00", 0, from_hex(c.record)).status, 0);
    EXPECT_EQ(e.state().counters.clear_roller, c.clear_roller);
    EXPECT_EQ(e.state().counters.roller, c.roller);
    EXPECT_EQ(e.state().counters.documents, 1234u);  // never reset
  }
  // No bit at all, an unknown bit, and a known bit together with an unknown one. The last would
  // clear the roller count if the record were taken in part, so the count of 22 shows that it is
  // refused whole.
  for (const char* bad : {"00 000000", "20 000000", "41 000000"}) {
    SCOPED_TRACE(bad);
    Engine e;
    e.use(counters);
    EXPECT_EQ(e.refused("E1 00 91 00 00 00 00 00 04 00", from_hex(bad)), senses::kInvalidParameter);
    EXPECT_EQ(e.state().counters.roller, 22u);
  }
}

TEST(Counters, ThresholdRecordsByProductGroup) {
  Engine e;
  // 0x1388 is 5000 and 0x30d40 is 200000. The last four bytes of the 12-byte record are kept as
  // they came; the 8-byte record below ends before them.
  ASSERT_EQ(e.run("E1 00 9D 00 00 00 00 00 0C 00", 0, from_hex("00001388 00030d40 deadbeef")).status, 0);
  Counters n = e.state().counters;
  EXPECT_EQ(n.clear_roller_warning, 5000u);
  EXPECT_EQ(n.roller_warning, 200000u);
  EXPECT_EQ(n.threshold_tail, (std::array<std::uint8_t, 4>{0xde, 0xad, 0xbe, 0xef}));
  // Two hex digits a byte: characters 16-31 are bytes 8-15, where the roller record carries the
  // warning levels just written.
  EXPECT_EQ(hex(e.run("E0 00 9C 00 00 00 00 00 18 00", 24).data).substr(16, 16), "0000138800030d40");

  Engine small(0x3A08);
  ASSERT_EQ(small.run("E1 00 9D 00 00 00 00 00 08 00", 0, from_hex("00000001 00000002")).status, 0);
  EXPECT_EQ(small.state().counters.clear_roller_warning, 1u);
  EXPECT_EQ(small.state().counters.roller_warning, 2u);
}

TEST(Timers, PowerOffTimesOf30To59AreStoredPlusOneAndThirtyIsTheFactorySetting) {
  struct Case {
    std::uint16_t minutes, stored;
  };
  // Storing 30-59 one higher keeps a chosen 30 minutes, stored as 31, apart from the factory value
  // 30. The price is that 59 and 60 both become 60.
  for (const Case& c :
       {Case{0, 0}, Case{29, 29}, Case{30, 31}, Case{45, 46}, Case{59, 60}, Case{60, 60}, Case{240, 240}})
    EXPECT_EQ(stored_power_off(c.minutes), c.stored) << c.minutes;
  // The way back, called with the second number. Stored 30 and 31 both mean 30 minutes, and 60
  // reads as 60, so a time of 59 minutes does not survive the round trip.
  for (const Case& c : {Case{30, 30}, Case{30, 31}, Case{45, 46}, Case{58, 59}, Case{60, 60}, Case{4320, 4320}})
    EXPECT_EQ(power_off_minutes(c.stored), c.minutes) << c.stored;

  // As made: sleep 15, the factory power-off setting.
  Engine e;
  EXPECT_TRUE(e.state().timers.factory());
  // Bytes 0-1 are the sleep time, 15, and bytes 2-3 the power-off time in its stored form, 30. The
  // 2-byte read gives the sleep time alone.
  EXPECT_EQ(hex(e.run("E0 00 9E 00 00 00 00 00 04 00", 4).data), "000f001e");
  EXPECT_EQ(hex(e.run("E0 00 9E 00 00 00 00 00 02 00", 2).data), "000f");
  // A host writes 45 minutes as 46; the device keeps and answers what it got.
  ASSERT_EQ(e.run("E1 00 9F 00 00 00 00 00 04 00", 0, from_hex("000a 002e")).status, 0);
  EXPECT_EQ(hex(e.run("E0 00 9E 00 00 00 00 00 04 00", 4).data), "000a002e");
  EXPECT_EQ(power_off_minutes(e.state().timers.power_off), 45);
  EXPECT_FALSE(e.state().timers.factory());
  // The 2-byte write changes the sleep time only.
  ASSERT_EQ(e.run("E1 00 9F 00 00 00 00 00 02 00", 0, from_hex("0014")).status, 0);
  EXPECT_EQ(hex(e.run("E0 00 9E 00 00 00 00 00 04 00", 4).data), "0014002e");

  Engine set;
  // The scenario takes minutes and applies the plus-one rule itself, so 59 is read back as 60
  // (3c). The write command, by contrast, stores the number it gets.
  set.use("state sleep=5 power-off=59");
  EXPECT_EQ(hex(set.run("E0 00 9E 00 00 00 00 00 04 00", 4).data), "0005003c");
}

TEST(Timers, TheFactoryValueIsRewrittenWithinTheFirmwaresLimit) {
  struct Case {
    const char* name;
    std::uint16_t pid;
    const char* scenario;
    const char* record;
    bool taken;
  };
  // The limit depends on product and revision. The newer firmware takes up to 4320 minutes (10e0)
  // and refuses 4321, while 7310 firmware 1.02 takes 60 and refuses 240. Zero is accepted there as
  // well. An empty scenario leaves the revision at 1.02.
  const Case cases[] = {
      {"240 on newer 7310 firmware", 0x3A21, "state revision=1.03", "000f 00f0", true},
      {"4320 on newer 7325 firmware", 0x3A22, "state revision=1.03", "000f 10e0", true},
      {"4321 on newer firmware", 0x3A21, "state revision=1.03", "000f 10e1", false},
      {"240 on 7310 firmware 1.02", 0x3A21, "", "000f 00f0", false},
      {"60 on 7310 firmware 1.02", 0x3A21, "", "000f 003c", true},
      {"240 on 6180 firmware 1.11", 0x3A15, "state revision=1.11", "000f 00f0", true},
      {"240 on 6189 firmware 1.10", 0x3A16, "state revision=1.10", "000f 00f0", false},
      {"0 (power-off disabled) on 7310 firmware 1.02", 0x3A21, "", "000f 0000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e(c.pid);
    e.use(c.scenario);
    Sent s = e.run("E1 00 9F 00 00 00 00 00 04 00", 0, from_hex(c.record));
    EXPECT_EQ(s.status, c.taken ? 0 : 2);
    if (!c.taken) {
      // Status 2 is CHECK CONDITION; the sense is asked for before any other command runs on this
      // scanner.
      EXPECT_EQ(request_sense(e.scanner), senses::kInvalidParameter);
    }
    // A refused record must leave the factory setting in place. The bytes from from_hex live until
    // the end of the statement, so the pointer into them is still valid when get_be16 reads it.
    EXPECT_EQ(e.state().timers.power_off, c.taken ? get_be16(from_hex(c.record).data() + 2) : kFactoryPowerOff);
  }
}

TEST(Timers, TheFourByteRecordNeedsAPowerOffTimer) {
  struct Case {
    const char* name;
    std::uint16_t pid;
    const char* scenario;
    bool four_bytes;
  };
  const Case cases[] = {
      {"7310", 0x3A21, "", true},
      {"6180 with a power-off timer", 0x3A15, "", true},
      {"6189 without one", 0x3A16, "state power-off.supported=0", false},
      {"6120", 0x3A08, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e(c.pid);
    e.use(c.scenario);
    EXPECT_EQ(e.run("E0 00 9E 00 00 00 00 00 04 00", 4).status, c.four_bytes ? 0 : 2);
    EXPECT_EQ(e.run("E1 00 9F 00 00 00 00 00 04 00", 0, from_hex("0001 0002")).status, c.four_bytes ? 0 : 2);
    // The 2-byte read works on products without the timer too. It shows 1 where the 4-byte write
    // was taken and still the original 15 where it was refused, so a refused write does not change
    // the sleep time either.
    EXPECT_EQ(hex(e.run("E0 00 9E 00 00 00 00 00 02 00", 2).data), c.four_bytes ? "0001" : "000f");
    EXPECT_EQ(e.run("E0 00 9E 00 00 00 00 00 03 00", 3).status, 2);
  }
}

// The WRITE BUFFER CDB of one chunk: mode 5, offset in bytes 2-5, length in 6-8.
Bytes chunk_cdb(std::uint32_t offset, std::uint32_t length) {
  Bytes cdb = from_hex("3B 05 00000000 00 0000 00");
  // Both numbers are big-endian: offset 0x12000 becomes 00 01 20 00 and length 8192 becomes 00 20
  // 00. The last byte stays zero.
  put_be32(&cdb[2], offset);
  put_be24(&cdb[6], length);
  return cdb;
}

Bytes firmware_image() {
  Bytes image(kFirmwareImageSize);
  // The first term repeats every 256 bytes, so on its own it would make all 8192-byte chunks
  // alike. Adding i >> 13, the chunk's number, makes each of the 216 chunks different, and a chunk
  // stored in the wrong place shows.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 13));
  return image;
}

// Sends the image in chunks of 8192 bytes from offset 0; the number of the
// first chunk that failed (from 1), or 0.
unsigned download(Engine& e, const Bytes& image) {
  constexpr std::uint32_t kChunk = 0x2000;
  for (std::uint32_t offset = 0; offset < image.size(); offset += kChunk) {
    // The CDB and the slice both count on a full chunk, so the image must be a multiple of 8192
    // bytes. The firmware size is: 0x1B0000 / 0x2000 = 216.
    const ByteView chunk = ByteView(image).subspan(offset, kChunk);
    // A failure at offset 0x4000 returns 0x4000 / 0x2000 + 1 = 3. Nothing is sent after it, and
    // the commit is left to the caller in either case.
    if (e.run(chunk_cdb(offset, kChunk), 0, chunk).status != 0) return offset / kChunk + 1;
  }
  return 0;
}

TEST(Firmware, ChunksAreCollectedInOrderAndTheEmptyChunkCommitsThem) {
  // Checks the helper first, since the tests below rely on its CDBs.
  EXPECT_EQ(hex(chunk_cdb(0x12000, 8192)), hex(from_hex("3B 05 00 01 20 00 00 20 00 00")));
  Engine e;
  const Bytes image = firmware_image();
  ASSERT_EQ(download(e, image), 0u);
  EXPECT_EQ(e.state().firmware.chunks, 216u);
  EXPECT_EQ(e.state().firmware.commits, 0u);
  // Length 0 at offset 0 is the commit. Until it comes, the full image is only collected; then it
  // moves to installed and the buffer is empty.
  ASSERT_EQ(e.run("3B 05 00 00 00 00 00 00 00 00").status, 0);
  const FirmwareBuffer f = e.state().firmware;
  EXPECT_EQ(f.commits, 1u);
  EXPECT_TRUE(f.data.empty());
  EXPECT_TRUE(f.installed == image);
  // The log holds each chunk's CDB and data.
  const auto commands = e.scanner.commands();
  // 216 chunks and the commit. Index 9 is the tenth chunk, at 9 x 0x2000 = 0x12000.
  ASSERT_EQ(commands.size(), 217u);
  EXPECT_EQ(hex(commands[9].cdb), "3b050001200000200000");
  EXPECT_TRUE(commands[9].data_out == Bytes(image.begin() + 0x12000, image.begin() + 0x14000));
  EXPECT_EQ(commands[216].phase, DataPhase::None);
}

TEST(Firmware, ChunksOutOfOrderAndIncompleteImagesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<Bytes, std::uint32_t>> before;  // chunks (CDB, length) sent first
    Bytes cdb;
    std::uint32_t length;
    Sense sense;
  };
  // A chunk must start where the collected data ends, so after 16 bytes offset 32 is refused.
  // Committing too early is an invalid parameter, where a wrong offset, mode or length is an
  // invalid field.
  const Case cases[] = {
      {"a chunk that skips one", {{chunk_cdb(0, 16), 16}}, chunk_cdb(32, 16), 16, senses::kInvalidField},
      {"the first chunk anywhere but offset 0", {}, chunk_cdb(16, 16), 16, senses::kInvalidField},
      {"mode 4", {}, from_hex("3B 04 00000000 00 0010 00"), 16, senses::kInvalidField},
      {"a length over 16 bits", {}, chunk_cdb(0, 0x10000), 0x10000, senses::kInvalidField},
      {"a commit of part of an image", {{chunk_cdb(0, 16), 16}}, chunk_cdb(0, 0), 0, senses::kInvalidParameter},
      {"a commit at an offset", {}, chunk_cdb(16, 0), 0, senses::kInvalidField},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    // Accepted chunks are filled with 0xAB and the refused one with 0x5A, so the buffer check at
    // the end would notice refused bytes or lost ones.
    for (const auto& [cdb, length] : c.before) ASSERT_EQ(e.run(cdb, 0, Bytes(length, 0xAB)).status, 0);
    EXPECT_EQ(e.refused(hex(c.cdb), Bytes(c.length, 0x5A)), c.sense);
    EXPECT_EQ(e.state().firmware.commits, 0u);
    EXPECT_EQ(e.state().firmware.data, Bytes(c.before.empty() ? 0 : 16, 0xAB));
  }

  // The image the device takes is 0x1B0000 bytes; a chunk may not pass its end.
  Engine e;
  // Fills the buffer to eight bytes short of a full image without sending the chunks. A chunk of
  // 16 at that offset would end eight bytes past the image, while one of 8 completes it and allows
  // the commit.
  e.scanner.with_state([](DeviceState& s) {
    s.firmware.data.assign(kFirmwareImageSize - 8, 0);
    s.firmware.chunks = 1;
  });
  EXPECT_EQ(e.refused(hex(chunk_cdb(kFirmwareImageSize - 8, 16)), Bytes(16, 1)), senses::kInvalidField);
  ASSERT_EQ(e.run(chunk_cdb(kFirmwareImageSize - 8, 8), 0, Bytes(8, 1)).status, 0);
  ASSERT_EQ(e.run("3B 05 00 00 00 00 00 00 00 00").status, 0);
  EXPECT_EQ(e.state().firmware.commits, 1u);
}

TEST(Firmware, AFailingChunkEndsOneDownloadAndTheNextOneGoesThrough) {
  struct Case {
    const char* scenario;
    unsigned fails;
    Sense sense;
  };
  // Chunks count from 1, as in the result of download(). Without a sense of its own the line gives
  // the internal error; 4/44/81 is read as three hex numbers: key, code and qualifier.
  const Case cases[] = {{"fail-chunk 3", 3, senses::kInternalError},
                        {"fail-chunk 216 4/44/81", 216, Sense{0x4, 0x44, 0x81}}};
  const Bytes image = firmware_image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Engine e;
    e.use(c.scenario);
    EXPECT_EQ(download(e, image), c.fails);
    EXPECT_EQ(request_sense(e.scanner), c.sense);
    // The chunks before the failing one stay in the buffer and the failing one is not added: for
    // chunk 3 that is 2 x 0x2000 = 16384 bytes.
    EXPECT_EQ(e.state().firmware.data.size(), (c.fails - 1) * 0x2000u);
    // The scripted failure happens once. The second download starts at offset 0 although the
    // buffer is not empty, so a chunk at offset 0 begins the collection anew.
    EXPECT_EQ(download(e, image), 0u);
    ASSERT_EQ(e.run("3B 05 00 00 00 00 00 00 00 00").status, 0);
    EXPECT_EQ(e.state().firmware.commits, 1u);
  }
}

}  // namespace
}  // namespace fvvs::testing
