// The scanner object in-process against the real driver library and a
// virtual scanner served by this process: the device list, open, lock, the
// settings documents, status, and a duplex colour job read sheet by sheet
// into a shared raster pool with the metadata of every read.
#include <gtest/gtest.h>


#include "driver/lld/device_names.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/tests/hal_test_support.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/sync/sync.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace {

class RealDriverTest : public haltest::ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    pal::devices::set_usb_backend_enabled(false);
    m_server = std::make_unique<fvvs::DeviceServer>(m_device);
    std::string error;
    ASSERT_TRUE(m_server->start(&error)) << error;
    m_path = pal::from_utf8(m_server->device().path);
    // The service's part: the device is announced present.
    m_present = CreateEventW(nullptr, TRUE, TRUE, DevicePresentEventName(m_path).c_str());
    ASSERT_NE(m_present, nullptr);
    m_scanner = MakeScanner(L"FV7310LD.dll", m_path);
    ASSERT_TRUE(m_scanner->IsDriverBound());
  }
  void TearDown() override {
    m_scanner.reset();
    if (m_present) CloseHandle(m_present);
    m_server.reset();
    ScannerTest::TearDown();
  }

  void Load(const char* scenario) {
    std::string error;
    auto parsed = fvvs::Scenario::parse(scenario, &error);
    ASSERT_TRUE(parsed) << error;
    ASSERT_TRUE(m_device.set_scenario(std::move(*parsed), &error)) << error;
  }

  fvvs::VirtualScanner m_device;
  std::unique_ptr<fvvs::DeviceServer> m_server;
  std::wstring m_path;
  HANDLE m_present = nullptr;
  std::unique_ptr<CKPXHALScanner> m_scanner;
};

TEST_F(RealDriverTest, ListsOpensLocksAndServesTheSettingsDocuments) {
  std::wstring list;
  ASSERT_EQ(Control(*m_scanner, KPXHAL_CC_GET_SCANNERS, nullptr, &list), S_OK);
  EXPECT_NE(list.find(m_path), std::wstring::npos);
  // Before the open, session codes fail as the driver answers them.
  EXPECT_EQ(Control(*m_scanner, KPXHAL_CC_INFO), KPXHAL_RESULT_DRIVER_FAILED);
  ASSERT_EQ(Control(*m_scanner, KPXHAL_CC_OPEN_SCANNER), S_OK);
  LONG status = 0;
  ASSERT_EQ(m_scanner->raw_LockScanner(1, &status, 5000), S_OK);
  CComVariant in;
  CComVariant value(-1);
  EXPECT_EQ(Control(*m_scanner, KPXHAL_CC_STATUS, nullptr, nullptr, &in, &value), S_OK);
  EXPECT_EQ(value.lVal, 2);  // locked
  std::wstring info, current, version;
  EXPECT_EQ(Control(*m_scanner, KPXHAL_CC_INFO, nullptr, &info), S_OK);
  EXPECT_NE(info.find(L"<"), std::wstring::npos);
  EXPECT_EQ(Control(*m_scanner, KPXHAL_CC_GET_CURRENT, nullptr, &current), S_OK);
  EXPECT_EQ(Control(*m_scanner, KPXHAL_CC_SET_CURRENT, current.c_str()), S_OK);
  EXPECT_EQ(Control(*m_scanner, KPXHAL_CC_GET_FIRMWARE_VERSION, nullptr, &version), S_OK);
  // Codes this driver refuses.
  EXPECT_EQ(Control(*m_scanner, KPXHAL_CC_RESET_HARDWARE), KPXHAL_RESULT_DRIVER_FAILED);
  EXPECT_EQ(Control(*m_scanner, KPXHAL_CC_START_CALIBRATION), KPXHAL_RESULT_DRIVER_FAILED);

  // A second object of the same process cannot take the reservation while
  // the first holds it: busy after the wait.
  auto other = MakeScanner(L"FV7310LD.dll", m_path);
  ASSERT_EQ(Control(*other, KPXHAL_CC_OPEN_SCANNER), S_OK);
  EXPECT_EQ(other->raw_LockScanner(1, &status, 200), KPXHAL_RESULT_BUSY);
  EXPECT_EQ(m_scanner->raw_UnlockScanner(&status), S_OK);
  EXPECT_EQ(other->raw_LockScanner(1, &status, 200), S_OK);
  EXPECT_EQ(Control(*other, KPXHAL_CC_CLOSE_SCANNER), S_OK);
  EXPECT_EQ(Control(*m_scanner, KPXHAL_CC_CLOSE_SCANNER), S_OK);
}

TEST_F(RealDriverTest, ReadsADuplexColourJobSheetBySheetIntoTheClientsPool) {
  ASSERT_EQ(Control(*m_scanner, KPXHAL_CC_OPEN_SCANNER), S_OK);
  LONG status = 0;
  ASSERT_EQ(m_scanner->raw_LockScanner(1, &status, 5000), S_OK);
  ASSERT_TRUE(haltest::ChooseDuplexColour(
      [&](LONG cc, const wchar_t* in, std::wstring* out) { return Control(*m_scanner, cc, in, out); }, 150));
  Load("sheet front=colour back=text\nsheet front=text back=colour");
  haltest::ClientBuffers buffers;
  ASSERT_TRUE(haltest::MakeClientBuffers(1 << 20, 24, buffers));
  const haltest::JobRead job = haltest::ReadJob(
      [&](BSTR raster, BSTR meta, LONG boundary) { return m_scanner->raw_Read(raster, meta, boundary); }, buffers);
  haltest::ExpectWholeSides(job, 2);
  EXPECT_EQ(m_scanner->raw_UnlockScanner(&status), S_OK);
}

}  // namespace
