// The driver store's DIFx library, as a stand-in: the entry points that the
// installer program binds, over a driver store kept in the registry and the
// Windows folder under FV_ROOT.
//
// DriverPackageInstallW copies the INF into the store
// (C:\Windows\System32\DriverStore\FileRepository\<inf>\<inf>) and into the
// INF folder as oem<N>.inf, records the package under
// HKLM\SYSTEM\DriverDatabase\DriverPackages\<inf>, and installs the driver
// on every present device whose hardware id one of the INF's models names:
// the device's driver key gets DriverDesc (the model's description),
// InfPath (the OEM copy), HAL_MODEL and the values of the install section's
// AddReg sections (HKR lines: 0 a string, 0x10001 a number). It answers 0,
// or ERROR_NO_SUCH_DEVINST when no such device is present.
// DriverPackageGetPathW answers the store path of an INF's package
// (ERROR_DRIVER_PACKAGE_NOT_IN_STORE when there is none);
// DriverPackageUninstallW removes a package by its store path, with its OEM
// copy and the driver values of the devices that still name it.
//
// Scripted by FV_ROOT/difx-standin.script: each line "<entry point>
// <result> [reboot]" answers the next call of that entry point with that
// result (decimal or 0x-hex) without doing anything, and asks for a reboot
// when the word is there; used lines are taken out. Every call is recorded
// in FV_ROOT/difx-standin.log as "<library> <entry point> <argument>
// 0x<flags> -> 0x<result>".
#include <dlfcn.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/devices/setup_inf.h"
#include "pal/devices/setupapi.h"
#include "pal/paths/files.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "setup/installer/public/outside_libraries.h"

#define FV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kNoSuchDevinst = 0xE000020Bu;
constexpr DWORD kNotInStore = 0xE0000302u;
constexpr const wchar_t* kPackages = L"SYSTEM\\DriverDatabase\\DriverPackages";
constexpr const wchar_t* kClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

std::string LibraryName() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LibraryName), &info) || !info.dli_fname) return "difx";
  const std::string path = info.dli_fname;
  return path.substr(path.find_last_of('/') + 1);
}

void Record(const char* entry, const std::wstring& argument, DWORD flags, DWORD result) {
  if (FILE* f = std::fopen((pal::fv_root() + "/difx-standin.log").c_str(), "a")) {
    std::fprintf(f, "%s %s %s 0x%X -> 0x%08X\n", LibraryName().c_str(), entry, pal::to_utf8(argument).c_str(), flags,
                 result);
    std::fclose(f);
  }
}

// The scripted answer of the next call of `entry`, if any.
bool Scripted(const char* entry, DWORD& result, BOOL* reboot) {
  const std::string path = pal::fv_root() + "/difx-standin.script";
  std::ifstream in(path);
  if (!in) return false;
  std::vector<std::string> lines;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name, value, flag;
    words >> name >> value >> flag;
    if (!found && name == entry) {
      found = true;
      result = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
      if (reboot && flag == "reboot") *reboot = TRUE;
      continue;
    }
    lines.push_back(line);
  }
  in.close();
  if (found) {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& line : lines) out << line << "\n";
  }
  return found;
}

