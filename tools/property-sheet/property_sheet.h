// The scanner's property sheet, as the system would show it: it finds the
// property-page provider named by the device key's CONFIG_UI value, loads
// it, asks it for its pages through its five exports and shows them as tabs
// above the sheet's buttons OK, Cancel, Apply and Help.
#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "panel/public/fv7310cp.h"

class QPushButton;
class QTabWidget;

namespace fvsheet {

// What the sheet reads of a device key.
struct DeviceEntry {
  std::wstring keyPath;
  std::wstring configUi;
  std::wstring halClsid;
  std::wstring inprocClsid;
  std::wstring friendlyName;
  std::wstring symbolicName;
};

// The device key of the scanner `devicePath` (empty: the first key with a
// CONFIG_UI value). Nothing, with a message, when there is none.
std::optional<DeviceEntry> FindDevice(const std::wstring& devicePath, std::string* error);

class PropertySheet : public QDialog {
 public:
  // `inproc`: the pages reach the scanner through the in-process HAL (the
  // device key's INPROC_CLSID), else through the HAL service's class
  // (HAL_CLSID) directly.
  explicit PropertySheet(DeviceEntry device, bool inproc = false);
  ~PropertySheet() override;

  // Loads the provider and creates its pages. False, with a message, when the
  // provider cannot be loaded or made no page.
  bool Open(std::string* error);

  QTabWidget* Tabs() const { return m_tabs; }
  QPushButton* ApplyButton() const { return m_apply; }
  // The page index of each tab.
  const std::vector<int>& PageIndexes() const { return m_pages; }
  // Apply on every page; Apply is then disabled until the next change.
  void ApplyAll();
  // Destroys the pages and unloads the provider (also done at destruction).
  void Close();

 private:
  static void PageChanged(void* context, int changed);

  DeviceEntry m_device;
  bool m_inproc = false;
  HMODULE m_library = nullptr;
  GetHWPPCountFn m_count = nullptr;
  GetHWPPNameFn m_name = nullptr;
  CreateHWPropPageFn m_create = nullptr;
  DestroyHWPropPageFn m_destroy = nullptr;
  ApplyChangesFn m_applyChanges = nullptr;
  QTabWidget* m_tabs = nullptr;
  QPushButton* m_apply = nullptr;
  std::vector<int> m_pages;
};

}  // namespace fvsheet
