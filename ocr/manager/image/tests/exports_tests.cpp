// The image exports over a stand-in of the rest of the manager: a current
// page, scriptable engine entries and binary-image exports, a counting guard.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>

#include "ocr/manager/image/exports.h"
#include "ocr/manager/image/link.h"
#include "ocr/manager/image/tests/fixtures.h"

namespace mrximage::testing {
namespace {

// Runs the exports against scripted neighbours and checks the return code, the output pointer and
// what the neighbours were given. The functions behind kLink take their answers from one global
// record and note their arguments there. The fixture resets that record and installs the link
// before a test, and puts the defaults back afterwards. A test sets fields, calls an export and
// may change fields between calls, since they are read anew at each call. The record does not own
// the current page: the test's DibPtr does and must outlive the calls.
struct Stand {
  const BITMAPINFOHEADER* original = nullptr;
  int xdpi = 200, ydpi = 200;
  bool engine = true;
  int guards = 0;
  // The TIFF reader's answer and what it was given.
  int tiff_result = 0;
  unsigned tiff_bits = 1;
  MRX_IMGEXTRA tiff_extra{};
  // Kept for comparing addresses, to tell whether the caller's own record was passed on. It is not
  // read through, as a default record may be gone after the call.
  const MRX_IMGEXTRA* tiff_extra_ptr = nullptr;
  unsigned dib2_xdpi = 0;
  // The BMP writer's view of the DIB it was given.
  LONG bmp_ppm = 0;
  const BITMAPINFOHEADER* bmp_dib = nullptr;
  int bmp_result = 0;
  // Binary-image exports.
  int binary_kind = -1;
  int binary_result = 0;
  int measure_result = 0;
  // Has more digits than a float holds, so narrowing to float changes it.
  double last_angle = 1.23456789012345;
};
Stand stand;

int LoadTiffEx(MRX_IMAGE* image, const char*, MRX_IMGEXTRA* extra) {
  // Noted before the failure exit, so the arguments can be checked for a failing read too.
  stand.tiff_extra = *extra;
  stand.tiff_extra_ptr = extra;
  if (stand.tiff_result != 0) return stand.tiff_result;
  image->width = 16;
  image->height = 4;
  image->bytes_per_line = 2;
  image->data = static_cast<unsigned char*>(MRX2MemAlloc(8));
  std::memset(image->data, 0x81, 8);
  return 0;
}
// Takes over the size but no pixels, so the TIFF tests can check dimensions and depth, not picture
// content.
BITMAPINFOHEADER* CreateDib2(const MRX_IMAGE* image, unsigned xdpi, unsigned) {
  stand.dib2_xdpi = xdpi;
  return NewDib(image->width, image->height, stand.tiff_bits);
}
int WriteBmp(FILE* f, BITMAPINFOHEADER* dib) {
  // Copied during the call because the DIB may be freed once the export returns; the pointer below
  // is merely compared.
  stand.bmp_ppm = dib->biXPelsPerMeter;
  stand.bmp_dib = dib;
  std::fputs("BM", f);
  return stand.bmp_result;
}
char* CreateDibArea(unsigned w, unsigned h, unsigned bits) {
  return reinterpret_cast<char*>(NewDib(static_cast<LONG>(w), static_cast<LONG>(h), bits));
}

// The entries follow the member order of PageLink. They are plain function pointers, so the
// lambdas cannot capture and must reach the record as a global.
const PageLink kLink{
    [] { return stand.original; },
    [](int* x, int* y) { *x = stand.xdpi, *y = stand.ydpi; },
    [] { return stand.engine ? &LoadTiffEx : nullptr; },
    [] { return stand.engine ? &CreateDib2 : nullptr; },
    [] { return stand.engine ? &WriteBmp : nullptr; },
    [] { return stand.engine ? &CreateDibArea : nullptr; },
    [](int kind, const char*) {
      stand.binary_kind = kind;
      return stand.binary_result;
    },
    [](double, int) { return stand.measure_result; },
    [] { return stand.last_angle; },
    [](int (*body)(void*), void* c) {
      ++stand.guards;
      return body(c);
    },
};

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    stand = Stand{};
    SetLinkForTesting(&kLink);
    // With no maker set, turned pictures come from the link's engine entry, so a test can take it
    // away through stand.engine. TearDown restores the heap maker for tests that run without an
    // engine.
    SetCreateDibArea(nullptr);
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("fvocr_image_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    SetLinkForTesting(nullptr);
    SetCreateDibArea(HeapDibArea);
    std::filesystem::remove_all(dir_);
  }
  std::string File(const char* name, const std::vector<unsigned char>& bytes) {
    const auto p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return p.string();
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(Exports, LoadTellsTheFormatByItsFirstTwoBytes) {
  BmpSpec s;
  s.pixels.assign(12, 7);
  auto bmp = BuildBmp(s);
  BITMAPINFOHEADER* out = nullptr;
  for (const char* magic : {"BM", "MB"}) {
    bmp[0] = static_cast<unsigned char>(magic[0]);
    bmp[1] = static_cast<unsigned char>(magic[1]);
    EXPECT_EQ(MRXLoadImage(File("a.bmp", bmp).c_str(), 0, &out), 1) << magic;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->biBitCount, 8);
    EXPECT_EQ(MRXFreeImage(out), 1);
  }

  // A JPEG written by the library itself.
  DibPtr pic = Patterned(12, 9, 24);
  std::FILE* f = std::fopen(Path("a.jpg").c_str(), "wb");
  ASSERT_TRUE(WriteJpegFile(f, 80, pic.get()));
  std::fclose(f);
  EXPECT_EQ(MRXLoadImage(Path("a.jpg").c_str(), 0, &out), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->biWidth, 12);
  MRXFreeImage(out);

  for (const char* magic : {"II", "MM"}) {
    // The two bytes after the magic are not in big-endian order for MM. That does not matter, as
    // the first two choose the format and the scripted reader does not open the file.
    EXPECT_EQ(MRXLoadImage(File("a.tif", {static_cast<unsigned char>(magic[0]), static_cast<unsigned char>(magic[1]), 42, 0}).c_str(),
                           0, &out),
              1)
        << magic;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->biWidth, 16);
    MRXFreeImage(out);
  }

