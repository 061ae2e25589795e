// Lint of the firmware images, resources 132 and 133: synthetic test images of
// exactly the size the model's image check accepts, sent in 8192-byte chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "resources/driver/tests/resource_test_support.h"

namespace {

constexpr std::size_t kImageSize = 0x1B0000;
constexpr std::size_t kChunk = 8192;

struct Image {
  int id;
  const char* path;
};

void PrintTo(const Image& image, std::ostream* out) { *out << "resource " << image.id; }

class FirmwareImage : public ::testing::TestWithParam<Image> {};

INSTANTIATE_TEST_SUITE_P(Resources, FirmwareImage,
                         ::testing::Values(Image{132, FV_RESOURCE_BINARY_132}, Image{133, FV_RESOURCE_BINARY_133}),
                         [](const ::testing::TestParamInfo<Image>& info) {
                           return "Binary" + std::to_string(info.param.id);
                         });

// Exactly 0x1B0000 bytes (anything else is refused with code 15), a whole
// number of chunks (216, then the empty closing chunk).
TEST_P(FirmwareImage, HasTheSizeTheModelAccepts) {
  const std::string image = restest::ReadFile(GetParam().path);
  EXPECT_EQ(image.size(), kImageSize);
  EXPECT_EQ(image.size() % kChunk, 0u);
  EXPECT_EQ(image.size() / kChunk, 216u);
}

// Every chunk starts with a line naming the image, the chunk and its offset,
// so a test that receives a download can tell which chunk arrived where; the
// image says that it is a synthetic test image and no firmware.
TEST_P(FirmwareImage, NamesItselfInEveryChunk) {
  const std::string image = restest::ReadFile(GetParam().path);
  ASSERT_EQ(image.size(), kImageSize);
  for (std::size_t chunk = 0; chunk < image.size() / kChunk; ++chunk) {
    char line[128];
    std::snprintf(line, sizeof line, "FV7310 synthetic test image %d, chunk %03zu, offset %07zu", GetParam().id,
                  chunk, chunk * kChunk);
    const std::string head = image.substr(chunk * kChunk, kChunk);
    ASSERT_EQ(head.compare(0, std::string(line).size(), line), 0) << "chunk " << chunk;
    ASSERT_NE(head.find("This is a synthetic test image, not firmware for any scanner."), std::string::npos);
  }
}

TEST(FirmwareImages, TheTwoImagesDiffer) {
  const std::string a = restest::ReadFile(FV_RESOURCE_BINARY_132);
  const std::string b = restest::ReadFile(FV_RESOURCE_BINARY_133);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t chunk = 0; chunk < a.size() / kChunk; ++chunk)
    EXPECT_NE(a.compare(chunk * kChunk, kChunk, b, chunk * kChunk, kChunk), 0) << "chunk " << chunk;
}

}  // namespace
