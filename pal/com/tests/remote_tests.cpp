// Calls to a local server started by activation: the test server program,
// registered as LocalServer32 in this test's own registry.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>

#include "pal/com/server.h"
#include "pal/com/tests/helpers.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/services/services.h"
#include "pal/sync/sync.h"
#include "pal/testing/testing.h"
#include "pal/threads/process.h"

namespace {

using namespace std::chrono_literals;

// The fields start at zero, which no real answer contains: the server numbers its objects from 1,
// and the object that answers counts itself in live.
struct Identity {
  DWORD server = 0;
  DWORD caller = 0;
  LONG number = 0;
  LONG live = 0;
};

// A failed call is recorded but does not stop the test, since ASSERT_EQ cannot be used in a
// function that returns a value. Used inside eventually(), each failed poll adds its own failure.
Identity identify(ITestProbe* probe) {
  Identity id;
  EXPECT_EQ(probe->Identify(&id.server, &id.caller, &id.number, &id.live), S_OK);
  return id;
}

// Polls a condition of the server, with a generous limit for loaded machines.
template <class F>
bool eventually(F condition) {
  // The steady clock keeps the limit at 30 s even when the system time is changed during the wait.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline, for a condition that came true during the final sleep.
  return condition();
}

bool process_ends(DWORD pid) {
  // SYNCHRONIZE is the access right that waiting on the handle needs.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;  // already gone
  // A process that still runs after 30 s gives WAIT_TIMEOUT, so the function answers false.
  DWORD result = WaitForSingleObject(process, 30000);
  CloseHandle(process);
  return result == WAIT_OBJECT_0;
}

class Remote : public comtest::ComTest {
 protected:
  void SetUp() override {
    comtest::ComTest::SetUp();
    // Registered here without flags: a single-threaded server whose class object serves many
    // clients. Tests that need other behaviour register again with flags.
    comtest::register_local_server(CLSID_TestServer);
    // When the tests run in one process, the server of an earlier test may
    // still be taking back its last object: each test starts with its own.
    EXPECT_TRUE(eventually([] {
      // Signal 0 delivers nothing and just tests whether the process exists. An announcement left
      // by a dead process therefore does not hold up the test, while one of a living process keeps
      // the poll going.
      for (const auto& a : pal::com::announcements_of(CLSID_TestServer))
        if (kill(a.pid, 0) == 0) return false;
      return true;
    }));
  }
};

// A second client process: activates the class, checks that it reached the
// server named by args[0] with another object than args[1], and reports the
// server's count of objects while it holds its own.
FV_TEST_CHILD(second_client) {
  // Each step that can fail has its own exit code, so the value the parent gets from wait_child
  // tells which check went wrong.
  if (FAILED(CoInitialize(nullptr))) return 10;
  int rc = 0;
  {
    // The inner scope releases the proxy before CoUninitialize runs below.
    CComPtr<ITestProbe> probe;
    if (FAILED(comtest::create_remote(probe))) return 11;
    Identity id;
    if (FAILED(probe->Identify(&id.server, &id.caller, &id.number, &id.live))) return 12;
    // The first mismatch decides the code. The parent holds its object while this process runs, so
    // the server must count 2 live objects: the parent's and this one.
    if (std::to_string(id.server) != args.at(0)) rc = 13;
    else if (std::to_string(id.number) == args.at(1)) rc = 14;
    else if (id.caller != GetCurrentProcessId()) rc = 15;
    else if (id.live != 2) rc = 16;
  }
  CoUninitialize();
  return rc;
}

TEST_F(Remote, TwoClientsGetSeparateObjectsOfOneServer) {
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(comtest::create_remote(probe), S_OK);
  Identity mine = identify(probe);
  EXPECT_NE(mine.server, GetCurrentProcessId());
  EXPECT_EQ(mine.caller, GetCurrentProcessId());
  // Exactly 1 can be expected because SetUp waited for the servers of earlier tests to end.
  EXPECT_EQ(mine.live, 1);
  // The server outlives its activator: it has none of its streams.
  EXPECT_TRUE(fvtest::is_detached(static_cast<pid_t>(mine.server)));
  // Both numbers go as decimal text, the form the child compares against with std::to_string. The
  // parent keeps its probe during the child's run, which holds the server alive and the child's
  // expected count at 2.
  pid_t child = fvtest::spawn_child("second_client", {std::to_string(mine.server), std::to_string(mine.number)});
  ASSERT_GT(child, 0);
  EXPECT_EQ(fvtest::wait_child(child, 60000), 0);
  // The second client's object went with its release.
  EXPECT_TRUE(eventually([&] { return identify(probe).live == 1; }));
  // Within one process, a second object lives in the same server.
  CComPtr<ITestProbe> another;
  ASSERT_EQ(comtest::create_remote(another), S_OK);
  Identity other = identify(another);
  EXPECT_EQ(other.server, mine.server);
  // The server takes object numbers from a counter that just goes up, so the number of the second
  // client's released object is not handed out again.
  EXPECT_NE(other.number, mine.number);
}

TEST_F(Remote, ResultsArriveUnchanged) {
  CComPtr<ITestScanner> scanner;
  ASSERT_EQ(comtest::create_remote(scanner), S_OK);
  // Control answers its code as the result. The list mixes S_OK, success codes other than S_OK,
  // and failures with the top bit set, because a transport that reduced results to success or
  // failure would lose the difference.
  for (LONG code : {LONG{0}, LONG{1}, LONG{12}, LONG{170}, static_cast<LONG>(0x80004005u),
                    static_cast<LONG>(0xE0010007u)}) {
    // New variables in each round, because Control overwrites the input buffer with the code: a
    // reused one would send the previous round's code instead of 5.
    CComBSTR out;
    CComVariant in(static_cast<LONG>(5)), buffer;
    EXPECT_EQ(scanner->Control(code, nullptr, &out, &in, &buffer), code);
  }
  // Starts at -1 so that the 0 expected below must have been written by the call.
  LONG status = -1;
  EXPECT_EQ(scanner->LockScanner(1234, &status, 1000), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(scanner->UnlockScanner(&status), S_OK);
  // Boundary 3 lies in the accepted range 1 to 6 and a raster name is given, so the null metadata
  // alone turns the answer into S_FALSE.
  EXPECT_EQ(scanner->Read(CComBSTR(L"raster"), nullptr, 3), S_FALSE);
  // Boundary 7 is just past the range, and the server checks it before it looks at the strings.
  EXPECT_EQ(scanner->Read(CComBSTR(L"raster"), CComBSTR(L"meta"), 7), static_cast<HRESULT>(0xE0010007u));

  // Null pointers reach the server, whose own checks answer.
  EXPECT_EQ(scanner->LockScanner(1234, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(scanner->UnlockScanner(nullptr), E_INVALIDARG);
  CComVariant v;
  // The null text pointer is what fails here: Control tests its three pointers before it touches
  // either buffer.
  EXPECT_EQ(scanner->Control(8, nullptr, nullptr, &v, &v), E_FAIL);

  // Out values travel with a failure, too.
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(scanner->QueryInterface(&probe), S_OK);
  LONG out = 0;
  // The server sets the out value to 42 and then returns the failure code it was given, so both
  // have to come back in one reply.
  EXPECT_EQ(probe->Fail(static_cast<LONG>(0x80070005u), &out), static_cast<HRESULT>(0x80070005u));
  EXPECT_EQ(out, 42);
  // The server method throws std::runtime_error; the client sees a plain result code, and the next
  // call shows that the server process survived.
  EXPECT_EQ(probe->Throw(), RPC_E_SERVERFAULT);
  // The scanner and the probe are two interfaces of one server object, so the count stays at 1.
  EXPECT_EQ(identify(probe).live, 1);
}

TEST_F(Remote, ControlHandsStringsAndBuffersBothWays) {
  CComPtr<ITestScanner> scanner;
  ASSERT_EQ(comtest::create_remote(scanner), S_OK);

  // The in/out buffers: the old content of each is replaced (and freed).
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 5);
  // The zero in the middle and the bytes above 0x7F show that the content travels by its length
  // and not as text.
  std::memcpy(bytes->pvData, "\x01\x02\x00\xFE\xFF", 5);
  CComVariant buffer_in;
  buffer_in.vt = VT_ARRAY | VT_UI1;
  // The variant owns the array from here on, so the test does not destroy it itself. The call then
  // replaces the variant's content.
  buffer_in.parray = bytes;
  CComVariant buffer_out(L"old content");
  CComBSTR xml_out;
  // The expected result 12 is the control code itself.
  ASSERT_EQ(scanner->Control(12, CComBSTR(L"<HAL_CLSID>{x}</HAL_CLSID>"), &xml_out, &buffer_in, &buffer_out), 12);
  EXPECT_STREQ(xml_out, L"<HAL_CLSID>{x}</HAL_CLSID>");
  ASSERT_EQ(buffer_out.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(buffer_out.parray->rgsabound[0].cElements, 5u);
  EXPECT_EQ(std::memcmp(buffer_out.parray->pvData, "\x01\x02\x00\xFE\xFF", 5), 0);
  // The server clears the input buffer after copying it and stores the control code there as a
  // VT_I4, which proves that this parameter travels back as well.
  EXPECT_EQ(buffer_in.vt, VT_I4);
  EXPECT_EQ(buffer_in.lVal, 12);

  // Values as the HAL's codes pass them: VT_UI4 process ids, VT_I8 colours.
  struct Case {
    VARTYPE vt;
    LONGLONG value;
  } cases[] = {{VT_UI4, 0xFFFFFFF0}, {VT_I4, -7}, {VT_I8, 0x1122334455667788}, {VT_BOOL, VARIANT_TRUE}, {VT_EMPTY, 0}};
  for (const auto& c : cases) {
    CComVariant in, out;
    in.vt = c.vt;
    // Writes all eight bytes of the union whatever the type; on a little-endian machine the
    // narrower members then read the low bytes. For -7 the low four bytes are 0xFFFFFFF9, which is
    // also what the cast to ULONG gives in the check below.
    in.llVal = c.value;
    CComBSTR text;
    ASSERT_EQ(scanner->Control(0, nullptr, &text, &in, &out), S_OK);
    // For VT_EMPTY the type is all there is to compare.
    EXPECT_EQ(out.vt, c.vt);
    if (c.vt == VT_I8) {
      EXPECT_EQ(out.llVal, c.value);
    } else if (c.vt == VT_UI4 || c.vt == VT_I4) {
      EXPECT_EQ(out.ulVal, static_cast<ULONG>(c.value));
    } else if (c.vt == VT_BOOL) {
      EXPECT_EQ(out.boolVal, VARIANT_TRUE);
    }
    EXPECT_TRUE(!text);  // a null string stays null
  }
}

TEST_F(Remote, EchoKeepsNullEmptyTextArraysAndNumbers) {
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(comtest::create_remote(probe), S_OK);
  const GUID id = pal::com::make_guid(L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}");

  // Four units with a null in the second place: code that stopped at the first null would return a
  // string of one character. The third is a character beyond the 16-bit range.
  const wchar_t with_null[] = {L'a', L'\0', L'\U0001F600', L'\u00e9'};
  // Null and empty are separate cases that must not be merged. The last string is 3 bytes long,
  // not a whole number of wide characters, which is why the checks below compare byte lengths.
  BSTR texts[] = {nullptr, SysAllocString(L""), SysAllocStringLen(with_null, 4), SysAllocStringByteLen("abc", 3)};
  for (BSTR text : texts) {
    // An address that cannot be valid, so the null expected for a null text must have been stored
    // by the call.
    BSTR back = reinterpret_cast<BSTR>(1);
    // Left uninitialised on purpose of the test: Echo's out values are written without being read,
    // unlike the in/out buffers of Control.
    VARIANT value_out;
    SAFEARRAY* bytes_out = nullptr;
    LONGLONG big = 0;
    GUID id_out{};
    // The number needs more than 32 bits and is negative, so a cut to 32 bits or a lost sign would
    // show.
    ASSERT_EQ(probe->Echo(text, nullptr, nullptr, -(1LL << 50), id, &back, &value_out, &bytes_out, &big, &id_out),
              S_OK);
    if (!text) {
      EXPECT_EQ(back, nullptr);
    } else {
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(SysStringByteLen(back), SysStringByteLen(text));
      EXPECT_EQ(std::memcmp(back, text, SysStringByteLen(text)), 0);
    }
    EXPECT_EQ(value_out.vt, VT_NULL);  // a null VARIANT* reached the server as null
    EXPECT_EQ(bytes_out, nullptr);
    EXPECT_EQ(big, -(1LL << 50));
    EXPECT_TRUE(id_out == id);
    // The caller owns the returned string and frees it along with its own. SysFreeString accepts
    // null, so the null case needs no branch.
    SysFreeString(back);
    SysFreeString(text);
  }

  // The lower bound of -3 must survive the trip: 300 elements from -3 end at -3 + 300 - 1 = 296,
  // the upper bound checked below.
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, -3, 300);
  // The cast keeps the low byte, so the pattern wraps: element 36 holds 252 and element 37 holds
  // 259 - 256 = 3.
  for (int i = 0; i < 300; ++i) static_cast<BYTE*>(bytes->pvData)[i] = static_cast<BYTE>(i * 7);
  CComVariant value(L"variant text");
  CComBSTR back;
  CComVariant value_out;
  SAFEARRAY* bytes_out = nullptr;
  LONGLONG big = 0;
  GUID id_out{};
  ASSERT_EQ(probe->Echo(nullptr, &value, bytes, 0, id, &back, &value_out, &bytes_out, &big, &id_out), S_OK);
  EXPECT_TRUE(value_out == value);
  ASSERT_NE(bytes_out, nullptr);
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(bytes_out, 1, &lb);
  SafeArrayGetUBound(bytes_out, 1, &ub);
  EXPECT_EQ(lb, -3);
  EXPECT_EQ(ub, 296);
  EXPECT_EQ(std::memcmp(bytes_out->pvData, bytes->pvData, 300), 0);
  // The result is a separate array that belongs to the caller; the one passed in remains the
  // caller's too, so both are destroyed.
  SafeArrayDestroy(bytes_out);
  SafeArrayDestroy(bytes);

  // A variant that cannot travel fails before the call is sent; the out
  // values are cleared.
  CComVariant by_reference;
  // A by-reference variant holds an address of this process, which would mean nothing in the
  // server.
  by_reference.vt = VT_BYREF | VT_I4;
  BSTR text_out = reinterpret_cast<BSTR>(1);
  VARIANT scratch;
  VariantInit(&scratch);
  EXPECT_EQ(probe->Echo(nullptr, &by_reference, nullptr, 0, id, &text_out, &scratch, &bytes_out, &big, &id_out),
            DISP_E_BADVARTYPE);
  EXPECT_EQ(text_out, nullptr);
  CComPtr<IUnknown> local_object;
  ASSERT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&local_object)), S_OK);
  // The variant takes its own reference to the proxy and has the type VT_UNKNOWN. Interfaces
  // travel as method parameters but are refused inside a variant.
  CComVariant interface_value(local_object.p);
  EXPECT_EQ(probe->Echo(nullptr, &interface_value, nullptr, 0, id, &text_out, &scratch, &bytes_out, &big, &id_out),
            DISP_E_BADVARTYPE);
  // Two refused calls must leave the connection usable for the next one.
  EXPECT_EQ(probe->Note(L"still connected"), S_OK);
}

