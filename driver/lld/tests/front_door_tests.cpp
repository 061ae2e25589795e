// The front door: the requirement bits of every control code, the Result XML
// of every answer, the requests without a session, the handle lookup and the
// busy mark, the open's refusals and Read's argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <vector>

#include "driver/lld/tests/inproc_fixture.h"

namespace lldtest {
namespace {

// Calls the library's entry points as a client would, mostly with something missing or wrong, and
// checks the answer code, the Result text and that nothing else was changed. The central test
// walks the table of control codes and takes away one needed argument at a time; the others look
// at single rules, such as the busy mark that LockScannerClass sets and UnlockScannerClass takes
// back. Several tests end by counting sessions or reading the command log, because a refusal must
// leave no session behind and send nothing. A session's status reads 1 when it is open and idle
// and -1 while it is busy.
constexpr long kSkip = -1;  // a request with effects of its own, tested elsewhere

// Separate bits, so that needs can be joined with | and tested with &: kDevice | kBufIn is 9. The
// values are this table's own and are not the bits inside the control codes.
enum Needs : unsigned { kDevice = 1, kXmlIn = 2, kXmlOut = 4, kBufIn = 8, kBufOut = 16 };

struct CodeCase {
  DWORD code;
  // Just the arguments named here are taken away in turn. One that isn't named is passed all the
  // same and must not disturb the request.
  unsigned needs;
  long withEverything;  // the answer on an open, unlocked session with every argument given
};

// Every control code with the arguments it needs.
const CodeCase kCodes[] = {
    {LLD_CC_LOCK_SCANNER, kDevice | kBufIn, kSkip},
    {LLD_CC_UNLOCK_SCANNER, kDevice, kWrongSequence},
    {LLD_CC_GET_DEVICE_LIST, kXmlOut, kOk},
    {LLD_CC_OPEN_SCANNER, kXmlIn | kBufOut, kSkip},
    {LLD_CC_CLOSE_SCANNER, kDevice, kSkip},
    {LLD_CC_GET_NAMESPACE_LIST, kXmlOut, kOk},
    {LLD_CC_GET_SCHEMA, kXmlIn | kXmlOut, kInvalidParameter},
    {LLD_CC_GET_STATUS, kDevice | kBufOut, kOk},
    {LLD_CC_GET_SCANNER_INFO_STRING, kDevice | kXmlOut, kOk},
    {LLD_CC_POLL_SENSOR, kDevice | kXmlIn | kBufOut, kWrongSequence},
    {LLD_CC_GET_SCANNER_SUPPORTED_STRING, kDevice | kXmlOut, kOk},
    {LLD_CC_GET_SCANNER_CURRENT_STRING, kDevice | kXmlOut, kOk},
    // "<x/>" is no settings document.
    {LLD_CC_SET_SCANNER_CURRENT_STRING, kDevice | kXmlIn, 0x8004},
    {LLD_CC_RESET_CURRENT_SETTINGS, kDevice | kXmlOut, kOk},
    {LLD_CC_RESET_HARDWARE, kDevice, kNotImplemented},
    {LLD_CC_CANCEL_OPERATION, kDevice, kOk},
    {LLD_CC_GET_FIRMWARE_VERSION, kDevice | kXmlOut, kOk},
    {LLD_CC_WRITE_FIRMWARE, kDevice | kXmlIn | kBufIn, kWrongSequence},
    {LLD_CC_POLL_BUTTON, kDevice | kXmlIn | kBufOut, kInvalidXmlValue},
    {LLD_CC_GET_INDICATOR, kDevice | kXmlIn | kBufOut, kWrongSequence},
    {LLD_CC_SET_INDICATOR, kDevice | kXmlIn | kBufIn, kWrongSequence},
    {LLD_CC_EXEC_CONTROL, kDevice | kXmlIn | kBufIn, kWrongSequence},
    {LLD_CC_RESET_SCANNER_COUNTER, kDevice | kXmlIn | kBufIn, kWrongSequence},
    {LLD_CC_SESSION_STATE_CHANGED, kDevice | kBufIn, kOk},
    {LLD_CC_GET_CALIBRATION_STATUS, kDevice | kXmlOut | kBufIn | kBufOut, kNotImplemented},
    {LLD_CC_START_CALIBRATION, kDevice | kXmlOut, kNotImplemented},
    {LLD_CC_POLL_BUTTONS, kDevice | kXmlOut, kWrongSequence},
    {LLD_CC_GET_BACKGROUND_DATA, kDevice | kXmlOut, kWrongSequence},
    {LLD_CC_WRITE_DEFAULT_FIRMWARE, kDevice, kOk},
    {LLD_CC_GET_CLEANING_STATUS, kDevice | kXmlOut | kBufIn | kBufOut, kNotImplemented},
    {LLD_CC_START_CLEANING, kDevice | kXmlOut, kNotImplemented},
    {LLD_CC_LCD_SPLASH, kDevice, kWrongSequence},
    {LLD_CC_SET_LCD_COLORS, kDevice | kBufIn, kWrongSequence},
    {LLD_CC_WRITE_TO_LCD, kDevice | kBufIn, kWrongSequence},
    {LLD_CC_PASS_THROUGH, kDevice | kXmlIn | kXmlOut, kWrongSequence},
    // Codes that no table names: without and with the device bit.
    {0x2000001C, kXmlOut, kNotImplemented},
    {0x8000001C, kDevice, kNotImplemented},
};

using FrontDoor = ScannerTest;

// One session serves the whole table, so no request here may close it, lock it or leave it busy.
// That is why the open, close and lock codes carry kSkip: they are still tried with arguments
// missing, where they must be refused, but not with everything given.
TEST_F(FrontDoor, EveryCodeChecksTheArgumentsItsBitsName) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  std::vector<BYTE> in(2560, 0);  // also the 32-bit lock wait 0
  std::vector<BYTE> out(4096);

  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    // Every argument given; then each one the code needs taken away.
    for (unsigned missing : {0u, unsigned(kDevice), unsigned(kXmlIn), unsigned(kXmlOut), unsigned(kBufIn),
                             unsigned(kBufOut)}) {
      // Taking away an argument that the code doesn't need proves nothing, so that round is left
      // out.
      if (missing != 0 && !(c.needs & missing)) continue;
      if (missing == 0 && c.withEverything == kSkip) continue;
      // Set anew in each round, because the library may write through the pointer to it; a refused
      // open, for one, leaves 0 there.
      size_t outSize = out.size();
      Caller::Request r;
      r.handle = missing == kDevice ? nullptr : handle;
      r.code = c.code;
      r.xmlIn = missing == kXmlIn ? nullptr : L"<x/>";
      r.wantXmlOut = missing != kXmlOut;
      r.bufIn = missing == kBufIn ? nullptr : in.data();
      r.bufInSize = in.size();
      r.bufOut = missing == kBufOut ? nullptr : out.data();
      r.bufOutSize = &outSize;
      const Answer a = lld.Call(r);

      // The expected code starts from the table and later lines override earlier ones, so their
      // order matters. LLD_CC_LCD_SPLASH gives kWrongSequence with everything present and
      // kInvalidHandle without its handle. The unknown code 0x8000001C without a handle gives
      // kInvalidHandle too, so the argument check comes before the code is found to be unknown.
      long expected = c.withEverything;
      if (missing == kDevice) expected = kInvalidHandle;
      if (missing & (kXmlIn | kXmlOut | kBufIn | kBufOut)) expected = kInvalidParameter;
      // Without its session, the supported settings come from the resources.
      if (c.code == LLD_CC_GET_SCANNER_SUPPORTED_STRING && missing == kDevice) expected = kOk;
      // Refused before anything is looked at.
      if (c.code == LLD_CC_RESET_HARDWARE) expected = kNotImplemented;
      EXPECT_EQ(a.Code(), expected) << "missing " << missing;
      // The return value and the code in the Result XML must agree: true goes with code 0 and with
      // no other.
      EXPECT_EQ(a.ok != FALSE, expected == kOk) << "missing " << missing;
    }
    // A zero size counts as a missing buffer.
    if (c.needs & (kBufIn | kBufOut)) {
      // A code that needs both buffers gets both sizes as 0. The pointers stay valid, so the size
      // alone causes the refusal. The session is unlocked, yet the answer is kInvalidParameter and
      // not kWrongSequence: arguments are checked before the state of the session.
      size_t outSize = c.needs & kBufOut ? 0 : out.size();
      Caller::Request r;
      r.handle = handle;
      r.code = c.code;
      r.xmlIn = L"<x/>";
      r.bufIn = in.data();
      r.bufInSize = c.needs & kBufIn ? 0 : in.size();
      r.bufOut = out.data();
      r.bufOutSize = &outSize;
      EXPECT_EQ(lld.Call(r).Code(), kInvalidParameter);
    }
  }
  // The session is still open and idle after all of it.
  EXPECT_EQ(lld.Status(handle), 1);
}

