/*
 * Enumerates the present still-image interfaces through SetupAPI and turns them into HalDevice
 * entries: the path comes from the interface detail, the two class ids from the device's driver
 * key. An interface whose detail cannot be read is skipped, while one without a readable key or
 * values is still listed with empty ids, so callers must test the ids before using them.
 */
#include "tools/scan/hal_devices.h"

#include <cstddef>
#include <cwchar>
#include <vector>

#include "pal/devices/setupapi.h"

namespace fvscan {
namespace {

std::wstring KeyText(HKEY key, const wchar_t* name) {
  wchar_t text[260] = {};
  DWORD type = 0;
  // One character is held back from the size, so the zeroed array stays terminated even if the
  // stored string has no terminator. A value too long for the rest reads as empty.
  DWORD size = sizeof text - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::wstring(text, wcsnlen(text, 259));
}

}  // namespace

std::vector<HalDevice> ListHalDevices() {
  std::vector<HalDevice> devices;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, index, &data)) break;
    DWORD size = 0;
    // This first call only asks for the size and is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER; any other outcome gives no usable size.
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
      continue;
    std::vector<std::byte> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, &info)) continue;
    // The path's length is bounded by what is left of the buffer after the structure's header, not
    // by trust in a terminator.
    const std::size_t room = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
    HalDevice device;
    device.path.assign(detail->DevicePath, wcsnlen(detail->DevicePath, room));
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    // SetupDiOpenDevRegKey reports failure with INVALID_HANDLE_VALUE rather than null.
    if (key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) && key) {
      device.halClsid = KeyText(key, L"HAL_CLSID");
      device.inprocClsid = KeyText(key, L"INPROC_CLSID");
      RegCloseKey(key);
    }
    devices.push_back(std::move(device));
  }
  SetupDiDestroyDeviceInfoList(set);
  return devices;
}

}  // namespace fvscan
