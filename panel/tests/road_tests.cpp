// The whole road: the panel's pages against the HAL service started by
// activation, the driver library in it and the virtual scanner served by this
// test process; the two hosts as programs; and a change made through the
// panel read back by the next fv-scan.
#include <signal.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <fstream>

#include "panel/module.h"
#include "panel/prop_page_manager.h"
#include "panel/settings_xpath.h"
#include "panel/tests/panel_test_support.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/testing/testing.h"
#include "tools/scan/hal_session.h"
#include "tools/scan/host_setup.h"
#include "tools/scan/settings_edit.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"
#include "ui_RPScannerQTModuleConfigPanel.h"

extern "C" {
// Gives the plug-in's root object. The tests below delete it themselves.
QObject* qt_plugin_instance();
int CreateHWPropPage(int page, HINSTANCE instance, HWND pageWindow, void* context, LPCOLESTR halClassId,
                     LPCWSTR halClsidText, FvPropPageChanged callback);
void DestroyHWPropPage(int page);
int ApplyChanges(int page);
}

namespace {

// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The processes running a program file.
std::vector<pid_t> ProcessesOf(const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Under /proc only the entries named with digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // The link cannot be read when the process has just ended or belongs to another user; the
    // error code lets such entries be skipped without an exception.
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ec).string();
    // Linux appends this suffix to the link once the program file has been removed, so a process
    // that outlived its file is still found.
    if (!ec && (exe == program || exe == program + " (deleted)")) found.push_back(std::stoi(name));
  }
  return found;
}

class PanelRoad : public ::testing::Test {
 protected:
  // Builds the road from the device upwards: the scenario is loaded, the server starts serving it,
  // and only then is the HAL set up. The class id is read from the device key last, because every
  // test passes it to the HAL or the module.
  void SetUp() override {
    fvcptest::App();
    // Keeps real USB scanners out, so the tests deal with the virtual one.
    pal::devices::set_usb_backend_enabled(false);
    std::string error;
    // The two counts differ so that a mix-up of the counters would show; the configuration page
    // test expects exactly these numbers on its labels.
    auto parsed = fvvs::Scenario::parse(
        "sheets 2\ncounter name=ClearRollerScanCount value=4321\ncounter name=RollerScanCount value=98765\n", &error);
    ASSERT_TRUE(parsed) << error;
    ASSERT_TRUE(scanner_.set_scenario(std::move(*parsed), &error)) << error;
    ASSERT_TRUE(server_.start(&error)) << error;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // TearDown runs even after a failed assertion in SetUp, so this flag makes sure CoUninitialize
    // is called only to match a successful initialisation.
    initialised_ = true;
    ASSERT_TRUE(fvscan::SetUpHalRoad(L"", 0, setup_, &error)) << error;
    const std::wstring key = DeviceKey();
    ASSERT_FALSE(key.empty());
    halClsid_ = pal::reg::read_string(HKEY_LOCAL_MACHINE, key, L"HAL_CLSID").value_or(L"");
    ASSERT_FALSE(halClsid_.empty());
  }
  void TearDown() override {
    for (int page = 0; page < 3; ++page) DestroyHWPropPage(page);
    if (initialised_) CoUninitialize();
    // The HAL service is a separate process that can outlive COM in this one. It is found by the
    // path of its program copy and killed before the server it talks to stops.
    if (!setup_.copy.empty())
      for (pid_t pid : ProcessesOf(pal::to_native_path(setup_.copy))) kill(pid, SIGKILL);
    server_.stop();
  }
  // Gives the key's path only when HAL_CLSID can be read from it, and an empty string otherwise,
  // so callers can test whether a device is installed. Only instance 0000 is considered.
  static std::wstring DeviceKey() {
    const std::wstring root =
        L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
    return pal::reg::read_string(HKEY_LOCAL_MACHINE, root, L"HAL_CLSID") ? root : std::wstring();
  }
  // Returns the program's exit code, or -1 when it could not be started. Output and errors go to
  // files named after the run, which Out and Err read back; the wait is limited to two minutes.
  int Run(const std::string& exe, const std::vector<std::string>& args, const std::string& name) {
    const pid_t pid =
        fvtest::spawn_program(exe, args, fvtest::root() + "/" + name + ".out", fvtest::root() + "/" + name + ".err");
    return pid > 0 ? fvtest::wait_child(pid, 120000) : -1;
  }
  std::string Out(const std::string& name) { return Slurp(fvtest::root() + "/" + name + ".out"); }
  std::string Err(const std::string& name) { return Slurp(fvtest::root() + "/" + name + ".err"); }