TEST_F(FrontDoor, NoPlaceForTheResultMeansNothingHappens) {
  // A marker that is never followed. Finding it unchanged shows that the output was not even set
  // to null.
  BSTR out = reinterpret_cast<BSTR>(0x1);
  EXPECT_FALSE(ControlRequest(nullptr, LLD_CC_GET_DEVICE_LIST, nullptr, &out, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(out, reinterpret_cast<BSTR>(0x1));

  void* handle = reinterpret_cast<void*>(0x55);
  size_t size = sizeof handle;
  CComBSTR path(device.path);
  // Here the handle and the size keep their values, unlike a refused open that has a place for its
  // result, which clears the handle bytes and sets the size to 0.
  EXPECT_FALSE(ControlRequest(nullptr, LLD_CC_OPEN_SCANNER, path, nullptr, nullptr, 0, &handle, &size, nullptr));
  EXPECT_EQ(handle, reinterpret_cast<void*>(0x55));
  EXPECT_EQ(size, sizeof handle);
  EXPECT_EQ(OpenSessionCount(), 0u);
  EXPECT_TRUE(device.scanner.commands().empty());
}

TEST_F(FrontDoor, ResetHardwareIsRefusedWhateverTheHandle) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  // A null or unknown handle would bring kInvalidHandle from other device requests; here all three
  // handles get the same answer.
  for (void* h : {handle, static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234)}) {
    const Answer a = lld.Simple(h, LLD_CC_RESET_HARDWARE);
    EXPECT_FALSE(a.ok);
    // The error code is written in decimal: 32778 is 0x800A.
    EXPECT_EQ(a.result,
              L"<Result><ErrorCode>32778</ErrorCode><Description>The requested function is not implemented in the "
              L"LLD.</Description></Result>");
  }
}

