// Device enumeration: the SetupDi calls over the still-image interface class.
//
// How it stands on Linux:
// - The devices are the scanners of the maker (USB vendor 0x3A6C) found on
//   the USB bus through libusb, then the virtual scanners that are plugged in
//   (their presence files in the runtime folder, see
//   tools/virtual-scanner/PROTOCOL.md). Every one is an imaging device with
//   one interface of the class GUID_DEVINTERFACE_IMAGE, whose path has the
//   Windows form \\?\usb#vid_3a6c&pid_3a21#<instance>#{6bdd1fc6-...}; the
//   instance part is the device's serial number.
// - A device set is a snapshot taken by SetupDiGetClassDevsW. Taking it
//   creates or refreshes the class key of every present device under
//   HKLM\SYSTEM\CurrentControlSet\Control\Class\{6BDD1FC6-...}\<nnnn>, with
//   the values SymbolicName (the interface path) and DeviceInstanceID
//   (USB\VID_3A6C&PID_3A21\<instance>); a device keeps its key across
//   replugs. The installation's values in that key (FriendlyName, HAL_MODEL,
//   DriverDesc, ...) are left alone.
// - Without DIGCF_PRESENT the set also holds the devices that have a class key
//   but are not plugged in (their interfaces lack SPINT_ACTIVE).
// - SetupDiOpenDevRegKey opens the driver key (DIREG_DRV), that class key;
//   SetupDiGetDeviceRegistryPropertyW answers SPDRP_DEVICEDESC (the key's
//   DriverDesc) and SPDRP_FRIENDLYNAME (its FriendlyName) as REG_SZ.
// - Sets are handles of the handle table; SetupDiDestroyDeviceInfoList
//   closes them. Record sizes are those of 64-bit Windows (with the 4-byte
//   WCHAR of Linux the detail record is also 8 bytes).
#pragma once

#include "pal/base/base.h"
#include "pal/registry/registry.h"

#define ERROR_INVALID_USER_BUFFER 1784L
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000204L

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPINT_ACTIVE 0x00000001u
#define SPINT_DEFAULT 0x00000002u
#define SPINT_REMOVED 0x00000004u

#define DICS_FLAG_GLOBAL 0x00000001u
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002u
#define DIREG_DEV 0x00000001u
#define DIREG_DRV 0x00000002u

#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_FRIENDLYNAME 0x0000000Cu

// The still-image interface class; the setup class of imaging devices has the
// same identifier.
inline constexpr GUID GUID_DEVINTERFACE_IMAGE{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
inline constexpr GUID GUID_DEVCLASS_IMAGE = GUID_DEVINTERFACE_IMAGE;

using HDEVINFO = PVOID;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;

static_assert(sizeof(SP_DEVINFO_DATA) == 32 && sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);

// INVALID_HANDLE_VALUE with the last error on failure: ERROR_INVALID_PARAMETER
// for no class without DIGCF_ALLCLASSES. Another class gives an empty set.
// An enumerator other than "USB" keeps only the device of that instance id.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// ERROR_NO_MORE_ITEMS past the last device.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// The interfaces of the set, or of one device of it when DeviceInfoData is
// given; ERROR_NO_MORE_ITEMS past the last one.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// Without a buffer (size 0) it fails with ERROR_INSUFFICIENT_BUFFER and gives
// the size needed; a buffer needs cbSize == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
// (else ERROR_INVALID_USER_BUFFER).
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
// The driver key (DIREG_DRV); INVALID_HANDLE_VALUE (as an HKEY) with the last
// error on failure (ERROR_INVALID_FLAGS for DIREG_DEV).
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile,
                          DWORD KeyType, REGSAM samDesired);
// ERROR_INVALID_DATA for a property the device does not have.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);

using SP_DEVICE_INTERFACE_DETAIL_DATA = SP_DEVICE_INTERFACE_DETAIL_DATA_W;
using PSP_DEVICE_INTERFACE_DETAIL_DATA = PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

inline HDEVINFO SetupDiGetClassDevs(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags) {
  return SetupDiGetClassDevsW(ClassGuid, Enumerator, hwndParent, Flags);
}
inline BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                            PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                            DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                            PSP_DEVINFO_DATA DeviceInfoData) {
  return SetupDiGetDeviceInterfaceDetailW(DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData,
                                          DeviceInterfaceDetailDataSize, RequiredSize, DeviceInfoData);
}
inline BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                             PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                             DWORD PropertyBufferSize, PDWORD RequiredSize) {
  return SetupDiGetDeviceRegistryPropertyW(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType,
                                           PropertyBuffer, PropertyBufferSize, RequiredSize);
}

// ---------------------------------------------------------------------------
// Device removal and the OEM copies of INF files, for the installation.
//
// - SetupDiGetDeviceInstanceIdW answers the device's instance id
//   (USB\VID_3A6C&PID_3A21\<instance>); ERROR_INSUFFICIENT_BUFFER with the
//   size needed (characters with the terminator) when it does not fit.
// - Removal: SetupDiSetClassInstallParamsW takes a SP_REMOVEDEVICE_PARAMS
//   record (DIF_REMOVE, DI_REMOVEDEVICE_GLOBAL) for one device of the set, and
//   SetupDiCallClassInstaller(DIF_REMOVE, ...) removes that device's node: its
//   class key with every value the installation wrote. A scanner that is
//   still plugged in gets a new, empty key at the next enumeration, as a device
//   without a driver. Other installer functions fail with ERROR_DI_DO_DEFAULT;
//   DIF_REMOVE without the parameters with ERROR_NO_CLASSINSTALL_PARAMS.
// - SetupUninstallOEMInfW deletes an OEM copy in the INF folder of Windows
//   (C:\Windows\INF\oem<N>.inf and its .pnf). Only a plain file name of that
//   form is taken (ERROR_INVALID_PARAMETER otherwise); ERROR_FILE_NOT_FOUND
//   when there is no such copy. It is also bound by name from "setupapi.dll".

#define DIF_REMOVE 0x00000005u
#define DI_REMOVEDEVICE_GLOBAL 0x00000001u
#define DI_REMOVEDEVICE_CONFIGSPECIFIC 0x00000002u
#define SUOI_FORCEDELETE 0x00000001u
#define ERROR_DI_DO_DEFAULT 0xE000020EL
#define ERROR_NO_CLASSINSTALL_PARAMS 0xE0000215L

using DI_FUNCTION = UINT;

struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;
  DI_FUNCTION InstallFunction;
};
using PSP_CLASSINSTALL_HEADER = SP_CLASSINSTALL_HEADER*;

struct SP_REMOVEDEVICE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD Scope;
  DWORD HwProfile;
};
static_assert(sizeof(SP_REMOVEDEVICE_PARAMS) == 16);

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize);
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupUninstallOEMInfW(PCWSTR InfFileName, DWORD Flags, PVOID Reserved);

// Whether a name is an OEM copy's file name: "oem" (any case), one or more
// decimal digits, ".inf" (any case).
namespace pal::devices {
bool is_oem_inf_name(std::wstring_view name);
}
