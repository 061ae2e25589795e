// Windows command lines: one string that the started program splits into its
// arguments with the C run time's rules.
//
// The rules (split_command_line):
// - Arguments are separated by blanks and tabs outside double quotes; leading
//   blanks before the program name are skipped.
// - The first argument, the program name, ends at the first blank or tab
//   outside quotes; its double quotes are removed and backslashes are plain
//   characters.
// - In every later argument a double quote starts or ends a quoted part (an
//   empty quoted part gives an empty argument); inside a quoted part two
//   double quotes give one literal double quote. 2n backslashes before a double
//   quote give n backslashes and the quote keeps its meaning; 2n+1 backslashes
//   before one give n backslashes and a literal double quote. Backslashes
//   elsewhere are plain characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pal/base/types.h"

namespace pal {

// The arguments of a command line, the program name first; empty for a line of
// blanks only.
std::vector<std::wstring> split_command_line(std::wstring_view command_line);

// One argument after the program name, quoted so that split_command_line gives
// it back unchanged: kept as it is when it is not empty and holds no blank,
// tab, line break or double quote; otherwise in double quotes with backslashes
// and double quotes escaped.
std::wstring quote_argument(std::wstring_view argument);

// A whole command line whose split gives `arguments` back: the program name in
// double quotes when it is empty or holds a blank or tab (a program name
// cannot hold a double quote: any it holds are left out), every later argument
// through quote_argument, separated by one blank.
std::wstring build_command_line(const std::vector<std::wstring>& arguments);

// The program file to start for a native path: the path itself when it is a
// runnable file, else the same name without ".exe" (our programs carry no
// extension). The path is changed to the file found; the result is
// ERROR_SUCCESS or the error of the path as given.
DWORD find_program_file(std::string& path);

}  // namespace pal
