/*
 * Checks the values read from the tuning file: defaults, overrides, one limit that depends on
 * another, and the length cut of the output folder. Tests share one file on disk and leave it
 * there, so the test of the defaults has to run while no file exists, ahead of those that write
 * one. Each writer replaces the whole file, and the getters are then called again without any
 * reload step.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/filters/tuning.h"
#include "pal/paths/paths.h"

namespace {

namespace tuning = fvimg::tuning;

void write_tuning_file(const std::string& text) {
  const std::string native = pal::to_native_path(tuning::file_path());
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  // Opening truncates the file, so keys of an earlier text are gone. Binary mode keeps the \r\n
  // pairs as written, and the temporary stream closes at the end of the statement, before a getter
  // reads the file.
  std::ofstream(native, std::ios::binary) << text;
}

TEST(Tuning, TheFileLiesInTheWindowsFolder) { EXPECT_EQ(tuning::file_path(), L"C:\\Windows\\QdlImgFlt.ini"); }

TEST(Tuning, WithoutTheFileEveryKeyHasItsDefault) {
  EXPECT_EQ(tuning::crop_remove_kind(), 0);
  const auto deskew = tuning::deskew();
  EXPECT_EQ(deskew.allSideDetect, 0);
  EXPECT_EQ(deskew.shearMaxAngle, 50);
  EXPECT_EQ(deskew.delVerLineW, 15);
  EXPECT_EQ(tuning::blank_save_result(), 0);
  const auto clbw = tuning::clbw();
  EXPECT_EQ(clbw.shikisaNo, 0);
  EXPECT_EQ(clbw.shikisaNoBG, 0);
  EXPECT_EQ(clbw.filesaveResultCLBW, 0);
  const auto holes = tuning::hole_removal();
  EXPECT_EQ(holes.minDepth, 10);
  EXPECT_EQ(holes.maxDepth, 254);
  EXPECT_EQ(holes.rangeMin, 38);
  EXPECT_EQ(holes.rangeMax, 120);
  EXPECT_EQ(holes.margin, 5);
  // The four side switches default to 1 each, which makes the sum 4.
  EXPECT_EQ(holes.up + holes.down + holes.left + holes.right, 4);
  EXPECT_EQ(holes.fillWhite, 0);
  const auto orientation = tuning::auto_orientation();
  EXPECT_EQ(orientation.dthClamp, -1);
  EXPECT_EQ(orientation.dthM, -1);
  EXPECT_EQ(orientation.dthN, -1);
  const auto border = tuning::border_removal();
  EXPECT_EQ(border.inflationSize, 1);
  EXPECT_EQ(border.areaLimitCorner, -1);
  EXPECT_EQ(border.areaLimitSide, -1);
  EXPECT_EQ(border.areaLimitBottom, 30);
  EXPECT_EQ(tuning::output_dir(), L"");
}

TEST(Tuning, KeysOverrideTheirDefaultsAndAreReadAfreshEachTime) {
  write_tuning_file(
      "[Deskew]\r\nshearMaxAngle=120\r\n"
      "[HoleRemoval]\r\nDown=0\r\nFillWhite=1\r\n"
      "[AutoImageOrientation]\r\ndthClamp=300\r\ndthN=-7\r\n"
      "[RmvBrdAuto]\r\ninflationSize=0\r\nareaLimitSide=50\r\n"
      "[Blank]\r\nfilesaveResultBlank=2\r\n"
      "[ImgFlt]\r\noutputDir=C:\\dump\r\n");
  EXPECT_EQ(tuning::deskew().shearMaxAngle, 120);
  // A key left out of a section that is present still gets its default.
  EXPECT_EQ(tuning::deskew().delVerLineW, 15);
  EXPECT_EQ(tuning::hole_removal().down, 0);
  EXPECT_EQ(tuning::hole_removal().up, 1);
  EXPECT_EQ(tuning::hole_removal().fillWhite, 1);
  // Values are handed over as read; the readers clamp them.
  EXPECT_EQ(tuning::auto_orientation().dthClamp, 300);
  EXPECT_EQ(tuning::auto_orientation().dthN, -7);
  EXPECT_EQ(tuning::border_removal().inflationSize, 0);
  EXPECT_EQ(tuning::blank_save_result(), 2);
  // The side limit without a bottom limit sets the bottom limit too.
  EXPECT_EQ(tuning::border_removal().areaLimitSide, 50);
  EXPECT_EQ(tuning::border_removal().areaLimitBottom, 50);
  EXPECT_EQ(tuning::output_dir(), L"C:\\dump");

  // A bottom limit given explicitly wins over the side limit, even when it is -1. The new text has
  // no deskew section, so shearMaxAngle returning from 120 to 50 shows that nothing was kept from
  // the earlier read.
  write_tuning_file("[RmvBrdAuto]\r\nareaLimitSide=50\r\nareaLimitBottom=-1\r\n[ImgFlt]\r\noutputDir=\r\n");
  EXPECT_EQ(tuning::border_removal().areaLimitBottom, -1);
  EXPECT_EQ(tuning::output_dir(), L"");
  EXPECT_EQ(tuning::deskew().shearMaxAngle, 50);
}

TEST(Tuning, OutputDirIsCutTo259Characters) {
  // The value is 403 characters long, 3 for the drive prefix and 400 letters, so the cut is
  // certain to apply.
  write_tuning_file("[ImgFlt]\r\noutputDir=C:\\" + std::string(400, 'd') + "\r\n");
  EXPECT_EQ(tuning::output_dir().size(), 259u);
}

}  // namespace
