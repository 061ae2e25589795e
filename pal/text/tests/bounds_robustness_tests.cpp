// Seeded robustness checks of the bounded text functions: random formats,
// sources and byte strings go through the bounded formatting forms, the
// StringCch family and the code-page conversions with destination sizes
// around the exact fit. Every destination is followed by guard elements, so a
// write past the size the call was given shows; results and errors are checked
// against the unbounded form of the same call.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pal/base/errors.h"
#include "pal/base/utf.h"
#include "pal/text/codepage.h"
#include "pal/text/format.h"
#include "pal/text/strsafe.h"

namespace {

// Each randomized test seeds its own engine from kSeed, plus an offset in the later tests, and
// draws its data through FormatGenerator, so a failure message naming the seed and trial is enough
// to reach the same case again. For formats, one generated case holds both the format string and
// the argument list it matches, and the unbounded result becomes the reference from which the
// expected outcome at each destination size is worked out. The string and code-page tests work the
// same way with random text or bytes as input. Calls that write go to a Guarded buffer sized to
// the size under test. The randomized loops stop at the first failing trial, which keeps the log
// to one case.
constexpr std::uint32_t kSeed = 0x5EED7310u;
// Number of elements after the tested size. An overrun of up to this many elements lands in memory
// the buffer owns and is reported as a changed guard.
constexpr std::size_t kGuards = 8;

// Both values are nonzero, so a stray terminator written one past the end changes a guard just as
// a stray character does.
template <typename C>
constexpr C guard_value() {
  if constexpr (sizeof(C) == 1) {
    return static_cast<C>(0xA5);
  } else {
    return static_cast<C>(0x7E57);
  }
}

// size elements for the call, then guard elements that must stay untouched.
template <typename C>
class Guarded {
 public:
  // The usable part is filled with the guard value too, so the buffer starts without a terminator
  // and holds() cannot succeed on leftover zeros. With size 0 the vector still has the guards, so
  // get() returns a real pointer rather than null.
  explicit Guarded(std::size_t size) : size_(size), data_(size + kGuards, guard_value<C>()) {}
  C* get() { return data_.data(); }
  const C* get() const { return data_.data(); }
  C& operator[](std::size_t i) { return data_[i]; }
  std::size_t size() const { return size_; }
  bool guards_intact() const {
    for (std::size_t i = size_; i < data_.size(); ++i)
      if (data_[i] != guard_value<C>()) return false;
    return true;
  }
  // Whether the buffer holds exactly text followed by a terminator.
  bool holds(std::basic_string_view<C> text) const {
    // The terminator has to lie inside the size as well: text of 4 elements needs a size of at
    // least 5. Returning here also keeps the reads below away from the guards.
    if (text.size() >= size_) return false;
    return std::basic_string_view<C>(data_.data(), text.size()) == text && data_[text.size()] == C(0);
  }

 private:
  std::size_t size_;
  std::vector<C> data_;
};

// Makes text readable in failure messages: printable ASCII stays as it is and the rest becomes a
// hexadecimal code, so L"a" followed by U+00E9 prints as a\x{e9}. The braces mark where a code
// ends when a hex digit follows as plain text.
std::string printable(std::wstring_view text) {
  std::ostringstream out;
  for (wchar_t w : text) {
    if (w >= 0x20 && w < 0x7F) {
      out << static_cast<char>(w);
    } else {
      // std::hex stays set on the stream, hence the std::dec after the number.
      out << "\\x{" << std::hex << static_cast<std::uint32_t>(w) << std::dec << "}";
    }
  }
  return out.str();
}

std::string printable(std::string_view text) {
  std::ostringstream out;
  for (char c : text) {
    // Plain char may be signed. Without the cast, bytes from 0x80 up could be negative, and the
    // shift below would index outside the digit table.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out << c;
    } else {
      static const char digits[] = "0123456789ABCDEF";
      // The high four bits pick the first digit and the low four the second: 0xE9 gives 14 and 9,
      // printed as \xE9.
      out << "\\x" << digits[b >> 4] << digits[b & 15];
    }
  }
  return out.str();
}

// ---------------------------------------------------------------------------
// Random formats.
//
// The arguments of every call are the same list: groups of two ints followed
// by one value of a fixed type. A generated format consumes the groups in
// order; each int either feeds a '*' of the group's conversion or is printed
// by an integer conversion of its own, so any format made here matches the
// list it is called with.

struct ArgPack {
  // Two for each of the eight groups; group g owns ints[2 * g] and ints[2 * g + 1].
  int ints[16] = {};
  const wchar_t* wide = nullptr;
  const char* narrow = nullptr;
  int ch = 0;
  int value = 0;
  long long ll = 0;
  std::intptr_t ip = 0;
  double d = 0;
  void* p = nullptr;
};

// The order must be the order in which apply() passes the values, because make() walks the groups
// by number. kGroupCount has to stay last, where it equals the number of groups.
enum Group { kWideText, kNarrowText, kChar, kInt, kLongLong, kPointerSized, kDouble, kPointer, kGroupCount };

// Turns a real variadic call into a va_list for f. The callable comes in as a pointer because
// va_start needs a last named parameter that is neither a reference nor a type changed by the
// default promotions.
template <typename R, typename F>
R with_va(F* f, ...) {
  va_list args;
  va_start(args, f);
  R r = (*f)(args);
  va_end(args);
  return r;
}

// Calls f(va_list) with the pack's arguments in group order.
template <typename R, typename F>
R apply(const ArgPack& a, F f) {
  return with_va<R>(&f, a.ints[0], a.ints[1], a.wide, a.ints[2], a.ints[3], a.narrow, a.ints[4], a.ints[5], a.ch,
                    a.ints[6], a.ints[7], a.value, a.ints[8], a.ints[9], a.ll, a.ints[10], a.ints[11], a.ip,
                    a.ints[12], a.ints[13], a.d, a.ints[14], a.ints[15], a.p);
}

