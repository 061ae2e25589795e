#include "pal/devices/setupapi.h"

#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "pal/devices/device_list.h"
#include "pal/paths/files.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

namespace pal::devices {

namespace {

// A snapshot of the devices, as one handle.
class DeviceInfoSet final : public KernelObject {
 public:
  std::vector<DeviceRecord> devices;
  // The devices (by place) whose removal parameters were set.
  std::set<std::size_t> removal_params;
};

std::shared_ptr<DeviceInfoSet> set_of(HDEVINFO handle) { return lookup_handle_as<DeviceInfoSet>(handle); }

// The device a SP_DEVINFO_DATA of this set names (Reserved holds its place
// plus one), or null with the last error set.
const DeviceRecord* device_of(const DeviceInfoSet& set, const SP_DEVINFO_DATA* data) {
  DWORD error = ERROR_SUCCESS;
  if (!data || data->Reserved == 0 || data->Reserved > set.devices.size()) error = ERROR_INVALID_PARAMETER;
  if (data && data->cbSize != sizeof(SP_DEVINFO_DATA)) error = ERROR_INVALID_USER_BUFFER;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return &set.devices[data->Reserved - 1];
}

void fill_info(SP_DEVINFO_DATA* data, std::size_t index) {
  data->ClassGuid = GUID_DEVCLASS_IMAGE;
  data->DevInst = static_cast<DWORD>(index + 1);
  data->Reserved = index + 1;
}

}  // namespace

}  // namespace pal::devices

