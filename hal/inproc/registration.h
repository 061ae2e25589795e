// The registry entries of libFV7310IP.so: the AppID, the class with its
// ProgIDs and category, the type library and the one interface whose
// marshalling the library carries.
#pragma once

#include <string>

#include "pal/base/types.h"
#include "pal/registry/registry.h"

namespace fvinproc {

// Where registration writes: HKEY_CLASSES_ROOT, or the current user's
// classes (HKEY_CURRENT_USER\Software\Classes).
struct ClassesRoot {
  HKEY key;
  std::wstring prefix;  // put before every key name
};
ClassesRoot MachineClasses();
ClassesRoot UserClasses();

// The text of the class id as the class script writes it.
inline constexpr const wchar_t* kHalClsidText = L"{6B236442-F555-43c8-987A-A7858DD08262}";

// Each step answers S_OK or the HRESULT of the registry failure that ended it.
// The AppID key and the CLSID key themselves are never removed.
HRESULT RegisterAppId(const ClassesRoot& root);
HRESULT UnregisterAppId(const ClassesRoot& root);
// `modulePath` is the library's own file (Windows form); the CLSID key is
// replaced whole.
HRESULT RegisterClassKeys(const ClassesRoot& root, const std::wstring& modulePath);
HRESULT UnregisterClassKeys(const ClassesRoot& root);
HRESULT RegisterTypeLibrary(const ClassesRoot& root, const std::wstring& modulePath);
HRESULT UnregisterTypeLibrary(const ClassesRoot& root);
HRESULT RegisterMarshalling(const ClassesRoot& root);
HRESULT UnregisterMarshalling(const ClassesRoot& root);

// The whole registration and unregistration, in their orders; the first
// failure is returned.
HRESULT RegisterServer(const ClassesRoot& root, const std::wstring& modulePath);
HRESULT UnregisterServer(const ClassesRoot& root);

}  // namespace fvinproc