TEST_F(Remote, UnquotedProgramPathWithBlanksIsFound) {
  // As the registrar writes it: an unquoted Windows path with blanks and
  // ".exe", for our program without the extension.
  const std::string folder = fvtest::root() + "/drive_c/Program Files/Test Server";
  std::filesystem::create_directories(folder);
  // The link has no extension while the registered command says ".exe", so activation must both
  // map the Windows path and drop the extension to find it.
  std::filesystem::create_symlink(pal::to_native_path(comtest::beside_test_program("pal_com_test_server")),
                                  folder + "/pal_com_test_server");
  // Without quotes the blanks leave open where the program path ends and the arguments begin,
  // since "C:\\Program" could be one too. The --watch argument ends the server when this test
  // process has gone.
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT,
                                   L"CLSID\\" + pal::com::guid_to_string(CLSID_TestServer) + L"\\LocalServer32", L"",
                                   L"C:\\Program Files\\Test Server\\pal_com_test_server.exe --watch " +
                                       std::to_wstring(getpid())),
            ERROR_SUCCESS);
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(comtest::create_remote(probe), S_OK);
  EXPECT_NE(identify(probe).server, GetCurrentProcessId());
}

TEST_F(Remote, StringTooLongToTravelFailsBeforeItIsSent) {
  CComPtr<ITestScanner> scanner;
  ASSERT_EQ(comtest::create_remote(scanner), S_OK);
  // One unit over the limit. The cast to int selects the constructor that allocates a string of
  // that length.
  CComBSTR huge(static_cast<int>(pal::com::wire::kMaxStringUnits + 1));
  // A failed allocation would leave a null string, which travels without trouble, and the call
  // below would then answer 1.
  ASSERT_TRUE(huge);
  CComBSTR out;
  CComVariant in, buffer;
  // The server's Control cannot give this result: it answers E_FAIL or the code, here 1.
  // E_INVALIDARG therefore shows that the call was stopped earlier.
  EXPECT_EQ(scanner->Control(1, huge, &out, &in, &buffer), E_INVALIDARG);
  EXPECT_EQ(scanner->Control(1, CComBSTR(L"small"), &out, &in, &buffer), 1);
  EXPECT_STREQ(out, L"small");
}

