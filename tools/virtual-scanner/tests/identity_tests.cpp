// Identification, configuration and status commands: the records each
// product group answers, the state that switches them, and the lengths and
// fields the device refuses.
#include <gtest/gtest.h>

#include "tools/virtual-scanner/tests/helpers.h"

namespace fvvs::testing {
namespace {

// Table-driven checks that give each case a fresh Engine for one product id, apply its scenario
// text, run one CDB and compare the answer in hex. Records that must be answered go through
// expect_records, refused reads through expect_refusals with the sense they must leave. The
// inquiry and cover tests keep one device across several commands, so there the order matters:
// what REQUEST SENSE reports depends on the command and the state before it.
struct RecordCase {
  const char* name;
  std::uint16_t pid;
  const char* scenario;
  const char* cdb;
  std::uint32_t length;
  const char* record;
};

void expect_records(const std::vector<RecordCase>& cases) {
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e(c.pid);
    e.use(c.scenario);
    Sent s = e.run(c.cdb, c.length);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(hex(s.data), hex(from_hex(c.record)));
    // The log must hold just this command, so the check also relies on use() logging nothing.
    // ASSERT leaves the whole function: a wrong count here skips the remaining cases too, while a
    // failed EXPECT lets the loop go on.
    auto commands = e.scanner.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(hex(commands[0].cdb), hex(from_hex(c.cdb)));
    EXPECT_EQ(commands[0].data_in_length, c.length);
  }
}

// Each length repeats bytes 6-8 of its CDB. Scenario values show up in the records big-endian:
// max-lines=26400 is 6720, support.memory=1024 is 0400 in bytes 2-3. Document size 15 gives 0f
// without paper and 2f with it, so paper adds bit 5.
TEST(IdentityRecords, EachReadAnswersItsRecordByProductGroup) {
  expect_records({
      {"support information as made", 0x3A21, "", "28 00 93 00 00 00 00 00 20 00", 32,
       "00 00 0200 0032 0032 0258 0258 0001 0001 00000000 0000000000000000 0000 00 00"},
      {"support information with the extended capability", 0x3A22,
       "state support.extended=1 support.features=0xC3 support.memory=1024", "28 00 93 00 00 00 00 00 20 00", 32,
       "c3 00 0400 0032 0032 0258 0258 0001 0001 00000000 0000000000000000 0000 04 00"},
      {"board versions of the newer board", 0x3A21, "state board.byte2=1", "E0 00 81 00 00 00 00 00 10 00", 16,
       "00 00 01 00 000000000000 000000000000"},
      {"firmware version, 7310: 24 bytes", 0x3A21, "state firmware=T.22", "E0 00 83 00 00 00 00 00 18 00", 24,
       "00000000 542e3232 0000000000000000 0000000000000000"},
      {"firmware version, 7325: the revision when no other is set", 0x3A22, "", "E0 00 83 00 00 00 00 00 18 00", 24,
       "00000000 312e3032 0000000000000000 0000000000000000"},
      {"firmware version, 6180: 28 bytes", 0x3A15, "state revision=1.11", "E0 00 83 00 00 00 00 00 1C 00", 28,
       "00000000 312e3131 0000000000000000 0000000000000000 00000000"},
      {"firmware version, 6120: 28 bytes", 0x3A08, "", "E0 00 83 00 00 00 00 00 1C 00", 28,
       "00000000 312e3032 0000000000000000 0000000000000000 00000000"},
      {"serial number, zeros after it", 0x3A21, "", "E0 00 92 00 00 00 00 00 10 00", 16,
       "565330303030 00000000000000000000"},
      {"longest scan", 0x3A21, "state support.extended=1 max-lines=26400", "E0 00 B7 00 00 00 00 00 04 00", 4,
       "6720 0000"},
      {"engine state", 0x3A21, "state engine=0x10000000 engine.value=7", "E0 00 01 00 00 00 00 00 0C 00", 12,
       "00000000 10000000 00000007"},
      {"document status with paper", 0x3A21, "state document-size=15", "28 00 81 00 00 00 00 00 06 00", 6,
       "2f 0000000000"},
      {"document status without paper", 0x3A16, "state paper=0 document-size=15", "28 00 81 00 00 00 00 00 06 00", 6,
       "0f 0000000000"},
  });
}

TEST(IdentityRecords, InquiryCarriesTheRevisionAndTheSerialItsOwnRecord) {
  Engine e;
  e.use("state revision=1.03");
  Sent inquiry = e.run(kInquiry, 96);
  ASSERT_EQ(inquiry.data.size(), 96u);
  // The revision takes four characters at bytes 32-35 of the answer.
  EXPECT_EQ(std::string(inquiry.data.begin() + 32, inquiry.data.begin() + 36), "1.03");

  DeviceConfig config;
  config.serial = "ABCDEFGHIJKLMNOP";  // all 16 bytes, no zero after it
  // The serial comes from the DeviceConfig, so this part builds its own scanner and not an Engine.
  // Sixteen characters fill the record and leave no room for the zeros that follow a shorter
  // serial.
  VirtualScanner scanner(config);
  Sent serial = run_command(scanner, from_hex("E0 00 92 00 00 00 00 00 10 00"), 16);
  EXPECT_EQ(std::string(serial.data.begin(), serial.data.end()), "ABCDEFGHIJKLMNOP");
}

// A length must match exactly and by group: 24 bytes of firmware version suit 0x3A21 and not
// 0x3A16, 28 bytes the reverse. The longest-scan read has the right length and is refused for its
// missing capability.
TEST(IdentityRecords, WrongLengthsAndUnknownTypesAreInvalidFields) {
  const Sense invalid = senses::kInvalidField;
  expect_refusals({
      {"support information of 16 bytes", 0x3A21, "", "28 00 93 00 00 00 00 00 10 00", {}, invalid},
      {"firmware version of 28 bytes on the 7310 group", 0x3A21, "", "E0 00 83 00 00 00 00 00 1C 00", {}, invalid},
      {"firmware version of 24 bytes on the 6189", 0x3A16, "", "E0 00 83 00 00 00 00 00 18 00", {}, invalid},
      {"longest scan without the extended capability", 0x3A21, "", "E0 00 B7 00 00 00 00 00 04 00", {}, invalid},
      {"engine state of 16 bytes", 0x3A21, "", "E0 00 01 00 00 00 00 00 10 00", {}, invalid},
      {"document status of 8 bytes", 0x3A21, "", "28 00 81 00 00 00 00 00 08 00", {}, invalid},
      {"a vendor read type the device does not know", 0x3A21, "", "E0 00 55 00 00 00 00 00 04 00", {}, invalid},
  });
}

TEST(IdentityRecords, AnOpenCoverMakesTheDeviceNotReadyAndRequestSenseSaysSo) {
  Engine e;
  e.use("state cover=open");
  EXPECT_EQ(e.refused("00 00 00 00 00 00"), senses::kCoverOpen);
  // Without a failed command before it, REQUEST SENSE reports the condition.
  ASSERT_EQ(e.run(kInquiry, 96).status, 0);
  EXPECT_EQ(request_sense(e.scanner), senses::kCoverOpen);

  // This changes the live device, so the same scanner turns ready again and its sense goes back to
  // the empty one.
  e.scanner.with_state([](DeviceState& s) { s.sensors.cover_open = false; });
  EXPECT_EQ(e.run(kTestUnitReady).status, 0);
  EXPECT_EQ(request_sense(e.scanner), Sense{});
}

}  // namespace
}  // namespace fvvs::testing
