// Conversions between the code's wide text (UTF-32 wchar_t), UTF-8 (the
// system's narrow text: file names, environment, the ANSI code page) and
// UTF-16 (char16_t: BSTRs on the wire, UTF-16LE resources, record fields).
// Invalid input is replaced by U+FFFD rather than truncated or dropped.
#pragma once

#include <string>
#include <string_view>

namespace pal {

std::string to_utf8(std::wstring_view text);
std::wstring from_utf8(std::string_view text);
std::u16string to_utf16(std::wstring_view text);
std::wstring from_utf16(std::u16string_view text);

// UTF-16LE bytes (with or without a byte-order mark) to wide text.
std::wstring from_utf16le_bytes(const void* data, std::size_t size);

}  // namespace pal
