// The scanner object against the stub driver: the binding, the lock, every
// control code with its arguments, checks and results, the buffers it keeps
// for clients, and what its destruction releases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <cwchar>

#include "driver/lld/lld_codes.h"
#include "foundation/log/capture_log.h"
#include "hal/service/hal_com_object.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/scan_in_progress.h"
#include "hal/service/tests/hal_test_support.h"
#include "pal/registry/registry.h"
#include "pal/shm/shm.h"
#include "pal/sync/sync.h"
#include "pal/testing/testing.h"

namespace {

using haltest::ScannerTest;
using ::testing::ElementsAre;

// The capture log filters by this name, so the flags have to be set for exactly this text before
// any line of the scanner object can be caught. The result lines have a name of their own, this
// one with .Data added.
constexpr const wchar_t* kFeature = L"CKPXHALScannerBase Interface";

// Eight capital digits with leading zeros, the form used in the trace lines: E_NOTIMPL becomes
// 0x80004001. That takes eleven characters with the terminator, so sixteen are enough.
std::wstring HexText(HRESULT hr) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(hr));
  return text;
}

TEST_F(ScannerTest, AnUnboundDriverAnswersEveryDriverRequestWithFailure) {
  ScopedCaptureLog log;
  // Set before the objects are made, so that the messages of a failed binding are caught too.
  CCaptureLog::SetFlags(kFeature, 0x7);
  for (const std::wstring& driver : {haltest::StubDriverWithoutReadPath(), haltest::BesideTestProgram("nothing.so"),
                                     std::wstring(L"sub/libhal_stub_driver.so")}) {
    // Three ways to end up without a driver: a library that lacks the read function, a file that
    // does not exist, and a name with a directory in it, which is refused although the stub itself
    // could be loaded.
    auto scanner = MakeScanner(driver);
    EXPECT_FALSE(scanner->IsDriverBound()) << pal::to_utf8(driver);
    // Starts at -1 so that the 0 below proves that the lock request writes the status even when it
    // fails.
    LONG status = -1;
    EXPECT_EQ(scanner->raw_LockScanner(42, &status, 0), E_FAIL);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Control(*scanner, KPXHAL_CC_OPEN_SCANNER), E_FAIL);
    EXPECT_EQ(Control(*scanner, KPXHAL_CC_INFO), E_FAIL);
    // Codes served by the object itself need no driver.
    EXPECT_EQ(Control(*scanner, KPXHAL_CC_RELEASE_RBLOCKS), S_OK);
    EXPECT_EQ(Control(*scanner, KPXHAL_CC_CLOSE_SCANNER), S_OK);
  }
  // The library without a read function does load, yet none of its other functions may be called
  // either: a driver is bound whole or not at all.
  EXPECT_TRUE(Codes().empty());
  const auto lines = log->Messages();
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(L"Failed to import Read function")));
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(L"Failed to Load LLD Name: sub/libhal_stub_driver.so")));
}

// Unlock, Control and Read write their result line ("hr = ...") beside the
// parameter line when the data flags ask for it.
TEST_F(ScannerTest, RequestsTraceTheirResults) {
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(kFeature, 0x7);
  CCaptureLog::SetFlags(std::wstring(kFeature) + L".Data", 0x7);
  auto scanner = OpenStubScanner(false);
  LONG status = 0;
  // The scanner is open but not locked, so this unlock has nothing to do and traces a result of
  // zero.
  EXPECT_EQ(scanner->raw_UnlockScanner(&status), S_OK);
  EXPECT_EQ(Control(*scanner, static_cast<LONG>(0x80000004u)), E_NOTIMPL);
  // No buffer named x was ever made here, so the answer also shows that the lock is asked for
  // before the buffer is looked up.
  EXPECT_EQ(scanner->raw_Read(CComBSTR(L"x"), CComBSTR(L"None"), 9), KPXHAL_E_NOT_LOCKED);
  // Other lines may stand between these and the order is left open; only their presence counts.
  EXPECT_THAT(log->Messages(), ::testing::IsSupersetOf(std::vector<std::wstring>{
                                   L"CKPXHALScannerBase::raw_UnlockScanner: hr = 0x00000000",
                                   L"CKPXHALScannerBase::raw_Control: hr = 0x80004001",
                                   L"raw_Read: hr = " + HexText(KPXHAL_E_NOT_LOCKED),
                               }));
}

// The model key's button mask and extended sleep time: the sleep time counts
// only when all three values are there and Max equals Min.
TEST_F(ScannerTest, ModelKeyValuesAreReadFromTheRegistry) {
  auto scanner = StubScanner();
  const std::wstring model = L"Software\\Corvantis\\FV7310";
  // With no such value in the registry the mask is zero, which means that no button is disabled.
  EXPECT_EQ(scanner->GetDisableButtonsMask(L"FV7310"), 0u);
  ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, model, L"DisableButtons", 0x10001), ERROR_SUCCESS);
  EXPECT_EQ(scanner->GetDisableButtonsMask(L"FV7310"), 0x10001u);

  // The fourth field is the method's answer and the fifth is what it leaves in the extended time.
  // 90 with Max and Min both 240 is accepted; 90 with 240 and 60 is not, and an extended time of 0
  // counts as if it were absent.
  const struct {
    std::optional<DWORD> extended, max, min;
    bool answer;
    DWORD extendedOut;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, 0},
      {90, 240, 240, true, 90},
      {90, 240, 60, false, 0},
      {90, std::nullopt, 240, false, 0},
      {std::nullopt, 240, 240, false, 0},
      {0, 240, 240, false, 0},
  };
  for (const auto& c : cases) {
    // Values of the previous case would otherwise stay behind: the case without Max would still
    // find the 240 written before it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (model + L"\\SleepTime").c_str());
    const std::pair<const wchar_t*, std::optional<DWORD>> values[] = {
        {L"ExtendedSleepTime", c.extended}, {L"Max", c.max}, {L"Min", c.min}};
    for (const auto& [name, value] : values)
      if (value) {
        ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, model + L"\\SleepTime", name, *value), ERROR_SUCCESS);
      }
    // The 77 shows that a refused call overwrites the extended time with 0 and does not just leave
    // it alone.
    DWORD extended = 77, max = 0;
    EXPECT_EQ(scanner->GetSleepTimeSettings(L"FV7310", &extended, &max), c.answer) << c.extended.value_or(-1);
    EXPECT_EQ(extended, c.extendedOut);
    // The maximum is only looked at when the settings were accepted.
    if (c.answer) EXPECT_EQ(max, *c.max);
  }
}

