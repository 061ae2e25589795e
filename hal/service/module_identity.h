// The per-device identity of a copy of FV7310HS, learnt from its own file
// name. The installation copies the program once per scanner as
// <prefix>_<index>_<digit>.exe: <index> names the scanner's key under the
// still-image device class, <digit> selects one of the ten COM classes.
#pragma once

#include <string>

#include "pal/com/guid.h"

namespace kpxhal {

// The service name that stands until the file name gives one.
inline constexpr const wchar_t* kDefaultServiceName = L"FV7310HS";
// The device-class key prefix of every scanner (HKEY_LOCAL_MACHINE).
inline constexpr const wchar_t* kDeviceClassKeyPrefix =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";
inline constexpr const wchar_t* kShortName = L"FV7310";
inline constexpr const wchar_t* kDriverFileName = L"FV7310LD.dll";

struct ModuleIdentity {
  int instanceNumber = -1;     // the digit 0-9; -1 until one was found
  CLSID clsid{};               // the selected class; zero until then
  std::wstring classIndex;     // four characters of the device-class key index
  std::wstring deviceKeyPath;  // the ScannerDeviceKey under HKEY_LOCAL_MACHINE
  std::wstring modulePath;     // the full path of the program
  std::wstring baseName;       // the file name without its extension
  std::wstring serviceName = kDefaultServiceName;
  std::wstring appIdText;      // with braces, as registered
  std::wstring clsidText;      // with braces, as registered
  std::wstring instanceText;   // the digit as text
};

// Fills `out` from the program's full path (Windows form). Answers 0 when the
// file name carries an instance digit, -1 otherwise.
//
// Only the file name counts: the underscores are looked for after the last
// backslash, so the folder a copy sits in can neither select a class nor
// become the device-key index.
int IdentityFromFileName(const std::wstring& fullPath, ModuleIdentity& out);

}  // namespace kpxhal
