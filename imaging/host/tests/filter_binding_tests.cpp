// The host's binding of the filter library: all 27 exports or nothing, a
// start failure refused without ImgFltTerminate, one binding however often it
// is asked for.
#include <gtest/gtest.h>

#include <string>

#include "imaging/host/filter_binding.h"
#include "pal/base/utf.h"
#include "pal/paths/environment.h"

namespace {

std::wstring fake(const char* variant) {
  return pal::from_utf8(std::string(FAKES_DIR) + "/" + variant + "/FvImgPro.dll");
}

template <class F>
F bound(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

TEST(FilterBinding, CompleteLibraryBindsOnceAndUnbinds) {
  keenra::FilterLibraryEntryPoints binding;
  ASSERT_TRUE(keenra::BindFilterLibrary(binding, fake("full")));
  for (FARPROC entry : binding.entries) EXPECT_NE(entry, nullptr);
  HMODULE first = binding.module;
  EXPECT_TRUE(keenra::BindFilterLibrary(binding, fake("full")));
  EXPECT_EQ(binding.module, first);
  // Keep the library loaded to read its counter after the unbinding.
  HMODULE keep = LoadLibraryW(fake("full").c_str());
  keenra::UnbindFilterLibrary(binding);
  EXPECT_EQ(binding.module, nullptr);
  EXPECT_EQ(bound<int (*)()>(keep, "FakeFilterTerminateCalls")(), 1);
  FreeLibrary(keep);
}

TEST(FilterBinding, LibraryWithoutItsLastExportIsRefused) {
  keenra::FilterLibraryEntryPoints binding;
  EXPECT_FALSE(keenra::BindFilterLibrary(binding, fake("partial")));
  EXPECT_EQ(binding.module, nullptr);
  for (FARPROC entry : binding.entries) EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(GetModuleHandleW(fake("partial").c_str()), nullptr) << "the refused library stays loaded";
}

TEST(FilterBinding, StartFailureIsRefusedWithoutTerminate) {
  HMODULE keep = LoadLibraryW(fake("full").c_str());
  ASSERT_NE(keep, nullptr);
  auto script = bound<void (*)(int, int)>(keep, "FakeFilterScript");
  auto terminates = bound<int (*)()>(keep, "FakeFilterTerminateCalls");
  for (auto [init, wait] : {std::pair{11, 0}, std::pair{0, 13}}) {
    script(init, wait);
    keenra::FilterLibraryEntryPoints binding;
    EXPECT_FALSE(keenra::BindFilterLibrary(binding, fake("full"))) << init << " " << wait;
    EXPECT_EQ(binding.module, nullptr);
  }
  EXPECT_EQ(terminates(), 0);
  FreeLibrary(keep);
}

TEST(FilterBinding, MissingLibraryIsRefused) {
  keenra::FilterLibraryEntryPoints binding;
  // A name no library folder holds either: the loader looks for a missing
  // file's name in its own folders too, where the package's library lies.
  EXPECT_FALSE(keenra::BindFilterLibrary(
      binding, pal::from_utf8(std::string(FAKES_DIR) + "/missing/NoSuchFilterLibrary.dll")));
  keenra::UnbindFilterLibrary(binding);  // nothing bound: nothing done
  EXPECT_EQ(binding.module, nullptr);
}

}  // namespace

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buffer[4096] = {};
  const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return n ? std::wstring(buffer, n) : std::wstring();
}

TEST(FilterBinding, MakerFolderGoesOnPathOncePerProcess) {
  SetEnvironmentVariableW(L"TES_PATH_SET", nullptr);
  SetEnvironmentVariableW(L"Path", L"C:\\Windows");
  keenra::put_maker_folder_on_path();
  const std::wstring first = env(L"Path");
  EXPECT_EQ(first.rfind(L"\\Corvantis\\;C:\\Windows"), first.size() - std::wstring(L"\\Corvantis\\;C:\\Windows").size())
      << first;
  EXPECT_EQ(env(L"TES_PATH_SET"), L"true");
  keenra::put_maker_folder_on_path();
  EXPECT_EQ(env(L"Path"), first);
}

}  // namespace
