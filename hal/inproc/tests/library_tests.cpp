// libFV7310IP.so as a host loads it: its registration and unregistration
// keys, per-user installation, activation through the registry, aggregation,
// the unload check and the panel library's path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "hal/inproc/public/fv7310ip.h"
#include "hal/inproc/public/kpx_host.h"
#include "hal/service/public/kpxhal.h"
#include "pal/com/com.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/testing/testing.h"

namespace {

using RegisterFn = HRESULT (*)();
using InstallFn = HRESULT (*)(BOOL, LPCWSTR);
using CanUnloadFn = HRESULT (*)();

constexpr const wchar_t* kClsidKey = L"CLSID\\{6B236442-F555-43c8-987A-A7858DD08262}";
constexpr const wchar_t* kAppIdKey = L"AppID\\{A225CFFC-3BEE-4516-857D-6C6F8CD436E4}";

// Keeps the trailing slash so that a file name can be appended directly: /b/bin/tests gives
// /b/bin/. Without a slash rfind gives npos, npos + 1 is 0, and the folder is empty.
std::string BinFolder() {
  const std::string exe = fvtest::self_exe();
  return exe.substr(0, exe.rfind('/') + 1);
}

// The library, loaded by absolute path from the build's install folder.
struct Library {
  // `path` has to stay declared above `module`: members are initialised in declaration order and
  // the load reads `path`. A failed load is recorded with EXPECT because a constructor cannot use
  // ASSERT, so the test body runs on with a null module.
  explicit Library(const std::string& file = "libFV7310IP.so")
      : path(pal::to_windows_path(BinFolder() + file)), module(LoadLibraryW(path.c_str())) {
    EXPECT_NE(module, nullptr) << "cannot load " << file;
  }
  // Pointers that a test declares after its Library are destroyed before it, so their last Release
  // runs while this handle still holds the module.
  ~Library() {
    if (module) FreeLibrary(module);
  }
  // The cast checks nothing, so F has to match the signature the library exports under `name`.
  template <class F>
  F Entry(const char* name) const {
    return reinterpret_cast<F>(GetProcAddress(module, name));
  }
  HRESULT Register() const { return Entry<RegisterFn>("DllRegisterServer")(); }
  HRESULT Unregister() const { return Entry<RegisterFn>("DllUnregisterServer")(); }
  HRESULT Install(BOOL install, const wchar_t* line) const { return Entry<InstallFn>("DllInstall")(install, line); }
  HRESULT CanUnloadNow() const { return Entry<CanUnloadFn>("DllCanUnloadNow")(); }

  std::wstring path;
  HMODULE module;
};

// Any failure to open the key for reading counts as absent, not just a missing key.
bool KeyExists(HKEY root, const std::wstring& key) {
  HKEY open = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &open) != ERROR_SUCCESS) return false;
  RegCloseKey(open);
  return true;
}

// The marker keeps an absent value apart from an empty one, and shows in the failure message of a
// comparison. An empty `name` reads the key's default value.
std::wstring Value(HKEY root, const std::wstring& key, const std::wstring& name = L"") {
  return pal::reg::read_string(root, key, name).value_or(L"<missing>");
}

class LibraryTest : public ::testing::Test {
 protected:
  // CoInitializeEx answers S_FALSE on a thread that is already initialised, so asking for exactly
  // S_OK also notices an earlier test that did not balance its own call.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(LibraryTest, RegistrationWritesTheAppIdClassProgIdsAndCategory) {
  Library library;
  ASSERT_EQ(library.Register(), S_OK);
  const HKEY cr = HKEY_CLASSES_ROOT;
  const std::wstring clsid = L"{6B236442-F555-43c8-987A-A7858DD08262}";
  const std::wstring progId = kFV7310IPProgId;
  const std::wstring independent = kFV7310IPVersionIndependentProgId;
  struct Expected {
    std::wstring key, value, data;
  };
  // Each row is a key below HKEY_CLASSES_ROOT, a value name (empty for the default value) and the
  // data registration must leave there. The InprocServer32 row expects the path this test loaded,
  // not a fixed one.
  const Expected expected[] = {
      {kAppIdKey, L"", L"FV7310IP"},
      {L"AppID\\FV7310IP.DLL", L"AppID", L"{A225CFFC-3BEE-4516-857D-6C6F8CD436E4}"},
      {progId, L"", L"KPXHALFV7310InProc Class"},
      {progId + L"\\CLSID", L"", clsid},
      {independent, L"", L"KPXHALFV7310InProc Class"},
      {independent + L"\\CLSID", L"", clsid},
      {independent + L"\\CurVer", L"", progId},
      {kClsidKey, L"", L"KPXHALFV7310InProc Class"},
      {std::wstring(kClsidKey) + L"\\ProgID", L"", progId},
      {std::wstring(kClsidKey) + L"\\VersionIndependentProgID", L"", independent},
      {std::wstring(kClsidKey) + L"\\InprocServer32", L"", library.path},
      {std::wstring(kClsidKey) + L"\\InprocServer32", L"ThreadingModel", L"Both"},
      {std::wstring(kClsidKey) + L"\\TypeLib", L"", L"{857D8D0D-717D-4959-B800-181A1311933D}"},
      {L"TypeLib\\{857D8D0D-717D-4959-B800-181A1311933D}\\1.0", L"", L"KPXHALFV7310InProc 1.0 Type Library"},
      {L"Interface\\{F4642763-BEF8-4E70-A553-115E96710DBC}", L"", L"IKPXHALFV7310InProc"},
  };
  for (const Expected& e : expected) EXPECT_EQ(Value(cr, e.key, e.value), e.data) << pal::to_utf8(e.key);
  // These keys are tested by opening them: Value would answer the missing marker for a key that
  // exists without a default value.
  EXPECT_TRUE(KeyExists(cr, std::wstring(kClsidKey) + L"\\Programmable"));
  EXPECT_TRUE(KeyExists(cr, std::wstring(kClsidKey) + L"\\Implemented Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}"));
  // The ProgID the class key names is the versioned key the script made.
  EXPECT_TRUE(KeyExists(cr, Value(cr, std::wstring(kClsidKey) + L"\\ProgID")));
}

