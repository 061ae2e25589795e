// Device and INF removal: the INF's strings and ISIS file list, the removal
// of the model's device nodes with their OEM INF copies, the model's ISIS
// files, and the ghost storage devices of one older model.
#include <algorithm>
#include <cwctype>

#include "pal/devices/setup_inf.h"
#include "pal/devices/setupapi.h"
#include "pal/modules/loader.h"
#include "pal/paths/files.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "setup/installer/src/installer.h"
#include "setup/installer/utils/setup_utils.h"

namespace kpxinstall {
namespace {

// Works from a model's INF, read through SetupAPI, and undoes what belongs to it on this machine.
// INFUninstall and DeleteOldDevices are two settings of one walk, RemoveModelDevices, which takes
// the hardware ids out of the INF and compares them with the instance ids of the imaging devices.
// For INFUninstall the walk first runs RemoveISIS, which spares the files that the installed INF
// of another model lists too. RemoveBRCT3GhostStorageDevices stands apart and picks its devices by
// fixed id texts. Nothing is kept between calls: a call opens and closes its own handles, and
// failures mostly end up in the log.
constexpr GUID kUsbDeviceClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// A REG_SZ value of a driver key that fits 259 bytes, as the installer reads
// them; another type counts as missing.
bool ReadDriverValue(HKEY key, const wchar_t* name, std::wstring& value) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  // A REG_SZ value may be stored without its terminator, so the buffer is two bytes larger than
  // the value and filled with zeros. The second query still gets the plain size: if the value has
  // grown in the meantime it fails, and the value counts as missing.
  std::vector<BYTE> data(size + sizeof(WCHAR), 0);
  if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  // The text is handed over before its length is checked, so the caller may use it only after a
  // true result.
  value = reinterpret_cast<const wchar_t*>(data.data());
  // 259 bytes of 16-bit characters hold 128 characters and the terminator.
  return value.size() <= 128;
}

// Opens the driver key of a device for reading. SetupAPI reports failure as INVALID_HANDLE_VALUE,
// not as null; it is turned into null here so that callers can test the key plainly. The caller
// closes a key that it gets.
HKEY OpenDriverKey(HDEVINFO set, SP_DEVINFO_DATA& info) {
  HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_QUERY_VALUE);
  return key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) ? nullptr : key;
}

std::wstring Upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// USB\VID_3A6C&PID_3A21 of USB\VID_3A6C&PID_3A21\<instance>.
std::wstring HardwareIdOf(const std::wstring& instanceId) {
  // For USB\VID_3A6C&PID_3A21\5 the backslashes are at 3 and 21, and the first 21 characters are
  // the result. With a single backslash the second search gives npos, and substr then returns the
  // whole text. An interface part such as &MI_00 stays in, so the INF has to list the id with it.
  const std::size_t first = instanceId.find(L'\\');
  if (first == std::wstring::npos) return instanceId;
  const std::size_t second = instanceId.find(L'\\', first + 1);
  return instanceId.substr(0, second);
}

// Asks the class installer to remove one device node. The parameters must be attached to the
// device before DIF_REMOVE is called, because the installer takes the scope from there. False
// means that either step failed.
bool RemoveDevice(HDEVINFO set, SP_DEVINFO_DATA& info) {
  SP_REMOVEDEVICE_PARAMS params{};
  // cbSize is the size of the header alone; the size of the whole structure goes into the call
  // below. SetupAPI rejects a header with another size.
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  params.Scope = DI_REMOVEDEVICE_GLOBAL;
  params.HwProfile = 0;
  if (!SetupDiSetClassInstallParamsW(set, &info, &params.ClassInstallHeader, sizeof params)) return false;
  return SetupDiCallClassInstaller(DIF_REMOVE, set, &info) != FALSE;
}

