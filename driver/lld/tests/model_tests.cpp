// The model: which scanners it accepts with which power-off limits, its
// constants and firmware image check, and the names taken from device paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

#include "driver/lld/tests/inproc_fixture.h"
#include "pal/registry/registry.h"

namespace lldtest {
namespace {

// Checks the model-specific parts of the driver without a scanner attached: hand-built inquiry
// records go through the model decision, and session objects are built straight from device paths
// instead of being opened through Control. The ModelConstants tests run on LibraryTest, whose
// SetUp attaches the library first, while the others call free functions and need no fixture.
// Inquiry supplies the records: the product is space-padded and cut to its field, and exactly four
// revision bytes are copied without a terminator, so a revision needs at least four characters.
InquiryData Inquiry(const char* product, const char* revision) {
  InquiryData inquiry{};
  std::memset(inquiry.byProductID, ' ', sizeof inquiry.byProductID);
  std::memcpy(inquiry.byProductID, product, std::min(std::strlen(product), sizeof inquiry.byProductID));
  std::memcpy(inquiry.byProductRevLvl, revision, 4);
  return inquiry;
}

TEST(ScannerModel, AcceptanceAndPowerOffLimits) {
  struct Limits {
    WORD minimum, maximum, byDefault;
  };
  // Values that no accepted row expects, so a refused model that still wrote its limits would show
  // up.
  constexpr Limits kUnchanged = {7, 8, 9};
  // Rows for the same product pin the revision at which the answer changes: 7310 at 1.02 gives
  // 0/60/45, at 1.03 it gives 30/4320/240. In North America the minimum and default are 0 for
  // every accepted row, and only the maximum follows the revision.
  struct Case {
    const char* product;
    const char* revision;
    bool accepted;
    Limits elsewhere;
    Limits northAmerica;
  } cases[] = {
      {"Folivar 7310", "1.02", true, {0, 60, 45}, {0, 60, 0}},
      {"Folivar 7310", "1.03", true, {30, 4320, 240}, {0, 4320, 0}},
      {"Folivar 7325", "1.01", true, {0, 60, 45}, {0, 60, 0}},
      {"XXXXXXXXXXXX7310", "1.02", true, {0, 60, 45}, {0, 60, 0}},  // at the end of the field
      {"Folivar 6180", "1.09", false, kUnchanged, kUnchanged},
      {"Folivar 6189", "1.10", true, {0, 60, 45}, {0, 60, 0}},
      {"Folivar 6180", "1.11", true, {30, 4320, 240}, {0, 4320, 0}},
      {"Folivar 6120", "9.99", false, kUnchanged, kUnchanged},
  };
  for (const Case& c : cases) {
    for (bool northAmerica : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.product << " " << c.revision << (northAmerica ? " NA" : ""));
      // Refilled for each run, since the call writes its answer here and a refused model must
      // leave 7, 8, 9 in place.
      PowerTimeoutLimits limits{kUnchanged.minimum, kUnchanged.maximum, kUnchanged.byDefault};
      EXPECT_EQ(EvaluateScannerModel(Inquiry(c.product, c.revision), northAmerica, limits), c.accepted);
      const Limits& want = northAmerica ? c.northAmerica : c.elsewhere;
      EXPECT_EQ(limits.offMinimum, want.minimum);
      EXPECT_EQ(limits.offMaximum, want.maximum);
      EXPECT_EQ(limits.offDefault, want.byDefault);
    }
  }
}

class ModelConstants : public LibraryTest {};

TEST_F(ModelConstants, TheModelClassSetsItsValuesWhenBuilt) {
  const std::wstring path = L"\\\\?\\usb#vid_3a6c&pid_3a21#SER01#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // Built directly and never opened, so the status is still closed.
  CScannerLLD session(path);
  EXPECT_EQ(session.GetStatusValue(), LLD_STATUS_CLOSED);
  EXPECT_EQ(session.GetCommandTimeout(), 10000u);
  EXPECT_EQ(session.GetSettingsResourceId(), IDR_XML_SUPPORTED_SETTINGS);
  EXPECT_EQ(session.GetMetadataResourceId(), 120u);
  EXPECT_EQ(session.GetFirmwareResourceId(), 132u);
  // The name ends in the instance part of the path, the text between its second and third '#'.
  EXPECT_EQ(CKPXBaseLLD::ReservationName(kModelSemaphorePrefix, path), L"Global\\FV7310LLD_SER01");
  // Without class-key values the data-source version is unknown; the
  // library's own comes from its version resource when it has one.
  EXPECT_EQ(session.GetTwainDSVersion(), L"X, X, X, X");
  EXPECT_TRUE(session.GetHalModel().empty());

  // The image is all zeros and still accepted, so this call turns on the size alone: one byte
  // fewer or one more gives 15.
  std::vector<BYTE> image(kFirmwareImageSize);
  EXPECT_EQ(session.CheckFirmwareImage(image.data(), image.size(), nullptr, nullptr), LLD_OK);
  EXPECT_EQ(session.CheckFirmwareImage(image.data(), image.size() - 1, nullptr, nullptr), 15u);
  EXPECT_EQ(session.CheckFirmwareImage(image.data(), image.size() + 1, nullptr, nullptr), 15u);
}

// Uses SER02, so the values written here do not belong to the SER01 path, whose test expects none.
TEST_F(ModelConstants, TheClassKeyOfTheDeviceNamesItsModelAndDataSource) {
  const std::wstring path = L"\\\\?\\usb#vid_3a6c&pid_3a21#SER02#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  HKEY key = nullptr;
  const std::wstring keyPath =
      L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0007";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto text = [key](const wchar_t* name, const std::wstring& value) {
    // The size is in bytes and counts the terminator: "FV7310" is stored as seven characters.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  };
  // Ties the key to the device: the lookup is given only the path, not the subkey 0007.
  text(L"SymbolicName", path);
  text(L"HAL_MODEL", L"FV7310");
  // Names a file that does not exist, so the data-source version stays unknown even with the value
  // present.
  text(L"TWAIN_64_PATH", L"C:\\no\\such\\source.ds");
  RegCloseKey(key);
  EXPECT_EQ(CKPXBaseLLD::ReadDeviceRegistry(L"HAL_MODEL", path), L"FV7310");
  // The path must match exactly.
  EXPECT_EQ(CKPXBaseLLD::ReadDeviceRegistry(L"HAL_MODEL", path.substr(0, path.size() - 1)), L"");
  CScannerLLD session(path);
  EXPECT_EQ(session.GetHalModel(), L"FV7310");
  EXPECT_EQ(session.GetTwainDSVersion(), L"X, X, X, X");
}

TEST_F(ModelConstants, ResourcesNeedTheirByteOrderMark) {
  CComBSTR text;
  EXPECT_TRUE(CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), IDR_XML_SUPPORTED_SETTINGS, text));
  // A search from position 0 backwards matches only at the start, so this also shows that the
  // byte-order mark is not left in the text.
  EXPECT_EQ(std::wstring(text.m_str).rfind(L"<", 0), 0u);
  EXPECT_TRUE(CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), IDR_XML_SUPPORTED_SETTINGS_EXTENDED, text));
  EXPECT_TRUE(CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), IDR_XML_METADATA_TEMPLATE, text));
  // Firmware images are of another type; schemas are not carried.
  EXPECT_FALSE(CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), 132, text));
  EXPECT_FALSE(CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), 126, text));
}

