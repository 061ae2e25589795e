// Automatic orientation against the stand-in OCR manager: the status rule and
// its error file, the locale start and restart, the angle map, the bilevel
// copy handed over, and pages turned upright through the pipeline.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "imaging/filters/execute.h"
#include "imaging/filters/library_state.h"
#include "imaging/filters/orientation.h"
#include "imaging/filters/tuning.h"
#include "imaging/testing/page_generator.h"
#include "pal/paths/mapping.h"
#include "test_support.h"
#include "tools/ocr-standin/ocr_standin.h"

namespace {

using fvimg::library_state;

const std::string kFull = std::string(FAKES_DIR) + "/full/duriruzarad.dll";
const std::string kPartial = std::string(FAKES_DIR) + "/partial/duriruzarad.dll";

std::string native_error_file() { return pal::to_native_path(fvimg::mrx_error_file()); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Orientation : public fvtest_img::ImagingTest {
 protected:
  void SetUp() override {
    ImagingTest::SetUp();
    fvimg::module_names().ocrManager = kFull;
    ASSERT_EQ(fvimg::ImgFltLoadOcrManager(), 0);
    standin_ = reinterpret_cast<OcrStandinStateRecord* (*)()>(
        GetProcAddress(library_state().ocrModule, "OcrStandinState"))();
    ASSERT_NE(standin_, nullptr);
  }
  void TearDown() override {
    fvimg::ImgFltMrxTerminate();
    ImagingTest::TearDown();
  }
  // An 8-bit page of a little text at 100 dpi, in the caller's block.
  static fvtest_img::GeneratedPage small_page(unsigned depth = 8) {
    return fvtest_img::generate_page(fvtest_img::sheet_spec(60, 40, 100, depth, 0));
  }
  int orient(QDL_IMG_INF& info, std::uint32_t lcid, std::int32_t& error, std::uint16_t& angle) {
    return fvimg::ImgFltAutoOrientation(&info, lcid, &error, &angle);
  }
  OcrStandinStateRecord* standin_ = nullptr;
};

TEST_F(Orientation, StatusTableMapsEveryListedStatus) {
  struct Case {
    int status;
    int code;
  };
  const Case cases[] = {{0, 0},     {3, 0},     {4, 0},     {256, 0},   {257, 0},   {514, 0},  {515, 0},
                        {516, 0},   {517, 0},   {518, 0},   {525, 0},   {768, 0},   {769, 0},  {1, 28},
                        {512, 27},  {513, 27},  {522, 27},  {65539, 27}, {65542, 27}};
  for (const Case& c : cases) EXPECT_EQ(fvimg::ImgFltWriteMrxError(c.status), c.code) << c.status;
  // None of the listed statuses writes the error file.
  EXPECT_NE(::access(native_error_file().c_str(), F_OK), 0);
}

TEST_F(Orientation, UnlistedStatusAppendsOneOwnerOnlyLine) {
  const std::string path = native_error_file();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fvimg::ImgFltWriteMrxError(1542), 29);
  EXPECT_EQ(fvimg::ImgFltWriteMrxError(-7), 29);
  const std::string text = read_file(path);
  EXPECT_EQ(text.rfind("Error of MRX = 1542, ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nError of MRX = -7, "), std::string::npos) << text;
  // day-month-year_hour_minute_second, a blank, the line end
  const std::string first = text.substr(0, text.find("\r\n") + 2);
  ASSERT_EQ(first.size(), std::strlen("Error of MRX = 1542, ") + std::strlen("dd-mm-yyyy_hh_mm_ss \r\n")) << first;
  EXPECT_EQ(first[23], '-');
  EXPECT_EQ(first[26], '-');
  EXPECT_EQ(first[31], '_');
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file is never truncated; at its cap it stops growing, and the status
// still fails.
TEST_F(Orientation, ErrorFileStopsGrowingAtItsCap) {
  const std::string path = native_error_file();
  { std::ofstream(path, std::ios::binary) << std::string(fvimg::kMrxErrorFileCap - 10, 'x'); }
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(fvimg::ImgFltWriteMrxError(1542), 29);
  const std::size_t grown = read_file(path).size();
  EXPECT_GT(grown, static_cast<std::size_t>(fvimg::kMrxErrorFileCap));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fvimg::ImgFltWriteMrxError(1542), 29);
  EXPECT_EQ(read_file(path).size(), grown);
  ::unlink(path.c_str());
}

TEST_F(Orientation, ErrorFileThroughALinkIsNeverWrittenAndTheStatusStillFails) {
  const std::string path = native_error_file();
  const std::string target = path + ".target";
  { std::ofstream(target) << "kept"; }
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // The file cannot be opened: nothing is written, and the status is still a
  // failure.
  EXPECT_EQ(fvimg::ImgFltWriteMrxError(1542), 29);
  EXPECT_EQ(read_file(target), "kept");
}

TEST_F(Orientation, AngleMapIncludingNoDecision) {
  struct Case {
    int orientation;
    std::uint16_t angle;
  };
  const Case cases[] = {{0, 0}, {1, 27000}, {2, 18000}, {3, 9000}, {-1, 65535}, {4, 65535}};
  auto page = small_page();
  for (const Case& c : cases) {
    standin_->orientation = c.orientation;
    QDL_IMG_INF info = page.info();
    std::int32_t error = 5;
    std::uint16_t angle = 1;
    EXPECT_EQ(orient(info, 1033, error, angle), 0) << c.orientation;
    EXPECT_EQ(angle, c.angle) << c.orientation;
    EXPECT_EQ(error, 0);
  }
}

TEST_F(Orientation, LocaleStartsOnceAndRestartsForAnother) {
  auto page = small_page();
  QDL_IMG_INF info = page.info();
  std::int32_t error = 0;
  std::uint16_t angle = 0;
  ASSERT_EQ(orient(info, 1033, error, angle), 0);
  EXPECT_EQ(standin_->setLocaleCalls, 1);
  EXPECT_EQ(standin_->initCharRecogCalls, 1);
  EXPECT_EQ(standin_->lastResolutionClass, 3);
  EXPECT_EQ(standin_->initPostProcCalls, 1);
  EXPECT_EQ(standin_->setModeCalls, 1);
  EXPECT_EQ(standin_->lastMode[3], 0);
  EXPECT_EQ(library_state().ocrLocale, 1033u);

  // The same locale again: nothing is stopped or started.
  ASSERT_EQ(orient(info, 1033, error, angle), 0);
  EXPECT_EQ(standin_->setLocaleCalls, 1);
  EXPECT_EQ(standin_->terminatePostProcCalls, 0);
  EXPECT_EQ(standin_->terminateCharRecogCalls, 0);

  // Another locale: recognition is ended and started again for it.
  ASSERT_EQ(orient(info, 1036, error, angle), 0);
  EXPECT_EQ(standin_->terminatePostProcCalls, 1);
  EXPECT_EQ(standin_->terminateCharRecogCalls, 1);
  EXPECT_EQ(standin_->setLocaleCalls, 2);
  EXPECT_EQ(standin_->lastLocale, 1036u);
  EXPECT_EQ(library_state().ocrLocale, 1036u);

  // A start that fails with an ignored status goes on but records no locale,
  // so the next page starts again.
  standin_->setLocaleStatus = 3;
  ASSERT_EQ(orient(info, 1033, error, angle), 0);
  EXPECT_EQ(error, 3);
  EXPECT_EQ(library_state().ocrLocale, 0u);
  standin_->setLocaleStatus = -1;
  ASSERT_EQ(orient(info, 1033, error, angle), 0);
  EXPECT_EQ(standin_->setLocaleCalls, 4);
  EXPECT_EQ(library_state().ocrLocale, 1033u);
}

TEST_F(Orientation, StatusesOfThePageCalls) {
  auto page = small_page();
  QDL_IMG_INF info = page.info();
  std::int32_t error = 0;
  std::uint16_t angle = 0;
  // An ignored status of the page call is kept and the page goes on.
  standin_->setImageStatus = 3;
  standin_->orientation = 2;
  EXPECT_EQ(orient(info, 1033, error, angle), 0);
  EXPECT_EQ(error, 3);
  EXPECT_EQ(standin_->rotateCalls, 1);
  EXPECT_EQ(angle, 18000);
  standin_->setImageStatus = 0;
  // A failed recognition: 28, and no angle for the rotation step.
  standin_->rotateStatus = 1;
  EXPECT_EQ(orient(info, 1033, error, angle), 28);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(angle, 0);
  standin_->rotateStatus = 65539;
  EXPECT_EQ(orient(info, 1033, error, angle), 27);
  EXPECT_EQ(error, 65539);
}

TEST_F(Orientation, ManagerDropsThePageBeforeTheCopyIsFreed) {
  auto page = small_page(24);
  QDL_IMG_INF info = page.info();
  std::int32_t error = 0;
  std::uint16_t angle = 0;
  standin_->orientation = 3;
  ASSERT_EQ(orient(info, 1033, error, angle), 0);
  EXPECT_EQ(angle, 9000);
  EXPECT_EQ(standin_->currentPage, nullptr) << "the manager still points at the freed copy";
  EXPECT_EQ(standin_->stalePageSeen, 0);
  EXPECT_EQ(standin_->pageBitCount, 1);
  // Refused pages are dropped too.
  standin_->rotateStatus = 1;
  EXPECT_EQ(orient(info, 1033, error, angle), 28);
  EXPECT_EQ(standin_->currentPage, nullptr);
}

TEST_F(Orientation, PagesTheStepCannotTake) {
  auto mono = small_page(1);
  QDL_IMG_INF info = mono.info();
  std::int32_t error = 0;
  std::uint16_t angle = 7;
  EXPECT_EQ(orient(info, 1033, error, angle), 12);
  EXPECT_EQ(angle, 0);
  // No resolution in the record: no copy can be sized.
  auto grey = small_page(8);
  info = grey.info();
  info.imgDpiY = 0;
  EXPECT_EQ(orient(info, 1033, error, angle), 12);
  EXPECT_EQ(standin_->setImageCalls, 0);
}

TEST_F(Orientation, CopyHeightIsLimitedTo420Millimetres) {
  EXPECT_EQ(fvimg::ocr_copy_height(3937, 200), 3307u);  // 500 mm
  EXPECT_EQ(fvimg::ocr_copy_height(3380, 200), 3380u);  // 16 whole inches: 406.4 mm by the rule
  EXPECT_EQ(fvimg::ocr_copy_height(100, 300), 100u);

  // A page of 3937 lines at 200 dpi whose header carries pixels per metre:
  // the copy has 3307 lines, the page keeps its own; resolution from the
  // record.
  fvtest_img::TestPage page(64, 3937, 8);
  page.info.imgDpiX = 200;
  page.info.imgDpiY = 200;
  const std::vector<std::byte> before = page.block;
  std::byte* copy = fvimg::ImgFltMakeOcrBilevel(&page.info);
  ASSERT_NE(copy, nullptr);
  std::int32_t header[10];
  std::memcpy(header, copy, sizeof header);
  EXPECT_EQ(header[1], 64);
  EXPECT_EQ(header[2], 3307);
  EXPECT_EQ(reinterpret_cast<std::uint16_t*>(copy)[7], 1);
  EXPECT_EQ(header[5], 0);        // biSizeImage
  EXPECT_EQ(header[6], 7874);     // 200 dpi in pixels per metre
  EXPECT_EQ(header[7], 7874);
  EXPECT_EQ(page.info.dwHeight, 3937u);
  EXPECT_TRUE(page.block == before);
  HGLOBAL handle = GlobalHandle(copy);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// The copy's lines as bytes, and the copy freed.
std::vector<std::byte> take_copy(std::byte* copy) {
  if (!copy) return {};
  HGLOBAL handle = GlobalHandle(copy);
  std::vector<std::byte> bytes(copy, copy + GlobalSize(handle));
  GlobalUnlock(handle);
  GlobalFree(handle);
  return bytes;
}

TEST_F(Orientation, TuningKeysReplaceTheBuiltInThreshold) {
  // Pale text, which the output level decides on.
  fvtest_img::PageSpec spec = fvtest_img::sheet_spec(60, 40, 100, 8, 0);
  spec.ink = 150;
  auto page = fvtest_img::generate_page(spec);
  QDL_IMG_INF info = page.info();
  const std::vector<std::byte> built_in = take_copy(fvimg::ImgFltMakeOcrBilevel(&info));
  ASSERT_FALSE(built_in.empty());
  const std::string native = pal::to_native_path(fvimg::tuning::file_path());
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  // A negative value keeps the built-in one.
  std::ofstream(native, std::ios::binary) << "[AutoImageOrientation]\r\ndthClamp=-3\r\ndthN=-1\r\n";
  EXPECT_TRUE(take_copy(fvimg::ImgFltMakeOcrBilevel(&info)) == built_in);
  std::ofstream(native, std::ios::binary) << "[AutoImageOrientation]\r\ndthN=200\r\n";
  EXPECT_FALSE(take_copy(fvimg::ImgFltMakeOcrBilevel(&info)) == built_in);
}

TEST_F(Orientation, MissingExportRefusesTheBinding) {
  fvimg::ImgFltMrxTerminate();
  ASSERT_EQ(library_state().ocrModule, nullptr);
  fvimg::module_names().ocrManager = kPartial;
  auto page = small_page();
  QDL_IMG_INF info = page.info();
  std::int32_t error = 0;
  std::uint16_t angle = 0;
  EXPECT_EQ(orient(info, 1033, error, angle), 27);
  EXPECT_EQ(library_state().ocrModule, nullptr);
  EXPECT_EQ(library_state().ocr.MRXCheckLocale, nullptr);
  std::int32_t lcids[20];
  std::memset(lcids, 0x55, sizeof lcids);
  EXPECT_EQ(fvimg::mrx_get_lcid(lcids), 0);
  for (std::int32_t v : lcids) EXPECT_EQ(v, 0);
}

TEST_F(Orientation, SupportedLocalesInCandidateOrder) {
  std::int32_t lcids[20];
  ASSERT_EQ(fvimg::mrx_get_lcid(lcids), 7);
  const std::int32_t expected[20] = {1041, 1033, 1036, 1031, 1040, 1034, 1046};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(lcids[i], expected[i]) << i;
}

// A page of known orientation, stored bottom-up and fed turned by a quarter
// turn, comes back upright through the pipeline: orientation asks the
// stand-in, the rotation step turns by the angle.
class OrientationPipeline : public Orientation {
 protected:
  // The page turned a quarter turn clockwise (on the screen, line 0 on top).
  static std::vector<std::uint8_t> turn_clockwise(const std::vector<std::uint8_t>& in, std::uint32_t w,
                                                  std::uint32_t h) {
    std::vector<std::uint8_t> out(in.size());
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) out[static_cast<std::size_t>(x) * h + (h - 1 - y)] = in[y * w + x];
    }
    return out;
  }
  static std::vector<std::uint8_t> pixels_of(const std::byte* dib, std::uint32_t w, std::uint32_t h, bool bottomUp) {
    const std::uint64_t stride = fvimg::dib_stride(w, 8);
    const std::byte* lines = dib + fvimg::pixel_offset(8);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t stored = bottomUp ? h - 1 - y : y;
      std::memcpy(&out[static_cast<std::size_t>(y) * w], lines + stored * stride, w);
    }
    return out;
  }
  // An 8-bit DIB block of the picture, stored bottom-up.
  static std::vector<std::byte> bottom_up_block(const std::vector<std::uint8_t>& picture, std::uint32_t w,
                                                std::uint32_t h, const std::vector<std::byte>& templateBlock) {
    const std::uint64_t stride = fvimg::dib_stride(w, 8);
    std::vector<std::byte> block(fvimg::pixel_offset(8) + stride * h);
    std::memcpy(block.data(), templateBlock.data(), fvimg::pixel_offset(8));
    std::int32_t size[2] = {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    std::memcpy(block.data() + 4, size, sizeof size);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::memcpy(block.data() + fvimg::pixel_offset(8) + (h - 1 - y) * stride, &picture[y * w], w);
    }
    return block;
  }
};

