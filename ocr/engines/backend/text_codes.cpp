/*
 * Turns recognised UTF-8 text into the codes of the candidate lists, and such codes back into
 * ASCII. utf8_to_u32 yields the code points that candidate_code takes one at a time; ascii_of_code
 * undoes the full-width mapping for ASCII characters only. The iconv converter is the only state
 * that lasts between calls, and as each thread has its own, no lock is needed.
 */
#include "ocr/engines/backend/text_codes.h"

#include <iconv.h>

#include <cstring>

namespace fvocr {
namespace {

// One converter per thread, opened on first use.
struct ToCp932 {
  iconv_t cd = iconv_open("CP932", "UTF-32LE");
  ~ToCp932() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

}  // namespace

std::u32string utf8_to_u32(const char* text) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (p && *p) {
    char32_t c = *p;
    int extra = 0;
    // The lead byte tells how many continuation bytes follow. E3 81 82 starts as 3 with two to
    // come, grows to 0xC1 and ends as 0x3042.
    if (c >= 0xF0) c &= 0x07, extra = 3;
    else if (c >= 0xE0) c &= 0x0F, extra = 2;
    else if (c >= 0xC0) c &= 0x1F, extra = 1;
    else if (c >= 0x80) c = 0xFFFD;
    ++p;
    for (int i = 0; i < extra; ++i) {
      // The offending byte is not consumed but decoded next as a character of its own, so a
      // terminating zero inside a sequence still ends the text.
      if ((*p & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
    out += c;
  }
  return out;
}

std::uint16_t candidate_code(char32_t c) {
  if (c == U'\n') return 10;
  if (c == U' ' || c == 0x3000) return 0x8140;
  // Code page 932 keeps the full-width straight quotes among its vendor
  // codes; the curly full-width quotes are the forms text uses.
  if (c == U'"') return 0x8168;
  if (c == U'\'') return 0x8166;
  // 'A' (0x41) becomes U+FF21, which the converter turns into 0x8260.
  if (c >= 0x21 && c <= 0x7E) c = c - 0x21 + 0xFF01;
  thread_local ToCp932 converter;
  if (converter.cd == reinterpret_cast<iconv_t>(-1)) return 0;
  unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                         static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
  unsigned char out[4] = {};
  char* inp = reinterpret_cast<char*>(in);
  char* outp = reinterpret_cast<char*>(out);
  std::size_t inLeft = 4, outLeft = sizeof out;
  // Resets the converter, so that nothing from an earlier conversion affects this one.
  iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter.cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) return 0;
  const std::size_t written = sizeof out - outLeft;
  if (written == 1) return out[0];
  if (written == 2) return static_cast<std::uint16_t>(out[0] << 8 | out[1]);
  return 0;
}

char ascii_of_code(std::uint16_t code) {
  if (code < 0x80) return static_cast<char>(code);
  if (code == 0x8140) return ' ';
  // The full-width forms of the ASCII signs, letters and digits, by code.
  static const struct {
    std::uint16_t code;
    char ascii;
  } kSigns[] = {{0x8149, '!'}, {0x8168, '"'}, {0x8194, '#'}, {0x8190, '$'}, {0x8193, '%'}, {0x8195, '&'},
                {0x8166, '\''}, {0x8169, '('}, {0x816A, ')'}, {0x8196, '*'}, {0x817B, '+'}, {0x8143, ','},
                {0x817C, '-'}, {0x8144, '.'}, {0x815E, '/'}, {0x8146, ':'}, {0x8147, ';'}, {0x8183, '<'},
                {0x8181, '='}, {0x8184, '>'}, {0x8148, '?'}, {0x8197, '@'}, {0x816D, '['}, {0x815F, '\\'},
                {0x816E, ']'}, {0x814F, '^'}, {0x8151, '_'}, {0x814D, '`'}, {0x816F, '{'}, {0x8162, '|'},
                {0x8170, '}'}, {0x8160, '~'}};
  if (code >= 0x824F && code <= 0x8258) return static_cast<char>('0' + code - 0x824F);
  if (code >= 0x8260 && code <= 0x8279) return static_cast<char>('A' + code - 0x8260);
  if (code >= 0x8281 && code <= 0x829A) return static_cast<char>('a' + code - 0x8281);
  for (const auto& s : kSigns) {
    if (s.code == code) return s.ascii;
  }
  return 0;
}

}  // namespace fvocr
