/*
 * Turns the engine's candidate lists, coded in code page 932, into Unicode text without spacing so
 * that it can be compared with the sample text, and encodes such text as UTF-8.
 */
#include "ocr/engines/tests/engine_support.h"

#include <iconv.h>

#include <algorithm>

namespace fvocr_test {
namespace {

char32_t unicode_of(unsigned short code) {
  if (code < 0x80) return code;
  unsigned char in[2] = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
  // Stays 0 when the code has no conversion, and text_of then keeps a U+0000 in that character's
  // place.
  char32_t out = 0;
  // The byte order is named because plain UTF-32 may put a byte order mark first, which would fill
  // the four bytes of out.
  iconv_t cd = iconv_open("UTF-32LE", "CP932");
  char* inp = reinterpret_cast<char*>(in);
  char* outp = reinterpret_cast<char*>(&out);
  std::size_t inLeft = code < 0x100 ? 1 : 2, outLeft = 4;
  // A single-byte code has 0 as its high byte, so it moves to the front, where iconv reads.
  if (code < 0x100) in[0] = static_cast<unsigned char>(code);
  iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  // Full-width ASCII forms back to ASCII, as the sample text is written.
  if (out >= 0xFF01 && out <= 0xFF5E) out = out - 0xFF01 + 0x21;
  return out;
}

bool spacing(char32_t c) { return c == U' ' || c == U'\n' || c == 0x3000; }

}  // namespace

std::u32string text_of(const _MRX_CandInf* list) {
  std::u32string text;
  for (; list; list = list->next) {
    // Only the first candidate of each node counts; 0x8260 becomes U+FF21, then 'A'.
    const char32_t c = unicode_of(list->cand[0].code);
    if (!spacing(c) && c != 10) text += c;
  }
  return text;
}

std::u32string letters_of(const std::u32string& text) {
  std::u32string out;
  for (char32_t c : text)
    if (!spacing(c)) out += c;
  return out;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  // Lead byte first, then six bits per byte: U+3042 gives E3 81 82.
  for (char32_t c : text) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
    else if (c < 0x10000)
      out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          out += static_cast<char>(0x80 | (c & 0x3F));
    else
      out += static_cast<char>(0xF0 | (c >> 18)), out += static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
          out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace fvocr_test
