// The device key, the model folder, HWProps.ini, the firmware-check setting
// and the administrator checks of the module.
#include <vector>

#include "driver/settings/machine_env.h"
#include "foundation/log/func_trace.h"
#include "setup/installer/utils/setup_utils.h"
#include "pal/profile/profile.h"
#include "pal/registry/registry.h"
#include "panel/module_base.h"
#include "panel/system_services.h"

namespace {

constexpr const wchar_t* kStillImageClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr const wchar_t* kFirmwareUpdaterKey = L"Software\\Corvantis\\FWUpdater\\";
// Counted in bytes, as the registry does. With a 2-byte wchar_t this is room for 512 characters.
constexpr DWORD kValueBytes = 1024;

// A registry key opened for reading, closed with the object.
class ReadKey {
 public:
  ReadKey(HKEY parent, const std::wstring& path) {
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &m_key) != ERROR_SUCCESS) m_key = nullptr;
  }
  ~ReadKey() {
    if (m_key) RegCloseKey(m_key);
  }
  // A copy would close the same handle a second time.
  ReadKey(const ReadKey&) = delete;
  ReadKey& operator=(const ReadKey&) = delete;
  explicit operator bool() const { return m_key != nullptr; }
  HKEY get() const { return m_key; }

  // A text value read into a buffer of kValueBytes; false when it cannot be
  // read or does not fit.
  bool ReadText(const wchar_t* name, std::wstring& out) const {
    if (!m_key) return false;
    std::vector<wchar_t> buffer(kValueBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = kValueBytes;
    if (RegQueryValueExW(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
        ERROR_SUCCESS)
      return false;
    // Registry texts need not end in a zero, so one is set behind the bytes received: 10 bytes of
    // 2-byte characters put it at index 5. A value that fills 1024 bytes puts it at index 512, the
    // spare element that the + 1 above provides.
    buffer[std::min<std::size_t>(bytes / sizeof(wchar_t), buffer.size() - 1)] = L'\0';
    out = buffer.data();
    return true;
  }

 private:
  HKEY m_key = nullptr;
};

}  // namespace

// The order of these steps matters: FindDeviceKey compares with m_halClsid, GetDeviceKeyValue
// reads below m_deviceKeyPath, and the folder depends on m_halModel. Without a device key the
// model is empty, and HWPropsPath then gives no path.
void CRPScannerQTModuleBase::setGuid(QString& guid) {
  m_halClsid = guid.toStdWString();
  m_deviceKeyPath = FindDeviceKey();
  m_friendlyName = GetDeviceKeyValue(L"FriendlyName");
  m_halModel = GetDeviceKeyValue(L"HAL_MODEL");
  GetModelFolder(m_halModel, m_modelFolder);
}

