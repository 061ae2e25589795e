/*
 * Checks how Windows library names are turned into loaded modules: name mapping, search order,
 * export lookup, reference counts, built-in pseudo modules and the folders a bare name must not
 * reach. The tests in this process act on one shared table of loaded libraries, so a load of the
 * package library is paired with a FreeLibrary; a leaked reference would break later checks that
 * it is absent. Files are told apart by the string an export returns or by the module's real path.
 * The search-path test runs in a child process, since its environment has to be in place at
 * program start.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pal/modules/library_search.h"
#include "pal/modules/loaded_objects.h"
#include "pal/modules/modules.h"
#include "pal/paths/paths.h"
#include "pal/testing/testing.h"
#include "test_support.h"

namespace {

using fvmodtest::windows;
using OriginFn = const char* (*)();
using AddFn = int (*)(int, int);

// Asks the library itself which copy it is, through an exported function. Without that export the
// result is a text no test expects, so a comparison fails instead of calling a null pointer. The
// std::string copy outlives the module.
std::string origin_of(HMODULE module) {
  auto origin = reinterpret_cast<OriginFn>(GetProcAddress(module, "fvmodtest_origin"));
  return origin ? origin() : "(no export)";
}

// The module's Windows file name turned back into a native path, to be compared with real_path.
// Empty when GetModuleFileNameW fails, which matches no real file.
std::string native_file_of(HMODULE module) {
  wchar_t buffer[1024];
  DWORD length = GetModuleFileNameW(module, buffer, 1024);
  return length ? pal::to_native_path(std::wstring(buffer, length)) : std::string();
}

// Exists for its address alone, which lies inside the test program and so must resolve to the
// program's own module.
void program_function() {}

// Only the first candidate is checked, as it is the file tried with preference. An .exe name loses
// its extension and gets no "lib" prefix, and a name already ending in 64 does not gain a second
// 64. For example, "sub\x.dll" splits into the folder "sub\", not absolute, with libx.so first.
TEST(LibraryNames, MapWindowsNamesToOurFiles) {
  struct Case {
    const wchar_t* name;
    const wchar_t* folder;
    bool absolute;
    const wchar_t* first_candidate;
  } cases[] = {
      {L"FV7310LD.dll", L"", false, L"libFV7310LD.so"},
      {L"FvImgPro.dll", L"", false, L"libFvImgPro64.so"},
      {L"fvimgpro.DLL", L"", false, L"libFvImgPro64.so"},
      {L"FvImgPro64.dll", L"", false, L"libFvImgPro64.so"},
      {L"duriruzarad", L"", false, L"libduriruzarad.so"},
      {L"KPXFWUpd.exe", L"", false, L"KPXFWUpd"},
      {L"libFV7310LD.so", L"", false, L"libFV7310LD.so"},
      {L"C:\\Program Files\\Corvantis\\FV7310IP.dll", L"C:\\Program Files\\Corvantis\\", true, L"libFV7310IP.so"},
      {L"\\\\server\\share\\x.dll", L"\\\\server\\share\\", true, L"libx.so"},
      {L"/opt/folivar/lib/libx.so", L"/opt/folivar/lib/", true, L"libx.so"},
      {L"sub\\x.dll", L"sub\\", false, L"libx.so"},
  };
  for (const Case& c : cases) {
    pal::LibraryName name = pal::split_library_name(c.name);
    EXPECT_EQ(name.folder, c.folder) << c.name;
    EXPECT_EQ(name.absolute, c.absolute) << c.name;
    std::vector<std::wstring> candidates = pal::library_file_candidates(name.file);
    // Must stop the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(candidates.empty()) << c.name;
    EXPECT_EQ(candidates.front(), c.first_candidate) << c.name;
  }
}

// However the name is spelled, the result has to be one module with one handle. Each successful
// load adds a use, so each is freed separately.
TEST(LoadLibrary, FindsPackageLibrariesByTheirWindowsName) {
  HMODULE module = LoadLibraryW(L"fvmodtest_alpha.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(origin_of(module), "package");
  EXPECT_EQ(native_file_of(module), pal::real_path(FVMODTEST_ALPHA));
  // The handle is the base of the library's mapping.
  FARPROC add = GetProcAddress(module, "fvmodtest_add");
  EXPECT_EQ(pal::module_from_address(reinterpret_cast<const void*>(add)), module);

  // Other case, no extension and the native file name must all reach the module already loaded.
  // Freeing inside the loop brings the count back to the first load's single use.
  for (const wchar_t* other : {L"FVMODTEST_ALPHA.DLL", L"fvmodtest_alpha", L"libfvmodtest_alpha.so"}) {
    HMODULE again = LoadLibraryW(other);
    EXPECT_EQ(again, module) << other;
    EXPECT_TRUE(FreeLibrary(again)) << other;
  }
  // Covers the narrow entry point and a search flag that must be accepted without changing which
  // library is found.
  HMODULE narrow = LoadLibraryExA("FvModTest_Alpha.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_EQ(narrow, module);
  EXPECT_TRUE(FreeLibrary(narrow));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibrary, PrefersAnInstalledCopyAtAWindowsPath) {
  const std::string folder = pal::fv_root() + "/drive_c/Program Files/Corvantis/Test";
  // The installed copy has the same bytes as the package's library, so both would report the same
  // origin. That is why this test compares file paths instead.
  fvmodtest::write_file(folder + "/libfvmodtest_alpha.so", fvmodtest::read_file(FVMODTEST_ALPHA));

  // The folders are spelled in another case than on disk, so the lookup must ignore case in every
  // part of the path, not just in the file name.
  HMODULE installed = LoadLibraryW(L"C:\\PROGRAM FILES\\corvantis\\test\\FvModTest_Alpha.dll");
  ASSERT_NE(installed, nullptr) << GetLastError();
  EXPECT_EQ(native_file_of(installed), pal::real_path(folder + "/libfvmodtest_alpha.so"));

  // Without a copy at the path the package's own library is loaded.
  HMODULE package = LoadLibraryW(L"C:\\Program Files\\Nowhere\\fvmodtest_alpha.dll");
  ASSERT_NE(package, nullptr) << GetLastError();
  // Equal contents in two files still make two modules, each with its own mapping and handle.
  EXPECT_NE(package, installed);
  EXPECT_EQ(native_file_of(package), pal::real_path(FVMODTEST_ALPHA));

  // A native absolute path is taken as it stands.
  HMODULE stray = LoadLibraryW(pal::from_utf8(fvmodtest::stray_library()).c_str());
  ASSERT_NE(stray, nullptr) << GetLastError();
  EXPECT_EQ(origin_of(stray), "stray");

  // Three separate modules are held here, each with one use to give back.
  for (HMODULE module : {installed, package, stray}) EXPECT_TRUE(FreeLibrary(module));
}

// A file that exists but is not a library gives the same error as a missing one. A relative folder
// such as "sub\" does not fall back to the package's library, although an absolute Windows path
// without a copy does. A null name and an unsupported flag are refused as bad parameters.
TEST(LoadLibrary, RefusesWhatItCannotFindOrLoad) {
  fvmodtest::write_file(pal::fv_root() + "/drive_c/Broken/libbroken.so", {'n', 'o', 't', ' ', 'E', 'L', 'F'});
  struct Case {
    const wchar_t* name;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {L"fvmodtest_missing.dll", 0, ERROR_MOD_NOT_FOUND},
      {L"sub\\fvmodtest_alpha.dll", 0, ERROR_MOD_NOT_FOUND},
      {L".\\fvmodtest_alpha.dll", 0, ERROR_MOD_NOT_FOUND},
      {L"", 0, ERROR_MOD_NOT_FOUND},
      {L"C:\\Broken\\broken.dll", 0, ERROR_MOD_NOT_FOUND},
      {nullptr, 0, ERROR_INVALID_PARAMETER},
      {L"fvmodtest_alpha.dll", 0x2 /* as a data file */, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared before each call, so an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(c.name, nullptr, c.flags), nullptr) << (c.name ? c.name : L"(null)");
    EXPECT_EQ(GetLastError(), c.error) << (c.name ? c.name : L"(null)");
  }
}

