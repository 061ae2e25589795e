// The SetupDi enumeration of still-image interfaces over virtual scanners,
// and the class keys it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "pal/devices/tests/device_test_util.h"
#include "pal/registry/registry.h"

namespace fvdev::testing {
namespace {

// Takes device set snapshots while virtual scanners start and stop, then checks both what the
// calls return and what each snapshot leaves in the registry. The fixture starts one scanner
// before each of its test bodies. list_interfaces opens, walks and closes a set of its own, so
// every call to it is a new look at the plugged-in devices, and class_value then reads the keys
// that look left behind. The tests expect keys to be numbered from 0000, so they need a registry
// without leftover class keys when they start.
const std::wstring kClassKey = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// What one interface gave: its path copied out of the detail buffer, which is freed after each
// round, and the flags of its interface record.
struct Listed {
  std::wstring path;
  DWORD flags = 0;
};

// Every interface of a fresh set, the way the enumeration walks it: the size
// first, then the detail record.
std::vector<Listed> list_interfaces(DWORD flags = DIGCF_DEVICEINTERFACE | DIGCF_PRESENT) {
  std::vector<Listed> out;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, flags);
  // The checks in this helper are EXPECT because gtest's ASSERT returns without a value, which a
  // function returning a vector cannot do.
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, index, &data)) {
      // Running out of items is the only accepted end of the walk; any other error ends it too,
      // but fails the test.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    DWORD needed = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The size is in bytes and covers the header and the path, so the buffer is made of bytes and
    // viewed as the record.
    std::vector<std::byte> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // This is the fixed size of the record, a 4-byte DWORD plus one 4-byte WCHAR, and not the size
    // of the buffer, which goes in as its own argument.
    detail->cbSize = 8;
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr));
    out.push_back({detail->DevicePath, data.Flags});
  }
  SetupDiDestroyDeviceInfoList(set);
  return out;
}

// Reads one value of a numbered subkey such as 0000. An absent value gives an empty optional,
// which equals no string, so a comparison with the expected text fails instead of passing by
// accident.
std::optional<std::wstring> class_value(const std::wstring& key, const wchar_t* value) {
  return pal::reg::read_string(HKEY_LOCAL_MACHINE, kClassKey + L"\\" + key, value);
}

// Fields not set here keep their defaults. The serial, not the instance number, is what shows up
// in the interface path: instance 3 with SN-42 gives #SN-42#.
fvvs::DeviceConfig config(std::uint16_t pid, unsigned instance, const char* serial) {
  fvvs::DeviceConfig c;
  c.pid = pid;
  c.instance = instance;
  c.serial = serial;
  return c;
}

class Enumeration : public VirtualDevice {
 protected:
  Enumeration() : VirtualDevice(config(0x3A21, 3, "SN-42")) {}
};

// Uses no fixture, so no scanner is started and the USB backend has to be turned off here;
// otherwise a scanner attached to the machine could fill the set.
TEST(EnumerationWithoutDevices, TheSetIsEmpty) {
  pal::devices::set_usb_backend_enabled(false);
  EXPECT_TRUE(list_interfaces().empty());
}

TEST_F(Enumeration, ARunningVirtualScannerIsListedWithItsClassKey) {
  auto listed = list_interfaces();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, L"\\\\?\\usb#vid_3a6c&pid_3a21#SN-42#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(listed[0].flags, static_cast<DWORD>(SPINT_ACTIVE));
  EXPECT_EQ(class_value(L"0000", L"SymbolicName"), listed[0].path);
  EXPECT_EQ(class_value(L"0000", L"DeviceInstanceID"), L"USB\\VID_3A6C&PID_3A21\\SN-42");

  // A second look and a replug keep the key; values of the installation stay.
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, kClassKey + L"\\0000", L"HAL_MODEL", L"FV7310"), ERROR_SUCCESS);
  // The same server object starts again with the same product and serial, so the next snapshot
  // must find key 0000 again; a key 0001 would mean the replug was taken for a new device.
  server.stop();
  ASSERT_TRUE(server.start());
  EXPECT_EQ(list_interfaces().size(), 1u);
  EXPECT_EQ(class_value(L"0000", L"HAL_MODEL"), L"FV7310");
  EXPECT_FALSE(class_value(L"0001", L"SymbolicName"));
}

TEST_F(Enumeration, TheUsbBusIsLookedAtBesideTheVirtualScanners) {
  // Whatever is attached to this machine, the virtual scanner is among them.
  pal::devices::set_usb_backend_enabled(true);
  auto listed = list_interfaces();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const Listed& l) { return l.path == path_of(server); }));
  // The check above is an EXPECT, so this line also runs when it fails and the backend does not
  // stay on.
  pal::devices::set_usb_backend_enabled(false);
}

