// The library as a host sees it: loaded by name through the platform layer's
// loader, started with interface version 11, run on generated pages, ended.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "imaging/filters/img_flt_api.h"
#include "pal/base/utf.h"
#include "pal/modules/modules.h"
#include "pal/paths/paths.h"
#include "test_support.h"

namespace {

using fvtest_img::plain_params;
using fvtest_img::TestPage;

// Runs the library through the function table api_ that the fixture supplies, as a host program
// would. Tests that need a session begin it with initialize and wait, pass in page and parameter
// records they own, and finish with terminate. Pages are compared with a copy of their pixels
// taken before the call. The thread test runs whole sessions side by side on the one shared table.
class Host : public fvtest_img::LibraryTest {
 protected:
  // initialize has to come before wait, and both get the same record. The engine bit was not asked
  // for, so it must still be clear afterwards. A failed ASSERT ends start() only, not the test
  // that called it.
  void start() {
    QDL_INIT_INF info{};
    info.verNo = 11;
    ASSERT_EQ(api_.initialize(&info), 0);
    ASSERT_EQ(api_.wait(&info), 0);
    EXPECT_EQ(info.flags & QDL_INIT_FLAG_OCR_ENGINE, 0u);
  }
};

TEST_F(Host, LoadsTheDeliverableByItsHostName) {
  wchar_t path[MAX_PATH];
  // The length leaves out the terminating zero, so the string built from it ends exactly with the
  // path.
  const DWORD length = GetModuleFileNameW(api_.module, path, MAX_PATH);
  EXPECT_EQ(pal::to_native_path(std::wstring(path, length)), FVIMGPRO_FILE);
  // Only the API is exported: nothing of the library's inside.
  EXPECT_EQ(GetProcAddress(api_.module, "_ZN5fvimg13library_stateEv"), nullptr);
}

TEST_F(Host, RunsTheExecuteEntryPointsOnGeneratedPages) {
  start();
  EXPECT_EQ(api_.enhanced(), 0);
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    // All widths are odd, so 1-bit and 4-bit rows end inside a byte: 333 pixels of 1 bit fill 41
    // bytes and 5 bits.
    for (std::uint32_t width : {1u, 31u, 333u}) {
      SCOPED_TRACE(testing::Message() << depth << " bpp, width " << width);
      TestPage page(width, 7, depth, true);
      const std::vector<std::byte> stored = page.pixel_bytes();
      QDL_IMG_FILTER_PARAM p = plain_params();
      EXPECT_EQ(api_.execute(&page.info, &p), 0);
      EXPECT_EQ(page.pixel_bytes(), stored);
      EXPECT_EQ(page.info.outBuffKind, IMG_FLT_MEMAREA_ORGN);

      // Hole removal leaves a page too small for its bands as it is.
      p.holeRemoval = 1;
      EXPECT_EQ(api_.execute(&page.info, &p), 0);
      EXPECT_EQ(page.pixel_bytes(), stored);
      p.holeRemoval = 0;

      QDL_IMG_FILTER_PARAM colour = plain_params();
      DISTIN_CLBW distin{};
      EXPECT_EQ(api_.execute_clbw(&page.info, &p, &colour, &distin, nullptr), IMG_FLT_RC_RECORD);

      std::vector<QDL_IMG_INF> outputs(2);
      std::vector<CIM_INFO> cims(2);
      // The null entry asks for an output without parameters; it must come back as a plain copy,
      // like the one with neutral parameters.
      QDL_IMG_FILTER_PARAM* params[2] = {&p, nullptr};
      CIM_INFO* cim_ptrs[2] = {&cims[0], &cims[1]};
      ASSERT_EQ(api_.execute_multi(&page.info, params, cim_ptrs, outputs.data(), 2), 0);
      for (QDL_IMG_INF& output : outputs) {
        // Checked before the handle is locked, as only a new buffer belongs to the caller and may
        // be freed here.
        ASSERT_EQ(output.outBuffKind, IMG_FLT_MEMAREA_NEW);
        EXPECT_EQ(fvtest_img::lines_of(GlobalLock(output.hOutBuff), output), stored);
        GlobalUnlock(output.hOutBuff);
        EXPECT_EQ(GlobalFree(output.hOutBuff), nullptr) << "the caller frees what it receives";
      }
      EXPECT_EQ(page.pixel_bytes(), stored);
    }
  }
  EXPECT_EQ(api_.terminate(), 0);
}

