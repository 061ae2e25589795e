// fv-panel-host: a scanning host's user interface around the configuration
// panel. It creates the in-process HAL of the scanner, learns the panel's
// path from it, loads the panel as a Qt plug-in, hands it the device and the
// HAL, and shows the module's header and panels.
//   fv-panel-host [--device PATH] [--screenshot FILE]
// With --screenshot the window is drawn offscreen into FILE (PNG), once for
// each tab (the first into FILE, tab n into FILE with "-n" before ".png"),
// and the program ends.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPluginLoader>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstring>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "hal/inproc/public/kpx_host.h"
#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_codes.h"
#include "pal/base/utf.h"
#include "pal/com/com.h"
#include "pal/modules/library_search.h"
#include "pal/paths/mapping.h"
#include "panel/public/module_interfaces.h"
#include "tools/property-sheet/property_sheet.h"

namespace {

// The native file of a library path as the in-process HAL names it
// ("...\FV7310CP.dll"), looked up in its folder as the loader does.
std::string NativeLibraryFile(const std::wstring& path) {
  const pal::LibraryName name = pal::split_library_name(path);
  // Tries the candidate file names in the native folder; an empty result means none was found, and
  // main tests for that.
  const auto found = pal::find_in_folder(pal::to_native_path(name.folder), pal::library_file_candidates(name.file));
  return found.value_or(std::string());
}

// Returns 1, so a caller can print and leave in one statement. Wrong usage ends with 2 instead.
int Fail(const std::string& message) {
  std::cerr << "fv-panel-host: " << message << "\n";
  return 1;
}

// The host's window: the module's header, then a tab per panel.
class HostWindow : public QWidget {
 public:
  HostWindow(QObject* module) {
    // qobject_cast gives null for an interface the module does not implement, so each part of the
    // window below is optional and tested first.
    auto* base = qobject_cast<IZelModuleBase*>(module);
    auto* scanner = qobject_cast<IZelModuleScanner*>(module);
    auto* cfg = qobject_cast<IZelModuleCfgPanel*>(module);
    auto* doc = qobject_cast<IZelModuleDocPanel*>(module);
    auto* img = qobject_cast<IZelModuleImgPanel*>(module);
    setWindowTitle(scanner ? scanner->getProductName() : QStringLiteral("Scanner"));
    if (base) {
      // The window takes ownership of the returned pixmap and frees it once the icon is set.
      std::unique_ptr<QPixmap> icon(base->getImage(1));
      if (icon && !icon->isNull()) setWindowIcon(*icon);
    }
    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel(this);
    header->setObjectName(QStringLiteral("header"));
    header->setMinimumHeight(40);
    header->setIndent(40);
    if (scanner) {
      // The label shows rich text, so a "<" or "&" in the product name must be escaped to appear
      // as itself.
      header->setText(QStringLiteral("<b>%1</b>").arg(scanner->getProductName().toHtmlEscaped()));
      // The selector matches the object name set above. The module's string follows it directly,
      // so it has to be the rule's body; changing either name loses the style.
      header->setStyleSheet(QStringLiteral("QLabel#header ") + scanner->getHeaderStyleSheet());
    }
    layout->addWidget(header);
    auto* tabs = new QTabWidget(this);
    m_tabs = tabs;
    layout->addWidget(tabs, 1);
    const struct {
      QWidget* panel;
      QString name;
      const char* what;
    } panels[] = {
        {cfg ? cfg->getCfgPanelUI(0) : nullptr, cfg ? cfg->getCfgPanelTabName(0) : QString(), "Configuration"},
        {doc ? doc->getDocPanelUI(0) : nullptr, doc ? doc->getDocPanelTabName(0) : QString(), "Document settings"},
        {img ? img->getImgPanelUI(0) : nullptr, img ? img->getImgPanelTabName(0) : QString(), "Image settings"},
    };
    for (const auto& p : panels) {
      // Qt takes "&" in a tab title as a shortcut mark, so it is removed: "&Scan" gives
      // "Configuration (Scan)". Without the interface the name is empty and the title ends in
      // "()".
      const QString title = QString::fromLatin1(p.what) + QStringLiteral(" (") + QString(p.name).remove(QLatin1Char('&')) +
                            QLatin1Char(')');
      if (p.panel) {
        // The parent must be noted before addTab, which gives the panel a new one.
        m_borrowed.push_back({p.panel, p.panel->parentWidget()});
        tabs->addTab(p.panel, title);
      } else {
        auto* none = new QLabel(QStringLiteral("The module offers no panel here."), tabs);
        none->setAlignment(Qt::AlignCenter);
        tabs->addTab(none, title);
      }
    }
    resize(560, 420);
  }
  // The panels belong to the module: they go back to it.
  ~HostWindow() override {
    // This runs before the QWidget base destroys its children. Without it the tabs would delete
    // the borrowed panels and leave the module with dangling pointers.
    for (const auto& [panel, parent] : m_borrowed) {
      panel->setParent(parent);
    }
  }

