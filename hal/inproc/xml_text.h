// Text put into the XML requests the in-process HAL builds.
#pragma once

#include <string>
#include <string_view>

namespace fvinproc {

// The text as XML character data (&, <, >, " and ' as entities). False for
// text that XML cannot carry (control characters other than tab, line feed
// and carriage return, lone surrogates, U+FFFE and U+FFFF).
bool EscapeXmlText(std::wstring_view text, std::wstring& out);

}  // namespace fvinproc
