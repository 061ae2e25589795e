/*
 * Pins down the printf-style formatting for wide and narrow text: which argument type and width
 * each conversion takes, what is refused, and how the bounded forms cut or clear their buffer. The
 * first two tests compare finished strings held in tables. Later ones cover unterminated input,
 * invalid formats, one argument list used for two calls, and buffers that are too small. Bounded
 * calls get a buffer larger than the size they are told, so a stray write lands on marker
 * characters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "pal/base/types.h"
#include "pal/text/format.h"

namespace {

// The formatted text is computed while the table is built, so the loops only compare. The type
// parameter lets wide and narrow tests share the row.
template <typename S>
struct Case {
  const char* what;
  S got;
  S want;
};

TEST(WideFormat, FollowsTheWindowsRules) {
  const char grusse_utf8[] = "Gr\xC3\xBC\xC3\x9F" "e";
  const LONG negative = -5;
  const DWORD big = 0xFFFFFFF0u;
  const GUID guid = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
  // The integer rows depend on narrowing. For %hd, 70000 wraps to 70000 - 65536 = 4464, %hu turns
  // 65537 into 1, and %hhx keeps the low byte ff of 0x1FF. In the star row, width -3 means
  // left-aligned in 3 columns, and precision -1 counts as none given. The %p conversion prints 16
  // uppercase digits and no prefix, so callers write the 0x themselves, and width 20 adds four
  // spaces.
  const Case<std::wstring> cases[] = {
      {"%s is wide text", pal::format(L"<%s>", L"wide"), L"<wide>"},
      {"%S is narrow UTF-8 text", pal::format(L"<%S>", grusse_utf8), L"<Gr\u00fc\u00dfe>"},
      {"%hs is narrow, %ls and %ws wide", pal::format(L"%hs|%ls|%ws", "a", L"b", L"c"), L"a|b|c"},
      {"%c is wide, %C and %hc narrow", pal::format(L"%c%C%hc%lc", L'\u00e9', 'x', 'y', L'\u65e5'),
       L"\u00e9xy\u65e5"},
      {"null strings", pal::format(L"%s %S", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
       L"(null) (null)"},
      {"%ld and %lu take 32 bits", pal::format(L"%ld %lu %lx", negative, big, big), L"-5 4294967280 fffffff0"},
      {"64-bit forms", pal::format(L"%I64d %I64X %lld %llu", -1234567890123LL, 0xABCDEF0123ULL, -1LL, ~0ULL),
       L"-1234567890123 ABCDEF0123 -1 18446744073709551615"},
      {"pointer-sized forms", pal::format(L"%Iu %Id %zu %I32d", std::size_t{1} << 40, std::ptrdiff_t{-2}, std::size_t{3}, 4),
       L"1099511627776 -2 3 4"},
      {"short and char forms", pal::format(L"%hd %hu %hhx", 70000, 65537, 0x1FF), L"4464 1 ff"},
      {"widths and flags", pal::format(L"%08X|%02X|%04d|%-4d|%4d|%+d|% d|%#x", 0xBEEFu, 5u, 42, 7, 7, 3, 3, 255),
       L"0000BEEF|05|0042|7   |   7|+3| 3|0xff"},
      {"floating point", pal::format(L"%.4f|%#.1f|%f|%g|%e|%Lf", 0.12345, 2.0, 1.5, 1e-5, 12345.678, 0.25L),
       L"0.1235|2.0|1.500000|1e-05|1.234568e+04|0.250000"},
      {"%p is the pointer's hex digits", pal::format(L"0x%p|%20p", reinterpret_cast<void*>(0x12FF7C), nullptr),
       L"0x000000000012FF7C|    0000000000000000"},
      {"star width and precision", pal::format(L"[%*d|%-*d|%.*s|%.*d]", 5, 1, -3, 2, 2, L"abc", -1, 9),
       L"[    1|2  |ab|9]"},
      {"string width and precision", pal::format(L"[%5s|%-5s|%.2S|%.0s]", L"ab", L"cd", "xyz", L"gone"),
       L"[   ab|cd   |xy|]"},
      {"percent sign", pal::format(L"100%%"), L"100%"},
      {"dump file name", pal::format(L"%s-%04d-%s-%s.%s", L"C:\\d\\", 7, L"Feature", L"tag", L"xml"),
       L"C:\\d\\-0007-Feature-tag.xml"},
      {"class identifier",
       pal::format(L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
                   guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                   guid.Data4[6], guid.Data4[7]),
       L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(NarrowFormat, FollowsTheWindowsRules) {
  // In the precision row the limit is 3 bytes and U+00FC takes two. The first text keeps one such
  // character, since a second would need 4 bytes. In the other, one byte for the letter a plus two
  // for U+00FC fill the limit exactly.
  const Case<std::string> cases[] = {
      {"%s is narrow, %S wide as UTF-8", pal::format("%s|%S|%ls", "plain", L"Gr\u00fc\u00dfe", L"\u65e5"),
       "plain|Gr\xC3\xBC\xC3\x9F" "e|\xE6\x97\xA5"},
      {"%c is narrow, %C wide", pal::format("%c%C", 'a', L'\u00fc'), "a\xC3\xBC"},
      {"%ld takes 32 bits", pal::format("OS:%ld\n", LONG{9}), "OS:9\n"},
      {"path from folder, separator and name", pal::format("%s%c%s", "C:\\ocr", '\\', "fvmrxjchar.dll"),
       "C:\\ocr\\fvmrxjchar.dll"},
      {"precision counts bytes of whole characters", pal::format("[%.3S|%.3S]", L"\u00fc\u00fc\u00fc", L"a\u00fcb"),
       "[\xC3\xBC|a\xC3\xBC]"},
      {"pointer", pal::format("0x%p", reinterpret_cast<void*>(0xABC)), "0x0000000000000ABC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(WideFormat, PrecisionNeverReadsPastItsLimit) {
  // Buffers without a terminator: reading one element too far is caught by
  // the sanitizer build.
  const char bytes[4] = {'a', 'b', 'c', 'd'};
  const wchar_t wide[3] = {L'x', L'y', L'z'};
  // Each precision equals its array's length, so every element is needed and the end must be found
  // by the count alone.
  EXPECT_EQ(pal::format(L"%.4S|%.3s", bytes, wide), L"abcd|xyz");
  EXPECT_EQ(pal::format("%.4s|%.3S", bytes, wide), "abcd|xyz");
  // A limit inside a UTF-8 sequence keeps only whole characters.
  const char cut[3] = {'a', '\xC3', '\xBC'};
  // Two bytes cover the letter a and the first half of U+00FC, and that half is dropped.
  EXPECT_EQ(pal::format(L"%.2S", cut), L"a");
}

TEST(WideFormat, InvalidFormatsAreRefused) {
  int written = 12345;
  // Besides %n, the list holds an unknown conversion, a format ending inside a conversion, a
  // positional argument, size prefixes on conversions that do not take them, and a width too large
  // for an int. One bad conversion refuses the whole format, so abc% does not yield abc.
  const wchar_t* formats[] = {L"%n", L"%q", L"abc%", L"%1$d", L"%hf", L"%wd", L"%Lx", L"%llc", L"%99999999999d"};
  for (const wchar_t* f : formats) {
    EXPECT_EQ(_scwprintf(f, &written), -1) << pal::format("%S", f);
    EXPECT_TRUE(pal::format(f, &written).empty());
  }
  EXPECT_EQ(written, 12345);  // %n wrote nothing

  std::wstring out = L"kept";
  // Only fills the parameter: the null format is refused, and the output string must keep its old
  // contents.
  va_list none{};
  EXPECT_FALSE(pal::vformat_to(out, nullptr, none));
  EXPECT_EQ(out, L"kept");
  EXPECT_EQ(_scprintf("%n", &written), -1);
  EXPECT_EQ(_scprintf("ok %d", 1), 4);
}

// Measures with _vscwprintf and formats with vswprintf_s from the same list,
// the way Windows code formats a text of any length.
std::wstring measure_then_format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out;
  // The returned length leaves out the terminator, hence the extra element in the buffer.
  const int n = _vscwprintf(format, args);
  if (n >= 0) {
    std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1);
    // The list is passed a second time without being restarted, which works only if _vscwprintf
    // leaves the caller's list where it was. A function that consumed it would make this call read
    // the wrong arguments.
    if (vswprintf_s(buffer.data(), buffer.size(), format, args) == n) out.assign(buffer.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

TEST(WideFormat, OneArgumentListServesMeasuringAndFormatting) {
  // With over 100000 characters the text would expose a fixed-size buffer inside the formatter,
  // and the arguments after it show that the list is still in step.
  const std::wstring xml = L"<Scanner>" + std::wstring(100000, L'x') + L"</Scanner>";
  const std::wstring got = measure_then_format(L"%s %d %S %s", xml.c_str(), 42, "tail", L"end");
  EXPECT_EQ(got, xml + L" 42 tail end");
}

TEST(BoundedFormat, KeepsWithinTheBufferAndReportsWhatDidNotFit) {
  struct Row {
    const char* what;
    std::function<int(wchar_t*)> call;
    int result;
    std::wstring contents;
  };
  // A size of 8 holds 7 characters and the terminator. When the text does not fit, swprintf_s
  // empties the buffer, while _TRUNCATE or a count below the size keeps the part that fits. A
  // count of 8 leaves no place for the terminator, so that row ends empty as well. Cutting still
  // returns -1, even though usable text remains.
  const Row rows[] = {
      {"fits", [](wchar_t* b) { return swprintf_s(b, 8, L"%d", 1234567); }, 7, L"1234567"},
      {"one too long", [](wchar_t* b) { return swprintf_s(b, 8, L"%d", 12345678); }, -1, L""},
      {"invalid format", [](wchar_t* b) { return swprintf_s(b, 8, L"%n", nullptr); }, -1, L""},
      {"null format", [](wchar_t* b) { return swprintf_s(b, 8, nullptr); }, -1, L""},
      {"_TRUNCATE cuts", [](wchar_t* b) { return _snwprintf_s(b, 8, _TRUNCATE, L"%s", L"abcdefghij"); }, -1,
       L"abcdefg"},
      {"_TRUNCATE fits", [](wchar_t* b) { return _snwprintf_s(b, 8, _TRUNCATE, L"abc"); }, 3, L"abc"},
      {"count below size cuts", [](wchar_t* b) { return _snwprintf_s(b, 8, 3, L"abcdef"); }, -1, L"abc"},
      {"count below size fits", [](wchar_t* b) { return _snwprintf_s(b, 8, 3, L"ab"); }, 2, L"ab"},
      {"count at size, too long", [](wchar_t* b) { return _snwprintf_s(b, 8, 8, L"abcdefghij"); }, -1, L""},
  };
  for (const Row& row : rows) {
    // The calls are told 8 elements, so the upper 8 must keep their '#' marks.
    wchar_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(row.call(buffer), row.result) << row.what;
    EXPECT_EQ(std::wstring(buffer), row.contents) << row.what;
    for (int i = 8; i < 16; ++i) ASSERT_EQ(buffer[i], L'#') << row.what << ": written past the buffer";
  }

  errno = 0;
  EXPECT_EQ(swprintf_s(nullptr, 0, L"x"), -1);
  EXPECT_EQ(errno, EINVAL);
  // A null buffer with both size and count zero is accepted as a request for nothing, unlike the
  // swprintf_s call above.
  EXPECT_EQ(_snwprintf_s(nullptr, 0, 0, L"x"), 0);

  wchar_t array[4];
  // These overloads take the size from the array type: 123 and its terminator fill all 4 elements,
  // and 1234 is one too many.
  EXPECT_EQ(swprintf_s(array, L"%d", 123), 3);
  EXPECT_EQ(swprintf_s(array, L"%d", 1234), -1);
  EXPECT_EQ(array[0], L'\0');
  EXPECT_EQ(_snwprintf_s(array, _TRUNCATE, L"%s", L"abcdef"), -1);
  EXPECT_EQ(std::wstring(array), L"abc");
}

TEST(BoundedFormat, NarrowFormsFollowTheSameRules) {
  char buffer[6];
  // The result counts bytes, not characters: two characters of two bytes each give 4.
  EXPECT_EQ(sprintf_s(buffer, "%S", L"\u00fc\u00fc"), 4);
  EXPECT_EQ(std::string(buffer), "\xC3\xBC\xC3\xBC");
  errno = 0;
  EXPECT_EQ(sprintf_s(buffer, "%s", "too long"), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(_snprintf_s(buffer, sizeof buffer, _TRUNCATE, "%d", 1234567), -1);
  EXPECT_EQ(std::string(buffer), "12345");
  EXPECT_EQ(_snprintf_s(buffer, _TRUNCATE, "%x", 255u), 2);
  EXPECT_EQ(std::string(buffer), "ff");
}

}  // namespace
