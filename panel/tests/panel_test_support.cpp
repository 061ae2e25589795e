/*
 * Stands in for a scanner in the panel's tests: it answers HAL calls from maps the test fills in,
 * and it writes the registry values and HWProps.ini entries that describe a device. A test scripts
 * results and texts, lets the panel run, then examines the recorded calls. A settings document the
 * HAL accepts replaces the one it hands out next, so successive edits build on each other. Modal
 * boxes and delayed work need a running event loop, which the last two helpers supply.
 */
#include "panel/tests/panel_test_support.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEventLoop>

#include <filesystem>

#include "driver/settings/machine_env.h"
#include "pal/paths/mapping.h"
#include "pal/profile/profile.h"
#include "pal/registry/registry.h"

namespace fvcptest {

// QApplication keeps references to argc and argv for its whole life, so these are static. The
// application is never deleted, which keeps it out of the destruction order of other statics.
QApplication& App() {
  static int argc = 1;
  static char name[] = "panel_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

HRESULT ScriptedHal::LockScanner(LONG, LONG* status, DWORD) {
  if (status) *status = 0;
  // The call is recorded before its result is looked up, so a lock scripted to fail still counts.
  calls.push_back({-2, L"", false});
  return results.count(-2) ? results[-2] : S_OK;
}

HRESULT ScriptedHal::UnlockScanner(LONG* status) {
  if (status) *status = 0;
  calls.push_back({-1, L"", false});
  return results.count(-1) ? results[-1] : S_OK;
}

HRESULT ScriptedHal::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  // A call lacking one of these three pointers fails without being recorded, so it does not show
  // in the counts.
  if (!strXMLOut || !pvBufIn || !pvBufOut) return E_FAIL;
  // Only the low byte selects the answer: 0x0105 is recorded and looked up as 5. Keys in results
  // and texts must therefore lie in 0 to 255, and the -1 and -2 of unlock and lock cannot collide
  // with a control code.
  const LONG code = lCC & 0xFF;
  // A null input document is recorded as an empty string, so the two look alike to a test.
  calls.push_back({code, strXMLIn ? std::wstring(strXMLIn) : std::wstring(), true, pvBufIn->vt,
                   pvBufIn->vt == VT_UI4 ? static_cast<unsigned long>(pvBufIn->ulVal) : 0ul});
  const HRESULT result = results.count(code) ? results[code] : S_OK;
  // The text is handed out even when the scripted result is a failure. The caller owns the new
  // BSTR; without a scripted text the output pointer is left untouched.
  if (texts.count(code)) {
    const std::wstring& text = texts[code];
    *strXMLOut = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  // What the HAL takes becomes its current settings.
  if (code == KPXHAL_CC_SET_CURRENT && result == S_OK && strXMLIn) texts[KPXHAL_CC_GET_SUPPORTED] = strXMLIn;
  return result;
}

int ScriptedHal::CountOf(LONG code) const {
  int count = 0;
  for (const HalCall& call : calls) count += call.code == code ? 1 : 0;
  return count;
}

CComPtr<IKPXHAL> MakeScriptedHal(ScriptedHal** object) {
  IKPXHAL* hal = nullptr;
  EXPECT_EQ(pal::com::ComObject<ScriptedHal>::create(nullptr, IID_IKPXHAL, reinterpret_cast<void**>(&hal)), S_OK);
  CComPtr<IKPXHAL> held;
  // Attach takes over the reference that creation gave, without adding one. The pointer stored in
  // object is only borrowed and lives as long as some reference to the HAL does.
  held.Attach(hal);
  if (object) *object = static_cast<ScriptedHal*>(hal);
  return held;
}

// The double-feed sensor starts Off with sensitivity 0 and the stream at 300, so a test that picks
// On or 200 makes a real change.
std::wstring SettingsXml(bool withMediaSensor) {
  std::wstring media = withMediaSensor ? L"<Item Name=\"Sensor\" ID=\"Media1\" Type=\"Media\"/>" : L"";
  return L"<Scanner Name=\"FV7310\"><DocumentSources><List>"
         L"<Item Name=\"DocumentSource\" Type=\"ADF\" ID=\"ADF\" IsSet=\"true\">"
         L"<Sensors><List>"
         L"<Item Name=\"Sensor\" ID=\"Ultrasonic\" Type=\"DFD\"><IsEnabled><Enum>"
         L"<Value IsCurrent=\"true\" IsDefault=\"true\">Off</Value><Value>On</Value></Enum></IsEnabled>"
         L"<Sensitivities><Range><Value Minimum=\"-1\" Maximum=\"1\" Step=\"1\" Default=\"0\">0</Value></Range>"
         L"</Sensitivities></Item>" +
         media +
         L"</List></Sensors>"
         L"<ImageSources><List><Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"><Streams><List>"
         L"<Item Name=\"Stream\" Type=\"Mono\" ID=\"Mono1\" IsSet=\"true\"><Resolutions><Enum>"
         L"<Value>200</Value><Value IsCurrent=\"true\" IsDefault=\"true\">300</Value></Enum></Resolutions>"
         L"</Item></List></Streams></Item></List></ImageSources>"
         L"</Item></List></DocumentSources></Scanner>";
}

std::wstring WriteDeviceKey(const std::wstring& instance, const std::map<std::wstring, std::wstring>& values) {
  const std::wstring path =
      L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\" + instance;
  // A failed write is reported but does not stop the loop, and the path is returned in either
  // case.
  for (const auto& [name, value] : values) EXPECT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, path, name, value), 0);
  return path;
}

std::string NativeModelFolder(const std::wstring& model) {
  std::wstring folder;
  EXPECT_TRUE(GetModelFolder(model, folder));
  return pal::to_native_path(folder);
}

std::wstring ReadHWProps(const std::wstring& model, const std::wstring& key) {
  std::wstring folder;
  GetModelFolder(model, folder);
  // The buffer holds 255 characters and the terminator; a longer value is cut. A key with an empty
  // value reads the same as a missing one.
  wchar_t buffer[256] = {};
  GetPrivateProfileStringW(L"TWAIN", key.c_str(), L"", buffer, 256, (folder + L"HWProps.ini").c_str());
  return buffer;
}

void WriteHWProps(const std::wstring& model, const std::wstring& key, const std::wstring& value) {
  std::wstring folder;
  GetModelFolder(model, folder);
  // Writing a profile string can create the file but not its folder, so the folder comes first.
  std::filesystem::create_directories(pal::to_native_path(folder));
  EXPECT_TRUE(WritePrivateProfileStringW(L"TWAIN", key.c_str(), value.c_str(), (folder + L"HWProps.ini").c_str()));
}

// A modal box blocks act in an event loop of its own, and the timer keeps firing inside that loop,
// which is how the box gets answered. If act shows several boxes in turn, each is answered and the
// result describes the last.
BoxSeen AnswerBox(QMessageBox::StandardButton button, const std::function<void()>& act) {
  BoxSeen seen;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    // A box without the requested button is closed with that button's code, so act still returns
    // instead of waiting forever.
    if (QAbstractButton* answer = box->button(button))
      answer->click();
    else
      box->done(button);
  });
  timer.start();
  act();
  timer.stop();
  return seen;
}

void Pump(int ms) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace fvcptest
