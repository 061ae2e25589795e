/*
 * Runs the life of the property pages for a host that knows them only by number. The first page
 * created opens the scanner, and the application and translations are set up if they are not there
 * yet; later pages share all of it. Each page is a module inside a wrapper widget, held in two
 * lists that must keep the same order. Destroying the last page undoes the shared setup, so a
 * sheet can be opened again in the same process. The exported functions at the end pass straight
 * to the single manager.
 */
#include "panel/prop_page_manager.h"

#include <QApplication>
#include <QLayout>
#include <QLocale>
#include <QResource>

#include "pal/com/guid.h"
#include "pal/modules/loader.h"
#include "pal/modules/resources.h"
#include "panel/module.h"

namespace {

// The resource number of the driver-settings catalogues (a compiled resource
// set embedded in the library).
constexpr int kDriverSettingsResourceSet = 101;

// Constructed when the library is loaded, which can be before any Qt application exists.
CHWPropPageManager g_manager;

// The library's own module handle.
HMODULE SelfModule() { return pal::module_from_address(reinterpret_cast<const void*>(&SelfModule)); }

// The compiled driver-settings set in the library's resources.
const uchar* DriverSettingsSet() {
  // Each step passes null on when the one before failed. The memory belongs to the loaded module
  // and needs no freeing, and repeated calls yield the same address, which unregistering the set
  // requires.
  HMODULE self = SelfModule();
  HRSRC found = self ? FindResourceW(self, MAKEINTRESOURCEW(kDriverSettingsResourceSet), RT_RCDATA) : nullptr;
  HGLOBAL loaded = found ? LoadResource(self, found) : nullptr;
  return loaded ? static_cast<const uchar*>(LockResource(loaded)) : nullptr;
}

// Fits the sheet to the page: the page window takes the wrapper's size with
// a margin of 6 around it. The sheet lays its tab control out around its
// pages, so a tab control that is too small grows with the page window, and
// the sheet grows by as much, its buttons keeping their place below it.
void FitSheetToPage(QWidget* pageWindow, QWidget* wrapper) {
  // Twice the margin in each direction: a wrapper of 400 by 300 needs 412 by 312. expandedTo takes
  // the larger value per dimension, so nothing here shrinks a window.
  const QSize needed = wrapper->size() + QSize(12, 12);
  pageWindow->setMinimumSize(needed.expandedTo(pageWindow->minimumSize()));
  pageWindow->resize(needed.expandedTo(pageWindow->size()));
  wrapper->move(6, 6);
  QWidget* sheet = pageWindow->window();
  // A page window that is itself top-level has no sheet around it to grow.
  if (!sheet || sheet == pageWindow) return;
  const QSize hint = sheet->sizeHint();
  if (sheet->width() < hint.width() || sheet->height() < hint.height()) {
    // Painting is held back so that the sheet is redrawn once, at its final size.
    sheet->setUpdatesEnabled(false);
    sheet->resize(sheet->size().expandedTo(hint));
    sheet->setUpdatesEnabled(true);
    sheet->update();
  }
}

}  // namespace

CHWPropPageManager& PropPageManager() { return g_manager; }

bool CreateApplicationIfNone() {
  if (QCoreApplication::instance()) return false;
  // Static because QApplication keeps referring to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "FV7310CP";
  static char* argv[] = {name, nullptr};
  // The pointer is not stored; Qt gives it back through QCoreApplication::instance(), and that is
  // how DestroyHWPropPage deletes it.
  new QApplication(argc, argv);
  return true;
}

std::wstring OpenScannerXml(const std::wstring& halClsidText) {
  return L"<HAL_CLSID>\r\n\t" + halClsidText + L"\r\n</HAL_CLSID>";
}

CHWPropPageManager::CHWPropPageManager() = default;