// The messages of the two device walks, which differ only in their texts.
struct WalkTexts {
  // Both tables below fill these fields by position. Since the fields share one type, a swapped or
  // missing line would still compile and only show up as a wrong message. The texts are also
  // format strings: start, exists and missing get the INF path, friendly the description, property
  // a number, propertyGot a number and a text, propertyError an error code. The other texts are
  // logged without arguments, so they must not contain a format mark.
  const wchar_t* start;
  const wchar_t* exists;
  const wchar_t* missing;
  const wchar_t* noDescription;
  const wchar_t* friendly;
  const wchar_t* calling;
  const wchar_t* looping;
  const wchar_t* property;
  const wchar_t* propertyGot;
  const wchar_t* propertyError;
  const wchar_t* match;
  const wchar_t* noMatch;
  const wchar_t* openKey;
  const wchar_t* noKey;
  const wchar_t* keyOpened;
  const wchar_t* noInfPath;
  const wchar_t* foundInfPath;
  const wchar_t* callingUninstall;
  const wchar_t* uninstalled;
  const wchar_t* notUninstalled;
  const wchar_t* callInstaller;
  const wchar_t* removed;
};

// The order is that of the fields in WalkTexts, and the format marks must fit the arguments that
// RemoveModelDevices passes for the field.
constexpr WalkTexts kUninstallTexts = {
    L"INFUninstall %s",
    L"INFUninstall: The file %s exists",
    L"INFUninstall: The file %s does not exist",
    L"INFUninstall: FindINFStringInfo failed!",
    L"INFUninstall Friendly name is %s",
    L"INFUninstall calling SetupDiGetClassDevs",
    L"INFUninstall looping on SetupDiEnumDeviceInfo",
    L"SetupDiGetDeviceRegistryProperty %d",
    L"SetupDiGetDeviceRegistryProperty %d got %s",
    L"SetupDiGetDeviceRegistryProperty %i error",
    L"Friendly name was a match",
    L"Friendly name did not match",
    L"Calling SetupDiOpenDevRegKey",
    L"Can't find registry key",
    L"SetupDiOpenDevRegKey succeeded",
    L"InfPath not found in registry",
    L"Found InfPath in registry",
    L"Calling SetupUninstallOEMInf",
    L"SetupUninstallOEMInf succeeded",
    L"SetupUninstallOEMInf failed",
    L"SetupDiCallClassInstaller",
    L"SetupDiCallClassInstaller & SetupDiSetClassInstallParams returned non zero",
};

// The same fields in the same order as the table above; a new field needs a line in both.
constexpr WalkTexts kOldDeviceTexts = {
    L"DeleteOldDevices %s",
    L"DeleteOldDevices: The file %s exists",
    L"DeleteOldDevices: The file %s does not exist",
    L"DeleteOldDevices: FindINFStringInfo failed!",
    L"DeleteOldDevices: Friendly name is %s",
    L"DeleteOldDevices: calling SetupDiGetClassDevs",
    L"DeleteOldDevices: looping on SetupDiEnumDeviceInfo",
    L"DeleteOldDevices: SetupDiGetDeviceRegistryProperty %d",
    L"DeleteOldDevices: SetupDiGetDeviceRegistryProperty %d got %s",
    L"DeleteOldDevices: SetupDiGetDeviceRegistryProperty %i error",
    L"DeleteOldDevices: Friendly name was a match",
    L"DeleteOldDevices: Friendly name did not match",
    L"DeleteOldDevices: Calling SetupDiOpenDevRegKey",
    L"DeleteOldDevices: Can't find registry key",
    L"DeleteOldDevices: SetupDiOpenDevRegKey succeeded",
    L"DeleteOldDevices: InfPath not found in registry",
    L"DeleteOldDevices: Found InfPath in registry",
    L"DeleteOldDevices: Calling SetupUninstallOEMInf",
    L"DeleteOldDevices: SetupUninstallOEMInf succeeded",
    L"DeleteOldDevices: SetupUninstallOEMInf failed",
    L"DeleteOldDevices: SetupDiCallClassInstaller",
    L"DeleteOldDevices: SetupDiCallClassInstaller & SetupDiSetClassInstallParams returned non zero",
};