TEST(GetProcAddress, FindsOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryW(L"fvmodtest_alpha.dll");
  ASSERT_NE(module, nullptr);
  auto add = reinterpret_cast<AddFn>(GetProcAddress(module, "fvmodtest_add"));
  ASSERT_NE(add, nullptr);
  // Calling the function shows that the address is the real export and not merely non-null.
  EXPECT_EQ(add(2, 3), 5);

  // A decorated name is reduced to its plain one only when the decoration is complete:
  // "_name@digits" or "?name@@signature". "_fvmodtest_add@x" has no number and "fvmodtest_add@8"
  // has no underscore, so both are looked up in vain.
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"_fvmodtest_add@8", true},      // a stdcall-decorated name finds the plain one
      {"?fvmodtest_add@@YGHHH@Z", true},  // and so does a signature-decorated one
      {"?fvmodtest_add@@", false},
      {"??fvmodtest_add@@YGHHH@Z", false},
      {"fvmodtest_missing", false},
      {"_fvmodtest_missing@4", false},
      {"_fvmodtest_add@x", false},
      {"fvmodtest_add@8", false},
      {"malloc", false},               // the C library's, not this module's
      {"", false},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    FARPROC found = GetProcAddress(module, c.name);
    if (c.found) {
      EXPECT_EQ(reinterpret_cast<void*>(found), reinterpret_cast<void*>(add)) << c.name;
    } else {
      EXPECT_EQ(found, nullptr) << c.name;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << c.name;
    }
  }
  SetLastError(0);
  // A number in place of the name is how Windows asks for an export by ordinal. It must be
  // refused, not read as a string pointer.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1))), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  int on_stack = 0;
  // Null does not stand for the program here, unlike in GetModuleHandleW, and an address inside no
  // module is not accepted as a handle.
  for (HMODULE bad : {static_cast<HMODULE>(nullptr), reinterpret_cast<HMODULE>(&on_stack)}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(bad, "fvmodtest_add"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(FreeLibrary, UnloadsWithTheLastUse) {
  HMODULE first = LoadLibraryW(L"fvmodtest_alpha.dll");
  HMODULE second = LoadLibraryW(L"fvmodtest_alpha.dll");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first, second);
  HMODULE counted = nullptr;
  // With the address flag the name parameter carries an address inside the module. Without the
  // unchanged-refcount flag the call takes a use of its own, so the count is now three.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(GetProcAddress(first, "fvmodtest_add")), &counted));
  EXPECT_EQ(counted, first);

  // The uses go from three to two to one, and the module must stay usable after each step.
  // GetModuleHandleW takes no use, so checking does not disturb the count.
  for (int use = 0; use < 2; ++use) {
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleW(L"fvmodtest_alpha.dll"), first) << "still in use";
    EXPECT_NE(GetProcAddress(first, "fvmodtest_add"), nullptr);
  }
  // The third call drops the last use and unloads the library.
  EXPECT_TRUE(FreeLibrary(first));
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(L"fvmodtest_alpha.dll"), nullptr) << "unloaded with the last use";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // After the unload the old handle is just a number that names no module, and is refused as null
  // is.
  for (HMODULE gone : {first, static_cast<HMODULE>(nullptr)}) {
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(gone));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // A full unload must not prevent a new load. The new handle is not compared with the old one,
  // because the mapping may land at another address.
  HMODULE again = LoadLibraryW(L"fvmodtest_alpha.dll");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(origin_of(again), "package");
  EXPECT_TRUE(FreeLibrary(again));
}

