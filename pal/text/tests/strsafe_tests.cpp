/*
 * Checks the bounded string functions that report through an HRESULT. Unlike swprintf_s, printing,
 * copying and appending keep the part that fits and still return an error, so a caller has to look
 * at both. The first test runs rows against a marked buffer, and the second covers arguments that
 * are refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "pal/text/strsafe.h"

namespace {

TEST(StringCch, CutsToTheBufferAndSaysSo) {
  struct Row {
    const char* what;
    std::function<HRESULT(wchar_t*)> call;  // on a buffer of 8 characters
    HRESULT result;
    std::wstring contents;
  };
  const Row rows[] = {
      {"printf fits", [](wchar_t* b) { return StringCchPrintfW(b, 8, L"%s%d", L"ab", 12); }, S_OK, L"ab12"},
      {"printf cut", [](wchar_t* b) { return StringCchPrintf(b, 8, L"%s", L"abcdefghij"); },
       STRSAFE_E_INSUFFICIENT_BUFFER, L"abcdefg"},
      {"printf invalid format", [](wchar_t* b) { return StringCchPrintfW(b, 8, L"%n", nullptr); },
       STRSAFE_E_INVALID_PARAMETER, L""},
      {"copy fits exactly", [](wchar_t* b) { return StringCchCopyW(b, 8, L"1234567"); }, S_OK, L"1234567"},
      {"copy cut", [](wchar_t* b) { return StringCchCopy(b, 8, L"12345678"); }, STRSAFE_E_INSUFFICIENT_BUFFER,
       L"1234567"},
      {"copy of null", [](wchar_t* b) { return StringCchCopyW(b, 8, nullptr); }, STRSAFE_E_INVALID_PARAMETER, L""},
      {"cat fits",
       [](wchar_t* b) {
         // Appending needs a terminated string to start from. In the cut row the prefix takes 3 of
         // the 8 places and the terminator one, leaving 4 for Corv.
         StringCchCopyW(b, 8, L"C:\\");
         return StringCchCatW(b, 8, L"dir\\");
       },
       S_OK, L"C:\\dir\\"},
      {"cat cut",
       [](wchar_t* b) {
         StringCchCopyW(b, 8, L"C:\\");
         return StringCchCat(b, 8, L"Corvantis\\");
       },
       STRSAFE_E_INSUFFICIENT_BUFFER, L"C:\\Corv"},
  };
  for (const Row& row : rows) {
    wchar_t buffer[12];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // Makes the buffer an empty string, so the comparison below ends even if a call writes
    // nothing.
    buffer[0] = L'\0';
    EXPECT_EQ(row.call(buffer), row.result) << row.what;
    EXPECT_EQ(std::wstring(buffer), row.contents) << row.what;
    for (int i = 8; i < 12; ++i) ASSERT_EQ(buffer[i], L'#') << row.what << ": written past the buffer";
  }
}

TEST(StringCch, RefusesBadArguments) {
  wchar_t buffer[4] = {L'a', L'b', L'c', L'd'};  // no terminator
  // No terminator lies within the 4 elements, so there is no known place to append.
  EXPECT_EQ(StringCchCatW(buffer, 4, L"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchPrintfW(buffer, 0, L"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchPrintfW(nullptr, 4, L"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchCopyW(buffer, std::size_t{STRSAFE_MAX_CCH} + 1, L"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(std::wstring(buffer, 4), L"abcd");  // nothing was written

  // The odd start value shows that a failed call sets the length to zero.
  std::size_t length = 99;
  EXPECT_EQ(StringCchLengthW(buffer, 4, &length), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(length, 0u);
  // The limit includes the terminator, so three characters need 4.
  EXPECT_EQ(StringCchLengthW(L"abc", 4, &length), S_OK);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(StringCchLength(nullptr, 4, &length), STRSAFE_E_INVALID_PARAMETER);
}

}  // namespace
