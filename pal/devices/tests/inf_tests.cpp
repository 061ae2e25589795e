// Reading INF files: sections, keys, fields, quotes, comments and strings.
#include <gtest/gtest.h>

#include <fstream>

#include "pal/devices/setup_inf.h"
#include "pal/paths/mapping.h"
#include "pal/testing/testing.h"

namespace {

// Writes small INF texts below the test root and reads them back through the SetupAPI calls,
// checking both the text and the last error. write_inf writes in binary mode, so the line ends
// reach the parser as spelled, and returns the Windows path that the open call needs. line_text
// turns a lookup by section and key into one string to compare, with "<error>" for a failure. That
// string drops the reason, so a test that wants it reads GetLastError right afterwards, before
// another call can change it.
std::wstring write_inf(const std::string& name, const std::string& text) {
  const std::string path = fvtest::root() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return pal::to_windows_path(path);
}

// The null context makes the call look the line up by section and key. size is both the real
// length of the buffer and the limit passed on, so a small value provokes the buffer error without
// any overrun.
std::wstring line_text(HINF inf, const wchar_t* section, const wchar_t* key, DWORD size = 260) {
  std::vector<wchar_t> buffer(size);
  DWORD needed = 0;
  if (!SetupGetLineTextW(nullptr, inf, section, key, buffer.data(), size, &needed)) return L"<error>";
  return buffer.data();
}

TEST(InfFile, KeysFieldsQuotesCommentsAndStrings) {
  const std::wstring path = write_inf("a.inf",
                                      "; comment\r\n"
                                      "[Version]\r\n"
                                      "Signature = \"$Windows NT$\"\r\n"
                                      "[strings]\r\n"
                                      "HAL_MODEL = \"FV7310\"\r\n"
                                      "USBDeviceDesc=\"Folivar 7310, duplex\" ; the description\r\n"
                                      "Long = \"0123456789012345678901234567890123456789012345678901234567890123\"\r\n"
                                      "[ZelFolder.ISIS]\r\n"
                                      "FV7310/fv7310.dll , , 0x10\r\n"
                                      "%HAL_MODEL%\\ding.pxf\r\n"
                                      "joined,\\\r\n"
                                      "  next\r\n"
                                      "[Models]\r\n"
                                      "%USBDeviceDesc% = Install, USB\\VID_3A6C&PID_3A21 ; the scanner\r\n"
                                      "[Empty]\r\n");
  HINF inf = SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  // The file spells these [strings] and HAL_MODEL, so both lookups must ignore case. The quotes
  // are not part of the value.
  EXPECT_EQ(line_text(inf, L"Strings", L"hal_model"), L"FV7310");
  EXPECT_EQ(line_text(inf, L"Strings", L"USBDeviceDesc"), L"Folivar 7310, duplex");
  EXPECT_EQ(line_text(inf, L"Strings", L"Missing"), L"<error>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));
  // 64 characters do not fit a buffer of 64.
  EXPECT_EQ(line_text(inf, L"Strings", L"Long", 64), L"<error>");
  // The terminating null counts too: this value needs 65 characters.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  INFCONTEXT context;
  // A null key takes the first line of the section, whatever it holds, and leaves the context
  // there for the walk.
  ASSERT_TRUE(SetupFindFirstLineW(inf, L"ZelFolder.ISIS", nullptr, &context));
  std::vector<std::wstring> lines;
  // The first line is already found, so the loop reads before it moves on. The context is input
  // and output of SetupFindNextLine and advances in place.
  do {
    wchar_t text[260];
    ASSERT_TRUE(SetupGetLineTextW(&context, nullptr, nullptr, nullptr, text, 260, nullptr));
    lines.push_back(text);
  } while (SetupFindNextLine(&context, &context));
  // Blanks around the commas go, but the empty second field stays. %HAL_MODEL% is replaced from
  // the strings section, and the backslash at the line's end joins the next line without its
  // indent.
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"FV7310/fv7310.dll,,0x10", L"FV7310\\ding.pxf", L"joined,next"}));

  ASSERT_TRUE(SetupFindFirstLineW(inf, L"Models", nullptr, &context));
  wchar_t field[260];
  // Field 0 is the key, left of the equals sign. Its comma comes from the substituted string and
  // must not split it.
  ASSERT_TRUE(SetupGetStringFieldW(&context, 0, field, 260, nullptr));
  EXPECT_EQ(std::wstring(field), L"Folivar 7310, duplex");
  // The key is not counted: Install and the hardware id make two.
  EXPECT_EQ(SetupGetFieldCount(&context), 2u);
  ASSERT_TRUE(SetupGetStringFieldW(&context, 2, field, 260, nullptr));
  EXPECT_EQ(std::wstring(field), L"USB\\VID_3A6C&PID_3A21");

  // A section that exists without lines and a section that does not exist fail with different
  // errors.
  EXPECT_FALSE(SetupFindFirstLineW(inf, L"Empty", nullptr, &context));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));
  EXPECT_FALSE(SetupFindFirstLineW(inf, L"Nowhere", nullptr, &context));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTION_NOT_FOUND));
  SetupCloseInfFile(inf);
}

TEST(InfFile, OnlyWindows4StyleFilesOpen) {
  // There is no [Version] section with a signature here, which is what INF_STYLE_WIN4 asks for.
  EXPECT_EQ(SetupOpenInfFileW(write_inf("b.inf", "[Strings]\nA=1\n").c_str(), nullptr, INF_STYLE_WIN4, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRONG_INF_STYLE));
  EXPECT_EQ(SetupOpenInfFileW(L"C:\\none.inf", nullptr, INF_STYLE_WIN4, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The other accepted signature, with section and key in lower case.
  HINF inf = SetupOpenInfFileW(write_inf("c.inf", "[version]\nsignature=\"$CHICAGO$\"\n").c_str(), nullptr,
                               INF_STYLE_WIN4, nullptr);
  EXPECT_NE(inf, INVALID_HANDLE_VALUE);
  SetupCloseInfFile(inf);
}

}  // namespace