TEST(GetModuleHandle, NamesModulesAlreadyInTheProcess) {
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(pal::module_from_address(reinterpret_cast<const void*>(&program_function)), program);
  // The program is found under its Windows name too, with .exe mapped to the plain file name.
  EXPECT_EQ(GetModuleHandleW(L"pal_modules_tests.exe"), program);
  EXPECT_EQ(GetModuleHandleA(nullptr), program);
  EXPECT_EQ(native_file_of(program), pal::real_path(fvtest::self_exe()));

  // This library came in with the program and not through a load in this test; it must still be
  // found by name, as the module that contains LoadLibraryW.
  HMODULE modules = GetModuleHandleW(L"FvPal_Modules.dll");
  EXPECT_EQ(modules, pal::module_from_address(reinterpret_cast<const void*>(&LoadLibraryW)));

  // Holds only if the earlier tests in this process gave back every use of the library.
  EXPECT_EQ(GetModuleHandleW(L"fvmodtest_alpha.dll"), nullptr) << "not loaded yet";
  HMODULE alpha = LoadLibraryW(L"fvmodtest_alpha.dll");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(GetModuleHandleW(windows(FVMODTEST_ALPHA).c_str()), alpha);
  EXPECT_EQ(GetModuleHandleA("libfvmodtest_alpha.so"), alpha);

  HMODULE found = nullptr;
  // The flag keeps the count unchanged, so the single FreeLibrary at the end still balances the
  // single load.
  EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"fvmodtest_alpha.dll", &found));
  EXPECT_EQ(found, alpha);
  EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&program_function), &found));
  EXPECT_EQ(found, program);

  SetLastError(0);
  // The variable still holds the program's handle from the call before, so the null check below
  // proves that a refused call clears its output.
  EXPECT_FALSE(GetModuleHandleExW(0x1 /* pin */, L"fvmodtest_alpha.dll", &found));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(found, nullptr);
  SetLastError(0);
  int on_stack = 0;
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  reinterpret_cast<LPCWSTR>(&on_stack), &found));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleW(L"fvmodtest_stray.dll"), nullptr);
  EXPECT_TRUE(FreeLibrary(alpha));
}

