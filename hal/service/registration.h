// Registration of a per-device copy of FV7310HS from its command line: the
// COM class selected by the file name with its ProgIDs, AppID and local-server
// path; for a service also the service itself and the AppID's launch and
// access permissions; and the component values of the scanner's device key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hal/service/module_identity.h"
#include "pal/com/com.h"

namespace kpxhal {

// What the registration writes for the device key (ScannerDeviceKey).
inline constexpr const wchar_t* kInprocHalClsidText = L"{6B236442-F555-43c8-987A-A7858DD08262}";

struct RegistrationOptions {
  bool perUser = false;  // the ATL scripts go to the user's classes
  bool stiEsc = true;    // the STI_ESC value (set by the entry point)
};

// The switches of the command line, looked for as ATL does: the four
// registration switches first over the whole line, "Service" only when none
// of them is there. Switches start with '-' or '/' and compare as whole
// words without regard to case.
enum class Switch { None, UnregServer, RegServer, UnregServerPerUser, RegServerPerUser, Service, Embedding };
Switch FindSwitch(const std::vector<std::wstring>& args);

// Runs a registration switch; the result is the process's exit code.
HRESULT RunRegistrationSwitch(const ModuleIdentity& id, Switch which, RegistrationOptions options);

// The steps, each answering the first real failure.
HRESULT RegisterAppId(const ModuleIdentity& id, bool service, const RegistrationOptions& options);
HRESULT UnregisterAppId(const ModuleIdentity& id, const RegistrationOptions& options);
HRESULT RegisterServer(const ModuleIdentity& id, const RegistrationOptions& options);
HRESULT UnregisterServer(const ModuleIdentity& id, const RegistrationOptions& options);
HRESULT SetCLSID(const ModuleIdentity& id, const RegistrationOptions& options);
// Creates the service when it does not exist.
bool Install(const ModuleIdentity& id);
// Stops and deletes an existing service of the copy's name; true when none
// is left.
bool Uninstall(const ModuleIdentity& id);

// The launch and access permission of the service's AppID, as a
// self-relative security descriptor: owner and group the registering user,
// COM execute for that user, the local system account and the package's
// users group (FV_USERS_GROUP, by default "scanner") when that group exists.
std::vector<BYTE> PackageUsersDescriptor();

// The class identifier in the device key's form: upper-case hex in braces.
std::wstring UpperGuidText(const GUID& guid);

}  // namespace kpxhal
