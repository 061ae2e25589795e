/*
 * Formats printf-style text by the rules of the Windows run-time library, for narrow and wide
 * output alike. format_impl walks the format string: parse_spec reads one conversion into a Spec,
 * then a put_ function takes the argument and makes the text. Numbers are printed by the C library
 * through c_print, while strings and characters are converted here. The arguments are consumed in
 * order from a copy of the caller's va_list, so each conversion has to read the type that its
 * length modifier calls for. An unsupported conversion fails the whole call, and the callers then
 * get an empty result, false or -1.
 */
#include "pal/text/format.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <type_traits>

#include "pal/base/utf.h"

namespace pal {

namespace {

// Length modifiers of the Windows run-time library.
enum class Length { none, hh, h, l, ll, long_double, i32, i64, pointer_size, w, z, j, t };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Length length = Length::none;
  char conversion = 0;
};

// A va_list in a struct, so that helpers can take it by reference on every
// ABI (on some the list is an array type).
struct Args {
  va_list list;
};

// Numbers are printed in the C locale whatever the process selected, as the
// Windows run-time library does for a program that never calls setlocale.
class CLocaleScope {
 public:
  // uselocale switches the calling thread only. The C locale object is made once and kept; if that
  // fails, previous_ stays null and the locale is left alone. Without the switch a locale with a
  // decimal comma would print 1.5 as 1,5.
  CLocaleScope() {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale) previous_ = uselocale(c_locale);
  }
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

// Prints one numeric conversion with the C library; the text is ASCII.
template <typename T>
bool c_print(std::string& text, const Spec& spec, const char* modifier, T value) {
  char format[24];
  char* p = format;
  *p++ = '%';
  if (spec.left) *p++ = '-';
  if (spec.plus) *p++ = '+';
  if (spec.space) *p++ = ' ';
  if (spec.alt) *p++ = '#';
  if (spec.zero) *p++ = '0';
  *p++ = '*';
  *p++ = '.';
  *p++ = '*';
  for (const char* m = modifier; *m;) *p++ = *m++;
  *p++ = spec.conversion;
  *p = '\0';
  char small[128];
  // A precision of -1 passed through .* counts as no precision in C, so one format shape serves
  // both cases. Text that does not fit small is printed again at the size n reports, plus one for
  // the terminator, which is cut off afterwards.
  int n = std::snprintf(small, sizeof small, format, spec.width, spec.precision, value);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(n));
    return true;
  }
  text.resize(static_cast<std::size_t>(n) + 1);
  n = std::snprintf(text.data(), text.size(), format, spec.width, spec.precision, value);
  if (n < 0) return false;
  text.resize(static_cast<std::size_t>(n));
  return true;
}

// The length of the longest prefix of s[0, n) that ends on a whole UTF-8
// sequence, so that a precision never cuts a character in two.
std::size_t utf8_whole_prefix(const char* s, std::size_t n) {
  // Steps back over continuation bytes to the lead byte and compares the length it announces with
  // the bytes present. With the first two bytes of E2 82 AC, back is 1 and need is 3, so 2 < 3
  // drops both and the result is 0. Bytes without a lead byte in reach are left for the decoder.
  std::size_t back = 0;
  while (back < n && back < 3 && (static_cast<unsigned char>(s[n - 1 - back]) & 0xC0) == 0x80) ++back;
  if (back == n) return n;
  const auto lead = static_cast<unsigned char>(s[n - 1 - back]);
  const std::size_t need = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
  return back + 1 < need ? n - 1 - back : n;
}

template <typename C>
void append_ascii(std::basic_string<C>& out, std::string_view text) {
  if constexpr (std::is_same_v<C, char>) {
    out.append(text);
  } else {
    for (char ch : text) out.push_back(static_cast<C>(static_cast<unsigned char>(ch)));
  }
}