// One generated call: the format, the arguments that match it and the verdict expected from the
// formatter. The text pointers in args refer to the two strings stored beside it.
template <typename C>
struct Case {
  std::basic_string<C> format;
  bool valid = true;
  ArgPack args;
  std::wstring wide_arg;   // storage behind args.wide
  std::string narrow_arg;  // storage behind args.narrow
  std::string description;
};

// Converts one element at a time, so it is only right for ASCII, where a character has the same
// value in both element types.
template <typename C>
std::basic_string<C> widen_ascii(std::string_view s) {
  return std::basic_string<C>(s.begin(), s.end());
}

// Literal text goes into a narrow format as UTF-8, so one character can become up to four elements
// there, while a wide format takes it unchanged.
template <typename C>
std::basic_string<C> encode_text(std::wstring_view w) {
  if constexpr (sizeof(C) == 1) {
    return pal::to_utf8(w);
  } else {
    return std::wstring(w);
  }
}

class FormatGenerator {
 public:
  explicit FormatGenerator(std::mt19937& rng) : rng_(rng) {}

  // Fills the argument pack first, then builds the format as literal, group, literal and so on,
  // ending with a literal. At most one invalid conversion is put in, and it makes the whole format
  // invalid even if valid groups follow it.
  template <typename C>
  Case<C> make() {
    Case<C> c;
    ArgPack& a = c.args;
    // These feed '*' as well. In C a negative '*' width means left-justify with the absolute
    // value, so -12 acts as '-' with width 12, and a negative '*' precision counts as no precision
    // given.
    for (int& i : a.ints) i = pick(-40, 40);
    // One text in four is long, 60 to 300 characters, and the others have at most 12, so both
    // empty text and results well beyond the widths and precisions occur.
    c.wide_arg = random_text(pick(0, 3) == 0 ? pick(60, 300) : pick(0, 12));
    c.narrow_arg = pal::to_utf8(random_text(pick(0, 3) == 0 ? pick(60, 300) : pick(0, 12)));
    // About one text argument in six is null, which sends null through the %s family of
    // conversions; a null argument does not make the format invalid.
    a.wide = pick(0, 5) == 0 ? nullptr : c.wide_arg.c_str();
    a.narrow = pick(0, 5) == 0 ? nullptr : c.narrow_arg.c_str();
    const int chars[] = {'A', 'z', ' ', '%', 0xE9, 0x416, 0x65E5, 0x1F600};
    a.ch = chars[pick(0, 7)];
    // Half of the values are moderate and half are arbitrary 32-bit patterns, so the extremes of
    // int can come up.
    a.value = pick(0, 1) ? pick(-1000000, 1000000) : static_cast<int>(rng_());
    a.ll = static_cast<long long>((static_cast<unsigned long long>(rng_()) << 32) | rng_());
    // The random shift spreads the magnitudes: no shift keeps a full 64-bit value, a shift of 40
    // leaves about 24 significant bits. The sign is kept.
    a.ip = static_cast<std::intptr_t>(a.ll >> pick(0, 40));
    const double doubles[] = {0.0, -0.0, 1.5, -123.456, 1e300, 1e-300, 3.0e10, 0.1};
    a.d = doubles[pick(0, 7)];
    a.p = reinterpret_cast<void*>(static_cast<std::uintptr_t>(a.ll));

    // One format in three stops after a random number of groups, possibly none; the others use all
    // eight.
    const int groups = pick(0, 2) == 0 ? pick(0, kGroupCount) : kGroupCount;
    // Where an invalid conversion goes (a group boundary), if any.
    const int invalid_at = pick(0, 3) == 0 ? pick(0, groups) : -1;
    std::string conversions;
    // Runs once more than there are groups. The extra round adds the closing literal and lets an
    // invalid conversion stand at the very end, when invalid_at equals groups.
    for (int g = 0; g <= groups; ++g) {
      append_literal(c.format);
      if (g == invalid_at) {
        static const char* const bad[] = {"%n", "%Z", "%1$d", "%y", "%k", "%hhs", "%Lc", "%Ip", "%llp", "%I64s", "%"};
        // The upper bound is the last index of the table above, so a change to the table must
        // change it too.
        const char* token = bad[pick(0, 10)];
        // A lone '%' can only end the format; elsewhere it would join the text after it.
        if (std::string_view(token) == "%") {
          c.format += widen_ascii<C>(token);
          conversions += " [lone %]";
          c.valid = false;
          break;
        }
        c.format += widen_ascii<C>(token);
        conversions += std::string(" [") + token + "]";
        c.valid = false;
      }
      if (g == groups) break;
      const std::string piece = group_piece<C>(static_cast<Group>(g));
      c.format += widen_ascii<C>(piece);
      conversions += " " + piece;
    }
    // The description carries what shapes the result, including the '*' values and which text
    // arguments are null, so a failing case can be read straight from the log.
    std::ostringstream d;
    d << "seed " << kSeed << ", " << (sizeof(C) == 1 ? "narrow" : "wide") << " format \"" << printable(c.format)
      << "\" (" << conversions << " ), " << (c.valid ? "valid" : "invalid") << ", wide arg "
      << (a.wide ? std::to_string(c.wide_arg.size()) + " chars" : "null") << ", narrow arg "
      << (a.narrow ? std::to_string(c.narrow_arg.size()) + " bytes" : "null") << ", *-ints";
    for (int i : a.ints) d << " " << i;
    c.description = d.str();
    return c;
  }

  // Both ends are included, so pick(0, 3) == 0 holds one time in four, and lo must not exceed hi.
  // Each call advances the shared engine: adding, removing or reordering calls changes all the
  // data drawn after that point under the same seed.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Gives neither zero nor a surrogate, so text made from it has no embedded terminator and can
  // always be encoded as UTF-8. Values above 0xFFFF are stored in one element, which needs a
  // 32-bit wchar_t.
  wchar_t random_char() {
    switch (pick(0, 5)) {
      case 0:
        return static_cast<wchar_t>(pick(0xA0, 0xFF));
      case 1:
        return static_cast<wchar_t>(pick(0x410, 0x44F));
      case 2:
        return static_cast<wchar_t>(pick(0x4E00, 0x9FFF));
      case 3:
        return static_cast<wchar_t>(pick(0x10000, 0x10FFFF));
      // Cases 4 and 5 both end here, so a third of the characters are visible ASCII. That range
      // includes '%', which callers building a format have to deal with.
      default:
        return static_cast<wchar_t>(pick(0x21, 0x7E));
    }
  }