// Removes the OEM INF copy that a device's driver key names. Only a name of
// the oem<N>.inf form is handed on: the value comes from the registry and
// must not reach any other file.
void UninstallOemInf(HDEVINFO set, SP_DEVINFO_DATA& info, const WalkTexts& t) {
  WriteDifXActionsLog(t.openKey);
  HKEY key = OpenDriverKey(set, info);
  if (!key) {
    WriteDifXActionsLog(t.noKey);
    return;
  }
  WriteDifXActionsLog(t.keyOpened);
  std::wstring infPath;
  if (!ReadDriverValue(key, L"InfPath", infPath)) {
    WriteDifXActionsLog(t.noInfPath);
  } else if (!pal::devices::is_oem_inf_name(infPath)) {
    WriteDifXActionsLog(L"InfPath %s is not the name of an OEM INF copy: not removed", infPath.c_str());
  } else {
    WriteDifXActionsLog(t.foundInfPath);
    // The function is looked up at run time, so a setupapi.dll without it leaves the OEM INF in
    // place and the device removal still goes on.
    if (HMODULE setupapi = LoadLibraryW(L"setupapi.dll")) {
      WriteDifXActionsLog(L"setupapi.dll loaded");
      using UninstallFn = BOOL (*)(PCWSTR, DWORD, PVOID);
      if (auto uninstall = reinterpret_cast<UninstallFn>(GetProcAddress(setupapi, "SetupUninstallOEMInfW"))) {
        WriteDifXActionsLog(t.callingUninstall);
        // SUOI_FORCEDELETE is needed because the device that uses this INF is still installed at
        // this point; without the flag the call refuses an INF that is in use.
        WriteDifXActionsLog(uninstall(infPath.c_str(), SUOI_FORCEDELETE, nullptr) ? t.uninstalled : t.notUninstalled);
      }
      FreeLibrary(setupapi);
    }
  }
  RegCloseKey(key);
}

