// The scan resolution proposed for a scaled page.
#include <gtest/gtest.h>

#include "imaging/filters/scan_dpi.h"

namespace {

TEST(ScanDpi, ProposesTheCandidateWithTheLargestCommonMultiple) {
  struct Case {
    int scanner, dpi, scale, expected;
  } cases[] = {
      {3, 300, 1000, 301},       // 301 x 300 beats 299 x 300
      {3, 150, 1000, 150},       // below the floor of 200: unchanged
      {5, 150, 1000, 151},       // model 5 scans from 150 dpi
      {0x105, 150, 1000, 151},   // only the low byte names the model
      {3, 300, 2500, 600},       // above the ceiling
      {3, 400, 400, 200},        // target 160 is below the floor
      {3, 300, -1000, 200},      // a negative scale gives the floor
      {3, 2000000000, 2000, 600},  // dpi x scale beyond 32 bits does not wrap
      {3, 600, 333, 203},        // target 200: of 195..204, 203 shares no factor with 600
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fvimg::ImgFltGetLcmScanDpi(c.scanner, c.dpi, c.scale), c.expected)
        << c.scanner << " " << c.dpi << " " << c.scale;
  }
}

}  // namespace