template <typename C>
void append_padded(std::basic_string<C>& out, const Spec& spec, std::basic_string_view<C> body) {
  // Width counts units of C, hence bytes in narrow output: é with width 3 gets one space there and
  // two in wide output. The zero flag is not looked at here.
  const std::size_t pad = spec.width > 0 && static_cast<std::size_t>(spec.width) > body.size()
                              ? static_cast<std::size_t>(spec.width) - body.size()
                              : 0;
  if (!spec.left) out.append(pad, static_cast<C>(' '));
  out.append(body);
  if (spec.left) out.append(pad, static_cast<C>(' '));
}

// Whether a %s or %c conversion takes wide text; false with ok cleared for a
// length modifier that does not apply.
template <typename C>
bool takes_wide_text(const Spec& spec, bool& ok) {
  // With no modifier a lower-case s or c takes text of the same kind as the output and the
  // upper-case form takes the other kind; h, l and w settle it whatever the case.
  constexpr bool wide_output = std::is_same_v<C, wchar_t>;
  const bool upper = spec.conversion == 'S' || spec.conversion == 'C';
  switch (spec.length) {
    case Length::none:
      return upper ? !wide_output : wide_output;
    case Length::h:
      return false;
    case Length::l:
    case Length::w:
      return true;
    default:
      ok = false;
      return false;
  }
}

template <typename C>
bool put_string(std::basic_string<C>& out, const Spec& spec, Args& args) {
  bool ok = true;
  const bool wide = takes_wide_text<C>(spec, ok);
  if (!ok) return false;
  const bool limited = spec.precision >= 0;
  const auto limit = static_cast<std::size_t>(spec.precision);
  std::basic_string<C> body;
  if (wide) {
    const wchar_t* text = va_arg(args.list, const wchar_t*);
    if (!text) text = L"(null)";
    // The bounded length never reads past limit characters, so with a precision the text needs no
    // terminator.
    const std::size_t n = limited ? wcsnlen(text, limit) : std::wcslen(text);
    if constexpr (std::is_same_v<C, wchar_t>) {
      body.assign(text, n);
    } else if (!limited) {
      body = to_utf8(std::wstring_view(text, n));
    } else {
      // The precision counts output bytes; whole characters only.
      for (std::size_t i = 0; i < n; ++i) {
        // Stops before a character that does not fit: aé with precision 2 has 1 + 2 > 2 at é and
        // gives a. Looking at no more than limit characters is enough, since each one gives at
        // least one byte.
        std::string one = to_utf8(std::wstring_view(text + i, 1));
        if (body.size() + one.size() > limit) break;
        body += one;
      }
    }
  } else {
    const char* text = va_arg(args.list, const char*);
    if (!text) text = "(null)";
    std::size_t n = limited ? strnlen(text, limit) : std::strlen(text);
    if constexpr (std::is_same_v<C, char>) {
      body.assign(text, n);
    } else {
      // Only a text cut by the limit can end inside a character. The limit counts source bytes
      // here: éé with precision 3 is read as C3 A9 C3, shortened to C3 A9 and gives one é.
      if (limited && n == limit) n = utf8_whole_prefix(text, n);
      body = from_utf8(std::string_view(text, n));
      if (limited && body.size() > limit) body.resize(limit);
    }
  }
  append_padded<C>(out, spec, body);
  return true;
}

template <typename C>
bool put_char(std::basic_string<C>& out, const Spec& spec, Args& args) {
  bool ok = true;
  const bool wide = takes_wide_text<C>(spec, ok);
  if (!ok) return false;
  // A char arrives promoted to int, and a wide character is read as an int too. The body is built
  // with an explicit length of 1, so a zero character is written and does not end the text.
  const int value = va_arg(args.list, int);
  std::basic_string<C> body;
  if (wide) {
    const auto ch = static_cast<wchar_t>(value);
    if constexpr (std::is_same_v<C, wchar_t>) {
      body.assign(1, ch);
    } else {
      body = to_utf8(std::wstring_view(&ch, 1));
    }
  } else {
    const auto ch = static_cast<char>(value);
    if constexpr (std::is_same_v<C, char>) {
      body.assign(1, ch);
    } else {
      body = from_utf8(std::string_view(&ch, 1));
    }
  }
  append_padded<C>(out, spec, body);
  return true;
}

