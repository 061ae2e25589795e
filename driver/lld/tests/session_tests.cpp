// The scanner session against the virtual scanner: the open's reading of the
// scanner, locking and the session states, status, cancel, the raw
// pass-through, the settings documents and the model's choices, and the
// diagnostics sink that follows the open sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "driver/lld/tests/inproc_fixture.h"
#include "driver/settings/machine_env.h"
#include "driver/settings/scanner_data.h"
#include "foundation/diag/diag_server.h"
#include "pal/registry/registry.h"

namespace lldtest {
namespace {

using Session = ScannerTest;

// An exact substring search: tags and values must match to the character, with no allowance for
// whitespace or attributes.
bool Has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// The pipe resets of the wire log, in order ("reset 2", "reset 1").
std::vector<std::string> PipeResets(const fvvs::VirtualScanner& scanner) {
  // Walks the whole wire log, since the command lists of the other checks do not show pipe resets.
  // The result keeps order and count, so an extra reset or a swapped pair fails a comparison.
  std::vector<std::string> out;
  for (const fvvs::LogEntry& e : scanner.log())
    if (e.kind == fvvs::LogEntry::Kind::ResetPipe) out.push_back("reset " + std::to_string(e.pipe));
  return out;
}

// Three sessions stay open side by side, and their order matters: the key flush belongs to the
// first open of the process only, and the third open depends on data the earlier ones read.
TEST_F(Session, OpenReadsTheScannerOnceItHoldsIt) {
  // The first open of the process drains the pipes and the key events, then
  // reads the configuration.
  void* first = Open(device.path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(device.Commands(), Joined(kKeyFlush, kConfiguration));
  // Pipe 2 is reset before pipe 1, and the pair appears twice.
  EXPECT_EQ(PipeResets(device.scanner), (std::vector<std::string>{"reset 2", "reset 1", "reset 2", "reset 1"}));
  EXPECT_TRUE(SessionOf(first)->OpenedReserved());
  EXPECT_EQ(SessionOf(first)->GetSerialNumberText(), L"VS0000");
  EXPECT_EQ(SessionOf(first)->GetFirmwareVersionString(), L"1.02");
  // Status 1 stands for a session that is open but not locked; a locked one reports 2.
  EXPECT_EQ(lld.Status(first), 1);

  // A later open that gets the reservation reads the configuration again,
  // without the key flush.
  device.scanner.clear_log();
  void* second = Open(device.path);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(device.Commands(), kConfiguration);
  EXPECT_TRUE(SessionOf(second)->OpenedReserved());

  // While another session holds the scanner, an open neither waits nor
  // disturbs it: it takes what the process read.
  ASSERT_TRUE(lld.Lock(first, 0).ok);
  // Cleared after the lock, so that whatever the lock sent is not counted against the open that
  // follows.
  device.scanner.clear_log();
  void* third = Open(device.path);
  ASSERT_NE(third, nullptr);
  // The full log is checked here, not just the commands, so even a pipe reset by the third open
  // would fail.
  EXPECT_TRUE(device.scanner.log().empty());
  EXPECT_FALSE(SessionOf(third)->OpenedReserved());
  EXPECT_EQ(SessionOf(third)->GetSerialNumberText(), L"VS0000");
  EXPECT_EQ(SessionOf(third)->GetFirmwareVersionString(), L"1.02");
  EXPECT_EQ(lld.Status(third), 1);
  // The third open succeeded without the reservation, but its lock needs it and is refused while
  // the first session holds it.
  EXPECT_EQ(lld.Lock(third, 0).Code(), kInUse);
}

TEST_F(Session, AScannerWithTheExtendedCapabilityAlsoGivesItsLongestScan) {
  device.Setup("state support.extended=1 max-lines=30000\n");
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  // The extra command must come last, after the whole configuration; the comparison is of the
  // complete ordered list.
  EXPECT_EQ(device.Commands(), Joined(Joined(kKeyFlush, kConfiguration), {"E0/B7"}));
  // The value lands in the data shared by the process, unchanged from the max-lines of the setup.
  EXPECT_EQ(GetProcessScannerData().longestScan, 30000);
  EXPECT_EQ(SessionOf(handle)->GetSettingsResourceId(), IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
}

TEST_F(Session, AFailingConfigurationCommandEndsTheOpen) {
  struct Case {
    // The command to fail, as opcode or opcode/qualifier in the way the command names are built,
    // followed by the check condition it answers with.
    const char* rule;
    long code;
  } cases[] = {
      {"0xE0/0x92 check internal-error\n", kUnexpected},  // serial number
      {"0xE0/0x81 check internal-error\n", kUnexpected},  // board versions
      {"0x28/0x93 check internal-error\n", kUnexpected},  // support information
      {"0x12 check not-ready\n", 3},                 // INQUIRY: the sense-derived code
  };
  // Each case fails the open at a different command. Whatever had been set up by then must be
  // undone, so besides the null handle and the code, the count of open sessions has to be back at
  // zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    device.Setup(c.rule);
    Answer a;
    EXPECT_EQ(Open(device.path, &a), nullptr);
    EXPECT_EQ(a.Code(), c.code);
    EXPECT_EQ(OpenSessionCount(), 0u);
  }
  // Nothing was left reserved: the next open reads the scanner.
  device.Setup("");
  device.scanner.clear_log();
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  // A successful open alone would prove little, because an open without the reservation also
  // succeeds from process data. Only this flag shows that the failed opens released it.
  EXPECT_TRUE(SessionOf(handle)->OpenedReserved());
}

// One handle goes through its whole life, from open to locked to closed, with requests that are
// out of order mixed in.
TEST_F(Session, LockUnlockAndCloseFollowTheSessionStates) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  DWORD wait = 0;
  // Two bytes where the lock expects a four-byte wait value; the request is refused for its size
  // and the session stays unlocked.
  WORD shortWait = 0;
  struct Step {
    const char* what;
    DWORD code;
    void* in;
    size_t inSize;
    long result;
    long status;  // reported afterwards
  };
  // The rows are one sequence, not independent cases: each starts in the state the row before
  // left. Inserting or moving a row changes what later ones must expect. Status -1 after the close
  // means the handle no longer names a session.
  const Step steps[] = {
      {"unlock an open session", LLD_CC_UNLOCK_SCANNER, nullptr, 0, kWrongSequence, 1},
      {"lock with a short wait value", LLD_CC_LOCK_SCANNER, &shortWait, sizeof shortWait, kInvalidParameter, 1},
      {"lock", LLD_CC_LOCK_SCANNER, &wait, sizeof wait, 0, 2},
      {"lock again", LLD_CC_LOCK_SCANNER, &wait, sizeof wait, kWrongSequence, 2},
      {"unlock", LLD_CC_UNLOCK_SCANNER, nullptr, 0, 0, 1},
      {"lock once more", LLD_CC_LOCK_SCANNER, &wait, sizeof wait, 0, 2},
      {"close a locked session", LLD_CC_CLOSE_SCANNER, nullptr, 0, 0, -1},
      {"close it again", LLD_CC_CLOSE_SCANNER, nullptr, 0, kInvalidHandle, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Caller::Request r;
    r.handle = handle;
    r.code = s.code;
    r.bufIn = s.in;
    r.bufInSize = s.inSize;
    EXPECT_EQ(lld.Call(r).Code(), s.result);
    // Checked after refused steps too, so a request that fails must leave the state as it was;
    // locking twice, for example, still reports 2.
    EXPECT_EQ(lld.Status(handle), s.status);
  }
  // The close gave the reservation back.
  void* other = Open(device.path);
  // The handle was closed while locked, without an unlock in between, so only the close itself can
  // have freed the scanner for this lock.
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(lld.Lock(other, 0).ok);
}

TEST_F(Session, TheReservationOrdersSessionsOfOneProcess) {
  void* a = Open(device.path);
  void* b = Open(device.path);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(lld.Lock(a, 0).ok);
  EXPECT_EQ(lld.Lock(b, 0).Code(), kInUse);
  // With a wait value of 100 the lock still ends in the same code, because the first session keeps
  // the scanner throughout.
  EXPECT_EQ(lld.Lock(b, 100).Code(), kInUse);
  EXPECT_EQ(lld.Status(b), 1);
  ASSERT_TRUE(lld.Simple(a, LLD_CC_UNLOCK_SCANNER).ok);
  EXPECT_TRUE(lld.Lock(b, 0).ok);
  // The roles are now reversed: having unlocked once gives the first session no claim on the
  // scanner.
  EXPECT_EQ(lld.Lock(a, 0).Code(), kInUse);
  // Closing an unlocked session leaves the other's lock alone.
  EXPECT_TRUE(lld.Simple(a, LLD_CC_CLOSE_SCANNER).ok);
  EXPECT_EQ(lld.Status(b), 2);
}

TEST_F(Session, StatusOfALockedSessionAsksTheScanner) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(lld.Lock(handle, 0).ok);
  device.scanner.clear_log();
  EXPECT_EQ(lld.Status(handle), 2);
  // Opcode 00 is the SCSI TEST UNIT READY command; one status request of a locked session sends
  // exactly one.
  EXPECT_EQ(device.Commands(), (std::vector<std::string>{"00"}));

  // A scanner that cannot answer while its device is still announced.
  device.Setup("0x00 check internal-error\n");
  // The failed command alone lowers the status to 1; it falls to 0 only when the device is no
  // longer announced either, as the next call shows.
  EXPECT_EQ(lld.Status(handle), 1);
  device.Setup("0x00 check internal-error\n");
  device.Announce(false);
  EXPECT_EQ(lld.Status(handle), 0);
  // The session itself stays locked.
  device.Announce(true);
  // No unlock or new lock came in between, so 2 here means the failures changed only the reported
  // status, not the session. It also needs the failure rule to be no longer in effect.
  EXPECT_EQ(lld.Status(handle), 2);

  DWORD status = 0;
  // Smaller than the four bytes of the status value, so the request is refused.
  size_t small = 2;
  Caller::Request r;
  r.handle = handle;
  r.code = LLD_CC_GET_STATUS;
  r.bufOut = &status;
  r.bufOutSize = &small;
  EXPECT_EQ(lld.Call(r).Code(), kInvalidParameter);
}

TEST_F(Session, CancelWithoutAJobSendsNothing) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(lld.Lock(handle, 0).ok);
  device.scanner.clear_log();
  // Cleared so that the message looked for below can only come from this cancel. Its 2 is the
  // status of the locked session.
  log->Clear();
  const Answer a = lld.Simple(handle, LLD_CC_CANCEL_OPERATION);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(device.scanner.commands().empty());
  EXPECT_TRUE(Logged(L"Cancel operation no work to do, m_ulStatus is 2"));
}

// "0x%08X 0x%08X 0x%08X " and "0x%02X " per CDB byte.
std::wstring PassThroughText(DWORD direction, DWORD cdbLength, DWORD dataLength, const std::vector<BYTE>& cdb) {
  // Each of the three header fields takes 11 characters with its trailing space, so the bytes
  // start at offset 33, and byte n of the CDB starts at 33 + 5 * n. The malformed requests below
  // are cut and patched by these offsets; changing the format means changing them too.
  wchar_t head[64];
  std::swprintf(head, 64, L"0x%08X 0x%08X 0x%08X ", direction, cdbLength, dataLength);
  std::wstring text = head;
  for (BYTE b : cdb) {
    wchar_t byte[8];
    std::swprintf(byte, 8, L"0x%02X ", b);
    text += byte;
  }
  return text;
}

TEST_F(Session, PassThroughSendsOneRawCommandOfALockedSession) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  // INQUIRY with an allocation length of 0x24, which is the 36 bytes given in the text and
  // provided by the buffer. The three must agree.
  const std::vector<BYTE> inquiry = {0x12, 0, 0, 0, 0x24, 0};
  // The first field is the data direction: 1 reads from the scanner, 2 writes to it and 0 moves no
  // data.
  const std::wstring text = PassThroughText(1, 6, 36, inquiry);
  std::vector<BYTE> data(36, 0xEE);
  size_t size = data.size();
  Caller::Request r;
  r.handle = handle;
  r.code = LLD_CC_PASS_THROUGH;
  r.xmlIn = text.c_str();
  r.bufOut = data.data();
  r.bufOutSize = &size;