TEST_F(Remote, InterfacesTravelOutAsProxiesWithOneIdentity) {
  CComPtr<ITestScanner> scanner;
  ASSERT_EQ(comtest::create_remote(scanner), S_OK);
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(scanner->QueryInterface(&probe), S_OK);
  // COM identity is decided by comparing IUnknown pointers, so both proxies must give the same one
  // for the same server object.
  EXPECT_TRUE(scanner.IsEqualObject(probe));
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(scanner->QueryInterface(&dispatch), S_OK);
  // Starts at 9 so that the 0 must have been written by the call.
  UINT count = 9;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);

  CComPtr<ITestProbe> child;
  // The new object stays in the server; the client receives a proxy for it through the out
  // parameter.
  ASSERT_EQ(probe->NewChild(&child), S_OK);
  ASSERT_TRUE(child);
  Identity parent_id = identify(probe);
  Identity child_id = identify(child);
  EXPECT_EQ(child_id.server, parent_id.server);
  EXPECT_NE(child_id.number, parent_id.number);
  // The scanner, probe and dispatch pointers count as one object, the child as the second.
  EXPECT_EQ(child_id.live, 2);
  EXPECT_FALSE(child.IsEqualObject(probe));
  CComPtr<ITestScanner> child_scanner;
  EXPECT_EQ(child->QueryInterface(&child_scanner), S_OK);
  // Both references to the child have to go before the server can destroy it and its count falls
  // back to 1.
  child_scanner.Release();
  child.Release();
  EXPECT_TRUE(eventually([&] { return identify(probe).live == 1; }));
}