bool is_signed_conversion(char c) { return c == 'd' || c == 'i'; }

// Reads the argument at the size its modifier means on Windows and widens it to 64 bits, both with
// and without sign, so that c_print needs only the ll modifier. The unsigned value goes through
// the narrow unsigned type first: -1 gives 4294967295 under %u and ff under %hhx.
bool put_integer(std::string& text, const Spec& spec, Args& args) {
  const bool is_signed = is_signed_conversion(spec.conversion);
  long long s = 0;
  unsigned long long u = 0;
  switch (spec.length) {
    case Length::none:
    // l means the 32-bit long of Windows, so callers must pass an int-sized value for %ld and %lx;
    // a 64-bit one needs ll or I64.
    case Length::l:
    case Length::i32: {
      const int v = va_arg(args.list, int);
      s = v;
      u = static_cast<unsigned int>(v);
      break;
    }
    case Length::hh: {
      const int v = va_arg(args.list, int);
      s = static_cast<signed char>(v);
      u = static_cast<unsigned char>(v);
      break;
    }
    case Length::h: {
      const int v = va_arg(args.list, int);
      s = static_cast<short>(v);
      u = static_cast<unsigned short>(v);
      break;
    }
    case Length::ll:
    case Length::i64:
    case Length::j: {
      const long long v = va_arg(args.list, long long);
      s = v;
      u = static_cast<unsigned long long>(v);
      break;
    }
    case Length::pointer_size:
    case Length::z:
    case Length::t: {
      const std::intptr_t v = va_arg(args.list, std::intptr_t);
      s = v;
      u = static_cast<std::uintptr_t>(v);
      break;
    }
    default:
      return false;
  }
  return is_signed ? c_print(text, spec, "ll", s) : c_print(text, spec, "ll", u);
}

bool put_floating(std::string& text, const Spec& spec, Args& args) {
  switch (spec.length) {
    case Length::none:
    case Length::l:
      return c_print(text, spec, "", va_arg(args.list, double));
    case Length::long_double:
      return c_print(text, spec, "L", va_arg(args.list, long double));
    default:
      return false;
  }
}

bool put_pointer(std::string& text, const Spec& spec, Args& args) {
  if (spec.length != Length::none) return false;
  const auto value = reinterpret_cast<std::uintptr_t>(va_arg(args.list, void*));
  // A fresh Spec keeps the caller's flags and precision out, since a precision would switch off
  // zero padding in C. With 64-bit pointers 0x1234 prints as 0000000000001234; format_impl applies
  // the requested width afterwards.
  Spec digits;
  digits.zero = true;
  digits.width = static_cast<int>(2 * sizeof(void*));
  digits.conversion = 'X';
  return c_print(text, digits, "ll", static_cast<unsigned long long>(value));
}

// Reads a decimal number of a width or precision; false when it overflows.
template <typename C>
bool read_number(const C*& p, int& value) {
  // No digits at all gives 0, which suits a missing width and also %.f, where C takes a lone dot
  // as precision 0. The limit is tested after each digit, so n itself cannot overflow.
  long long n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p - '0');
    if (n > INT_MAX) return false;
    ++p;
  }
  value = static_cast<int>(n);
  return true;
}

template <typename C>
bool parse_length(const C*& p, Length& length) {
  switch (*p) {
    case 'h':
      ++p;
      if (*p == 'h') {
        ++p;
        length = Length::hh;
      } else {
        length = Length::h;
      }
      return true;
    case 'l':
      ++p;
      if (*p == 'l') {
        ++p;
        length = Length::ll;
      } else {
        length = Length::l;
      }
      return true;
    case 'L':
      ++p;
      length = Length::long_double;
      return true;
    case 'w':
      ++p;
      length = Length::w;
      return true;
    case 'z':
      ++p;
      length = Length::z;
      return true;
    case 'j':
      ++p;
      length = Length::j;
      return true;
    case 't':
      ++p;
      length = Length::t;
      return true;
    case 'I':
      ++p;
      if (p[0] == '6' && p[1] == '4') {
        p += 2;
        length = Length::i64;
      } else if (p[0] == '3' && p[1] == '2') {
        p += 2;
        length = Length::i32;
      } else {
        length = Length::pointer_size;
      }
      return true;
    default:
      return true;
  }
}

