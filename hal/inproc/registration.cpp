/*
 * Writes and removes the registry keys by which COM finds the library, under whichever root the
 * caller passes. Each Register step hands WriteKeys a table of keys and values, and each
 * Unregister step deletes whole trees through RemoveTree. RegisterServer stops at the first failed
 * step, whereas UnregisterServer runs all its steps and reports the first failure. Nothing is kept
 * between calls, so a removal finds the entries only when it is given the root they were written
 * to.
 */
#include "hal/inproc/registration.h"

#include <vector>

#include "hal/inproc/public/fv7310ip.h"
#include "hal/inproc/public/kpx_host.h"

namespace fvinproc {
namespace {

// These four texts must name the same ids as the GUID constants in fv7310ip.h and kpx_host.h, so a
// changed id has to be changed in both places.
constexpr const wchar_t* kAppIdText = L"{A225CFFC-3BEE-4516-857D-6C6F8CD436E4}";
constexpr const wchar_t* kTypeLibText = L"{857D8D0D-717D-4959-B800-181A1311933D}";
constexpr const wchar_t* kCategoryText = L"{8457C2BA-C251-4067-96A9-020BBA31B91B}";
constexpr const wchar_t* kMarshalledIidText = L"{F4642763-BEF8-4E70-A553-115E96710DBC}";
constexpr const wchar_t* kInprocName = L"FV7310IP";
constexpr const wchar_t* kClassName = L"KPXHALFV7310InProc Class";

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// One key with its values: (value name, data); an empty name is the default.
struct KeyEntry {
  std::wstring key;
  std::vector<std::pair<std::wstring, std::wstring>> values;
};

// Writes the entries in order and stops at the first failure, leaving earlier ones in place.
// RegCreateKeyExW opens a key that already exists, so a repeated registration overwrites its
// values. An entry without values still creates its key.
HRESULT WriteKeys(const ClassesRoot& root, const std::vector<KeyEntry>& entries) {
  for (const KeyEntry& entry : entries) {
    const std::wstring name = root.prefix + entry.key;
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(root.key, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                     &key, nullptr);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    for (const auto& [value, data] : entry.values) {
      // A null name addresses the key's default value. REG_SZ data is counted in bytes with its
      // terminating null, so the 8 characters of FV7310IP are passed as 9 * sizeof(wchar_t).
      status = RegSetValueExW(key, value.empty() ? nullptr : value.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
      // Leaves only the inner loop, so the key is still closed before the failure is returned.
      if (status != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return FromStatus(status);
  }
  return S_OK;
}

// Removes a key with everything under it; a key that is not there is fine.
HRESULT RemoveTree(const ClassesRoot& root, const std::wstring& key) {
  const std::wstring name = root.prefix + key;
  const LSTATUS status = RegDeleteTreeW(root.key, name.c_str());
  // Taking a missing key as success lets a first registration, or a second unregistration, run
  // through.
  return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

std::wstring ClassKey() { return std::wstring(L"CLSID\\") + kHalClsidText; }

}  // namespace

ClassesRoot MachineClasses() { return ClassesRoot{HKEY_CLASSES_ROOT, L""}; }
ClassesRoot UserClasses() { return ClassesRoot{HKEY_CURRENT_USER, L"Software\\Classes\\"}; }

HRESULT RegisterAppId(const ClassesRoot& root) {
  return WriteKeys(root, {
                             {std::wstring(L"AppID\\") + kAppIdText, {{L"", kInprocName}}},
                             {L"AppID\\FV7310IP.DLL", {{L"AppID", kAppIdText}}},
                         });
}

HRESULT UnregisterAppId(const ClassesRoot& root) {
  HRESULT hr = RemoveTree(root, std::wstring(L"AppID\\") + kAppIdText);
  if (SUCCEEDED(hr)) hr = RemoveTree(root, L"AppID\\FV7310IP.DLL");
  return hr;
}

HRESULT RegisterClassKeys(const ClassesRoot& root, const std::wstring& modulePath) {
  // The CLSID key is replaced whole, so no subkey of an earlier registration
  // stays behind.
  HRESULT hr = RemoveTree(root, ClassKey());
  if (FAILED(hr)) return hr;
  const std::wstring progId = kFV7310IPProgId;
  const std::wstring independent = kFV7310IPVersionIndependentProgId;
  const std::wstring clsidKey = ClassKey();
  // Programmable and the category key carry no values; their presence alone is the information.
  return WriteKeys(root, {
                             {progId, {{L"", kClassName}}},
                             {progId + L"\\CLSID", {{L"", kHalClsidText}}},
                             {independent, {{L"", kClassName}}},
                             {independent + L"\\CLSID", {{L"", kHalClsidText}}},
                             {independent + L"\\CurVer", {{L"", progId}}},
                             {clsidKey, {{L"", kClassName}}},
                             {clsidKey + L"\\ProgID", {{L"", progId}}},
                             {clsidKey + L"\\VersionIndependentProgID", {{L"", independent}}},
                             {clsidKey + L"\\Programmable", {}},
                             {clsidKey + L"\\InprocServer32", {{L"", modulePath}, {L"ThreadingModel", L"Both"}}},
                             {clsidKey + L"\\TypeLib", {{L"", kTypeLibText}}},
                             {clsidKey + L"\\Implemented Categories\\" + kCategoryText, {}},
                         });
}

HRESULT UnregisterClassKeys(const ClassesRoot& root) {
  // The ProgIDs go first, and a failure there leaves the CLSID key in place.
  HRESULT hr = RemoveTree(root, kFV7310IPProgId);
  if (SUCCEEDED(hr)) hr = RemoveTree(root, kFV7310IPVersionIndependentProgId);
  if (SUCCEEDED(hr)) hr = RemoveTree(root, ClassKey());
  return hr;
}

HRESULT RegisterTypeLibrary(const ClassesRoot& root, const std::wstring& modulePath) {
  const std::wstring key = std::wstring(L"TypeLib\\") + kTypeLibText + L"\\1.0";
  std::wstring folder = modulePath;
  // HELPDIR gets the folder with its trailing backslash: C:\hal\FV7310IP.dll gives C:\hal\. A path
  // without a backslash is used whole.
  if (const std::size_t slash = folder.find_last_of(L'\\'); slash != std::wstring::npos) folder.resize(slash + 1);
  return WriteKeys(root, {
                             {key, {{L"", L"KPXHALFV7310InProc 1.0 Type Library"}}},
                             {key + L"\\0\\win64", {{L"", modulePath}}},
                             {key + L"\\FLAGS", {{L"", L"0"}}},
                             {key + L"\\HELPDIR", {{L"", folder}}},
                         });
}

HRESULT UnregisterTypeLibrary(const ClassesRoot& root) {
  // Deletes the id key one level above the 1.0 key that was written, so no empty parent stays
  // behind.
  return RemoveTree(root, std::wstring(L"TypeLib\\") + kTypeLibText);
}

HRESULT RegisterMarshalling(const ClassesRoot& root) {
  const std::wstring key = std::wstring(L"Interface\\") + kMarshalledIidText;
  // NumMethods counts the whole method table: three of IUnknown and four of IDispatch make 7, as
  // the interface adds none.
  return WriteKeys(root, {
                             {key, {{L"", L"IKPXHALFV7310InProc"}}},
                             {key + L"\\NumMethods", {{L"", L"7"}}},
                             {key + L"\\TypeLib", {{L"", kTypeLibText}, {L"Version", L"1.0"}}},
                         });
}

HRESULT UnregisterMarshalling(const ClassesRoot& root) {
  return RemoveTree(root, std::wstring(L"Interface\\") + kMarshalledIidText);
}

HRESULT RegisterServer(const ClassesRoot& root, const std::wstring& modulePath) {
  HRESULT hr = RegisterAppId(root);
  if (SUCCEEDED(hr)) hr = RegisterClassKeys(root, modulePath);
  if (SUCCEEDED(hr)) hr = RegisterTypeLibrary(root, modulePath);
  if (SUCCEEDED(hr)) hr = RegisterMarshalling(root);
  return hr;
}

HRESULT UnregisterServer(const ClassesRoot& root) {
  HRESULT first = UnregisterClassKeys(root);
  // Takes a later result only while everything before it succeeded, so a failure in the type
  // library step cannot hide one in the class step.
  auto keep_first = [&first](HRESULT hr) {
    if (SUCCEEDED(first)) first = hr;
  };
  keep_first(UnregisterTypeLibrary(root));
  keep_first(UnregisterAppId(root));
  keep_first(UnregisterMarshalling(root));
  return first;
}

}  // namespace fvinproc