// The walk of INFUninstall (all devices) and DeleteOldDevices (the first
// match). Devices are matched by the hardware ids of the INF's models,
// never by their description text, which another model's may contain.
int RemoveModelDevices(const std::wstring& inf, bool windows2000, bool firstOnly, bool removeIsis, const WalkTexts& t) {
  // Returns 0 as soon as one device was removed, even if the removal of another one failed, and -1
  // if none was. The flags choose the variant: windows2000 leaves the OEM INF copies alone,
  // firstOnly ends at the first match, removeIsis takes the model's files away before the walk.
  WriteDifXActionsLog(t.start, inf.c_str());
  WriteDifXActionsLog(GetFileAttributesW(inf.c_str()) != INVALID_FILE_ATTRIBUTES ? t.exists : t.missing, inf.c_str());
  std::wstring description;
  // An INF without this string ends the call before anything is changed. The description itself is
  // only logged; it plays no part in the matching.
  if (!FindINFStringInfo(inf, L"USBDeviceDesc", description)) {
    WriteDifXActionsLog(t.noDescription);
    return -1;
  }
  // This does not depend on the walk below: the files go even if no device matches afterwards, and
  // the return value says nothing about them.
  if (removeIsis) RemoveISIS(inf);
  WriteDifXActionsLog(t.friendly, description.c_str());
  // If the INF gives no ids the list is empty, no device can match, and the walk removes nothing.
  const std::vector<std::wstring> hardwareIds = HardwareIdsOfINF(inf);
  int result = -1;
  WriteDifXActionsLog(t.calling);
  // DIGCF_PRESENT is left out on purpose of the search: devices that are installed but not plugged
  // in belong to the set as well.
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return -1;
  WriteDifXActionsLog(t.looping);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  // index counts from 0 as SetupAPI wants it, n from 1 for the log. The loop ends when the
  // enumeration has no further device.
  for (DWORD index = 0, n = 1; SetupDiEnumDeviceInfo(set, index, &info); ++index, ++n) {
    WriteDifXActionsLog(t.property, static_cast<int>(n));
    BYTE buffer[260] = {};
    std::wstring shown;
    // The description serves the log alone. If it can't be read, or doesn't fit the 260 bytes, the
    // instance id is shown in its place.
    if (SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_DEVICEDESC, nullptr, buffer, sizeof buffer, nullptr)) {
      shown = reinterpret_cast<const wchar_t*>(buffer);
    } else {
      WriteDifXActionsLog(t.propertyError, static_cast<int>(GetLastError()));
    }
    wchar_t instance[260] = {};
    const bool haveId = SetupDiGetDeviceInstanceIdW(set, &info, instance, 260, nullptr) != FALSE;
    WriteDifXActionsLog(t.propertyGot, static_cast<int>(n), (shown.empty() ? instance : shown.c_str()));
    const std::wstring hardware = haveId ? HardwareIdOf(instance) : std::wstring();
    // Whole ids are compared, without regard to case. A device whose instance id can't be read
    // never matches and is therefore never removed.
    const bool match = haveId && std::any_of(hardwareIds.begin(), hardwareIds.end(),
                                             [&](const std::wstring& id) { return pal::iequals(id, hardware); });
    if (!match) {
      WriteDifXActionsLog(t.noMatch);
      continue;
    }
    WriteDifXActionsLog(t.match);
    if (windows2000) {
      WriteDifXActionsLog(L"Win2000");
    } else {
      // This has to come before RemoveDevice: the name of the OEM INF is read from the driver key,
      // and removing the device takes that key away.
      UninstallOemInf(set, info, t);
    }
    WriteDifXActionsLog(t.callInstaller);
    if (RemoveDevice(set, info)) {
      WriteDifXActionsLog(t.removed);
      result = 0;
    }
    // The walk stops after the first match, whether or not its removal succeeded.
    if (firstOnly) break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

// One device of ISISFilesShared: the entries that its INF, of another
// model, also lists are marked shared.
void MarkShared(HKEY key, std::vector<IsisFileEntry>& list, const std::wstring& model) {
  // Both values come from the driver key of the device under examination, and the caller keeps
  // that key open during the call. If HAL_MODEL or InfPath is missing, the device marks nothing.
  std::wstring other, infPath;
  if (!ReadDriverValue(key, L"HAL_MODEL", other)) {
    WriteDifXActionsLog(L"ISISFilesShared: HAL_MODEL not found in registry");
    return;
  }
  WriteDifXActionsLog(L"ISISFilesShared: Compare %s, %s", model.c_str(), other.c_str());
  // A device of the model being removed must not hold back its own files. Without this test its
  // INF would list the same paths and mark them all shared.
  if (other == model) return;
  if (!ReadDriverValue(key, L"InfPath", infPath)) {
    WriteDifXActionsLog(L"ISISFilesShared: InfPath not found in registry");
    return;
  }
  if (!pal::devices::is_oem_inf_name(infPath)) {
    WriteDifXActionsLog(L"ISISFilesShared: InfPath %s is not the name of an OEM INF copy", infPath.c_str());
    return;
  }
  WriteDifXActionsLog(L"ISISFilesShared: Found InfPath in registry %s", infPath.c_str());
  // InfPath is a bare file name such as oem12.inf, so the INF folder of Windows is put in front.
  // The same parser reads both lists, which gives their paths the same kind of slashes before they
  // are compared.
  for (const IsisFileEntry& theirs : GetISISFileListFromINF(WindowsFolder() + L"\\INF\\" + infPath)) {
    for (IsisFileEntry& ours : list) {
      if (ours.path == theirs.path) {
        ours.shared = true;
        break;
      }
    }
  }
}

}  // namespace

