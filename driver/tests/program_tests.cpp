// The driver against the virtual scanner program in a process of its own:
// enumeration finds it by its Windows-form path, and a command's bytes show
// in the driver's log and in the program's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "driver/tests/driver_test_util.h"
#include "driver/transport/scanner_enum.h"
#include "pal/testing/testing.h"

namespace fvdrv::testing {
namespace {

// Starts the program with an argument vector; its pid, or -1.
pid_t StartProgram(const std::vector<std::string>& args) { return fvtest::spawn_program(FV_VSCANNER_EXE, args); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VirtualScannerProgram, IsEnumeratedAndAnswersTheDriver) {
  pal::devices::set_usb_backend_enabled(false);
  EnableDriverLog();
  ScopedCaptureLog log;
  const std::string log_path = fvtest::root() + "/scanner.log";
  const pid_t pid = StartProgram({"--instance", "2", "--serial", "PROG2", "--log", log_path});
  ASSERT_GT(pid, 0);

  std::vector<std::wstring> paths;
  ASSERT_TRUE(Eventually([&] { return EnumerateScanners(paths); }));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], L"\\\\?\\usb#vid_3a6c&pid_3a21#PROG2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");

  {
    CUSBDevice device;
    device.SetUniqueName(paths[0]);
    ASSERT_TRUE(device.OpenPipes(true));
    CTessalineInterface engine;
    ASSERT_TRUE(engine.SetDevice(&device));
    Bytes data(96);
    ASSERT_TRUE(engine.DoSCSICommand(kInquiry.data(), 6, data.data(), 96, 1, true));
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 28), "ORADEL  Folivar 7310");
    device.Close();
  }
  EXPECT_TRUE(Contains(log->Messages(), L"Before Sending Command:\n(Read Data)\nCmd [6]: 0x12,0x00,0x00,0x00,0x60,0x00\n"));

  std::string text;
  ASSERT_TRUE(Eventually([&] {
    text = ReadText(log_path);
    return text.find("op=12") != std::string::npos && text.find("bytes=16 000000100003c") != std::string::npos;
  }));
  EXPECT_NE(text.find("out pipe=2 error=0 bytes=24 000000180001900000000000120000006000000000000000\n"
                      "command #1 op=12 cdb=120000006000 phase=in length=96 out=0 in=96 status=00\n"
                      "in pipe=1 error=0 bytes=108 0000006c0002b00000000000060002025b000000"),
            std::string::npos)
      << text;

  kill(pid, SIGTERM);
  EXPECT_EQ(fvtest::wait_child(pid), 0);
  EXPECT_TRUE(Eventually([&] { return !EnumerateScanners(paths); }));
}

}  // namespace
}  // namespace fvdrv::testing