// Walks the subkeys of the class key and returns the path of the first whose HAL_CLSID equals
// m_halClsid. The result is empty when the class key cannot be opened or no match is found.
std::wstring CRPScannerQTModuleBase::FindDeviceKey() {
  ReadKey classKey(HKEY_LOCAL_MACHINE, kStillImageClassKey);
  if (!classKey) return std::wstring();
  for (DWORD index = 0;; ++index) {
    wchar_t name[256] = {};
    // Set afresh in each round, because RegEnumKeyExW replaces it with the length of the name it
    // found.
    DWORD length = 256;
    if (RegEnumKeyExW(classKey.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    ReadKey instance(classKey.get(), name);
    if (!instance) break;
    std::wstring clsid;
    // The text as written by the service's registration, compared exactly.
    if (instance.ReadText(L"HAL_CLSID", clsid) && clsid == m_halClsid)
      return std::wstring(kStillImageClassKey) + L"\\" + name;
  }
  return std::wstring();
}

// A value that is missing and one that is empty look alike to callers: both give an empty string.
std::wstring CRPScannerQTModuleBase::GetDeviceKeyValue(const std::wstring& name) {
  if (m_deviceKeyPath.empty()) return std::wstring();
  ReadKey key(HKEY_LOCAL_MACHINE, m_deviceKeyPath);
  std::wstring value;
  return key.ReadText(name.c_str(), value) ? value : std::wstring();
}

std::wstring CRPScannerQTModuleBase::HWPropsPath() const {
  // Without a model the folder would be the maker folder's root (or, before
  // setGuid, the Windows folder): the file is then neither read nor written.
  if (m_halModel.empty() || m_modelFolder.empty()) return std::wstring();
  return m_modelFolder + L"HWProps.ini";
}

std::wstring CRPScannerQTModuleBase::ReadHWPropsString(const std::wstring& key, const std::wstring& defaultValue,
                                                       const std::wstring& section) {
  const std::wstring path = HWPropsPath();
  if (path.empty()) return defaultValue;
  std::vector<wchar_t> buffer(1024, L'\0');
  GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(), 1024, path.c_str());
  // An entry that is present but empty also yields the default. Texts longer than 1023 characters
  // are cut to fit the buffer.
  return buffer[0] ? std::wstring(buffer.data()) : defaultValue;
}

int CRPScannerQTModuleBase::ReadHWPropsInt(const std::wstring& key, int defaultValue, const std::wstring& section) {
  const std::wstring path = HWPropsPath();
  if (path.empty()) return defaultValue;
  return static_cast<int>(GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, path.c_str()));
}

bool CRPScannerQTModuleBase::WriteHWPropsString(const std::wstring& key, const std::wstring& value,
                                                const std::wstring& section) {
  const std::wstring path = HWPropsPath();
  if (path.empty()) return false;
  return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != FALSE;
}

bool CRPScannerQTModuleBase::WriteHWPropsInt(const std::wstring& key, int value, const std::wstring&) {
  return WriteHWPropsString(key, FormatWString(L"%d", value), L"TWAIN");
}

// Drops the # with what follows it and the one character before it: "Model A #2" has its # at
// index 8 and becomes "Model A". Names that differ only behind the # thus share one registry key.
// A # at index 0 or 1 leaves the name whole.
std::wstring CRPScannerQTModuleBase::TrimmedFriendlyName(const std::wstring& friendlyName) {
  const std::size_t hash = friendlyName.find(L'#');
  if (hash == std::wstring::npos || hash <= 1) return friendlyName;
  return friendlyName.substr(0, hash - 1);
}

// Only a stored 2 turns the check off. A missing value or another number, such as 1, leaves it on.
bool CRPScannerQTModuleBase::isFirmwareCheckEnabled() {
  const auto value = pal::reg::read_dword(HKEY_CURRENT_USER,
                                          std::wstring(kFirmwareUpdaterKey) + TrimmedFriendlyName(m_friendlyName),
                                          L"NotAsking");
  return !(value && *value == 2);
}

void CRPScannerQTModuleBase::setNotAsking(int value) {
  FV_FUNC_TRACE(trace, L"kpxfwupdater::setNotAsking");
  if (trace) trace->LogParams(L"Value: %d", value);
  // Stored for the current user, in the value that isFirmwareCheckEnabled reads, so writing 2
  // turns that check off.
  pal::reg::write_dword(HKEY_CURRENT_USER, std::wstring(kFirmwareUpdaterKey) + TrimmedFriendlyName(m_friendlyName),
                        L"NotAsking", static_cast<DWORD>(value));
}

// Tells whether administrator rights are in force; IsAdminGroupInToken tells whether the group is
// in the token at all.
BOOL CRPScannerQTModuleBase::IsUserAdmin() { return fvcp::ReadTokenFacts().effectiveAdmin ? TRUE : FALSE; }

BOOL CRPScannerQTModuleBase::IsAdminGroupInToken() {
  return fvcp::ReadTokenFacts().adminGroupInToken ? TRUE : FALSE;
}

std::wstring CRPScannerQTModuleBase::GetModuleFileVersion(const std::wstring& path) {
  return GetFileVersionString(path);
}