TEST_F(OrientationPipeline, BottomUpPageTurnedByQuarterTurnsComesBackUpright) {
  auto page = fvtest_img::generate_page(fvtest_img::sheet_spec(50, 30, 100, 8, 0));
  const std::uint32_t w = page.width, h = page.height;
  const std::vector<std::uint8_t> upright = pixels_of(page.block.data(), w, h, false);
  struct Case {
    int clockwiseTurns;  // how the page was fed
    int orientation;     // what the OCR manager reports for it
  };
  // Fed a quarter turn clockwise, the manager reports orientation 3 (9000,
  // which the rotation step turns back by a quarter turn counter-clockwise);
  // fed three quarter turns, orientation 1 (27000).
  const Case cases[] = {{1, 3}, {3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clockwiseTurns);
    std::vector<std::uint8_t> fed = upright;
    std::uint32_t fw = w, fh = h;
    for (int i = 0; i < c.clockwiseTurns; ++i) {
      fed = turn_clockwise(fed, fw, fh);
      std::swap(fw, fh);
    }
    std::vector<std::byte> block = bottom_up_block(fed, fw, fh, page.block);
    QDL_IMG_INF info = page.info();
    info.pOrgImg = block.data();
    info.dwWidth = fw;
    info.dwHeight = fh;
    info.dataUpDown = IMG_FLT_UPDOWN_TURNOVER;
    QDL_IMG_FILTER_PARAM param = fvtest_img::plain_params(11);
    param.autoOrient = 1;
    param.ocrLcId = 1033;
    standin_->orientation = c.orientation;
    ASSERT_EQ(fvimg::execute(&info, &param), 0);
    EXPECT_EQ(param.autoAngle, fvimg::orientation_angle(c.orientation));
    EXPECT_EQ(param.ocrError, 0);
    ASSERT_EQ(info.outBuffKind, IMG_FLT_MEMAREA_NEW);
    ASSERT_EQ(info.dwWidth, w);
    ASSERT_EQ(info.dwHeight, h);
    auto* result = static_cast<const std::byte*>(GlobalLock(info.hOutBuff));
    EXPECT_TRUE(pixels_of(result, w, h, true) == upright) << "the page did not come back upright";
    GlobalUnlock(info.hOutBuff);
    GlobalFree(info.hOutBuff);
  }
}

