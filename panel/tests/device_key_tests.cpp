// The device key lookup, the model folder, HWProps.ini, the firmware-check
// setting and the process launcher.
#include <filesystem>

#include "pal/registry/registry.h"
#include "panel/module.h"
#include "panel/system_services.h"
#include "panel/tests/panel_test_support.h"

namespace {

using fvcptest::App;

// The upper-case hex letters matter: the lookup test lower-cases this value to get a GUID that
// must find no key.
constexpr const wchar_t* kClsid = L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}";

// Three keys stand in the way of a careless lookup: 0000 has another GUID, 0001 has no HAL_CLSID
// at all, and 0002 matches. The search has to pass over the first two, and a missing HAL_CLSID
// must neither match nor end it.
TEST(FindDeviceKey, PicksTheKeyWhoseHalClsidMatchesExactly) {
  App();
  fvcptest::WriteDeviceKey(L"0000", {{L"HAL_CLSID", L"{11111111-2222-3333-4444-555555555555}"},
                                     {L"FriendlyName", L"Other scanner"}});
  fvcptest::WriteDeviceKey(L"0001", {{L"FriendlyName", L"No HAL"}});
  const std::wstring path = fvcptest::WriteDeviceKey(
      L"0002", {{L"HAL_CLSID", kClsid}, {L"FriendlyName", L"Oradel Folivar 7310 #2"}, {L"HAL_MODEL", L"FV7310"}});
  RPScannerQTModule module;
  QString guid = QString::fromWCharArray(kClsid);
  module.setGuid(guid);
  EXPECT_EQ(module.DeviceKeyPath(), path);
  EXPECT_TRUE(module.DeviceKeyPath().ends_with(L"\\0002"));
  EXPECT_EQ(module.FriendlyName(), L"Oradel Folivar 7310 #2");
  EXPECT_EQ(module.HalModel(), L"FV7310");
  // The model folder is derived from HAL_MODEL and ends with a backslash, so a file name can be
  // appended directly.
  EXPECT_TRUE(module.ModelFolder().ends_with(L"\\Corvantis\\FV7310\\")) << module.ModelFolder();
  EXPECT_EQ(module.GetDeviceKeyValue(L"Missing"), L"");

  // The comparison is exact: the same GUID in lower case finds no key.
  QString lower = guid.toLower();
  // The module has just answered for the matching GUID, so this also shows that setGuid leaves no
  // earlier path, name or model behind.
  module.setGuid(lower);
  EXPECT_EQ(module.DeviceKeyPath(), L"");
  EXPECT_EQ(module.FriendlyName(), L"");
  EXPECT_EQ(module.HalModel(), L"");
}

TEST(HWProps, IsReadAndWrittenInTheModelFolderAndNeverWithoutAModel) {
  App();
  fvcptest::WriteDeviceKey(L"0000", {{L"HAL_CLSID", kClsid}, {L"HAL_MODEL", L"FV7310"}});
  RPScannerQTModule module;
  // Before setGuid and for an unknown device: defaults, and no file anywhere.
  EXPECT_EQ(module.ReadHWPropsInt(L"HWIP_ACD", 7), 7);
  // Without a model the write reports failure through its result, while the reads quietly give the
  // caller's default.
  EXPECT_FALSE(module.WriteHWPropsInt(L"HWIP_ACD", 0));
  QString unknown = QStringLiteral("{99999999-0000-0000-0000-000000000000}");
  module.setGuid(unknown);
  EXPECT_TRUE(module.HWPropsPath().empty());
  EXPECT_FALSE(module.WriteHWPropsString(L"DriversProfile", L"x"));
  EXPECT_EQ(module.ReadHWPropsString(L"DriversProfile", L"@Last@used@"), L"@Last@used@");
  // An empty model name gives this folder, so the refused writes above must not have left a file
  // here either.
  EXPECT_FALSE(std::filesystem::exists(fvcptest::NativeModelFolder(L"") + "HWProps.ini"));

  QString guid = QString::fromWCharArray(kClsid);
  module.setGuid(guid);
  // The folder is made first, so the writes below do not depend on the module creating it.
  std::filesystem::create_directories(fvcptest::NativeModelFolder(L"FV7310"));
  // Numbers always go into [TWAIN].
  EXPECT_TRUE(module.WriteHWPropsInt(L"HWIP_BDR", 1, L"Other"));
  EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"HWIP_BDR"), L"1");
  // An empty stored string counts as no value: the write succeeds, yet the next read returns the
  // caller's default.
  EXPECT_TRUE(module.WriteHWPropsString(L"DriversProfile", L""));
  EXPECT_EQ(module.ReadHWPropsString(L"DriversProfile", L"@Last@used@"), L"@Last@used@");
  // A stored 0 is a real value and beats the default of 1; HWIP_RB was not written, so its default
  // comes back.
  fvcptest::WriteHWProps(L"FV7310", L"HWIP_SB", L"0");
  EXPECT_EQ(module.ReadHWPropsInt(L"HWIP_SB", 1), 0);
  EXPECT_EQ(module.ReadHWPropsInt(L"HWIP_RB", 1), 1);
}

