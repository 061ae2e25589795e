// The blocks of one command as the device parses and answers them.
#include <gtest/gtest.h>

#include "pal/base/errors.h"
#include "tools/virtual-scanner/tests/helpers.h"

namespace fvvs::testing {
namespace {

using Framing = DeviceTest;

constexpr std::uint8_t kVendorWrite = 0xE1;

// A write command with a data phase, installed as the next issue's commands
// will be: by operation code and data type code.
void install_recording_write(VirtualScanner& scanner, Bytes* received) {
  scanner.set_command(kVendorWrite, 0x45, {DataPhase::Out, [received](const CommandContext& c, DeviceState&) {
                                             received->assign(c.data_out.begin(), c.data_out.end());
                                             return Reply::good();
                                           }});
}

struct WireCase {
  const char* name;
  Bytes cdb;
  Bytes data_out;
  std::uint32_t data_in;
  const char* command_block;  // what the host sends, byte for byte
  const char* data_block;     // the data block in its direction, or ""
};

TEST_F(Framing, NoDataWriteAndReadCommandsAreExactBlocks) {
  Bytes received;
  install_recording_write(scanner, &received);
  const WireCase cases[] = {
      {"test unit ready", kTestUnitReady, {}, 0, "00000018 0001 9000 00000000 000000000000 000000000000", ""},
      {"vendor write of two bytes", bytes({0xE1, 0, 0x45, 0, 0, 0, 0, 0, 0x02, 0}), bytes({0x05, 0x00}), 0,
       "00000018 0001 9000 00000000 e10045000000000002000000", "0000000e 0002 b000 00000000 0500"},
      {"inquiry", kInquiry, {}, 96, "00000018 0001 9000 00000000 120000006000 000000000000",
       "0000006c 0002 b000 00000000 06000202"},
  };
  const Bytes good_status = from_hex("00000010 0003 c000 00000000 00000000");
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    scanner.clear_log();
    const Bytes command = make_command_block(c.cdb);
    EXPECT_EQ(hex(command), hex(from_hex(c.command_block)));
    ASSERT_EQ(client.write(kBulkOutPipe, command, kWait), 0u);
    Bytes data_block;
    if (!c.data_out.empty()) {
      data_block = make_data_block(c.data_out);
      EXPECT_EQ(hex(data_block), hex(from_hex(c.data_block)));
      DWORD written = 0;
      ASSERT_EQ(client.write(kBulkOutPipe, data_block, kWait, &written), 0u);
      EXPECT_EQ(written, data_block.size());
      EXPECT_EQ(received, c.data_out);
    }
    if (c.data_in > 0) {
      ASSERT_EQ(client.read(kBulkInPipe, c.data_in + 12, data_block, kWait), 0u);
      ASSERT_EQ(data_block.size(), c.data_in + 12);
      // The head of the answer as written above; the INQUIRY record follows.
      const Bytes head = from_hex(c.data_block);
      EXPECT_EQ(hex(ByteView(data_block).first(16)), hex(ByteView(head).first(16)));
      EXPECT_EQ(data_block[12 + 4], 91);  // additional length
      EXPECT_EQ(std::string(data_block.begin() + 12 + 8, data_block.begin() + 12 + 36),
                "ORADEL  Folivar 7310    1.02");
    }
    Bytes status;
    ASSERT_EQ(client.read(kBulkInPipe, 16, status, kWait), 0u);
    EXPECT_EQ(hex(status), hex(good_status));
    expect_quiet();

    // The log holds the exact transfers and the decoded command.
    std::vector<Bytes> out, in;
    for (const auto& e : scanner.log()) {
      if (e.kind == LogEntry::Kind::BulkOut) out.push_back(e.bytes);
      if (e.kind == LogEntry::Kind::BulkIn) in.push_back(e.bytes);
    }
    std::vector<Bytes> sent{command};
    if (!c.data_out.empty()) sent.push_back(data_block);
    EXPECT_EQ(out, sent);
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(in.back(), status);
    auto commands = scanner.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].opcode, c.cdb[0]);
    EXPECT_EQ(commands[0].cdb, c.cdb);
    EXPECT_EQ(commands[0].data_out_length, c.data_out.size());
    EXPECT_EQ(commands[0].data_in_length, c.data_in);
    EXPECT_EQ(commands[0].status, 0);
  }
}