// The lock owner is held by a handle taken when it became the owner: once it
// has ended, a later process that got its process id is not taken for it.
// The reuse is forced through the kernel's next-pid setting (root only).
TEST_F(ScannerTest, AnOwnerWhoseProcessIdWasReusedCountsAsEnded) {
  auto scanner = StubScanner();
  // The pipe keeps the first child alive for as long as the test wants: its read blocks until the
  // last write end is closed and then returns 0.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    char byte;
    // The child inherited a write end of its own. If it kept it, its read would never see the end
    // of the pipe and the waitpid below would hang.
    close(gate[1]);
    // _exit and not exit, so that the child does not run the exit handlers and destructors of the
    // test program it was forked from.
    _exit(read(gate[0], &byte, 1) < 0 ? 1 : 0);
  }
  close(gate[0]);
  // This has to happen while the first child lives, since the handle that tells it from a later
  // process is taken here.
  scanner->SetLockOwner(first);
  EXPECT_FALSE(scanner->HasOwnerEnded());
  close(gate[1]);
  // Reaping is needed before the id can be used again: an ended process that nobody has waited for
  // still occupies its id.
  ASSERT_EQ(waitpid(first, nullptr, 0), first);

  pid_t second = -1;
  // Another process may take the wanted id between the write and the fork, so this is tried up to
  // fifty times.
  for (int attempt = 0; attempt < 50 && second != first; ++attempt) {
    // On the first pass there is no child yet and second is -1; passed to kill, that would signal
    // every process the test may reach.
    if (second > 0) {
      kill(second, SIGKILL);
      waitpid(second, nullptr, 0);
    }
    const int next = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    if (next < 0) GTEST_SKIP() << "the next process id cannot be chosen here";
    // The kernel gives out the number after the last one used, so to get 1234 again the file must
    // say 1233.
    const std::string text = std::to_string(first - 1);
    // The file may open and still refuse the write, so both are checked. It is closed before the
    // skip, which leaves the function at once.
    const bool chosen = write(next, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(next);
    if (!chosen) GTEST_SKIP() << "the next process id cannot be chosen here";
    second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
      // The child has to stay alive with the reused id until the question below has been answered.
      pause();
      _exit(0);
    }
  }
  // The child of the last attempt still runs here and must be ended before the skip returns.
  if (second != first) {
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
    GTEST_SKIP() << "another process took the id first";
  }
  // The id belongs to a living process again, so a check by number alone would say that the owner
  // is still there.
  EXPECT_TRUE(scanner->HasOwnerEnded());
  kill(second, SIGKILL);
  waitpid(second, nullptr, 0);
}

TEST_F(ScannerTest, LockPassesTheCappedTimeOutAndMapsBusy) {
  auto scanner = OpenStubScanner(false);
  LONG status = -1;
  // A process id of 0 and a null status pointer are both refused before anything is written or
  // sent to the driver, so the status keeps its -1.
  EXPECT_EQ(scanner->raw_LockScanner(0, &status, 100), E_INVALIDARG);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(scanner->raw_LockScanner(7, nullptr, 100), E_INVALIDARG);
  EXPECT_TRUE(Codes().empty());

  // This driver error is the one that the object turns into the busy result; another error, such
  // as the 5 below, becomes a plain E_FAIL.
  Stub().answers[LLD_CC_LOCK_SCANNER] = stubdriver::Fails(32776);
  EXPECT_EQ(scanner->raw_LockScanner(7, &status, 60000), KPXHAL_RESULT_BUSY);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(scanner->IsLocked());
  Stub().answers[LLD_CC_LOCK_SCANNER] = stubdriver::Fails(5);
  EXPECT_EQ(scanner->raw_LockScanner(7, &status, 500), E_FAIL);
  // Without an entry of its own the stub answers the code with success.
  Stub().answers.erase(LLD_CC_LOCK_SCANNER);
  EXPECT_EQ(scanner->raw_LockScanner(7, &status, 500), S_OK);
  // One call each for the busy, the failed and the successful lock; the two requests with bad
  // arguments made none.
  ASSERT_EQ(Stub().calls.size(), 3u);
  DWORD waited = 0;
  // The time-out travels as the first four bytes of the input buffer. The client's 60000 is cut to
  // the maximum in the first call, while the 500 of the third passes unchanged.
  std::memcpy(&waited, Stub().calls[0].bufIn.data(), 4);
  EXPECT_EQ(waited, kKPXHALMaxLockTimeoutMs);
  std::memcpy(&waited, Stub().calls[2].bufIn.data(), 4);
  EXPECT_EQ(waited, 500u);
  EXPECT_EQ(Stub().calls[2].handle, reinterpret_cast<void*>(stubdriver::kHandle));
  // The owner is the calling process, whatever the client claims.
  EXPECT_EQ(scanner->GetLockOwnerPid(), getpid());

  // Locked already: no driver call.
  EXPECT_EQ(scanner->raw_LockScanner(8, &status, 500), S_OK);
  EXPECT_EQ(Stub().calls.size(), 3u);

  // An unlock that fails still unlocks; an unlocked object answers S_OK.
  Stub().answers[LLD_CC_UNLOCK_SCANNER] = stubdriver::Fails(5);
  EXPECT_EQ(scanner->raw_UnlockScanner(&status), E_FAIL);
  EXPECT_FALSE(scanner->IsLocked());
  EXPECT_EQ(scanner->raw_UnlockScanner(&status), S_OK);
  EXPECT_EQ(scanner->raw_UnlockScanner(nullptr), E_INVALIDARG);
  // Only the first unlock reached the driver: three locks and one unlock.
  EXPECT_EQ(Stub().calls.size(), 4u);
}

