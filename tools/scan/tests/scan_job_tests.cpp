// The scan's conversation with the driver, against a scripted stand-in for
// the two exports: how a job ends, how failures are reported, and that the
// scanner is unlocked and closed on every path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "driver/engine/lld_error.h"
#include "driver/lld/lld_codes.h"
#include "pal/com/atl.h"
#include "tools/scan/scan_job.h"
#include "tools/scan/tests/scan_test_support.h"

namespace fvscan {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The path contains an ampersand, which plain XML text may not hold; the device list below wraps
// it in CDATA for that reason.
constexpr const wchar_t* kPath = L"\\\\?\\usb#vid_3a6c&pid_3a21#FAKE0#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// The same shape serves success and failure; a code of 0 means success.
std::wstring ResultXml(DWORD code, const std::wstring& text) {
  return L"<Result><ErrorCode>" + std::to_wstring(code) + L"</ErrorCode><Description>" + text +
         L"</Description></Result>";
}

// Only a front source with a mono stream is set, which is why the tests expect the job to announce
// itself as simplex and mono. The resolution values are the one part that differs between the
// current and the supported settings.
std::wstring Settings(const wchar_t* resolution) {
  return std::wstring(L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\">"
                      L"<ImageSources><List><Item Name=\"ImageSource\" ID=\"Front1\" Type=\"Front\" IsSet=\"true\">"
                      L"<Streams><List><Item Name=\"Stream\" ID=\"Mono1\" Type=\"Mono\" IsSet=\"true\">"
                      L"<Resolutions><Enum>") +
         resolution + L"</Enum></Resolutions></Item></List></Streams></Item></List></ImageSources></Item></List>"
                      L"</DocumentSources></Scanner>";
}

// Metadata of a block of a 16-pixel line-art image.
std::wstring Meta(std::uint32_t page, const wchar_t* side, std::uint32_t length) {
  // 16 pixels at 1 bit each make 2 bytes per line, the same 2 that Read uses to turn lines into
  // bytes.
  return L"<Result><Address><Page>" + std::to_wstring(page) + L"</Page><Side>" + side +
         L"</Side></Address><Format><Compression>None</Compression><PixelGender>WhiteIsZero</PixelGender>"
         L"<BytesPerLine>2</BytesPerLine><BitsPerPixel>1</BitsPerPixel></Format><ImageDimensions><Width>16</Width>"
         L"<Length>" +
         std::to_wstring(length) + L"</Length></ImageDimensions></Result>";
}

// One scripted answer to a Read. When ok is false, xml goes out through the same parameter as the
// metadata would, but holds an error code and its text.
struct Block {
  bool ok = true;
  std::size_t lines = 0;  // of 2 bytes
  std::wstring xml;       // metadata, or the Result XML of a failure
  DWORD boundary = LLD_BOUNDARY_DATA;
  std::size_t size = 0;   // when not 0: the size reported instead
};

Block Data(std::uint32_t page, const wchar_t* side, std::size_t lines, DWORD boundary = LLD_BOUNDARY_DATA,
           std::uint32_t length = 0) {
  return {true, lines, Meta(page, side, length), boundary};
}
// The boundary says end of job, but a failed Read has to be judged by its error code: the same
// code can end a job well or badly.
Block Failure(DWORD code, const std::wstring& text) { return {false, 0, ResultXml(code, text), LLD_BOUNDARY_END_OF_JOB}; }

// The driver's two exports, scripted. Control answers the session codes;
// Read plays the blocks in order.
class FakeDriver {
 public:
  std::vector<std::wstring> devices = {kPath};
  // These three codes are what open, lock and set answer; 0 lets the call succeed.
  DWORD openResult = 0;
  DWORD lockResult = 0;
  DWORD setResult = 0;
  bool setIgnored = false;  // SET answers, but the settings stay as they were
  std::wstring current = Settings(L"<Value IsCurrent=\"true\">300</Value>");
  // 200 is offered but not current, so a test can ask for a real change of resolution; a value
  // such as 250 is not offered at all.
  std::wstring supported = Settings(L"<Value IsCurrent=\"true\">300</Value><Value>200</Value>");
  std::vector<Block> blocks;
  // When set, the flag is raised during the Read with the number cancelAtRead, counted from 1.
  // This places a cancel at an exact point without a second thread.
  std::atomic<bool>* cancel = nullptr;
  std::size_t cancelAtRead = 0;

