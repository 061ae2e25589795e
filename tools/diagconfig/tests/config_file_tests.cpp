/*
 * Pins down how the configuration file is read, how company and component names become paths, and
 * how a change of the file is noticed. The tests put a real file in place with write_config and
 * find it again through ConfigFilePath, so writer and reader agree on one location. Everything
 * works on that one file, which makes its presence or absence shared state between the tests.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace fvdiagconfigtest;
using fvdiagconfig::ConfigFilePath;

TEST(ConfigFile, ReadsFeaturesFlagsAndOutputs) {
  write_config(
      "; a comment\r\n"
      "[FV7310]\r\n"
      "KPX Base LLD = 7\r\n"
      "USB Device=0x1\r\n"
      "usb device=4\r\n"
      "USB Device.Data=4\r\n"
      "Tessaline Device=\r\n"
      "no value line\r\n"
      "[Output]\r\n"
      "FV7310=C:\\ProgramData\\Corvantis\\Diagnostics\\driver.log\r\n"
      "FV7310HAL=SysLog\r\n");
  const std::wstring file = ConfigFilePath(L"Corvantis");
  EXPECT_EQ(file, L"C:\\ProgramData\\Corvantis\\Diagnostics\\diagconfig.ini");

  const auto features = fvdiagconfig::ReadFeatures(file, L"fv7310");
  // The result keeps the file's order. "USB Device=0x1" is followed by "usb device=4": the first
  // entry wins, so the flags are 1. "USB Device.Data" is a name of its own, an empty value counts
  // as 0, and a line without "=" is dropped.
  const std::vector<std::pair<std::wstring, DWORD>> expected = {
      {L"KPX Base LLD", 7}, {L"USB Device", 1}, {L"USB Device.Data", 4}, {L"Tessaline Device", 0}};
  ASSERT_EQ(features.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(features[i].name, expected[i].first);
    EXPECT_EQ(features[i].flags, expected[i].second) << pal::to_utf8(expected[i].first);
  }
  EXPECT_EQ(fvdiagconfig::ReadFeatureFlags(file, L"FV7310", L"kpx base lld"), 7u);
  EXPECT_EQ(fvdiagconfig::ReadFeatureFlags(file, L"FV7310", L"Device Driver"), 0u);
  EXPECT_EQ(fvdiagconfig::ReadFeatureFlags(file, L"FV7310IPHAL", L"KPX Base LLD"), 0u);
  EXPECT_TRUE(fvdiagconfig::ReadFeatures(file, L"FV7310IPHAL").empty());

  // An entry gives its path, "SysLog" in any case selects syslog and leaves the path empty, and a
  // component without an entry gets <component>.log in the company's folder.
  const struct {
    const wchar_t* component;
    bool syslog;
    const wchar_t* file;
  } outputs[] = {
      {L"FV7310", false, L"C:\\ProgramData\\Corvantis\\Diagnostics\\driver.log"},
      {L"FV7310HAL", true, L""},
      {L"FV7310IPHAL", false, L"C:\\ProgramData\\Corvantis\\Diagnostics\\FV7310IPHAL.log"},
  };
  for (const auto& o : outputs) {
    const fvdiagconfig::Output output = fvdiagconfig::ReadOutput(file, L"Corvantis", o.component);
    EXPECT_EQ(output.syslog, o.syslog) << pal::to_utf8(o.component);
    EXPECT_EQ(output.file, o.file) << pal::to_utf8(o.component);
  }
}

TEST(ConfigFile, NamesThatCannotStandInAPathAreRefused) {
  for (const wchar_t* name : {L"", L".", L"..", L"a\\b", L"a/b", L"C:x"}) {
    EXPECT_FALSE(fvdiagconfig::IsPlainName(name)) << pal::to_utf8(name);
    EXPECT_EQ(ConfigFilePath(name), L"") << pal::to_utf8(name);
    EXPECT_EQ(fvdiagconfig::DefaultLogFilePath(L"Corvantis", name), L"") << pal::to_utf8(name);
  }
  EXPECT_TRUE(fvdiagconfig::IsPlainName(L"Corvantis"));
  // Dots and spaces inside a name are fine; only names that are nothing but dots are refused for
  // them.
  EXPECT_TRUE(fvdiagconfig::IsPlainName(L"FV7310 HAL.x"));
}

TEST(ConfigFile, TheStampChangesWithTheContent) {
  const std::wstring file = ConfigFilePath(L"Corvantis");
  // Needs a root where no configuration file exists yet; one left by another test would fail the
  // next check.
  const fvdiagconfig::FileStamp missing = fvdiagconfig::StampOf(file);
  EXPECT_FALSE(missing.exists);
  write_config("[FV7310]\nA=1\n");
  const fvdiagconfig::FileStamp first = fvdiagconfig::StampOf(file);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(fvdiagconfig::StampOf(file), first);
  write_config("[FV7310]\nA=3\n");  // same size, a new file
  // Both texts are 13 bytes long, so a stamp that compared only sizes would miss this change.
  EXPECT_NE(fvdiagconfig::StampOf(file), first);
}

}  // namespace