// A client's LockScanner waits on the thread that serves every client, so
// while another client of the service holds the scanner the wait could never
// end before its time-out (the holder's unlock cannot be served meanwhile):
// the second client is told busy at once, without a driver call. The
// service-owned object (the button poller, which holds the scanner only
// briefly on its own thread) and another scanner are not refused.
TEST_F(ScannerTest, ALockHeldByAnotherClientIsBusyAtOnce) {
  auto first = OpenStubScanner(true);
  auto second = OpenStubScanner(false);
  LONG status = -1;
  EXPECT_EQ(second->raw_LockScanner(7, &status, 10000), KPXHAL_RESULT_BUSY);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(second->IsLocked());
  // The opening and the lock of the first scanner are not in the record either, as OpenStubScanner
  // leaves it empty.
  EXPECT_TRUE(Codes().empty());

  auto other = MakeScanner(haltest::StubDriverPath(),
                           L"\\\\?\\usb#vid_3a6c&pid_3a21#OTHER#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  ASSERT_EQ(Control(*other, KPXHAL_CC_OPEN_SCANNER), S_OK);
  // The refusal goes by device: this object has another device path, so the lock held by the first
  // does not concern it.
  EXPECT_EQ(other->raw_LockScanner(7, &status, 100), S_OK);
  // The last argument makes the object service-owned. It may therefore call the driver while a
  // client holds the lock, and the stub, which does not arbitrate between objects, lets it
  // through.
  CKPXHALScanner owned(nullptr, haltest::kStubDevice, haltest::StubDriverPath(), L"", true);
  ASSERT_EQ(Control(owned, KPXHAL_CC_OPEN_SCANNER), S_OK);
  Stub().Reset();
  EXPECT_EQ(owned.raw_LockScanner(7, &status, 100), S_OK);
  EXPECT_EQ(Codes(), std::vector<DWORD>{LLD_CC_LOCK_SCANNER});

  // Once the holder unlocks (or closes, or is destroyed), the next lock goes
  // to the driver again.
  EXPECT_EQ(first->raw_UnlockScanner(&status), S_OK);
  EXPECT_EQ(second->raw_LockScanner(7, &status, 100), S_OK);
  // Closing a locked object gives up its lock too, so the first can lock again. That one is then
  // destroyed while it holds the lock, and the second must open anew before it can take its turn.
  EXPECT_EQ(Control(*second, KPXHAL_CC_CLOSE_SCANNER), S_OK);
  EXPECT_EQ(first->raw_LockScanner(7, &status, 100), S_OK);
  first.reset();
  ASSERT_EQ(Control(*second, KPXHAL_CC_OPEN_SCANNER), S_OK);
  EXPECT_EQ(second->raw_LockScanner(7, &status, 100), S_OK);
}

// Every forwarding code: the driver code, the handle, which arguments reach
// the driver, and the results of success and failure.
TEST_F(ScannerTest, ForwardingCodesCallTheirDriverCodeAndAnswerTwelveOnFailure) {
  // One row for each code: the service's code, the driver code it must lead to, and which
  // arguments may pass in either direction. The service's codes are given as plain numbers, so the
  // table also pins their values.
  struct Case {
    LONG cc;
    DWORD lld;
    bool xmlIn, xmlOut;
    int valueIn;   // 0 none, 4 the 4-byte value, 8 the 8-byte value, -1 a byte array
    bool valueOut;
  };
  const Case cases[] = {
      {0, LLD_CC_GET_DEVICE_LIST, false, true, 0, false},
      {3, LLD_CC_GET_STATUS, false, false, 0, true},
      {4, LLD_CC_GET_SCANNER_INFO_STRING, false, true, 0, false},
      {5, LLD_CC_POLL_SENSOR, true, false, 0, true},
      {6, LLD_CC_GET_SCANNER_SUPPORTED_STRING, false, true, 0, false},
      {7, LLD_CC_GET_SCANNER_CURRENT_STRING, false, true, 0, false},
      {8, LLD_CC_SET_SCANNER_CURRENT_STRING, true, true, 0, false},
      {9, LLD_CC_RESET_CURRENT_SETTINGS, false, true, 0, false},
      {10, LLD_CC_RESET_HARDWARE, false, false, 0, false},
      {11, LLD_CC_CANCEL_OPERATION, false, false, 0, false},
      {12, LLD_CC_GET_FIRMWARE_VERSION, false, true, 0, false},
      {13, LLD_CC_WRITE_FIRMWARE, true, true, 0, false},
      {18, LLD_CC_EXEC_CONTROL, true, true, 4, false},
      {19, LLD_CC_RESET_SCANNER_COUNTER, true, true, 4, false},
      {22, LLD_CC_WRITE_DEFAULT_FIRMWARE, false, false, 0, false},
      {23, LLD_CC_START_CALIBRATION, false, true, 0, false},
      {24, LLD_CC_GET_CALIBRATION_STATUS, false, true, 4, true},
      {25, LLD_CC_START_CLEANING, false, true, 0, false},
      {26, LLD_CC_GET_CLEANING_STATUS, false, true, 4, true},
      {27, LLD_CC_LCD_SPLASH, false, false, 0, false},
      {28, LLD_CC_SET_LCD_COLORS, false, false, 8, false},
      {29, LLD_CC_WRITE_TO_LCD, false, false, -1, false},
      {31, LLD_CC_POLL_BUTTON, true, false, 0, true},
      {32, LLD_CC_POLL_BUTTONS, false, true, 0, false},
  };
  auto scanner = OpenStubScanner(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cc);
    CComVariant in;
    // The values are chosen so that their first byte in memory tells which one arrived: 0xD4 for
    // the 4-byte value, 0x08 for the 8-byte one and the letter L for the array.
    if (c.valueIn == 4) in = CComVariant(0xA1B2C3D4u);
    if (c.valueIn == 8) {
      in.vt = VT_I8;
      in.llVal = 0x0102030405060708ll;
    }
    if (c.valueIn == -1) {
      in.vt = VT_ARRAY | VT_UI1;
      // The variant owns the array from here on and frees it when it goes out of scope.
      in.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
      std::memcpy(in.parray->pvData, "LCD", 3);
    }
    // A 4-byte integer of value zero; codes that return a value may change the number but not the
    // type.
    CComVariant out(0);
    for (bool ok : {true, false}) {
      Stub().Reset();
      Stub().answers[c.lld] = ok ? stubdriver::Succeeds({9, 0, 0, 0}, SIZE_MAX, L"<Out/>") : stubdriver::Fails(77);
      std::wstring xmlOut;
      // The upper parts of the control word are filled with other numbers to show that the code is
      // picked out of the word. XML and both variants are passed every time, so an argument
      // missing at the driver was held back by the object.
      const HRESULT hr = Control(*scanner, KPXHAL_CONTROL_WORD(c.cc, 0x1234, 0x11), L"<In/>", &xmlOut, &in, &out);
      EXPECT_EQ(hr, ok ? S_OK : KPXHAL_RESULT_DRIVER_FAILED);
      ASSERT_EQ(Stub().calls.size(), 1u);
      const stubdriver::Call& call = Stub().calls[0];
      EXPECT_EQ(call.code, c.lld);
      // The device list is asked for without a session, so its call carries no handle even though
      // this scanner is open.
      EXPECT_EQ(call.handle, c.cc == 0 ? nullptr : reinterpret_cast<void*>(stubdriver::kHandle));
      EXPECT_EQ(call.hasXmlIn, c.xmlIn);
      if (c.xmlIn) {
        EXPECT_EQ(call.xmlIn, L"<In/>");
      }
      EXPECT_EQ(call.wantsXmlOut, c.xmlOut);
      if (c.xmlOut && ok) {
        EXPECT_EQ(xmlOut, L"<Out/>");
      }
      const size_t inBytes = c.valueIn == -1 ? 3 : static_cast<size_t>(c.valueIn);
      ASSERT_EQ(call.bufIn.size(), inBytes);
      if (!call.bufIn.empty()) {
        EXPECT_EQ(call.bufIn[0], c.valueIn == 4 ? 0xD4 : c.valueIn == 8 ? 0x08 : 'L');
      }
      EXPECT_EQ(call.hasBufOut, c.valueOut);
      if (c.valueOut) {
        EXPECT_EQ(call.bufOutSize, 4u);
        // A failed call must leave the caller's value alone; the answer of the stub, the bytes 9 0
        // 0 0, reads as 9 only after a success.
        EXPECT_EQ(out.lVal, ok ? 9 : 0);
        EXPECT_EQ(out.vt, VT_I4);  // the type stays as the caller gave it
      }
      // Set back so that the 9 of the successful pass cannot be taken for a value written by the
      // failing one.
      out.lVal = 0;
    }
  }
  // Codes that the service does not serve.
  Stub().Reset();
  // An unknown code is answered with success and goes no further, so S_OK alone does not tell a
  // client that a code is supported.
  for (LONG cc : {1, 2, 36, 200, 255}) EXPECT_EQ(Control(*scanner, cc), S_OK) << cc;
  EXPECT_TRUE(Codes().empty());
}

