// Apartments and activation: in-process servers from the registry, the
// process's own class objects, unknown classes and local servers that fail to
// come up.
#include <gtest/gtest.h>

#include <thread>

#include "pal/com/tests/helpers.h"
#include "pal/modules/loader.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"
#include "pal/threads/process.h"

namespace {

// Runs without the ComTest fixture, because it must start on a thread that has no apartment. Each
// call that succeeds, S_FALSE included, owes one CoUninitialize: the two successes below take two
// calls, and the state reads SingleThreaded after the first and None after the second.
TEST(Apartments, SameModelCountsOtherModelIsRefused) {
  EXPECT_EQ(pal::com::current_apartment(), pal::com::ApartmentKind::None);
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_NOTINITIALIZED);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  // The refused request adds nothing to the count, so it has no CoUninitialize of its own.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(pal::com::current_apartment(), pal::com::ApartmentKind::SingleThreaded);
  CoUninitialize();
  EXPECT_EQ(pal::com::current_apartment(), pal::com::ApartmentKind::SingleThreaded);
  CoUninitialize();
  EXPECT_EQ(pal::com::current_apartment(), pal::com::ApartmentKind::None);
  int dummy = 0;
  // The reserved argument must be null. The refusal also leaves no apartment behind, or the
  // multithreaded request that follows would get RPC_E_CHANGED_MODE instead of S_OK.
  EXPECT_EQ(CoInitialize(&dummy), E_INVALIDARG);

  // A thread that never initialised COM belongs to the multithreaded
  // apartment while one exists.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Written by the other thread and read only after join, so it needs no lock.
  pal::com::ApartmentKind seen = pal::com::ApartmentKind::None;
  std::thread([&] { seen = pal::com::current_apartment(); }).join();
  EXPECT_EQ(seen, pal::com::ApartmentKind::MultiThreaded);
  CoUninitialize();
}

using Activation = comtest::ComTest;

TEST_F(Activation, UnknownClassIsNotRegistered) {
  // Starts as a non-null value, so that the null check after the first failed creation proves that
  // the call cleared it.
  void* out = reinterpret_cast<void*>(1);
  const CLSID unknown = pal::com::make_guid(L"{00000000-1111-2222-3333-444444444444}");
  for (DWORD context : {CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER, CLSCTX_ALL}) {
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, context, IID_IUnknown, &out), REGDB_E_CLASSNOTREG) << context;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CoGetClassObject(unknown, context, nullptr, IID_IClassFactory, &out), REGDB_E_CLASSNOTREG) << context;
  }
  // A class key with no server under it is not a registered server either.
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT, L"CLSID\\" + pal::com::guid_to_string(unknown), L"", L"Nothing"),
            ERROR_SUCCESS);
  // The class key now exists with a default value, but has neither InprocServer32 nor
  // LocalServer32 below it, so the answer stays the same as for a missing key.
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
}

// Follows one library through load, use and unload. GetModuleHandleW with the full path is the
// probe for whether it is loaded, as it looks a module up without loading it.
TEST_F(Activation, InprocServerIsLoadedUsedAndFreed) {
  const std::wstring library = comtest::beside_test_program("pal_com_test_inproc.dll");
  comtest::register_inproc_server(CLSID_TestInproc, library);
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  DWORD server = 0, caller = 0;
  LONG number = 0, live = 0;
  ASSERT_EQ(probe->Identify(&server, &caller, &number, &live), S_OK);
  // Server and caller are both this process because the object runs inside it. One live object
  // means that creation left no extra one behind.
  EXPECT_EQ(server, GetCurrentProcessId());
  EXPECT_EQ(caller, GetCurrentProcessId());
  EXPECT_EQ(live, 1);
  ASSERT_NE(GetModuleHandleW(library.c_str()), nullptr);

  // Kept while an object lives, freed once DllCanUnloadNow agrees.
  CoFreeUnusedLibraries();
  EXPECT_NE(GetModuleHandleW(library.c_str()), nullptr);
  // The last object has to go before the library can agree to unload; the same
  // CoFreeUnusedLibraries call that changed nothing above now removes it.
  probe.Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleW(library.c_str()), nullptr);

  // CLSCTX_ALL takes the in-process server, and loads it again.
  ASSERT_EQ(probe.CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_ALL), S_OK);
  // Released and freed again, so that the library does not stay loaded into the tests that follow.
  probe.Release();
  CoFreeUnusedLibraries();
}

