// The scan options as the driver takes them: the current settings edited,
// sent with LLD_CC_SET_SCANNER_CURRENT_STRING and read back (each step
// checked against what the options ask), on a session of the driver library
// with a virtual scanner.
#include <gtest/gtest.h>

#include "driver/lld/lld_codes.h"
#include "foundation/xml/xml_store.h"
#include "tools/scan/driver_session.h"
#include "tools/scan/settings_edit.h"
#include "tools/scan/tests/scan_test_support.h"

namespace fvscan {
namespace {

// An open, locked session of the driver library on the virtual scanner.
class Session {
 public:
  Session(const DriverEntries& driver, const std::string& path) : m_session(driver) {
    std::string error;
    EXPECT_TRUE(m_session.Open(pal::from_utf8(path), &error) && m_session.Lock(5000, &error)) << error;
  }

  // The settings the scanner took for the options, or the error.
  std::string Apply(const ScanOptions& options) {
    std::string error;
    const auto chosen = m_session.ChooseSettings(options, &error);
    return chosen ? DescribeSettings(*chosen) : error;
  }

  // The Type of the stream set for the image source of a Type.
  std::wstring StreamOf(const wchar_t* side) {
    std::string error;
    MSXML6StoreSTL store;
    EXPECT_TRUE(store.ParseXML(m_session.Document(LLD_CC_GET_SCANNER_CURRENT_STRING, "settings", &error)
                                   .value_or(L"")
                                   .c_str()));
    std::wstring type;
    if (store.SetContext((std::wstring(L"//Item[@Name=\"ImageSource\"][@Type=\"") + side +
                          L"\"][@IsSet=\"true\"]//Item[@Name=\"Stream\"][@IsSet=\"true\"]")
                             .c_str()))
      store.GetAttribute(L"Type", type);
    return type;
  }

 private:
  DriverSession m_session;
};

using fvscantest::Options;

TEST(ScanSettings, TheDriverTakesEveryCombinationOfTheOptions) {
  fvscantest::VirtualDevice device;
  fvscantest::DriverLibrary library;
  struct Case {
    std::vector<ScanOptions> steps;  // applied one after the other
    std::string chosen;
    std::wstring frontStream;
    std::wstring backStream;
  };
  const Case cases[] = {
      {{ScanOptions()}, "simplex, mono, 300 dpi, raw", L"Mono", L""},
      {{Options(Sides::Duplex, {})}, "duplex, mono, 300 dpi, raw", L"Mono", L"Mono"},
      {{Options(Sides::Duplex, ColourMode::Color)}, "duplex, color, 300 dpi, raw", L"Color", L"Color"},
      {{Options({}, ColourMode::Gray, 200)}, "simplex, gray, 200 dpi, raw", L"Gray", L""},
      {{Options(Sides::Duplex, ColourMode::Color, 150, true)}, "duplex, color, 150 dpi, JPEG", L"Color", L"Color"},
      // A side turned on later scans like the front; one turned off goes.
      {{Options({}, ColourMode::Gray), Options(Sides::Duplex, {})}, "duplex, gray, 300 dpi, raw", L"Gray", L"Gray"},
      {{Options(Sides::Duplex, ColourMode::Color, {}, true), Options(Sides::Simplex, ColourMode::Mono, 600)},
       "simplex, mono, 600 dpi, raw", L"Mono", L""},
      // Without --jpeg colour comes raw again.
      {{Options({}, ColourMode::Color, {}, true), Options({}, {}, 400)}, "simplex, color, 400 dpi, raw", L"Color",
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    Session session(library.entries, device.path);
    std::string chosen;
    for (const ScanOptions& step : c.steps) chosen = session.Apply(step);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(session.StreamOf(L"Front"), c.frontStream);
    EXPECT_EQ(session.StreamOf(L"Back"), c.backStream);
  }
}

TEST(ScanSettings, NamesWhatTheScannerOffersWhenItCannotDoAnOption) {
  fvscantest::VirtualDevice device;
  fvscantest::DriverLibrary library;
  Session session(library.entries, device.path);
  EXPECT_EQ(session.Apply(Options({}, ColourMode::Color, 250)),
            "the scanner offers 100, 150, 200, 300, 400, 500, 600 dpi, not 250");
  EXPECT_EQ(session.Apply(Options({}, {}, {}, true)), "the scanner sends JPEG for color and gray images only");

  std::string error;
  std::wstring current = L"<Scanner/>";
  EXPECT_FALSE(EditCurrentSettings(ScanOptions(), L"<Scanner/>", current, &error));
  EXPECT_EQ(error, "the current settings name no document source");
  current = L"<Scanner";
  EXPECT_FALSE(EditCurrentSettings(ScanOptions(), L"<Scanner/>", current, &error));
  EXPECT_EQ(error, "the scanner's current settings are not XML");
}

TEST(ScanSettings, ItemIdsFromTheDocumentsCannotChangeWhatThePathsSelect) {
  // An ID with quotes of both kinds still names only its own item.
  const std::wstring doc =
      L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"A&quot;]|//x['\" IsSet=\"true\">"
      L"<ImageSources><List><Item Name=\"ImageSource\" ID=\"F&apos;1&quot;\" Type=\"Front\" IsSet=\"true\">"
      L"<Streams><List><Item Name=\"Stream\" ID=\"M\" Type=\"Mono\" IsSet=\"true\"><Resolutions><Enum>"
      L"<Value IsCurrent=\"true\">300</Value><Value>200</Value></Enum></Resolutions></Item></List></Streams>"
      L"</Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
  std::wstring current = doc;
  std::string error;
  ASSERT_TRUE(EditCurrentSettings(Options({}, {}, 200), doc, current, &error)) << error;
  const auto chosen = ReadChosenSettings(current, &error);
  ASSERT_TRUE(chosen) << error;
  EXPECT_EQ(DescribeSettings(*chosen), "simplex, mono, 200 dpi, raw");
}

}  // namespace
}  // namespace fvscan
