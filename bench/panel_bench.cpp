// The configuration panel against the virtual scanner, offscreen: opening
// the property sheet with its three pages until the shown page has painted
// (the panel loaded, the HAL service's object created and the scanner
// opened, every page built and filled), and one edit cycle of a page (the
// settings read, one option changed, the whole document written back).
//
// OpenSheet runs with the HAL service kept running by a second client of this
// process, so it times the sheet and not the service's start; OpenSheetCold
// lets the service end between sheets, as when the sheet is the only client.
// DocRefresh fills the plug-in's document page from the driver's extended
// settings document, answered by a HAL stand-in in this process (the read,
// the parse and every rule of the page, no device).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QTabWidget>

#include <fstream>
#include <memory>
#include <sstream>

#include "bench/bench_support.h"
#include "hal/inproc/public/fv7310ip.h"
#include "hal/service/public/kpxhal_classes.h"
#include "pal/devices/device_io.h"
#include "panel/module.h"
#include "panel/settings_xpath.h"
#include "pal/com/object.h"
#include "tools/property-sheet/property_sheet.h"
#include "tools/scan/hal_session.h"
#include "tools/scan/host_setup.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace {

using fvbench::Fail;

QApplication& App() {
  static int argc = 1;
  static char name[] = "fv_bench_panel";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Watches for the first paint of a widget.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// The virtual scanner plugged in and the road set up, once for the program.
struct Road {
  Road() : server(scanner) {
    pal::devices::set_usb_backend_enabled(false);
    App();
    ok = server.start(&error) && SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) &&
         fvscan::SetUpHalRoad(L"", 0, setup, &error);
    if (ok) {
      auto found = fvsheet::FindDevice(L"", &error);
      ok = found.has_value();
      if (found) device = *found;
    }
  }
  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server;
  fvscan::SetupResult setup;
  fvsheet::DeviceEntry device;
  std::string error;
  bool ok = false;
};

Road& TheRoad() {
  static Road* road = new Road;
  return *road;
}

void OpenSheet(benchmark::State& state, bool keepService) {
  Road& road = TheRoad();
  if (!road.ok) return Fail(state, road.error);
  std::unique_ptr<fvscan::HalSession> keeper;
  if (keepService) {
    keeper = std::make_unique<fvscan::HalSession>();
    std::string error;
    if (!keeper->Create(road.device.inprocClsid, &error) || !keeper->Open(road.device.halClsid, &error))
      return Fail(state, error);
  }
  for (auto _ : state) {
    fvsheet::PropertySheet sheet(road.device);
    std::string error;
    if (!sheet.Open(&error)) return Fail(state, error);
    PaintWatch watch;
    QWidget* page = sheet.Tabs()->currentWidget();
    page->installEventFilter(&watch);
    sheet.show();
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    page->removeEventFilter(&watch);
    state.PauseTiming();
    sheet.Close();
    state.ResumeTiming();
  }
}

void EditCycle(benchmark::State& state) {
  Road& road = TheRoad();
  if (!road.ok) return Fail(state, road.error);
  fvsheet::PropertySheet sheet(road.device);
  std::string error;
  if (!sheet.Open(&error)) return Fail(state, error);
  RPScannerQTModule* module = sheet.Tabs()->widget(0)->findChild<RPScannerQTModule*>();
  if (!module || !module->Hal()) return Fail(state, "the page has no HAL");
  const std::wstring values =
      L"/Scanner/DocumentSources/List/Item[@Type=\"ADF\"]/Sensors/List/Item[@ID=\"Ultrasonic\"]/IsEnabled/Enum/Value";
  bool on = false;
  for (auto _ : state) {
    on = !on;
    const HRESULT hr = module->EditSettings([&](MSXML6StoreSTL& store) {
      return SelectEnumValue(store, values, ValueWithText(values, on ? L"On" : L"Off"));
    });
    if (hr != S_OK) return Fail(state, "the edit was refused");
  }
  sheet.Close();
}

// A HAL that answers the settings read with one document.
class DocumentHal : public pal::com::DispatchByTable<IKPXHAL> {
 public:
  HRESULT InternalQueryInterface(REFIID iid, void** out) { return pal::com::query_interfaces<IKPXHAL>(this, iid, out); }
  HRESULT LockScanner(LONG, LONG*, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockScanner(LONG*) override { return E_NOTIMPL; }
  HRESULT Read(BSTR, BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT Control(LONG code, BSTR, BSTR* out, VARIANT*, VARIANT*) override {
    if ((code & 0xFF) != KPXHAL_CC_GET_SUPPORTED || !out) return E_NOTIMPL;
    *out = SysAllocStringLen(document.data(), static_cast<UINT>(document.size()));
    return S_OK;
  }
  std::wstring document;
};

void DocRefresh(benchmark::State& state) {
  App();
  std::ifstream file(FV_EXTENDED_SETTINGS, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (text.str().empty()) return Fail(state, "cannot read " FV_EXTENDED_SETTINGS);
  IKPXHAL* hal = nullptr;
  if (pal::com::ComObject<DocumentHal>::create(nullptr, IID_IKPXHAL, reinterpret_cast<void**>(&hal)) != S_OK)
    return Fail(state, "cannot make the HAL stand-in");
  CComPtr<IKPXHAL> held;
  held.Attach(hal);
  static_cast<DocumentHal*>(hal)->document = QString::fromUtf8(text.str()).toStdWString();
  RPScannerQTModule module;
  module.setModule_Instance(hal);
  for (auto _ : state) module.UpdateDocSettings();
}

}  // namespace

BENCHMARK(DocRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OpenSheet, three_pages, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OpenSheet, three_pages_cold_service, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EditCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return fvbench::Main(argc, argv); }
