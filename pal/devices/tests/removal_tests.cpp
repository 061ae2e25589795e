// Device removal through the class installer, instance ids, and the OEM
// copies of INF files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pal/devices/tests/device_test_util.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"

namespace fvdev::testing {
namespace {

// Removes a virtual scanner's device node through the SetupDi calls and deletes OEM INF copies
// through an exported function, checking the registry and the folder after the steps. The first
// test plants a DriverDesc value below the class key as a marker: it must survive the refused
// calls, vanish with the removal and stay away when the device is listed again. The second test
// checks the name filter alone, then that the exported call obeys it on real files.
const std::wstring kClassKey = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

class Removal : public VirtualDevice {
 protected:
  Removal() : VirtualDevice(make_config()) {}
  // Static, because it runs before the base class is constructed.
  static fvvs::DeviceConfig make_config() {
    fvvs::DeviceConfig c;
    c.pid = 0x3A21;
    c.serial = "sn-7";
    return c;
  }
};

TEST_F(Removal, InstanceIdAndRemovalOfTheDeviceNode) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA info{};
  // SetupAPI uses cbSize to recognise the structure, so it is set before the first call. The later
  // enumeration reuses info with the same size.
  info.cbSize = sizeof info;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, kClassKey + L"\\0000", L"DriverDesc", L"Scanner"), ERROR_SUCCESS);

  DWORD needed = 0;
  // A null buffer of length 0 asks for the size: the call fails, yet fills in needed.
  EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &info, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  wchar_t id[260];
  ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(set, &info, id, 260, &needed));
  EXPECT_EQ(std::wstring(id), L"USB\\VID_3A6C&PID_3A21\\sn-7");
  // The count includes the terminator: 26 characters of id give 27.
  EXPECT_EQ(needed, std::wstring(id).size() + 1);

  // Without the parameters, or with another function, nothing is removed.
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_CLASSINSTALL_PARAMS));
  SP_REMOVEDEVICE_PARAMS params{};
  // cbSize covers the header alone, while the set call below is given the size of the whole
  // structure.
  params.ClassInstallHeader.cbSize = sizeof params.ClassInstallHeader;
  params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  params.Scope = DI_REMOVEDEVICE_GLOBAL;
  ASSERT_TRUE(SetupDiSetClassInstallParamsW(set, &info, &params.ClassInstallHeader, sizeof params));
  // The parameters are in place now, so only the function code differs from the call that succeeds
  // below.
  EXPECT_FALSE(SetupDiCallClassInstaller(0x19, set, &info));
  EXPECT_TRUE(pal::reg::read_string(HKEY_LOCAL_MACHINE, kClassKey + L"\\0000", L"DriverDesc"));

  // The parameters set above still apply after the refused call.
  EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &info));
  EXPECT_FALSE(pal::reg::read_string(HKEY_LOCAL_MACHINE, kClassKey + L"\\0000", L"DriverDesc"));
  SetupDiDestroyDeviceInfoList(set);

  // Still plugged in: the next look makes a fresh key without the
  // installation's values.
  set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_FALSE(pal::reg::read_string(HKEY_LOCAL_MACHINE, kClassKey + L"\\0000", L"DriverDesc"));
}

TEST(OemInf, OnlyOemCopiesAreDeletedAndTheExportIsBoundByName) {
  // The case of the name does not matter and the number may have several digits.
  for (const wchar_t* good : {L"oem0.inf", L"OEM12.INF", L"oem345.Inf"}) EXPECT_TRUE(pal::devices::is_oem_inf_name(good));
  // Each name breaks the pattern in its own way: no digits, a letter for the digit, a folder or
  // drive in front, something after the extension, another stem or extension, or nothing at all.
  for (const wchar_t* bad : {L"oem.inf", L"oemx.inf", L"..\\oem1.inf", L"oem1.inf.bak", L"sub\\oem1.inf", L"C:oem1.inf",
                             L"fv7310.inf", L"oem1.pnf", L""})
    EXPECT_FALSE(pal::devices::is_oem_inf_name(bad)) << pal::to_utf8(bad);

  const std::string folder = pal::to_native_path(L"C:\\Windows\\INF");
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/oem3.inf") << "[Version]\n"; }
  { std::ofstream(folder + "/oem3.pnf") << "x"; }
  { std::ofstream(folder + "/machine.inf") << "[Version]\n"; }

  HMODULE setupapi = LoadLibraryW(L"setupapi.dll");
  ASSERT_NE(setupapi, nullptr);
  using UninstallFn = BOOL (*)(PCWSTR, DWORD, PVOID);
  auto uninstall = reinterpret_cast<UninstallFn>(GetProcAddress(setupapi, "SetupUninstallOEMInfW"));
  ASSERT_NE(uninstall, nullptr);
  // This file exists, so the refusal is due to its name and not to a missing file.
  EXPECT_FALSE(uninstall(L"machine.inf", SUOI_FORCEDELETE, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(uninstall(L"oem3.inf", SUOI_FORCEDELETE, nullptr));
  EXPECT_FALSE(std::filesystem::exists(folder + "/oem3.inf"));
  // The .pnf beside the INF goes with it, although only the .inf was named.
  EXPECT_FALSE(std::filesystem::exists(folder + "/oem3.pnf"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/machine.inf"));
  // A valid name is not enough once the file is gone.
  EXPECT_FALSE(uninstall(L"oem3.inf", SUOI_FORCEDELETE, nullptr));
  FreeLibrary(setupapi);
}

}  // namespace
}  // namespace fvdev::testing
