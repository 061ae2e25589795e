/*
 * Checks and escapes in one pass, so a forbidden character ends the call with false while `out`
 * already holds the text before it.
 */
#include "hal/inproc/xml_text.h"
#include <cstdint>

namespace fvinproc {

bool EscapeXmlText(std::wstring_view text, std::wstring& out) {
  out.clear();
  out.reserve(text.size());
  for (const wchar_t c : text) {
    const auto u = static_cast<std::uint32_t>(c);
    // Surrogates, D800 to DFFF, fall between the ranges and are refused.
    const bool allowed = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) ||
                         (u >= 0xE000 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0x10FFFF);
    if (!allowed) return false;
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default: out += c;
    }
  }
  return true;
}

}  // namespace fvinproc