  // Each call is recorded before its outcome is decided, so refused calls appear too. The tests
  // compare the whole list, which fixes the order as well as the number of calls.
  std::vector<std::string> calls;
  std::wstring sentSettings;

  // The two functions capture this, so the FakeDriver must outlive the entries and must not be
  // moved while they are in use.
  DriverEntries Entries() {
    DriverEntries e;
    e.control = [this](void* handle, DWORD code, BSTR in, BSTR* xml, void* bufIn, size_t bufInSize, void* bufOut,
                       size_t* bufOutSize, BSTR* result) {
      return Control(handle, code, in, xml, bufIn, bufInSize, bufOut, bufOutSize, result);
    };
    e.read = [this](void* handle, BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary) {
      return Read(handle, buffer, size, meta, boundary);
    };
    return e;
  }

 private:
  // Strings handed out are allocated as BSTR, as the interface requires, and are the caller's to
  // free.
  static BSTR New(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

  BOOL Answer(BSTR* result, DWORD code) {
    *result = New(ResultXml(code, code ? L"Refused" : L"OK"));
    return code == 0;
  }

  BOOL Control(void* handle, DWORD code, BSTR in, BSTR* xml, void*, size_t, void* bufOut, size_t* bufOutSize,
               BSTR* result) {
    // Opening hands out the address of this object as the handle. Session calls that bring any
    // other handle are answered with an invalid handle error, so a lost or mixed-up handle shows
    // up in the tests.
    const bool session = handle == this;
    switch (code) {
      case LLD_CC_GET_DEVICE_LIST: {
        calls.push_back("list");
        std::wstring text = L"<DeviceList ScannerModel=\"FV7310\">\r\n";
        for (std::size_t i = 0; i < devices.size(); ++i)
          text += L"\t<DeviceID ID=\"" + std::to_wstring(i) + L"\"><![CDATA[" + devices[i] + L"]]></DeviceID>\r\n";
        *xml = New(text + L"</DeviceList>");
        return Answer(result, 0);
      }
      case LLD_CC_OPEN_SCANNER:
        calls.push_back("open");
        EXPECT_EQ(std::wstring(in), kPath);
        // A failed open writes no handle and no size, so there is no session to unlock or close
        // afterwards.
        if (openResult) return Answer(result, openResult);
        *static_cast<void**>(bufOut) = this;
        *bufOutSize = sizeof(void*);
        return Answer(result, 0);
      case LLD_CC_LOCK_SCANNER:
        calls.push_back("lock");
        return Answer(result, session ? lockResult : LLD_ERR_INVALID_HANDLE);
      case LLD_CC_GET_SCANNER_CURRENT_STRING:
        calls.push_back("get-current");
        *xml = New(current);
        return Answer(result, session ? 0 : LLD_ERR_INVALID_HANDLE);
      case LLD_CC_GET_SCANNER_SUPPORTED_STRING:
        calls.push_back("get-supported");
        *xml = New(supported);
        return Answer(result, 0);
      case LLD_CC_SET_SCANNER_CURRENT_STRING:
        calls.push_back("set-current");
        // The settings are kept and, unless setIgnored is set, become current before the result is
        // given. A later get-current thus returns what was sent, even when setResult is not 0.
        sentSettings = in;
        if (!setIgnored) current = in;
        return Answer(result, setResult);
      case LLD_CC_CANCEL_OPERATION:
        calls.push_back("cancel");
        return Answer(result, session ? 0 : LLD_ERR_INVALID_HANDLE);
      case LLD_CC_UNLOCK_SCANNER:
        calls.push_back("unlock");
        return Answer(result, session ? 0 : LLD_ERR_INVALID_HANDLE);
      case LLD_CC_CLOSE_SCANNER:
        calls.push_back("close");
        return Answer(result, session ? 0 : LLD_ERR_INVALID_HANDLE);
      default:
        ADD_FAILURE() << "unexpected control code " << code;
        return Answer(result, LLD_ERR_NOT_IMPLEMENTED);
    }
  }

  BOOL Read(void* handle, BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary) {
    calls.push_back("read");
    EXPECT_EQ(handle, this);
    // The flag goes up before the block is delivered, so this Read still completes normally and
    // the scan can notice the cancel only afterwards.
    if (cancel && ++m_reads == cancelAtRead) cancel->store(true);
    // Reading on after the job has ended is a fault of the caller, so the script reports it
    // instead of repeating its last block.
    if (m_next >= blocks.size()) {
      ADD_FAILURE() << "a Read after the end of the job";
      *meta = New(ResultXml(LLD_ERR_WRONG_SEQUENCE, L"no job"));
      return FALSE;
    }
    const Block& b = blocks[m_next++];
    const std::size_t bytes = b.lines * 2;
    EXPECT_GE(*size, bytes);
    // m_next has already moved on, so the first block is filled with 0xF1, the second with 0xF2,
    // and so on. Only the real bytes are written; the size reported below may be set larger to
    // test the caller's check.
    for (std::size_t i = 0; i < bytes; ++i) buffer[i] = static_cast<BYTE>(0xF0 + m_next);
    *size = b.size ? b.size : bytes;
    *boundary = b.boundary;
    *meta = New(b.xml);
    return b.ok;
  }

  std::size_t m_next = 0;
  std::size_t m_reads = 0;
};

struct JobRun {
  // No outcome of a scan is expected to be -1, so a run that never set its code stands out.
  int code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> files;
};

// Replaces the output in the options with a new folder, so the files listed afterwards come from
// this run alone. The driver is taken by reference because the test reads its recorded calls
// later.
JobRun Scan(FakeDriver& driver, ScanOptions options, const std::string& folder, const std::atomic<bool>* cancel = nullptr) {
  options.output = fvscantest::NewFolder(folder);
  std::ostringstream out, err;
  JobRun run;
  run.code = RunScan(driver.Entries(), options, out, err, cancel);
  run.out = out.str();
  run.err = err.str();
  run.files = fvscantest::FileNames(options.output);
  return run;
}

using Calls = std::vector<std::string>;
// The calls of each scan that gets as far as reading the settings. The tests append what follows,
// so a new call during the start has to be added here once.
const Calls kStart = {"list", "open", "lock", "get-current", "get-supported"};
Calls With(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ScanJob, EndsTheJobWhereTheDriverSaysAndAlwaysClosesTheScanner) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    int code;
    std::vector<std::string> files;
    std::string out;  // a line of the output
    std::string err;  // a line of the error output
    Calls reads;      // the calls after the settings
  };
  // Error 69 shows how the state decides: after two complete sheets it is the normal end of the
  // job, but before the first sheet or inside an image it is a failure. In the jam case the
  // finished front is kept, and only the half-read back is dropped with a message. Every case ends
  // with unlock and then close.
  const Case cases[] = {
      {"the feeder runs empty after two sheets",
       {Data(1, L"Front", 3, LLD_BOUNDARY_DATA), Data(1, L"Front", 1, LLD_BOUNDARY_END_OF_PAGE, 4),
        Data(2, L"Front", 2, LLD_BOUNDARY_END_OF_PAGE, 2), Failure(69, L"No paper")},
       kExitOk,
       {"sheet-001-front.png", "sheet-002-front.png"},
       "2 sheets, 2 images written to ",
       "",
       {"read", "read", "read", "read", "unlock", "close"}},
      {"the last block ends the job",
       {Data(1, L"Front", 1), Data(1, L"Back", 1), Data(1, L"Front", 1, LLD_BOUNDARY_END_OF_SIDE, 2),
        Data(1, L"Back", 1, LLD_BOUNDARY_END_OF_JOB, 2)},
       kExitOk,
       {"sheet-001-back.png", "sheet-001-front.png"},
       "1 sheet, 2 images written to ",
       "",
       {"read", "read", "read", "read", "unlock", "close"}},
      {"no paper before the first sheet",
       {Failure(69, L"No paper")},
       kExitFailed,
       {},
       "",
       "fv-scan: the scan failed: No paper (error 69)",
       {"read", "unlock", "close"}},
      {"a jam with the back half read",
       {Data(1, L"Front", 1), Data(1, L"Back", 1), Data(1, L"Front", 1, LLD_BOUNDARY_END_OF_SIDE, 2),
        Failure(2, L"Paper jam")},
       kExitFailed,
       {"sheet-001-front.png"},
       "sheet-001-front.png  16 x 2 line art",
       "fv-scan: the image of sheet 1 back is incomplete and was not written\n"
       "fv-scan: the scan failed: Paper jam (error 2)",
       {"read", "read", "read", "read", "unlock", "close"}},
      {"the feeder runs empty in the middle of an image",
       {Data(1, L"Front", 1), Failure(69, L"No paper")},
       kExitFailed,
       {},
       "",
       "fv-scan: the image of sheet 1 front is incomplete and was not written\n"
       "fv-scan: the scan failed: No paper (error 69)",
       {"read", "read", "unlock", "close"}},
      {"metadata without a side",
       {{true, 1, L"<Result><Address><Page>1</Page></Address></Result>", LLD_BOUNDARY_DATA}},
       kExitFailed,
       {},
       "",
       "fv-scan: the block metadata names no side",
       {"read", "unlock", "close"}},
      {"more bytes than the buffer holds",
       {{true, 1, Meta(1, L"Front", 0), LLD_BOUNDARY_DATA, kBlockBufferSize + 1}},
       kExitFailed,
       {},
       "",
       "fv-scan: the driver reported more bytes than the buffer holds",
       {"read", "unlock", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver;
    driver.blocks = c.blocks;
    // Default options choose no settings, so the scan goes from reading them straight to the first
    // Read, without a set-current.
    const JobRun run = Scan(driver, {}, "job");
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.files, c.files);
    EXPECT_THAT(run.out, HasSubstr("scanning simplex, mono, 300 dpi, raw into "));
    EXPECT_THAT(run.out, HasSubstr(c.out));
    EXPECT_THAT(run.err, HasSubstr(c.err));
    // HasSubstr with an empty text matches anything, so a silent error output needs a check of its
    // own.
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_THAT(driver.calls, ElementsAreArray(With(kStart, c.reads)));
  }
}

TEST(ScanJob, ReportsTheDriverTextWhenTheSessionCannotStart) {
  struct Case {
    const char* name;
    std::vector<std::wstring> devices;
    std::string device;  // --device
    DWORD openResult;
    DWORD lockResult;
    std::string err;
    Calls calls;
  };
  // What has to be undone depends on how far the start came: a failed open needs nothing, and a
  // failed lock needs a close but no unlock, since the lock was never held.
  const Case cases[] = {
      // Where the scanners were looked for is said too.
      {"no scanner", {}, "", 0, 0, "fv-scan: no scanner found (FV_ROOT is " + fvtest::root() + ")\n", {"list"}},
      {"another scanner asked for",
       {kPath},
       "\\\\?\\usb#vid_3a6c&pid_3a21#OTHER#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
       0,
       0,
       "fv-scan: no scanner \\\\?\\usb#vid_3a6c&pid_3a21#OTHER#{6bdd1fc6-810f-11d0-bec7-08002be2092f}; found:\n"
       "  \\\\?\\usb#vid_3a6c&pid_3a21#FAKE0#{6bdd1fc6-810f-11d0-bec7-08002be2092f}\n",
       {"list"}},
      {"the open fails",
       {kPath},
       "",
       LLD_ERR_CANNOT_CONNECT,
       0,
       "fv-scan: cannot open \\\\?\\usb#vid_3a6c&pid_3a21#FAKE0#{6bdd1fc6-810f-11d0-bec7-08002be2092f}: Refused (error "
       "32768)\n",
       {"list", "open"}},
      {"another program holds the scanner",
       {kPath},
       "",
       0,
       LLD_ERR_IN_USE,
       "fv-scan: cannot lock the scanner: Refused (error 32776)\n",
       {"list", "open", "lock", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver;
    driver.devices = c.devices;
    driver.openResult = c.openResult;
    driver.lockResult = c.lockResult;
    ScanOptions options;
    options.device = c.device;
    const JobRun run = Scan(driver, options, "start");
    EXPECT_EQ(run.code, kExitFailed);
    EXPECT_EQ(run.err, c.err);
    // The line that announces the scan comes only after the session has started, so nothing may
    // appear here.
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(driver.calls, ElementsAreArray(c.calls));
  }

  // The device path is matched without regard to case.
  FakeDriver driver;
  driver.blocks = {Data(1, L"Front", 1, LLD_BOUNDARY_END_OF_JOB, 1)};
  ScanOptions options;
  // The same path as kPath in capitals. The fake checks that open receives kPath itself, so the
  // spelling from the device list must be passed on, not the one the user typed.
  options.device = "\\\\?\\USB#VID_3A6C&PID_3A21#FAKE0#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
  EXPECT_EQ(Scan(driver, options, "case").code, kExitOk);
}

TEST(ScanJob, SendsTheChosenSettingsAndChecksThatTheScannerTookThem) {
  ScanOptions options;
  options.dpi = 200;
  {
    FakeDriver driver;
    driver.blocks = {Data(1, L"Front", 1, LLD_BOUNDARY_END_OF_JOB, 1)};
    const JobRun run = Scan(driver, options, "dpi");
    EXPECT_EQ(run.code, kExitOk) << run.err;
    EXPECT_THAT(run.out, HasSubstr("scanning simplex, mono, 200 dpi, raw into "));
    // The settings are read again after they were sent, and the first Read waits until that has
    // confirmed them.
    EXPECT_THAT(driver.calls,
                ElementsAreArray(With(kStart, {"set-current", "get-current", "read", "unlock", "close"})));
    EXPECT_THAT(driver.sentSettings, HasSubstr(L"<Value IsCurrent=\"true\">200</Value>"));
  }
  {
    // The driver answers that it adjusted a value, and kept the old one.
    FakeDriver driver;
    // This code makes the set call return FALSE, yet the scan does not stop at it. It reads the
    // settings back, finds 300 where 200 was asked for, and reports that instead.
    driver.setResult = 0x800C;
    driver.setIgnored = true;
    const JobRun run = Scan(driver, options, "ignored");
    EXPECT_EQ(run.code, kExitFailed);
    EXPECT_EQ(run.err, "fv-scan: the scanner did not take --dpi 200\n");
    EXPECT_THAT(driver.calls, ElementsAreArray(With(kStart, {"set-current", "get-current", "unlock", "close"})));
  }
  {
    FakeDriver driver;
    // Unlike the code above, this one ends the scan at once with the driver's own text.
    driver.setResult = LLD_ERR_INVALID_XML;
    const JobRun run = Scan(driver, options, "refused");
    EXPECT_EQ(run.code, kExitFailed);
    EXPECT_EQ(run.err, "fv-scan: the scanner refused the settings: Refused (error 32772)\n");
  }
  {
    // 250 is missing from the supported values, so the scan refuses it by itself: set-current is
    // never called, but the scanner is already locked and has to be released. The message lists
    // the values in the order of the XML.
    options.dpi = 250;
    FakeDriver driver;
    const JobRun run = Scan(driver, options, "offered");
    EXPECT_EQ(run.code, kExitFailed);
    EXPECT_EQ(run.err, "fv-scan: the scanner offers 300, 200 dpi, not 250\n");
    EXPECT_THAT(driver.calls, ElementsAreArray(With(kStart, {"unlock", "close"})));
  }
}

TEST(ScanJob, ACancelStopsBetweenBlocksAndCancelsTheJob) {
  FakeDriver driver;
  std::atomic<bool> cancel{false};
  driver.cancel = &cancel;
  driver.cancelAtRead = 2;
  // The second Read raises the flag, and its block leaves sheet 2 open. The third block is there
  // to be left unread: a scan that missed the cancel would show a third read in the calls.
  driver.blocks = {Data(1, L"Front", 1, LLD_BOUNDARY_END_OF_PAGE, 1), Data(2, L"Front", 1), Data(2, L"Front", 1)};
  const JobRun run = Scan(driver, {}, "cancel", &cancel);
  EXPECT_EQ(run.code, kExitCancelled);
  EXPECT_EQ(run.files, std::vector<std::string>{"sheet-001-front.png"});
  EXPECT_EQ(run.err,
            "fv-scan: scan cancelled\nfv-scan: the image of sheet 2 front is incomplete and was not written\n");
  // The job is cancelled at the driver before the scanner is unlocked, while the session still
  // holds it.
  EXPECT_THAT(driver.calls, ElementsAreArray(With(kStart, {"read", "read", "cancel", "unlock", "close"})));
}

TEST(ScanJob, RefusesAnOutputFolderItCannotMake) {
  FakeDriver driver;
  // A regular file stands where the parent folder should be, so making a folder below it must fail
  // whatever rights the test runs with.
  const std::string file = fvtest::root() + "/a-file";
  { std::ofstream(file) << "x"; }
  ScanOptions options;
  options.output = file + "/sub";
  std::ostringstream out, err;
  // RunScan is called directly because Scan would replace the output with a folder that works.
  EXPECT_EQ(RunScan(driver.Entries(), options, out, err), kExitFailed);
  EXPECT_THAT(err.str(), HasSubstr("fv-scan: cannot make the output folder " + file + "/sub"));
  // The folder is tried before the driver is asked for anything, so a bad path cannot leave a
  // scanner open or paper already fed.
  EXPECT_TRUE(driver.calls.empty());
}

}  // namespace
}  // namespace fvscan
