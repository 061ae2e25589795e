// Scenario rules, the senses they script, and the identity of the product
// groups.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/virtual-scanner/tests/helpers.h"

namespace fvvs::testing {
namespace {

// Two paths are tested here: scenario text going through Scenario::parse into rules and set-up
// entries, and a parsed scenario going into a VirtualScanner, where it changes state or replaces
// the outcome of commands. The parser tests need no device, and the later ones read the effect
// from device state, command status and returned bytes. Rules keep running counts, so the order of
// commands decides which rule answers. The last group starts a server for each product id and
// checks the INQUIRY identity.
TEST(ScenarioText, RulesParseAndBadLinesNameTheirLine) {
  std::string error;
  auto s = Scenario::parse(
      "# faults\n"
      "\n"
      "0x28/0x80 skip=2 times=* check 3/80/0a info=1000 ili eom  # skew\n"
      "@7 disconnect replug=250\n"
      "* silence write\n",
      &error);
  ASSERT_TRUE(s) << error;

  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"0x100 busy", "line 1: bad match '0x100'"},
      {"@0 busy", "line 1: bad match '@0'"},
      {"0x00", "line 1: no action"},
      {"0x00 explode", "line 1: unknown action 'explode'"},
      {"0x00 check", "line 1: check needs a sense"},
      {"0x00 check 3/80", "line 1: check needs a sense"},
      {"0x00 check 10/00/00", "line 1: check needs a sense"},
      {"0x00 stall sideways", "line 1: stall needs 'in' or 'out'"},
      {"0x00 times=0 busy", "line 1: bad times=0"},
      {"0x00 busy now", "line 1: unexpected 'now'"},
      {"0x00 busy\n0x00 silence loudly", "line 2: unexpected 'loudly'"},
      {"0x12 answer", "line 1: answer needs the data bytes"},
      {"0x12 answer 0G", "line 1: answer needs the data bytes"},
      {"0x12 answer 123", "line 1: answer needs the data bytes"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    std::string message;
    EXPECT_FALSE(Scenario::parse(b.text, &message));
    // Only the start of the message is compared, so the parser may add detail after it without
    // breaking this table.
    EXPECT_EQ(message.substr(0, std::strlen(b.message)), b.message);
  }
}

// A rule counts a match even when an earlier rule takes the command. Commands 1 and 2 go to busy
// but also use up two of the check's three skips, command 3 uses the last, and the check fires on
// command 4.
TEST(ScenarioText, RulesCountTheirMatchesAndTheFirstApplyingRuleWins) {
  auto s = Scenario::parse(
      "0x00 times=2 busy\n"
      "0x00 skip=3 check no-paper\n"
      "0x12 times=* stall out\n"
      "@6 silence\n");
  ASSERT_TRUE(s);
  struct Step {
    std::uint8_t opcode;
    std::optional<FaultAction> fault;
  };
  const Step steps[] = {
      {0x00, FaultAction::Busy},     // #1
      {0x00, FaultAction::Busy},     // #2
      {0x00, std::nullopt},          // #3: busy used up, the check skips its first three
      {0x00, FaultAction::Check},    // #4
      {0x12, FaultAction::StallOut}, // #5
      {0x12, FaultAction::StallOut}, // #6: the stall rule stands first
      {0x03, std::nullopt},          // #7
      {0x12, FaultAction::StallOut}, // #8
  };
  // Numbers start at 1 because "@N" rules compare against them. "@6 silence" matches command 6 but
  // loses to the stall rule above it, and it no longer matches at command 7.
  std::uint32_t number = 0;
  for (const Step& step : steps) {
    ++number;
    // The call advances the counts inside the scenario, so it must run exactly once per step and
    // in table order.
    auto fault = s->next_fault(number, step.opcode, 0);
    EXPECT_EQ(fault ? std::optional(fault->action) : std::nullopt, step.fault) << "command " << number;
  }
}

TEST(ScenarioText, SetUpLinesParseAndBadOnesSayWhy) {
  std::string error;
  auto s = Scenario::parse(
      "state support.extended=1 paper=0 power-off=factory revision=1.03  # a comment\n"
      "counter name=RollerScanCount value=70000\n"
      "press button=3 at=1500 duration=300\n"
      "press at=10 button=2\n"
      "fail-chunk 4 jam\n"
      "0x00 busy\n",
      &error);
  ASSERT_TRUE(s) << error;
  // A state line gives one entry per KEY=VALUE pair: four pairs, one counter, two presses and one
  // fail-chunk make 8. The busy line is a rule and is not among them. Indexes 0-3 are therefore
  // the state pairs, 4 the counter, 5 and 6 the presses and 7 the fail-chunk.
  ASSERT_EQ(s->setups().size(), 8u);
  EXPECT_EQ(s->setups()[3].value, "1.03");
  EXPECT_EQ(s->setups()[5].duration_ms, 300u);
  EXPECT_EQ(s->setups()[6].duration_ms, 100u);  // the default press
  EXPECT_EQ(s->setups()[7].sense, (Sense{0x3, 0x80, 0x01}));
  EXPECT_EQ(s->setups()[4].text, "counter name=RollerScanCount value=70000");

  // Several entries sit just past a limit: document-size=16 after 15, button=7 after 6, chunk 0
  // before 1, and an engine code one above the largest 32-bit value. The engine entry also shows
  // that a good first pair does not save its line.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"state", "line 1: state needs KEY=VALUE"},
      {"state paper", "line 1: state needs KEY=VALUE, not 'paper'"},
      {"state colour=red", "line 1: unknown state key 'colour'"},
      {"state paper=2", "line 1: state paper takes 0 or 1"},
      {"state revision=1.1", "line 1: state revision takes 4 characters"},
      {"state document-size=16", "line 1: state document-size takes 0-15"},
      {"state cover=ajar", "line 1: state cover takes open or closed"},
      {"state paper=1 engine=0x100000000", "line 1: state engine takes a 32-bit state code"},
      {"counter name=Pages value=1", "line 1: unknown counter 'Pages'"},
      {"counter name=ADFCount", "line 1: counter needs name=NAME value=N"},
      {"counter name=ADFCount value=-1", "line 1: bad value=-1"},
      {"press button=3", "line 1: press needs button=N at=MS"},
      {"press button=7 at=0", "line 1: buttons are numbered 0-6"},
      {"press button=3 at=soon", "line 1: bad at=soon"},
      {"press button=3 at=0 colour=red", "line 1: bad colour=red"},
      {"fail-chunk", "line 1: fail-chunk needs a chunk number"},
      {"fail-chunk 0", "line 1: fail-chunk counts chunks from 1"},
      {"fail-chunk 2 bogus", "line 1: fail-chunk: a sense is"},
      {"fail-chunk 2 jam now", "line 1: fail-chunk needs a chunk number"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    std::string message;
    EXPECT_FALSE(Scenario::parse(b.text, &message));
    EXPECT_EQ(message.substr(0, std::strlen(b.message)), b.message);
  }
}

TEST(ScenarioText, SetUpLinesChangeTheDeviceAllOrNothing) {
  VirtualScanner scanner;
  ASSERT_TRUE(scanner.set_scenario(*Scenario::parse(
      "state support.extended=1 paper=0 power-off=45 indicator=9\ncounter name=ADFCount value=12\n"
      "fail-chunk 2\npress button=4 at=10")));
  DeviceState s = scanner.state();
  EXPECT_TRUE(s.identity.extended());
  EXPECT_FALSE(s.sensors.paper);
  // The stored timer value is one higher than the 45 written in the scenario.
  EXPECT_EQ(s.timers.power_off, 46);
  EXPECT_EQ(s.panel.digit, 9);
  EXPECT_EQ(s.counters.documents, 12u);
  EXPECT_EQ(s.firmware.fail_chunk, 2u);
  // One press line leaves two pending key entries.
  EXPECT_EQ(s.keys.pending.size(), 2u);

  // A line that does not fit this device: nothing of the scenario applies,
  // its rules included.
  std::string error;
  // This text parses, since button 1 lies within 0-6; it is set_scenario that refuses it, because
  // the panel of this model lacks that button. The valid paper=1 before it must not stick, which
  // shows only because the first scenario left paper at 0.
  EXPECT_FALSE(scanner.set_scenario(*Scenario::parse("0x00 busy\nstate paper=1\npress button=1 at=0"), &error));
  EXPECT_EQ(error, "press button=1 at=0: button 1 is not on the panel of Folivar 7310");
  EXPECT_FALSE(scanner.state().sensors.paper);
  // Status 0 rather than 8 shows that the busy rule of the refused scenario was not installed.
  EXPECT_EQ(run_command(scanner, kTestUnitReady).status, 0);
}

using ScriptedSense = DeviceTest;

// Each case runs three commands: one that fails with status 2, a REQUEST SENSE that fetches the
// reason, and a repeat that succeeds because a rule without times= fires once.
TEST_F(ScriptedSense, CheckRulesReturnTheirSenseThroughRequestSense) {
  struct Case {
    const char* rule;
    Sense sense;
    // Byte 2 of fixed-format sense data holds the key in its low four bits, with ILI as 0x20 and
    // EOM as 0x40. Key 3 with both flags gives 0x63.
    std::uint8_t byte2;
  };
  const Case cases[] = {
      {"check jam", {0x3, 0x80, 0x01}, 0x03},
      {"check no-paper", {0x3, 0x3A, 0x00}, 0x03},
      {"check double-feed", {0x3, 0x80, 0x0D}, 0x03},
      {"check cover-open", {0x2, 0x04, 0x80}, 0x02},
      {"check invalid-field", {0x5, 0x24, 0x00}, 0x05},
      {"check 3/80/0a info=1000 ili eom", {0x3, 0x80, 0x0A, 1000, true, true}, 0x63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    use_scenario(std::string("0x00 ") + c.rule);
    EXPECT_EQ(run_command(client, kTestUnitReady).status, 2);
    Sent raw = run_command(client, kRequestSense, kSenseSize);
    ASSERT_EQ(raw.data.size(), kSenseSize);
    EXPECT_EQ(raw.data[2], c.byte2);
    EXPECT_EQ(Sense::parse(raw.data), c.sense);
    EXPECT_EQ(run_command(client, kTestUnitReady).status, 0);
  }
  auto commands = scanner.commands();
  ASSERT_FALSE(commands.empty());
  // The command log survives later use_scenario calls, so entry 0 is still the first command of
  // the first case, the jam.
  ASSERT_TRUE(commands[0].sense);
  EXPECT_EQ(*commands[0].sense, (Sense{0x3, 0x80, 0x01}));
}

TEST_F(ScriptedSense, AnswerRulesReplyWithTheirBytesInsteadOfTheCommand) {
  // The digits mix upper and lower case, and the three bytes fall short of the 96 requested, so
  // the reply is neither padded nor topped up from the real INQUIRY data.
  use_scenario("0x12 answer 0a0B0c\n");
  const Sent answered = run_command(client, kInquiry, 96);
  EXPECT_EQ(answered.status, 0);
  EXPECT_EQ(answered.data, bytes({0x0A, 0x0B, 0x0C}));
  // Once: the next INQUIRY runs as usual.
  EXPECT_EQ(run_command(client, kInquiry, 96).data.size(), 96u);
}

struct GroupCase {
  std::uint16_t pid;
  // INQUIRY pads this field with spaces to 16 characters, so the expected text must carry the
  // padding too.
  const char* product;
};

class ProductGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ProductGroups, InquiryNamesTheProduct) {
  DeviceConfig config;
  // The product id goes in before the scanner is constructed from the config.
  config.pid = GetParam().pid;
  VirtualScanner scanner(config);
  DeviceServer server(scanner);
  ASSERT_TRUE(server.start());
  Client client;
  ASSERT_EQ(client.connect(0), 0u);
  Sent s = run_command(client, kInquiry, 96);
  ASSERT_EQ(s.data.size(), 96u);
  EXPECT_EQ(s.data[0], 0x06);
  // Standard INQUIRY data has the vendor in bytes 8-15, the product in 16-31 and the revision in
  // 32-35, without terminators. The size check above must therefore come before these ranges are
  // read.
  EXPECT_EQ(std::string(s.data.begin() + 8, s.data.begin() + 16), "ORADEL  ");
  EXPECT_EQ(std::string(s.data.begin() + 16, s.data.begin() + 32), GetParam().product);
  EXPECT_EQ(std::string(s.data.begin() + 32, s.data.begin() + 36), "1.02");
  // The id is split high byte first, so 0x3A21 is looked for as "pid_3a21" in the device path.
  EXPECT_NE(server.device().path.find("pid_" + hex(bytes({GetParam().pid >> 8, GetParam().pid & 0xFF}))),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Family, ProductGroups,
                         ::testing::Values(GroupCase{0x3A21, "Folivar 7310    "}, GroupCase{0x3A22, "Folivar 7325    "},
                                           GroupCase{0x3A15, "Folivar 6180    "}, GroupCase{0x3A16, "Folivar 6189    "},
                                           GroupCase{0x3A08, "Folivar 6120    "}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so the suffix comes from the id; the product names contain
                           // spaces.
                           return "pid_" + hex(bytes({info.param.pid >> 8, info.param.pid & 0xFF}));
                         });

}  // namespace
}  // namespace fvvs::testing