using pal::devices::DeviceInfoSet;
using pal::devices::DeviceRecord;

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags) {
  if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_shared<DeviceInfoSet>();
  // Every device of ours is an imaging device with one still-image interface.
  const bool ours = (Flags & DIGCF_ALLCLASSES) || *ClassGuid == GUID_DEVINTERFACE_IMAGE;
  const std::wstring enumerator = Enumerator ? Enumerator : L"";
  auto wanted = [&](const DeviceRecord& d) {
    return enumerator.empty() || pal::iequals(enumerator, L"USB") ||
           pal::iequals(enumerator, d.instance_id);
  };
  if (ours) {
    for (DeviceRecord& d : pal::devices::present_devices()) {
      d.class_key = pal::devices::ensure_class_key(d);
      if (wanted(d)) set->devices.push_back(std::move(d));
    }
    if (!(Flags & DIGCF_PRESENT)) {
      // Devices that were seen once keep their class key while unplugged.
      for (const auto& key : pal::devices::class_keys()) {
        bool listed = false;
        for (const auto& d : set->devices) listed = listed || d.class_key == key.name;
        if (listed) continue;
        DeviceRecord d;
        d.present = false;
        d.path = key.symbolic_name;
        d.instance_id = key.instance_id;
        d.class_key = key.name;
        if (wanted(d)) set->devices.push_back(std::move(d));
      }
    }
  }
  HANDLE handle = pal::insert_handle(std::move(set));
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  if (!pal::devices::set_of(DeviceInfoSet)) return FALSE;
  return pal::remove_handle(DeviceInfoSet) ? TRUE : FALSE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  auto set = pal::devices::set_of(DeviceInfoSet);
  if (!set) return FALSE;
  if (!DeviceInfoData) return pal::fail(ERROR_INVALID_PARAMETER);
  if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return pal::fail(ERROR_INVALID_USER_BUFFER);
  if (MemberIndex >= set->devices.size()) return pal::fail(ERROR_NO_MORE_ITEMS);
  pal::devices::fill_info(DeviceInfoData, MemberIndex);
  return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  auto set = pal::devices::set_of(DeviceInfoSet);
  if (!set) return FALSE;
  if (!InterfaceClassGuid || !DeviceInterfaceData) return pal::fail(ERROR_INVALID_PARAMETER);
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return pal::fail(ERROR_INVALID_USER_BUFFER);
  if (*InterfaceClassGuid != GUID_DEVINTERFACE_IMAGE) return pal::fail(ERROR_NO_MORE_ITEMS);
  std::size_t index = MemberIndex;
  if (DeviceInfoData) {
    // One interface per device.
    if (!pal::devices::device_of(*set, DeviceInfoData)) return FALSE;
    if (MemberIndex != 0) return pal::fail(ERROR_NO_MORE_ITEMS);
    index = DeviceInfoData->Reserved - 1;
  }
  if (index >= set->devices.size()) return pal::fail(ERROR_NO_MORE_ITEMS);
  DeviceInterfaceData->InterfaceClassGuid = GUID_DEVINTERFACE_IMAGE;
  DeviceInterfaceData->Flags = set->devices[index].present ? SPINT_ACTIVE : 0;
  DeviceInterfaceData->Reserved = index + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
  auto set = pal::devices::set_of(DeviceInfoSet);
  if (!set) return FALSE;
  if (!DeviceInterfaceData) return pal::fail(ERROR_INVALID_PARAMETER);
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return pal::fail(ERROR_INVALID_USER_BUFFER);
  const std::size_t index = DeviceInterfaceData->Reserved;
  if (index == 0 || index > set->devices.size()) return pal::fail(ERROR_INVALID_PARAMETER);
  const std::wstring& path = set->devices[index - 1].path;
  const std::size_t needed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR);
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(needed);
  if (!DeviceInterfaceDetailData) {
    return pal::fail(DeviceInterfaceDetailDataSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  }
  if (DeviceInterfaceDetailDataSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
      DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
    return pal::fail(ERROR_INVALID_USER_BUFFER);
  if (DeviceInterfaceDetailDataSize < needed) return pal::fail(ERROR_INSUFFICIENT_BUFFER);
  if (DeviceInfoData) {
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return pal::fail(ERROR_INVALID_USER_BUFFER);
    pal::devices::fill_info(DeviceInfoData, index - 1);
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD,
                          DWORD KeyType, REGSAM samDesired) {
  const HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  auto set = pal::devices::set_of(DeviceInfoSet);
  if (!set) return invalid;
  const DeviceRecord* device = pal::devices::device_of(*set, DeviceInfoData);
  if (!device) return invalid;
  if ((Scope != DICS_FLAG_GLOBAL && Scope != DICS_FLAG_CONFIGSPECIFIC) || KeyType != DIREG_DRV) {
    SetLastError(ERROR_INVALID_FLAGS);
    return invalid;
  }
  if (device->class_key.empty()) {
    SetLastError(ERROR_KEY_DOES_NOT_EXIST);
    return invalid;
  }
  HKEY key = nullptr;
  const std::wstring path = std::wstring(pal::devices::kClassKeyPath) + L"\\" + device->class_key;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
  if (status != ERROR_SUCCESS) {
    SetLastError(status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST : static_cast<DWORD>(status));
    return invalid;
  }
  return key;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  auto set = pal::devices::set_of(DeviceInfoSet);
  if (!set) return FALSE;
  const DeviceRecord* device = pal::devices::device_of(*set, DeviceInfoData);
  if (!device) return FALSE;
  const wchar_t* value = Property == SPDRP_DEVICEDESC     ? L"DriverDesc"
                         : Property == SPDRP_FRIENDLYNAME ? L"FriendlyName"
                                                          : nullptr;
  std::optional<std::wstring> text;
  if (value && !device->class_key.empty())
    text = pal::reg::read_string(HKEY_LOCAL_MACHINE, std::wstring(pal::devices::kClassKeyPath) + L"\\" + device->class_key,
                                 value);
  if (!text) return pal::fail(ERROR_INVALID_DATA);
  const DWORD needed = static_cast<DWORD>((text->size() + 1) * sizeof(WCHAR));
  if (RequiredSize) *RequiredSize = needed;
  if (PropertyRegDataType) *PropertyRegDataType = REG_SZ;
  if (!PropertyBuffer || PropertyBufferSize < needed) return pal::fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(PropertyBuffer, text->c_str(), needed);
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize) {
  auto set = pal::devices::set_of(DeviceInfoSet);
  if (!set) return FALSE;
  const DeviceRecord* device = pal::devices::device_of(*set, DeviceInfoData);
  if (!device) return FALSE;
  const DWORD needed = static_cast<DWORD>(device->instance_id.size() + 1);
  if (RequiredSize) *RequiredSize = needed;
  if (!DeviceInstanceId || DeviceInstanceIdSize < needed) return pal::fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(DeviceInstanceId, device->instance_id.c_str(), needed * sizeof(WCHAR));
  return TRUE;
}

BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize) {
  auto set = pal::devices::set_of(DeviceInfoSet);
  if (!set) return FALSE;
  if (!pal::devices::device_of(*set, DeviceInfoData)) return FALSE;
  const std::size_t place = DeviceInfoData->Reserved - 1;
  if (!ClassInstallParams) {
    set->removal_params.erase(place);
    return TRUE;
  }
  if (ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) return pal::fail(ERROR_INVALID_USER_BUFFER);
  if (ClassInstallParams->InstallFunction != DIF_REMOVE || ClassInstallParamsSize != sizeof(SP_REMOVEDEVICE_PARAMS))
    return pal::fail(ERROR_INVALID_PARAMETER);
  const auto* remove = reinterpret_cast<const SP_REMOVEDEVICE_PARAMS*>(ClassInstallParams);
  if (remove->Scope != DI_REMOVEDEVICE_GLOBAL && remove->Scope != DI_REMOVEDEVICE_CONFIGSPECIFIC)
    return pal::fail(ERROR_INVALID_FLAGS);
  set->removal_params.insert(place);
  return TRUE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  auto set = pal::devices::set_of(DeviceInfoSet);
  if (!set) return FALSE;
  const DeviceRecord* device = pal::devices::device_of(*set, DeviceInfoData);
  if (!device) return FALSE;
  if (InstallFunction != DIF_REMOVE) return pal::fail(static_cast<DWORD>(ERROR_DI_DO_DEFAULT));
  const std::size_t place = DeviceInfoData->Reserved - 1;
  if (!set->removal_params.count(place)) return pal::fail(static_cast<DWORD>(ERROR_NO_CLASSINSTALL_PARAMS));
  if (device->class_key.empty()) return pal::fail(ERROR_KEY_DOES_NOT_EXIST);
  const std::wstring path = std::wstring(pal::devices::kClassKeyPath) + L"\\" + device->class_key;
  LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  if (status == ERROR_SUCCESS) status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return pal::fail(static_cast<DWORD>(status));
  return TRUE;
}

namespace pal::devices {

bool is_oem_inf_name(std::wstring_view name) {
  if (name.size() < 8) return false;
  if (!pal::iequals(name.substr(0, 3), L"oem") || !pal::iequals(name.substr(name.size() - 4), L".inf")) return false;
  const std::wstring_view digits = name.substr(3, name.size() - 7);
  for (const wchar_t c : digits)
    if (c < L'0' || c > L'9') return false;
  return !digits.empty();
}

}  // namespace pal::devices

BOOL SetupUninstallOEMInfW(PCWSTR InfFileName, DWORD, PVOID) {
  if (!InfFileName || !pal::devices::is_oem_inf_name(InfFileName)) return pal::fail(ERROR_INVALID_PARAMETER);
  const auto windows = pal::known_folder(CSIDL_WINDOWS);
  if (!windows) return pal::fail(ERROR_PATH_NOT_FOUND);
  const std::wstring inf = *windows + L"\\INF\\" + InfFileName;
  if (!DeleteFileW(inf.c_str())) return FALSE;
  std::wstring pnf = inf;
  pnf.replace(pnf.size() - 3, 3, L"pnf");
  DeleteFileW(pnf.c_str());
  return TRUE;
}