TEST_F(LibraryTest, ReRegistrationReplacesTheClassKeyWhole) {
  Library library;
  ASSERT_EQ(library.Register(), S_OK);
  // Plants two leftovers of different kinds: a subkey registration does not write, and below it an
  // extra value inside InprocServer32, which registration does write. Overwriting the known values
  // alone would leave both, so their absence shows that the class key was deleted and built again.
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT, std::wstring(kClsidKey) + L"\\LocalServer32", L"", L"stale"),
            ERROR_SUCCESS);
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT, std::wstring(kClsidKey) + L"\\InprocServer32", L"Extra", L"x"),
            ERROR_SUCCESS);
  ASSERT_EQ(library.Register(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(kClsidKey) + L"\\LocalServer32"));
  EXPECT_FALSE(pal::reg::read_string(HKEY_CLASSES_ROOT, std::wstring(kClsidKey) + L"\\InprocServer32", L"Extra"));
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::wstring(kClsidKey) + L"\\InprocServer32"), library.path);
}

TEST_F(LibraryTest, UnregistrationLeavesOnlyTheParentKeys) {
  Library library;
  ASSERT_EQ(library.Register(), S_OK);
  ASSERT_EQ(library.Unregister(), S_OK);
  const HKEY cr = HKEY_CLASSES_ROOT;
  // Other classes keep their entries below these two parents, so removing them would unregister
  // more than this library.
  EXPECT_TRUE(KeyExists(cr, L"AppID"));
  EXPECT_TRUE(KeyExists(cr, L"CLSID"));
  for (const std::wstring& key : {std::wstring(kAppIdKey), std::wstring(L"AppID\\FV7310IP.DLL"), std::wstring(kClsidKey),
                                 std::wstring(kFV7310IPProgId), std::wstring(kFV7310IPVersionIndependentProgId),
                                 std::wstring(L"TypeLib\\{857D8D0D-717D-4959-B800-181A1311933D}"),
                                 std::wstring(L"Interface\\{F4642763-BEF8-4E70-A553-115E96710DBC}")})
    EXPECT_FALSE(KeyExists(cr, key)) << pal::to_utf8(key);
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(library.Unregister(), S_OK);
}

// Per-user installation sticks to the process, so it runs in a child.
FV_TEST_CHILD(install_for_user) {
  // Each step returns its own code, so the parent's comparison with 0 shows which one failed.
  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return 10;
  Library library;
  // Only "user" itself, in any case, means the current user.
  if (library.Install(TRUE, L"users") != S_OK) return 11;
  // The order matters. Once "USER" has switched the process to the current user, a later "users"
  // could not show that it goes to all users.
  if (library.Install(TRUE, L"USER") != S_OK) return 12;
  CoUninitialize();
  return 0;
}

TEST_F(LibraryTest, InstallForUserRegistersUnderTheUsersClasses) {
  // The parent loads no library of its own here; it reads back what the child wrote, and so has to
  // build the expected path from the test's folder.
  ASSERT_EQ(fvtest::wait_child(fvtest::spawn_child("install_for_user")), 0);
  const std::wstring user = std::wstring(L"Software\\Classes\\") + kClsidKey + L"\\InprocServer32";
  EXPECT_EQ(Value(HKEY_CURRENT_USER, user), pal::to_windows_path(BinFolder() + "libFV7310IP.so"));
  // "users" went to all users.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(kClsidKey) + L"\\InprocServer32"));
}

