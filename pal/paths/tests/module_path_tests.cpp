/*
 * Checks how an address or a null handle is turned into the path of the module that holds it, and
 * how that path is cut to fit a buffer. The full path is fetched first with a large buffer and
 * then serves as the measure for the shorter ones. The plain and the Ex forms report a cut
 * differently, so each has its own test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "pal/paths/paths.h"
#include "pal/testing/testing.h"

namespace {

// Exists for its address, which lies inside the program itself.
int function_in_this_program() { return 42; }

// Resolves links so that two spellings of one file compare equal. If that fails the path is
// returned as it came, and freeing the null pointer does nothing.
std::string real(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string result = resolved ? resolved : path;
  free(resolved);
  return result;
}

HMODULE address_of(const void* p) { return reinterpret_cast<HMODULE>(const_cast<void*>(p)); }

TEST(ModuleFileName, NamesTheProgramAndLoadedLibraries) {
  wchar_t buffer[1024];
  DWORD length = GetModuleFileNameW(nullptr, buffer, 1024);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(pal::to_native_path(std::wstring(buffer, length)), real(fvtest::self_exe()));

  EXPECT_EQ(GetModuleFileNameW(address_of(reinterpret_cast<const void*>(&function_in_this_program)), buffer, 1024),
            length)
      << "an address inside the program names the program";

  length = GetModuleFileNameW(address_of(reinterpret_cast<const void*>(&GetModuleFileNameW)), buffer, 1024);
  std::wstring library(buffer, length);
  EXPECT_EQ(library.substr(library.find_last_of(L'\\') + 1), L"libfvpal_paths.so");
  // Looks only at the colon and backslash, because the drive letter depends on where the library
  // was built or installed.
  EXPECT_EQ(library.substr(1, 2), L":\\");

  char narrow[1024];
  EXPECT_EQ(GetModuleFileNameA(address_of(reinterpret_cast<const void*>(&GetModuleFileNameW)), narrow, 1024),
            library.size());
  EXPECT_EQ(pal::from_utf8(narrow), library);

  // A stack address lies in no loaded module, so the lookup has to fail and not name the nearest
  // one.
  int on_stack = 0;
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(address_of(&on_stack), buffer, 1024), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleFileName, TruncatesAsWindows) {
  wchar_t full[1024];
  const DWORD length = GetModuleFileNameW(nullptr, full, 1024);
  wchar_t buffer[1024];
  // A cut path returns the buffer size, not the size needed. Size 5 holds 4 characters and the
  // terminator yet returns 5, and size length loses one character. The 777 row shows that success
  // leaves the last error alone.
  struct Case {
    DWORD size;
    DWORD result;
    DWORD error;
  } cases[] = {{length + 1, length, 777}, {length, length, ERROR_INSUFFICIENT_BUFFER}, {5, 5, ERROR_INSUFFICIENT_BUFFER}};
  for (const Case& c : cases) {
    SetLastError(777);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, c.size), c.result) << c.size;
    EXPECT_EQ(GetLastError(), c.error) << c.size;
    EXPECT_EQ(std::wstring(buffer), std::wstring(full, std::min(length, c.size - 1))) << c.size;
  }
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(ModuleFileName, ExFormAnswersForTheCurrentProcessOnly) {
  wchar_t full[1024];
  const DWORD length = GetModuleFileNameW(nullptr, full, 1024);
  wchar_t buffer[8];
  SetLastError(0);
  // The Ex form returns the characters copied, 7 for a buffer of 8, and leaves the last error at
  // 0, where the plain form would return 8 and set an error.
  EXPECT_EQ(GetModuleFileNameExW(FV_CURRENT_PROCESS_PSEUDO, nullptr, buffer, 8), 7u) << "cut without an error";
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(std::wstring(buffer), std::wstring(full, 7));
  char narrow[1024];
  EXPECT_EQ(GetModuleFileNameExA(FV_CURRENT_PROCESS_PSEUDO, nullptr, narrow, 1024), length);
  // Any handle other than the one for the current process is refused, and the buffer size plays no
  // part in it.
  EXPECT_EQ(GetModuleFileNameExW(reinterpret_cast<HANDLE>(0x40), nullptr, buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
