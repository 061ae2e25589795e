// The text of a record dump, one line per field, composed only when the
// object's data flag asks for dumps and written as one message.
#pragma once

#include <string>

#include "foundation/log/log_interface.h"
#include "pal/base/types.h"

class RecordDump {
 public:
  // "name = 0x%02X\n", "name = 0x%04X\n", "name = 0x%08X\n", "name = %d\n".
  RecordDump& Hex8(const wchar_t* name, BYTE value) { return Line(L"%s = 0x%02X\n", name, value); }
  RecordDump& Hex16(const wchar_t* name, WORD value) { return Line(L"%s = 0x%04X\n", name, value); }
  RecordDump& Hex32(const wchar_t* name, DWORD value) { return Line(L"%s = 0x%08X\n", name, value); }
  RecordDump& Dec(const wchar_t* name, DWORD value) { return Line(L"%s = %d\n", name, value); }
  // "name: " and the bytes in hex, with or without the line end.
  RecordDump& Bytes(const wchar_t* name, const BYTE* bytes, int count, bool lineEnd = true) {
    m_text += name;
    m_text += L": ";
    m_text += CLogInterface::FormatHexBytes(bytes, count);
    if (lineEnd) m_text += L"\n";
    return *this;
  }
  RecordDump& Text(const std::wstring& text) {
    m_text += text;
    return *this;
  }
  // Narrow characters, each byte one wide character, up to a zero byte.
  static std::wstring Widen(const char* text, std::size_t count) {
    std::wstring wide;
    for (std::size_t i = 0; i < count && text[i] != '\0'; ++i)
      wide += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return wide;
  }

  const std::wstring& str() const { return m_text; }

 private:
  RecordDump& Line(const wchar_t* format, const wchar_t* name, DWORD value) {
    m_text += CLogInterface::Format(format, name, value);
    return *this;
  }

  std::wstring m_text;
};