// Registered as an export and compared by address; these tests do not call it.
FARPROC test_export() { return nullptr; }

// System libraries have no file of their own here, yet a load must give a handle. The names vary
// in case and extension, and each library needs a handle different from all the others.
TEST(BuiltinLibraries, SystemNamesLoadAsPseudoModules) {
  std::vector<HMODULE> seen;
  for (const wchar_t* name : {L"Version.dll", L"KERNEL32", L"mscms.dll", L"psapi.dll", L"shell32.dll",
                              L"advapi32.dll", L"user32.dll", L"Wtsapi32.dll", L"setupapi.dll"}) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr) << name;
    for (HMODULE other : seen) EXPECT_NE(module, other) << name;
    seen.push_back(module);
    EXPECT_EQ(GetModuleHandleW(name), module) << name;
    EXPECT_TRUE(FreeLibrary(module)) << name;
  }
  HMODULE version = LoadLibraryW(L"version.dll");
  // A system folder holds no file of ours: the path names the same library.
  EXPECT_EQ(LoadLibraryW(L"C:\\Windows\\System32\\VERSION.DLL"), version);
  // The export must be the very function this program links to, so calls by either route reach the
  // same code.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueW")),
            reinterpret_cast<void*>(&VerQueryValueW));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(version, "GetFileVersionInfoExW"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  SetLastError(0);
  // A pseudo module has no section to read, so it counts as a module without resources and not as
  // an invalid handle.
  EXPECT_EQ(FindResourceW(version, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));

  HMODULE kernel = LoadLibraryW(L"kernel32.dll");
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemWow64DirectoryW")),
            reinterpret_cast<void*>(&GetSystemWow64DirectoryW));
}

TEST(BuiltinLibraries, OtherAreasRegisterTheirExports) {
  SetLastError(0);
  // Must come before the registration, which creates the library and is not undone by this test.
  EXPECT_EQ(LoadLibraryW(L"fvtestsys.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // Registered without an extension and in mixed case, then loaded in capitals with .DLL: library
  // names are normalised on both sides, while export names are not.
  pal::register_builtin_export(L"FvTestSys", "FvTestHello", reinterpret_cast<FARPROC>(&test_export));
  HMODULE module = LoadLibraryW(L"FVTESTSYS.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "FvTestHello")), reinterpret_cast<void*>(&test_export));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "_FvTestHello@0")),
            reinterpret_cast<void*>(&test_export));
  EXPECT_EQ(GetProcAddress(module, "fvtesthello"), nullptr) << "export names keep their case";

  // Registration can also add an export to a library that already exists.
  pal::register_builtin_export(L"user32.dll", "RegisterDeviceNotificationW", reinterpret_cast<FARPROC>(&test_export));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "RegisterDeviceNotificationW")),
            reinterpret_cast<void*>(&test_export));
}

// Started with LD_LIBRARY_PATH naming the stray folder, and run from inside
// it: neither may decide what a bare name loads.
FV_TEST_CHILD(bare_names) {
  // The child reports through its exit code, a different one for each step, so the parent's
  // failure message shows which check went wrong.
  if (chdir(FVMODTEST_STRAY_DIR) != 0) return 10;
  for (const wchar_t* name : {L"fvmodtest_stray.dll", L"libfvmodtest_stray.so", L".\\fvmodtest_stray.dll"}) {
    if (LoadLibraryW(name) != nullptr) return 11;
    if (GetLastError() != static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) return 12;
  }
  // The package's library must still load from the stray folder, which shows that the refusals
  // above are not a general failure to load.
  HMODULE alpha = LoadLibraryW(L"fvmodtest_alpha.dll");
  if (!alpha) return 13;
  if (origin_of(alpha) != "package") return 14;
  // The stray library itself loads by its absolute path.
  HMODULE stray = LoadLibraryW(pal::from_utf8(fvmodtest::stray_library()).c_str());
  if (!stray || origin_of(stray) != "stray") return 15;
  return 0;
}

TEST(LibrarySearch, NeverUsesTheSearchPathOrTheCurrentFolder) {
  // Set before the child starts, because the dynamic loader reads this variable at program start;
  // changing it in a running process would test nothing.
  ASSERT_EQ(setenv("LD_LIBRARY_PATH", FVMODTEST_STRAY_DIR, 1), 0);
  pid_t child = fvtest::spawn_child("bare_names");
  // Removed before the assertion below, which may leave the test early, so that later tests and
  // children do not inherit it.
  unsetenv("LD_LIBRARY_PATH");
  ASSERT_GT(child, 0);
  EXPECT_EQ(fvtest::wait_child(child), 0);
}

}  // namespace