TEST_F(FrontDoor, ResultXmlCarriesTheSessionsTextOrTheLibrarysOwn) {
  // Without a session: the fixed texts, else "Unknown Error Code".
  EXPECT_EQ(lld.Simple(nullptr, LLD_CC_GET_NAMESPACE_LIST).result,
            L"<Result><ErrorCode>0</ErrorCode><Description>Unknown Error Code</Description></Result>");
  // The handle is missing, so the text comes from the library itself; the same request with a
  // session further down is answered with 32775 instead.
  EXPECT_EQ(lld.Simple(nullptr, LLD_CC_UNLOCK_SCANNER).result,
            L"<Result><ErrorCode>32771</ErrorCode><Description>An invalid device handle has been passed to the "
            L"LLD.</Description></Result>");
  // With one: the engine's text of 0, the fixed text of the driver's codes.
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(lld.Simple(handle, LLD_CC_CANCEL_OPERATION).result,
            L"<Result><ErrorCode>0</ErrorCode><Description>OK</Description></Result>");
  EXPECT_EQ(lld.Simple(handle, LLD_CC_UNLOCK_SCANNER).result,
            L"<Result><ErrorCode>32775</ErrorCode><Description>Wrong command sequence</Description></Result>");
  // The open's own answer comes with its new session; a close with none.
  Answer opened;
  // The same path is opened again while the first session is still open. The close that follows
  // ends this second session, and its answer has no session left to take the text "OK" from.
  void* second = Open(device.path, &opened);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(opened.Description(), L"OK");
  EXPECT_EQ(lld.Simple(second, LLD_CC_CLOSE_SCANNER).Description(), L"Unknown Error Code");
}

TEST_F(FrontDoor, ABusySessionRefusesRequestsButTheSupportedSettingsStillCome) {
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  // The document as it lies in the library's resources, kept to compare with what is served while
  // the session can't be used.
  CComBSTR resource;
  ASSERT_TRUE(CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), IDR_XML_SUPPORTED_SETTINGS, resource));

  CScannerLLD* busy = nullptr;
  // Sets the busy mark directly, which stands in for a request under way in another thread. The
  // test must give it back itself.
  ASSERT_EQ(LockScannerClass(handle, &busy), LLD_OK);
  EXPECT_EQ(busy, SessionOf(handle));
  // Emptied so that the message looked for below can't be an older one.
  log->Clear();
  EXPECT_EQ(lld.Status(handle), -1);
  EXPECT_EQ(lld.Simple(handle, LLD_CC_GET_STATUS).Code(), kInUse);
  EXPECT_TRUE(Logged(L"LockScannerClass failed because device is used by other program"));
  // Busy, null and unknown handles fall back to the same resource document and still succeed, so a
  // caller can't tell from the code that it didn't get the session's own settings.
  for (void* h : {handle, static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234)}) {
    const Answer a = lld.Simple(h, LLD_CC_GET_SCANNER_SUPPORTED_STRING);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.Code(), kOk);
    EXPECT_EQ(a.xml, std::wstring(resource.m_str));
  }
  // A close on a busy session is refused as well; the session stays.
  EXPECT_EQ(lld.Simple(handle, LLD_CC_CLOSE_SCANNER).Code(), kInUse);
  EXPECT_EQ(OpenSessionCount(), 1u);
  EXPECT_EQ(UnlockScannerClass(busy), LLD_OK);
  EXPECT_EQ(lld.Status(handle), 1);
  // The served document of the session itself is the adapted one.
  const Answer own = lld.Simple(handle, LLD_CC_GET_SCANNER_SUPPORTED_STRING);
  EXPECT_TRUE(own.ok);
  // The serial number shows that this document was adapted to the scanner; it is served again once
  // the busy mark is gone.
  EXPECT_NE(own.xml.find(L"VS0000"), std::wstring::npos);
}