TEST_F(Framing, ShortDataCarriesTheStatusInTheSameTransfer) {
  // INQUIRY asking for 255 bytes: the device has 96, so one transfer brings
  // the data block (length 108) and the status behind it.
  ASSERT_EQ(client.write(kBulkOutPipe, make_command_block(bytes({0x12, 0, 0, 0, 0xFF, 0})), kWait), 0u);
  Bytes got;
  ASSERT_EQ(client.read(kBulkInPipe, 255 + 12, got, kWait), 0u);
  ASSERT_EQ(got.size(), 12u + 96 + 16);
  EXPECT_EQ(hex(ByteView(got).first(8)), "0000006c0002b000");
  EXPECT_EQ(hex(ByteView(got).last(16)), "000000100003c0000000000000000000");
  expect_quiet();

  // The framing helper takes the status from the tail and reads no more.
  Sent s = run_command(client, bytes({0x12, 0, 0, 0, 0xFF, 0}), 255);
  EXPECT_EQ(s.error, 0u);
  EXPECT_EQ(s.data.size(), 96u);
  EXPECT_EQ(s.status, 0);
  expect_quiet();
}

TEST_F(Framing, ReadsShorterThanAMessageTakeItInPieces) {
  struct Piece {
    std::uint32_t max;
    std::size_t got;
  };
  struct Case {
    const char* name;
    std::uint8_t allocation;
    std::vector<Piece> reads;
  };
  const Case cases[] = {
      // The full data block and the status are two transfers.
      {"full length", 0x60, {{50, 50}, {100, 58}, {100, 16}}},
      // Short data: one transfer of 124 bytes, cut where the host asks.
      {"short data", 0xFF, {{110, 110}, {267, 14}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(client.write(kBulkOutPipe, make_command_block(bytes({0x12, 0, 0, 0, c.allocation, 0})), kWait), 0u);
    for (const Piece& p : c.reads) {
      Bytes got;
      ASSERT_EQ(client.read(kBulkInPipe, p.max, got, kWait), 0u);
      EXPECT_EQ(got.size(), p.got);
    }
    expect_quiet();
  }
}

TEST_F(Framing, CheckConditionKeepsTheSenseForOneRequestSense) {
  struct Case {
    const char* name;
    Bytes cdb;
    std::uint32_t data_in;
    Sense sense;
  };
  const Case cases[] = {
      {"unsupported operation code", bytes({0xC5, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, senses::kInvalidOpcode},
      {"inquiry of a vital product data page", bytes({0x12, 1, 0x80, 0, 0x60, 0}), 96, senses::kInvalidField},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sent s = run_command(client, c.cdb, c.data_in);
    ASSERT_EQ(s.error, 0u);
    EXPECT_EQ(s.status, 2);
    EXPECT_TRUE(s.data.empty());  // an empty data block, the status behind it

    Sent sense = run_command(client, kRequestSense, kSenseSize);
    ASSERT_EQ(sense.status, 0);
    ASSERT_EQ(sense.data.size(), kSenseSize);
    EXPECT_EQ(sense.data[0], 0x70);
    EXPECT_EQ(sense.data[7], 10);
    EXPECT_EQ(Sense::parse(sense.data), c.sense);
    // Read once; then there is no sense.
    EXPECT_EQ(request_sense(client), Sense{});
  }

  // Any other command in between ends the sense of the failed one.
  ASSERT_EQ(run_command(client, bytes({0xC5, 0, 0, 0, 0, 0, 0, 0, 0, 0})).status, 2);
  ASSERT_EQ(run_command(client, kTestUnitReady).status, 0);
  EXPECT_EQ(request_sense(client), Sense{});
  expect_quiet();
}

TEST_F(Framing, CommandsSharingAnOperationCodeGoBySubcode) {
  scanner.set_command(0x28, 0x93, {DataPhase::In, [](const CommandContext& c, DeviceState&) {
                                     return Reply::good(Bytes(c.transfer_length, 0x5A));
                                   }});
  Sent known = run_command(client, bytes({0x28, 0, 0x93, 0, 0, 0, 0, 0, 0x20, 0}), 32);
  EXPECT_EQ(known.status, 0);
  EXPECT_EQ(known.data, Bytes(32, 0x5A));
  // A data type code of the same operation that the device does not know:
  // refused as a bad field, with the read phase of its siblings.
  Sent unknown = run_command(client, bytes({0x28, 0, 0x55, 0, 0, 0, 0, 0, 0x10, 0}), 16);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(request_sense(client), senses::kInvalidField);
  expect_quiet();
}

TEST_F(Framing, MalformedBlocksAreAnsweredAsTheDeviceWould) {
  Bytes received;
  install_recording_write(scanner, &received);
  const Bytes write_cdb = bytes({0xE1, 0, 0x45, 0, 0, 0, 0, 0, 0x02, 0});
  auto with = [](Bytes b, std::size_t at, std::initializer_list<int> v) {
    for (int x : v) b[at++] = static_cast<std::uint8_t>(x);
    return b;
  };
  Bytes long_block = make_command_block(kTestUnitReady);
  long_block.resize(28);
  long_block[3] = 28;  // a 16-byte CDB
  Bytes padded_block = make_command_block(kTestUnitReady);
  padded_block.resize(30);  // the length field still says 24

  struct Case {
    const char* name;
    std::vector<Bytes> writes;
    std::optional<Sense> sense;  // answered with this sense; none: the bulk-out pipe stalls
    bool handler_runs = false;
  };
  const Case cases[] = {
      {"wrong block type", {with(make_command_block(kTestUnitReady), 4, {0x00, 0x07})}, std::nullopt},
      {"wrong block code", {with(make_command_block(kTestUnitReady), 6, {0x80, 0x00})}, std::nullopt},
      {"too short for a header", {bytes({0, 0, 0, 0x18, 0, 1, 0x90, 0})}, std::nullopt},
      {"CDB longer than 12 bytes", {long_block}, senses::kInvalidField},
      {"length field and size differ", {padded_block}, senses::kInvalidField},
      {"data length over the limit", {make_command_block(bytes({0xE1, 0, 0x45, 0, 0, 0, 0x50, 0, 0, 0}))},
       senses::kInvalidField},
      {"data block length field wrong",
       {make_command_block(write_cdb), with(make_data_block(bytes({5, 0})), 0, {0x7F, 0xFF, 0xFF, 0xF0})},
       senses::kParameterLength},
      {"data block shorter than the CDB says", {make_command_block(write_cdb), make_data_block(bytes({5}))},
       senses::kParameterLength},
      {"data phase is not a data block",
       {make_command_block(write_cdb), with(make_data_block(bytes({5, 0})), 4, {0x00, 0x09})},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    DWORD last = 0;
    for (const Bytes& w : c.writes) last = client.write(kBulkOutPipe, w, kWait);
    if (c.sense) {
      EXPECT_EQ(last, 0u);
      Bytes status;
      ASSERT_EQ(client.read(kBulkInPipe, 16, status, kWait), 0u);
      EXPECT_EQ(hex(status), "000000100003c0000000000000000002");
      EXPECT_EQ(request_sense(client), c.sense);
    } else {
      EXPECT_EQ(last, static_cast<DWORD>(ERROR_GEN_FAILURE));
      // Stalled until the host resets the pipe.
      EXPECT_EQ(client.write(kBulkOutPipe, make_command_block(kTestUnitReady), kWait),
                static_cast<DWORD>(ERROR_GEN_FAILURE));
      EXPECT_EQ(client.reset_pipe(kBulkOutPipe), 0u);
    }
    EXPECT_TRUE(received.empty());
    // The device goes on as before.
    EXPECT_EQ(run_command(client, kTestUnitReady).status, 0);
    expect_quiet();
  }
  // A data block that follows a refused command is read and thrown away.
  ASSERT_EQ(client.write(kBulkOutPipe, make_command_block(bytes({0xE1, 0, 0x45, 0, 0, 0, 0x50, 0, 0, 0})), kWait), 0u);
  EXPECT_EQ(client.write(kBulkOutPipe, make_data_block(Bytes(64, 1)), kWait), 0u);
  Bytes status;
  ASSERT_EQ(client.read(kBulkInPipe, 16, status, kWait), 0u);
  EXPECT_EQ(status[15], 2);
  EXPECT_EQ(run_command(client, kTestUnitReady).status, 0);
  expect_quiet();
}

}  // namespace
}  // namespace fvvs::testing
