// Facts of the machine the driver library runs on: the geographical location
// (it decides the default power-off behaviour), two registry switches, the
// user at the console, the model folders below the program-files folders and
// a text conversion. Plain functions without state.
#pragma once

#include <string>

#include "pal/base/types.h"
#include "pal/registry/registry.h"

// The value that the registry switch TuneDT must hold to turn on the
// dynamic-threshold tuning mode of the settings model.
constexpr DWORD kTuneDTMagicValue = 0x7E5D7310;

// A REG_DWORD value of a key of HKEY_LOCAL_MACHINE opened with
// KEY_QUERY_VALUE and the given registry view; false when the key or the
// value is missing or the value is of another type.
bool ReadMachineDword(const wchar_t* keyPath, REGSAM view, const wchar_t* valueName, DWORD& value);

// True when the system default locale's geographical identifier is 244
// (United States), 39 (Canada) or 166 (Mexico); 244 is assumed when the
// system gives none.
bool IsNorthAmericaGeo();

// HKLM "software\corvantis", DWORD DisablePowerOff present and not 0.
bool IsPowerOffDisabled();

// HKLM "SOFTWARE\CORVANTIS\KPX", TuneDT a REG_DWORD equal to kTuneDTMagicValue.
bool IsTuneDTEnabled();

// The user name of the active console session, else the calling user's
// name, else "USER".
std::wstring GetConsoleUserName();

// The text in the calling thread's ANSI code page, up to its first zero byte.
std::string WideToMultiByte(const std::wstring& text);

// The model folder under a program-files folder: `folder` + "\" (unless it
// ends in one) + "Corvantis\" + model + "\".
std::wstring ModelFolderUnder(const std::wstring& folder, const std::wstring& modelName);

// The model folder under the Program Files folder (the 32-bit Windows form of
// GetModelFolder); false, with `out` unchanged, when the folder is not known.
bool GetProgramFilesModelFolder(const std::wstring& modelName, std::wstring& out);

// The model folder of the installed model, where HWProps.ini lies: under
// Program Files (x86) on 64-bit Windows, else under Program Files. False,
// with `out` unchanged, when the system folder cannot be obtained.
bool GetModelFolder(const std::wstring& modelName, std::wstring& out);
