// printf-style formatting with the Windows rules, so that format strings
// written for the Windows run-time library work unchanged:
//
// - in a wide format `%s` and `%c` take wide text, `%S` and `%C` narrow text;
//   in a narrow format it is the other way round. `%hs`/`%hc` are always
//   narrow, `%ls`/`%lc`/`%ws`/`%wc` always wide. Narrow text is UTF-8, the
//   ANSI code page, and is converted to and from wide text accordingly.
// - `l` on an integer means 32 bits (Windows' `long`), so `%ld` and `%lu` take
//   a LONG or DWORD; `%I64d`, `%lld` and `%I64x` take 64 bits, `%I32d` 32 bits,
//   `%Id`/`%Iu`/`%zu`/`%td` a pointer-sized value.
// - `%p` prints the pointer as upper-case hexadecimal padded to the pointer's
//   width ("000000000012FF7C"), never "0x..." or "(nil)".
// - a null string prints "(null)". A precision on a string never reads past
//   that many elements of the argument, so "%.*S" with a length is safe on a
//   buffer without a terminator; for narrow text in a wide format it bounds
//   the bytes read as well as the characters written, and a UTF-8 character
//   cut by it is left out whole.
// - numbers use the C locale (a '.' decimal point) whatever locale the process
//   has selected.
// - `%n`, positional arguments ("%1$d") and unknown conversions make the
//   format invalid: nothing is written and the call reports an error.
//
// The functions that take a va_list never consume the caller's list, so a
// list may be measured with _vscwprintf and then formatted with vswprintf_s,
// as Windows code does.
//
// Use these forms, not the C library's swprintf/wprintf family: there `%s` in
// a wide format is narrow text and `%ld` 64 bits.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "pal/base/types.h"

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<std::size_t>(-1))
#endif

// Wide forms. Results: the number of characters written without the
// terminator, or -1. A failure that is not truncation leaves an empty string
// in the buffer whenever there is a buffer to write it to.

// Formats into buffer (numberOfElements characters with the terminator). An
// invalid format or a result that does not fit gives -1 and an empty buffer.
int vswprintf_s(wchar_t* buffer, std::size_t numberOfElements, const wchar_t* format, va_list args);
int swprintf_s(wchar_t* buffer, std::size_t numberOfElements, const wchar_t* format, ...);

// Formats at most count characters into buffer (sizeOfBuffer characters with
// the terminator). count == _TRUNCATE writes as much as fits. A result cut
// short by count or _TRUNCATE is kept, terminated, and the call returns -1;
// with count >= sizeOfBuffer a result that does not fit gives -1 and an empty
// buffer. A null buffer with sizeOfBuffer and count 0 returns 0.
int _vsnwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format,
                  va_list args);
int _snwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format, ...);

// The number of characters the format produces, without the terminator; -1
// for an invalid format.
int _vscwprintf(const wchar_t* format, va_list args);
int _scwprintf(const wchar_t* format, ...);

// Narrow forms: the same rules for char buffers.
int vsprintf_s(char* buffer, std::size_t numberOfElements, const char* format, va_list args);
int sprintf_s(char* buffer, std::size_t numberOfElements, const char* format, ...);
int _vsnprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, va_list args);
int _snprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, ...);
int _vscprintf(const char* format, va_list args);
int _scprintf(const char* format, ...);

// The forms that take the size from an array.
template <std::size_t N>
int vswprintf_s(wchar_t (&buffer)[N], const wchar_t* format, va_list args) {
  return vswprintf_s(buffer, N, format, args);
}
template <std::size_t N>
int swprintf_s(wchar_t (&buffer)[N], const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vswprintf_s(buffer, N, format, args);
  va_end(args);
  return result;
}
template <std::size_t N>
int _snwprintf_s(wchar_t (&buffer)[N], std::size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnwprintf_s(buffer, N, count, format, args);
  va_end(args);
  return result;
}
template <std::size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return result;
}
template <std::size_t N>
int _snprintf_s(char (&buffer)[N], std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnprintf_s(buffer, N, count, format, args);
  va_end(args);
  return result;
}

namespace pal {

// Appends the formatted text to out; false (out unchanged) for an invalid
// format or a null format.
bool vformat_to(std::wstring& out, const wchar_t* format, va_list args);
bool vformat_to(std::string& out, const char* format, va_list args);

// The formatted text, of any length; empty for an invalid format.
std::wstring vformat(const wchar_t* format, va_list args);
std::string vformat(const char* format, va_list args);
std::wstring format(const wchar_t* format, ...);
std::string format(const char* format, ...);

}  // namespace pal