// The library reads its records at the offsets of the 64-bit table: records
// written as raw bytes at those offsets are understood field by field.
TEST_F(Host, ReadsRecordsAtTheTableOffsets) {
  start();
  TestPage page(64, 4, 24);
  unsigned char image[112] = {};
  std::memcpy(image + 0, &page.info.pOrgImg, 8);
  const std::uint32_t width = 64, height = 4, dpi = 300;
  std::memcpy(image + 8, &width, 4);
  std::memcpy(image + 12, &height, 4);
  image[16] = 24;  // bitsPixel
  image[17] = 1;   // dataDIB
  image[20] = 32;  // inLineAlign
  image[21] = 32;  // outLineAlign
  std::memcpy(image + 32, &dpi, 4);
  std::memcpy(image + 36, &dpi, 4);
  alignas(8) unsigned char param[2136] = {};
  const std::uint16_t version = 11, resolution = 400;
  std::memcpy(param + 0, &version, 2);
  param[833] = IMG_FLT_BINARY_OFF;
  auto* image_record = reinterpret_cast<QDL_IMG_INF*>(image);
  auto* param_record = reinterpret_cast<QDL_IMG_FILTER_PARAM*>(param);
  EXPECT_EQ(api_.check(image_record, param_record, 0xCFFFFF), 0);
  std::memcpy(param + 1950, &resolution, 2);  // chgResolution above the page's
  EXPECT_EQ(api_.check(image_record, param_record, 0x4), IMG_FLT_RC_RESOLUTION);
  param[833] = IMG_FLT_THRESHOLD;
  param[1946] = 8;  // colortoGray with binarisation
  // chgResolution is still 400 from the step before, yet the answer is no longer the resolution
  // code: the mask decides which settings are checked.
  EXPECT_EQ(api_.check(image_record, param_record, 0x2000), IMG_FLT_RC_NOT_SUPPORTED);
  param[1946] = 0;
  param[1930] = 90;  // saturation
  image[16] = 8;
  EXPECT_EQ(api_.check(image_record, param_record, 0x40), IMG_FLT_RC_RECORD) << "depth differs from the header";
  image[21] = 16;  // outLineAlign
  // Earlier changes stay in the record, so this check sees depth 8 as well as the alignment of 16.
  EXPECT_EQ(api_.check(image_record, param_record, 0), IMG_FLT_RC_RECORD);
  EXPECT_EQ(api_.terminate(), 0);
}

TEST_F(Host, HostsInThreadsRunOneAtATime) {
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t) {
    hosts.emplace_back([this, t] {
      for (int round = 0; round < 20; ++round) {
        QDL_INIT_INF info{};
        // Gives versions 9, 10 and 11 in turn, shifted per thread, so sessions of different
        // versions overlap. Version 9 is refused by wait, which is why the start codes are not
        // checked.
        info.verNo = static_cast<std::uint16_t>(9 + (t + round) % 3);
        api_.initialize(&info);
        api_.wait(&info);
        TestPage page(45, 9, 8, true, static_cast<std::uint32_t>(t));
        const std::vector<std::byte> stored = page.pixel_bytes();
        QDL_IMG_FILTER_PARAM p = plain_params();
        EXPECT_EQ(api_.execute(&page.info, &p), 0);
        EXPECT_EQ(page.pixel_bytes(), stored);
        api_.terminate();
      }
    });
  }
  // The threads use api_ through this, so they must end before the fixture does.
  for (auto& host : hosts) host.join();
}

}  // namespace
