/*
 * Builds pages with a repeatable byte pattern and runs tests between two readings of the
 * global-memory block count. TestPage fills its own block and points info at it, so the page must
 * outlive any use of info.pOrgImg. The fixtures stack: ImagingTest records the count before
 * LibraryTest loads the module, StartedLibraryTest then initialises it and waits, and TearDown
 * undoes this in reverse so that the count is compared last.
 */
#include "test_support.h"

#include <cstring>

namespace fvtest_img {

TestPage::TestPage(std::uint32_t width, std::uint32_t height, unsigned depth, bool turnedOver, std::uint32_t seed)
    : width_(width), height_(height), depth_(depth) {
  block.assign(*fvimg::image_block_size(width, height, depth, true), std::byte{0});
  fvimg::ImgFltWriteNewDibHeader(block.data(), width, height, static_cast<std::uint16_t>(depth));
  const std::uint64_t used_bits = std::uint64_t{width} * depth;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::byte* row = pixels() + y * stride();
    for (std::uint64_t bit = 0; bit < used_bits; bit += 8) {
      std::uint8_t value = static_cast<std::uint8_t>((y * 37 + (bit / 8) * 11 + seed * 101) & 0xFF);
      // A line that ends inside a byte keeps its unused low bits 0. At width 10 and depth 1 the
      // second byte has 2 used bits, so the mask is 0xFF << 6, which leaves 0xC0 in the low byte.
      if (used_bits - bit < 8) value = static_cast<std::uint8_t>(value & (0xFF << (8 - (used_bits - bit))));
      row[bit / 8] = std::byte{value};
    }
  }
  info.pOrgImg = block.data();
  info.dwWidth = width;
  info.dwHeight = height;
  info.bitsPixel = static_cast<std::uint8_t>(depth);
  info.dataDIB = IMG_FLT_ON;
  info.dataUpDown = turnedOver ? IMG_FLT_UPDOWN_TURNOVER : IMG_FLT_UPDOWN_NORMAL;
  info.orderRGB = IMG_FLT_COLOR_BGR;
  info.inLineAlign = IMG_FLT_MEM_BNDRY32;
  info.outLineAlign = IMG_FLT_MEM_BNDRY32;
  info.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  info.imgDpiX = 300;
  info.imgDpiY = 300;
  info.lineLength = static_cast<std::uint32_t>(stride());
}

std::vector<std::byte> TestPage::line(std::uint32_t y) const {
  const std::byte* start = block.data() + fvimg::pixel_offset(depth_) + y * stride();
  return {start, start + stride()};
}

std::vector<std::byte> TestPage::pixel_bytes() const { return lines_of(block.data(), info); }

// The line length comes from dwWidth and bitsPixel, not from lineLength, and includes padding.
// Changing those fields in info changes what pixel_bytes() returns, while line() keeps to the
// constructor's width and depth.
std::vector<std::byte> lines_of(const void* block, const QDL_IMG_INF& info) {
  const auto* start = static_cast<const std::byte*>(block) + fvimg::pixel_offset(info.bitsPixel);
  return {start, start + fvimg::dib_stride(info.dwWidth, info.bitsPixel) * info.dwHeight};
}

std::vector<std::byte> reversed_lines(const std::vector<std::byte>& lines, std::uint64_t stride) {
  std::vector<std::byte> out;
  for (std::uint64_t y = lines.size() / stride; y-- > 0;) {
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(y * stride),
               lines.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
  }
  return out;
}

QDL_IMG_FILTER_PARAM plain_params(std::uint16_t verNo) {
  QDL_IMG_FILTER_PARAM p;
  std::memset(&p, 0, sizeof p);
  p.verNo = verNo;
  p.binaryMode = IMG_FLT_BINARY_OFF;
  return p;
}

void ImagingTest::SetUp() { live_ = pal::global_live_block_count(); }

void ImagingTest::TearDown() {
  pal::global_fail_allocations_after(-1);
  EXPECT_EQ(pal::global_live_block_count(), live_) << "global-memory blocks outlived the test";
}

namespace {

template <class F>
void bind(HMODULE module, const char* name, F& slot) {
  // A missing export ends only this helper, so the remaining names are still looked up and
  // reported.
  slot = reinterpret_cast<F>(GetProcAddress(module, name));
  ASSERT_NE(slot, nullptr) << name;
}

}  // namespace

void LibraryTest::SetUp() {
  ImagingTest::SetUp();
  api_.module = LoadLibraryW(L"FvImgPro.dll");
  ASSERT_NE(api_.module, nullptr) << "the image filter host's name of the library";
  bind(api_.module, "ImgFltInitialize", api_.initialize);
  bind(api_.module, "ImgFltWaitForFinInit", api_.wait);
  bind(api_.module, "ImgFltTerminate", api_.terminate);
  bind(api_.module, "ImgFltIsSupportDskwCrpEnhMode", api_.enhanced);
  bind(api_.module, "ExportCheckParam", api_.check);
  bind(api_.module, "QDL_ImgFlt_Execute", api_.execute);
  bind(api_.module, "QDL_ImgFlt_Execute_With_Distin_CLBW", api_.execute_clbw);
  bind(api_.module, "QDL_ImgFlt_Execute_Multi", api_.execute_multi);
}

void LibraryTest::TearDown() {
  if (api_.module) {
    EXPECT_TRUE(FreeLibrary(api_.module));
  }
  ImagingTest::TearDown();
}

void StartedLibraryTest::SetUp() {
  LibraryTest::SetUp();
  // A fatal assertion in the base SetUp returns from that function only; without this check the
  // null entry points would be called.
  if (HasFatalFailure()) return;
  QDL_INIT_INF info{};
  info.verNo = 11;
  ASSERT_EQ(api_.initialize(&info), 0);
  ASSERT_EQ(api_.wait(&info), 0);
}

void StartedLibraryTest::TearDown() {
  // Lifts an allocation failure set by the test before terminate runs; the base class does so only
  // after the unload.
  pal::global_fail_allocations_after(-1);
  if (api_.module) {
    EXPECT_EQ(api_.terminate(), 0);
  }
  LibraryTest::TearDown();
}

}  // namespace fvtest_img
