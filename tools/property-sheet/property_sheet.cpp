/*
 * Picks a scanner's device key from the registry, loads the panel library that key names and hosts
 * each page the library makes in a tab. FindDevice yields the entry the constructor takes; the
 * constructor builds just the empty tab widget and the buttons, and Open binds the library's
 * exports and fills the tabs. m_pages holds the library's page numbers in tab order, and ApplyAll
 * and Close walk it to reach the pages. The library reports edits through PageChanged, which gets
 * the sheet back from the context pointer handed over at page creation.
 */
#include "tools/property-sheet/property_sheet.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cwctype>

#include "pal/base/utf.h"
#include "pal/com/bstr.h"
#include "pal/modules/loader.h"
#include "pal/registry/registry.h"

namespace fvsheet {
namespace {

constexpr const wchar_t* kClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// A missing value and an empty one look the same to the caller: both give an empty string.
std::wstring Value(const std::wstring& key, const wchar_t* name) {
  return pal::reg::read_string(HKEY_LOCAL_MACHINE, key, name).value_or(std::wstring());
}

// Gives null when the export is missing, so the result must be tested before it is called. The
// cast is unchecked: Fn has to match the export's real signature.
template <class Fn>
Fn Bind(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(library, name));
}

}  // namespace

std::optional<DeviceEntry> FindDevice(const std::wstring& devicePath, std::string* error) {
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &root) != ERROR_SUCCESS) {
    *error = "no still-image device is installed";
    return std::nullopt;
  }
  std::optional<DeviceEntry> found;
  // The index advances on `continue` too, so a skipped key is not looked at twice. The loop ends
  // at the first match or when the enumeration fails, which includes running out of keys.
  for (DWORD index = 0; !found; ++index) {
    wchar_t name[256];
    // RegEnumKeyExW overwrites this with the length of the name it found, so it must be set back
    // to the buffer size on each pass.
    DWORD length = 256;
    if (RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DeviceEntry entry;
    entry.keyPath = std::wstring(kClassKey) + L"\\" + name;
    entry.configUi = Value(entry.keyPath, L"CONFIG_UI");
    entry.symbolicName = Value(entry.keyPath, L"SymbolicName");
    if (entry.configUi.empty()) continue;
    // Both sides are lowered because the same device path can be spelled in different case.
    if (!devicePath.empty() && Lower(entry.symbolicName) != Lower(devicePath)) continue;
    entry.halClsid = Value(entry.keyPath, L"HAL_CLSID");
    entry.inprocClsid = Value(entry.keyPath, L"INPROC_CLSID");
    entry.friendlyName = Value(entry.keyPath, L"FriendlyName");
    found = entry;
  }
  RegCloseKey(root);
  if (!found)
    *error = devicePath.empty() ? "no scanner has a configuration panel (CONFIG_UI) in its device key"
                                : "the scanner " + pal::to_utf8(devicePath) + " has no configuration panel";
  return found;
}

