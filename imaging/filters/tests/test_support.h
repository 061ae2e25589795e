// Test harness of the filter library: generated pages of every depth and any
// width (odd ones included) as the caller's blocks, plain parameter records,
// and a fixture that checks that no global-memory block outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/img_flt_api.h"
#include "imaging/filters/img_flt_records.h"
#include "pal/globalmem/globalmem.h"
#include "pal/modules/modules.h"

namespace fvtest_img {

// A page in the caller's own block: header, default palette and lines of a
// pattern that differs in every line and column (padding bytes are 0).
class TestPage {
 public:
  TestPage(std::uint32_t width, std::uint32_t height, unsigned depth, bool turnedOver = false,
           std::uint32_t seed = 1);
  TestPage(const TestPage&) = delete;
  TestPage& operator=(const TestPage&) = delete;

  QDL_IMG_INF info{};
  std::vector<std::byte> block;

  std::byte* pixels() { return block.data() + fvimg::pixel_offset(depth_); }
  std::uint64_t stride() const { return fvimg::dib_stride(width_, depth_); }
  std::vector<std::byte> line(std::uint32_t y) const;
  // The bytes of the pixel lines as they are now.
  std::vector<std::byte> pixel_bytes() const;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  unsigned depth_;
};

// The lines of a block (header and palette skipped), for a record that
// describes it.
std::vector<std::byte> lines_of(const void* block, const QDL_IMG_INF& info);

// The same lines in reverse order.
std::vector<std::byte> reversed_lines(const std::vector<std::byte>& lines, std::uint64_t stride);

// A parameter record that asks for nothing: every switch off, no
// binarisation, the given interface version.
QDL_IMG_FILTER_PARAM plain_params(std::uint16_t verNo = 11);

// Every test of the library leaves no global-memory block alive.
class ImagingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::size_t live_ = 0;
};

// The library's exports, as a host binds them.
struct LibraryApi {
  HMODULE module = nullptr;
  decltype(&ImgFltInitialize) initialize = nullptr;
  decltype(&ImgFltWaitForFinInit) wait = nullptr;
  decltype(&ImgFltTerminate) terminate = nullptr;
  decltype(&ImgFltIsSupportDskwCrpEnhMode) enhanced = nullptr;
  decltype(&ExportCheckParam) check = nullptr;
  decltype(&QDL_ImgFlt_Execute) execute = nullptr;
  decltype(&QDL_ImgFlt_Execute_With_Distin_CLBW) execute_clbw = nullptr;
  decltype(&QDL_ImgFlt_Execute_Multi) execute_multi = nullptr;
};

// A test of the library as a host sees it: loaded by the host's name through
// the platform layer's loader with every export bound, unloaded at the end.
class LibraryTest : public ImagingTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  LibraryApi api_;
};

// The same, with the library started as the image filter host starts it
// (interface version 11) and ended after the test.
class StartedLibraryTest : public LibraryTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace fvtest_img
