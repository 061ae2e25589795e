// Device handles on a virtual scanner: overlapped transfers, the pipe
// controls, cancelling, stalls, unplugging and the handle's rules.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "pal/devices/tests/device_test_util.h"
#include "tools/virtual-scanner/wire.h"

namespace fvdev::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Transfers = VirtualDevice;

// Drives a virtual scanner through the Win32 file calls and checks byte counts and error codes. A
// command is a written command block, a data block to read if the command has one, and a 16-byte
// status block whose last byte is the status. run_no_data performs the exchange without data, and
// several tests end with it to show that the pipes are still in step: a cancelled read that had
// swallowed the status would leave its own read without an answer.
const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
// Byte 4 is the allocation length: 0x60 asks for 96 bytes.
const Bytes kInquiry = {0x12, 0, 0, 0, 0x60, 0};

// A six-byte command travels as a block of 24 bytes, the count that the writes below expect.
Bytes command_block(const Bytes& cdb) { return fvvs::make_command_block(cdb); }

// A whole command without data: the command block out, the status block in.
std::optional<std::uint8_t> run_no_data(HANDLE file, const Bytes& cdb) {
  // An empty result means that a transfer failed or had the wrong length, so it can't be mistaken
  // for a status byte.
  Overlapped w;
  start_write(file, command_block(cdb), w);
  DWORD n = 0;
  if (w.finish(file, &n) != 0 || n != 24) return std::nullopt;
  Bytes status(16);
  Overlapped r;
  start_read(file, status, r);
  if (r.finish(file, &n) != 0 || n != 16) return std::nullopt;
  return status[15];
}

TEST_F(Transfers, ACommandRunsThroughOverlappedWritesAndReads) {
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Overlapped w;
  start_write(file, command_block(kInquiry), w);
  DWORD n = 0;
  EXPECT_EQ(w.finish(file, &n), 0u);
  EXPECT_EQ(n, 24u);
  EXPECT_TRUE(HasOverlappedIoCompleted(&w.record));

  // The data block is one transfer, read here in two pieces: a read brings at
  // most what it asks for, the rest stays for the next one.
  Bytes head(40), tail(200);
  Overlapped r1, r2;
  start_read(file, head, r1);
  ASSERT_EQ(r1.finish(file, &n), 0u);
  EXPECT_EQ(n, 40u);
  // The first four bytes hold the length of the block: 0x6c is 108, the 12 bytes of this header
  // and the 96 bytes asked for.
  EXPECT_EQ(fvvs::hex(fvvs::ByteView(head.data(), 12)), "0000006c0002b00000000000");
  // There is room for 200 bytes but only 68 are left. The read ends with the data block and does
  // not run on into the status block.
  start_read(file, tail, r2);
  ASSERT_EQ(r2.finish(file, &n), 0u);
  EXPECT_EQ(n, 108u - 40u);
  Bytes status(16);
  Overlapped r3;
  start_read(file, status, r3);
  ASSERT_EQ(r3.finish(file, &n), 0u);
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(status[15], 0);
  CloseHandle(file);

  // A second handle reaches the same device.
  HANDLE again = open();
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(run_no_data(again, kTestUnitReady), std::optional<std::uint8_t>(0));
  CloseHandle(again);
}