  // The server refers to the scanner, so the scanner is declared first and destroyed last.
  fvvs::VirtualScanner scanner_;
  fvvs::DeviceServer server_{scanner_};
  fvscan::SetupResult setup_;
  std::wstring halClsid_;
  bool initialised_ = false;
};

TEST_F(PanelRoad, BothHostsShowThePanelAgainstTheScanner) {
  const std::string shots = fvtest::root() + "/shots";
  // The property sheet takes a folder and writes one picture per page into it, while the panel
  // host further down takes the name of a single file.
  ASSERT_EQ(Run(FV_PROPERTY_SHEET_EXE, {"--screenshot", shots}, "sheet"), 0) << Err("sheet");
  EXPECT_EQ(Out("sheet"), "page 0: Device settings\npage 1: Driver settings\npage 2: HW IP\n");
  for (const char* file : {"sheet-0.png", "sheet-1.png", "sheet-2.png"})
    EXPECT_GT(std::filesystem::file_size(shots + "/" + file), 1000u) << file;
  ASSERT_EQ(Run(FV_PANEL_HOST_EXE, {"--screenshot", shots + "/host.png"}, "host"), 0) << Err("host");
  // The host loads the panel the installer deployed beside the in-process HAL.
  EXPECT_NE(Out("host").find("Corvantis/FV7310/FV7310CP.dll"), std::string::npos) << Out("host");
  EXPECT_EQ(Err("host").find("did not open"), std::string::npos) << Err("host");
  EXPECT_GT(std::filesystem::file_size(shots + "/host.png"), 1000u);
}

// A scanning host hands its HAL to the plug-in: what the panel changes is in
// the host's current settings, which its next scan reads.
TEST_F(PanelRoad, AChangeMadeThroughThePlugInIsInTheHostsCurrentSettings) {
  const std::wstring inproc = pal::reg::read_string(HKEY_LOCAL_MACHINE, DeviceKey(), L"INPROC_CLSID").value_or(L"");
  fvscan::HalSession host;
  std::string error;
  ASSERT_TRUE(host.Create(inproc, &error)) << error;
  ASSERT_TRUE(host.Open(halClsid_, &error)) << error;
  // Fetches the settings afresh on each call. On failure it returns the error text, so a failed
  // comparison shows the reason.
  auto described = [&]() -> std::string {
    std::string e;
    const auto current = host.Document(KPXHAL_CC_GET_CURRENT, "current settings", &e);
    if (!current) return e;
    const auto chosen = fvscan::ReadChosenSettings(*current, &e);
    return chosen ? fvscan::DescribeSettings(*chosen) : e;
  };
  // The double-feed sensor is off at the start, so the description has no part about it. Turning
  // it on below adds "go on", and the queued change turns that into "stop".
  EXPECT_EQ(described(), "simplex, mono, 300 dpi, raw");

  QObject* instance = qt_plugin_instance();
  // The module is reached through its plug-in interface, the way a host that does not know the
  // concrete class would do it.
  auto* base = qobject_cast<IZelModuleBase*>(instance);
  ASSERT_NE(base, nullptr);
  QString guid = QString::fromStdWString(halClsid_);
  base->setGuid(guid);
  base->setModule_Instance(host.Hal());
  auto* module = qobject_cast<RPScannerQTModule*>(instance);
  ASSERT_NE(module, nullptr);
  // The module works on the host's own HAL rather than a second session, which is why its changes
  // appear in what the host reads.
  ASSERT_EQ(module->Hal(), host.Hal());
  const std::wstring values =
      L"/Scanner/DocumentSources/List/Item[@Type=\"ADF\"]/Sensors/List/Item[@ID=\"Ultrasonic\"]/IsEnabled/Enum/Value";
  EXPECT_EQ(module->EditSettings(
                [&](MSXML6StoreSTL& store) { return SelectEnumValue(store, values, ValueWithText(values, L"On")); }),
            S_OK);
  EXPECT_EQ(described(), "simplex, mono, 300 dpi, raw, double feeds: go on");
  // A slider's burst through the queue reaches the same settings.
  module->EnqueueSettingChange(
      QStringLiteral("/Scanner/DocumentSources/List/Item[@Type=\"ADF\"]/Sensors/List/Item[@ID=\"Ultrasonic\"]/"
                     "Action/Enum/Value"),
      QStringLiteral("IsCurrent"), QStringLiteral("false"));
  // The order of the two entries matters. The first clears IsCurrent on all the Value nodes and
  // this one sets it on Stop; swapped, the clearing would also undo the choice.
  module->EnqueueSettingChange(
      QStringLiteral("/Scanner/DocumentSources/List/Item[@Type=\"ADF\"]/Sensors/List/Item[@ID=\"Ultrasonic\"]/"
                     "Action/Enum/Value[.='Stop']"),
      QStringLiteral("IsCurrent"), QStringLiteral("true"));
  // Queued changes are sent later from the event loop, so the loop has to run before the settings
  // are read again.
  fvcptest::Pump(800);
  EXPECT_EQ(described(), "simplex, mono, 300 dpi, raw, double feeds: stop");
  // The module is deleted while host still exists, so the HAL it was given remains valid during
  // its clean-up.
  delete instance;
}

