// Test fixtures of the segmentation runtime.
#pragma once

#include <gtest/gtest.h>

#include "ocr/segmentation/fvmrxvarne.h"
#include "pal/globalmem/globalmem.h"

namespace varne_test {

// Checks that no shared-heap block outlives a test.
class HeapChecked : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = pal::global_live_block_count(); }
  void TearDown() override { EXPECT_EQ(pal::global_live_block_count(), blocks_); }

 private:
  std::size_t blocks_ = 0;
};

// The runtime started for the test and ended after it.
class RuntimeStarted : public HeapChecked {
 protected:
  void SetUp() override {
    HeapChecked::SetUp();
    ASSERT_EQ(VARNE_Initiate(), VARNE_OK);
  }
  void TearDown() override {
    VARNE_Terminate();
    HeapChecked::TearDown();
  }
};

}  // namespace varne_test