// The entry written through HKEY_CLASSES_ROOT names a library that does not exist, so creation can
// succeed only if the per-user entry is the one used. Were the order reversed, the result would be
// the module-not-found error.
TEST_F(Activation, PerUserRegistrationStandsBeforeTheMachines) {
  comtest::register_inproc_server(CLSID_TestInproc, comtest::beside_test_program("pal_com_no_such_library.dll"));
  ASSERT_EQ(pal::reg::write_string(HKEY_CURRENT_USER,
                                   L"Software\\Classes\\CLSID\\" + pal::com::guid_to_string(CLSID_TestInproc) +
                                       L"\\InprocServer32",
                                   L"", comtest::beside_test_program("pal_com_test_inproc.dll")),
            ERROR_SUCCESS);
  CComPtr<ITestProbe> probe;
  EXPECT_EQ(probe.CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  probe.Release();
  CoFreeUnusedLibraries();
}

TEST_F(Activation, InprocObjectCanBeAggregated) {
  comtest::register_inproc_server(CLSID_TestInproc, comtest::beside_test_program("pal_com_test_inproc.dll"));
  // Lives on the stack, so Release only counts down and never deletes. The count starts at 1 for
  // the test itself.
  struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID iid, void** out) override {
      // IUnknown is answered by the outer object, which gives the aggregate a single identity.
      // Everything else goes to the inner object, so inner must be set before another interface is
      // asked for.
      if (iid == IID_IUnknown) {
        *out = this;
        AddRef();
        return S_OK;
      }
      return inner->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
  } outer;
  void* out = nullptr;
  // With an outer object, creation must ask for IUnknown. Any other interface would delegate its
  // counting to the outer object and leave nobody holding the inner one.
  EXPECT_EQ(CoCreateInstance(CLSID_TestInproc, &outer, CLSCTX_INPROC_SERVER, pal::com::uuid_of<ITestProbe>(), &out),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoCreateInstance(CLSID_TestInproc, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), S_OK);
  // This is the inner object's own unknown, which keeps a separate count and is the reference that
  // keeps the inner object alive.
  outer.inner = static_cast<IUnknown*>(out);
  ITestProbe* probe = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(pal::com::uuid_of<ITestProbe>(), reinterpret_cast<void**>(&probe)), S_OK);
  // The probe interface counts in the outer object: 1 at the start, 2 with probe held.
  EXPECT_EQ(outer.refs, 2u);
  // The probe goes first, since its Release reaches the outer object through the inner one. The
  // inner unknown goes last and ends the object, after which the library can be freed.
  probe->Release();
  outer.inner->Release();
  CoFreeUnusedLibraries();
}

// Each case overwrites the same registry value and expects its own error code, so a caller can
// tell a missing library from one that lacks the entry point.
TEST_F(Activation, InprocServerThatCannotServeReportsWhy) {
  // A library that does not exist, and one without DllGetClassObject.
  comtest::register_inproc_server(CLSID_TestInproc, comtest::beside_test_program("pal_com_no_such_library.dll"));
  void* out = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  comtest::register_inproc_server(CLSID_TestInproc, comtest::beside_test_program("libfvpal_base.so"));
  EXPECT_EQ(CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CO_E_ERRORINDLL);
  comtest::register_inproc_server(CLSID_TestInproc, L"");
  EXPECT_EQ(CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CO_E_DLLNOTFOUND);
}

// Returns a code that activation gives nowhere else in these tests, so seeing it proves that the
// factory was reached and its result passed on.
HRESULT create_probe_stub(IUnknown*, REFIID, void**) { return E_ACCESSDENIED; }

TEST_F(Activation, OwnRegisteredClassObjectsServeThisProcess) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(pal::com::ClassFactory::create(create_probe_stub, nullptr, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)),
            S_OK);
  DWORD cookie = 0;
  const CLSID clsid = pal::com::make_guid(L"{00000000-1111-2222-3333-555555555555}");
  // The class has no registry entry, so this registration is the only place where the calls below
  // can find it.
  ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  void* out = nullptr;
  // The factory's own answer comes back.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), E_ACCESSDENIED);
  CComPtr<IClassFactory> got;
  EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&got)),
            S_OK);
  // Compares object identity, not just the interface pointers.
  EXPECT_TRUE(got.IsEqualObject(factory));
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie is good for one revocation. After it the class is unknown again, even though factory
  // and got still hold references to the factory.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, ServerThatNeverRegistersFailsWithinTheLimit) {
  // Shortens the wait to 1.5 seconds, so that the expected failure comes soon.
  pal::com::set_activation_timeout_ms(1500);
  comtest::register_local_server(CLSID_TestServer, L"--never-register");
  // Manual reset and initially unsignalled: once set, it releases every waiter and stays set. It
  // exists before activation begins and is set only after the result has been checked.
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, kQuitEvent);
  CComPtr<ITestProbe> probe;
  EXPECT_EQ(comtest::create_remote(probe), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_TRUE(!probe);
  SetEvent(quit);
  CloseHandle(quit);
}

// A server that exits early and a program that cannot be started give the same code as one that
// runs out of time, so callers have one error to handle for all three.
TEST_F(Activation, ServerThatEndsBeforeRegisteringFails) {
  comtest::register_local_server(CLSID_TestServer, L"--exit-at-once");
  CComPtr<ITestProbe> probe;
  EXPECT_EQ(comtest::create_remote(probe), CO_E_SERVER_EXEC_FAILURE);
  // A program that cannot be started at all.
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT,
                                   L"CLSID\\" + pal::com::guid_to_string(CLSID_TestServer) + L"\\LocalServer32", L"",
                                   comtest::beside_test_program("pal_com_no_such_program.exe")),
            ERROR_SUCCESS);
  EXPECT_EQ(comtest::create_remote(probe), CO_E_SERVER_EXEC_FAILURE);
}

}  // namespace