// Both scanners run before the first snapshot, so one snapshot hands out both keys, in the order
// of the list: SN-42 gets 0000 and OTHER gets 0001.
TEST_F(Enumeration, SecondDeviceGetsTheNextKeyAndUnpluggedOnesStayKnown) {
  fvvs::VirtualScanner other_scanner(config(0x3A15, 7, "OTHER"));
  fvvs::DeviceServer other(other_scanner);
  ASSERT_TRUE(other.start());
  auto listed = list_interfaces();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[0].path.find(L"#SN-42#"), std::wstring::npos);
  EXPECT_NE(listed[1].path.find(L"vid_3a6c&pid_3a15#OTHER#"), std::wstring::npos);
  EXPECT_EQ(class_value(L"0001", L"SymbolicName"), listed[1].path);

  other.stop();
  EXPECT_EQ(list_interfaces().size(), 1u);
  // Without DIGCF_PRESENT the stopped scanner comes back from its class key alone, with the same
  // path but no active flag.
  auto all = list_interfaces(DIGCF_DEVICEINTERFACE);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].flags, static_cast<DWORD>(SPINT_ACTIVE));
  EXPECT_EQ(all[1].flags, 0u);
  EXPECT_EQ(all[1].path, listed[1].path);
}

TEST_F(Enumeration, DeviceInfoRegistryKeyAndProperties) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
  EXPECT_EQ(info.ClassGuid, GUID_DEVCLASS_IMAGE);
  // Index 1 is already past the end although this set also takes in unplugged devices, so exactly
  // one device is known.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SP_DEVINFO_DATA first{};
  first.cbSize = sizeof first;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &first));

  HKEY key = SetupDiOpenDevRegKey(set, &first, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  wchar_t value[260];
  // RegQueryValueExW counts in bytes: 260 characters of 4 bytes are 1040.
  DWORD size = sizeof value, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"SymbolicName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(value), path_of(server));
  RegCloseKey(key);
  EXPECT_EQ(SetupDiOpenDevRegKey(set, &first, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

  // The description is the installation's; without it the property is absent.
  BYTE buffer[260];
  DWORD needed = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &first, SPDRP_DEVICEDESC, &type, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // Written after the set was taken, yet the same set answers it below: the property is read from
  // the key at the time of the call, not kept in the snapshot.
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, kClassKey + L"\\0000", L"DriverDesc", L"Folivar 7310"),
            ERROR_SUCCESS);
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &first, SPDRP_DEVICEDESC, &type, buffer, 8, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // "Folivar 7310" has 12 characters; with the terminator that is 13, or 52 bytes, so the 8 bytes
  // offered hold only two characters.
  EXPECT_EQ(needed, 13 * sizeof(WCHAR));
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &first, SPDRP_DEVICEDESC, &type, buffer, sizeof buffer, &needed));
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(buffer)), L"Folivar 7310");

  // One interface per device.
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, &first, &GUID_DEVINTERFACE_IMAGE, 0, &data));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &first, &GUID_DEVINTERFACE_IMAGE, 1, &data));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The first call closed the handle, so a second one must fail instead of succeeding quietly.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Enumeration, RecordsAndClassesThatAreRefused) {
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  const GUID other{0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  HDEVINFO empty = SetupDiGetClassDevsW(&other, nullptr, nullptr, DIGCF_PRESENT);
  // A class without devices is no error: the set is valid, must be destroyed like any other, and
  // ends at index 0.
  ASSERT_NE(empty, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(empty, 0, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SetupDiDestroyDeviceInfoList(empty);

  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  // One byte short, 31 instead of 32, is enough for a refusal, so the size must match exactly even
  // though the set has a device at index 0.
  data.cbSize = sizeof data - 1;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  data.cbSize = sizeof data;
  // A valid interface record is needed from here on, so that the failures below come from the
  // detail record alone.
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, 0, &data));
  std::vector<std::byte> buffer(1024);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  DWORD needed = 0;
  for (DWORD size : {DWORD{6}, DWORD{8}}) {  // a record too small for its own header, then one too short for the path
    detail->cbSize = 8;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(size < 8 ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER));
  }
  // The buffer of 1024 bytes is large enough, so only the wrong header size can cause this
  // refusal.
  detail->cbSize = 12;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, 1024, &needed, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace
}  // namespace fvdev::testing
