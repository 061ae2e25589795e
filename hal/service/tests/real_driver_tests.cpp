// The scanner object in-process against the real driver library and a
// virtual scanner served by this process: the device list, open, lock, the
// settings documents, status, and a duplex colour job read sheet by sheet
// into a shared raster pool with the metadata of every read.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "driver/lld/device_names.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/public/meta_buffer.h"
#include "hal/service/tests/hal_test_support.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/sync/sync.h"
#include "tools/scan/settings_edit.h"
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
  std::wstring supported, current;
  ASSERT_EQ(Control(*m_scanner, KPXHAL_CC_GET_SUPPORTED, nullptr, &supported), S_OK);
  ASSERT_EQ(Control(*m_scanner, KPXHAL_CC_GET_CURRENT, nullptr, &current), S_OK);
  fvscan::ScanOptions options;
  options.sides = fvscan::Sides::Duplex;
  options.mode = fvscan::ColourMode::Color;
  options.dpi = 150;
  std::string error;
  ASSERT_TRUE(fvscan::EditCurrentSettings(options, supported, current, &error)) << error;
  const HRESULT set = Control(*m_scanner, KPXHAL_CC_SET_CURRENT, current.c_str());
  ASSERT_TRUE(set == S_OK || set == KPXHAL_RESULT_DRIVER_FAILED) << set;
  Load("sheet front=colour back=text\nsheet front=text back=colour");

  CComPtr<IRasterBlocks> pool;
  ASSERT_EQ(pool.CoCreateInstance(CLSID_RasterBlocks), S_OK);
  ASSERT_EQ(pool->AllocateBlocks(1 << 20, 24), S_OK);
  CComPtr<IUnknown> holder;
  ASSERT_EQ(pool->GetBuffer(&holder), S_OK);
  CComBSTR poolName;
  ASSERT_EQ(CComQIPtr<INamedBuffer>(holder)->GetName(&poolName), S_OK);
  CComPtr<IVBuffer> meta;
  ASSERT_EQ(meta.CoCreateInstance(CLSID_VBuffer), S_OK);
  ASSERT_EQ(meta->Create(kpxhal::kMetaBufferSize, CComBSTR(L"Meta")), S_OK);
  CComBSTR metaName;
  ASSERT_EQ(meta->GetName(&metaName), S_OK);
  CComQIPtr<IRasterBlockDescriptor> block(pool);

  int sheets = 0;
  bool ended = false;
  std::map<LONG, ULONGLONG> bytesBySide;
  std::map<LONG, LONG> linesBySide;
  std::map<LONG, LONG> bytesPerLine;
  for (int read = 0; read < 40 && !ended; ++read) {
    const HRESULT hr = m_scanner->raw_Read(poolName, metaName, KPXHAL_BOUNDARY_END_OF_PAGE);
    LONG last = 0;
    ASSERT_EQ(pool->FirstBlock(), S_OK);
    for (;;) {
      LONG blockStatus = 0;
      pool->GetBlockStatus(&blockStatus);
      if (blockStatus == 0) break;
      LONG errorCode = 0, side = -1, lines = 0, bpl = 0;
      ULONGLONG filled = 0;
      block->get_ErrorCode(&errorCode);
      block->get_Side(&side);
      block->get_NumberOfLines(&lines);
      block->get_BytesPerLine(&bpl);
      pool->GetFilledSize(&filled);
      if (errorCode == 0) {
        bytesBySide[side + 10 * sheets] += filled;
        linesBySide[side + 10 * sheets] += lines;
        bytesPerLine[side] = bpl;
      } else {
        EXPECT_EQ(errorCode, 69);  // the feeder ran empty
        ended = true;
      }
      pool->ReleaseBlock();
      last = blockStatus;
      if (blockStatus >= KPXHAL_BOUNDARY_END_OF_PAGE || pool->NextBlock() != S_OK) break;
    }
    if (!ended) {
      ASSERT_EQ(hr, S_OK) << read;
    }
    // The last sheet ends with the end of the job.
    if (last >= KPXHAL_BOUNDARY_END_OF_PAGE) ++sheets;
    if (last == KPXHAL_BOUNDARY_END_OF_JOB) ended = true;

    // Every read leaves its record and an Operation text that parses.
    BYTE* view = nullptr;
    ASSERT_EQ(meta->MapView(0, 0, &view), S_OK);
    kpxhal::MetaBufferRecord record{};
    ASSERT_TRUE(kpxhal::ReadMetaBufferRecord(view, kpxhal::kMetaBufferSize, record));
    const std::wstring xml = pal::from_utf16le_bytes(view + record.xmlOffset, record.xmlBytes - 2);
    meta->UnmapView(view);
    MSXML6StoreSTL store;
    EXPECT_TRUE(store.ParseXML(xml.c_str()));
    EXPECT_TRUE(store.SetContext(L"/Operation/Result"));
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(sheets, 2);
  // Both sides of both sheets arrived whole: bytes = lines x bytes per line.
  for (int sheet = 0; sheet < 2; ++sheet)
    for (LONG side : {0, 1}) {
      const LONG key = side + 10 * sheet;
      EXPECT_GT(linesBySide[key], 0) << key;
      EXPECT_EQ(bytesBySide[key], static_cast<ULONGLONG>(linesBySide[key]) * bytesPerLine[side]) << key;
    }
  EXPECT_EQ(m_scanner->raw_UnlockScanner(&status), S_OK);
}

}  // namespace
