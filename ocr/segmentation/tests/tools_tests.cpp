// Text and locale tools: code page 932 lookups and conversions (the caller's
// locale untouched), Otsu over a list of values, bit positions, the version
// class and the documents folder.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

#include "ocr/segmentation/internal.h"

namespace {

TEST(Cp932Table, CodePointsOfThePage) {
  struct Case {
    unsigned short code;
    unsigned expected;
  } cases[] = {
      {0x82A0, 0x3042}, {0x889F, 0x4E9C}, {0x8740, 0x2460}, {0x8140, 0x3000}, {0x815F, 0xFF3C},
      {0x8160, 0xFF5E}, {0xEA74, 0x9ECE},  // the last entry of the table
      // Left out of the table: lead 0x84, codes after 0xEA74, other leads,
      // trail 0x7F and trails outside 0x40..0xFC.
      {0x8440, 0xFFFF}, {0xEA75, 0xFFFF}, {0xEAA4, 0xFFFF}, {0xED40, 0xFFFF}, {0xFA40, 0xFFFF},
      {0x0041, 0xFFFF}, {0x817F, 0xFFFF}, {0x81FD, 0xFFFF}, {0x813F, 0xFFFF},
      // Codes the page leaves undefined give U+9F97.
      {0x8540, 0x9F97}, {0x86FC, 0x9F97}, {0xA040, 0x9F97}, {0x81AD, 0x9F97},
  };
  for (const Case& k : cases) EXPECT_EQ(static_cast<unsigned>(tools::unicode(k.code)), k.expected) << std::hex << k.code;
}

// Every defined code of the table agrees with the platform's converter.
TEST(Cp932Table, AgreesWithTheConversionOfWholeText) {
  int checked = 0;
  for (unsigned lead : {0x81u, 0x82u, 0x88u, 0x9Fu, 0xE0u, 0xEAu}) {
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      const unsigned short code = static_cast<unsigned short>(lead << 8 | trail);
      const wchar_t table = tools::unicode(code);
      if (table == 0xFFFF || table == 0x9F97) continue;
      const char text[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
      wchar_t* wide = tools::unicode(text, 0);
      ASSERT_NE(wide, nullptr) << std::hex << code;
      EXPECT_EQ(wide[0], table) << std::hex << code;
      EXPECT_EQ(wide[1], L'\0');
      tools::Delete(wide);
      ++checked;
    }
  }
  EXPECT_GT(checked, 700);
}

TEST(Conversions, UnicodeCountsItsPlacesWithTheTerminator) {
  wchar_t* abc = tools::unicode("abc", 0);
  ASSERT_NE(abc, nullptr);
  EXPECT_EQ(std::wstring(abc), L"abc");
  tools::Delete(abc);
  EXPECT_EQ(tools::unicode("abc", 3), nullptr);  // every place filled
  wchar_t buffer[8];
  std::wmemset(buffer, L'#', 8);
  EXPECT_EQ(tools::unicode(buffer, "\x82\xA0\x88\x9F", 3), buffer);
  EXPECT_EQ(std::wstring(buffer), L"\u3042\u4E9C");
  EXPECT_EQ(buffer[3], L'#');
  // A caller's buffer without its capacity is refused.
  EXPECT_EQ(tools::unicode(buffer, "abc", 0), nullptr);
  // An incomplete double-byte character fails.
  EXPECT_EQ(tools::unicode("\x82", 0), nullptr);
}

TEST(Conversions, SjisAndBack) {
  char* bytes = tools::sjis(L"\u3042a\u2460", 0);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes), "\x82\xA0" "a" "\x87\x40");
  tools::Delete(bytes);
  char small[4];
  EXPECT_EQ(tools::sjis(small, L"\u3042\u3042", 4), nullptr);  // needs 5 bytes
  EXPECT_EQ(tools::sjis(small, L"\u3042", 4), small);
  // A character the page cannot hold fails instead of becoming '?'.
  EXPECT_EQ(tools::sjis(L"\u00E9", 0), nullptr);
}

TEST(Conversions, BetweenLocalesWithTheOutputCapacity) {
  // Shift_JIS to UTF-8 needs more than two bytes a character.
  char* utf8 = tools::toLocale("\x82\xA0\x88\x9F", "en_US.UTF-8", 0);
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(std::string(utf8), "\xE3\x81\x82\xE4\xBA\x9C");
  char* back = tools::fromLocale(utf8, ".UTF-8", 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back), "\x82\xA0\x88\x9F");
  tools::Delete(utf8);
  tools::Delete(back);
  char buffer[6];
  EXPECT_EQ(tools::toLocale(buffer, sizeof buffer, "\x82\xA0\x88\x9F", ".UTF-8", 0), nullptr);  // 7 needed
  char roomy[7];
  EXPECT_EQ(tools::toLocale(roomy, sizeof roomy, "\x82\xA0\x88\x9F", ".UTF-8", 0), roomy);
  char* latin = tools::nkf(nullptr, 0, "English_United States.1252", "caf\xC3\xA9", ".UTF-8", 0);
  ASSERT_NE(latin, nullptr);
  EXPECT_EQ(std::string(latin), "caf\xE9");
  tools::Delete(latin);
  EXPECT_EQ(tools::nkf(nullptr, 0, "C", "abc", ".UTF-8", 0), nullptr);  // no such page
  char* same = tools::fromSJIS("abc", 0);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(std::string(same), "abc");
  tools::Delete(same);
  char* to = tools::toSJIS("\x82\xA0", 0);
  ASSERT_NE(to, nullptr);
  tools::Delete(to);
  tools::Delete(static_cast<char*>(nullptr));
}