CHWPropPageManager::~CHWPropPageManager() {
  if (driverSetRegistered) {
    if (const uchar* set = DriverSettingsSet()) QResource::unregisterResource(set);
    driverSetRegistered = false;
  }
  if (hal) hal->Release();
  hal = nullptr;
  // The modules went with the sheet's windows.
  pages.clear();
  wrappers.clear();
}

void LoadTranslations() { g_manager.LoadTranslations(); }

void CHWPropPageManager::LoadTranslations() {
  // Translators can be installed only in an existing application, so this comes first.
  if (!applicationCreated) applicationCreated = CreateApplicationIfNone();
  // The first two letters pick the catalogue: de_DE gives "de" and so scannercp_de.
  const QString language = QLocale::system().name().left(2);
  // Keeps the translators from being installed again by each page or name request.
  if (translationsLoaded) return;
  if (moduleTranslator.load(QStringLiteral(":translations/scannercp_") + language))
    QCoreApplication::installTranslator(&moduleTranslator);
  // The set has to be registered before the load below can find files inside it.
  if (!driverSetRegistered) {
    if (const uchar* set = DriverSettingsSet()) driverSetRegistered = QResource::registerResource(set);
  }
  if (driverSettingsTranslator.load(QStringLiteral(":translations/kpxdriverconfigui_") + language))
    QCoreApplication::installTranslator(&driverSettingsTranslator);
  // Set even if a catalogue was not found; its texts then stay in the source language and no
  // further attempt is made.
  translationsLoaded = true;
}

int CHWPropPageManager::GetHWPPName(int page, BSTR* name) {
  // A host may ask for names before it creates any page, so the translations are brought in here
  // too.
  LoadTranslations();
  QString text;
  switch (page) {
    case 0:
      text = QCoreApplication::translate("Global", "Device settings");
      break;
    case 1:
      text = QCoreApplication::translate("Global", "Driver settings");
      break;
    case 2:
      text = QCoreApplication::translate("RPScannerQTModule", "HW IP");
      break;
    default:
      return 0;
  }
  if (!name) return 0;
  // The caller gets a newly allocated string and must free it with SysFreeString.
  const std::wstring wide = text.toStdWString();
  *name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return 1;
}

int CHWPropPageManager::CreateHWPropPage(int page, HINSTANCE instance, HWND pageWindow, void* context,
                                         LPCOLESTR halClassId, LPCWSTR halClsidText, FvPropPageChanged callback) {
  if (page < 0 || page >= pageCount) return 0;
  const std::wstring clsidText = halClsidText ? halClsidText : L"";
  // Only a page that finds no HAL tries to create one. If the object cannot be created, the page
  // is still built, with a null HAL, and the next page tries again.
  if (!hal) {
    CLSID clsid{};
    IKPXHAL* created = nullptr;
    if (halClassId && SUCCEEDED(CLSIDFromString(halClassId, &clsid)) &&
        SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKPXHAL, reinterpret_cast<void**>(&created))) &&
        created) {
      CComBSTR in{std::wstring_view(OpenScannerXml(clsidText))};
      CComBSTR out;
      CComVariant bufIn, bufOut;
      HRESULT opened = E_UNEXPECTED;
      try {
        opened = created->Control(KPXHAL_CC_OPEN_SCANNER, in, &out, &bufIn, &bufOut);
      } catch (...) {
        opened = E_UNEXPECTED;
      }
      // A scanner that does not open ends the call with no page made. Positive codes count as
      // refusal too.
      if (opened != S_OK) {
        created->Release();
        return 0;
      }
      // The reference from CoCreateInstance passes to the manager, which releases it with the last
      // page or in its destructor.
      hal = created;
    }
  }
  // Qt allows no widget before the application exists, so this must stay ahead of the wrapper.
  if (!applicationCreated) applicationCreated = CreateApplicationIfNone();
  LoadTranslations();

  // The handle is taken as a QWidget pointer, not as a native window. With null the wrapper
  // becomes a top-level window.
  auto* window = reinterpret_cast<QWidget*>(pageWindow);
  auto* wrapper = new QWidget(window);
  auto* module = new RPScannerQTModule(nullptr, wrapper, context, page, callback);
  // The wrapper stands for the page's native window: as large as the page.
  module->adjustSize();
  wrapper->resize(module->size());
  wrapper->show();
  if (window) FitSheetToPage(window, wrapper);

  // A named variable is needed because setGuid takes a non-const reference.
  QString guid = QString::fromStdWString(clsidText);
  module->setGuid(guid);
  module->setModule_Instance(hal);
  if (module->HasDriversForm()) {
    module->InitDriversControls();
    // The preset names may widen the page.
    if (QLayout* layout = module->layout()) layout->activate();
    module->adjustSize();
    // Only the driver page can change size after the first fit, so the sheet is fitted again only
    // if it did.
    if (module->size() != wrapper->size()) {
      wrapper->resize(module->size());
      if (window) FitSheetToPage(window, wrapper);
    }
  }
  // Both lists grow together; DestroyHWPropPage uses one index for the two.
  pages.append(module);
  wrappers.append(wrapper);
  module->show();
  return 1;
}