// Looks up one entry of the [Strings] section. On failure value stays as it was, and the INF
// handle is closed on either outcome after it was opened.
bool FindINFStringInfo(const std::wstring& inf, const wchar_t* key, std::wstring& value) {
  WriteDifXActionsLog(L"FindINFStringInfo: searching '%s' in %s", key, inf.c_str());
  HINF handle = SetupOpenInfFileW(inf.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    WriteDifXActionsLog(L"FindINFStringInfo: Inf location is unknown");
    return false;
  }
  WriteDifXActionsLog(L"FindINFStringInfo: Inf handle obtained");
  // Room for 63 characters and the terminator. A longer string makes the call fail, so it is
  // reported as not found rather than cut off.
  wchar_t text[64];
  DWORD size = 0;
  bool found = false;
  if (SetupGetLineTextW(nullptr, handle, L"Strings", key, text, 64, &size)) {
    value = text;
    WriteDifXActionsLog(L"FindINFStringInfo found '%s' dwSize=%d", text, static_cast<int>(size));
    found = true;
  } else {
    WriteDifXActionsLog(L"FindINFStringInfo: SetupFindFirstLine failed with error 0x%08X", GetLastError());
  }
  SetupCloseInfFile(handle);
  return found;
}

bool IsWindows2000() {
  // The platform answers as a 64-bit Windows of today, never as 5.0.
  return false;
}

// Works in two passes: the first collects the names of the models sections from [Manufacturer],
// the second reads the ids from those sections. An INF that can't be opened gives an empty list.
// The same id may appear more than once, which does no harm to a search for a match.
std::vector<std::wstring> HardwareIdsOfINF(const std::wstring& inf) {
  std::vector<std::wstring> ids;
  HINF handle = SetupOpenInfFileW(inf.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ids;
  // [Manufacturer]: name = models section[, decoration...]; each models
  // section line: description = install section, hardware id[, ...].
  std::vector<std::wstring> sections;
  INFCONTEXT line;
  if (SetupFindFirstLineW(handle, L"Manufacturer", nullptr, &line)) {
    do {
      wchar_t field[260];
      // continue in a do loop jumps to its condition, so a line that is left out still moves on to
      // the next one.
      if (SetupGetFieldCount(&line) < 1 || !SetupGetStringFieldW(&line, 1, field, 260, nullptr)) continue;
      const std::wstring base = field;
      sections.push_back(base);
      // Field 1 is the base name and the later fields are decorations. The line "Maker = Models,
      // NTamd64, NTx86" gives the sections Models, Models.NTamd64 and Models.NTx86.
      for (DWORD f = 2; f <= SetupGetFieldCount(&line); ++f)
        if (SetupGetStringFieldW(&line, f, field, 260, nullptr)) sections.push_back(base + L"." + field);
    } while (SetupFindNextLine(&line, &line));
  }
  for (const auto& section : sections) {
    // Not all collected names need to exist: an INF with decorated sections may have no
    // undecorated one. Such a name is passed over.
    if (!SetupFindFirstLineW(handle, section.c_str(), nullptr, &line)) continue;
    do {
      wchar_t field[260];
      // Field 1 is the install section, so the ids start at field 2; the compatible ids that
      // follow the hardware id are taken as well. Empty fields are dropped.
      for (DWORD f = 2; f <= SetupGetFieldCount(&line); ++f)
        if (SetupGetStringFieldW(&line, f, field, 260, nullptr) && *field) ids.push_back(Upper(field));
    } while (SetupFindNextLine(&line, &line));
  }
  SetupCloseInfFile(handle);
  return ids;
}

// Turns the lines of the ZelFolder.ISIS section into relative paths, none of them marked shared
// yet. The result is empty if the INF can't be opened or has no such section, and RemoveISIS then
// deletes nothing.
std::vector<IsisFileEntry> GetISISFileListFromINF(const std::wstring& inf) {
  std::vector<IsisFileEntry> list;
  HINF handle = SetupOpenInfFileW(inf.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    WriteDifXActionsLog(L"GetISISFileListFromINF: %s location is unknown", inf.c_str());
    return list;
  }
  WriteDifXActionsLog(L"GetISISFileListFromINF: Inf %s handle obtained", inf.c_str());
  INFCONTEXT line;
  if (!SetupFindFirstLineW(handle, L"ZelFolder.ISIS", nullptr, &line)) {
    WriteDifXActionsLog(L"GetISISFileListFromINF: ZelFolder.ISIS section is not found in %s", inf.c_str());
    SetupCloseInfFile(handle);
    return list;
  }
  do {
    wchar_t text[64];
    // A line that doesn't fit into 63 characters fails here and is left out.
    if (!SetupGetLineTextW(&line, nullptr, nullptr, nullptr, text, 64, nullptr)) continue;
    std::wstring path = text;
    WriteDifXActionsLog(L"GetISISFileListFromINF: Line %s from %s", path.c_str(), inf.c_str());
    std::replace(path.begin(), path.end(), L'/', L'\\');
    WriteDifXActionsLog(L"GetISISFileListFromINF: Line %s from %s", path.c_str(), inf.c_str());
    // The path is the text before the first comma: "Sub/file.dat,1" has become "Sub\file.dat,1"
    // and is cut to "Sub\file.dat". A line without a comma is not taken as an entry. Slashes are
    // replaced and the rest cut off first, so the check below sees the very text that is later
    // joined to the folder.
    const std::size_t comma = path.find(L',');
    if (comma == std::wstring::npos) continue;
    path.resize(comma);
    // The path is joined to the RORUVUZ folder: it must stay below it.
    if (!IsSafeRelativePath(path)) {
      WriteDifXActionsLog(L"GetISISFileListFromINF: %s does not stay below the ISIS folder: skipped", path.c_str());
      continue;
    }
    WriteDifXActionsLog(L"GetISISFileListFromINF: Add File to the List %s , %s", path.c_str(), inf.c_str());
    list.push_back({path, false});
  } while (SetupFindNextLine(&line, &line));
  SetupCloseInfFile(handle);
  return list;
}

// Marks the entries of the list that another installed model still needs. Marks are only ever set,
// so one device that lists a file is enough to keep it. The walk covers imaging devices that are
// not plugged in too, since their drivers may need the files later.
void ISISFilesShared(std::vector<IsisFileEntry>& list, const std::wstring& model) {
  WriteDifXActionsLog(L"ISISFilesShared: calling SetupDiGetClassDevs %s", model.c_str());
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return;
  WriteDifXActionsLog(L"ISISFilesShared: looping on SetupDiEnumDeviceInfo");
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
    WriteDifXActionsLog(L"ISISFilesShared: Calling SetupDiOpenDevRegKey");
    HKEY key = OpenDriverKey(set, info);
    if (!key) {
      WriteDifXActionsLog(L"ISISFilesShared: Can't find registry key");
      continue;
    }
    WriteDifXActionsLog(L"ISISFilesShared: SetupDiOpenDevRegKey succeeded");
    MarkShared(key, list, model);
    RegCloseKey(key);
  }
  SetupDiDestroyDeviceInfoList(set);
}