std::wstring FileNameOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::vector<std::wstring> SubkeyNames(const wchar_t* path) {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

std::wstring Windows() { return pal::known_folder(CSIDL_WINDOWS).value_or(L"C:\\Windows"); }

std::wstring FieldOf(const INFCONTEXT& line, DWORD index) {
  wchar_t field[512];
  return SetupGetStringFieldW(&line, index, field, 512, nullptr) ? std::wstring(field) : std::wstring();
}

struct Model {
  std::wstring description, installSection, hardwareId;
};

std::vector<Model> ModelsOf(HINF inf) {
  std::vector<Model> models;
  std::vector<std::wstring> sections;
  INFCONTEXT line;
  if (SetupFindFirstLineW(inf, L"Manufacturer", nullptr, &line)) {
    do {
      const std::wstring base = FieldOf(line, 1);
      if (base.empty()) continue;
      sections.push_back(base);
      for (DWORD f = 2; f <= SetupGetFieldCount(&line); ++f) sections.push_back(base + L"." + FieldOf(line, f));
    } while (SetupFindNextLine(&line, &line));
  }
  for (const auto& section : sections) {
    if (!SetupFindFirstLineW(inf, section.c_str(), nullptr, &line)) continue;
    do {
      for (DWORD f = 2; f <= SetupGetFieldCount(&line); ++f)
        models.push_back({FieldOf(line, 0), FieldOf(line, 1), FieldOf(line, f)});
    } while (SetupFindNextLine(&line, &line));
  }
  return models;
}

std::wstring StringOf(HINF inf, const wchar_t* key) {
  wchar_t text[512];
  return SetupGetLineTextW(nullptr, inf, L"Strings", key, text, 512, nullptr) ? std::wstring(text) : std::wstring();
}

// The driver values for one device's key.
void WriteDriverValues(HINF inf, const Model& model, const std::wstring& keyPath, const std::wstring& oem) {
  pal::reg::write_string(HKEY_LOCAL_MACHINE, keyPath, L"DriverDesc", model.description);
  pal::reg::write_string(HKEY_LOCAL_MACHINE, keyPath, L"InfPath", oem);
  pal::reg::write_string(HKEY_LOCAL_MACHINE, keyPath, L"HAL_MODEL", StringOf(inf, L"HAL_MODEL"));
  INFCONTEXT addReg;
  if (!SetupFindFirstLineW(inf, model.installSection.c_str(), L"AddReg", &addReg)) return;
  for (DWORD f = 1; f <= SetupGetFieldCount(&addReg); ++f) {
    const std::wstring section = FieldOf(addReg, f);
    INFCONTEXT line;
    if (!SetupFindFirstLineW(inf, section.c_str(), nullptr, &line)) continue;
    do {
      if (!pal::iequals(FieldOf(line, 1), L"HKR") || !FieldOf(line, 2).empty()) continue;
      const std::wstring name = FieldOf(line, 3);
      const DWORD flags = static_cast<DWORD>(std::wcstoul(FieldOf(line, 4).c_str(), nullptr, 0));
      const std::wstring value = FieldOf(line, 5);
      if (flags == 0x10001) {
        pal::reg::write_dword(HKEY_LOCAL_MACHINE, keyPath, name, static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 0)));
      } else {
        pal::reg::write_string(HKEY_LOCAL_MACHINE, keyPath, name, value);
      }
    } while (SetupFindNextLine(&line, &line));
  }
}

// The OEM name of a package already in the store, or the next free one.
std::wstring OemNameFor(const std::wstring& package) {
  if (auto oem = pal::reg::read_string(HKEY_LOCAL_MACHINE, std::wstring(kPackages) + L"\\" + package, L"OemInf"))
    return *oem;
  for (int n = 0;; ++n) {
    const std::wstring name = L"oem" + std::to_wstring(n) + L".inf";
    if (GetFileAttributesW((Windows() + L"\\INF\\" + name).c_str()) == INVALID_FILE_ATTRIBUTES) return name;
  }
}

DWORD Install(PCWSTR infPath, BOOL* reboot) {
  if (!infPath || !*infPath) return ERROR_INVALID_PARAMETER;
  HINF inf = SetupOpenInfFileW(infPath, nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return GetLastError();
  const std::wstring package = Lower(FileNameOf(infPath));
  const std::wstring oem = OemNameFor(package);
  const std::wstring store = Windows() + L"\\System32\\DriverStore\\FileRepository\\" + package;
  CreateDirectoryW((Windows() + L"\\INF").c_str(), nullptr);
  pal::make_dirs(pal::to_native_path(store), 0755);
  const std::wstring storeInf = store + L"\\" + package;
  if (!CopyFileW(infPath, storeInf.c_str(), FALSE) ||
      !CopyFileW(infPath, (Windows() + L"\\INF\\" + oem).c_str(), FALSE)) {
    SetupCloseInfFile(inf);
    return GetLastError();
  }
  const std::wstring record = std::wstring(kPackages) + L"\\" + package;
  pal::reg::write_string(HKEY_LOCAL_MACHINE, record, L"OemInf", oem);
  pal::reg::write_string(HKEY_LOCAL_MACHINE, record, L"StorePath", storeInf);

  const std::vector<Model> models = ModelsOf(inf);
  bool installed = false;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; set != INVALID_HANDLE_VALUE && SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    wchar_t id[260];
    if (!SetupDiGetDeviceInstanceIdW(set, &info, id, 260, nullptr)) continue;
    const std::wstring instance = id;
    const std::wstring hardware = instance.substr(0, instance.find_last_of(L'\\'));
    for (const Model& model : models) {
      if (!pal::iequals(model.hardwareId, hardware)) continue;
      HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
      if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) break;
      RegCloseKey(key);
      // The key's name: the set's device keys are the class key's children
      // in the order of enumeration; find it by the instance id.
      for (const auto& name : SubkeyNames(kClassKey)) {
        const std::wstring path = std::wstring(kClassKey) + L"\\" + name;
        if (pal::reg::read_string(HKEY_LOCAL_MACHINE, path, L"DeviceInstanceID") == instance) {
          WriteDriverValues(inf, model, path, oem);
          installed = true;
        }
      }
      break;
    }
  }
  if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
  SetupCloseInfFile(inf);
  (void)reboot;
  return installed ? 0 : kNoSuchDevinst;
}