void CHWPropPageManager::DestroyHWPropPage(int page) {
  if (pages.isEmpty()) return;
  for (int i = 0; i < pages.size(); ++i) {
    // An entry is null when its module was already deleted along with its parent window.
    if (!pages[i] || pages[i]->PageIndex() != page) continue;
    // The module is the wrapper's child, so it goes first and is no longer there when the wrapper
    // deletes its children.
    delete pages[i];
    delete wrappers[i];
    pages.removeAt(i);
    wrappers.removeAt(i);
    break;
  }
  // The remaining pages still use the application and the HAL.
  if (!pages.isEmpty()) return;
  // An application that the host made is left running, and the translations stay installed in it.
  if (QCoreApplication::instance() && applicationCreated) {
    // The next application starts without translators, so they have to be installed again.
    translationsLoaded = false;
    if (driverSetRegistered) {
      if (const uchar* set = DriverSettingsSet()) QResource::unregisterResource(set);
      driverSetRegistered = false;
    }
    delete QCoreApplication::instance();
    applicationCreated = false;
  }
  if (hal) {
    // The lock is given up before the scanner is closed. Exceptions are swallowed so that the
    // release below still happens.
    try {
      LONG status = 0;
      hal->UnlockScanner(&status);
      CComBSTR out;
      CComVariant bufIn, bufOut;
      hal->Control(KPXHAL_CC_CLOSE_SCANNER, nullptr, &out, &bufIn, &bufOut);
    } catch (...) {
    }
    hal->Release();
    hal = nullptr;
  }
}

// Returns 1 even when no open page has this number.
int CHWPropPageManager::ApplyChanges(int page) {
  for (const QPointer<RPScannerQTModule>& module : pages) {
    if (module && module->PageIndex() == page) module->ApplyChanges();
  }
  return 1;
}

// The five exports of the property sheet.
extern "C" {

// C linkage keeps the exported names unmangled, so a host can look them up by plain name. Valid
// page numbers run from 0 to this count minus one.
Q_DECL_EXPORT int GetHWPPCount() { return g_manager.GetHWPPCount(); }

Q_DECL_EXPORT int GetHWPPName(int page, BSTR* name) { return g_manager.GetHWPPName(page, name); }

Q_DECL_EXPORT int CreateHWPropPage(int page, HINSTANCE instance, HWND pageWindow, void* context,
                                   LPCOLESTR halClassId, LPCWSTR halClsidText, FvPropPageChanged callback) {
  return g_manager.CreateHWPropPage(page, instance, pageWindow, context, halClassId, halClsidText, callback);
}

Q_DECL_EXPORT void DestroyHWPropPage(int page) { g_manager.DestroyHWPropPage(page); }

Q_DECL_EXPORT int ApplyChanges(int page) { return g_manager.ApplyChanges(page); }

}  // extern "C"