  std::wstring random_text(int n) {
    std::wstring s;
    for (int i = 0; i < n; ++i) s.push_back(random_char());
    return s;
  }

 private:
  template <typename C>
  void append_literal(std::basic_string<C>& out) {
    const int n = pick(0, 4);
    for (int i = 0; i < n; ++i) {
      // "%%" takes no argument and prints one '%', so it can stand anywhere without shifting the
      // groups.
      if (pick(0, 5) == 0) {
        out += widen_ascii<C>("%%");
      } else {
        wchar_t w = random_char();
        // A single '%' would start a conversion with whatever text comes next and make the format
        // invalid while it is still marked valid.
        if (w == L'%') w = L'#';
        out += encode_text<C>(std::wstring_view(&w, 1));
      }
    }
  }

  // A conversion that prints exactly one int of the group, without any '*', so it uses up one
  // argument and no more.
  std::string own_int() {
    static const char* const forms[] = {"%d", "%i", "%u", "%x", "%X", "%o", "%ld", "%lu", "%hd",
                                        "%hhx", "%I32d", "%#x", "%+d", "% d", "%-5d", "%05d", "%.3d"};
    return forms[pick(0, 16)];
  }

  // Returns the conversions for one group, always using two ints and then the group's value. If a
  // form took a different number, each later conversion would read an argument of the wrong type.
  template <typename C>
  std::string group_piece(Group g) {
    constexpr bool wide = sizeof(C) != 1;
    const char* const* convs = nullptr;
    int count = 0;
    bool alt_ok = false;
    // The meaning of s and S depends on the format: s is text of the format's own width and S is
    // the other width. That is why the _w and _n tables swap them, while ls, ws and hs name the
    // width outright.
    static const char* const wide_text_w[] = {"s", "ls", "ws"};
    static const char* const wide_text_n[] = {"S", "ls", "ws"};
    static const char* const narrow_text_w[] = {"S", "hs"};
    static const char* const narrow_text_n[] = {"s", "hs"};
    static const char* const chars[] = {"c", "C", "hc", "lc", "wc"};
    // The l forms share the int argument because long has 32 bits in the Windows dialect these
    // functions follow.
    static const char* const ints[] = {"d", "i", "u", "x", "X", "o", "ld", "lu", "lx", "hd", "hhu", "I32u"};
    static const char* const longs[] = {"lld", "llu", "I64d", "I64x", "jd", "llX"};
    static const char* const sizes[] = {"zu", "Id", "Iu", "td", "zx"};
    static const char* const floats[] = {"f", "e", "E", "g", "G", "a", "A"};
    static const char* const pointers[] = {"p"};
    switch (g) {
      case kWideText:
        convs = wide ? wide_text_w : wide_text_n;
        // The counts are written by hand and bound the pick below, so each has to match the length
        // of its table.
        count = 3;
        break;
      case kNarrowText:
        convs = wide ? narrow_text_w : narrow_text_n;
        count = 2;
        break;
      case kChar:
        convs = chars;
        count = 5;
        break;
      case kInt:
        convs = ints;
        count = 12;
        alt_ok = true;
        break;
      case kLongLong:
        convs = longs;
        count = 6;
        alt_ok = true;
        break;
      case kPointerSized:
        convs = sizes;
        count = 5;
        break;
      case kDouble:
        convs = floats;
        count = 7;
        alt_ok = true;
        break;
      default:
        convs = pointers;
        count = 1;
        break;
    }
    const std::string conv = convs[pick(0, count - 1)];
    // '#' only where C defines it (octal, hexadecimal, floating point).
    const bool alt_defined = alt_ok && conv.find_first_of("oxXeEfgGaA") != std::string::npos;
    std::string flags;
    if (pick(0, 2) == 0) flags += '-';
    if (pick(0, 3) == 0) flags += '+';
    if (pick(0, 3) == 0) flags += ' ';
    if (alt_defined && pick(0, 2) == 0) flags += '#';
    if (pick(0, 3) == 0) flags += '0';
    // Half of the time there is no width. A width of 0 is written as "0", which a formatter reads
    // as the zero flag.
    const std::string width = pick(0, 1) ? std::to_string(pick(0, 30)) : "";
    const std::string precision = pick(0, 1) ? "." + std::to_string(pick(0, 30)) : "";
    // Four ways to spend the two ints: both on '*', one printed and one as the width, one printed
    // and one as the precision, or both printed. With flags "-", width 12 and conversion "s", the
    // third way gives for instance "%d%-12.*s": the first int is printed, the second is the
    // precision.
    switch (pick(0, 3)) {
      case 0:
        return "%" + flags + "*.*" + conv;
      case 1:
        return own_int() + "%" + flags + "*" + precision + conv;
      case 2:
        return own_int() + "%" + flags + width + ".*" + conv;
      default:
        return own_int() + own_int() + "%" + flags + width + precision + conv;
    }
  }

  std::mt19937& rng_;
};

// Selects the function for the element type. With if constexpr only the matching branch is
// compiled; the other would not accept the pointer type.
template <typename C>
int v_bounded(C* buffer, std::size_t size, const C* format, va_list args) {
  if constexpr (sizeof(C) == 1) {
    return vsprintf_s(buffer, size, format, args);
  } else {
    return vswprintf_s(buffer, size, format, args);
  }
}