TEST(Conversions, LeaveTheCallersLocaleAsItWas) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  const std::string all = std::setlocale(LC_ALL, nullptr);
  tools::Delete(tools::unicode("\x82\xA0", 0));
  tools::Delete(tools::sjis(L"\u3042", 0));
  tools::Delete(tools::toLocale("\x82\xA0", ".UTF-8", 0));
  EXPECT_EQ(tools::unicode("\x82", 0), nullptr);
  EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), all);
}

TEST(Language, JapaneseAndTheExportedNames) {
  EXPECT_STREQ(tools::GetLang(), "Japanese_Japan.932");
  EXPECT_STREQ(tools::LOCALE, "Japanese_Japan.932");
  EXPECT_STREQ(tools::DEFAULT_LANG, "Japanese_Japan.932");
}

TEST(HanbetsuThreshold, CasesAndGuards) {
  LONG two_groups[] = {0, 0, 10, 10};
  EXPECT_EQ(tools::HanbetsuThreshold(two_groups, 4, 10), 9);
  LONG flat[] = {5, 5, 5};
  EXPECT_EQ(tools::HanbetsuThreshold(flat, 3, 10), 2147483647);
  LONG three[] = {1, 2, 3, 50, 51, 52};
  const LONG t = tools::HanbetsuThreshold(three, 6, 100);
  EXPECT_GE(t, 3);
  EXPECT_LT(t, 50);
  // Negative values under a maximum raised to 0.
  LONG negative[] = {-10, -10, -2};
  const LONG n = tools::HanbetsuThreshold(negative, 3, 10);
  EXPECT_GE(n, -10);
  EXPECT_LE(n, 0);
  // Wide values do not overflow the bin arithmetic.
  LONG wide[] = {-2000000000, 2000000000, 2000000000};
  EXPECT_EQ(tools::HanbetsuThreshold(wide, 3, 1000000), -2000000000 + 4000000000LL * 999999 / 1000000);
  // No bins, no values: no threshold.
  EXPECT_EQ(tools::HanbetsuThreshold(two_groups, 4, 0), 2147483647);
  EXPECT_EQ(tools::HanbetsuThreshold(two_groups, 0, 10), 2147483647);
  EXPECT_EQ(tools::HanbetsuThreshold(nullptr, 4, 10), 2147483647);
}

TEST(BitPositions, LowestAndHighestWithZeroGuarded) {
  EXPECT_EQ(tools::BitPosL(1), 0);
  EXPECT_EQ(tools::BitPosL(0x80), 7);
  EXPECT_EQ(tools::BitPosL(0x80000000u), 31);
  EXPECT_EQ(tools::BitPosH(0x80000000u), 31);
  EXPECT_EQ(tools::BitPosH(0x81), 7);
  EXPECT_EQ(tools::BitPosL(0), -1);
  EXPECT_EQ(tools::BitPosH(0), -1);
}

TEST(OsVersion, Classes) {
  struct Case {
    varne::OsFacts facts;
    std::int64_t expected;
  } cases[] = {
      {{1, 4, 0, 0, 0, false}, 0},       {{1, 4, 10, 0, 0, false}, 1},       {{1, 4, 90, 0, 0, false}, 2},
      {{1, 4, 95, 0, 0, false}, 0xFFFF}, {{2, 4, 0, 1, 0, false}, 3},        {{2, 5, 0, 1, 0, false}, 4},
      {{2, 5, 1, 1, 0, false}, 5},       {{2, 5, 2, 1, 0, false}, 6},        {{2, 5, 2, 3, 0x40000, false}, 7},
      {{2, 5, 2, 3, 0x40000, true}, 8},  {{2, 5, 2, 3, 0x50002, false}, 8},  {{2, 5, 2, 2, 0x50001, false}, 7},
      {{2, 6, 0, 1, 0x50001, false}, 9}, {{2, 6, 0, 1, 0x60000, true}, 10},  {{2, 6, 0, 3, 0, false}, 0xFFFF},
      {{2, 6, 1, 1, 0, false}, 0xFFFF},  {{3, 5, 0, 1, 0, false}, 0xFFFF},
  };
  for (const Case& k : cases) EXPECT_EQ(varne::os_version_class(k.facts), k.expected);
  EXPECT_EQ(tools::GetOSVersion(), 0xFFFF);
}

TEST(HomePath, TheDocumentsFolder) {
  const char* home = tools::GetHomePath();
  ASSERT_NE(home, nullptr);
  EXPECT_NE(std::string(home).find("Documents"), std::string::npos) << home;
}

}  // namespace
