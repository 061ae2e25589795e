// The five property-page exports over the page manager, with a scripted HAL
// class registered in the test process.
#include <QCheckBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pal/com/guid.h"
#include "pal/testing/testing.h"
#include "panel/module.h"
#include "panel/prop_page_manager.h"
#include "panel/tests/panel_test_support.h"

extern "C" {
// These prototypes repeat the exports by hand. With C linkage the linker does not compare
// parameter lists, so a changed signature must be changed here too.
int GetHWPPCount();
int GetHWPPName(int page, BSTR* name);
int CreateHWPropPage(int page, HINSTANCE instance, HWND pageWindow, void* context, LPCOLESTR halClassId,
                     LPCWSTR halClsidText, FvPropPageChanged callback);
void DestroyHWPropPage(int page);
int ApplyChanges(int page);
}

namespace {

using fvcptest::App;
using fvcptest::ScriptedHal;

constexpr const wchar_t* kHalClass = L"{5D2C3B4A-1111-4E5F-9A8B-7C6D5E4F3A21}";
constexpr const wchar_t* kDeviceClsid = L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}";

// The scripted HAL objects the class made, in order.
std::vector<ScriptedHal*> g_made;
// Results for the open call of HAL objects still to be made, taken from the front, one per object.
// Once the list is empty, opening succeeds.
std::vector<HRESULT> g_openResults;

// The class factory's creator. The object begins with the creation reference, gains one for g_made
// and one for the caller through QueryInterface, and then loses the first. It therefore outlives
// the panel's release, and a test can still read its calls.
HRESULT MakeHal(IUnknown*, REFIID iid, void** out) {
  IKPXHAL* hal = nullptr;
  const HRESULT hr = pal::com::ComObject<ScriptedHal>::create(nullptr, IID_IKPXHAL, reinterpret_cast<void**>(&hal));
  if (FAILED(hr)) return hr;
  auto* object = static_cast<ScriptedHal*>(hal);
  if (!g_openResults.empty()) {
    object->results[KPXHAL_CC_OPEN_SCANNER] = g_openResults.front();
    g_openResults.erase(g_openResults.begin());
  }
  object->texts[KPXHAL_CC_GET_SUPPORTED] = fvcptest::SettingsXml();
  object->AddRef();  // kept for the test to look at
  g_made.push_back(object);
  const HRESULT answer = hal->QueryInterface(iid, out);
  hal->Release();
  return answer;
}