  QTabWidget* Tabs() const { return m_tabs; }

 private:
  QTabWidget* m_tabs = nullptr;
  std::vector<std::pair<QWidget*, QWidget*>> m_borrowed;
};

}  // namespace

int main(int argc, char** argv) {
  std::wstring device;
  QString shot;
  for (int i = 1; i < argc; ++i) {
    // An option given last without its value fails this test and ends in the usage message, before
    // COM is started.
    if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
      device = pal::from_utf8(argv[++i]);
    } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      shot = QString::fromUtf8(argv[++i]);
    } else {
      std::cerr << "usage: fv-panel-host [--device PATH] [--screenshot FILE]\n";
      return 2;
    }
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Fail("cannot start COM");
  int code = 0;
  {
    QApplication app(argc, argv);
    // The lambda lets each early return still reach CoUninitialize. Its COM pointers are released
    // when it returns, and the application goes at the end of the block, both before COM is shut
    // down.
    code = [&]() -> int {
      std::string error;
      const auto entry = fvsheet::FindDevice(device, &error);
      if (!entry) return Fail(error);
      CLSID inproc{};
      if (entry->inprocClsid.empty() || FAILED(CLSIDFromString(entry->inprocClsid.c_str(), &inproc)))
        return Fail("the scanner's device key names no in-process HAL (INPROC_CLSID)");
      CComPtr<IKPXHAL> hal;
      if (FAILED(CoCreateInstance(inproc, nullptr, CLSCTX_INPROC_SERVER, IID_IKPXHAL,
                                  reinterpret_cast<void**>(&hal.p))) ||
          !hal)
        return Fail("cannot create the in-process HAL " + pal::to_utf8(entry->inprocClsid));
      CComQIPtr<IKPXUIModule> ui(hal);
      CComBSTR path;
      if (!ui || FAILED(ui->DLLPath(&path)) || !path) return Fail("the in-process HAL names no panel library");
      const std::string file = NativeLibraryFile(std::wstring(path));
      if (file.empty()) return Fail("the panel library " + pal::to_utf8(std::wstring(path)) + " is not there");

      CComBSTR open{std::wstring_view(L"<HAL_CLSID>" + entry->halClsid + L"</HAL_CLSID>")};
      CComBSTR out;
      CComVariant bufIn, bufOut;
      // A failed opening does not end the program. Only S_OK counts as open, and that result later
      // decides whether the module gets the HAL and whether the scanner is closed.
      const HRESULT opened = hal->Control(KPXHAL_CC_OPEN_SCANNER, open, &out, &bufIn, &bufOut);
      if (opened != S_OK)
        std::cerr << "fv-panel-host: the scanner did not open (0x" << std::hex << static_cast<unsigned>(opened)
                  << std::dec << "); the panel shows it without a connection\n";

      QPluginLoader loader(QString::fromStdString(file));
      QObject* module = loader.instance();
      auto* base = qobject_cast<IZelModuleBase*>(module);
      if (!base) return Fail("cannot load the panel " + file + ": " + loader.errorString().toStdString());
      QString guid = QString::fromStdWString(entry->halClsid);
      base->setGuid(guid);
      // Without an open scanner the module is given null rather than an unconnected HAL.
      base->setModule_Instance(opened == S_OK ? static_cast<IDispatch*>(hal.p) : nullptr);
      std::cout << "panel " << file << " for " << pal::to_utf8(entry->friendlyName) << "\n";
      // Flushed so that a program reading the output gets the line before the event loop starts.
      std::cout.flush();

      int result = 0;
      {
        // The inner block destroys the window, which hands the panels back, before the module that
        // owns them is deleted.
        HostWindow window(module);
        window.show();
        if (!shot.isEmpty()) {
          for (int tab = 0; tab < window.Tabs()->count() && result == 0; ++tab) {
            window.Tabs()->setCurrentIndex(tab);
            // Lets the events of the tab change be handled before the window is grabbed.
            QCoreApplication::processEvents();
            QString file = shot;
            if (tab > 0) {
              // With "a.png" the position is 5 - 4 = 1, so tab 1 is written to "a-1.png". A name
              // without that exact ending, such as "a.PNG", gets the number at its end: "a.PNG-1".
              const int dot = file.endsWith(QStringLiteral(".png")) ? file.size() - 4 : file.size();
              file.insert(dot, QStringLiteral("-%1").arg(tab));
            }
            // The first file that cannot be written ends the loop, and the exit code becomes 1.
            if (!window.grab().save(file)) result = Fail("cannot write " + file.toStdString());
          }
        } else {
          result = app.exec();
        }
      }
      // The module was handed the HAL, so it goes before the scanner is closed and the HAL
      // released.
      delete module;
      if (opened == S_OK) {
        CComBSTR closed;
        CComVariant in2, out2;
        hal->Control(KPXHAL_CC_CLOSE_SCANNER, nullptr, &closed, &in2, &out2);
      }
      return result;
    }();
  }
  CoUninitialize();
  return code;
}