  device.scanner.clear_log();
  // The request is complete and valid, so the missing lock is the only reason for the refusal, and
  // nothing may be sent.
  EXPECT_EQ(lld.Call(r).Code(), kWrongSequence);
  EXPECT_TRUE(device.scanner.commands().empty());

  ASSERT_TRUE(lld.Lock(handle, 0).ok);
  const Answer a = lld.Call(r);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.xml, L"0x00000000");
  EXPECT_EQ(device.Commands(), (std::vector<std::string>{"12"}));
  // Standard INQUIRY data carries the vendor identification from byte 8 on.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[8]), 6), "ORADEL");
  EXPECT_EQ(size, 36u);

  // A command the scanner refuses.
  const std::wstring refused = PassThroughText(0, 6, 0, {0xC5, 0, 0, 0, 0, 0});
  r.xmlIn = refused.c_str();
  // The outcome of the command comes back as text in the XML, all zeros for success and all ones
  // for a refused command.
  EXPECT_EQ(lld.Call(r).xml, L"0xFFFFFFFF");

  // Requests that never reach the scanner.
  const std::vector<BYTE> thirteen(13, 0);
  // The length field and the bytes agree on 13, so only the limit of 12 is broken.
  const std::wstring tooLong = PassThroughText(0, 13, 0, thirteen);
  const std::wstring noCdb = PassThroughText(0, 0, 0, {});
  // The full text has 33 + 5 * 6 = 63 characters; keeping 61 drops the last space and the last hex
  // digit, so the sixth byte ends as "0x0".
  const std::wstring cut = PassThroughText(1, 6, 36, inquiry).substr(0, 33 + 5 * 6 - 2);
  std::wstring badByte = text;
  // Offset 43 is the first character of the third byte, which turns "0x00" into "Qx00".
  badByte[33 + 5 * 2] = L'Q';
  struct Case {
    const char* what;
    const std::wstring* text;
    bool buffers;
  } cases[] = {
      {"CDB over 12 bytes", &tooLong, true},
      {"no CDB", &noCdb, true},
      {"text cut short", &cut, true},
      {"a CDB byte that is not hex", &badByte, true},
      {"data in without a buffer", &text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device.scanner.clear_log();
    // Starts from the valid request with its buffers, so that each case has a single fault.
    Caller::Request bad = r;
    bad.xmlIn = c.text->c_str();
    if (!c.buffers) {
      bad.bufOut = nullptr;
      bad.bufOutSize = nullptr;
    }
    EXPECT_EQ(lld.Call(bad).Code(), kInvalidParameter);
    EXPECT_TRUE(device.scanner.commands().empty());
  }
  // Data out without a buffer but with a size.
  const std::wstring write = PassThroughText(2, 10, 4, {0xE1, 0, 0x45, 0, 0, 0, 0, 0, 2, 0});
  Caller::Request out = r;
  out.xmlIn = write.c_str();
  out.bufIn = nullptr;
  // The size matches the data length of 4 in the text, which leaves the null pointer as the only
  // fault.
  out.bufInSize = 4;
  EXPECT_EQ(lld.Call(out).Code(), kInvalidParameter);
}