TEST_F(ScannerTest, ControlWordArgumentsAndVariantKindsAreChecked) {
  auto scanner = OpenStubScanner(false);
  CComVariant in;
  CComVariant out;
  BSTR text = nullptr;
  // The result text and both variants must be given for every code, even for code 4, which uses
  // neither variant.
  EXPECT_EQ(scanner->raw_Control(4, nullptr, nullptr, &in, &out), E_FAIL);
  EXPECT_EQ(scanner->raw_Control(4, nullptr, &text, nullptr, &out), E_FAIL);
  EXPECT_EQ(scanner->raw_Control(4, nullptr, &text, &in, nullptr), E_FAIL);
  EXPECT_EQ(Control(*scanner, static_cast<LONG>(0x80000004u)), E_NOTIMPL);
  EXPECT_TRUE(Codes().empty());

  struct Case {
    LONG cc;
    VARTYPE inType, outType;
    HRESULT expected;
  };
  // Codes 5 and 31 need a 4-byte integer to write their answer to and refuse other types as an
  // invalid argument. The rest check the type of the input: code 18 takes the unsigned 4-byte
  // value of the table above but not a signed one of the same size.
  const Case cases[] = {
      {5, VT_EMPTY, VT_BSTR, E_INVALIDARG}, {31, VT_EMPTY, VT_EMPTY, E_INVALIDARG},
      {18, VT_I4, VT_EMPTY, E_FAIL},        {19, VT_EMPTY, VT_EMPTY, E_FAIL},
      {24, VT_I4, VT_I4, E_FAIL},           {26, VT_UI2, VT_I4, E_FAIL},
      {28, VT_I4, VT_EMPTY, E_FAIL},        {29, VT_I4, VT_EMPTY, E_FAIL},
      {30, VT_I4, VT_EMPTY, E_FAIL},        {33, VT_I4, VT_EMPTY, E_FAIL},
      {35, VT_I4, VT_EMPTY, E_FAIL},
  };
  for (const Case& c : cases) {
    CComVariant i, o;
    i.vt = c.inType;
    o.vt = c.outType;
    // A variant marked as a string frees its string when it goes, so it is given a real one.
    if (c.outType == VT_BSTR) o.bstrVal = SysAllocString(L"x");
    EXPECT_EQ(Control(*scanner, c.cc, L"<In/>", nullptr, &i, &o), c.expected) << c.cc;
  }
  // Byte arrays must be one-dimensional VT_UI1 arrays from index 0.
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  // A bound is the element count followed by the first index, so this is four elements from index
  // 1, and the pair above is a two by two array.
  SAFEARRAYBOUND fromOne[1] = {{4, 1}};
  for (SAFEARRAY* array : {SafeArrayCreate(VT_UI1, 2, two), SafeArrayCreate(VT_UI1, 1, fromOne),
                           SafeArrayCreateVector(VT_I4, 0, 4)}) {
    CComVariant i;
    VARTYPE type = 0;
    // The variant is labelled with the array's true element type, so each of the three arrays is
    // turned down for its shape or type and not for a label that does not match.
    SafeArrayGetVartype(array, &type);
    i.vt = VT_ARRAY | type;
    i.parray = array;
    EXPECT_EQ(Control(*scanner, KPXHAL_CC_WRITE_TO_LCD, nullptr, nullptr, &i, &out), E_FAIL);
  }
  EXPECT_TRUE(Codes().empty());

  // Busy on set-current, the Result XML of a failed sensor poll, and the
  // status of a closed session.
  Stub().answers[LLD_CC_SET_SCANNER_CURRENT_STRING] = stubdriver::Fails(32776);
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_SET_CURRENT, L"<Scanner/>"), KPXHAL_RESULT_BUSY);
  Stub().answers[LLD_CC_POLL_SENSOR] = stubdriver::Fails(33);
  CComVariant sensor(0);
  std::wstring result;
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_POLL_SENSOR, L"<Sensor/>", &result, &in, &sensor),
            KPXHAL_RESULT_DRIVER_FAILED);
  EXPECT_EQ(result, stubdriver::ResultXml(33));
  auto closed = StubScanner();
  // Starts at 5 so that the 0 below shows that the status is written even though the request
  // fails.
  CComVariant status(5);
  EXPECT_EQ(Control(*closed, KPXHAL_CC_STATUS, nullptr, nullptr, &in, &status), E_FAIL);
  EXPECT_EQ(status.lVal, 0);
}