DWORD GetPath(PCWSTR infPath, PWSTR dest, DWORD* chars) {
  if (!infPath || !chars) return ERROR_INVALID_PARAMETER;
  const auto store = pal::reg::read_string(HKEY_LOCAL_MACHINE,
                                           std::wstring(kPackages) + L"\\" + Lower(FileNameOf(infPath)), L"StorePath");
  if (!store) return kNotInStore;
  const DWORD needed = static_cast<DWORD>(store->size() + 1);
  const DWORD room = *chars;
  *chars = needed;
  if (!dest || room < needed) return ERROR_INSUFFICIENT_BUFFER;
  std::wmemcpy(dest, store->c_str(), needed);
  return 0;
}

DWORD Uninstall(PCWSTR storePath) {
  if (!storePath) return ERROR_INVALID_PARAMETER;
  const std::wstring package = Lower(FileNameOf(storePath));
  const std::wstring record = std::wstring(kPackages) + L"\\" + package;
  const auto known = pal::reg::read_string(HKEY_LOCAL_MACHINE, record, L"StorePath");
  if (!known || !pal::iequals(*known, storePath)) return kNotInStore;
  const std::wstring oem = pal::reg::read_string(HKEY_LOCAL_MACHINE, record, L"OemInf").value_or(L"");
  DeleteFileW(storePath);
  RemoveDirectoryW((Windows() + L"\\System32\\DriverStore\\FileRepository\\" + package).c_str());
  if (!oem.empty()) {
    DeleteFileW((Windows() + L"\\INF\\" + oem).c_str());
    for (const auto& name : SubkeyNames(kClassKey)) {
      const std::wstring path = std::wstring(kClassKey) + L"\\" + name;
      if (pal::reg::read_string(HKEY_LOCAL_MACHINE, path, L"InfPath") != oem) continue;
      for (const wchar_t* value : {L"DriverDesc", L"InfPath", L"HAL_MODEL"}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
          RegDeleteValueW(key, value);
          RegCloseKey(key);
        }
      }
    }
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, record.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, record.c_str());
  return 0;
}

}  // namespace

FV_EXPORT void SetDifxLogCallbackW(DIFXAPILOGCALLBACK_W, PVOID) {}

FV_EXPORT DWORD DriverPackageInstallW(PCWSTR infPath, DWORD flags, PCINSTALLERINFO_W, BOOL* reboot) {
  DWORD result = 0;
  if (!Scripted("DriverPackageInstallW", result, reboot)) result = Install(infPath, reboot);
  Record("DriverPackageInstallW", infPath ? infPath : L"", flags, result);
  return result;
}

FV_EXPORT DWORD DriverPackagePreinstallW(PCWSTR infPath, DWORD flags) {
  Record("DriverPackagePreinstallW", infPath ? infPath : L"", flags, ERROR_CALL_NOT_IMPLEMENTED);
  return ERROR_CALL_NOT_IMPLEMENTED;
}

FV_EXPORT DWORD DriverPackageGetPathW(PCWSTR infPath, PWSTR dest, DWORD* chars) {
  DWORD result = 0;
  if (!Scripted("DriverPackageGetPathW", result, nullptr)) result = GetPath(infPath, dest, chars);
  Record("DriverPackageGetPathW", infPath ? infPath : L"", 0, result);
  return result;
}

FV_EXPORT DWORD DriverPackageUninstallW(PCWSTR storePath, DWORD flags, PCINSTALLERINFO_W, BOOL* reboot) {
  DWORD result = 0;
  if (!Scripted("DriverPackageUninstallW", result, reboot)) result = Uninstall(storePath);
  Record("DriverPackageUninstallW", storePath ? storePath : L"", flags, result);
  return result;
}
