/*
 * Checks splitting a command line into arguments, quoting one argument, and joining arguments into
 * a line. Splitting and quoting are compared with fixed tables; joining is checked mainly by
 * splitting the result again, so that test relies on the splitter too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pal/threads/command_line.h"

namespace {

using Args = std::vector<std::wstring>;

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  struct Row {
    const wchar_t* line;
    Args expected;
  };
  // In later arguments a run of backslashes before a double quote is halved, and an odd one left
  // over makes the quote literal: three give one backslash and a plain quote, four give two
  // backslashes and a quote that opens a quoted part. Inside a quoted part, two quotes in a row
  // give one, and the part goes on.
  const Row rows[] = {
      {L"", {}},
      {L"  \t ", {}},
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"  prog \t a\t\tb  ", {L"prog", L"a", L"b"}},
      // The program name: quotes protect blanks, backslashes are plain.
      {LR"("C:\Program Files\x.exe" -I "C:\a b\c.inf")", {LR"(C:\Program Files\x.exe)", L"-I", LR"(C:\a b\c.inf)"}},
      {LR"(C:\dir\"x y"\p.exe arg)", {LR"(C:\dir\x y\p.exe)", L"arg"}},
      {LR"("C:\dir\\" a)", {LR"(C:\dir\\)", L"a"}},
      {LR"("" a)", {L"", L"a"}},
      // Later arguments: backslashes count only before a double quote.
      {LR"(p "abc" d e)", {L"p", L"abc", L"d", L"e"}},
      {LR"(p a\\b d"e f"g h)", {L"p", LR"(a\\b)", L"de fg", L"h"}},
      {LR"(p a\\\"b c d)", {L"p", LR"(a\"b)", L"c", L"d"}},
      {LR"(p a\\\\"b c" d e)", {L"p", LR"(a\\b c)", L"d", L"e"}},
      {LR"(p \")", {L"p", L"\""}},
      {LR"(p trailing\)", {L"p", LR"(trailing\)"}},
      // Double quotes inside a quoted part, empty and unterminated parts.
      {LR"(p a"b"" c d)", {L"p", L"ab\" c d"}},
      {LR"(p "a""b")", {L"p", L"a\"b"}},
      {LR"(p "" x)", {L"p", L"", L"x"}},
      {LR"(p "")", {L"p", L""}},
      {LR"(p "unterminated arg)", {L"p", L"unterminated arg"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pal::split_command_line(row.line), row.expected) << "line: " << row.line;
  }
}

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
  struct Row {
    const wchar_t* argument;
    const wchar_t* quoted;
  };
  // Backslashes are doubled only before a quote, the added closing one included, or they would
  // escape it. For one backslash before an inner quote the result has three: two for the
  // backslash, one to escape the quote. An empty argument needs its quotes, or it would vanish.
  const Row rows[] = {
      {L"plain", L"plain"},
      {LR"(C:\dir\file)", LR"(C:\dir\file)"},
      {L"", LR"("")"},
      {L"a b", LR"("a b")"},
      {L"a\tb", L"\"a\tb\""},
      {LR"(a"b)", LR"("a\"b")"},
      {LR"(a b\)", LR"("a b\\")"},
      {LR"(a\"b c)", LR"("a\\\"b c")"},
      {LR"(C:\a b\)", LR"("C:\a b\\")"},
  };
  for (const Row& row : rows) EXPECT_EQ(pal::quote_argument(row.argument), row.quoted) << row.argument;
}

TEST(BuildCommandLine, SplitGivesTheArgumentsBack) {
  const std::vector<Args> cases = {
      {L"prog"},
      {L"C:\\Program Files\\Corvantis\\KPXDrvInstallX.exe", L"-I", L"C:\\Temp\\x y\\FV7310.inf"},
      {L"p", L"", L"two words", L"quote\"inside", L"\\\\\"", L"back\\slash\\", L"tab\there", L"new\nline"},
      {L"p", L"\"", L"\"\"", L"a\\\\\\", L" leading", L"trailing ", L"ünïcödé ☃"},
      {L"", L"empty program"},
  };
  for (const Args& args : cases) {
    // Comparing the parts, not the text, leaves the builder free in how it quotes.
    const std::wstring line = pal::build_command_line(args);
    EXPECT_EQ(pal::split_command_line(line), args) << "line: " << line;
  }
  // A program name cannot hold a double quote; it is left out.
  EXPECT_EQ(pal::build_command_line({L"a\"b c", L"x"}), L"\"ab c\" x");
}

}  // namespace
