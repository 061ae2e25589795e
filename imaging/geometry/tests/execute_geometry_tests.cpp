// The page geometry as a host reaches it: through the library's exports.
#include <cmath>
#include <cstring>

#include "geometry_test_support.h"
#include "imaging/filters/img_flt_api.h"
#include "imaging/geometry/img_flt_geometry_api.h"
#include "imaging/testing/page_generator.h"
#include "pal/modules/modules.h"

namespace fvgeo_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Both functions are looked up by name in the loaded library, so these tests also cover the export
// names, which direct calls to the fvimg functions would not.
class ThroughTheExports : public FilterLibraryTest {
 protected:
  void SetUp() override {
    // Must come first: it loads the module in which bind looks the names up.
    FilterLibraryTest::SetUp();
    execute_ = bind<decltype(&QDL_ImgFlt_Execute)>("QDL_ImgFlt_Execute");
    compose_ = bind<decltype(&ImgFlt_ComposeImg)>("ImgFlt_ComposeImg");
    ASSERT_NE(execute_, nullptr);
    ASSERT_NE(compose_, nullptr);
  }

  decltype(&QDL_ImgFlt_Execute) execute_ = nullptr;
  decltype(&ImgFlt_ComposeImg) compose_ = nullptr;
};

TEST_F(ThroughTheExports, ExecuteDeskewsAndCropsASkewedPageAtEveryDepth) {
  for (unsigned depth : {24u, 8u, 4u, 1u}) {
    for (bool turnedOver : {false, true}) {
      // A sheet of 100 x 140 mm at 150 dpi, tilted by 3 degrees; the deskew is expected to report
      // the opposite angle.
      fvtest_img::GeneratedPage page =
          fvtest_img::generate_page(fvtest_img::sheet_spec(100, 140, 150, depth, 3));
      QDL_IMG_INF info = page.info();
      if (turnedOver) {
        // The same page stored bottom line first.
        const std::uint64_t stride = page.stride();
        // The lines are copied out first because the loop writes back into the same block; without
        // the copy the second half would read lines already overwritten.
        std::vector<std::byte> lines(page.pixels(), page.pixels() + stride * page.height);
        for (std::uint32_t y = 0; y < page.height; ++y)
          std::memcpy(page.pixels() + stride * y, lines.data() + stride * (page.height - 1 - y), stride);
        info.dataUpDown = IMG_FLT_UPDOWN_TURNOVER;
      }
      QDL_IMG_FILTER_PARAM p{};
      p.verNo = 11;
      p.binaryMode = IMG_FLT_BINARY_OFF;
      p.deskew = IMG_FLT_ON;
      p.crop = IMG_FLT_ON;
      p.blackLevel = 60;
      SCOPED_TRACE(testing::Message() << "depth " << depth << (turnedOver ? " turned over" : ""));
      ASSERT_EQ(execute_(&info, &p), 0);
      // Stored bottom line first and marked so, it is the same page.
      EXPECT_NEAR(p.deskewAngle * 180 / kPi, -3, 0.1);
      // 100 mm at 150 dpi is 590.6, so 591 pixels, and 140 mm is 827; the 6 pixels of tolerance
      // are about 1 mm.
      EXPECT_NEAR(info.dwWidth, std::lround(100 * 150 / 25.4), 6);
      EXPECT_NEAR(info.dwHeight, std::lround(140 * 150 / 25.4), 6);
      // The result stays in the caller's block, which is why the header and the pixels below are
      // read from page and nothing is freed.
      EXPECT_EQ(info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
      const fvimg::DibHeader header = fvimg::read_header(page.block.data());
      EXPECT_EQ(header.biWidth, std::int32_t(info.dwWidth));
      EXPECT_EQ(header.biHeight, std::int32_t(info.dwHeight));
      // Upright and cut: the corners of the result are paper, not backing.
      const std::uint64_t stride = fvimg::dib_stride(info.dwWidth, depth);
      // Lines are addressed with the stride of the cut width, not with page.stride(), which
      // belongs to the page as generated.
      const std::uint8_t* px = reinterpret_cast<const std::uint8_t*>(page.pixels());
      // Each point lies 6 pixels inside two edges: in a result 591 wide, x is 6 or 584, and the
      // last column is 590.
      for (auto [x, y] : {std::pair<std::uint32_t, std::uint32_t>{6, 6}, {info.dwWidth - 7, 6}, {6, info.dwHeight - 7},
                          {info.dwWidth - 7, info.dwHeight - 7}}) {
        // Brings each depth to 0..255: a set bit is black, a nibble times 17 turns 15 into 255,
        // and a colour pixel is judged by its middle byte, green.
        const std::uint32_t v = [&] {
          const std::uint8_t* line = px + stride * y;
          switch (depth) {
            case 1: return ((line[x / 8] >> (7 - x % 8)) & 1) ? 0u : 255u;
            case 4: return ((line[x / 2] >> (x % 2 ? 0 : 4)) & 15u) * 17;
            case 8: return std::uint32_t{line[x]};
            default: return std::uint32_t{line[3 * x + 1]};
          }
        }();
        EXPECT_GT(v, 200u) << x << "," << y;
      }
    }
  }
}

TEST_F(ThroughTheExports, ComposeJoinsFrontAndBack) {
  // Equal heights and different widths, so the joined width of 30 + 20 = 50 shows that both pages
  // went in.
  Block a(30, 40, 8), b(20, 40, 8);
  QDL_COMPO_INF compo{};
  compo.type = IMG_FLT_COMP_L2R1;
  QDL_IMG_INF out{};
  ASSERT_EQ(compose_(&a.info, &b.info, &compo, &out), 0);
  EXPECT_EQ(out.dwWidth, 50u);
  EXPECT_EQ(out.outBuffKind, IMG_FLT_MEMAREA_NEW);
  // The joined page is a new block that belongs to the caller; left alive, it would fail the block
  // count in TearDown.
  GlobalFree(out.hOutBuff);
  EXPECT_EQ(compose_(&a.info, nullptr, &compo, &out), IMG_FLT_RC_RECORD);
}

}  // namespace
}  // namespace fvgeo_test