TEST_F(ScannerTest, OpenAndCloseTheSession) {
  auto scanner = StubScanner();
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_CLOSE_SCANNER), S_OK);  // neither open nor locked
  EXPECT_TRUE(Codes().empty());
  // The client's text is not passed on: the call below carries the device path the object was made
  // with. The extra number in the control word makes no difference either.
  EXPECT_EQ(Control(*scanner, KPXHAL_CONTROL_WORD(KPXHAL_CC_OPEN_SCANNER, 3), L"<Ignored/>"), S_OK);
  ASSERT_EQ(Stub().calls.size(), 1u);
  EXPECT_EQ(Stub().calls[0].code, LLD_CC_OPEN_SCANNER);
  // There is no session yet, so no handle goes in; the driver returns one through an output buffer
  // the size of a pointer.
  EXPECT_EQ(Stub().calls[0].handle, nullptr);
  EXPECT_EQ(Stub().calls[0].xmlIn, haltest::kStubDevice);
  EXPECT_EQ(Stub().calls[0].bufOutSize, sizeof(void*));
  EXPECT_TRUE(scanner->IsSessionOpen());
  // A second open is refused and keeps the first session.
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_OPEN_SCANNER), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Stub().calls.size(), 1u);

  LONG status = 0;
  ASSERT_EQ(scanner->raw_LockScanner(1, &status, 10), S_OK);
  Stub().Reset();
  Stub().answers[LLD_CC_CLOSE_SCANNER] = stubdriver::Fails(9);
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_CLOSE_SCANNER), E_FAIL);
  // Closing a locked session unlocks it first. The object counts as unlocked and closed afterwards
  // even though the driver failed the close, so it can be opened again.
  EXPECT_THAT(Codes(), ElementsAre(LLD_CC_UNLOCK_SCANNER, LLD_CC_CLOSE_SCANNER));
  EXPECT_FALSE(scanner->IsLocked());
  EXPECT_FALSE(scanner->IsSessionOpen());

  // Busy and other failures of the open.
  Stub().Reset();
  Stub().answers[LLD_CC_OPEN_SCANNER] = stubdriver::Fails(32776);
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_OPEN_SCANNER), KPXHAL_RESULT_BUSY);
  Stub().answers[LLD_CC_OPEN_SCANNER] = stubdriver::Fails(3);
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_OPEN_SCANNER), E_FAIL);
  EXPECT_FALSE(scanner->IsSessionOpen());
}

