// The property sheet over the panel, with a scripted HAL class registered in
// the test process: the pages it asks for, its Apply button and its close.
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>

#include "pal/com/guid.h"
#include "panel/tests/panel_test_support.h"
#include "tools/property-sheet/property_sheet.h"

namespace {

using fvcptest::ScriptedHal;

// Both the class registration and the device keys use this id, which is how the panel under test
// ends up with the scripted HAL.
constexpr const wchar_t* kHalClass = L"{6A1B2C3D-2222-4E5F-9A8B-7C6D5E4F3A21}";
ScriptedHal* g_hal = nullptr;

// Creator function for the class factory. The reference from create is released at the end, so
// what remains is the one g_hal holds and the one the caller got through QueryInterface. If that
// query fails, the object still lives through g_hal.
HRESULT MakeHal(IUnknown*, REFIID iid, void** out) {
  IKPXHAL* hal = nullptr;
  const HRESULT hr = pal::com::ComObject<ScriptedHal>::create(nullptr, IID_IKPXHAL, reinterpret_cast<void**>(&hal));
  if (FAILED(hr)) return hr;
  g_hal = static_cast<ScriptedHal*>(hal);
  g_hal->texts[KPXHAL_CC_GET_SUPPORTED] = fvcptest::SettingsXml();
  g_hal->AddRef();  // kept for the test to look at
  const HRESULT answer = hal->QueryInterface(iid, out);
  hal->Release();
  return answer;
}

class Sheet : public ::testing::Test {
 protected:
  // COM has to be started before the factory can be registered. The registration keeps its own
  // reference to the factory, so the local one is released here.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(pal::com::ClassFactory::create(&MakeHal, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(kHalClass, &clsid), S_OK);
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
    factory->Release();
  }
  // The class is revoked and the kept HAL released while COM is still running. g_hal is null in a
  // test that never created a HAL.
  void TearDown() override {
    CoRevokeClassObject(cookie_);
    if (g_hal) g_hal->Release();
    g_hal = nullptr;
    CoUninitialize();
  }
  // Qt needs the application object before the first widget, so the fixture obtains it as a
  // member, ahead of the test body.
  QApplication& app_ = fvcptest::App();
  DWORD cookie_ = 0;
};

TEST_F(Sheet, FindsThePanelByTheDeviceKeyAndShowsItsPages) {
  std::string error;
  // The class key does not exist yet, so FindDevice fails at opening it, with a different message
  // from the one for a key without a panel.
  EXPECT_FALSE(fvsheet::FindDevice(L"", &error));
  EXPECT_NE(error.find("no still-image device"), std::string::npos) << error;
  fvcptest::WriteDeviceKey(L"0000", {{L"SymbolicName", L"\\\\?\\usb#other"}});
  fvcptest::WriteDeviceKey(L"0001", {{L"HAL_CLSID", kHalClass},
                                     {L"CONFIG_UI", L"FV7310CP.dll"},
                                     {L"HAL_MODEL", L"FV7310"},
                                     {L"FriendlyName", L"Oradel Folivar 7310"},
                                     {L"SymbolicName", L"\\\\?\\USB#VID_3A6C&PID_3A21#X"}});
  std::filesystem::create_directories(fvcptest::NativeModelFolder(L"FV7310"));
  // Key 0000 matches this path but has no CONFIG_UI, so it is passed over, and 0001 has another
  // path.
  EXPECT_FALSE(fvsheet::FindDevice(L"\\\\?\\usb#other", &error));
  // The path is in lower case while the key has it in upper case; the match must ignore case.
  const auto entry = fvsheet::FindDevice(L"\\\\?\\usb#vid_3a6c&pid_3a21#x", &error);
  ASSERT_TRUE(entry) << error;
  EXPECT_EQ(entry->configUi, L"FV7310CP.dll");

  {
    fvsheet::PropertySheet sheet(*entry);
    ASSERT_TRUE(sheet.Open(&error)) << error;
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Oradel Folivar 7310 Properties"));
    ASSERT_EQ(sheet.Tabs()->count(), 3);
    EXPECT_EQ(sheet.Tabs()->tabText(0), QStringLiteral("Device settings"));
    EXPECT_EQ(sheet.Tabs()->tabText(1), QStringLiteral("Driver settings"));
    EXPECT_EQ(sheet.Tabs()->tabText(2), QStringLiteral("HW IP"));
    ASSERT_NE(g_hal, nullptr);
    // Three pages were made, yet the scanner may be opened just once.
    EXPECT_EQ(g_hal->CountOf(KPXHAL_CC_OPEN_SCANNER), 1);
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());

    // A change enables Apply; Apply writes the page and disables it again.
    QCheckBox* box = sheet.Tabs()->widget(2)->findChild<QCheckBox*>(QStringLiteral("m_chkDriverHWIP_ACD"));
    ASSERT_NE(box, nullptr);
    // Qt signals a toggle only when the state really changes, so the next check also depends on
    // the page having filled this box as checked.
    box->setChecked(false);
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    sheet.ApplyButton()->click();
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"HWIP_ACD"), L"0");
    // The setting that was not touched keeps its value.
    EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"HWIP_SB"), L"1");

    // Closing the sheet closes the scanner once.
    sheet.Close();
    EXPECT_EQ(g_hal->CountOf(-1), 1);
    EXPECT_EQ(g_hal->CountOf(KPXHAL_CC_CLOSE_SCANNER), 1);
    EXPECT_EQ(sheet.Tabs()->count(), 0);
  }
  // The sheet's destructor has called Close a second time by now, and the count must not grow. The
  // HAL can still be asked because g_hal holds a reference.
  EXPECT_EQ(g_hal->CountOf(KPXHAL_CC_CLOSE_SCANNER), 1);
}

// FindDevice reads only the registry, so a key naming a library that does not exist is still
// found; the failure must come from Open, before a tab is added.
TEST_F(Sheet, ReportsAPanelThatCannotBeLoaded) {
  fvcptest::WriteDeviceKey(L"0000", {{L"HAL_CLSID", kHalClass}, {L"CONFIG_UI", L"NoSuchPanel.dll"}});
  std::string error;
  const auto entry = fvsheet::FindDevice(L"", &error);
  ASSERT_TRUE(entry) << error;
  fvsheet::PropertySheet sheet(*entry);
  EXPECT_FALSE(sheet.Open(&error));
  EXPECT_EQ(error, "cannot load the configuration panel NoSuchPanel.dll");
  EXPECT_EQ(sheet.Tabs()->count(), 0);
}

}  // namespace