TEST(DeviceNames, PresentEventAndReservationNames) {
  const std::wstring path = L"\\\\?\\usb#vid_3a6c&pid_3a21#VS0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  std::wstring upper = path;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  // The hardware and instance parts are joined and upper-cased, and the interface GUID is dropped.
  EXPECT_EQ(DevicePresentEventName(path), L"Global\\KPX_VID_3A6C_PID_3A21#VS0000_ON");
  EXPECT_EQ(DevicePresentEventName(upper), DevicePresentEventName(path));
  // No name is made without the vid/pid form, nor, in the next check, without the closing '#' and
  // GUID.
  EXPECT_EQ(DevicePresentEventName(L"\\\\?\\usb#3a6c#VS0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"), L"");
  EXPECT_EQ(DevicePresentEventName(L"\\\\?\\usb#vid_3a6c&pid_3a21#VS0000"), L"");
  EXPECT_FALSE(IsDevicePresent(L"no path at all"));

  // The instance keeps the case of the path and needs a '#' on both sides; otherwise the result is
  // empty.
  EXPECT_EQ(DeviceInstancePart(path), L"VS0000");
  EXPECT_EQ(DeviceInstancePart(L"\\\\?\\usb#vid_3a6c&pid_3a21#VS0000"), L"");
  EXPECT_EQ(DeviceInstancePart(L"\\\\?\\usb#vid_3a6c"), L"");
}

TEST(DeviceNames, RecordTextStopsAtZeroAndKeepsEveryByte) {
  // 0xE9 must come out as the single character U+00E9, neither sign-extended nor read as UTF-8;
  // the bytes behind the zero are dropped.
  const unsigned char field[8] = {'1', '.', 0xE9, '2', 0, 'x', 'y', 'z'};
  EXPECT_EQ(DeviceFieldText(field, sizeof field), std::wstring(L"1.\u00E92"));
  // Has no terminator, so the field size alone ends the text.
  const char full[4] = {'T', '.', '2', '3'};
  EXPECT_EQ(DeviceFieldText(full, sizeof full), L"T.23");
}

}  // namespace
}  // namespace lldtest