TEST_F(ScannerTest, AScanInProgressKeepsEveryClientFromOpeningUntilItsOwnerUnlocks) {
  auto reader = OpenStubScanner(true);
  auto other = StubScanner();
  // The flag is one for the whole process and holds the owner's process id. While it is set, an
  // open is refused before the driver is asked.
  kpxhal::ScanInProgress::Instance().Set(reader->GetLockOwnerPid());
  EXPECT_EQ(Control(*other, KPXHAL_CC_OPEN_SCANNER), KPXHAL_RESULT_BUSY);
  EXPECT_TRUE(Codes().empty());
  // Another owner's unlock leaves the flag; the owner's clears it.
  kpxhal::ScanInProgress::Instance().ClearIfOwner(reader->GetLockOwnerPid() + 1);
  // The id passed above is one higher than the owner's, so it does not match and the flag stays.
  EXPECT_TRUE(kpxhal::ScanInProgress::Instance().IsSet());
  LONG status = 0;
  EXPECT_EQ(reader->raw_UnlockScanner(&status), S_OK);
  EXPECT_FALSE(kpxhal::ScanInProgress::Instance().IsSet());
  EXPECT_EQ(Control(*other, KPXHAL_CC_OPEN_SCANNER), S_OK);
}

TEST_F(ScannerTest, RasterBlockAllocation) {
  auto scanner = StubScanner();
  struct Case {
    const wchar_t* xml;
    HRESULT expected;
    LONG blocks;  // -1: no buffer named
  };
  // The pool gets as many whole blocks as fit: 1000000 bytes divided by 262144 gives 3, and the
  // rest is unused. A block larger than the memory would give none and is refused. Leaving the
  // block size out succeeds without naming a buffer, while a size of 0 is an error.
  const Case cases[] = {
      {L"<Allocate><MemSize>1048576</MemSize><BlockSize>262144</BlockSize></Allocate>", S_OK, 4},
      {L"<Allocate><MemSize>1000000</MemSize><BlockSize>262144</BlockSize></Allocate>", S_OK, 3},
      {L"<Allocate><MemSize>1048576</MemSize></Allocate>", S_OK, -1},
      {L"<Allocate><MemSize>1048576</MemSize><BlockSize>0</BlockSize></Allocate>", E_INVALIDARG, -1},
      {L"<Allocate><MemSize>100</MemSize><BlockSize>4096</BlockSize></Allocate>", E_INVALIDARG, -1},
      {L"not xml", E_INVALIDARG, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pal::to_utf8(c.xml));
    std::wstring out;
    EXPECT_EQ(Control(*scanner, KPXHAL_CC_ALLOCATE_RBLOCKS, c.xml, &out), c.expected);
    if (c.blocks < 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.rfind(L"<Buffer><Name>", 0), 0u);
    // The name stands between the 14 characters of the opening tags, checked above, and the 16 of
    // the closing ones.
    const std::wstring name = out.substr(14, out.size() - 14 - 16);
    // The pool is attached by its name alone, as a client would do it, and asked for its layout;
    // the block count and size must therefore be readable from the shared memory itself.
    CComPtr<IVBuffer> buffer;
    ASSERT_EQ(buffer.CoCreateInstance(CLSID_VBuffer), S_OK);
    ASSERT_EQ(buffer->PutName(CComBSTR(name.c_str())), S_OK);
    CComPtr<IRasterBlocks> pool;
    ASSERT_EQ(pool.CoCreateInstance(CLSID_RasterBlocks), S_OK);
    ASSERT_EQ(pool->AttachBuffer(buffer), S_OK);
    LONG count = 0;
    ULONGLONG size = 0;
    EXPECT_EQ(pool->GetBlockCount(&count), S_OK);
    EXPECT_EQ(pool->GetBlockSize(&size), S_OK);
    EXPECT_EQ(count, c.blocks);
    EXPECT_EQ(size, 262144u);
  }
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_RELEASE_RBLOCKS), S_OK);
  EXPECT_TRUE(Codes().empty());
}

// Holds a mapping named args[0] (made by this child) until it is ended.
FV_TEST_CHILD(hold_client_mapping) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                      pal::from_utf8(args.at(0)).c_str());
  // The event is only opened, not created, so the parent must have made it before it starts this
  // child.
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\mapping-held");
  if (!mapping || !ready || !SetEvent(ready)) return 2;
  // Long enough for the parent to finish with the mapping; the limit keeps the child from living
  // on if it is never killed.
  sleep(60);
  return 0;
}

TEST_F(ScannerTest, ClientBuffersAreKeptByNameAndOnlyWhenTheCallerMadeThem) {
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(kFeature, 0x7);
  auto scanner = StubScanner();
  // B is made and allocated before A, so the name order seen at the destruction cannot be the
  // order of allocation.
  HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Local\\B-buffer");
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Local\\A-buffer");
  ASSERT_TRUE(a && b);
  auto allocate = [&](const std::wstring& name) {
    return Control(*scanner, KPXHAL_CC_ALLOCATEVBUFF,
                   (L"<Parameters><MMFName>" + name + L"</MMFName><ReqSize>4096</ReqSize></Parameters>").c_str());
  };
  auto release = [&](const std::wstring& name) {
    return Control(*scanner, KPXHAL_CC_RELEASEVBUFF,
                   (L"<Parameters><MMFName>" + name + L"</MMFName></Parameters>").c_str());
  };
  EXPECT_EQ(allocate(L"Local\\B-buffer"), S_OK);
  // A name can be kept only once; the second request is an error and does not count up.
  EXPECT_EQ(allocate(L"Local\\B-buffer"), KPXHAL_E_BUFFER_EXISTS);
  EXPECT_EQ(allocate(L"Local\\A-buffer"), S_OK);
  // The request opens a mapping that the client has already made and never creates one. Both the
  // name and the size must be given, or the request is invalid.
  EXPECT_EQ(allocate(L"Local\\Missing"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_ALLOCATEVBUFF, L"<Parameters><MMFName>X</MMFName></Parameters>"),
            E_INVALIDARG);
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_ALLOCATEVBUFF, nullptr), E_INVALIDARG);
  EXPECT_EQ(release(L"Local\\Missing"), KPXHAL_E_BUFFER_NOT_FOUND);
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_RELEASEVBUFF, L"<Parameters/>"), E_INVALIDARG);

  // The kept handle holds the buffer after its maker closed its own.
  CloseHandle(a);
  // A named mapping lasts as long as a handle to it is open. The maker's handle is closed by now,
  // so this opening works only because the scanner holds one.
  HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\A-buffer");
  EXPECT_NE(again, nullptr);
  // Closed again, so that the scanner's handle is the last one when the destruction is checked
  // below.
  CloseHandle(again);

  // A buffer that another process made is not held for this caller.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"Local\\mapping-held");
  const pid_t child = fvtest::spawn_child("hold_client_mapping", {"Local\\Theirs"});
  // Without this wait the child might not have made the mapping yet, and the answer would be that
  // the file is not found.
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(allocate(L"Local\\Theirs"), E_ACCESSDENIED);
  // The child is ended only after the request, since the mapping would vanish with it.
  kill(child, SIGKILL);
  fvtest::wait_child(child);
  CloseHandle(ready);

  // Destruction closes what is still kept, in name order.
  log->Clear();
  scanner.reset();
  std::vector<std::wstring> closing;
  for (const auto& line : log->Messages())
    if (line.find(L"Closing orphaned MMFile") != std::wstring::npos) closing.push_back(line);
  EXPECT_THAT(closing, ElementsAre(L"Closing orphaned MMFile: Local\\A-buffer",
                                   L"Closing orphaned MMFile: Local\\B-buffer"));
  // The name A is gone, so the scanner really closed its handle. B is still held by the test.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\A-buffer"), nullptr);
  CloseHandle(b);
}

