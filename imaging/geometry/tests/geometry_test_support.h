// Helpers of the page-geometry tests: plain bit images, image records over
// them, and a fixture that checks that no global-memory block outlives a
// test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <random>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/img_flt_api.h"
#include "imaging/filters/img_flt_records.h"
#include "imaging/filters/tuning.h"
#include "pal/globalmem/globalmem.h"
#include "pal/modules/modules.h"
#include "pal/paths/mapping.h"

namespace fvgeo_test {

// A packed 1-bit image without header, lines padded to 32 bits.
struct Bits {
  std::uint32_t width = 0, height = 0;
  std::uint64_t stride = 0;
  std::vector<std::uint8_t> data;

  Bits() = default;
  Bits(std::uint32_t w, std::uint32_t h) : width(w), height(h), stride(fvimg::dib_stride(w, 1)), data(stride * h) {}
  bool get(std::uint32_t x, std::uint32_t y) const { return (data[stride * y + x / 8] >> (7 - x % 8)) & 1; }
  void set(std::uint32_t x, std::uint32_t y, bool black = true) {
    std::uint8_t& b = data[stride * y + x / 8];
    const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (x % 8));
    b = black ? (b | m) : (b & ~m);
  }
  std::uint8_t* line(std::uint32_t y) { return data.data() + stride * y; }
  bool operator==(const Bits& o) const {
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        if (get(x, y) != o.get(x, y)) return false;
    return true;
  }
};

inline Bits random_bits(std::uint32_t w, std::uint32_t h, double density, std::uint32_t seed) {
  Bits b(w, h);
  std::mt19937 gen(seed);
  std::bernoulli_distribution black(density);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) b.set(x, y, black(gen));
  return b;
}

// A page block (header, palette, lines) of any depth, zero-filled, with its
// record.
struct Block {
  std::vector<std::byte> bytes;
  QDL_IMG_INF info{};
  Block(std::uint32_t w, std::uint32_t h, unsigned depth, std::uint32_t dpi = 200) {
    bytes.assign(*fvimg::image_block_size(w, h, depth, true), std::byte{0});
    fvimg::ImgFltWriteNewDibHeader(bytes.data(), w, h, static_cast<std::uint16_t>(depth));
    info.pOrgImg = bytes.data();
    info.dwWidth = w;
    info.dwHeight = h;
    info.bitsPixel = static_cast<std::uint8_t>(depth);
    info.dataDIB = IMG_FLT_ON;
    info.orderRGB = IMG_FLT_COLOR_BGR;
    info.inLineAlign = info.outLineAlign = IMG_FLT_MEM_BNDRY32;
    info.imgDpiX = info.imgDpiY = dpi;
  }
  std::uint8_t* pixels() { return reinterpret_cast<std::uint8_t*>(bytes.data()) + fvimg::pixel_offset(info.bitsPixel); }
  std::uint64_t stride() const { return fvimg::dib_stride(info.dwWidth, info.bitsPixel); }
};

// Filter parameters of the page-geometry tests: grey pages, black level 60.
inline QDL_IMG_FILTER_PARAM geometry_params(std::uint16_t verNo = 11) {
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = verNo;
  p.binaryMode = IMG_FLT_BINARY_OFF;
  p.blackLevel = 60;
  return p;
}

// Every test leaves no global-memory block alive and no allocation failure
// armed.
class GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = pal::global_live_block_count(); }
  void TearDown() override {
    pal::global_fail_allocations_after(-1);
    EXPECT_EQ(pal::global_live_block_count(), live_);
  }

 private:
  std::size_t live_ = 0;
};

// The filter library as a host loads it: loaded and initialised before each
// test, terminated and unloaded after it.
class FilterLibraryTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    module_ = LoadLibraryW(L"FvImgPro.dll");
    ASSERT_NE(module_, nullptr);
    auto init = bind<decltype(&ImgFltInitialize)>("ImgFltInitialize");
    ASSERT_NE(init, nullptr);
    QDL_INIT_INF info{};
    info.verNo = 11;
    ASSERT_EQ(init(&info), 0);
  }
  void TearDown() override {
    if (module_) {
      auto terminate = bind<decltype(&ImgFltTerminate)>("ImgFltTerminate");
      EXPECT_EQ(terminate(), 0);
      EXPECT_TRUE(FreeLibrary(module_));
    }
    GeometryTest::TearDown();
  }
  template <class F>
  F bind(const char* name) const {
    return reinterpret_cast<F>(GetProcAddress(module_, name));
  }

  HMODULE module_ = nullptr;
};

// The tuning file of this test alone: removed again when the test ends, so
// that tests run together in one process do not see it.
class TuningFile {
 public:
  explicit TuningFile(const std::string& text) : path_(pal::to_native_path(fvimg::tuning::file_path())) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TuningFile() { std::filesystem::remove(path_); }

 private:
  std::string path_;
};

}  // namespace fvgeo_test