  // Starts from a pointer that is not null, to show that a failed load clears it.
  out = reinterpret_cast<BITMAPINFOHEADER*>(&stand);
  EXPECT_EQ(MRXLoadImage(File("two", {'P', 'K'}).c_str(), 0, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(MRXLoadImage(File("one", {'B'}).c_str(), 0, &out), 0);
  EXPECT_EQ(MRXLoadImage(Path("missing").c_str(), 0, &out), 0);
  EXPECT_EQ(MRXLoadImage(dir_.c_str(), 0, &out), 0) << "a folder";
  EXPECT_EQ(MRXLoadImage(nullptr, 0, &out), 0);
  EXPECT_EQ(MRXLoadImage(Path("missing").c_str(), 0, nullptr), 0);
  // The magic is recognised, so this refusal comes from the BMP reader.
  EXPECT_EQ(MRXLoadImage(File("bad.bmp", {'B', 'M', 0, 0, 0}).c_str(), 0, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_GE(stand.guards, 1);
}

TEST_F(Exports, TiffGoesThroughTheEngineWithThePageInTheDefaultRecord) {
  const std::string tif = File("p.tif", {'I', 'I', 42, 0});
  BITMAPINFOHEADER* out = nullptr;
  stand.xdpi = 300;
  stand.ydpi = 150;
  ASSERT_EQ(MRXLoadImage(tif.c_str(), 3, &out), 1);
  MRXFreeImage(out);
  EXPECT_EQ(stand.tiff_extra.xdpi, 300);
  EXPECT_EQ(stand.tiff_extra.ydpi, 150);
  EXPECT_EQ(stand.tiff_extra.kind, 2);
  EXPECT_EQ(stand.tiff_extra.flag, 0);
  EXPECT_EQ(stand.tiff_extra.page, 3);
  EXPECT_EQ(stand.dib2_xdpi, 300u);

  MRX_IMGEXTRA mine{400, 400, 7, 7, 9, 0};
  ASSERT_EQ(MRXLoadImageEx(tif.c_str(), 3, &out, &mine), 1);
  MRXFreeImage(out);
  EXPECT_EQ(stand.tiff_extra_ptr, &mine);
  // The caller's record wins over the page argument: 9 is passed on, not 3.
  EXPECT_EQ(stand.tiff_extra.page, 9);
  EXPECT_EQ(stand.dib2_xdpi, 400u);

  stand.tiff_bits = 32;
  EXPECT_EQ(MRXLoadImage(tif.c_str(), 0, &out), 0) << "32-bit result refused";
  stand.tiff_bits = 1;
  stand.tiff_result = 5;
  EXPECT_EQ(MRXLoadImage(tif.c_str(), 0, &out), 0);
  stand.tiff_result = 0;
  stand.engine = false;
  EXPECT_EQ(MRXLoadImage(tif.c_str(), 0, &out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Exports, FreeImage) {
  EXPECT_EQ(MRXFreeImage(nullptr), 0);
  EXPECT_EQ(MRXFreeImage(MRX2MemAlloc(16)), 1);
}

// Reads the header alone, which is enough to fill the density fields. The standard libjpeg error
// handler ends the process on a file it cannot parse.
std::pair<int, int> JpegDensity(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  std::pair<int, int> v{d.X_density, d.Y_density};
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return v;
}

TEST_F(Exports, SaveWritesTheOriginalWithTheCurrentResolutionAndLeavesItUntouched) {
  DibPtr page = Patterned(20, 10, 24);
  // Two different values, neither of them the one to be saved, so writing the resolution into the
  // page itself would show in the comparison.
  page->biXPelsPerMeter = 11;
  page->biYPelsPerMeter = 22;
  const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(page.get()),
                                          reinterpret_cast<unsigned char*>(page.get()) + DibTotalBytes(page.get()));
  stand.original = page.get();
  stand.xdpi = 100;
  stand.ydpi = 100;

  ASSERT_EQ(MRXSaveImage(Path("p.jpg").c_str(), 5), 1);
  EXPECT_EQ(JpegDensity(Path("p.jpg")), (std::pair{100, 100}));

  ASSERT_EQ(MRXSaveImage(Path("p.bmp").c_str(), 2), 1);
  // 100 dots per inch divided by 0.0254 metres per inch is 3937 per metre.
  EXPECT_EQ(stand.bmp_ppm, 3937);
  EXPECT_NE(stand.bmp_dib, page.get()) << "the writer gets a copy";
  EXPECT_EQ(std::memcmp(before.data(), page.get(), before.size()), 0);

  stand.bmp_result = 1544;
  EXPECT_EQ(MRXSaveImage(Path("p.bmp").c_str(), 2), 0);
  stand.engine = false;
  EXPECT_EQ(MRXSaveImage(Path("q.bmp").c_str(), 2), 0) << "writer not bound";
  EXPECT_EQ(MRXSaveImage(Path("none/p.jpg").c_str(), 5), 0) << "folder missing";
  EXPECT_EQ(MRXSaveImage(nullptr, 5), 0);
  stand.original = nullptr;
  EXPECT_EQ(MRXSaveImage(Path("r.jpg").c_str(), 5), 0) << "no page";
  // The missing page is noticed before the file is created.
  EXPECT_FALSE(std::filesystem::exists(Path("r.jpg")));
}

TEST_F(Exports, SaveTypesOfTheBinaryImageAndUnknownTypes) {
  // The binary exports report success as 0, which MRXSaveImage turns into 1. No page is set here,
  // so these types do not depend on one.
  stand.binary_result = 0;
  EXPECT_EQ(MRXSaveImage(Path("b.tif").c_str(), 1), 1);
  EXPECT_EQ(stand.binary_kind, 2);
  EXPECT_EQ(MRXSaveImage(Path("b.tif").c_str(), 6), 1);
  EXPECT_EQ(stand.binary_kind, 1);
  stand.binary_result = 1544;
  EXPECT_EQ(MRXSaveImage(Path("b.tif").c_str(), 1), 0);
  for (int type : {0, 3, 4, 7, -1}) {
    EXPECT_EQ(MRXSaveImage(Path("u").c_str(), type), 0) << type;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("u")));
}

TEST_F(Exports, RotateImageManual) {
  BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(&stand);
  EXPECT_EQ(MRXColor_RotateImageManual(1, &out), 18);
  EXPECT_EQ(out, nullptr);

  DibPtr page = Patterned(5, 3, 8);
  stand.original = page.get();
  ASSERT_EQ(MRXColor_RotateImageManual(0, &out), 0);
  // The copy gets the current resolution, 200 / 0.0254 = 7874. SamePicture does not compare
  // resolutions, hence the check of its own.
  EXPECT_EQ(out->biXPelsPerMeter, 7874);
  EXPECT_TRUE(SamePicture(out, page.get()));
  MRXFreeImage(out);
  ASSERT_EQ(MRXColor_RotateImageManual(3, &out), 0);
  // Three turns swap the sides, so the 5 x 3 page becomes 3 wide. Turn counts run from 0 to 3, and
  // 4 is refused.
  EXPECT_EQ(out->biWidth, 3);
  MRXFreeImage(out);
  EXPECT_EQ(MRXColor_RotateImageManual(4, &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(MRXColor_RotateImageManual(1, nullptr), 2);
  stand.engine = false;
  EXPECT_EQ(MRXColor_RotateImageManual(1, &out), 1) << "no engine to make the DIB";
  EXPECT_EQ(MRXColor_RotateImageManual(0, &out), 0) << "an unturned copy needs none";
  MRXFreeImage(out);
}

TEST_F(Exports, SlopeImageAutoMeasuresAndRotates) {
  double angle = 9;
  BITMAPINFO* out = nullptr;
  EXPECT_EQ(MRX2Color_SlopeImageAuto(&angle, 1, &out), 18);
  EXPECT_EQ(angle, 0.0);

  DibPtr page = Patterned(30, 20, 24);
  stand.original = page.get();
  stand.measure_result = 256;
  angle = 9;
  EXPECT_EQ(MRX2Color_SlopeImageAuto(&angle, 1, &out), 256);
  EXPECT_EQ(angle, 0.0);
  EXPECT_EQ(out, nullptr);

  stand.measure_result = 0;
  ASSERT_EQ(MRX2Color_SlopeImageAuto(&angle, 1, &out), 0);
  // The angle passes through a float even for the double export, so about 1.23456788 comes back.
  // The expected picture below must use this rounded angle.
  EXPECT_EQ(angle, static_cast<double>(static_cast<float>(stand.last_angle)));
  ASSERT_NE(out, nullptr);
  DibPtr expected(CopyOriginalSloped(page.get(), 200, 200, angle));
  EXPECT_TRUE(SamePicture(&out->bmiHeader, expected.get()));
  MRXFreeImage(out);

  float narrow = 5;
  // With 0 as the second argument no picture is made, so a null output is accepted; with 1 it
  // gives 2.
  ASSERT_EQ(MRXColor_SlopeImageAuto(&narrow, 0, nullptr), 0);
  EXPECT_EQ(narrow, static_cast<float>(stand.last_angle));

  EXPECT_EQ(MRX2Color_SlopeImageAuto(nullptr, 0, &out), 2);
  EXPECT_EQ(MRX2Color_SlopeImageAuto(&angle, 1, nullptr), 2);
  EXPECT_EQ(MRXColor_SlopeImageAuto(nullptr, 0, &out), 2);
  // Measuring does not depend on this flag, so the angle is still stored although making the copy
  // fails.
  stand.engine = false;
  EXPECT_EQ(MRX2Color_SlopeImageAuto(&angle, 1, &out), 1) << "measured, but no copy";
  EXPECT_NE(angle, 0.0);
}

TEST_F(Exports, SlopeImageManual) {
  BITMAPINFO* out = nullptr;
  EXPECT_EQ(MRX2Color_SlopeImageManual(3.0, &out), 18);
  DibPtr page = Patterned(30, 20, 1);
  stand.original = page.get();
  ASSERT_EQ(MRX2Color_SlopeImageManual(0.0, &out), 0);
  EXPECT_TRUE(SamePicture(&out->bmiHeader, page.get()));
  MRXFreeImage(out);
  // 2.5 is exact as a float, so the picture matches one rotated by the double 2.5.
  ASSERT_EQ(MRXColor_SlopeImageManual(2.5f, &out), 0);
  DibPtr expected(RotateDib(page.get(), 2.5));
  EXPECT_TRUE(SamePicture(&out->bmiHeader, expected.get()));
  MRXFreeImage(out);
  EXPECT_EQ(MRX2Color_SlopeImageManual(1.0, nullptr), 2);
}

}  // namespace
}  // namespace mrximage::testing