TEST_F(LibraryTest, InstallFalseUnregisters) {
  Library library;
  ASSERT_EQ(library.Install(TRUE, nullptr), S_OK);
  // Checked before the removal, because the absence tested at the end would prove nothing if the
  // install had written no key. A null command line installs for all users.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
  ASSERT_EQ(library.Install(FALSE, nullptr), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
}

TEST_F(LibraryTest, ACopyUnderAnotherNameRegistersItsOwnFile) {
  Library copy("libFV7310IPcopy.so");
  // The constructor only records a failed load; this stops the test before Register looks up an
  // entry in a null module.
  ASSERT_NE(copy.module, nullptr);
  ASSERT_EQ(copy.Register(), S_OK);
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::wstring(kClsidKey) + L"\\InprocServer32"), copy.path);
}

TEST_F(LibraryTest, HostCreatesTheObjectThroughTheRegistryAndUnloadWaitsForIt) {
  Library library;
  ASSERT_EQ(library.Register(), S_OK);
  CComPtr<IKPXModule> module;
  ASSERT_EQ(module.CoCreateInstance(CLSID_KPXHALFV7310InProc, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CComQIPtr<IKPXHAL> hal(module);
  CComQIPtr<IKPXMemMgr> memory(module);
  CComQIPtr<IKPXUIModule> ui(module);
  EXPECT_TRUE(hal && memory && ui);
  // IsEqualObject compares the IUnknown identities, so this shows that the interfaces belong to
  // one object and not to several.
  EXPECT_TRUE(hal.IsEqualObject(ui));

  EXPECT_EQ(library.CanUnloadNow(), S_FALSE);
  hal.Release();
  memory.Release();
  ui.Release();
  // Three of the four references are gone, but `module` still holds the object, so the library has
  // to stay. Only the release of that last one turns the answer to S_OK.
  EXPECT_EQ(library.CanUnloadNow(), S_FALSE);
  module.Release();
  EXPECT_EQ(library.CanUnloadNow(), S_OK);
}

TEST_F(LibraryTest, LoadingAndUsingTheLibraryLeavesTheHostsPathAlone) {
  const char* before = std::getenv("PATH");
  // Copied at once, because the text getenv points to may change with the environment. An unset
  // PATH becomes an empty string here and below, as a std::string cannot be built from null.
  const std::string path = before ? before : "";
  Library library;
  ASSERT_EQ(library.Register(), S_OK);
  CComPtr<IKPXHAL> hal;
  ASSERT_EQ(hal.CoCreateInstance(CLSID_KPXHALFV7310InProc, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  const char* after = std::getenv("PATH");
  EXPECT_EQ(after ? std::string(after) : std::string(), path);
  EXPECT_EQ(std::getenv("Corvantis2010"), nullptr);
}

TEST_F(LibraryTest, TheObjectCanBeAggregated) {
  Library library;
  ASSERT_EQ(library.Register(), S_OK);
  CComPtr<IClassFactory> factory;
  // The test needs the factory itself so that it can pass its own outer object to CreateInstance
  // and see the exact refusal code.
  ASSERT_EQ(CoGetClassObject(CLSID_KPXHALFV7310InProc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // A minimal outer object that hands every other question to the inner one.
  struct Outer : IUnknown {
    IUnknown* inner = nullptr;
    // The object lives on the stack: it starts with the test's own reference, and Release only
    // counts and never deletes.
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID iid, void** out) override {
      // The outer answers IUnknown itself, which makes it the identity of the whole aggregate.
      // Passing this question on as well would expose the inner object's identity.
      if (iid == IID_IUnknown) {
        *out = this;
        ++refs;
        return S_OK;
      }
      return inner->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
  } outer;
  void* bad = nullptr;
  // An aggregated object may be created only through IUnknown, since the outer needs the inner's
  // own, non-delegating one to control its lifetime. Any other interface is refused.
  EXPECT_EQ(factory->CreateInstance(&outer, pal::com::uuid_of<IKPXModule>(), &bad), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  IKPXModule* module = nullptr;
  ASSERT_EQ(outer.QueryInterface(pal::com::uuid_of<IKPXModule>(), reinterpret_cast<void**>(&module)), S_OK);
  IUnknown* identity = nullptr;
  // Asked through an interface of the inner object, IUnknown has to lead back to the outer. By the
  // aggregation rules the references taken through `module` are counted on `outer`, not on the
  // inner object.
  ASSERT_EQ(module->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  module->Release();
  // Released last, because this reference keeps the inner object alive and `module` points into
  // it.
  outer.inner->Release();
}

TEST_F(LibraryTest, PanelPathIsBesideTheLibraryWhateverTheCurrentFolder) {
  Library library;
  ASSERT_EQ(library.Register(), S_OK);
  // The current folder belongs to the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_EQ(chdir("/tmp"), 0);
  CComPtr<IKPXUIModule> ui;
  ASSERT_EQ(ui.CoCreateInstance(CLSID_KPXHALFV7310InProc, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CComBSTR path;
  EXPECT_EQ(ui->DLLPath(&path), S_OK);
  const std::wstring folder = library.path.substr(0, library.path.rfind(L'\\') + 1);
  EXPECT_EQ(path.view(), folder + L"FV7310CP.dll");
  EXPECT_EQ(ui->DLLPath(nullptr), E_FAIL);
  std::filesystem::current_path(before);
}

}  // namespace