namespace {

// Windows refuses to delete a read-only file or folder, so the attributes are reset first. A
// failure is only logged and the caller still tries the deletion.
void ClearAttributes(const std::wstring& path) {
  if (!SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL))
    WriteDifXActionsLog(L"SetFileAttributes failed on %s with error 0x%08X", path.c_str(), GetLastError());
}

void TryRemoveFolder(const std::wstring& folder) {
  ClearAttributes(folder);
  WriteDifXActionsLog(L"RemoveISIS: Attempt to RemoveDirectory %s", folder.c_str());
  // RemoveDirectory takes empty folders only. Failing here is normal while other files remain, and
  // it is what protects them.
  if (!RemoveDirectoryW(folder.c_str()))
    WriteDifXActionsLog(L"RemoveISIS: RemoveDirectory failed on %s with error 0x%08X", folder.c_str(), GetLastError());
}

}  // namespace

// Deletes the model's files and then the folders that this leaves empty. The model name is needed
// to tell its own devices from those of other models, so an INF without HAL_MODEL leads to no
// deletion. The shared marks must be set before the first file goes.
void RemoveISIS(const std::wstring& inf) {
  WriteDifXActionsLog(L"RemoveISIS START %s", inf.c_str());
  std::wstring model;
  if (FindINFStringInfo(inf, L"HAL_MODEL", model)) {
    std::vector<IsisFileEntry> list = GetISISFileListFromINF(inf);
    if (!list.empty()) {
      ISISFilesShared(list, model);
      const std::wstring base = WindowsFolder() + L"\\RORUVUZ\\";
      for (const IsisFileEntry& entry : list) {
        if (entry.shared) continue;
        const std::wstring file = base + entry.path;
        ClearAttributes(file);
        WriteDifXActionsLog(L"RemoveISIS: Attempt to delete %s", file.c_str());
        if (!DeleteFileW(file.c_str())) {
          // The code is saved at once, since the log calls that follow may change the thread's
          // last error.
          const DWORD error = GetLastError();
          if (error == ERROR_FILE_NOT_FOUND) {
            WriteDifXActionsLog(L"RemoveISIS: Delete of %s failed because FILE_NOT_FOUND", file.c_str());
          } else if (error == ERROR_PATH_NOT_FOUND) {
            WriteDifXActionsLog(L"RemoveISIS: Delete of %s failed because PATH_NOT_FOUND", file.c_str());
          } else if (error == ERROR_ACCESS_DENIED) {
            WriteDifXActionsLog(L"RemoveISIS: Delete of %s failed because ACCESS_DENIED", file.c_str());
          } else {
            WriteDifXActionsLog(L"RemoveISIS: Delete of %s failed with error 0x%08X", file.c_str(), error);
          }
        }
        const std::size_t slash = entry.path.find_last_of(L'\\');
        // The folder is tried after each deleted entry, not once at the end. With Sub\a.dat and
        // Sub\b.dat the first try fails because b.dat is still there, and the second one succeeds.
        if (slash != std::wstring::npos) TryRemoveFolder(base + entry.path.substr(0, slash));
      }
      // Comes last, when the subfolders had their turn. Files kept for another model leave the
      // folder in place.
      TryRemoveFolder(WindowsFolder() + L"\\RORUVUZ");
    }
  }
  WriteDifXActionsLog(L"RemoveISIS END");
}

