// The USB operations over the device's socket: held reads, cancel, stalls,
// disconnects, silence, large transfers and clients that break the protocol.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "pal/base/errors.h"
#include "tools/virtual-scanner/bus.h"
#include "tools/virtual-scanner/tests/helpers.h"

namespace fvvs::testing {
namespace {

using Transport = DeviceTest;

// Commands travel here as bulk-out writes and their data and status come back through bulk-in
// reads, with scenario rules breaking that exchange at chosen points. Failures reach the client as
// Windows error codes, named below: a stalled pipe, an unplugged device, or a request that ran out
// of time. After a fault, a test usually sends TEST UNIT READY or INQUIRY again to show that the
// device recovered. The last test bypasses Client and sends malformed messages straight to the
// socket.
constexpr auto kStalled = static_cast<DWORD>(ERROR_GEN_FAILURE);
constexpr auto kNotConnected = static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
constexpr auto kTimeout = static_cast<DWORD>(WAIT_TIMEOUT);

TEST_F(Transport, BusyAnswersComeKTimesThenTheCommandRuns) {
  use_scenario("0x00 times=3 busy\n0x12 busy\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run_command(client, kTestUnitReady).status, 8) << i;
  EXPECT_EQ(run_command(client, kTestUnitReady).status, 0);
  // A busy read command sends an empty data block with the status behind it.
  Bytes got;
  ASSERT_EQ(client.write(kBulkOutPipe, make_command_block(kInquiry), kWait), 0u);
  // The read asks for 108 bytes, 96 of data behind a 12-byte header, but gets 28: the bare header
  // and the 16-byte status, whose last byte is the busy status 8.
  ASSERT_EQ(client.read(kBulkInPipe, 96 + 12, got, kWait), 0u);
  EXPECT_EQ(hex(got), "0000000c0002b00000000000000000100003c0000000000000000008");
  Sent again = run_command(client, kInquiry, 96);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.data.size(), 96u);
  auto commands = scanner.commands();
  // Three busy tries, the one that succeeded and two INQUIRY commands make six, so commands
  // answered by a rule are logged as well. The note holds the text of the rule that fired and
  // stays empty for command 4.
  ASSERT_EQ(commands.size(), 6u);
  EXPECT_EQ(commands[0].note, "scenario: 0x00 times=3 busy");
  EXPECT_EQ(commands[3].note, "");
  expect_quiet();
}

TEST_F(Transport, StalledPipesAnswerUntilResetAndTheRetryWorks) {
  use_scenario("0x00 stall out\n0x12 stall in\n");
  const Bytes command = make_command_block(kTestUnitReady);
  EXPECT_EQ(client.write(kBulkOutPipe, command, kWait), kStalled);
  // The rule fires once, yet the second write fails too: the stall is a state of the pipe that
  // lasts until reset_pipe, not a property of one request.
  EXPECT_EQ(client.write(kBulkOutPipe, command, kWait), kStalled);
  EXPECT_EQ(client.reset_pipe(kBulkOutPipe), 0u);
  EXPECT_EQ(run_command(client, kTestUnitReady).status, 0);

  // The command is taken; its answer is replaced by a stall of the bulk-in pipe.
  ASSERT_EQ(client.write(kBulkOutPipe, make_command_block(kInquiry), kWait), 0u);
  Bytes got;
  EXPECT_EQ(client.read(kBulkInPipe, 108, got, kWait), kStalled);
  EXPECT_EQ(client.read(kBulkInPipe, 16, got, kWait), kStalled);
  EXPECT_EQ(client.reset_pipe(kBulkInPipe), 0u);
  // The reset does not bring the lost answer back, so the host has to send the command again.
  // Getting exactly 96 bytes with good status shows that nothing of the first answer was left in
  // the pipe.
  Sent retried = run_command(client, kInquiry, 96);
  EXPECT_EQ(retried.status, 0);
  EXPECT_EQ(retried.data.size(), 96u);
  expect_quiet();
}

TEST_F(Transport, DisconnectUnplugsTheDeviceUntilReplugged) {
  // Command numbers run on across the unplugging and the server restart. Command 1 succeeds, 2
  // disconnects, 3 succeeds on the new handle and 4 disconnects again, so an extra command
  // anywhere before that would move the second fault.
  use_scenario("@2 disconnect\n@4 disconnect replug=20\n");
  EXPECT_EQ(run_command(client, kTestUnitReady).status, 0);
  EXPECT_EQ(client.write(kBulkOutPipe, make_command_block(kTestUnitReady), kWait), kNotConnected);
  EXPECT_FALSE(server.plugged());
  EXPECT_TRUE(list_present_devices().empty());
  Client other;
  EXPECT_EQ(other.connect(0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Bytes got;
  EXPECT_EQ(client.read(kBulkInPipe, 16, got, kWait), kNotConnected);

  // Plugged in again: old handles stay dead, a new one works.
  server.stop();
  // The first disconnect has no replug option, so the device stays away until the server is
  // started again by hand.
  ASSERT_TRUE(server.start());
  ASSERT_EQ(other.connect(0), 0u);
  EXPECT_EQ(run_command(other, kTestUnitReady).status, 0);
  EXPECT_EQ(other.write(kBulkOutPipe, make_command_block(kTestUnitReady), kWait), kNotConnected);
  // With replug= the device returns by itself a little later, so the test polls, and it waits for
  // both the server flag and the device list before it goes on.
  ASSERT_TRUE(eventually([&] { return server.plugged() && list_present_devices().size() == 1; }));
  // A handle opened before the unplugging stays dead even though the device is back; only a new
  // connect revives this client.
  EXPECT_EQ(other.write(kBulkOutPipe, make_command_block(kTestUnitReady), kWait), kNotConnected);
  ASSERT_EQ(other.connect(0), 0u);
  EXPECT_EQ(run_command(other, kTestUnitReady).status, 0);
}

TEST_F(Transport, SilenceLeavesTheRequestUnansweredUntilTheClientGivesUp) {
  use_scenario("@1 silence\n@2 silence write\n");
  // The command is taken and never answered: the status read times out.
  ASSERT_EQ(client.write(kBulkOutPipe, make_command_block(kTestUnitReady), kWait), 0u);
  Bytes got;
  // A timeout is the expected result here, so the read waits for kQuiet instead of kWait.
  EXPECT_EQ(client.read(kBulkInPipe, 16, got, kQuiet), kTimeout);
  // The write itself is never answered.
  EXPECT_EQ(client.write(kBulkOutPipe, make_command_block(kTestUnitReady), kQuiet), kTimeout);
  // The device is fine for the next command, and the cancelled read took
  // nothing that came later.
  EXPECT_EQ(run_command(client, kTestUnitReady).status, 0);
  auto log = scanner.log();
  ASSERT_GE(log.size(), 2u);
  // The write that was never answered must still appear in the log, marked as unanswered.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const LogEntry& e) { return e.kind == LogEntry::Kind::BulkOut && !e.answered; }));
  expect_quiet();
}

TEST_F(Transport, AHeldReadIsAnsweredWhenTheDataComes) {
  // The read and the write come from separate connections, so the answer belongs to the device's
  // pipe and not to the client that sent the command.
  Client reader;
  ASSERT_EQ(reader.connect(0), 0u);
  auto pending = std::async(std::launch::async, [&] {
    Bytes got;
    DWORD error = reader.read(kBulkInPipe, 16, got, kWait);
    return std::make_pair(error, got);
  });
  // Nothing makes the read arrive first. If the write wins, the status waits in the pipe and the
  // result is the same.
  ASSERT_EQ(client.write(kBulkOutPipe, make_command_block(kTestUnitReady), kWait), 0u);
  // Waiting on the future also ends the background use of reader, which the lambda holds by
  // reference.
  auto [error, got] = pending.get();
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(hex(got), "000000100003c0000000000000000000");
  expect_quiet();
}

TEST_F(Transport, LeftoverAnswersDrainOneTransferPerRead) {
  // Two commands whose answers nobody read, as a host finds them when it
  // opens the device: 1024-byte reads take one transfer each until the pipe
  // is empty.
  ASSERT_EQ(client.write(kBulkOutPipe, make_command_block(kInquiry), kWait), 0u);
  ASSERT_EQ(client.write(kBulkOutPipe, make_command_block(kTestUnitReady), kWait), 0u);
  // The INQUIRY leaves 108 bytes (a 12-byte header and 96 of data) and a 16-byte status, and TEST
  // UNIT READY leaves one more status. The loop ends when a read times out on the empty pipe; the
  // limit of 10 stops it if data never runs out.
  std::vector<std::size_t> sizes;
  Bytes got;
  while (sizes.size() < 10 && client.read(kBulkInPipe, 1024, got, kQuiet) == 0) sizes.push_back(got.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{108, 16, 16}));
}

TEST_F(Transport, LargeTransfersTravelWhole) {
  const std::uint32_t size = 0x40000;
  Bytes image(size);
  // The term i * 7 alone repeats every 256 bytes, so i >> 9 shifts the pattern by one for each
  // 512-byte block: byte 0 is 0 and byte 512 is 1. Neighbouring blocks that were swapped or lost
  // would then show.
  for (std::uint32_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  Bytes received;
  scanner.set_command(0x28, 0x00, {DataPhase::In, [&](const CommandContext&, DeviceState&) { return Reply::good(image); }});
  scanner.set_command(0x3B, {DataPhase::Out, [&](const CommandContext& c, DeviceState&) {
                              received.assign(c.data_out.begin(), c.data_out.end());
                              return Reply::good();
                            }});
  // Bytes 6-8 of the command hold the transfer length, high byte first: 04 00 00 is 0x40000, the
  // same as size. Change both together.
  Sent read = run_command(client, bytes({0x28, 0, 0, 0, 0, 0, 0x04, 0x00, 0x00, 0}), size);
  EXPECT_EQ(read.status, 0);
  // EXPECT_TRUE keeps a mismatch from printing both 256 KiB buffers, as EXPECT_EQ might.
  EXPECT_TRUE(read.data == image);
  Sent write = run_command(client, bytes({0x3B, 5, 0, 0, 0, 0, 0x04, 0x00, 0x00, 0}), 0, image);
  EXPECT_EQ(write.status, 0);
  EXPECT_TRUE(received == image);
}

TEST_F(Transport, BadPipeNumbersAreRefused) {
  constexpr auto kBad = static_cast<DWORD>(ERROR_INVALID_PARAMETER);
  Bytes got;
  // The pipe exists but runs the other way; the read below makes the opposite mistake, while 3 and
  // 0 are refused as numbers.
  EXPECT_EQ(client.write(kBulkInPipe, make_command_block(kTestUnitReady), kWait), kBad);
  EXPECT_EQ(client.read(kBulkOutPipe, 16, got, kWait), kBad);
  EXPECT_EQ(client.reset_pipe(3), kBad);
  EXPECT_EQ(client.cancel_io(0), kBad);
  EXPECT_EQ(run_command(client, kTestUnitReady).status, 0);
}

// A raw connection for messages that no Client would send.
int raw_connect() {
  // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one message and a 10-byte
  // message is seen as short, not as the start of a longer one. The caller must close the returned
  // descriptor; -1 means no connection.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  if (!link::socket_address(socket_path_of(0), addr) || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server closes the connection (end of file).
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  // The wait is bounded, so a server that keeps the connection open fails the test instead of
  // hanging it.
  if (::poll(&p, 1, static_cast<int>(kWait)) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

TEST_F(Transport, ClientsThatBreakTheProtocolAreDropped) {
  // The announced sizes and the number of bytes really sent are separate arguments, which lets a
  // message contradict itself. The payload is all zeros, as only the header matters here.
  auto request = [](std::uint32_t magic, std::uint8_t op, std::uint32_t count, std::uint32_t payload_size,
                    std::size_t payload_bytes, std::uint16_t flags = 0) {
    link::Header h;
    h.magic = magic;
    h.seq = 1;
    h.op = op;
    h.pipe = kBulkOutPipe;
    h.flags = flags;
    h.count = count;
    h.payload_size = payload_size;
    Bytes m(link::kHeaderSize + payload_bytes, 0);
    link::encode(h, m.data());
    return m;
  };
  struct Case {
    const char* name;
    Bytes message;
  };
  // Each message is meant to fail for its own reason: the 70000-byte one agrees with itself in all
  // three sizes and is wrong only in its length, while the one over the limit carries just 16
  // bytes and is refused on its announced size.
  const Case cases[] = {
      {"bad magic", request(0x12345678, link::kWrite, 24, 24, 24)},
      {"shorter than a header", Bytes(10, 0)},
      {"unknown operation", request(link::kRequestMagic, 9, 0, 0, 0)},
      {"payload size over the limit", request(link::kRequestMagic, link::kWrite, 0, link::kMaxTransfer + 1, 16, 1)},
      {"fragment larger than allowed", request(link::kRequestMagic, link::kWrite, 70000, 70000, 70000)},
      {"payload smaller than announced", request(link::kRequestMagic, link::kWrite, 24, 30, 24)},
      {"write count differs from its payload", request(link::kRequestMagic, link::kWrite, 30, 24, 24)},
      {"payload on a read", request(link::kRequestMagic, link::kRead, 16, 8, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a new connection, since the server drops the one before it.
    int fd = raw_connect();
    ASSERT_GE(fd, 0);
    ::send(fd, c.message.data(), c.message.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
  }
  // The well-behaved client was served all along.
  EXPECT_EQ(run_command(client, kTestUnitReady).status, 0);
}

}  // namespace
}  // namespace fvvs::testing