TEST_F(OrientationPipeline, UprightOrUndecidedPageStaysInPlace) {
  auto page = fvtest_img::generate_page(fvtest_img::sheet_spec(50, 30, 100, 8, 0));
  for (int orientation : {0, -1}) {
    QDL_IMG_INF info = page.info();
    const std::vector<std::byte> before = page.block;
    QDL_IMG_FILTER_PARAM param = fvtest_img::plain_params(11);
    param.autoOrient = 1;
    param.ocrLcId = 1033;
    param.rotAngle = 0;
    standin_->orientation = orientation;
    ASSERT_EQ(fvimg::execute(&info, &param), 0);
    EXPECT_EQ(info.outBuffKind, IMG_FLT_MEMAREA_ORGN) << orientation;
    EXPECT_TRUE(page.block == before);
  }
  // An unsupported locale skips the step: no angle from an earlier page.
  QDL_IMG_INF info = page.info();
  QDL_IMG_FILTER_PARAM param = fvtest_img::plain_params(11);
  param.autoOrient = 1;
  param.ocrLcId = 1049;
  param.autoAngle = 9000;
  ASSERT_EQ(fvimg::execute(&info, &param), 0);
  EXPECT_EQ(param.autoAngle, IMG_FLT_AUTO_ANGLE_UNDECIDED);
  EXPECT_EQ(info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
}

}  // namespace
