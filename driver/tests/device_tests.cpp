// The USB transport against the virtual scanner: opening, the path and its
// identifiers, time-outs, the two recovery rules and the opening that drains
// the pipes.
#include <gtest/gtest.h>

#include "driver/tests/driver_test_util.h"
#include "tools/virtual-scanner/client.h"
#include "tools/virtual-scanner/wire.h"

namespace fvdrv::testing {
namespace {

using Transport = ScannerTest;

TEST_F(Transport, OpenKeepsAnOpenHandleAndTheSamePathKeepsItOpen) {
  const HANDLE handle = device.GetHandle();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(device.Open());
  EXPECT_EQ(device.GetHandle(), handle);
  device.SetUniqueName(path);
  EXPECT_EQ(device.GetHandle(), handle);
  EXPECT_FALSE(Contains(Messages(), L"UniqueNameChanged Entered, closing and re-opening device"));
  EXPECT_EQ(device.GetVendorId(), 0x3A6Cu);
  EXPECT_EQ(device.GetProductId(), 0x3A21u);
  EXPECT_EQ(device.GetTimeout(), 10000u);

  // Another path (here the same device written in capitals) reopens.
  std::wstring upper;
  for (wchar_t c : path) upper.push_back(static_cast<wchar_t>(std::towupper(c)));
  device.SetUniqueName(upper);
  EXPECT_TRUE(Contains(Messages(), L"UniqueNameChanged Entered, closing and re-opening device"));
  EXPECT_TRUE(device.IsOpen());
  EXPECT_EQ(device.GetVendorId(), 0u) << "the identifiers are read from lower-case tags only";
}

TEST_F(Transport, OpeningAPathOfNoDeviceFails) {
  CUSBDevice other;
  other.SetUniqueName(L"\\\\?\\usb#vid_3a6c&pid_3a21#GONE#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(other.GetProductId(), 0x3A21u);
  EXPECT_FALSE(other.OpenPipes(true));
  EXPECT_EQ(other.GetLastErrorCode(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(Contains(Messages(), L"Device Open failed.\nDevice " + other.GetUniqueName() +
                                       L".\nGetLastError = 0x00000002"));
}

TEST_F(Transport, AReadThatTimesOutIsNotRepeated) {
  device.SetTimeout(200);
  BYTE buffer[16];
  EXPECT_EQ(device.Read(buffer, sizeof buffer, true), 0u);
  EXPECT_EQ(device.GetLastErrorCode(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Count(Messages(), L"Device Read failed, GetLastError = 0x00000102"), 1);
  EXPECT_EQ(Count(Messages(), L"IoErrorOccurred Exit [FALSE]"), 1);
  // The given-up read takes nothing that comes later.
  device.SetTimeout(10000);
  EXPECT_EQ(device.Write(fvvs::make_command_block(kTestUnitReady).data(), 24, true), 24u);
  EXPECT_EQ(device.Read(buffer, sizeof buffer, true), 16u);
  EXPECT_EQ(fvvs::hex(fvvs::ByteView(buffer, 16)), "000000100003c0000000000000000000");
}

TEST_F(Transport, RecoveryRulesTryAFailedWriteOnceMore) {
  ReopenAfterReplug();
  const struct {
    const char* scenario;
    DWORD written;
    DWORD error;
    int attempts;  // command blocks that reached the device
  } cases[] = {
      {"0x00 stall out\n", 24, 0, 2},                                        // reset, then it works
      {"0x00 times=2 stall out\n", 0, ERROR_GEN_FAILURE, 2},                 // stalled again: no third try
      {"0x00 disconnect replug=0\n", 24, 0, 2},                              // reopened, then it works
      {"0x00 times=2 disconnect replug=0\n", 0, ERROR_DEVICE_NOT_CONNECTED, 2},
  };
  for (const auto& c : cases) {
    UseScenario(c.scenario);
    scanner.clear_log();
    const Bytes block = fvvs::make_command_block(kTestUnitReady);
    EXPECT_EQ(device.Write(block.data(), 24, true), c.written) << c.scenario;
    EXPECT_EQ(device.GetLastErrorCode(), c.error) << c.scenario;
    EXPECT_EQ(scanner.commands().size(), static_cast<std::size_t>(c.attempts)) << c.scenario;
    // Back to a working device for the next case.
    UseScenario("");
    ASSERT_TRUE(Eventually([&] { return server.plugged(); }));
    device.Close();
    ASSERT_TRUE(device.OpenPipes(true)) << c.scenario;
  }
}

TEST_F(Transport, OpenPipesWithResetDrainsLeftoverData) {
  // An earlier user left two answers unread on the bulk-in pipe.
  fvvs::Client other;
  ASSERT_EQ(other.connect(0), 0u);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(other.write(fvvs::kBulkOutPipe, fvvs::make_command_block(kInquiry), 20000), 0u);
  ASSERT_TRUE(Eventually([&] { return scanner.commands().size() == 2; }));
  ASSERT_TRUE(scanner.has_bulk_in_data());

  device.Close();
  log->Clear();
  ASSERT_TRUE(device.OpenPipes(true));
  EXPECT_FALSE(scanner.has_bulk_in_data());
  const auto messages = Messages();
  EXPECT_TRUE(Contains(messages, L"Timeout set to 100 ms"));
  EXPECT_TRUE(Contains(messages, L"Timeout set to 10000 ms"));
  EXPECT_EQ(Count(messages, L"Executing Reset on Pipe 1"), 2);
  EXPECT_EQ(Count(messages, L"Executing Reset on Pipe 2"), 2);
  EXPECT_EQ(device.GetTimeout(), 10000u);
  // Four transfers (data and status twice), then the read that found nothing.
  EXPECT_EQ(Count(messages, L"Device Read Exit. Bytes Read 108"), 2);
  EXPECT_EQ(Count(messages, L"Device Read Exit. Bytes Read 16"), 2);
  EXPECT_EQ(Count(messages, L"Device Read Exit. Bytes Read 0"), 1);
  Bytes data(96);
  EXPECT_TRUE(Run(kInquiry, data.data(), 96, 1));
}

}  // namespace
}  // namespace fvdrv::testing
