/*
 * Reads and changes the process environment through getenv, setenv and unsetenv behind
 * Windows-style calls. The W forms convert names and values to UTF-8 and back; the A forms hand
 * their strings on as they are. Both end in the same two helpers, which check the name, take one
 * mutex, and look up the existing spelling before touching the environment, so that lookup and
 * access form one step.
 */
#include "pal/paths/environment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "pal/base/utf.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

extern char** environ;

namespace {

std::mutex& environment_lock() {
  // The mutex is allocated once and never freed, so it stays usable for calls made while static
  // objects are destroyed at exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The name under which the process environment holds a variable: the exact
// name when it exists, else the first that equals it without regard to case.
// Call with the lock held.
std::optional<std::string> existing_name(const std::string& name) {
  // An exact match wins: with both Path and PATH set, "Path" finds Path, while "path" finds
  // whichever stands first in environ.
  if (std::getenv(name.c_str())) return name;
  std::wstring wanted = pal::fold_case(pal::from_utf8(name));
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (!equals) continue;
    std::string candidate(*entry, static_cast<std::size_t>(equals - *entry));
    if (pal::fold_case(pal::from_utf8(candidate)) == wanted) return candidate;
  }
  return std::nullopt;
}

bool valid_name(const std::string& name) { return !name.empty() && name.find('=') == std::string::npos; }

// The value of a variable, or nothing (last error ERROR_ENVVAR_NOT_FOUND or
// ERROR_INVALID_PARAMETER).
std::optional<std::string> read_variable(const char* name) {
  if (!name || !valid_name(name)) {
    SetLastError(name && *name ? ERROR_ENVVAR_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::lock_guard guard(environment_lock());
  std::optional<std::string> key = existing_name(name);
  const char* value = key ? std::getenv(key->c_str()) : nullptr;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return std::nullopt;
  }
  // The copy is made while the lock is still held, because a later setenv or unsetenv may
  // invalidate the storage that getenv points to.
  return std::string(value);
}

template <class Text>
DWORD copy_value(const Text& value, typename Text::value_type* buffer, DWORD size) {
  DWORD result = pal::copy_sized(value, buffer, size);
  // A missing variable also returns 0, so the last error is cleared to let the caller tell an
  // empty value apart.
  if (result == 0) SetLastError(ERROR_SUCCESS);
  return result;
}

BOOL write_variable(const char* name, const char* value) {
  if (!name || !valid_name(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(environment_lock());
  std::optional<std::string> key = existing_name(name);
  if (!value) {
    if (key && unsetenv(key->c_str()) != 0) return pal::fail_with_errno();
    return TRUE;
  }
  // Writing under the existing key keeps one entry: setting "Path" while PATH exists changes PATH
  // instead of adding a second variable.
  if (setenv(key ? key->c_str() : name, value, 1) != 0) return pal::fail_with_errno();
  return TRUE;
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  std::optional<std::string> value = read_variable(lpName ? pal::to_utf8(lpName).c_str() : nullptr);
  if (!value) return 0;
  return copy_value(pal::from_utf8(*value), lpBuffer, nSize);
}

DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  std::optional<std::string> value = read_variable(lpName);
  if (!value) return 0;
  return copy_value(*value, lpBuffer, nSize);
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  if (!lpName) return pal::fail(ERROR_INVALID_PARAMETER);
  std::string name = pal::to_utf8(lpName);
  if (!lpValue) return write_variable(name.c_str(), nullptr);
  return write_variable(name.c_str(), pal::to_utf8(lpValue).c_str());
}

BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) { return write_variable(lpName, lpValue); }