TEST_F(Transfers, OpeningFollowsThePathWithoutRegardToCase) {
  std::wstring upper;
  // The whole path changes case, the serial number and the interface GUID included.
  for (wchar_t c : path_of(server)) upper.push_back(static_cast<wchar_t>(std::towupper(c)));
  upper[2] = L'.';  // \\.\ reaches the same name as \\?\.
  HANDLE file = CreateFileW(upper.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(run_no_data(file, kTestUnitReady), std::optional<std::uint8_t>(0));
  CloseHandle(file);

  // Vendor and product are right and only the serial number is unknown, so the open must compare
  // the instance as well.
  const std::wstring other = L"\\\\?\\usb#vid_3a6c&pid_3a21#NOSUCH#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  EXPECT_EQ(CreateFileW(other.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Transfers, CallsThatAreRefused) {
  // The handle is opened for reading only, which the first case depends on.
  HANDLE file = open(GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Bytes block = command_block(kTestUnitReady);
  Overlapped o;
  // 3 is neither the read pipe nor the write pipe. The case "control without its pipe" passes 2 of
  // the 4 bytes of a pipe number.
  DWORD done = 0, pipe = READ_DATA_PIPE, bad_pipe = 3;
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"write without write access", [&] { return WriteFile(file, block.data(), 24, &done, &o.record); },
       ERROR_ACCESS_DENIED},
      {"read without a record", [&] { return ReadFile(file, block.data(), 24, &done, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unknown control", [&] { return DeviceIoControl(file, 0x80002008u, &pipe, 4, nullptr, 0, &done, &o.record); },
       ERROR_INVALID_FUNCTION},
      {"control without its pipe", [&] { return DeviceIoControl(file, IOCTL_RESET_PIPE, &pipe, 2, nullptr, 0, &done, &o.record); },
       ERROR_INVALID_PARAMETER},
      {"control of another pipe",
       [&] { return DeviceIoControl(file, IOCTL_RESET_PIPE, &bad_pipe, 4, nullptr, 0, &done, &o.record); },
       ERROR_INVALID_PARAMETER},
      {"control on a closed handle",
       [&] { return DeviceIoControl(nullptr, IOCTL_RESET_PIPE, &pipe, 4, nullptr, 0, &done, &o.record); },
       ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    // Cleared each time because neighbouring cases expect the same code: a call that failed
    // without setting an error would otherwise pass on the previous one's.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  CloseHandle(file);
}

TEST_F(Transfers, CancelIoGivesUpAHeldReadAndLeavesTheDeviceInStep) {
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Nothing to deliver: the read is held by the device.
  auto buffer = std::make_unique<Bytes>(64);
  // On the heap, like the buffer, so that both can be freed right after the cancel while the
  // handle is still open.
  auto o = std::make_unique<Overlapped>();
  start_read(file, *buffer, *o);
  // Starts at 99 so that the 0 expected after the cancel must have been written by the call.
  DWORD n = 99;
  EXPECT_FALSE(GetOverlappedResult(file, &o->record, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  EXPECT_FALSE(HasOverlappedIoCompleted(&o->record));

  // Another thread's CancelIo leaves this thread's transfer alone.
  std::thread([&] { EXPECT_TRUE(CancelIo(file)); }).join();
  EXPECT_FALSE(HasOverlappedIoCompleted(&o->record));

  ASSERT_TRUE(CancelIo(file));
  // A wait of zero: the event must already be set when CancelIo returns, which is what allows the
  // memory to be freed next.
  EXPECT_EQ(WaitForSingleObject(o->record.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(file, &o->record, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(n, 0u);
  // Buffer, record and event may go now (the sanitizer build would see a
  // late touch); the dropped read takes none of the next command's bytes.
  o.reset();
  buffer.reset();
  EXPECT_EQ(run_no_data(file, kTestUnitReady), std::optional<std::uint8_t>(0));
  CloseHandle(file);
}

TEST_F(Transfers, ACancelRacingTheAnswerLosesNothing) {
  HANDLE reader = open();
  // The command goes through a handle of its own, so CancelIo on the reader can't hit the write.
  HANDLE writer = open();
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  int delivered = 0, dropped = 0;
  for (int i = 0; i < 40; ++i) {
    auto buffer = std::make_unique<Bytes>(16);
    Overlapped o;
    start_read(reader, *buffer, o);
    // The status block arrives while the read is being given up: the read
    // either brings it or leaves it on the pipe.
    std::thread command([&] {
      Overlapped w;
      start_write(writer, command_block(kTestUnitReady), w);
      EXPECT_EQ(w.finish(writer), 0u);
    });
    // Odd rounds give the command thread a chance to run first, which varies who wins the race.
    if (i % 2) std::this_thread::yield();
    ASSERT_TRUE(CancelIo(reader));
    buffer.reset();  // nothing may touch it now
    // Joined before the result is judged: in the dropped case the command has then been sent, and
    // the second read has a status to wait for.
    command.join();
    DWORD n = 0;
    // No waiting here, since CancelIo has already settled the read one way or the other.
    if (GetOverlappedResult(reader, &o.record, &n, FALSE)) {
      EXPECT_EQ(n, 16u);
      ++delivered;
    } else {
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
      Bytes status(16);
      Overlapped again;
      // The status has to be fetched in this round. Left on the pipe, it would answer the next
      // round's read and put all later rounds one block behind.
      start_read(reader, status, again);
      ASSERT_EQ(again.finish(reader, &n), 0u) << i;
      EXPECT_EQ(status[15], 0);
      ++dropped;
    }
  }
  EXPECT_EQ(delivered + dropped, 40);
  EXPECT_EQ(run_no_data(reader, kTestUnitReady), std::optional<std::uint8_t>(0)) << "nothing left over";
  CloseHandle(writer);
  CloseHandle(reader);
}

TEST_F(Transfers, PipeControlsAbortWhatIsOutstandingOnTheirPipe) {
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  for (DWORD code : {IOCTL_CANCEL_IO, IOCTL_RESET_PIPE}) {
    Bytes buffer(16);
    Overlapped r;
    // No command is under way, so this read has nothing to bring and ends only through the
    // control.
    start_read(file, buffer, r);
    EXPECT_EQ(pipe_control(file, code, READ_DATA_PIPE), 0u);
    EXPECT_EQ(r.finish(file), static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << std::hex << code;
  }
  EXPECT_EQ(run_no_data(file, kTestUnitReady), std::optional<std::uint8_t>(0));
  CloseHandle(file);
}

TEST_F(Transfers, ClosingTheHandleAbortsItsTransfers) {
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Bytes buffer(16);
  Overlapped r;
  start_read(file, buffer, r);
  ASSERT_TRUE(CloseHandle(file));
  // The event is already set when CloseHandle returns, so the buffer and the record may go out of
  // scope.
  EXPECT_EQ(WaitForSingleObject(r.record.hEvent, 0), WAIT_OBJECT_0);
  // Read from the record itself, because the closed handle can no longer be passed to
  // GetOverlappedResult. Internal holds the Win32 error code here.
  EXPECT_EQ(static_cast<DWORD>(r.record.Internal), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST_F(Transfers, AStalledPipeAnswersUntilItIsReset) {
  // 0x00 is the operation code of kTestUnitReady, so the command block itself meets the stall.
  use_scenario("0x00 stall out\n");
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The second write shows that the stall stays on the pipe and is not used up by the first
  // failure.
  for (int i = 0; i < 2; ++i) {
    Overlapped w;
    start_write(file, command_block(kTestUnitReady), w);
    EXPECT_EQ(w.finish(file), static_cast<DWORD>(ERROR_GEN_FAILURE)) << i;
  }
  // The reset names the write pipe, the one that stalled. The same command then goes through, so
  // the scenario's stall does not strike again.
  EXPECT_EQ(pipe_control(file, IOCTL_RESET_PIPE, WRITE_DATA_PIPE), 0u);
  EXPECT_EQ(run_no_data(file, kTestUnitReady), std::optional<std::uint8_t>(0));
  CloseHandle(file);
}

TEST_F(Transfers, AnUnpluggedDeviceAnswersNotConnected) {
  use_scenario("@2 disconnect\n");
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Bytes buffer(16);
  Overlapped held;
  // Posted before the first command, so it is waiting when that command's status arrives.
  start_read(file, buffer, held);
  Overlapped w;
  start_write(file, command_block(kTestUnitReady), w);
  EXPECT_EQ(w.finish(file), 0u);
  EXPECT_EQ(held.finish(file), 0u);  // the status of the first command

  Overlapped r;
  // Outstanding when the second command makes the device vanish: the waiting read must end with
  // the same error as the write, not hang.
  start_read(file, buffer, r);
  Overlapped gone;
  start_write(file, command_block(kTestUnitReady), gone);
  EXPECT_EQ(gone.finish(file), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(r.finish(file), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  // The handle stays dead; the device is no longer there to open.
  EXPECT_EQ(pipe_control(file, IOCTL_RESET_PIPE, WRITE_DATA_PIPE), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(file);
}

TEST_F(Transfers, GetOverlappedResultWaitsForTheTransfer) {
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Bytes status(16);
  Overlapped r;
  // No command has been sent, so the read can't finish until the other thread writes one. The
  // waiting call below has to block for it.
  start_read(file, status, r);
  std::thread later([&] {
    Overlapped w;
    start_write(file, command_block(kTestUnitReady), w);
    EXPECT_EQ(w.finish(file), 0u);
  });
  DWORD n = 0;
  EXPECT_TRUE(GetOverlappedResult(file, &r.record, &n, TRUE));
  EXPECT_EQ(n, 16u);
  // The length comes first again, 0x10 for 16 bytes, and the last byte is status 0.
  EXPECT_EQ(fvvs::hex(status), "000000100003c0000000000000000000");
  // The thread uses file by reference, so it has to end before the handle is closed.
  later.join();
  CloseHandle(file);
}

}  // namespace
}  // namespace fvdev::testing