TEST_F(ScannerTest, PassThroughOnlyForTheLockHolderWithinItsSizeCap) {
  auto scanner = OpenStubScanner(false);
  auto bytes = [](ULONG n) {
    CComVariant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, n);
    return v;
  };
  // Three numbers come before the command text; the third, 0x10, is the size of the reply array,
  // 16 bytes.
  const wchar_t* command = L"0x00000001 0x00000000 0x00000010 <Command/>";
  CComVariant in = bytes(6);
  CComVariant out;
  // An open session is not enough for this code; the caller must hold the lock as well.
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_PASS_THROUGH, command, nullptr, &in, &out), E_ACCESSDENIED);
  LONG status = 0;
  ASSERT_EQ(scanner->raw_LockScanner(1, &status, 10), S_OK);
  Stub().Reset();

  // The driver fills in three bytes but reports ten. The array of 16 made for the call is then cut
  // to the reported count.
  Stub().answers[LLD_CC_PASS_THROUGH] = stubdriver::Succeeds({1, 2, 3}, 10);
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_PASS_THROUGH, command, nullptr, &in, &out), S_OK);
  ASSERT_EQ(Stub().calls.size(), 1u);
  EXPECT_EQ(Stub().calls[0].bufIn.size(), 6u);
  EXPECT_EQ(Stub().calls[0].bufOutSize, 16u);  // the array made before the call
  EXPECT_EQ(Stub().calls[0].xmlIn, command);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(out.parray->rgsabound[0].cElements, 10u);  // the count the driver returned
  EXPECT_EQ(static_cast<BYTE*>(out.parray->pvData)[2], 3);

  // Fewer than three numbers, sizes over the cap, a failed command.
  Stub().Reset();
  // With only two numbers the request fails before any driver call, though with the same result
  // that a driver failure gives.
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_PASS_THROUGH, L"0x00000001 0x00000000", nullptr, &in, &out),
            KPXHAL_RESULT_DRIVER_FAILED);
  // A reply size over the cap is refused before an array is made for it.
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_PASS_THROUGH, L"0x00000001 0x00000000 0x7FFFFFFF ", nullptr, &in, &out),
            E_INVALIDARG);
  // One byte over the cap on the input side; the reply size of 0 leaves the input as the only
  // reason for the refusal.
  CComVariant huge = bytes(kKPXHALMaxPassThroughBytes + 1);
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_PASS_THROUGH, L"0x00000000 0x00000000 0x00000000 ", nullptr, &huge, &out),
            E_INVALIDARG);
  EXPECT_TRUE(Codes().empty());
  Stub().answers[LLD_CC_PASS_THROUGH] = stubdriver::Fails(4);
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_PASS_THROUGH, command, nullptr, &in, &out), KPXHAL_RESULT_DRIVER_FAILED);
  EXPECT_EQ(out.vt, VT_ARRAY | VT_UI1);  // the array made stays
}

TEST_F(ScannerTest, ButtonSwitchesAndProcessIdGoToTheModule) {
  auto scanner = StubScanner();
  auto polling = StubScanner();
  // The module passes button switches on to this object, the service's own scanner, whichever
  // client sends them.
  m_module->SetServiceScanner(polling.get());
  // An invented process id, there to show further down that the claimed number is not the one used
  // as the lock owner.
  CComVariant pid(static_cast<unsigned>(999999));
  CComVariant out;
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_DISABLE_BUTTON_THREAD, nullptr, nullptr, &pid, &out), S_OK);
  // Disabling twice leaves one entry for the client, so a single enable is enough to start the
  // polling again.
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_DISABLE_BUTTON_THREAD, nullptr, nullptr, &pid, &out), S_OK);
  EXPECT_THAT(m_module->ButtonDisabledScanners(), ElementsAre(scanner.get()));
  EXPECT_FALSE(polling->IsButtonPollingEnabled());
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_ENABLE_BUTTON_THREAD), S_OK);
  EXPECT_TRUE(m_module->ButtonDisabledScanners().empty());
  EXPECT_TRUE(polling->IsButtonPollingEnabled());

  // Code 35 makes the calling process the lock owner, whatever it claims.
  EXPECT_EQ(Control(*scanner, KPXHAL_CC_SET_PROCESS_ID, nullptr, nullptr, &pid, &out), S_OK);
  EXPECT_EQ(scanner->GetLockOwnerPid(), getpid());
  EXPECT_FALSE(scanner->HasOwnerEnded());
  // The module was given a bare pointer, which has to be taken back before the polling scanner is
  // destroyed.
  m_module->SetServiceScanner(nullptr);
}

