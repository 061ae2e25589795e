/*
 * Pins the byte layout of the filter records, which C callers, C++ callers and the binary
 * parameter file have to share. Sizes measured by C code are compared with those seen here, fields
 * are written by name and then looked for in the raw bytes, and record sizes and nested offsets
 * are held against literal numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "imaging/filters/img_flt_records.h"

// Declared by hand, so it must be kept in step with the C definition; C linkage lets the names
// meet.
extern "C" size_t fv_c_record_size(int which);

namespace {

TEST(Records, CAndCppSeeTheSameLayout) {
  EXPECT_EQ(fv_c_record_size(0), sizeof(QDL_IMG_INF));
  EXPECT_EQ(fv_c_record_size(1), sizeof(QDL_IMG_FILTER_PARAM));
  EXPECT_EQ(fv_c_record_size(2), sizeof(CIM_INFO));
  EXPECT_EQ(fv_c_record_size(3), sizeof(QDL_INIT_INF));
  EXPECT_EQ(fv_c_record_size(4), sizeof(DISTIN_BLANK));
  EXPECT_EQ(fv_c_record_size(5), sizeof(PLURAL_RESULT));
  // Selector 6 returns an offset, that of deskewShear, not a size.
  EXPECT_EQ(fv_c_record_size(6), 2112u);
}

// A field written through its name lands little-endian at the offset and in
// the width of the binary parameter file, and nowhere else.
struct Placement {
  const char* field;
  std::size_t offset;
  std::size_t width;
  std::function<void(QDL_IMG_FILTER_PARAM&)> write;  // writes the value 0x..0102 in the field's width
};

TEST(Records, FilterParamFieldsSitAtTheirFileOffsets) {
  // Bytes count up from 1, so a shifted, narrowed or swapped field shows. The customDither entry
  // expects an 8-byte pointer, which ties the table to 64-bit builds.
  const std::vector<Placement> table = {
      {"verNo", 0, 2, [](auto& p) { p.verNo = 0x0201; }},
      {"fixedSize.cy", 8, 4, [](auto& p) { p.fixedSize.cy = 0x04030201; }},
      {"rotAngle", 26, 2, [](auto& p) { p.rotAngle = 0x0201; }},
      {"cropSquare.right.y", 56, 4, [](auto& p) { p.cropSquare.right.y = 0x04030201; }},
      {"gamma_b[255]", 831, 1, [](auto& p) { p.gamma_b[255] = 0x01; }},
      {"subArea2.customDither", 1200 + 288, 8,
       [](auto& p) { p.subArea2.customDither = reinterpret_cast<uint8_t*>(0x0807060504030201ull); }},
      {"oldSpecInfo.wLineWidth", 1940, 2, [](auto& p) { p.oldSpecInfo.wLineWidth = 0x0201; }},
      {"SuperImpose.fontSize", 1980, 2, [](auto& p) { p.SuperImpose.fontSize = 0x0201; }},
      {"SuperImpose.bold", 1985, 1, [](auto& p) { p.SuperImpose.bold = 0x01; }},
      {"cropMargin", 2012, 4, [](auto& p) { p.cropMargin = 0x04030201; }},
      {"abrLimitBottom", 2052, 4, [](auto& p) { p.abrLimitBottom = 0x04030201; }},
      {"ocrLcId", 2092, 4, [](auto& p) { p.ocrLcId = 0x04030201; }},
      {"autoAngle", 2096, 2, [](auto& p) { p.autoAngle = 0x0201; }},
      {"optimalGray", 2099, 1, [](auto& p) { p.optimalGray = 0x01; }},
      {"ocrError", 2100, 4, [](auto& p) { p.ocrError = 0x04030201; }},
      {"multiCropGap", 2106, 2, [](auto& p) { p.multiCropGap = 0x0201; }},
  };
  for (const Placement& entry : table) {
    SCOPED_TRACE(entry.field);
    QDL_IMG_FILTER_PARAM p;
    // Clears the padding too, because the loop below checks every byte of the record.
    std::memset(&p, 0, sizeof p);
    entry.write(p);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&p);
    for (std::size_t i = 0; i < sizeof p; ++i) {
      const bool inside = i >= entry.offset && i < entry.offset + entry.width;
      // For cropMargin, bytes 2012 to 2015 must read 1, 2, 3, 4 and all others 0.
      ASSERT_EQ(bytes[i], inside ? i - entry.offset + 1 : 0) << "byte " << i;
    }
  }
}

TEST(Records, ImageAndColourIndexRecordsHaveTheFileSizes) {
  EXPECT_EQ(sizeof(QDL_IMG_INF), 112u);
  EXPECT_EQ(sizeof(QDL_IMG_FILTER_PARAM), 2136u);
  EXPECT_EQ(sizeof(IMG_FLT_SUBAREA), 360u);
  EXPECT_EQ(sizeof(CIM_INFO), 488u);
  // The array starts at 8 with entries of 28 bytes; a high index makes a wrong entry size show.
  EXPECT_EQ(offsetof(CIM_INFO, dstClrIndexInfo[7].srcClrIndexNo), 8u + 7 * 28 + 4);
  // This is byte 319, directly before dstColor at 320.
  EXPECT_EQ(offsetof(CIM_INFO, srcColor[7].valTo), 256u + 7 * 8 + 7);
  EXPECT_EQ(offsetof(CIM_INFO, dstColor[2].val), 320u + 2 * 4 + 3);
  EXPECT_EQ(offsetof(CIM_INFO, judgeRect.bottom), 348u + 12);
}

}  // namespace