// The configuration page of the plug-in against the scanner: what it shows,
// and the lamp, counter and timeout actions reaching the device.
TEST_F(PanelRoad, TheConfigurationPagesActionsReachTheScanner) {
  const std::wstring inproc = pal::reg::read_string(HKEY_LOCAL_MACHINE, DeviceKey(), L"INPROC_CLSID").value_or(L"");
  fvscan::HalSession host;
  std::string error;
  ASSERT_TRUE(host.Create(inproc, &error)) << error;
  ASSERT_TRUE(host.Open(halClsid_, &error)) << error;
  QObject* instance = qt_plugin_instance();
  auto* module = qobject_cast<RPScannerQTModule*>(instance);
  ASSERT_NE(module, nullptr);
  QString guid = QString::fromStdWString(halClsid_);
  module->setGuid(guid);
  module->setModule_Instance(host.Hal());
  Ui::RPScannerQTModuleConfigPanel& ui = *module->CfgForm();
  EXPECT_EQ(ui.m_lblScnrCfgRollerCleanCtVal->text(), QStringLiteral("4321"));
  EXPECT_EQ(ui.m_lblScnrCfgRollerReplaceCtVal->text(), QStringLiteral("98765"));
  // Both counters start below their thresholds: 4321 against 5000 for cleaning and 98765 against
  // 200000 for replacing.
  EXPECT_EQ(module->CleanThreshold(), 5000);
  EXPECT_EQ(module->ReplaceThreshold(), 200000);

  // The command travels through the HAL to the virtual scanner, which lives in this process. Its
  // state can be read as soon as the call returns, with no waiting.
  module->Lamp(false);
  EXPECT_FALSE(scanner_.state().panel.awake);
  module->Lamp(true);
  EXPECT_TRUE(scanner_.state().panel.awake);

  // Each reset must touch its own counter only: after this one the roller count is still 98765,
  // and the second click brings it to 0.
  ui.m_btnScnrCfgRollerCleanCtReset->click();
  EXPECT_EQ(scanner_.state().counters.clear_roller, 0u);
  EXPECT_EQ(scanner_.state().counters.roller, 98765u);
  EXPECT_EQ(ui.m_lblScnrCfgRollerCleanCtVal->text(), QStringLiteral("0"));
  ui.m_btnScnrCfgRollerReplaceCtReset->click();
  EXPECT_EQ(scanner_.state().counters.roller, 0u);
  EXPECT_EQ(ui.m_lblScnrCfgRollerReplaceCtVal->text(), QStringLiteral("0"));

  // The new timeout is checked on both sides, in the scanner's sleep timer and in the spin box,
  // which must still show 25 after the set.
  ui.m_spnScnrCfgPwrSave->setValue(25);
  ui.m_btnScnrCfgTimeoutSet->click();
  EXPECT_EQ(scanner_.state().timers.sleep, 25u);
  EXPECT_EQ(ui.m_spnScnrCfgPwrSave->value(), 25);
  delete instance;
}

}  // namespace
