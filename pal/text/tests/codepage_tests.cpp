/*
 * Checks conversion between code-page bytes and wide text through the Win32-style calls and their
 * pal counterparts, together with the code-page queries and the reading of a page from a locale
 * name. The decode and encode helpers run the usual pair of calls, one to measure and one to fill,
 * and turn failure into the text <failed>, so a comparison against real text shows it. Most tests
 * walk a table of rows and print the failing row's page or name. Where an error code matters, the
 * last error is cleared just before the call, so a stale value cannot pass for a fresh one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pal/text/codepage.h"

namespace {

// The size is passed explicitly, so the result holds no terminator. The second call must return
// exactly the count that the first one measured, otherwise the helper reports failure. Empty input
// also ends as <failed>, because a zero size is refused.
std::wstring decode(UINT cp, const std::string& bytes, DWORD flags = 0) {
  const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return L"<failed>";
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n) != n)
    return L"<failed>";
  return out;
}

// The used pointer goes to both calls, so the caller sees the value left by the last one. For
// CP_UTF8 it has to stay null, since that page refuses it, while CP_ACP accepts it even though the
// ANSI page is UTF-8 too.
std::string encode(UINT cp, const std::wstring& text, const char* default_char = nullptr, BOOL* used = nullptr) {
  const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, default_char, used);
  if (n <= 0) return "<failed>";
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, default_char, used) != n)
    return "<failed>";
  return out;
}

// Text and bytes must map onto each other exactly in both directions. A character that decodes
// from two codes fits here only with the code that encoding prefers.
struct RoundTrip {
  UINT cp;
  std::wstring text;
  std::string bytes;
};

// The 932 row mixes widths: three kanji take two bytes each, three half-width katakana one byte
// each, the circled digit two, and backslash and tilde one each, so 9 characters become 13 bytes.
// Literals are split before a letter such as e because a hex escape would otherwise swallow it as
// another digit.
const RoundTrip kRoundTrips[] = {
    {CP_UTF8, L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600",
     "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
    {CP_ACP, L"caf\u00e9", "caf\xC3\xA9"},
    {932, L"\u65e5\u672c\u8a9e\uff83\uff7d\uff84\u2460\\~", "\x93\xFA\x96\x7B\x8C\xEA\xC3\xBD\xC4\x87\x40\x5C\x7E"},
    {1251, L"\u041f\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2"},
    {1252, L"\u20ac caf\u00e9 \u0081", "\x80 caf\xE9 \x81"},
};

TEST(CodePages, ConvertBothWays) {
  for (const RoundTrip& r : kRoundTrips) {
    EXPECT_EQ(decode(r.cp, r.bytes), r.text) << "code page " << r.cp;
    EXPECT_EQ(encode(r.cp, r.text), r.bytes) << "code page " << r.cp;
    EXPECT_EQ(pal::multibyte_to_wide(r.cp, r.bytes), r.text);
    EXPECT_EQ(pal::wide_to_multibyte(r.cp, r.text), r.bytes);

    // -1 converts up to and with the terminator, and counts it.
    std::vector<wchar_t> wide(r.text.size() + 1, L'#');
    // The buffer has room for the text and its terminator and no more, so an exact fit must
    // succeed. The 1251 row has 6 characters and therefore returns 7. Because of the '#' fill, the
    // closing zero has to come from the call itself.
    EXPECT_EQ(MultiByteToWideChar(r.cp, 0, r.bytes.c_str(), -1, wide.data(), static_cast<int>(wide.size())),
              static_cast<int>(r.text.size() + 1));
    EXPECT_EQ(std::wstring(wide.data()), r.text);
    std::vector<char> narrow(r.bytes.size() + 1, '#');
    EXPECT_EQ(WideCharToMultiByte(r.cp, 0, r.text.c_str(), -1, narrow.data(), static_cast<int>(narrow.size()), nullptr,
                                  nullptr),
              static_cast<int>(r.bytes.size() + 1));
    EXPECT_EQ(std::string(narrow.data()), r.bytes);
  }
}

// Decoding and encoding have separate tables because page 932 is not one to one. Bytes ED 40
// decode to U+7E8A, yet U+7E8A encodes as FA 5C, so such a character does not return to its first
// bytes.
TEST(CodePages, Japanese932MatchesTheWindowsTable) {
  // Single double-byte codes.
  const struct {
    const char* bytes;
    wchar_t ch;
  } decodes[] = {{"\x82\xA0", 0x3042}, {"\x88\x9F", 0x4E9C}, {"\x87\x40", 0x2460}, {"\x84\x40", 0x0410},
                 {"\x81\x5F", 0xFF3C}, {"\x81\x60", 0xFF5E}, {"\xED\x40", 0x7E8A}, {"\xFA\x40", 0x2170},
                 {"\xF0\x40", 0xE000}, {"\xA0", 0xF8F0},      {"\x80", 0x0080}};
  // The strict flag makes an undefined code fail instead of quietly yielding the replacement
  // character. It also shows that the lone bytes 80 and A0 count as defined.
  for (const auto& d : decodes) EXPECT_EQ(decode(932, d.bytes, MB_ERR_INVALID_CHARS), std::wstring(1, d.ch)) << d.bytes;

  // A character held twice is written with the bytes the system prefers.
  const struct {
    wchar_t ch;
    const char* bytes;
  } encodes[] = {{0x2252, "\x81\xE0"}, {0x2170, "\xFA\x40"}, {0x2160, "\x87\x54"}, {0xFFE2, "\x81\xCA"},
                 {0x7E8A, "\xFA\x5C"}, {0x2235, "\x81\xE6"}};
  for (const auto& e : encodes) EXPECT_EQ(encode(932, std::wstring(1, e.ch)), e.bytes) << std::hex << static_cast<unsigned>(e.ch);

  EXPECT_TRUE(IsDBCSLeadByteEx(932, 0x81));
  EXPECT_TRUE(IsDBCSLeadByteEx(932, 0xFC));
  // A1 lies in the gap between the two lead-byte ranges, where the half-width katakana are single
  // bytes.
  EXPECT_FALSE(IsDBCSLeadByteEx(932, 0xA1));
  EXPECT_FALSE(IsDBCSLeadByte(0x81));  // the ANSI page is UTF-8
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(932, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  EXPECT_EQ(info.DefaultChar[0], '?');
  // Lead bytes are listed as inclusive low and high pairs closed by two zeros: 81 to 9F, then E0
  // to FC.
  const BYTE ranges[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  EXPECT_EQ(std::memcmp(info.LeadByte, ranges, sizeof ranges), 0);
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  // UTF-8 needs up to four bytes for a character, but it reports no lead bytes, so its range list
  // starts with the closing zero.
  EXPECT_EQ(info.MaxCharSize, 4u);
  EXPECT_EQ(info.LeadByte[0], 0);
}

// Each row is decoded twice: leniently, where the malformed part becomes a replacement, and
// strictly, where the whole call fails. The replacement is U+FFFD for UTF-8 and U+30FB for 932.
// One replacement can stand for several bytes, as the three bytes ED A0 80 show. In 932, 81 20
// loses only the lead byte, since 20 cannot be a trail byte, while 85 40 is a well-formed pair and
// is consumed whole.
TEST(CodePages, InvalidBytesAreReplacedOrRefused) {
  const struct {
    UINT cp;
    std::string bytes;
    std::wstring lenient;
  } rows[] = {
      {CP_UTF8, "a\xFF" "b", L"a\uFFFDb"},
      {CP_UTF8, "\xC0\xAF", L"\uFFFD"},  // overlong
      {CP_UTF8, "\xED\xA0\x80", L"\uFFFD"},   // an encoded surrogate
      {CP_ACP, "x\xE6\x97", L"x\uFFFD"},      // cut short
      {932, "\x81", L"\u30FB"},               // a lead byte at the end
      {932, std::string("\x81 A", 3), L"\u30FB A"},  // no trail byte: the space is kept
      {932, "\x85\x40", L"\u30FB"},           // an undefined pair is one character
  };
  for (const auto& r : rows) {
    EXPECT_EQ(decode(r.cp, r.bytes), r.lenient) << r.cp << " " << r.bytes;
    SetLastError(0);
    wchar_t out[8];
    EXPECT_EQ(MultiByteToWideChar(r.cp, MB_ERR_INVALID_CHARS, r.bytes.data(), static_cast<int>(r.bytes.size()), out, 8),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << r.cp << " " << r.bytes;
  }
  // These five bytes have no printable character in 1252 and map to the control codes of the same
  // value, so even strict decoding accepts them.
  EXPECT_EQ(decode(1252, "\x81\x8D\x8F\x90\x9D", MB_ERR_INVALID_CHARS), L"\u0081\u008D\u008F\u0090\u009D");
  EXPECT_EQ(decode(CP_UTF8, "\xEF\xBF\xBD", MB_ERR_INVALID_CHARS), L"\uFFFD");  // a real U+FFFD is valid
}

TEST(CodePages, CharactersAPageCannotHoldBecomeTheDefault) {
  // Starts as TRUE so that the first conversion, which needs no default character, has to clear
  // it.
  BOOL used = TRUE;
  EXPECT_EQ(encode(1251, L"abc", nullptr, &used), "abc");
  EXPECT_FALSE(used);
  EXPECT_EQ(encode(1251, L"a\u00e9b", nullptr, &used), "a?b");  // no best fit to 'e'
  EXPECT_TRUE(used);
  // Only the character that the page lacks is replaced: U+00E9 becomes the caller's asterisk and
  // U+65E5 still becomes 93 FA.
  EXPECT_EQ(encode(932, L"\u00e9\u65e5", "*", &used), "*\x93\xFA");
  EXPECT_TRUE(used);

  // The ANSI page takes a default character, for code written for a
  // single-byte page; what is not a character at all becomes it.
  const std::wstring lone_surrogate(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(encode(CP_ACP, L"a" + lone_surrogate, "#", &used), "a#");
  EXPECT_TRUE(used);
  // Without a flag a lone surrogate is written as the three bytes of U+FFFD. The same input fails
  // only once WC_ERR_INVALID_CHARS is given.
  EXPECT_EQ(encode(CP_UTF8, lone_surrogate), "\xEF\xBF\xBD");
  char out[8];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone_surrogate.data(), 1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePages, BadArgumentsAreRefused) {
  wchar_t wide[4] = {L'#', L'#', L'#', L'#'};
  char narrow[4] = {'#', '#', '#', '#'};
  BOOL used = FALSE;
  const struct {
    const char* what;
    // The calls are stored rather than made while the table is built, so each one runs between
    // clearing and reading the last error. They capture the buffers by reference, which lets one
    // check after the loop cover all the rows.
    std::function<int()> call;
    DWORD error;
  } rows[] = {
      {"null source", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"empty source", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"negative size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -2, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"null output with room", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"unsupported page", [&] { return MultiByteToWideChar(437, 0, "abc", 3, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"UTF-8 takes no MB_PRECOMPOSED", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"no decomposition", [&] { return MultiByteToWideChar(1252, MB_COMPOSITE, "abc", 3, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"output too small", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abcde", 5, wide, 4); },
       ERROR_INSUFFICIENT_BUFFER},
      {"UTF-8 takes no default", [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, narrow, 4, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"no composite check",
       [&] { return WideCharToMultiByte(1252, WC_COMPOSITECHECK, L"a", 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"invalid-chars flag is for UTF-8",
       [&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, L"a", 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"bytes too small",
       [&] { return WideCharToMultiByte(932, 0, L"\u65e5\u672c\u8a9e", 3, narrow, 4, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& r : rows) {
    SetLastError(0);
    EXPECT_EQ(r.call(), 0) << r.what;
    EXPECT_EQ(GetLastError(), r.error) << r.what;
  }
  EXPECT_EQ(std::wstring(wide, 4), L"####");  // nothing was written
  EXPECT_EQ(std::string(narrow, 4), "####");
}

TEST(CodePages, TheAnsiPageIsUtf8AndOtherPagesAreKnown) {
  EXPECT_EQ(GetACP(), CP_UTF8);
  EXPECT_EQ(GetOEMCP(), CP_UTF8);
  EXPECT_TRUE(IsValidCodePage(932));
  EXPECT_TRUE(IsValidCodePage(1251));
  EXPECT_FALSE(IsValidCodePage(437));
  SetLastError(0);
  EXPECT_FALSE(IsDBCSLeadByteEx(437, 0x81));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // For an unsupported page the pal functions return no value, which stays distinct from an empty
  // string.
  EXPECT_EQ(pal::multibyte_to_wide(437, "x"), std::nullopt);
  EXPECT_EQ(pal::wide_to_multibyte(437, L"x"), std::nullopt);
}

TEST(CodePages, FirstUseFromManyThreadsAtOnce) {
  // Each test runs in a process of its own, so the tables load here.
  const std::wstring text = L"\u65e5\u672c\u8a9e\u2460\uff71 \u041f\u20ac";
  const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA\x87\x40\xB1 ";
  std::vector<std::thread> threads;
  // Holds int because vector<bool> packs its elements into shared bits, and threads writing
  // neighbouring elements would then race.
  std::vector<int> good(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads use 932 and even ones 1251, so the first uses of two pages overlap. For 932
      // the expected text is the first 6 characters, ending with the space, which match the 10
      // bytes in sjis.
      const UINT cp = i % 2 ? 932 : 1251;
      const std::string bytes = cp == 932 ? sjis : "\xCF\x88";
      const std::wstring want = cp == 932 ? text.substr(0, 6) : std::wstring(L"\u041f\u20ac");
      good[i] = decode(cp, bytes) == want && encode(cp, want) == bytes;
    });
  }
  // Joining first makes every result visible here, and the expectations then run on the main
  // thread.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(good[i]) << "thread " << i;
}

// The page is what follows the dot, with a suffix such as @euro ignored. An empty name gives
// UTF-8, but a name without a dot, an unknown number, an empty page or a signed number gives no
// value.
TEST(CodePages, LocaleNamesNameTheirPage) {
  const struct {
    const char* name;
    std::optional<UINT> cp;
  } rows[] = {
      {"Japanese_Japan.932", 932u}, {"English_United States.1252", 1252u}, {".1251", 1251u},
      {"de_DE.UTF-8", CP_UTF8},     {"ja_JP.utf8@euro", CP_UTF8},           {"", CP_UTF8},
      {"C", std::nullopt},          {"Japanese_Japan.9999", std::nullopt},  {"x.", std::nullopt},
      {"x.-932", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(pal::locale_name_code_page(r.name), r.cp) << r.name;
}

}  // namespace
