// The per-device identity from the program's file name.
#include <gtest/gtest.h>

#include "hal/service/module_identity.h"
#include "hal/service/public/kpxhal_classes.h"

namespace {

using kpxhal::IdentityFromFileName;
using kpxhal::ModuleIdentity;

// Expected outcome for one path. An instance of -1 goes with a result of -1, but the index can be
// filled even then, as in the row ending in _0001_x.
struct Case {
  const wchar_t* path;
  int result;
  int instance;
  const wchar_t* index;
  const wchar_t* serviceName;
};

// The rows pin down the parsing: the index is cut to four characters (00012 gives 0001) and left
// empty when shorter (12), which is no failure; the instance is one digit, so 45 gives 4.
TEST(ModuleIdentity, FileNameTable) {
  const Case cases[] = {
      {L"C:\\Program Files (x86)\\Corvantis\\FV7310\\FV7310HS_0003_7.exe", 0, 7, L"0003", L"FV7310HS_0003_7"},
      {L"C:\\Corvantis\\FV7310HS_0001_0.exe", 0, 0, L"0001", L"FV7310HS_0001_0"},
      {L"C:\\dir\\FV7310HS.exe", -1, -1, L"", L"FV7310HS"},
      {L"C:\\dir\\FV7310HS_0001.exe", -1, -1, L"", L"FV7310HS_0001"},
      // Only the file name counts: the folder's underscore neither selects
      // a class nor becomes the index.
      {L"C:\\my_dir\\FV7310HS_0001.exe", -1, -1, L"", L"FV7310HS_0001"},
      {L"C:\\my_dir_x\\FV7310HS.exe", -1, -1, L"", L"FV7310HS"},
      {L"C:\\dir\\FV7310HS_12_3.exe", 0, 3, L"", L"FV7310HS_12_3"},
      {L"C:\\dir\\FV7310HS_00012_3.exe", 0, 3, L"0001", L"FV7310HS_00012_3"},
      {L"C:\\dir\\FV7310HS_0001_x.exe", -1, -1, L"0001", L"FV7310HS_0001_x"},
      {L"C:\\dir\\FV7310HS_0001_45.exe", 0, 4, L"0001", L"FV7310HS_0001_45"},
      {L"C:\\dir\\FV7310HS_0001_.exe", -1, -1, L"0001", L"FV7310HS_0001_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + std::wcslen(c.path)));
    // A new identity for each row, so no field can pass on a value left by the row before.
    ModuleIdentity id;
    EXPECT_EQ(IdentityFromFileName(c.path, id), c.result);
    EXPECT_EQ(id.instanceNumber, c.instance);
    EXPECT_EQ(id.classIndex, c.index);
    EXPECT_EQ(id.serviceName, c.serviceName);
    if (c.result == 0) {
      // The instance is an index into the class table, so it is used only on success; -1 cast to
      // size_t would reach far outside it.
      EXPECT_EQ(id.clsid, kpxhal::kHalClasses[static_cast<std::size_t>(c.instance)].clsid);
      EXPECT_EQ(id.instanceText, std::to_wstring(c.instance));
    } else {
      EXPECT_EQ(id.clsid, GUID{});
    }
    // The module path follows the index, not the result: FV7310HS_12_3 succeeds and still has no
    // path.
    EXPECT_EQ(id.modulePath.empty(), std::wstring(c.index).empty());
  }
}

TEST(ModuleIdentity, SelectsClassAppIdAndDeviceKey) {
  ModuleIdentity id;
  ASSERT_EQ(IdentityFromFileName(L"C:\\Corvantis\\FV7310\\FV7310HS_0003_7.exe", id), 0);
  EXPECT_EQ(id.clsidText, L"{5C0B4DC1-A150-4207-AEA4-84B59B2A3700}");
  EXPECT_EQ(id.appIdText, L"{67C4924B-C6D3-4e7b-86D1-6608C5E62108}");
  // The key ends in the index 0003 from the file name, while the instance 7 selects the class.
  EXPECT_EQ(id.deviceKeyPath,
            L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003");
  EXPECT_EQ(id.modulePath, L"C:\\Corvantis\\FV7310\\FV7310HS_0003_7.exe");
  EXPECT_EQ(id.baseName, L"FV7310HS_0003_7");
}

}  // namespace
