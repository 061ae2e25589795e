// The command line of fv-scan.
#include <gtest/gtest.h>

#include "tools/scan/scan_options.h"

namespace fvscan {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, ReadsEachOptionInBothSpellings) {
  const ParsedCommandLine p =
      ParseCommandLine({"--device", "\\\\?\\usb#vid_3a6c&pid_3a21#VS0000#{x}", "--duplex", "--mode=gray", "--dpi",
                        "200", "--jpeg", "--direct", "out"});
  ASSERT_EQ(p.error, "");
  EXPECT_FALSE(p.help);
  EXPECT_EQ(p.options.device, "\\\\?\\usb#vid_3a6c&pid_3a21#VS0000#{x}");
  EXPECT_EQ(p.options.sides, Sides::Duplex);
  EXPECT_EQ(p.options.mode, ColourMode::Gray);
  EXPECT_EQ(p.options.dpi, 200u);
  EXPECT_TRUE(p.options.jpeg);
  EXPECT_EQ(p.options.road, Road::Direct);
  EXPECT_EQ(p.options.output, "out");

  // Nothing but the folder: every setting stays as the scanner has it.
  const ParsedCommandLine plain = ParseCommandLine({"--simplex", "--dpi=600", "scans"});
  ASSERT_EQ(plain.error, "");
  EXPECT_EQ(plain.options.sides, Sides::Simplex);
  EXPECT_EQ(plain.options.dpi, 600u);
  EXPECT_FALSE(plain.options.mode);
  EXPECT_FALSE(plain.options.jpeg);
  EXPECT_FALSE(plain.options.road);
  EXPECT_EQ(ParseCommandLine({"--hal", "scans"}).options.road, Road::Hal);
  EXPECT_EQ(plain.options.device, "");

  const ParsedCommandLine bare = ParseCommandLine({"scans"});
  EXPECT_FALSE(bare.options.sides || bare.options.mode || bare.options.dpi);

  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  EXPECT_TRUE(ParseCommandLine({"-h"}).help);
}

TEST(CommandLine, RefusesWhatItCannotDo) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "no output folder given"},
      {{"--duplex"}, "no output folder given"},
      {{"a", "b"}, "one output folder only ('a' and 'b')"},
      {{"--colour", "out"}, "unknown option --colour"},
      {{"-x", "out"}, "unknown option -x"},
      {{"out", "--mode"}, "--mode needs a value"},
      {{"--mode", "sepia", "out"}, "--mode takes color, gray or mono, not 'sepia'"},
      {{"--mode=", "out"}, "--mode takes color, gray or mono, not ''"},
      {{"--mode", "gray", "--mode", "color", "out"}, "--mode given twice"},
      {{"--duplex", "--simplex", "out"}, "give one of --duplex and --simplex, once"},
      {{"--hal", "--direct", "out"}, "give one of --hal and --direct, once"},
      {{"--duplex=yes", "out"}, "--duplex takes no value"},
      {{"--dpi", "0", "out"}, "--dpi takes a number of dots per inch, not '0'"},
      {{"--dpi", "-300", "out"}, "--dpi takes a number of dots per inch, not '-300'"},
      {{"--dpi", "300dpi", "out"}, "--dpi takes a number of dots per inch, not '300dpi'"},
      {{"--dpi", "99999999999", "out"}, "--dpi takes a number of dots per inch, not '99999999999'"},
      {{"--dpi", "300", "--dpi", "200", "out"}, "--dpi given twice"},
      {{"--device", "", "out"}, "--device needs a device path"},
      {{"--device", "a", "--device", "b", "out"}, "--device given twice"},
      {{"--mode", "mono", "--jpeg", "out"}, "--jpeg needs --mode color or gray"},
      {{""}, "the output folder is empty"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    EXPECT_EQ(ParseCommandLine(c.args).error, c.error);
  }
}

}  // namespace
}  // namespace fvscan