PropertySheet::PropertySheet(DeviceEntry device, bool inproc) : m_device(std::move(device)), m_inproc(inproc) {
  const std::wstring title =
      (m_device.friendlyName.empty() ? std::wstring(L"Scanner") : m_device.friendlyName) + L" Properties";
  setWindowTitle(QString::fromStdWString(title));
  m_tabs = new QTabWidget(this);
  // Every tab shows its whole name; the sheet is as wide as they need.
  m_tabs->setUsesScrollButtons(false);
  m_tabs->setElideMode(Qt::ElideNone);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // The ids become part of the buttons' object names in decimal: 0x3021 gives the suffix 12321.
  const struct {
    int id;
    const char* text;
  } kButtons[] = {{1, "OK"}, {2, "Cancel"}, {0x3021, "&Apply"}, {9, "Help"}};
  for (const auto& b : kButtons) {
    auto* button = new QPushButton(QString::fromLatin1(b.text), this);
    button->setObjectName(QString::fromLatin1(kSheetButtonNamePrefix) + QString::number(b.id));
    buttons->addWidget(button);
    if (b.id == 1) {
      button->setDefault(true);
      connect(button, &QPushButton::clicked, this, [this] {
        ApplyAll();
        accept();
      });
    } else if (b.id == 2) {
      connect(button, &QPushButton::clicked, this, &QDialog::reject);
    } else if (b.id == 0x3021) {
      m_apply = button;
      button->setEnabled(false);
      connect(button, &QPushButton::clicked, this, [this] { ApplyAll(); });
    } else {
      // The pages bring no help of their own.
      button->setEnabled(false);
    }
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->addLayout(buttons);
}

PropertySheet::~PropertySheet() { Close(); }

bool PropertySheet::Open(std::string* error) {
  m_library = LoadLibraryW(m_device.configUi.c_str());
  if (!m_library) {
    *error = "cannot load the configuration panel " + pal::to_utf8(m_device.configUi);
    return false;
  }
  m_count = Bind<GetHWPPCountFn>(m_library, "GetHWPPCount");
  m_name = Bind<GetHWPPNameFn>(m_library, "GetHWPPName");
  m_create = Bind<CreateHWPropPageFn>(m_library, "CreateHWPropPage");
  m_destroy = Bind<DestroyHWPropPageFn>(m_library, "DestroyHWPropPage");
  m_applyChanges = Bind<ApplyChangesFn>(m_library, "ApplyChanges");
  if (!m_count || !m_name || !m_create || !m_destroy || !m_applyChanges) {
    *error = "the configuration panel " + pal::to_utf8(m_device.configUi) + " lacks the property-page exports";
    return false;
  }
  // Falls back to HAL_CLSID when the in-process HAL is asked for but the key names none.
  const std::wstring halClass = m_inproc && !m_device.inprocClsid.empty() ? m_device.inprocClsid : m_device.halClsid;
  const int count = m_count();
  for (int page = 0; page < count; ++page) {
    BSTR name = nullptr;
    // Used when the library gives no name; page 0 is then titled "Page 1".
    QString title = QStringLiteral("Page %1").arg(page + 1);
    if (m_name(page, &name) == 1 && name) title = QString::fromWCharArray(name);
    // Freed whatever m_name returned; SysFreeString accepts null.
    SysFreeString(name);
    auto* window = new QWidget;
    const int tab = m_tabs->addTab(window, title);
    if (m_create(page, m_library, reinterpret_cast<HWND>(window), this, halClass.c_str(), m_device.halClsid.c_str(),
                 &PropertySheet::PageChanged) != 1) {
      // removeTab does not delete the widget, hence the delete. A page that fails is skipped, so
      // tab and page numbers can differ: if page 1 of 0, 1, 2 fails, m_pages is {0, 2} and tab 1
      // shows page 2.
      m_tabs->removeTab(tab);
      delete window;
      continue;
    }
    m_pages.push_back(page);
  }
  // Filling the pages is no change of the user's.
  if (m_apply) m_apply->setEnabled(false);
  if (m_pages.empty()) {
    *error = "the configuration panel made no page (is the scanner connected and free?)";
    return false;
  }
  return true;
}

// Does nothing before the exports are bound or after Close, when the pointer is null.
void PropertySheet::ApplyAll() {
  if (!m_applyChanges) return;
  for (int page : m_pages) m_applyChanges(page);
  if (m_apply) m_apply->setEnabled(false);
}

// May run more than once, as the destructor calls it again: the first run empties m_pages and
// clears the pointers. The library destroys its pages before their host windows are deleted,
// because they were created inside those windows.
void PropertySheet::Close() {
  if (m_destroy)
    for (int page : m_pages) m_destroy(page);
  m_pages.clear();
  m_destroy = nullptr;
  m_applyChanges = nullptr;
  if (m_tabs)
    while (m_tabs->count() > 0) {
      QWidget* window = m_tabs->widget(0);
      m_tabs->removeTab(0);
      delete window;
    }
  // The provider stays loaded: the Qt objects it made (its translators,
  // fonts and class data) may outlive its pages until the process ends.
}

// Static, so that it can be passed as a plain function pointer. A zero `changed` leaves Apply as
// it is; ApplyAll is what disables it after an edit.
void PropertySheet::PageChanged(void* context, int changed) {
  auto* sheet = static_cast<PropertySheet*>(context);
  if (sheet && sheet->m_apply && changed) sheet->m_apply->setEnabled(true);
}

}  // namespace fvsheet
