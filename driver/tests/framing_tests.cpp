// The framing of one command on the wire against the virtual scanner: the
// exact blocks, short reads, the automatic REQUEST SENSE and the kept sense,
// busy answers, the transport's recovery inside a command, and the command
// lock across sessions and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "driver/tests/driver_test_util.h"
#include "tools/virtual-scanner/commands.h"
#include "tools/virtual-scanner/wire.h"

namespace fvdrv::testing {
namespace {

using Framing = ScannerTest;

constexpr std::uint8_t kWriteOpcode = 0x2A;  // a write command of the test's own
constexpr std::uint8_t kReadOpcode = 0x28;   // a read command answering `g_readReply` bytes

// A 10-byte CDB with its transfer length in bytes 6-8.
Bytes Cdb10(std::uint8_t opcode, std::uint32_t length) {
  Bytes cdb(10, 0);
  cdb[0] = opcode;
  cdb[6] = static_cast<std::uint8_t>(length >> 16);
  cdb[7] = static_cast<std::uint8_t>(length >> 8);
  cdb[8] = static_cast<std::uint8_t>(length);
  return cdb;
}

Bytes Pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

class Commands : public Framing {
 protected:
  void SetUp() override {
    Framing::SetUp();
    scanner.set_command(kWriteOpcode, {fvvs::DataPhase::Out, [this](const fvvs::CommandContext& c, fvvs::DeviceState&) {
                                         received.assign(c.data_out.begin(), c.data_out.end());
                                         return fvvs::Reply::good();
                                       }});
    scanner.set_command(kReadOpcode, {fvvs::DataPhase::In, [this](const fvvs::CommandContext&, fvvs::DeviceState&) {
                                        return fvvs::Reply::good(Pattern(reply, 1));
                                      }});
  }
  Bytes received;
  std::size_t reply = 0;
};

TEST_F(Commands, ExactBytesOfNoDataWriteAndReadCommands) {
  struct Case {
    const char* what;
    Bytes cdb;
    int direction;
    Bytes data;
    std::vector<std::string> wire;
    std::wstring dump;
  };
  const Bytes payload = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  const Case cases[] = {
      {"no data", kTestUnitReady, 0, {},
       {"out pipe=2 error=0 bytes=24 000000180001900000000000000000000000000000000000",
        "in pipe=1 error=0 bytes=16 000000100003c0000000000000000000"},
       L"Before Sending Command:\n(No Data)\nCmd [6]: 0x00,0x00,0x00,0x00,0x00,0x00\n"},
      {"write", Cdb10(kWriteOpcode, 5), 2, payload,
       {"out pipe=2 error=0 bytes=24 0000001800019000000000002a0000000000000005000000",
        "out pipe=2 error=0 bytes=17 000000110002b00000000000deadbeef01",
        "in pipe=1 error=0 bytes=16 000000100003c0000000000000000000"},
       L"Before Sending Command:\n(Write Data)\nCmd [10]: 0x2A,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x05,0x00\n"
       L"Data [5]:0xDE,0xAD,0xBE,0xEF,0x01\n"},
      {"read", kInquiry, 1, Bytes(96),
       {"out pipe=2 error=0 bytes=24 000000180001900000000000120000006000000000000000",
        "in pipe=1 error=0 bytes=108 0000006c0002b00000000000" + fvvs::hex(fvvs::inquiry_record(scanner.config())),
        "in pipe=1 error=0 bytes=16 000000100003c0000000000000000000"},
       L"Before Sending Command:\n(Read Data)\nCmd [6]: 0x12,0x00,0x00,0x00,0x60,0x00\n"},
  };
  for (const Case& c : cases) {
    scanner.clear_log();
    log->Clear();
    Bytes data = c.data;
    EXPECT_TRUE(Run(c.cdb, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()), c.direction))
        << c.what;
    EXPECT_EQ(Wire(scanner), c.wire) << c.what;
    EXPECT_TRUE(Contains(Messages(), c.dump)) << c.what;
    EXPECT_TRUE(Contains(Messages(), L"Status Byte: 00")) << c.what;
    if (c.direction == 2) {
      EXPECT_EQ(received, payload);
    }
    if (c.direction == 1) {
      EXPECT_EQ(data, fvvs::inquiry_record(scanner.config()));
      EXPECT_TRUE(Contains(Messages(), L"After Sending Command:\n(Read Data)\nCmd [6]: 0x12,0x00,0x00,0x00,0x60,0x00\n"
                                       L"Data [96]: 0x06,0x00,0x02,0x02,0x5B,0x00,0x00,0x00,0x4F,0x52 (...)"));
    }
  }
}

TEST_F(Commands, ShortReadsTakeTheStatusFromBehindTheData) {
  // asked, sent; the device sends a shorter data block with the status block
  // behind it in the same transfer.
  const struct {
    std::size_t asked, sent;
    int status_reads;  // further reads for the status block
  } cases[] = {
      {100, 40, 0},  // all 16 status bytes came along
      {50, 45, 1},   // the buffer filled up with 11 of them; 5 follow
      {50, 49, 1},
      {100, 0, 0},   // an empty data block
      {96, 96, 1},   // a full block: the status comes on its own
  };
  for (const auto& c : cases) {
    scanner.clear_log();
    reply = c.sent;
    Bytes data(c.asked, 0xEE);
    EXPECT_TRUE(Run(Cdb10(kReadOpcode, static_cast<std::uint32_t>(c.asked)), data.data(),
                    static_cast<DWORD>(c.asked), 1))
        << c.asked << "/" << c.sent;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.sent), Pattern(c.sent, 1).begin()))
        << c.asked << "/" << c.sent;
    const auto wire = Wire(scanner);
    const auto reads = std::count_if(wire.begin(), wire.end(), [](const std::string& l) { return l.starts_with("in "); });
    EXPECT_EQ(reads, 1 + c.status_reads) << c.asked << "/" << c.sent;
    EXPECT_EQ(std::count_if(wire.begin(), wire.end(), [](const std::string& l) { return l.starts_with("reset"); }), 0);
  }
}