TEST_F(Remote, ServerEndsAfterItsLastClient) {
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(comtest::create_remote(probe), S_OK);
  // Asked while the proxy still exists; after the release there is no object left to ask.
  DWORD server = identify(probe).server;
  probe.Release();
  // Waiting for the end first makes sure that the activation below cannot reach the old server.
  EXPECT_TRUE(process_ends(server));
  // The next activation starts a new server.
  ASSERT_EQ(comtest::create_remote(probe), S_OK);
  EXPECT_NE(identify(probe).server, server);
}

FV_TEST_CHILD(holding_client) {
  CoInitialize(nullptr);
  CComPtr<ITestProbe> probe;
  if (FAILED(comtest::create_remote(probe))) return 11;
  // This opens but does not create the event, so the parent must have created it before it starts
  // this process.
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\fvcomtest-holding");
  if (!ready) return 12;
  // Signalled after the activation, so a parent that wakes up can count on this process holding
  // its object.
  SetEvent(ready);
  // Holds its object until it is killed.
  std::this_thread::sleep_for(120s);
  return 13;
}

TEST_F(Remote, KilledClientsObjectsAreReleased) {
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(comtest::create_remote(probe), S_OK);
  // Created before the child starts, and manual-reset, so the signal is kept even if it comes
  // before the wait.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"Local\\fvcomtest-holding");
  pid_t child = fvtest::spawn_child("holding_client");
  ASSERT_GT(child, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  CloseHandle(ready);
  EXPECT_EQ(identify(probe).live, 2);
  // SIGKILL cannot be caught, so the client gets no chance to release its proxy, and the server
  // has to notice the loss by itself.
  kill(child, SIGKILL);
  // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(fvtest::wait_child(child, 30000), 128 + SIGKILL);
  // The server learns of the death in its own time, so the count is polled.
  EXPECT_TRUE(eventually([&] { return identify(probe).live == 1; }));
}

TEST_F(Remote, ServerThatEndsDisconnectsItsProxies) {
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(comtest::create_remote(probe), S_OK);
  DWORD server = identify(probe).server;
  // The server leaves with _exit inside the call and sends no reply, so the waiting proxy reports
  // the lost connection.
  EXPECT_EQ(probe->Exit(), RPC_E_DISCONNECTED);
  EXPECT_TRUE(process_ends(server));
  LONG out = 5;
  // A live server would answer S_OK and set out to 42, so the error and the 0 below can come from
  // the client side alone.
  EXPECT_EQ(probe->Fail(S_OK, &out), RPC_E_DISCONNECTED);
  EXPECT_EQ(out, 0);  // out values are cleared when the call does not arrive
  // A stale announcement does not stop the next activation.
  CComPtr<ITestProbe> fresh;
  ASSERT_EQ(comtest::create_remote(fresh), S_OK);
  EXPECT_NE(identify(fresh).server, server);
}

// Classes apart from CLSID_TestServer, so that the servers of these tests are not taken for those
// of the class SetUp registers.
constexpr CLSID kSingleUse = pal::com::make_guid(L"{5D2C58A1-7F7B-4C39-9A43-2E5B1A3C0F41}");
constexpr CLSID kMultithreaded = pal::com::make_guid(L"{5D2C58A1-7F7B-4C39-9A43-2E5B1A3C0F42}");
constexpr CLSID kByService = pal::com::make_guid(L"{5D2C58A1-7F7B-4C39-9A43-2E5B1A3C0F43}");

TEST_F(Remote, SingleUseClassStartsAServerPerActivation) {
  comtest::register_local_server(kSingleUse, L"--single-use");
  CComPtr<ITestProbe> first, second;
  ASSERT_EQ(comtest::create_remote(first, kSingleUse), S_OK);
  // The first server still runs and holds its object, but its single-use class object has been
  // taken, so this activation must start another process.
  ASSERT_EQ(comtest::create_remote(second, kSingleUse), S_OK);
  EXPECT_NE(identify(first).server, identify(second).server);
}

TEST_F(Remote, ClassObjectOfAnotherProcessCreatesObjects) {
  for (const wchar_t* flags : {L"", L"--single-use"}) {
    // The test looks at the first character, so the round with --single-use works on a class of
    // its own and cannot meet the server of the other round.
    const CLSID clsid = *flags ? kSingleUse : CLSID_TestServer;
    comtest::register_local_server(clsid, flags);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<ITestProbe> a, b;
    ASSERT_EQ(factory->CreateInstance(nullptr, pal::com::uuid_of<ITestProbe>(), reinterpret_cast<void**>(&a)), S_OK);
    // Single use limits the class object to one client, not to one object: this factory makes both
    // a and b in the same server.
    ASSERT_EQ(factory->CreateInstance(nullptr, pal::com::uuid_of<ITestProbe>(), reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(identify(a).server, identify(b).server) << flags;
    EXPECT_NE(identify(a).number, identify(b).number) << flags;
    void* aggregated = nullptr;
    // An object in another process cannot become part of a local outer object, so a non-null outer
    // is refused.
    EXPECT_EQ(factory->CreateInstance(a, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
  }
}

TEST_F(Remote, ClassWhoseAppIdNamesAServiceStartsThatService) {
  const std::wstring name = L"FvComTestServer";
  const std::wstring appid = L"{5D2C58A1-7F7B-4C39-9A43-2E5B1A3C0F31}";
  // The program path is quoted because it may contain blanks. The --clsid argument is needed as
  // the server would otherwise register CLSID_TestServer, and activation would wait for the wrong
  // class.
  const std::wstring image = L"\"" + comtest::beside_test_program("pal_com_test_server") + L"\" --service " + name +
                             L" --clsid " + pal::com::guid_to_string(kByService) + L" --watch " +
                             std::to_wstring(getpid());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  // A demand-start service is created stopped, so it is the activation below that has to start it.
  SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  // The class has no LocalServer32: only its AppID's service can serve it.
  const std::wstring key = L"CLSID\\" + pal::com::guid_to_string(kByService);
  // Activation follows two steps: the class names an AppID, and that AppID's key names the
  // service.
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT, key, L"AppID", appid), ERROR_SUCCESS);
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT, L"AppID\\" + appid, L"LocalService", name), ERROR_SUCCESS);

  CComPtr<ITestProbe> probe;
  ASSERT_EQ(comtest::create_remote(probe, kByService), S_OK);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                   &needed));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  Identity id = identify(probe);
  // The process that answers the call is the one the service manager reports for the service.
  EXPECT_EQ(id.server, status.dwProcessId);
  // A second activation reaches the running service.
  CComPtr<ITestProbe> second;
  ASSERT_EQ(comtest::create_remote(second, kByService), S_OK);
  EXPECT_EQ(identify(second).server, id.server);
  second.Release();
  probe.Release();
  // With both objects released the service's last object is gone, which ends its message loop and
  // then the process.
  EXPECT_TRUE(process_ends(id.server));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(Remote, MultithreadedServerServesFromItsConnections) {
  comtest::register_local_server(kMultithreaded, L"--mta");
  CComPtr<ITestScanner> scanner;
  ASSERT_EQ(comtest::create_remote(scanner, kMultithreaded), S_OK);
  CComBSTR out;
  CComVariant in(static_cast<LONG>(1)), buffer;
  // No message loop is involved here: the calls run on the threads of the server's connections,
  // and its Identify skips the main-thread check.
  EXPECT_EQ(scanner->Control(170, CComBSTR(L"x"), &out, &in, &buffer), 170);
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(scanner->QueryInterface(&probe), S_OK);
  DWORD server = identify(probe).server;
  probe.Release();
  // The second of two references to one object. Its destruction sets the server's stop event,
  // where a single-threaded server would post itself WM_QUIT.
  scanner.Release();
  EXPECT_TRUE(process_ends(server));
}

