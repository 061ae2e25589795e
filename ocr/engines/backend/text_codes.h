// Character codes of the engines' candidate lists: Shift_JIS double-byte
// codes (code page 932) for everything, Latin letters, digits and signs as
// their full-width forms, so that every recognised character is one code of
// the same kind; 10 is a line feed and 0x8140 the full-width space.
#pragma once

#include <cstdint>
#include <string>

namespace fvocr {

std::u32string utf8_to_u32(const char* text);

// The Shift_JIS code of a character as the candidate lists carry it: ASCII
// 0x21..0x7E becomes its full-width form (A -> 0x8260), a space 0x8140, a
// line feed 10; 0 when code page 932 has no code for it.
std::uint16_t candidate_code(char32_t c);

// The single-byte character of a code: full-width ASCII forms and the
// full-width space back to ASCII, single-byte codes unchanged; 0 otherwise.
char ascii_of_code(std::uint16_t code);

}  // namespace fvocr
