// Lint of the block-metadata template, resource 120: its encoding, and the
// elements that the metadata builder fills and the HAL service reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/xml/xml_store.h"
#include "pal/base/utf.h"
#include "resources/driver/tests/resource_test_support.h"

namespace {

using restest::Doc;

struct Template : ::testing::Test {
  void SetUp() override {
    decoded = restest::DecodeResource(restest::ReadFile(FV_RESOURCE_XML_120));
    ASSERT_EQ(decoded.error, "");
    ASSERT_TRUE(doc.Parse(decoded.text)) << "resource 120 is not well-formed XML";
  }
  restest::Utf16Text decoded;
  Doc doc;
};

// The leaf elements of the template in document order, with their template
// texts.
struct Leaf {
  const char* path;
  const char* text;
};

const Leaf kLeaves[] = {
    {"/Result/Address/Page", "1"},
    {"/Result/Address/Image", "1"},
    {"/Result/Address/Side", "Front"},
    {"/Result/Address/ScanMode", "Simplex"},
    {"/Result/Address/LineOffset", "0"},
    {"/Result/Address/NumberOfLines", "100"},
    {"/Result/Address/ByteOffset", "0"},
    {"/Result/Address/NumberOfBytes", "100"},
    {"/Result/Address/DocumentSource", "ADF"},
    {"/Result/Address/ImageSource", "Front1"},
    {"/Result/Address/Stream", "Mono1"},
    {"/Result/Address/ImageFromTheStream", "1"},
    {"/Result/Address/ScannerInterface", "USB"},
    {"/Result/Address/USB_VID", "3A6C"},
    {"/Result/Address/USB_PID", "3A21"},
    {"/Result/Address/USB_MI", "00"},
    {"/Result/Format/Pixels", "BGR"},
    {"/Result/Format/Interleave", "Pixel"},
    {"/Result/Format/Alignment", "1"},
    {"/Result/Format/Compression", "None"},
    {"/Result/Format/LineOrder", "TopDown"},
    {"/Result/Format/PixelOrder", "LeftRight"},
    {"/Result/Format/PixelGender", "BlackIsZero"},
    {"/Result/Format/BitOrder", "MSBFirst"},
    {"/Result/Format/BytesPerLine", "5100"},
    {"/Result/Format/BitsPerPixel", "24"},
    {"/Result/ImageDimensions/Top", "0"},
    {"/Result/ImageDimensions/Left", "0"},
    {"/Result/ImageDimensions/Width", "1700"},
    {"/Result/ImageDimensions/Length", "2200"},
    {"/Result/Resolutions/X", "200"},
    {"/Result/Resolutions/Y", "200"},
    {"/Result/EstimateLength", "2200"},
    {"/Result/EstimateImageSize", "11220000"},
    {"/Result/ImageSize", "11220000"},
    {"/Result/GammaApplied", "0"},
};

std::string PathOf(const xmlNode* node) {
  std::string path;
  for (const xmlNode* n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent) path = "/" + restest::Name(n) + path;
  return path;
}

// The builder writes into these elements by path (a missing one would be
// created at the end, out of order) and the HAL service reads them back.
TEST_F(Template, HoldsEveryFilledElementOnceInDocumentOrder) {
  std::vector<std::string> leaves, expected;
  for (xmlNodePtr node : restest::AllElements(doc)) {
    if (restest::Elements(node).empty()) leaves.push_back(PathOf(node) + " = " + Doc::Content(node));
    EXPECT_EQ(node->properties, nullptr) << PathOf(node) << " carries attributes";
    EXPECT_EQ(node->ns, nullptr) << PathOf(node) << " is in a namespace";
  }
  for (const Leaf& leaf : kLeaves) {
    expected.push_back(std::string(leaf.path) + " = " + leaf.text);
    EXPECT_EQ(doc.Select(leaf.path).size(), 1u) << leaf.path;
  }
  EXPECT_EQ(leaves, expected);
  EXPECT_EQ(doc.Query("name(/Result/*[last()])"), "GammaApplied");
}

// Elements that only the end of an image appends, and the two that the
// document never holds.
TEST_F(Template, LacksTheAppendedAndTheNeverPresentElements) {
  for (const char* path : {"//ControlSheet", "//PatchCode", "//ErrorCode", "//Description", "//PageWasBlank",
                           "/Result/Address/LinesPerSide", "/Result/Address/SideOrder"}) {
    EXPECT_EQ(doc.Select(path).size(), 0u) << path;
  }
}

// The template describes one consistent block: 8.5 inches of 24-bit pixels at
// 200 dpi, the estimate being bytes per line times the estimated lines.
TEST_F(Template, TemplateValuesAreConsistent) {
  auto number = [&](const char* path) { return std::stoll(doc.Query(path)); };
  EXPECT_EQ(number("/Result/Format/BytesPerLine"),
            number("/Result/ImageDimensions/Width") * number("/Result/Format/BitsPerPixel") / 8);
  EXPECT_EQ(number("/Result/ImageDimensions/Width"), number("/Result/Resolutions/X") * 8500 / 1000);
  EXPECT_EQ(number("/Result/EstimateImageSize"),
            number("/Result/Format/BytesPerLine") * number("/Result/EstimateLength"));
  EXPECT_EQ(number("/Result/ImageSize"), number("/Result/EstimateImageSize"));
  EXPECT_EQ(number("/Result/ImageDimensions/Length"), number("/Result/EstimateLength"));
}

// Loaded as the builder loads it: the text parses in the store, the root node
// is Result, and the first write of the builder lands in place.
TEST_F(Template, LoadsIntoTheStoreWithResultAsRootNode) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(pal::from_utf16(decoded.text).c_str()));
  ASSERT_TRUE(store.SeekRootNode());
  std::wstring name;
  ASSERT_TRUE(store.GetCurrentNodeName(name));
  EXPECT_EQ(name, L"Result");
  EXPECT_TRUE(store.SetInt(L"EstimateLength", 1234));
  EXPECT_EQ(store.GetInt(L"/Result/EstimateLength", -1), 1234);
  EXPECT_EQ(store.GetInt(L"/Result/Address/Page", -1), 1);
}

}  // namespace
