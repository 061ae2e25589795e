// CHWPropPageManager: the one process-wide object behind the property-page
// exports. It makes the Qt application when the sheet's process has none,
// installs the translations, creates the HAL object once for all pages and
// makes one module per page.
#pragma once

#include <QList>
#include <QPointer>
#include <QTranslator>

#include "hal/service/public/kpxhal.h"
#include "panel/public/fv7310cp.h"

class RPScannerQTModule;
class QWidget;

class CHWPropPageManager {
 public:
  CHWPropPageManager();
  ~CHWPropPageManager();

  int GetHWPPCount() const { return pageCount; }
  int GetHWPPName(int page, BSTR* name);
  int CreateHWPropPage(int page, HINSTANCE instance, HWND pageWindow, void* context, LPCOLESTR halClassId,
                       LPCWSTR halClsidText, FvPropPageChanged callback);
  void DestroyHWPropPage(int page);
  int ApplyChanges(int page);
  void LoadTranslations();

  // For tests: the open pages and the shared HAL.
  const QList<QPointer<RPScannerQTModule>>& Pages() const { return pages; }
  IKPXHAL* Hal() const { return hal; }
  bool TranslationsLoaded() const { return translationsLoaded; }

 private:
  bool applicationCreated = false;
  // Guarded: a sheet that destroys its windows first takes the pages along.
  QList<QPointer<RPScannerQTModule>> pages;
  IKPXHAL* hal = nullptr;
  int pageCount = 3;
  QTranslator driverSettingsTranslator;
  QTranslator moduleTranslator;
  bool translationsLoaded = false;
  bool driverSetRegistered = false;

  QList<QPointer<QWidget>> wrappers;  // the page wrapper of each module, same order
};

// The library's one manager.
CHWPropPageManager& PropPageManager();

// Installs the catalogues of the module in the application (the plug-in
// constructor's step; the manager's own).
void LoadTranslations();

// The code-14 text that opens the scanner named by its HAL_CLSID.
std::wstring OpenScannerXml(const std::wstring& halClsidText);

// Makes a Qt application when the process has none; true when it did. (The
// module handle that names the application's program on Windows is not
// needed here.)
bool CreateApplicationIfNone();