TEST_F(FrontDoor, UnknownHandlesAreRefusedWithoutBeingTouched) {
  int notASession = 0;
  // One handle is a real address that holds no session, the other points to nothing usable. Both
  // must be looked up by value in the list of sessions, since reading through 0x10 would crash the
  // test.
  for (void* h : {static_cast<void*>(&notASession), reinterpret_cast<void*>(0x10)}) {
    EXPECT_EQ(lld.Simple(h, LLD_CC_CANCEL_OPERATION).Code(), kInvalidHandle);
    EXPECT_EQ(lld.Simple(h, LLD_CC_CLOSE_SCANNER).Code(), kInvalidHandle);
  }
  EXPECT_EQ(lld.Simple(nullptr, LLD_CC_CLOSE_SCANNER).Code(), kInvalidHandle);
  EXPECT_TRUE(Logged(L"LockScannerClass failed because pvDevHandle or  g_lst_Devices is empty= NULL"));
  CScannerLLD* none = nullptr;
  // The unlock looks its pointer up as well and doesn't write to an object that it doesn't know.
  EXPECT_EQ(UnlockScannerClass(reinterpret_cast<CScannerLLD*>(&notASession)), LLD_ERR_INVALID_HANDLE);
  EXPECT_EQ(LockScannerClass(&notASession, &none), LLD_ERR_INVALID_HANDLE);
  // A failed lookup leaves the output null, so the caller has no pointer to use by mistake.
  EXPECT_EQ(none, nullptr);
}

// The cases build on each other: the first resets the announcement, the second sets it again, and
// those with -1 rely on that. Changing their order would change the reason for which they are
// refused.
TEST_F(FrontDoor, OpenNeedsTheAnnouncedDeviceAndRoomForAHandle) {
  struct Case {
    const char* what;
    std::wstring path;
    int announce;  // 1 set, 0 reset, -1 leave as it is
    size_t size;
    long code;
  };
  // The upper-case spelling is used at the very end, when the announcement made by the second case
  // still stands.
  std::wstring upper = device.path;
  for (wchar_t& ch : upper) ch = static_cast<wchar_t>(towupper(ch));
  const Case cases[] = {
      {"not announced", device.path, 0, 8, kCannotConnect},
      {"no VID_ part", L"\\\\?\\usb#3a6c#VS0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", 1, 8, kCannotConnect},
      {"no interface class", L"\\\\?\\usb#vid_3a6c&pid_3a21#VS0000", -1, 8, kCannotConnect},
      {"handle does not fit", device.path, -1, 4, kInvalidParameter},
      {"no room at all", device.path, -1, 1, kInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.announce >= 0) device.Announce(c.announce == 1);
    // The buffer is larger than a handle and filled with a pattern, so that a write past the
    // stated size shows up.
    std::array<BYTE, 16> buffer;
    buffer.fill(0xAB);
    size_t size = c.size;
    Caller::Request r;
    r.code = LLD_CC_OPEN_SCANNER;
    r.xmlIn = c.path.c_str();
    r.bufOut = buffer.data();
    r.bufOutSize = &size;
    const Answer a = lld.Call(r);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.Code(), c.code);
    // A refused open reports that no bytes were delivered.
    EXPECT_EQ(size, 0u);
    // The bytes the buffer has of a handle are cleared; nothing behind them.
    const size_t cleared = std::min<size_t>(c.size, sizeof(void*));
    for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], i < cleared ? 0 : 0xAB) << i;
  }
  EXPECT_EQ(OpenSessionCount(), 0u);
  EXPECT_TRUE(device.scanner.commands().empty());

  // The event's name is the same for any spelling of the path.
  EXPECT_TRUE(IsDevicePresent(upper));
}