TEST_F(Remote, CallsRunInTheLoopAndNotInsideAPumpingWait) {
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(comtest::create_remote(probe), S_OK);
  // Calls run on the server's main thread (Identify fails elsewhere).
  Identity id = identify(probe);
  // The server creates the same named event and sets it when it starts pumping. Creating it here
  // first, as manual-reset, keeps that signal from being lost.
  HANDLE pumping = CreateEventW(nullptr, TRUE, FALSE, kPumpingEvent);

  // One thread's call makes the server pump messages; a call arriving then
  // waits until the pumping call has returned to the loop.
  HRESULT pump_result = E_FAIL;
  // The pumping call blocks its caller until another call arrives, so it needs a thread of its
  // own, which joins the multithreaded apartment for it.
  std::thread pumper([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    pump_result = probe->PumpUntilCall(30000);
    CoUninitialize();
  });
  // Without this wait the note could reach the server before the pumping call and be logged first.
  ASSERT_EQ(WaitForSingleObject(pumping, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(probe->Note(L"ping"), S_OK);
  // The join also makes the other thread's write to pump_result visible before it is read.
  pumper.join();
  EXPECT_EQ(pump_result, S_OK);  // the call's message came while it pumped
  CComBSTR log;
  ASSERT_EQ(probe->TakeLog(&log), S_OK);
  // The order is the proof: had the note run inside the pumping wait, the log would read
  // "ping,pumped".
  EXPECT_STREQ(log, L"pumped,ping");
  CloseHandle(pumping);
  EXPECT_EQ(identify(probe).server, id.server);

  // Many calls in a row through a loop that waits up to 2000 ms each time.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(probe->Note(L"n"), S_OK);
}

}  // namespace
