// Small system services of the configuration panel: the process launcher, wide formatting and what the calling user's token says.
#pragma once

#include <optional>
#include <string>

#include "pal/base/types.h"

// Starts `program` (its file name part, a blank and `arguments` as the command
// line) in `folder` and waits up to `seconds` (-1: no limit) while the
// thread's messages flow. The exit code, 259 when it is still running, the
// system's error code when it cannot be started.
unsigned int RunProcessAndWait(const std::wstring& program, const std::wstring& folder,
                               const std::wstring& arguments, DWORD flags, int seconds);

// The command line RunProcessAndWait builds.
std::wstring ProcessCommandLine(const std::wstring& program, const std::wstring& arguments);

// printf-style wide formatting with the Windows rules.
std::wstring FormatWString(const wchar_t* format, ...);

namespace fvcp {

// What the calling user's token says about the Administrators group: whether
// it is effective (the user acts as administrator) and whether the group is in
// the token at all (also when filtered).
struct TokenFacts {
  bool effectiveAdmin = false;
  bool adminGroupInToken = false;
};

// On this platform the administrator is the superuser; the Administrators
// group is the superuser's group and the groups "sudo", "wheel" and "admin".
TokenFacts ReadTokenFacts();

// Tests set the facts the next reads answer (nullopt: the process's own).
void SetTokenFactsForTests(std::optional<TokenFacts> facts);

}  // namespace fvcp