// Parses the conversion that starts after a '%'; p ends after it.
template <typename C>
bool parse_spec(const C*& p, Spec& spec, Args& args) {
  // Flags may come in any order and repeat. In %010d the first 0 is a flag, the 1 ends the loop
  // and the width is 10.
  for (;; ++p) {
    if (*p == '-') {
      spec.left = true;
    } else if (*p == '+') {
      spec.plus = true;
    } else if (*p == ' ') {
      spec.space = true;
    } else if (*p == '#') {
      spec.alt = true;
    } else if (*p == '0') {
      spec.zero = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    ++p;
    // The arguments are read in the order width, precision, value, as C lays down. A negative
    // width means left alignment, and INT_MIN is refused because its negation overflows.
    int width = va_arg(args.list, int);
    if (width < 0) {
      if (width == INT_MIN) return false;
      spec.left = true;
      width = -width;
    }
    spec.width = width;
  } else if (!read_number(p, spec.width)) {
    return false;
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      const int precision = va_arg(args.list, int);
      spec.precision = precision < 0 ? -1 : precision;
    } else if (!read_number(p, spec.precision)) {
      return false;
    }
  }
  if (!parse_length(p, spec.length)) return false;
  const C c = *p;
  // A format that ends within a conversion fails here, before p could move past the terminator.
  // The ASCII limit makes the cast to char exact.
  if (c == 0 || static_cast<unsigned long>(c) > 0x7F) return false;
  spec.conversion = static_cast<char>(c);
  ++p;
  return true;
}

template <typename C>
bool format_impl(std::basic_string<C>& out, const C* format, Args& args) {
  CLocaleScope c_locale;
  std::string number;
  const C* p = format;
  while (*p) {
    if (*p != '%') {
      const C* start = p;
      while (*p && *p != '%') ++p;
      out.append(start, static_cast<std::size_t>(p - start));
      continue;
    }
    ++p;
    Spec spec;
    if (!parse_spec(p, spec, args)) return false;
    bool ok = true;
    switch (spec.conversion) {
      case '%':
        // A width or flags before the second % have no effect.
        out.push_back(static_cast<C>('%'));
        break;
      case 's':
      case 'S':
        ok = put_string(out, spec, args);
        break;
      case 'c':
      case 'C':
        ok = put_char(out, spec, args);
        break;
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        ok = put_integer(number, spec, args);
        if (ok) append_ascii(out, number);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        ok = put_floating(number, spec, args);
        if (ok) append_ascii(out, number);
        break;
      case 'p':
        ok = put_pointer(number, spec, args);
        if (ok) {
          std::basic_string<C> digits;
          append_ascii(digits, number);
          append_padded<C>(out, spec, digits);
        }
        break;
      default:  // %n, %Z, positional arguments and anything unknown
        // An unknown conversion has to end the whole format: the type of its argument is not
        // known, so the arguments after it could not be found.
        ok = false;
        break;
    }
    if (!ok) return false;
  }
  return true;
}

template <typename C>
bool vformat_to_impl(std::basic_string<C>& out, const C* format, va_list list) {
  if (!format) return false;
  Args args;
  // Working on a copy leaves the caller's list usable. The text is built apart from out, so a
  // failure leaves out as it was and a success appends to it.
  va_copy(args.list, list);
  std::basic_string<C> text;
  const bool ok = format_impl(text, format, args);
  va_end(args.list);
  if (!ok) return false;
  out += text;
  return true;
}