template <typename C>
int v_counted_bounded(C* buffer, std::size_t size, std::size_t count, const C* format, va_list args) {
  if constexpr (sizeof(C) == 1) {
    return _vsnprintf_s(buffer, size, count, format, args);
  } else {
    return _vsnwprintf_s(buffer, size, count, format, args);
  }
}

template <typename C>
int v_count(const C* format, va_list args) {
  if constexpr (sizeof(C) == 1) {
    return _vscprintf(format, args);
  } else {
    return _vscwprintf(format, args);
  }
}

// The sizes every bounded call is tried with, for a result of len elements.
std::vector<std::size_t> sizes_around(std::size_t len, FormatGenerator& gen) {
  std::vector<std::size_t> sizes = {0, 1, 2, len, len + 1, len + 2};
  sizes.push_back(static_cast<std::size_t>(gen.pick(0, static_cast<int>(len) + 3)));
  return sizes;
}

// Formats one case without a bound, then repeats it at several sizes through each bounded form and
// compares. The forms differ in what they leave after a result that is too long: nothing for the
// plain _s form, a cut prefix for StringCch, and either one for the counted form depending on its
// count.
template <typename C>
void check_bounded_formats(FormatGenerator& gen, int trial) {
  using View = std::basic_string_view<C>;
  Case<C> c = gen.make<C>();
  const C* fmt = c.format.c_str();
  const std::string what = "trial " + std::to_string(trial) + ", " + c.description;

  std::basic_string<C> ref;
  const bool ok = apply<bool>(c.args, [&](va_list a) { return pal::vformat_to(ref, fmt, a); });
  // The formatter's verdict must match the generator's. A mismatch ends this case, as the
  // expectations below would have no meaning.
  ASSERT_EQ(ok, c.valid) << what;
  const int counted = apply<int>(c.args, [&](va_list a) { return v_count<C>(fmt, a); });
  ASSERT_EQ(counted, ok ? static_cast<int>(ref.size()) : -1) << what;
  // For an invalid format this only steers the choice of sizes; none of the expectations on that
  // path compare against it.
  const std::size_t len = ref.size();

  for (std::size_t size : sizes_around(len, gen)) {
    const std::string at = what + ", size " + std::to_string(size) + ", result length " + std::to_string(len);
    {  // vswprintf_s: all or nothing.
      Guarded<C> buf(size);
      const int r = apply<int>(c.args, [&](va_list a) { return v_bounded<C>(buf.get(), size, fmt, a); });
      EXPECT_TRUE(buf.guards_intact()) << "_s form wrote past the buffer; " << at;
      if (ok && len < size) {
        EXPECT_EQ(r, static_cast<int>(len)) << at;
        EXPECT_TRUE(buf.holds(ref)) << at;
      } else {
        EXPECT_EQ(r, -1) << at;
        // With size 0 there is no element to hold an empty string, and buf[0] would be the first
        // guard.
        if (size > 0) {
          EXPECT_EQ(buf[0], C(0)) << "_s form left no empty string; " << at;
        }
      }
    }
    // The counted form with _TRUNCATE, a count that allows truncation, and
    // a count that does not.
    std::vector<std::size_t> counts = {_TRUNCATE, size, size + 1};
    if (size > 0) {
      counts.push_back(size - 1);
      counts.push_back(static_cast<std::size_t>(gen.pick(0, static_cast<int>(size) - 1)));
    }
    for (std::size_t count : counts) {
      const std::string at_count =
          at + ", count " + (count == _TRUNCATE ? std::string("_TRUNCATE") : std::to_string(count));
      Guarded<C> buf(size);
      const int r =
          apply<int>(c.args, [&](va_list a) { return v_counted_bounded<C>(buf.get(), size, count, fmt, a); });
      EXPECT_TRUE(buf.guards_intact()) << "counted form wrote past the buffer; " << at_count;
      // Nothing may be written here, not even a terminator; the guard check above has already
      // covered that.
      if (size == 0) {
        EXPECT_EQ(r, -1) << at_count;
        continue;
      }
      if (!ok) {
        EXPECT_EQ(r, -1) << at_count;
        EXPECT_EQ(buf[0], C(0)) << at_count;
      } else if (count == _TRUNCATE || count < size) {
        const std::size_t room = count == _TRUNCATE ? size - 1 : count;
        if (len <= room) {
          EXPECT_EQ(r, static_cast<int>(len)) << at_count;
          EXPECT_TRUE(buf.holds(ref)) << at_count;
        } else {
          EXPECT_EQ(r, -1) << at_count;
          // The cut text is kept although the call returns -1. For "abcdef" and size 4, count 2
          // leaves "ab" and _TRUNCATE leaves "abc".
          EXPECT_TRUE(buf.holds(View(ref).substr(0, room))) << "truncated result not kept; " << at_count;
        }
      } else if (len < size) {
        EXPECT_EQ(r, static_cast<int>(len)) << at_count;
        EXPECT_TRUE(buf.holds(ref)) << at_count;
      } else {
        // The count permits more than the buffer can hold, so this is an error and not a cut:
        // "abcdef" with size 4 and count 4 leaves an empty string.
        EXPECT_EQ(r, -1) << at_count;
        EXPECT_EQ(buf[0], C(0)) << at_count;
      }
    }
    // Only the wide form of StringCchVPrintf is checked, so this part is left out for char.
    if constexpr (sizeof(C) != 1) {
      Guarded<wchar_t> buf(size);
      const HRESULT hr =
          apply<HRESULT>(c.args, [&](va_list a) { return StringCchVPrintfW(buf.get(), size, fmt, a); });
      EXPECT_TRUE(buf.guards_intact()) << "StringCchVPrintfW wrote past the buffer; " << at;
      if (size == 0 || !ok) {
        EXPECT_EQ(hr, STRSAFE_E_INVALID_PARAMETER) << at;
        if (size > 0) {
          EXPECT_EQ(buf[0], L'\0') << at;
        }
      } else if (len < size) {
        EXPECT_EQ(hr, S_OK) << at;
        EXPECT_TRUE(buf.holds(ref)) << at;
      } else {
        EXPECT_EQ(hr, STRSAFE_E_INSUFFICIENT_BUFFER) << at;
        // Too long a result reports an error and still keeps the first size - 1 characters, unlike
        // the _s form, which empties the buffer.
        EXPECT_TRUE(buf.holds(View(ref).substr(0, size - 1))) << at;
      }
    }
  }
}