// Goes on through all matching devices and removes the model's ISIS files first. The result is 0
// or -1 as in RemoveModelDevices.
int INFUninstall(bool windows2000, const std::wstring& inf) {
  return RemoveModelDevices(inf, windows2000, false, true, kUninstallTexts);
}

// Stops at the first matching device and leaves the ISIS files alone. The Windows 2000 flag is
// fixed to false, so the OEM INF copy is always tried.
int DeleteOldDevices(const std::wstring& inf) { return RemoveModelDevices(inf, false, true, false, kOldDeviceTexts); }

void RemoveBRCT3GhostStorageDevices() {
  WriteDifXActionsLog(L"RemoveBRCT3GhostStorageDevices\n");
  // Neither flag nor class narrows the set to devices that are plugged in, so it holds the
  // left-over nodes too. DIGCF_ALLCLASSES asks for the devices of all classes, which leaves the
  // choice to the id test in the loop.
  HDEVINFO set = SetupDiGetClassDevsW(&kUsbDeviceClass, nullptr, nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
    wchar_t id[260];
    if (!SetupDiGetDeviceInstanceIdW(set, &info, id, 260, nullptr)) continue;
    // Instance ids come in mixed case while the texts searched for are in capitals, so the id is
    // raised before the search.
    const std::wstring upper = Upper(id);
    WriteDifXActionsLog(L"RemoveBRCT3GhostStorageDevices Found: %s\n", upper.c_str());
    // The first text may stand anywhere in the id of a storage node, behind its bus and type. The
    // second is the start of a USB id, and further parts such as an interface number may follow
    // it.
    if (upper.find(L"VEN_CORVANTS&PROD_BRINDLECART_3") != std::wstring::npos ||
        upper.find(L"USB\\VID_3A6C&PID_3A25") != std::wstring::npos) {
      WriteDifXActionsLog(L"RemoveBRCT3GhostStorageDevices Remove: %s\n", upper.c_str());
      // The result is not used: a node that can't be removed does not keep the walk from the next
      // one. OEM INF copies are not touched here.
      RemoveDevice(set, info);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace kpxinstall