TEST_F(Framing, CheckConditionFetchesTheSenseOnceAndKeepsIt) {
  UseScenario("0x00 check no-paper info=5 ili\n");
  EXPECT_FALSE(Run(kTestUnitReady));
  EXPECT_EQ(Opcodes(scanner), (std::vector<int>{0x00, 0x03}));
  EXPECT_EQ(fvvs::hex(scanner.commands()[1].cdb), "030000001200");
  EXPECT_EQ(engine.SenseToError(&engine.KeptSense()), 7u);
  EXPECT_EQ(engine.EngineErrorName(), L"MEDIUM NOT PRESENT");
  EXPECT_EQ(SenseInformation(engine.KeptSense()), 5u);
  EXPECT_TRUE(Contains(Messages(), L"Received a check condition status byte."));
  EXPECT_TRUE(Contains(Messages(), L"Calling GetLastError(): MEDIUM NOT PRESENT"));

  // The caller's own REQUEST SENSE right after is answered from the kept
  // sense, without a command; the next one goes to the scanner.
  SenseData sense{};
  EXPECT_FALSE(engine.RequestSense(&sense));
  EXPECT_EQ(scanner.commands().size(), 2u);
  EXPECT_EQ(std::memcmp(&sense, &engine.KeptSense(), sizeof sense), 0);
  EXPECT_EQ(sense.SenseKey, 0x23);
  EXPECT_EQ(SenseInformation(sense), 5u);
  EXPECT_TRUE(engine.RequestSense(&sense));
  EXPECT_EQ(Opcodes(scanner), (std::vector<int>{0x00, 0x03, 0x03}));
  EXPECT_EQ(engine.SenseToError(&sense), 0u) << "the scanner gave its sense away once";
}

TEST_F(Framing, AFailingRequestSenseIsNotRepeatedAndMeansNoConnection) {
  UseScenario("0x00 check jam\n0x03 stall in\n");
  EXPECT_FALSE(Run(kTestUnitReady));
  EXPECT_EQ(Opcodes(scanner), (std::vector<int>{0x00, 0x03}));
  EXPECT_EQ(engine.SenseToError(&engine.KeptSense()), LLD_ERR_CANNOT_CONNECT);
  EXPECT_TRUE(Contains(Messages(), L"Detected Read Data Phase failure"));
  EXPECT_TRUE(Contains(Messages(), L"Calling GetLastError(): Cannot connect to the scanner."));
  // The pipes were reset: the next command runs.
  EXPECT_TRUE(Run(kTestUnitReady));
}

TEST_F(Framing, BusyAnswersRepeatTheWholeCommand) {
  UseScenario("0x2A times=3 busy\n");
  scanner.set_command(0x2A, {fvvs::DataPhase::Out, [](const fvvs::CommandContext&, fvvs::DeviceState&) {
                               return fvvs::Reply::good();
                             }});
  Bytes data = Pattern(4, 9);
  EXPECT_TRUE(Run(Cdb10(0x2A, 4), data.data(), 4, 2));
  EXPECT_EQ(Opcodes(scanner), (std::vector<int>{0x2A, 0x2A, 0x2A, 0x2A}));
  const auto wire = Wire(scanner);
  EXPECT_EQ(std::count_if(wire.begin(), wire.end(), [](const std::string& l) { return l.starts_with("out "); }), 8)
      << "command and data block every time";
  EXPECT_EQ(Count(Messages(), L"Scanner busy - trying again..."), 3);
}

