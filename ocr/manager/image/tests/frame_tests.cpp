// The image exports on the manager's own page state, engine entries and
// guard: the page set with MRXSetOriginalImage, engine entries put in place
// of a bound engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "ocr/manager/image/exports.h"
#include "ocr/manager/image/tests/fixtures.h"
#include "ocr/manager/manager.h"

// This declaration is written by hand and has C linkage, so the linker will not notice if its
// parameters drift from the definition.
extern "C" int MRXSetOriginalImage(BITMAPINFOHEADER* dib, int xdpi, int ydpi);

namespace mrximage::testing {
namespace {

char* EngineDibArea(unsigned w, unsigned h, unsigned bits) {
  return reinterpret_cast<char*>(NewDib(static_cast<LONG>(w), static_cast<LONG>(h), bits));
}
LONG written_ppm = 0;
// Returns 0 for success, the reverse of MRXSaveImage, which the test below expects to give 1. It
// keeps the resolution it was handed so that the test can look at it afterwards.
int EngineWriteBmp(FILE* f, BITMAPINFOHEADER* dib) {
  written_ppm = dib->biXPelsPerMeter;
  return std::fputs("BM", f) < 0 ? 1 : 0;
}
int turned_with = -1;
int EngineTurn(MRX_IMAGE* copy, double, int automatic) {
  turned_with = automatic;
  return copy && copy->data ? 0 : 5;
}
double EngineAngle() { return -0.7; }

class OnTheFrame : public ::testing::Test {
 protected:
  // Clearing the DIB hook leaves the engine entry as the source of new DIBs. The page's own
  // resolution is set to 1, a value no result should show, so a copy carrying 7874 must have taken
  // it from the 200 dpi given with the page.
  void SetUp() override {
    SetCreateDibArea(nullptr);
    page_ = Patterned(64, 40, 24);
    page_->biXPelsPerMeter = 1;
    ASSERT_EQ(MRXSetOriginalImage(page_.get(), 200, 200), 0);
  }
  // Runs before page_ is destroyed, so the page state is cleared while the DIB still exists. The
  // entries and the hook are process-wide and must be put back for the tests that follow.
  void TearDown() override {
    MRXSetOriginalImage(nullptr, 0, 0);
    fvocr::ResetJCharEntries();
    SetCreateDibArea(HeapDibArea);
  }
  DibPtr page_;
};

TEST_F(OnTheFrame, TurnedCopiesNeedTheEnginesDib) {
  BITMAPINFOHEADER* out = nullptr;
  ASSERT_EQ(MRXColor_RotateImageManual(0, &out), 0);
  // 200 dpi / 0.0254 m = 7874 pixels per metre.
  EXPECT_EQ(out->biXPelsPerMeter, 7874);
  MRXFreeImage(out);
  EXPECT_EQ(MRXColor_RotateImageManual(1, &out), 1) << "engine not bound";
  fvocr::jchar().MRX2CreateDIBArea = EngineDibArea;
  ASSERT_EQ(MRXColor_RotateImageManual(1, &out), 0);
  // A quarter turn of the 64 x 40 page is 40 wide.
  EXPECT_EQ(out->biWidth, 40);
  MRXFreeImage(out);
  EXPECT_EQ(page_->biXPelsPerMeter, 1);
}

TEST_F(OnTheFrame, SavingGivesTheWritersTheCurrentResolution) {
  const auto dir = std::filesystem::temp_directory_path() / ("fvocr_frame_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Type 5 is written with no engine entry bound, while types 2 and 1 fail without one.
  EXPECT_EQ(MRXSaveImage((dir / "p.jpg").c_str(), 5), 1);
  EXPECT_EQ(MRXSaveImage((dir / "p.bmp").c_str(), 2), 0) << "engine not bound";
  fvocr::jchar().MRX2WriteBMP = EngineWriteBmp;
  EXPECT_EQ(MRXSaveImage((dir / "p.bmp").c_str(), 2), 1);
  EXPECT_EQ(written_ppm, 7874);
  EXPECT_EQ(page_->biXPelsPerMeter, 1);
  EXPECT_EQ(MRXSaveImage((dir / "p.tif").c_str(), 1), 0) << "engine not bound";
  BITMAPINFOHEADER* back = nullptr;
  ASSERT_EQ(MRXLoadImage((dir / "p.jpg").c_str(), 0, &back), 1);
  EXPECT_EQ(back->biWidth, 64);
  MRXFreeImage(back);
  std::filesystem::remove_all(dir);
}

TEST_F(OnTheFrame, DeskewMeasuresOnTheCopyImage) {
  double angle = 3;
  BITMAPINFO* out = nullptr;
  EXPECT_EQ(MRX2Color_SlopeImageAuto(&angle, 1, &out), 17) << "engine not bound";
  fvocr::jchar().MRX2TurnImageAutoManual = EngineTurn;
  fvocr::jchar().MRX2GetLastAngle = EngineAngle;
  fvocr::jchar().MRX2CreateDIBArea = EngineDibArea;
  ASSERT_EQ(MRX2Color_SlopeImageAuto(&angle, 1, &out), 0);
  EXPECT_EQ(turned_with, 1);
  // -0.7 has no exact binary form, so this exact comparison holds only if the engine's angle has
  // been narrowed to float on its way out.
  EXPECT_EQ(angle, static_cast<double>(-0.7f));
  ASSERT_NE(out, nullptr);
  MRXFreeImage(out);
}

TEST_F(OnTheFrame, ARefusedFileSaysWhyInTheDebugLog) {
  std::FILE* log = std::tmpfile();
  fvocr::debug_set_stream(log);
  const int level = fvocr::debug().level;
  fvocr::debug().level = 1;
  BmpSpec s;
  // A negative height marks a BMP whose rows are stored top-down.
  s.height = -3;
  s.pixels.assign(12, 0);
  const auto dir = std::filesystem::temp_directory_path() / ("fvocr_log_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "top-down.bmp").string();
  const auto bytes = BuildBmp(s);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  BITMAPINFOHEADER* out = nullptr;
  EXPECT_EQ(MRXLoadImage(path.c_str(), 0, &out), 0);
  fvocr::debug().level = level;
  // The stream is detached before it is closed below, so later log output cannot reach a closed
  // file.
  fvocr::debug_set_stream(nullptr);
  std::rewind(log);
  char text[4096] = {};
  // Reading at most 4095 bytes leaves room for the terminator.
  text[std::fread(text, 1, sizeof text - 1, log)] = 0;
  std::fclose(log);
  std::filesystem::remove_all(dir);
  EXPECT_NE(std::strstr(text, "::.\\src\\image("), nullptr) << text;
  EXPECT_NE(std::strstr(text, "BMP refused: rows stored top-down"), nullptr) << text;
}

}  // namespace
}  // namespace mrximage::testing