TEST(FirmwareCheck, IsOffOnlyForNotAsking2UnderTheTrimmedFriendlyName) {
  App();
  // With '#' at index p, the name is cut to its first p - 1 characters, which drops the character
  // before '#' too, whatever it is. "ab#c" has p = 2 and gives "a". At p = 0 or 1, as in "#2
  // scanner" and "a#b", the name stays whole.
  const struct {
    const wchar_t* name;
    const wchar_t* trimmed;
  } names[] = {{L"Oradel Folivar 7310 #2", L"Oradel Folivar 7310"},
               {L"Oradel Folivar 7310", L"Oradel Folivar 7310"},
               {L"#2 scanner", L"#2 scanner"},
               {L"a#b", L"a#b"},
               {L"ab#c", L"a"},
               {L"", L""}};
  for (const auto& n : names) EXPECT_EQ(CRPScannerQTModuleBase::TrimmedFriendlyName(n.name), n.trimmed) << n.name;

  fvcptest::WriteDeviceKey(L"0000", {{L"HAL_CLSID", kClsid}, {L"FriendlyName", L"Oradel Folivar 7310 #2"}});
  RPScannerQTModule module;
  QString guid = QString::fromWCharArray(kClsid);
  module.setGuid(guid);
  // The key uses the trimmed name, so devices whose names differ only in a "#2" suffix share one
  // NotAsking value.
  const std::wstring key = L"Software\\Corvantis\\FWUpdater\\Oradel Folivar 7310";
  // No NotAsking value exists yet, and a missing value leaves the check on.
  EXPECT_TRUE(module.isFirmwareCheckEnabled());
  // The values on both sides of 2 keep the check on, so testing for non-zero or for "at least 2"
  // would be wrong.
  for (DWORD value : {0u, 1u, 3u}) {
    pal::reg::write_dword(HKEY_CURRENT_USER, key, L"NotAsking", value);
    EXPECT_TRUE(module.isFirmwareCheckEnabled()) << value;
  }
  module.setNotAsking(2);
  EXPECT_EQ(pal::reg::read_dword(HKEY_CURRENT_USER, key, L"NotAsking").value_or(0), 2u);
  EXPECT_FALSE(module.isFirmwareCheckEnabled());
  module.setNotAsking(0);
  EXPECT_TRUE(module.isFirmwareCheckEnabled());
}

TEST(RunProcessAndWait, BuildsTheCommandLineFromTheFileNameAndTheArguments) {
  // Only the file name of the program goes into the command line, without its folder. One space
  // separates it from the arguments, even if they already begin with one, and empty arguments
  // leave no trailing space.
  EXPECT_EQ(ProcessCommandLine(L"C:\\Program Files\\x\\prog.exe", L"1"), L"prog.exe 1");
  EXPECT_EQ(ProcessCommandLine(L"C:\\Program Files\\x\\prog.exe", L" 1"), L"prog.exe 1");
  EXPECT_EQ(ProcessCommandLine(L"C:\\Program Files\\x\\prog.exe", L""), L"prog.exe");
  // %s takes a wide string here, as in Microsoft's wide printf functions; standard C would expect
  // a narrow one.
  EXPECT_EQ(FormatWString(L"%d-%s", 7, L"x"), L"7-x");
}

TEST(RunProcessAndWait, GivesTheExitCodeOrTheStartError) {
  App();
  // Z: is the drive under which Wine shows the host's root folder, so this runs the host's shell
  // and expects its exit code unchanged.
  EXPECT_EQ(RunProcessAndWait(L"Z:\\bin\\sh", L"", L"-c \"exit 3\"", 0, 10), 3u);
  // A start error comes back through the same return value as an exit code, so the caller can tell
  // only that it is not 0.
  EXPECT_NE(RunProcessAndWait(L"Z:\\no\\such\\program", L"", L"", 0, 1), 0u);
}

}  // namespace
