// fv-property-sheet: the scanner's property sheet with the pages of its
// configuration panel.
//   fv-property-sheet [--device PATH] [--inproc] [--screenshot FOLDER]
// The pages reach the scanner through the HAL service's class, or with
// --inproc through the in-process HAL.
// With --screenshot every page is drawn offscreen into FOLDER/sheet-<n>.png
// and the program ends.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>

#include <cstring>
#include <iostream>

#include "pal/base/utf.h"
#include "pal/com/com.h"
#include "tools/property-sheet/property_sheet.h"

int main(int argc, char** argv) {
  std::wstring device;
  QString shots;
  bool inproc = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
      device = pal::from_utf8(argv[++i]);
    } else if (std::strcmp(argv[i], "--inproc") == 0) {
      inproc = true;
    } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      shots = QString::fromUtf8(argv[++i]);
    } else {
      std::cerr << "usage: fv-property-sheet [--device PATH] [--inproc] [--screenshot FOLDER]\n";
      return 2;
    }
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::cerr << "fv-property-sheet: cannot start COM\n";
    return 1;
  }
  int code = 0;
  {
    QApplication app(argc, argv);
    std::string error;
    const auto entry = fvsheet::FindDevice(device, &error);
    if (!entry) {
      std::cerr << "fv-property-sheet: " << error << "\n";
      code = 1;
    } else {
      fvsheet::PropertySheet sheet(*entry, inproc);
      if (!sheet.Open(&error)) {
        std::cerr << "fv-property-sheet: " << error << "\n";
        code = 1;
      } else {
        for (int tab = 0; tab < sheet.Tabs()->count(); ++tab)
          std::cout << "page " << sheet.PageIndexes()[tab] << ": " << sheet.Tabs()->tabText(tab).toStdString()
                    << "\n";
        std::cout.flush();
        sheet.show();
        if (!shots.isEmpty()) {
          QDir().mkpath(shots);
          for (int tab = 0; tab < sheet.Tabs()->count(); ++tab) {
            sheet.Tabs()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            const QString file = QDir(shots).filePath(QStringLiteral("sheet-%1.png").arg(sheet.PageIndexes()[tab]));
            if (!sheet.grab().save(file)) {
              std::cerr << "fv-property-sheet: cannot write " << file.toStdString() << "\n";
              code = 1;
            }
          }
        } else {
          app.exec();
        }
        sheet.Close();
      }
    }
  }
  CoUninitialize();
  return code;
}