class Provider : public ::testing::Test {
 protected:
  // The class must be registered before a page is created, because the page finds its HAL through
  // the class id. The device key and the model folder are likewise in place first.
  void SetUp() override {
    App();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(pal::com::ClassFactory::create(&MakeHal, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(kHalClass, &clsid), S_OK);
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
    // The registration holds its own reference to the factory until it is revoked, so the local
    // one can go.
    factory->Release();
    fvcptest::WriteDeviceKey(L"0000", {{L"HAL_CLSID", kDeviceClsid}, {L"HAL_MODEL", L"FV7310"}});
    std::filesystem::create_directories(fvcptest::NativeModelFolder(L"FV7310"));
    // The sheet starts smaller than a page needs, which gives the growth check in the opening test
    // something to prove.
    sheet_.resize(200, 150);
    for (int i = 0; i < 3; ++i) {
      windows_[i] = new QWidget;
      tabs_->addTab(windows_[i], QString::number(i));
    }
    auto* layout = new QVBoxLayout(&sheet_);
    layout->addWidget(tabs_);
  }
  // The pages go first, since they hold the HAL; then the class, then the test's own references,
  // and COM last. Destroying a page that was never opened does nothing, so the loop need not know
  // which ones a test made.
  void TearDown() override {
    for (int page = 0; page < 3; ++page) DestroyHWPropPage(page);
    CoRevokeClassObject(cookie_);
    for (ScriptedHal* made : g_made) made->Release();
    g_made.clear();
    g_openResults.clear();
    CoUninitialize();
  }
  int Create(int page) {
    // The remainder keeps the window index valid for the out-of-range page a test asks for: page 3
    // uses window 0.
    return CreateHWPropPage(page, nullptr, reinterpret_cast<HWND>(windows_[page % 3]), &changes_, kHalClass,
                            kDeviceClsid, &Changed);
  }
  // The context is the address of changes_, so the reported values add up there across all pages
  // of a test.
  static void Changed(void* context, int changed) { *static_cast<int*>(context) += changed; }

  // This member comes before the widgets because members are built in order, and a QWidget cannot
  // be constructed without a QApplication.
  QApplication& app_ = App();
  DWORD cookie_ = 0;
  QWidget sheet_;
  QTabWidget* tabs_ = new QTabWidget(&sheet_);
  QWidget* windows_[3] = {};
  int changes_ = 0;
};

TEST_F(Provider, CountsThreePagesAndNamesOnlyThose) {
  EXPECT_EQ(GetHWPPCount(), 3);
  const wchar_t* names[] = {L"Device settings", L"Driver settings", L"HW IP"};
  for (int page = 0; page < 3; ++page) {
    BSTR name = nullptr;
    ASSERT_EQ(GetHWPPName(page, &name), 1);
    EXPECT_EQ(std::wstring(name), names[page]);
    SysFreeString(name);
  }
  // This is no valid string, only a recognisable pointer. If a refused call wrote to its output,
  // even a null, the comparison below would fail.
  BSTR untouched = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(GetHWPPName(3, &untouched), 0);
  EXPECT_EQ(GetHWPPName(-1, &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
  EXPECT_EQ(Create(3), 0);
  // The bad page index is refused before a HAL object is made, so no scanner is opened for it.
  EXPECT_TRUE(g_made.empty());
  EXPECT_TRUE(PropPageManager().Pages().isEmpty());
}

TEST_F(Provider, OpensTheScannerOnceWithTheHalClsidDocumentAndClosesAfterTheLastPage) {
  ASSERT_EQ(Create(1), 1);
  ASSERT_EQ(Create(2), 1);
  // Both pages share one HAL object, and the open call is its very first call, ahead of any
  // settings request.
  ASSERT_EQ(g_made.size(), 1u);
  ScriptedHal* hal = g_made[0];
  ASSERT_EQ(hal->CountOf(KPXHAL_CC_OPEN_SCANNER), 1);
  EXPECT_EQ(hal->calls[0].code, KPXHAL_CC_OPEN_SCANNER);
  EXPECT_EQ(hal->calls[0].xmlIn, std::wstring(L"<HAL_CLSID>\r\n\t") + kDeviceClsid + L"\r\n</HAL_CLSID>");
  EXPECT_EQ(PropPageManager().Pages().size(), 2);
  // The page fills the sheet's page window with a margin of 6.
  QWidget* wrapper = windows_[2]->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->pos(), QPoint(6, 6));
  EXPECT_GT(wrapper->width(), 100);
  // The 12 is the margin of 6 on both sides. The minimum size is what makes the layout above the
  // page window grow.
  EXPECT_EQ(windows_[2]->minimumSize(), wrapper->size() + QSize(12, 12));
  // The sheet grew so that its tab control holds the page.
  sheet_.show();
  QCoreApplication::processEvents();
  // The page is brought to the front and the events are processed, so the layout has run before
  // the sizes are compared.
  tabs_->setCurrentIndex(2);
  QCoreApplication::processEvents();
  EXPECT_GE(windows_[2]->width(), wrapper->width() + 12);
  EXPECT_GE(windows_[2]->height(), wrapper->height() + 12);

  // A page that is not open changes nothing.
  DestroyHWPropPage(0);
  EXPECT_EQ(PropPageManager().Pages().size(), 2);
  DestroyHWPropPage(1);
  EXPECT_EQ(hal->CountOf(KPXHAL_CC_CLOSE_SCANNER), 0);
  EXPECT_EQ(hal->CountOf(-1), 0);
  // Destroying the last page must add exactly two calls, the unlock and then the close. Comparing
  // with the earlier count catches a call too many as well as the wrong order.
  const std::size_t before = hal->calls.size();
  DestroyHWPropPage(2);
  ASSERT_EQ(hal->calls.size(), before + 2);
  EXPECT_EQ(hal->calls[before].code, -1);  // UnlockScanner
  EXPECT_EQ(hal->calls[before + 1].code, KPXHAL_CC_CLOSE_SCANNER);
  EXPECT_EQ(PropPageManager().Hal(), nullptr);
  EXPECT_TRUE(PropPageManager().Pages().isEmpty());
}

TEST_F(Provider, AFailedOpenCreatesNoPageAndTheNextPageTriesAgain) {
  // The first HAL object made will report busy and the second will open.
  g_openResults = {KPXHAL_RESULT_BUSY, S_OK};
  EXPECT_EQ(Create(2), 0);
  EXPECT_TRUE(PropPageManager().Pages().isEmpty());
  EXPECT_EQ(PropPageManager().Hal(), nullptr);
  EXPECT_EQ(Create(2), 1);
  // The object whose open failed is not reused: the second attempt makes a new one, and the
  // manager then holds that one.
  ASSERT_EQ(g_made.size(), 2u);
  EXPECT_EQ(g_made[1]->CountOf(KPXHAL_CC_OPEN_SCANNER), 1);
  EXPECT_EQ(PropPageManager().Hal(), static_cast<IKPXHAL*>(g_made[1]));
}

// A HAL that cannot be created is treated differently from one that fails to open: the page
// appears, but with a null HAL. The second call covers text that is no class id, together with a
// null context and callback.
TEST_F(Provider, AClassThatCannotBeCreatedStillGivesAPageWithoutAHal) {
  const int made = CreateHWPropPage(2, nullptr, reinterpret_cast<HWND>(windows_[2]), &changes_,
                                    L"{00000000-0000-0000-0000-0000000000AA}", kDeviceClsid, &Changed);
  EXPECT_EQ(made, 1);
  ASSERT_EQ(PropPageManager().Pages().size(), 1);
  EXPECT_EQ(PropPageManager().Pages()[0]->Hal(), nullptr);
  EXPECT_EQ(CreateHWPropPage(1, nullptr, reinterpret_cast<HWND>(windows_[1]), nullptr, L"not a clsid",
                             kDeviceClsid, nullptr),
            1);
}

TEST_F(Provider, AppliesOnlyThePagesOfTheGivenIndex) {
  ASSERT_EQ(Create(2), 1);
  RPScannerQTModule* hwip = PropPageManager().Pages()[0];
  // Clearing the boxes reports changes through the callback but writes nothing yet; HWIP_ACD stays
  // absent until page 2 is applied.
  for (QCheckBox* box : hwip->findChildren<QCheckBox*>()) box->setChecked(false);
  EXPECT_GT(changes_, 0);
  // Applying an index with no open page, here 1 and later 7, still returns 1, so the return value
  // does not tell whether anything was written.
  EXPECT_EQ(ApplyChanges(1), 1);
  EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"HWIP_ACD"), L"");
  EXPECT_EQ(ApplyChanges(7), 1);
  EXPECT_EQ(ApplyChanges(2), 1);
  EXPECT_EQ(fvcptest::ReadHWProps(L"FV7310", L"HWIP_ACD"), L"0");
}