// The common core of the bounded forms; count == size means the whole result
// must fit (vswprintf_s), count < size or _TRUNCATE allow truncation.
template <typename C>
int bounded_format(C* buffer, std::size_t size, std::size_t count, const C* format, va_list list) {
  if (!buffer || size == 0) {
    errno = EINVAL;
    return -1;
  }
  std::basic_string<C> text;
  if (!format || !vformat_to_impl(text, format, list) || text.size() > static_cast<std::size_t>(INT_MAX)) {
    buffer[0] = 0;
    errno = EINVAL;
    return -1;
  }
  // For hello and a size of 4, _TRUNCATE gives room 3, stores hel and returns -1; a count of 2
  // stores he and returns -1; a count of 4 goes on below, empties the buffer and returns -1 with
  // ERANGE. In the truncating cases n stays below size, so the terminator fits.
  if (count == _TRUNCATE || count < size) {
    const std::size_t room = count == _TRUNCATE ? size - 1 : count;
    const std::size_t n = text.size() <= room ? text.size() : room;
    std::memcpy(buffer, text.data(), n * sizeof(C));
    buffer[n] = 0;
    return text.size() <= room ? static_cast<int>(n) : -1;
  }
  if (text.size() >= size) {
    buffer[0] = 0;
    errno = ERANGE;
    return -1;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(C));
  buffer[text.size()] = 0;
  return static_cast<int>(text.size());
}

template <typename C>
int counted_format(const C* format, va_list list) {
  // Formats the text in full just to measure it. The terminator is not counted, so a buffer for
  // the result needs one element more.
  std::basic_string<C> text;
  if (!format || !vformat_to_impl(text, format, list) || text.size() > static_cast<std::size_t>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(text.size());
}

}  // namespace

bool vformat_to(std::wstring& out, const wchar_t* format, va_list args) { return vformat_to_impl(out, format, args); }
bool vformat_to(std::string& out, const char* format, va_list args) { return vformat_to_impl(out, format, args); }

std::wstring vformat(const wchar_t* format, va_list args) {
  std::wstring out;
  // The outcome is dropped: a bad format gives an empty string, just like empty output. vformat_to
  // tells the two apart.
  vformat_to_impl(out, format, args);
  return out;
}

std::string vformat(const char* format, va_list args) {
  std::string out;
  vformat_to_impl(out, format, args);
  return out;
}

std::wstring format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = vformat(format, args);
  va_end(args);
  return out;
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return out;
}

}  // namespace pal

int vswprintf_s(wchar_t* buffer, std::size_t numberOfElements, const wchar_t* format, va_list args) {
  // Passing the size as count asks for the whole result, so a text that is too long is an error
  // and is not cut.
  return pal::bounded_format(buffer, numberOfElements, numberOfElements, format, args);
}

int swprintf_s(wchar_t* buffer, std::size_t numberOfElements, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vswprintf_s(buffer, numberOfElements, format, args);
  va_end(args);
  return result;
}

int _vsnwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format,
                  va_list args) {
  // A null buffer is accepted only together with two zeros; nothing is formatted then, so even a
  // bad format gives 0.
  if (!buffer && sizeOfBuffer == 0 && count == 0) return 0;
  return pal::bounded_format(buffer, sizeOfBuffer, count, format, args);
}

int _snwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnwprintf_s(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return result;
}

int _vscwprintf(const wchar_t* format, va_list args) { return pal::counted_format(format, args); }

int _scwprintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vscwprintf(format, args);
  va_end(args);
  return result;
}

int vsprintf_s(char* buffer, std::size_t numberOfElements, const char* format, va_list args) {
  return pal::bounded_format(buffer, numberOfElements, numberOfElements, format, args);
}

int sprintf_s(char* buffer, std::size_t numberOfElements, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vsprintf_s(buffer, numberOfElements, format, args);
  va_end(args);
  return result;
}

int _vsnprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, va_list args) {
  if (!buffer && sizeOfBuffer == 0 && count == 0) return 0;
  return pal::bounded_format(buffer, sizeOfBuffer, count, format, args);
}

int _snprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnprintf_s(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return result;
}

// counted_format works on a copy, so the same args can be given to vsprintf_s afterwards to fill a
// buffer of this length plus one.
int _vscprintf(const char* format, va_list args) { return pal::counted_format(format, args); }

int _scprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vscprintf(format, args);
  va_end(args);
  return result;
}