TEST(BoundsRobustness, RandomFormatsNeverWritePastTheBufferAndAgreeWithTheCount) {
  std::mt19937 rng(kSeed);
  FormatGenerator gen(rng);
  for (int trial = 0; trial < 1500; ++trial) {
    check_bounded_formats<wchar_t>(gen, trial);
    check_bounded_formats<char>(gen, trial);
    // An ASSERT in check_bounded_formats returns only from that function, so the loop has to look
    // for failures itself.
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) return;
  }
}

TEST(BoundsRobustness, BoundedFormsRefuseMissingBuffersAndFormats) {
  wchar_t wide[4] = {L'x', L'x', L'x', L'x'};
  char narrow[4] = {'x', 'x', 'x', 'x'};
  // No buffer with size 0 and count 0 is accepted as a request to write nothing, so the result is
  // 0 and not the error value.
  EXPECT_EQ(_snwprintf_s(nullptr, 0, 0, L"%d", 1), 0);
  EXPECT_EQ(_snprintf_s(nullptr, 0, 0, "%d", 1), 0);
  EXPECT_EQ(swprintf_s(nullptr, 4, L"%d", 1), -1);
  // A missing format is refused, but the buffer is usable, so it must be left as an empty string;
  // the 'x' filling makes that visible.
  EXPECT_EQ(swprintf_s(wide, 4, nullptr), -1);
  EXPECT_EQ(wide[0], L'\0');
  EXPECT_EQ(sprintf_s(narrow, 4, nullptr), -1);
  EXPECT_EQ(narrow[0], '\0');
  EXPECT_EQ(_scwprintf(nullptr), -1);
  EXPECT_EQ(StringCchPrintfW(nullptr, 4, L"%d", 1), STRSAFE_E_INVALID_PARAMETER);
  wchar_t big[4] = {L'x', L'x', L'x', L'x'};
  // The claimed size is far larger than the array. The call must refuse on the number alone,
  // before touching the destination.
  EXPECT_EQ(StringCchPrintfW(big, static_cast<std::size_t>(STRSAFE_MAX_CCH) + 1, L"%d", 1),
            STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(big[0], L'x') << "a refused size must not be written to";
}

// ---------------------------------------------------------------------------
// StringCch copy, cat and length.

TEST(BoundsRobustness, StringCchCopyAndCatCutAtTheSizeAndNeverWritePastIt) {
  std::mt19937 rng(kSeed + 1);
  FormatGenerator gen(rng);
  for (int trial = 0; trial < 1500; ++trial) {
    const std::wstring src = gen.random_text(gen.pick(0, 3) == 0 ? gen.pick(30, 200) : gen.pick(0, 10));
    const std::wstring start = gen.random_text(gen.pick(0, 12));
    const std::string what = "seed " + std::to_string(kSeed + 1) + ", trial " + std::to_string(trial) +
                             ", source \"" + printable(src) + "\", destination holding \"" + printable(start) + "\"";
    // Sizes around three fits: the source alone for the copy, the joined text for the cat, and
    // start.size() + 1, where the existing text fills the buffer and nothing can be added.
    std::vector<std::size_t> sizes = {0, 1, 2, src.size(), src.size() + 1, src.size() + 2,
                                      start.size() + src.size(), start.size() + src.size() + 1,
                                      start.size() + src.size() + 2, start.size() + 1};
    for (std::size_t size : sizes) {
      const std::string at = what + ", size " + std::to_string(size);
      {
        Guarded<wchar_t> buf(size);
        const HRESULT hr = StringCchCopyW(buf.get(), size, src.c_str());
        EXPECT_TRUE(buf.guards_intact()) << "copy wrote past the buffer; " << at;
        if (size == 0) {
          EXPECT_EQ(hr, STRSAFE_E_INVALID_PARAMETER) << at;
        } else if (src.size() < size) {
          EXPECT_EQ(hr, S_OK) << at;
          EXPECT_TRUE(buf.holds(src)) << at;
        } else {
          EXPECT_EQ(hr, STRSAFE_E_INSUFFICIENT_BUFFER) << at;
          EXPECT_TRUE(buf.holds(std::wstring_view(src).substr(0, size - 1))) << at;
        }
      }
      {
        Guarded<wchar_t> buf(size);
        // Also false for size 0, so that case expects the same refusal as a destination without a
        // terminator.
        const bool terminated = start.size() < size;
        if (terminated) {
          std::copy(start.begin(), start.end(), buf.get());
          buf[start.size()] = L'\0';
        } else {
          // No terminator within size: every element holds text.
          for (std::size_t i = 0; i < size; ++i) buf[i] = L'q';
        }
        const HRESULT hr = StringCchCatW(buf.get(), size, src.c_str());
        EXPECT_TRUE(buf.guards_intact()) << "cat wrote past the buffer; " << at;
        const std::wstring joined = start + src;
        if (!terminated) {
          EXPECT_EQ(hr, STRSAFE_E_INVALID_PARAMETER) << at;
        } else if (joined.size() < size) {
          EXPECT_EQ(hr, S_OK) << at;
          EXPECT_TRUE(buf.holds(joined)) << at;
        } else {
          EXPECT_EQ(hr, STRSAFE_E_INSUFFICIENT_BUFFER) << at;
          // The cat appends what fits and reports the cut: "ab" plus "cdef" in size 5 leaves
          // "abcd".
          EXPECT_TRUE(buf.holds(std::wstring_view(joined).substr(0, size - 1))) << at;
        }
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(BoundsRobustness, StringCchReadsNoFurtherThanTheSize) {
  // Destinations and strings without a terminator in exactly-sized heap
  // blocks, so that a read past the size shows under the address sanitizer.
  std::mt19937 rng(kSeed + 2);
  FormatGenerator gen(rng);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t size = static_cast<std::size_t>(gen.pick(1, 40));
    const std::string what = "seed " + std::to_string(kSeed + 2) + ", trial " + std::to_string(trial) + ", size " +
                             std::to_string(size);
    auto block = std::make_unique<wchar_t[]>(size);
    // random_char() never returns zero, so the block has no terminator anywhere.
    for (std::size_t i = 0; i < size; ++i) block[i] = gen.random_char();
    const std::wstring before(block.get(), size);
    EXPECT_EQ(StringCchCatW(block.get(), size, L"abc"), STRSAFE_E_INVALID_PARAMETER) << what;
    EXPECT_EQ(std::wstring(block.get(), size), before) << "refused cat changed the destination; " << what;

    // A start value no block here could have as its length, so the 0 expected below must have been
    // written by the refused call.
    std::size_t length = 12345;
    EXPECT_EQ(StringCchLengthW(block.get(), size, &length), STRSAFE_E_INVALID_PARAMETER) << what;
    EXPECT_EQ(length, 0u) << what;
    // A source without a terminator is read only as far as it can be copied.
    std::vector<wchar_t> dest(size + kGuards, guard_value<wchar_t>());
    EXPECT_EQ(StringCchCopyW(dest.data(), size, block.get()), STRSAFE_E_INSUFFICIENT_BUFFER) << what;
    EXPECT_EQ(std::wstring(dest.data()), before.substr(0, size - 1)) << what;
    for (std::size_t i = size; i < dest.size(); ++i) EXPECT_EQ(dest[i], guard_value<wchar_t>()) << what;

    // This is now the only terminator, so the length must come out as size - 1, the longest a
    // string of this size can have.
    block[size - 1] = L'\0';
    EXPECT_EQ(StringCchLengthW(block.get(), size, &length), S_OK) << what;
    EXPECT_EQ(length, std::wcslen(block.get())) << what;
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(BoundsRobustness, StringCchRefusesSizesAboveTheLimitWithoutWriting) {
  // Holds "a" with two marked elements behind it. Either call below would overwrite dest[2] if it
  // started to write before checking the size.
  wchar_t dest[4] = {L'a', L'\0', L'x', L'x'};
  const std::size_t too_big = static_cast<std::size_t>(STRSAFE_MAX_CCH) + 1;
  EXPECT_EQ(StringCchCopyW(dest, too_big, L"long source text"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchCatW(dest, too_big, L"long source text"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(dest[0], L'a');
  EXPECT_EQ(dest[2], L'x');
  std::size_t length = 99;
  EXPECT_EQ(StringCchLengthW(L"abc", too_big, &length), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(StringCchLengthW(nullptr, 4, &length), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchCopyW(dest, 0, L"abc"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(dest[0], L'a');
  EXPECT_EQ(StringCchCatW(dest, 4, nullptr), STRSAFE_E_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Code pages.

const UINT kPages[] = {CP_ACP, CP_UTF8, 932, 1251, 1252};

// Mixes pieces that suit one page and are malformed in another. Each piece adds at least one byte,
// so the result is never empty and its length is always a usable count.
std::string random_bytes(FormatGenerator& gen) {
  std::string out;
  const int pieces = gen.pick(1, 16);
  for (int i = 0; i < pieces; ++i) {
    switch (gen.pick(0, 4)) {
      case 0:  // any byte
        out.push_back(static_cast<char>(gen.pick(0, 255)));
        break;
      case 1: {  // a well-formed UTF-8 character
        const wchar_t w = gen.random_char();
        out += pal::to_utf8(std::wstring_view(&w, 1));
        break;
      }
      case 2: {  // a 932 lead byte and a possible trail byte
        const int lead = gen.pick(0, 1) ? gen.pick(0x81, 0x9F) : gen.pick(0xE0, 0xFC);
        out.push_back(static_cast<char>(lead));
        // Four times in five a second byte follows; otherwise the lead byte is left to pair with
        // whatever the next piece begins with, or with nothing at the end.
        if (gen.pick(0, 4)) out.push_back(static_cast<char>(gen.pick(0x40, 0xFC)));
        break;
      }
      case 3: {  // UTF-8 of a surrogate, an overlong form, a value above U+10FFFF or a cut sequence
        static const char* const bad[] = {"\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xE6\x97", "\xF0\x9F\x98",
                                          "\xEF\xBF\xBF", "\xBF", "\xFE"};
        out += bad[gen.pick(0, 7)];
        break;
      }
      default:
        out.push_back(static_cast<char>(gen.pick(0x20, 0x7E)));
        break;
    }
  }
  return out;
}

// Mixes ordinary characters with ones a page may lack and with values that are not valid
// characters. Each round adds one element, so the result is never empty.
std::wstring random_wide(FormatGenerator& gen) {
  std::wstring out;
  const int n = gen.pick(1, 16);
  for (int i = 0; i < n; ++i) {
    switch (gen.pick(0, 7)) {
      case 0:
        out.push_back(static_cast<wchar_t>(gen.pick(0xD800, 0xDFFF)));  // lone surrogate
        break;
      case 1: {
        const wchar_t specials[] = {0xFFFF, 0xFFFE, 0xFFFD, 0x110000, 0x7FFFFFFF, 0x30FB, 0xF8F0, 0x80};
        out.push_back(specials[gen.pick(0, 7)]);
        break;
      }
      case 2:
        out.push_back(static_cast<wchar_t>(gen.pick(0x3040, 0x30FF)));  // kana
        break;
      case 3:
        out.push_back(static_cast<wchar_t>(gen.pick(0xFF61, 0xFF9F)));  // half-width kana
        break;
      case 4:
        out.push_back(static_cast<wchar_t>(gen.pick(0x2000, 0x2FFF)));  // symbols
        break;
      default:
        out.push_back(gen.random_char());
        break;
    }
  }
  return out;
}

// True for a value UTF-8 can encode: 0xD7FF and 0xE000 pass, 0xD800 to 0xDFFF and 0x110000 do not.
// The unsigned cast turns a negative wchar_t into a large number, which is refused too.
bool valid_scalar(wchar_t w) {
  const auto c = static_cast<std::uint32_t>(w);
  return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

TEST(BoundsRobustness, MultiByteToWideCharSizeQueryMatchesTheConversion) {
  std::mt19937 rng(kSeed + 3);
  FormatGenerator gen(rng);
  for (int trial = 0; trial < 1500; ++trial) {
    std::string bytes = random_bytes(gen);
    const bool terminated = gen.pick(0, 3) == 0;
    if (terminated) {
      // With a length of -1 the call stops at the first zero byte, so zeros inside would make it
      // convert less than the reference does. Without -1 they stay and are converted as data.
      std::erase(bytes, '\0');
      if (bytes.empty()) bytes = "a";
    }
    const int cb = terminated ? -1 : static_cast<int>(bytes.size());
    for (UINT page : kPages) {
      for (DWORD flags : {0u, MB_ERR_INVALID_CHARS}) {
        const std::string what = "seed " + std::to_string(kSeed + 3) + ", trial " + std::to_string(trial) +
                                 ", page " + std::to_string(page) + ", flags " + std::to_string(flags) + ", bytes \"" +
                                 printable(bytes) + "\"" + (terminated ? " with terminator (-1)" : "");
        // Clears the error first, so the value read afterwards can only come from this call.
        SetLastError(0);
        const int needed = MultiByteToWideChar(page, flags, bytes.c_str(), cb, nullptr, 0);
        const DWORD query_error = GetLastError();
        if (needed == 0) {
          // Without the strict flag, malformed bytes must be replaced and not refused, so a result
          // of 0 is acceptable only when the flag is set.
          EXPECT_NE(flags, 0u) << "lenient conversion failed; " << what;
          EXPECT_EQ(query_error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << what;
          Guarded<wchar_t> buf(64);
          SetLastError(0);
          EXPECT_EQ(MultiByteToWideChar(page, flags, bytes.c_str(), cb, buf.get(), 64), 0) << what;
          EXPECT_EQ(GetLastError(), query_error) << what;
          EXPECT_TRUE(buf.guards_intact()) << what;
          continue;
        }
        // With -1 the terminator is converted and counted, so the reference input includes it:
        // "ab" gives a needed size of 3.
        const std::string with_terminator = terminated ? bytes + '\0' : bytes;
        // The lenient result also serves for the strict flag. Getting here means the strict call
        // accepted the bytes, so nothing had to be replaced. The fallback text makes an
        // unsupported page show as a plain mismatch.
        const std::wstring lenient = pal::multibyte_to_wide(page, with_terminator).value_or(L"<unsupported>");
        for (int size : {needed, needed + 1}) {
          Guarded<wchar_t> buf(static_cast<std::size_t>(size));
          const int r = MultiByteToWideChar(page, flags, bytes.c_str(), cb, buf.get(), size);
          EXPECT_TRUE(buf.guards_intact()) << "wrote past the buffer; size " << size << "; " << what;
          EXPECT_EQ(r, needed) << "size " << size << "; " << what;
          EXPECT_EQ(std::wstring(buf.get(), static_cast<std::size_t>(needed)), lenient)
              << "size " << size << "; " << what;
          if (terminated) {
            EXPECT_EQ(buf[static_cast<std::size_t>(needed) - 1], L'\0') << what;
          }
        }
        // When needed is 1, one short would be size 0, which asks for the size instead of testing
        // a buffer that is too small.
        if (needed > 1) {
          const auto size = static_cast<std::size_t>(needed - 1);
          Guarded<wchar_t> buf(size);
          SetLastError(0);
          EXPECT_EQ(MultiByteToWideChar(page, flags, bytes.c_str(), cb, buf.get(), needed - 1), 0) << what;
          EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << "one short; " << what;
          EXPECT_TRUE(buf.guards_intact()) << "one short wrote past the buffer; " << what;
        }
        // What strict UTF-8 accepts goes back to the very same bytes.
        if (flags == MB_ERR_INVALID_CHARS && (page == CP_UTF8 || page == CP_ACP)) {
          // The length is passed explicitly, so a terminator in the text is converted as data and
          // the result can be compared with with_terminator. If the call fails, again stays empty
          // and the comparison reports it.
          const int back = WideCharToMultiByte(page, WC_ERR_INVALID_CHARS, lenient.data(), needed, nullptr, 0,
                                               nullptr, nullptr);
          std::string again(static_cast<std::size_t>(back > 0 ? back : 0), '\0');
          if (back > 0)
            WideCharToMultiByte(page, WC_ERR_INVALID_CHARS, lenient.data(), needed, again.data(), back, nullptr,
                                nullptr);
          EXPECT_EQ(printable(again), printable(with_terminator)) << "UTF-8 round trip; " << what;
        }
        // Every byte of the single-byte pages comes back unchanged.
        if (page == 1251 || page == 1252) {
          EXPECT_EQ(printable(pal::wide_to_multibyte(page, lenient).value_or("")), printable(with_terminator))
              << what;
        }
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(BoundsRobustness, WideCharToMultiByteSizeQueryMatchesTheConversion) {
  std::mt19937 rng(kSeed + 4);
  FormatGenerator gen(rng);
  for (int trial = 0; trial < 1500; ++trial) {
    std::wstring text = random_wide(gen);
    const bool terminated = gen.pick(0, 3) == 0;
    if (terminated) std::erase(text, L'\0');
    const int cch = terminated ? -1 : static_cast<int>(text.size());
    bool any_invalid = false;
    for (wchar_t w : text) any_invalid = any_invalid || !valid_scalar(w);
    for (UINT page : kPages) {
      const bool plain_utf8 = page == CP_UTF8;
      const bool utf8 = plain_utf8 || page == CP_ACP;
      std::vector<DWORD> flag_sets = {0u};
      // Each kind of page gets the flag that applies to it: refusing invalid characters for UTF-8,
      // and refusing near matches for the table-based pages.
      flag_sets.push_back(utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS);
      for (DWORD flags : flag_sets) {
        for (bool with_default : {false, true}) {
          // CP_UTF8 accepts neither a default character nor a used-default pointer, so it runs
          // once per flag set and used_ptr is null for it.
          if (plain_utf8 && with_default) continue;
          const char default_char = '*';
          const char* def = with_default ? &default_char : nullptr;
          const std::string what = "seed " + std::to_string(kSeed + 4) + ", trial " + std::to_string(trial) +
                                   ", page " + std::to_string(page) + ", flags " + std::to_string(flags) +
                                   (with_default ? ", default '*'" : "") + ", text \"" + printable(text) + "\"" +
                                   (terminated ? " with terminator (-1)" : "");
          // 7 is neither TRUE nor FALSE, so the check below shows that the size query itself wrote
          // the flag.
          BOOL used_query = 7;
          BOOL* used_ptr = plain_utf8 ? nullptr : &used_query;
          SetLastError(0);
          const int needed = WideCharToMultiByte(page, flags, text.c_str(), cch, nullptr, 0, def, used_ptr);
          // Failure is expected exactly when a UTF-8 page is strict and the text holds a surrogate
          // or an out-of-range value. All other combinations have to succeed, with replacements
          // where needed.
          const bool must_fail = utf8 && (flags & WC_ERR_INVALID_CHARS) != 0 && any_invalid;
          if (must_fail) {
            EXPECT_EQ(needed, 0) << what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << what;
            Guarded<char> buf(64);
            EXPECT_EQ(WideCharToMultiByte(page, flags, text.c_str(), cch, buf.get(), 64, def, used_ptr), 0) << what;
            EXPECT_TRUE(buf.guards_intact()) << what;
            continue;
          }
          ASSERT_GT(needed, 0) << "error " << GetLastError() << "; " << what;
          if (used_ptr) {
            EXPECT_TRUE(used_query == TRUE || used_query == FALSE) << what;
          }
          const std::wstring with_terminator = terminated ? text + L'\0' : text;
          for (int size : {needed, needed + 1}) {
            Guarded<char> buf(static_cast<std::size_t>(size));
            BOOL used = 7;
            const int r = WideCharToMultiByte(page, flags, text.c_str(), cch, buf.get(), size, def,
                                              plain_utf8 ? nullptr : &used);
            EXPECT_TRUE(buf.guards_intact()) << "wrote past the buffer; size " << size << "; " << what;
            EXPECT_EQ(r, needed) << "size " << size << "; " << what;
            if (used_ptr) {
              // The conversion must report the same use of a default character as the size query
              // did.
              EXPECT_EQ(used, used_query) << what;
            }
            if (terminated) {
              EXPECT_EQ(buf[static_cast<std::size_t>(needed) - 1], '\0') << what;
            }
            // The reference conversion is called without a default character, so when '*' is given
            // there is nothing to compare the bytes with; size, guards and flag are still checked.
            if (!with_default) {
              const std::string lenient = pal::wide_to_multibyte(page, with_terminator).value_or("<unsupported>");
              EXPECT_EQ(printable(std::string_view(buf.get(), static_cast<std::size_t>(needed))), printable(lenient))
                  << what;
            }
          }
          if (needed > 1) {
            // One byte too few, which for UTF-8 can fall inside a multi-byte character; the call
            // must still fail without going past the end.
            Guarded<char> buf(static_cast<std::size_t>(needed - 1));
            SetLastError(0);
            EXPECT_EQ(WideCharToMultiByte(page, flags, text.c_str(), cch, buf.get(), needed - 1, def, used_ptr), 0)
                << what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << "one short; " << what;
            EXPECT_TRUE(buf.guards_intact()) << "one short wrote past the buffer; " << what;
          }
        }
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(BoundsRobustness, ValidTextRoundTripsThroughUtf8) {
  std::mt19937 rng(kSeed + 5);
  FormatGenerator gen(rng);
  for (int trial = 0; trial < 1500; ++trial) {
    std::wstring text;
    const int n = gen.pick(1, 24);
    for (int i = 0; i < n; ++i) {
      // One character in four comes from the whole range, starting at 1 so that no zero appears;
      // the others follow the usual mix.
      wchar_t w = gen.pick(0, 3) == 0 ? static_cast<wchar_t>(gen.pick(1, 0x10FFFF)) : gen.random_char();
      // The wide range can hit a surrogate, which strict conversion refuses, so it is replaced by
      // 0xFFFF, a value that must survive the trip.
      if (!valid_scalar(w)) w = 0xFFFF;
      text.push_back(w);
    }
    const std::string what = "seed " + std::to_string(kSeed + 5) + ", trial " + std::to_string(trial) + ", text \"" +
                             printable(text) + "\"";
    for (UINT page : {CP_UTF8, CP_ACP}) {
      const int cb = WideCharToMultiByte(page, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
      ASSERT_GT(cb, 0) << what;
      std::string bytes(static_cast<std::size_t>(cb), '\0');
      ASSERT_EQ(WideCharToMultiByte(page, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    bytes.data(), cb, nullptr, nullptr),
                cb)
          << what;
      const int cch = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), cb, nullptr, 0);
      // One wchar_t holds a whole character, so the count returns to the original length: U+1F600
      // becomes four bytes and then one element again.
      ASSERT_EQ(cch, static_cast<int>(text.size())) << what;
      std::wstring back(static_cast<std::size_t>(cch), L'\0');
      ASSERT_EQ(MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), cb, back.data(), cch), cch) << what;
      // Compared in printable form so that a mismatch shows readable codes in the log.
      EXPECT_EQ(printable(back), printable(text)) << what;
    }
  }
}

}  // namespace