// The page names in the locale the child was started with, one a line.
FV_TEST_CHILD(page_names) {
  fvcptest::App();
  std::ofstream out(args.at(0));
  for (int page = 0; page < 3; ++page) {
    BSTR name = nullptr;
    // The exit code carries the failure to the parent, which expects 0.
    if (GetHWPPName(page, &name) != 1) return 1;
    out << QString::fromWCharArray(name).toStdString() << "\n";
    SysFreeString(name);
  }
  return 0;
}

// Each locale gets a child process, because the application is made once per process and would
// keep the language it started with. The child inherits the variables, so they are set before it
// is spawned.
std::string NamesInLocale(const char* locale) {
  const std::string file = fvtest::root() + "/names-" + locale;
  setenv("LC_ALL", locale, 1);
  setenv("LANG", locale, 1);
  const pid_t child = fvtest::spawn_child("page_names", {file});
  unsetenv("LC_ALL");
  EXPECT_EQ(fvtest::wait_child(child, 30000), 0);
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ProviderLocale, ChoosesTheCataloguesByTheLocalesLanguage) {
  EXPECT_EQ(NamesInLocale("ja_JP.UTF-8"), "Device settings\nDriver settings\nHW IP\n");
  EXPECT_EQ(NamesInLocale("C"), "Device settings\nDriver settings\nHW IP\n");
  const std::string french = NamesInLocale("fr_CA.UTF-8");
  // A Canadian French locale gets the French names, so the region does not have to match a
  // catalogue. Japanese, like the C locale, falls back to English.
  EXPECT_EQ(french, "Paramètres du périphérique\nParamètres du pilote\nTraitement d'image matériel\n");
  const std::string german = NamesInLocale("de_DE.UTF-8");
  EXPECT_EQ(german, "Geräteeinstellungen\nTreibereinstellungen\nHardware-Bildverarbeitung\n");
}

}  // namespace
