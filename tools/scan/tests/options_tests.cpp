// The command line of fv-scan.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/scan/page_cleanup.h"
#include "tools/scan/scan_options.h"

namespace fvscan {
namespace {

using Args = std::vector<std::string>;

// The first line mixes the two ways of giving a value, as the next argument (--dpi 200) and after
// an equals sign (--mode=gray), with options that take no value and with the folder as the only
// bare word.
TEST(CommandLine, ReadsEachOptionInBothSpellings) {
  const ParsedCommandLine p =
      ParseCommandLine({"--device", "\\\\?\\usb#vid_3a6c&pid_3a21#VS0000#{x}", "--duplex", "--mode=gray", "--dpi",
                        "200", "--jpeg", "--direct", "--double-feed", "stop", "--dog-ear=continue", "out"});
  ASSERT_EQ(p.error, "");
  EXPECT_FALSE(p.help);
  EXPECT_EQ(p.options.device, "\\\\?\\usb#vid_3a6c&pid_3a21#VS0000#{x}");
  EXPECT_EQ(p.options.sides, Sides::Duplex);
  EXPECT_EQ(p.options.mode, ColourMode::Gray);
  EXPECT_EQ(p.options.dpi, 200u);
  EXPECT_TRUE(p.options.jpeg);
  EXPECT_EQ(p.options.road, Road::Direct);
  EXPECT_EQ(p.options.doubleFeed, FeederCheck::Stop);
  EXPECT_EQ(p.options.dogEar, FeederCheck::Continue);
  EXPECT_EQ(p.options.output, "out");

  // Nothing but the folder: every setting stays as the scanner has it.
  const ParsedCommandLine plain = ParseCommandLine({"--simplex", "--dpi=600", "scans"});
  ASSERT_EQ(plain.error, "");
  EXPECT_EQ(plain.options.sides, Sides::Simplex);
  EXPECT_EQ(plain.options.dpi, 600u);
  // mode and road test as false when they were not given, so a setting left out stays distinct
  // from each value it can take. The device is text and stays empty instead.
  EXPECT_FALSE(plain.options.mode);
  EXPECT_FALSE(plain.options.jpeg);
  EXPECT_FALSE(plain.options.road);
  EXPECT_EQ(ParseCommandLine({"--hal", "scans"}).options.road, Road::Hal);
  EXPECT_EQ(plain.options.device, "");

  const ParsedCommandLine bare = ParseCommandLine({"scans"});
  EXPECT_FALSE(bare.options.sides || bare.options.mode || bare.options.dpi || bare.options.doubleFeed ||
               bare.options.dogEar);

  // Help is recognised without an output folder, which the table in the next test shows to be an
  // error otherwise.
  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  EXPECT_TRUE(ParseCommandLine({"-h"}).help);
}

TEST(CommandLine, RefusesWhatItCannotDo) {
  struct Case {
    Args args;
    std::string error;
  };
  // Each error is compared whole, so a change of wording in the parser must be made here too. The
  // last case has a value of 255 bytes: an escape sequence of 5 bytes and 250 letters. The message
  // keeps the first 200 bytes, which leaves 195 letters, and marks the cut with three dots. The
  // escape byte counts as one although it is shown as four characters.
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
      {{"--double-feed", "on", "out"}, "--double-feed takes off, stop or continue, not 'on'"},
      {{"--dog-ear", "off", "--dog-ear", "stop", "out"}, "--dog-ear given twice"},
      {{"out", "--double-feed"}, "--double-feed needs a value"},
      {{"--language", "ko", "out"}, "--language takes ja, en, de, fr, it, es or pt, not 'ko'"},
      {{"--language=", "out"}, "--language takes ja, en, de, fr, it, es or pt, not ''"},
      {{"--language", "ja", "--language", "en", "out"}, "--language given twice"},
      {{"--clean", "deskew,turn", "out"},
       "--clean takes default, none or a list of deskew, border, holes, blank, colour, orient, not 'deskew,turn'"},
      // What comes back in a message is cut and shows no control bytes.
      {{"--mode", "\x1b[31m" + std::string(250, 'x'), "out"},
       "--mode takes color, gray or mono, not '\\x1B[31m" + std::string(195, 'x') + "...'"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets keep the arguments apart in a failure trace: no arguments give an empty trace,
    // while one empty argument gives [].
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    EXPECT_EQ(ParseCommandLine(c.args).error, c.error);
  }
}

// Orientation is one of the default steps and can be left out; it reads in
// the language given, else in the user's locale.
TEST(CommandLine, OrientationStepAndItsLanguage) {
  EXPECT_TRUE(ParseCleanupSteps("default")->orient);
  EXPECT_FALSE(ParseCleanupSteps("deskew,border,blank,colour")->orient);
  EXPECT_FALSE(ParseCleanupSteps("none")->any());
  // A list switches on just the steps it names: orient alone leaves deskew and blank off, and one
  // step is enough for any().
  const std::optional<CleanupSteps> only = ParseCleanupSteps("orient");
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->orient && only->any());
  EXPECT_FALSE(only->deskew || only->blank);

  EXPECT_EQ(ParseCommandLine({"--language", "ja", "out"}).options.language, "ja");
  EXPECT_EQ(LocaleOfLanguage("ja"), 1041u);
  // A full locale name is reduced to its language, so de_DE.UTF-8 gives the German identifier. A
  // language outside the list gives no value, unlike the empty name below, which falls back to
  // English.
  EXPECT_EQ(LocaleOfLanguage("de_DE.UTF-8"), 1031u);
  EXPECT_EQ(LocaleOfLanguage("ko"), std::nullopt);
  const char* saved[3] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
  // The values are copied because setenv and unsetenv can invalidate the pointers that getenv
  // returned. Later on, saved serves only to tell a variable that was unset from one that held an
  // empty string.
  const std::string kept[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  // LC_ALL and LC_MESSAGES take precedence over LANG in the usual order of the locale variables,
  // so both have to go before LANG can decide the outcome.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(LocaleOfLanguage(""), 1041u);
  setenv("LANG", "C.UTF-8", 1);
  EXPECT_EQ(LocaleOfLanguage(""), 1033u);  // none the manager reads: English
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // The environment belongs to the whole process, so later tests would see the changed locale if
  // it were not put back. The checks since the change are EXPECT, which do not leave the test, so
  // this loop runs even when one of them fails.
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) setenv(names[i], kept[i].c_str(), 1);
    else unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace fvscan
