/*
 * Points test classes at a server program or library through the registry, and runs each ComTest
 * test inside a single-threaded apartment.
 */
#include "pal/com/tests/helpers.h"

#include <unistd.h>

#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/testing/testing.h"

namespace comtest {

std::wstring beside_test_program(const std::string& name) {
  std::string exe = fvtest::self_exe();
  // Keeps the slash: "/a/b/tests" gives "/a/b/" before the name is added.
  return pal::to_windows_path(exe.substr(0, exe.rfind('/') + 1) + name);
}

void register_local_server(REFCLSID clsid, const std::wstring& flags) {
  // The server ends with this test process, should a test fail.
  std::wstring line = L"\"" + beside_test_program("pal_com_test_server") + L"\" --watch " +
                      std::to_wstring(getpid());
  if (clsid != CLSID_TestServer) line += L" --clsid " + pal::com::guid_to_string(clsid);
  if (!flags.empty()) line += L" " + flags;
  // A fatal assertion in a helper leaves only the helper, so the calling test still runs on after
  // a failed write.
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT,
                                   L"CLSID\\" + pal::com::guid_to_string(clsid) + L"\\LocalServer32", L"", line),
            ERROR_SUCCESS);
}

void register_inproc_server(REFCLSID clsid, const std::wstring& path) {
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT,
                                   L"CLSID\\" + pal::com::guid_to_string(clsid) + L"\\InprocServer32", L"", path),
            ERROR_SUCCESS);
}

// S_FALSE would fail here, so the thread must arrive without an apartment.
void ComTest::SetUp() { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
void ComTest::TearDown() { CoUninitialize(); }

}  // namespace comtest