TEST_F(ScannerTest, DestroyingALockedOpenObjectUnlocksThenClosesAndClearsOnlyItsOwnScanFlag) {
  auto scanner = OpenStubScanner(true);
  kpxhal::ScanInProgress::Instance().Set(scanner->GetLockOwnerPid() + 1);
  scanner.reset();
  EXPECT_THAT(Codes(), ElementsAre(LLD_CC_UNLOCK_SCANNER, LLD_CC_CLOSE_SCANNER));
  EXPECT_TRUE(kpxhal::ScanInProgress::Instance().IsSet());
  // Cleared by hand because the flag outlives the test's objects; left set, it would make the next
  // open answer busy.
  kpxhal::ScanInProgress::Instance().ClearIfOwner(getpid() + 1);

  scanner = OpenStubScanner(true);
  kpxhal::ScanInProgress::Instance().Set(scanner->GetLockOwnerPid());
  scanner.reset();
  EXPECT_FALSE(kpxhal::ScanInProgress::Instance().IsSet());
}

TEST_F(ScannerTest, ClientObjectsPassSessionEventsToTheirOpenSession) {
  auto closed = StubScanner();
  // Without an open session there is nobody to tell, which counts as success.
  EXPECT_EQ(closed->SessionStateChanged(0x4004), 0);
  EXPECT_TRUE(Codes().empty());
  auto scanner = OpenStubScanner(false);
  EXPECT_EQ(scanner->SessionStateChanged(0x4004), 0);
  ASSERT_EQ(Stub().calls.size(), 1u);
  EXPECT_EQ(Stub().calls[0].code, LLD_CC_SESSION_STATE_CHANGED);
  DWORD event = 0;
  // The event code goes to the driver unchanged, as four bytes.
  std::memcpy(&event, Stub().calls[0].bufIn.data(), 4);
  EXPECT_EQ(event, 0x4004u);
  Stub().answers[LLD_CC_SESSION_STATE_CHANGED] = stubdriver::Fails(1);
  // A driver failure comes back as 12, not as an HRESULT.
  EXPECT_EQ(scanner->SessionStateChanged(8), 12);
}

// Stands for a client process: it does nothing and lives until the test kills it.
FV_TEST_CHILD(linger) {
  sleep(60);
  return 0;
}

// A client object whose owner has ended is released by the sweep (its
// session unlocked and closed, its button entry gone), but never while a
// request of it runs; the COM object then answers that it is not connected.
TEST_F(ScannerTest, TheSweepReleasesObjectsOfEndedOwnersButNotWhileARequestRuns) {
  // The object that the class factory makes is bound to the device and driver the module knows at
  // that moment, so these are set first.
  m_module->SetDevice(haltest::kStubDevice, haltest::StubDriverPath(), L"");
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(kpxhal::GetHalClassObject(0, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKPXHAL, reinterpret_cast<void**>(&hal)), S_OK);
  ASSERT_EQ(m_module->Scanners().size(), 1u);
  // A borrowed pointer to the object behind the COM interface. It is valid only until the sweep
  // releases the object and must not be used after that.
  CKPXHALScannerBase* scanner = m_module->Scanners()[0];
  CComBSTR out;
  CComVariant in, value;
  LONG status = 0;
  ASSERT_EQ(hal->Control(KPXHAL_CC_OPEN_SCANNER, nullptr, &out, &in, &value), S_OK);
  ASSERT_EQ(hal->LockScanner(1, &status, 10), S_OK);

  const pid_t child = fvtest::spawn_child("linger");
  ASSERT_GT(child, 0);
  // Done after the lock, because locking makes the calling process the owner and would overwrite
  // the child's id.
  scanner->SetLockOwner(child);
  m_module->DisableButtonThread(scanner, static_cast<DWORD>(child));
  // The owner still lives, so this sweep must leave the object alone.
  m_module->ReleaseDeadClients();
  EXPECT_EQ(m_module->Scanners().size(), 1u);
  kill(child, SIGKILL);
  // Waiting makes sure that the process has ended before the owner is asked about.
  fvtest::wait_child(child);
  EXPECT_TRUE(scanner->HasOwnerEnded());

  // Stands for a request in progress; while the count is above zero the object is in use and may
  // not be deleted.
  ++scanner->RequestsRunning();
  m_module->ReleaseDeadClients();
  EXPECT_EQ(m_module->Scanners().size(), 1u);
  --scanner->RequestsRunning();
  // Clears the record of the open and the lock, so that only the calls made by the release are
  // compared.
  Stub().Reset();
  m_module->ReleaseDeadClients();
  EXPECT_TRUE(m_module->Scanners().empty());
  EXPECT_TRUE(m_module->ButtonDisabledScanners().empty());
  EXPECT_THAT(Codes(), ElementsAre(LLD_CC_UNLOCK_SCANNER, LLD_CC_CLOSE_SCANNER));
  // The client's interface pointer outlives the scanner object behind it, so its requests must get
  // an error and not reach the deleted object.
  EXPECT_EQ(hal->LockScanner(1, &status, 10), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(hal->Control(KPXHAL_CC_INFO, nullptr, &out, &in, &value), CO_E_OBJNOTCONNECTED);
  hal.Release();  // the final release finds nothing left to delete
}

}  // namespace