TEST_F(FrontDoor, DeviceListNamesTheAttachedScanners) {
  const Answer a = lld.Simple(nullptr, LLD_CC_GET_DEVICE_LIST);
  EXPECT_TRUE(a.ok);
  // The path contains an ampersand, which would break the XML as plain text; the CDATA section
  // lets it stand as it is.
  EXPECT_EQ(a.xml, L"<DeviceList ScannerModel=\"FV7310\">\r\n\t<DeviceID ID=\"0\"><![CDATA[" + device.path +
                       L"]]></DeviceID>\r\n</DeviceList>");
  // With the server stopped the scanner is gone. The request still succeeds and gives a list
  // without entries, so callers must look for DeviceID and not at the code.
  device.server.stop();
  const Answer none = lld.Simple(nullptr, LLD_CC_GET_DEVICE_LIST);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.xml, L"<DeviceList ScannerModel=\"FV7310\">\r\n</DeviceList>");
}

TEST_F(FrontDoor, NamespacesAndTheirSchemas) {
  const std::wstring base = L"http://www.corvantis.com/xmlschemas/1.0/";
  // The list is laid out with runs of spaces, nine before an entry and seven before the end tag,
  // and the comparison below holds it to exactly that.
  const std::wstring nine(9, L' ');
  const Answer list = lld.Simple(nullptr, LLD_CC_GET_NAMESPACE_LIST);
  EXPECT_TRUE(list.ok);
  EXPECT_EQ(list.xml, L"<NamespaceList>" + nine + L"<Namespace>" + base + L"Scanner</Namespace>" + nine +
                          L"<Namespace>" + base + L"KPXTypes</Namespace>" + nine + L"<Namespace>" + base +
                          L"Transform</Namespace>" + nine + L"<Namespace>" + base + L"Document</Namespace>" +
                          std::wstring(7, L' ') + L"</NamespaceList>");
  // The library carries none of the schemas.
  for (const std::wstring& uri : SchemaNamespaces()) {
    // A listed namespace is recognised and ends in kUnexpected, while an unlisted one is refused
    // as a parameter; the two codes must stay apart.
    EXPECT_EQ(lld.Simple(nullptr, LLD_CC_GET_SCHEMA, uri.c_str()).Code(), kUnexpected) << pal::to_utf8(uri);
  }
  // Differs from the listed name just in its small s, so the comparison must be case-sensitive.
  EXPECT_EQ(lld.Simple(nullptr, LLD_CC_GET_SCHEMA, (base + L"scanner").c_str()).Code(), kInvalidParameter);
}

TEST_F(FrontDoor, ReadChecksItsArgumentsInOrder) {
  std::array<BYTE, 64> buffer{};
  struct Case {
    const char* what;
    void* handle;
    BYTE* out;
    bool size;
    size_t capacity;
    bool boundary;
    long code;
  };
  // Its address serves as a handle that isn't null but belongs to no session. The lookup would
  // refuse it with kInvalidHandle, so kInvalidParameter in the middle cases proves that the other
  // arguments are checked before the lookup.
  int unknown = 0;
  const Case cases[] = {
      {"no handle", nullptr, buffer.data(), true, 64, true, kInvalidHandle},
      {"no buffer", &unknown, nullptr, true, 64, true, kInvalidParameter},
      {"no size", &unknown, buffer.data(), false, 64, true, kInvalidParameter},
      {"size 0", &unknown, buffer.data(), true, 0, true, kInvalidParameter},
      {"no boundary", &unknown, buffer.data(), true, 64, false, kInvalidParameter},
      {"unknown handle", &unknown, buffer.data(), true, 64, true, kInvalidHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t size = c.capacity;
    DWORD boundary = 0;
    BSTR meta = nullptr;
    // The flags size and boundary decide whether a pointer or null is passed; capacity is the
    // value behind the size pointer.
    EXPECT_FALSE(DoRead(c.handle, c.out, c.size ? &size : nullptr, &meta, c.boundary ? &boundary : nullptr));
    Answer a;
    a.result = Take(meta);
    EXPECT_EQ(a.Code(), c.code);
  }
  // Without a place for the Result XML the call just fails.
  size_t size = 64;
  DWORD boundary = 0;
  EXPECT_FALSE(DoRead(nullptr, buffer.data(), &size, nullptr, &boundary));
  EXPECT_FALSE(DoRead(&unknown, buffer.data(), &size, nullptr, &boundary));
  // Without a result place the size is left alone, just as the handle and size are in a Control
  // request of that kind.
  EXPECT_EQ(size, 64u);
  EXPECT_TRUE(Logged(L"Read failed because pvDevHandle = NULL"));
  EXPECT_TRUE(Logged(L"Read failed because pstrMetaOut = NULL"));
}

}  // namespace
}  // namespace lldtest