TEST_F(Session, SupportedAndCurrentSettingsOfTheScanner) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  const Answer supported = lld.Simple(handle, LLD_CC_GET_SCANNER_SUPPORTED_STRING);
  ASSERT_TRUE(supported.ok);
  EXPECT_TRUE(Has(supported.xml, L"<Scanner"));
  EXPECT_TRUE(Has(supported.xml, L"<SerialNumber>VS0000</SerialNumber>"));
  EXPECT_TRUE(Has(supported.xml, L"<FirmwareVersion>1.02</FirmwareVersion>"));
  // This element belongs to the extended settings document, which a scanner without that
  // capability does not get.
  EXPECT_FALSE(Has(supported.xml, L"UiUnits"));
  const Answer current = lld.Simple(handle, LLD_CC_GET_SCANNER_CURRENT_STRING);
  ASSERT_TRUE(current.ok);
  EXPECT_TRUE(Has(current.xml, L"<Scanner"));
  EXPECT_FALSE(Has(current.xml, L"<Limits>"));
  // The current settings are the shorter document: among other things they leave out the limits.
  EXPECT_LT(current.xml.size(), supported.xml.size());

  const Answer reset = lld.Simple(handle, LLD_CC_RESET_CURRENT_SETTINGS);
  EXPECT_TRUE(reset.ok);
  // Nothing was changed since the open, so the reset must return the same document as the current
  // settings just read.
  EXPECT_EQ(reset.xml, current.xml);

  EXPECT_EQ(lld.Simple(handle, LLD_CC_GET_FIRMWARE_VERSION).xml, L"1.02");
}