TEST_F(Framing, ABusyScannerFailsTheCommandAtItsTimeOut) {
  UseScenario("0x00 times=* busy\n");
  engine.SetTimeout(300);
  EXPECT_FALSE(Run(kTestUnitReady));
  EXPECT_EQ(engine.SenseToError(&engine.KeptSense()), LLD_ERR_TIMEOUT);
  EXPECT_EQ(CTessalineInterface::GetErrorText(static_cast<int>(LLD_ERR_TIMEOUT)), L"Timeout Expired");
  EXPECT_GE(scanner.commands().size(), 1u);
  // The lock is free again for every session.
  UseScenario("");
  EXPECT_TRUE(Run(kTestUnitReady));
}

TEST_F(Framing, TransportFailuresInsideACommand) {
  struct Case {
    const char* scenario;
    bool ok;
    std::vector<int> opcodes;
    const wchar_t* line;
  } cases[] = {
      // A stalled bulk-out pipe is reset and the command block sent again.
      {"0x00 stall out\n", true, {0x00, 0x00}, L"Try something here"},
      // An unplugged and replugged scanner is opened again.
      {"0x00 disconnect replug=0\n", true, {0x00, 0x00}, L"Recovered from device disconnection"},
      // A scanner that does not answer: the status read times out, once.
      {"0x00 silence\n", false, {0x00, 0x03}, L"Device Read failed, GetLastError = 0x00000102"},
  };
  ReopenAfterReplug();
  for (const Case& c : cases) {
    scanner.clear_log();
    log->Clear();
    UseScenario(c.scenario);
    engine.SetTimeout(500);
    EXPECT_EQ(Run(kTestUnitReady), c.ok) << c.scenario;
    // The ordinal numbers of commands go on; compare the operation codes.
    EXPECT_EQ(Opcodes(scanner), c.opcodes) << c.scenario;
    EXPECT_EQ(Count(Messages(), c.line), 1) << c.scenario;
    engine.SetTimeout(10000);
    UseScenario("");
    EXPECT_TRUE(Run(kTestUnitReady)) << c.scenario;
  }
}

TEST_F(Framing, CommandsThatAreCorrectedOrRefused) {
  // A read without a buffer runs as a command without data.
  EXPECT_TRUE(engine.DoSCSICommand(kTestUnitReady.data(), 6, nullptr, 16, 1, true));
  EXPECT_TRUE(Contains(Messages(), L"Detected no data condition and incorrect direction flag, correcting"));
  EXPECT_EQ(Wire(scanner).size(), 2u);

  // A CDB longer than the command block's field is refused unsent.
  scanner.clear_log();
  const Bytes long_cdb(13, 0x12);
  EXPECT_FALSE(Run(long_cdb));
  EXPECT_TRUE(Wire(scanner).empty());
  EXPECT_EQ(engine.SenseToError(&engine.KeptSense()), 22u);
}

TEST(CommandLock, LivesFromTheFirstToTheLastObject) {
  EXPECT_FALSE(CTessalineInterface::CommandLockExists());
  auto first = std::make_unique<CTessalineInterface>();
  auto second = std::make_unique<CTessalineInterface>();
  EXPECT_EQ(CTessalineInterface::InstanceCount(), 2);
  first.reset();
  EXPECT_TRUE(CTessalineInterface::CommandLockExists());
  second.reset();
  EXPECT_FALSE(CTessalineInterface::CommandLockExists());
  EXPECT_EQ(CTessalineInterface::InstanceCount(), 0);
}

TEST_F(Framing, SessionsOnSeveralThreadsNeverMixTheirCommands) {
  // Every thread opens its own session on the same scanner, sends commands
  // and goes, while others come; the pipes are shared, so only the command
  // lock keeps the blocks of two commands apart.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        CUSBDevice own;
        own.SetUniqueName(path);
        CTessalineInterface session;
        if (!own.OpenPipes(false) || !session.SetDevice(&own)) {
          ++failures;
          continue;
        }
        for (int i = 0; i < 5; ++i) {
          Bytes data(96);
          if (!session.DoSCSICommand(kInquiry.data(), 6, data.data(), 96, 1, true) ||
              data != fvvs::inquiry_record(scanner.config()))
            ++failures;
        }
        own.Close();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(CTessalineInterface::InstanceCount(), 1);  // the fixture's
  EXPECT_TRUE(CTessalineInterface::CommandLockExists());
}

}  // namespace
}  // namespace fvdrv::testing