TEST_F(Session, EachScannerKeepsTheSettingsDocumentOfItsOwnCapability) {
  // A second device with its own index and serial number, so both kinds of scanner are present in
  // one process.
  VirtualDevice extended(Config(1, "VS0001"));
  extended.Start();
  extended.Setup("state support.extended=1\n");

  // The opens alternate between the scanners on purpose. If the choice of document were kept once
  // for the process, the last open would decide it for all, and one of the three checks below
  // would fail.
  void* basic = Open(device.path);
  void* wide = Open(extended.path);
  // A later session of the basic scanner opens after the extended one.
  void* basicAgain = Open(device.path);
  ASSERT_TRUE(basic && wide && basicAgain);
  EXPECT_EQ(SessionOf(basic)->GetSettingsResourceId(), IDR_XML_SUPPORTED_SETTINGS);
  EXPECT_EQ(SessionOf(wide)->GetSettingsResourceId(), IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
  EXPECT_EQ(SessionOf(basicAgain)->GetSettingsResourceId(), IDR_XML_SUPPORTED_SETTINGS);
  for (void* h : {basic, basicAgain})
    EXPECT_FALSE(Has(lld.Simple(h, LLD_CC_GET_SCANNER_SUPPORTED_STRING).xml, L"<UiUnits>"));
  EXPECT_TRUE(Has(lld.Simple(wide, LLD_CC_GET_SCANNER_SUPPORTED_STRING).xml, L"<UiUnits>"));

  // A request that cannot reach its busy session gets that session's
  // resource document.
  for (void* h : {basic, wide}) {
    CScannerLLD* busy = nullptr;
    // Holding the session here makes it busy for the request below, which then has to be answered
    // without it. The expected document is loaded by the id of that same session.
    ASSERT_EQ(LockScannerClass(h, &busy), LLD_OK);
    CComBSTR resource;
    ASSERT_TRUE(CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), busy->GetSettingsResourceId(), resource));
    EXPECT_EQ(lld.Simple(h, LLD_CC_GET_SCANNER_SUPPORTED_STRING).xml, std::wstring(resource.m_str));
    // Released only after the comparison; any earlier and the request could reach the session and
    // return its own document instead.
    UnlockScannerClass(busy);
  }
  // Closed while its server is still running, since the session belongs to that device.
  lld.Simple(wide, LLD_CC_CLOSE_SCANNER);
  extended.server.stop();
}

TEST_F(Session, FirmwareChoicesFollowTheScannersVersionAndBoards) {
  // The board byte selects the default version and the resource together: 0 gives 1.02 and 132, 1
  // gives 2.00 and 133. Whether an update is possible follows the firmware instead: T.23 is
  // refused, T.22 and 1.05 are not.
  struct Case {
    const char* setup;
    const wchar_t* canUpdate;
    const wchar_t* defaultVersion;
    DWORD resource;
  } cases[] = {
      {"state firmware=1.05 board.byte2=0\n", L"1", L"1.02", 132},
      {"state firmware=T.22 board.byte2=1\n", L"1", L"2.00", 133},
      {"state firmware=T.23 board.byte2=0\n", L"0", L"1.02", 132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    device.Setup(c.setup);
    void* handle = Open(device.path);
    ASSERT_NE(handle, nullptr);
    const std::wstring xml = lld.Simple(handle, LLD_CC_GET_SCANNER_SUPPORTED_STRING).xml;
    EXPECT_TRUE(Has(xml, std::wstring(L"<CanUpdateFirmware>") + c.canUpdate + L"</CanUpdateFirmware>"));
    EXPECT_TRUE(Has(xml, std::wstring(L"<DefaultFirmwareVersion>") + c.defaultVersion + L"</DefaultFirmwareVersion>"));
    EXPECT_EQ(SessionOf(handle)->GetFirmwareResourceId(), c.resource);
    lld.Simple(handle, LLD_CC_CLOSE_SCANNER);
  }
}

void SetPowerOffSwitch(DWORD value) {
  HKEY key = nullptr;
  // Opens the key if it exists and creates it otherwise. A failed assertion returns from this
  // helper only; the calling test goes on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"software\\corvantis", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"DisablePowerOff", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

TEST_F(Session, TheOpenCorrectsAPowerOffTimeTheModelDoesNotAllow) {
  // The limits depend on the region of the machine running the test, so the expected values are
  // worked out for it instead of being fixed.
  const bool northAmerica = IsNorthAmericaGeo();
  struct Case {
    const char* setup;
    DWORD disablePowerOff;
    WORD stored;  // what the scanner keeps afterwards
    // Outside North America, 10 lies below the minimum of 30 and is replaced by the default of
    // 240, not raised to 30. With revision 1.02 the range is 0 to 60, so 10 stays. The registry
    // switch stores 0 but leaves the limits as they are.
    PowerTimeoutLimits limits;
  } cases[] = {
      // Newer firmware: at least 30 minutes outside North America.
      {"state revision=1.03 power-off=10\n", 0, static_cast<WORD>(northAmerica ? 10 : 240),
       {static_cast<WORD>(northAmerica ? 0 : 30), 4320, static_cast<WORD>(northAmerica ? 0 : 240)}},
      {"state revision=1.02 power-off=10\n", 0, 10, {0, 60, static_cast<WORD>(northAmerica ? 0 : 45)}},
      // The registry switches the timer off.
      {"state revision=1.03 power-off=10\n", 1, 0,
       {static_cast<WORD>(northAmerica ? 0 : 30), 4320, static_cast<WORD>(northAmerica ? 0 : 240)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    // Written before the open, because the correction takes place during it.
    SetPowerOffSwitch(c.disablePowerOff);
    device.Setup(c.setup);
    void* handle = Open(device.path);
    ASSERT_NE(handle, nullptr);
    // Read from the scanner itself, and then compared with the copy of the process, so a
    // correction that reached just one of them fails.
    EXPECT_EQ(device.scanner.state().timers.power_off, c.stored);
    const ProcessScannerData data = GetProcessScannerData();
    EXPECT_EQ(data.powerOffTime, c.stored);
    EXPECT_EQ(data.powerTimeoutLimits.offMinimum, c.limits.offMinimum);
    EXPECT_EQ(data.powerTimeoutLimits.offMaximum, c.limits.offMaximum);
    EXPECT_EQ(data.powerTimeoutLimits.offDefault, c.limits.offDefault);
    lld.Simple(handle, LLD_CC_CLOSE_SCANNER);
  }
}

TEST_F(Session, LcdRequestsNeedTheLockAndWholeData) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  std::vector<BYTE> image(2560, 0x5A);
  BYTE colours[6] = {0, 0, 255, 255, 255, 255};
  Caller::Request r;
  r.handle = handle;
  r.code = LLD_CC_WRITE_TO_LCD;
  r.bufIn = image.data();
  r.bufInSize = image.size();
  EXPECT_EQ(lld.Call(r).Code(), kWrongSequence);
  ASSERT_TRUE(lld.Lock(handle, 0).ok);
  // One byte short of the full image of 2560; part of an image is not accepted.
  r.bufInSize = 2559;
  EXPECT_EQ(lld.Call(r).Code(), kInvalidParameter);
  // From here on the log holds only what the requests below send.
  device.scanner.clear_log();
  r.bufInSize = image.size();
  EXPECT_TRUE(lld.Call(r).ok);
  EXPECT_EQ(device.scanner.state().panel.lcd_image, image);
  r.code = LLD_CC_SET_LCD_COLORS;
  r.bufIn = colours;
  r.bufInSize = 5;
  EXPECT_EQ(lld.Call(r).Code(), kInvalidParameter);
  r.bufInSize = sizeof colours;
  EXPECT_TRUE(lld.Call(r).ok);
  // The first three bytes are the text colour and the last three the background, each packed into
  // 16 bits with 5, 6 and 5 bits. Blue 255 becomes 31, so 0, 0, 255 gives 0x001F, and white gives
  // 0xFFFF.
  EXPECT_EQ(device.scanner.state().panel.lcd_text, 0x001F);
  EXPECT_EQ(device.scanner.state().panel.lcd_background, 0xFFFF);
  EXPECT_TRUE(lld.Simple(handle, LLD_CC_LCD_SPLASH).ok);
  // Three accepted requests, three commands: the colours refused for their size sent nothing.
  EXPECT_EQ(device.Commands(), (std::vector<std::string>{"E1/B5", "E1/B4", "E1/B5"}));
}

TEST_F(Session, RequestsOfSeveralThreadsNeverShareASession) {
  VirtualDevice second(Config(1, "VS0001"));
  second.Start();
  void* a = Open(device.path);
  void* b = Open(second.path);
  ASSERT_TRUE(a && b);
  // Locked, so that every status request of the third thread must report 2; any other answer
  // counts as unexpected.
  ASSERT_TRUE(lld.Lock(b, 0).ok);
  // Two threads on one session: each request either runs or finds the
  // session busy; one thread on the other session is never refused.
  std::atomic<int> unexpected{0};
  auto onShared = [&] {
    for (int i = 0; i < 30; ++i) {
      const Answer answer = lld.Simple(a, LLD_CC_GET_SCANNER_SUPPORTED_STRING);
      // A busy session's request is answered from the resources.
      if (!answer.ok || answer.xml.find(L"<Scanner") != 0) ++unexpected;
      const long code = lld.Simple(a, LLD_CC_GET_FIRMWARE_VERSION).Code();
      // Unlike the settings, the firmware version has no substitute for a busy session, so being
      // in use is a valid outcome here.
      if (code != kOk && code != kInUse) ++unexpected;
    }
  };
  auto onOwn = [&] {
    for (int i = 0; i < 30; ++i)
      if (lld.Status(b) != 2) ++unexpected;
  };
  std::thread t1(onShared), t2(onShared), t3(onOwn);
  // The lambdas refer to locals of this test, and the counter is final only once all three threads
  // have ended.
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(unexpected, 0);
  // The contention must leave the shared session usable and in its open state.
  EXPECT_EQ(lld.Status(a), 1);
  EXPECT_EQ(lld.Simple(b, LLD_CC_CLOSE_SCANNER).Code(), kOk);
  second.server.stop();
}

// A diagnostics environment without a server that counts the sink threads
// started.
class CountingEnvironment : public DiagSinkEnvironment {
 public:
  HRESULT EnterApartment() override { return S_OK; }
  void LeaveApartment() override {}
  // Returning null leaves the sink without a server, so the count is the only effect.
  std::shared_ptr<DiagServerConnection> CreateServer() override {
    ++started;
    return nullptr;
  }
  // Atomic because it is raised from the sink's side while the test reads it.
  std::atomic<int> started{0};
};

TEST_F(Session, TheDiagnosticsSinkRunsWhileSessionsAreOpen) {
  auto environment = std::make_shared<CountingEnvironment>();
  // Installed before the first open, since that open starts the sink. The test keeps its own
  // reference to read the count.
  SetDiagSinkEnvironment(environment);
  void* a = Open(device.path);
  void* b = Open(device.path);
  ASSERT_TRUE(a && b);
  // Two open sessions share one sink; the second open does not start another.
  EXPECT_EQ(environment->started, 1);
  lld.Simple(a, LLD_CC_CLOSE_SCANNER);
  // Still running: a new start does nothing.
  void* c = Open(device.path);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(environment->started, 1);
  lld.Simple(b, LLD_CC_CLOSE_SCANNER);
  lld.Simple(c, LLD_CC_CLOSE_SCANNER);
  // The last close stopped it; the next open starts it again.
  void* d = Open(device.path);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(environment->started, 2);
  lld.Simple(d, LLD_CC_CLOSE_SCANNER);
  // Taken out only after the last close has stopped the sink, so later tests do not run with the
  // counting environment.
  SetDiagSinkEnvironment(nullptr);
}

}  // namespace
}  // namespace lldtest
