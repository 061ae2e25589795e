// Buffer contracts of the registry functions under seeded random inputs.
//
// Every buffer handed to a registry function is followed by guard bytes that
// must survive the call; sizes and errors are checked against a model of what
// was written. Failure messages carry the seed and the case, so a failure can
// be reproduced by running the same seed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pal/registry/registry.h"
#include "pal/registry/tests/reg_test_util.h"

namespace {

using regtest::Key;

// Non-zero on purpose: a stray null terminator, the likeliest overrun, changes the fill and is
// noticed. A stray write of this same value would go unnoticed.
constexpr BYTE kFill = 0xA5;
// Counts elements of the buffer it follows: 16 bytes behind a Guarded, but 16 whole WCHARs behind
// a GuardedName.
constexpr std::size_t kGuard = 16;
constexpr std::size_t kW = sizeof(WCHAR);

// Gives each test its own key, such as
// Software\FvRobust\RegistryRobustness.FailedCallsChangeNothing, so tests do not see each other's
// values. Tests that loop over seeds add the seed as one more path element for the same reason.
std::wstring test_key() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return L"Software\\FvRobust\\" + pal::from_utf8(info->test_suite_name()) + L"." + pal::from_utf8(info->name());
}

// The types whose reads may add a terminator. REG_LINK is not among them, so tail_as_promised()
// expects its tail to be left alone.
bool is_text(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The lower- and upper-case letters the random names use beyond ASCII.
constexpr std::wstring_view kLower = L"\u00e4\u00e9\u00f8\u0436\u03bb";
// Paired with kLower by position: other_case() finds a letter in one and takes the same index from
// the other, so U+0436 at index 3 gives U+0416. A letter added to one must be added to the other
// at the same place.
constexpr std::wstring_view kUpper = L"\u00c4\u00c9\u00d8\u0416\u039b";

// Undoes itself when applied twice, and returns a character without case unchanged. That is why a
// name passed through recase() still folds to the same model_upper().
WCHAR other_case(WCHAR c) {
  if (c >= L'a' && c <= L'z') return static_cast<WCHAR>(c - L'a' + L'A');
  if (c >= L'A' && c <= L'Z') return static_cast<WCHAR>(c - L'A' + L'a');
  if (auto i = kLower.find(c); i != std::wstring_view::npos) return kUpper[i];
  if (auto i = kUpper.find(c); i != std::wstring_view::npos) return kLower[i];
  return c;
}

// Upper-casing of the characters the random names use, where it agrees with
// the registry's folding.
std::wstring model_upper(std::wstring s) {
  for (auto& c : s) {
    // The test for lower case is needed because other_case() works both ways: without it "aB"
    // would become "Ab" instead of "AB".
    if ((c >= L'a' && c <= L'z') || kLower.find(c) != std::wstring_view::npos) c = other_case(c);
  }
  return s;
}

// Keeps failure messages readable when a name has 16383 characters. The limit of 60 counts UTF-8
// bytes, while the number added in parentheses counts the characters of the whole name.
std::string narrow(const std::wstring& s) {
  std::string out = pal::to_utf8(s);
  if (out.size() > 60) out = out.substr(0, 60) + "...(" + std::to_string(s.size()) + " chars)";
  return out;
}

// A byte buffer of `size` usable bytes followed by guard bytes, all filled.
struct Guarded {
  std::vector<BYTE> bytes;
  std::size_t size;
  // The guard also keeps data() non-null when n is 0. A buffer of no bytes is thus tested as a
  // real buffer with size 0, and not mistaken for a size query, which passes a null pointer.
  explicit Guarded(std::size_t n) : bytes(n + kGuard, kFill), size(n) {}
  BYTE* data() { return bytes.data(); }
  bool guard_intact() const {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end(),
                       [](BYTE b) { return b == kFill; });
  }
  // Runs through to the end of the guard, so it covers more than guard_intact(): from 0 it says
  // that nothing was written at all, from n that nothing was written after the first n bytes.
  // `from` must not exceed size + kGuard.
  bool untouched_from(std::size_t from) const {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [](BYTE b) { return b == kFill; });
  }
};

// A WCHAR buffer of `cch` usable characters followed by guard characters.
struct GuardedName {
  std::vector<WCHAR> chars;
  std::size_t cch;
  // The fill lies above 0x10FFFF, the last Unicode code point, so no character of a name can equal
  // it, and neither can a terminator.
  explicit GuardedName(std::size_t n) : chars(n + kGuard, static_cast<WCHAR>(0x5A5A5A5A)), cch(n) {}
  WCHAR* data() { return chars.data(); }
  // Called with cch it checks the guard alone; called with 0 it checks that the call wrote
  // nothing.
  bool untouched_from(std::size_t from) const {
    return std::all_of(chars.begin() + static_cast<std::ptrdiff_t>(from), chars.end(),
                       [](WCHAR c) { return c == static_cast<WCHAR>(0x5A5A5A5A); });
  }
};

// What one value must read back as. The bytes are in WCHAR form for text, even though the store
// keeps text as UTF-8, so comparing them covers the conversion in both directions. Overwriting a
// value changes type and bytes but leaves name alone.
struct Model {
  std::wstring name;  // as first written
  DWORD type = 0;
  std::string bytes;  // as the caller gave them
};

// The source of every random choice. Results depend on the order of the draws, so adding, removing
// or moving one changes every later case of that seed. The distribution's algorithm is left to the
// standard library, so a seed repeats its cases with the same library.
class Rng {
 public:
  explicit Rng(unsigned seed) : gen_(seed) {}
  // Uniform in 0 to n - 1. For n = 0 it answers 0 without drawing, since n - 1 would wrap round to
  // the largest size_t.
  std::size_t below(std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(gen_) : 0; }
  // below(100) gives 0 to 99, so chance(60) holds for 0 to 59, chance(0) for no draw and
  // chance(100) for every one.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  // A valid scalar value, sometimes a null, from several ranges.
  WCHAR text_char() {
    // The ranges follow the lengths of UTF-8: cases 1, 2 and 3 need two, three and four bytes, the
    // default one byte. The default takes both 4 and 5, so printable ASCII comes up in a third of
    // the draws and a null in a sixth.
    switch (below(6)) {
      case 0: return L'\0';
      case 1: return static_cast<WCHAR>(0x80 + below(0x780));
      // Ends at 0xD7FF, just below the surrogates, which have no valid UTF-8 form and so could not
      // come back unchanged from a text value.
      case 2: return static_cast<WCHAR>(0x800 + below(0xD800 - 0x800));
      case 3: return static_cast<WCHAR>(0x10000 + below(0x100000));
      default: return static_cast<WCHAR>(0x20 + below(0x5F));
    }
  }
  std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(below(256));
    return s;
  }
  // A name of letters (a few beyond ASCII), digits and punctuation;
  // backslashes only when allowed (value names may contain them, key names
  // not).
  std::wstring name(std::size_t len, bool backslash) {
    // Holds no null, because names are passed on as C strings and would end there. Beyond ASCII it
    // is limited to the pairs in kLower and kUpper, the letters model_upper() can fold.
    static const std::wstring kChars = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.{}" +
                                       std::wstring(kLower) + std::wstring(kUpper);
    std::wstring s;
    for (std::size_t i = 0; i < len; ++i) {
      // With backslash false no draw is made here, so the same seed gives different names for keys
      // and for values.
      if (backslash && chance(8)) {
        s.push_back(L'\\');
      } else {
        s.push_back(kChars[below(kChars.size())]);
      }
    }
    return s;
  }
  // The same name in another mix of case.
  std::wstring recase(const std::wstring& s) {
    std::wstring out = s;
    for (auto& c : out) {
      // One draw for each character, cased or not. The result may equal the input, for instance
      // when the name has only digits.
      if (chance(50)) c = other_case(c);
    }
    return out;
  }

  // Value data of the given type in the caller's form.
  std::string data_for(DWORD type) {
    std::wstring text;
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ: {
        // The empty text is forced in a quarter of the cases, as 0 to 39 characters alone would
        // seldom produce it.
        std::size_t n = below(4) == 0 ? 0 : below(40);
        for (std::size_t i = 0; i < n; ++i) text.push_back(text_char());
        // Even when this adds nothing, the last random character may itself be a null. Whether a
        // text is terminated must therefore be read from its bytes, as tail_as_promised() does.
        if (chance(60)) text.push_back(L'\0');  // otherwise stored without its terminator
        break;
      }
      case REG_MULTI_SZ: {
        // Zero to three strings of one to eight letters each. With no strings the endings below
        // give a lone null in the first case and empty data in the other two.
        std::size_t parts = below(4);
        for (std::size_t p = 0; p < parts; ++p) {
          std::size_t n = 1 + below(8);
          for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<WCHAR>(L'a' + below(26)));
          text.push_back(L'\0');
        }
        // Properly ended with a second null, or missing it, or missing both.
        switch (below(3)) {
          case 0: text.push_back(L'\0'); break;
          case 1: break;
          default:
            // Removes the last string's own null, so "ab\0" becomes "ab". The check is needed
            // because pop_back() on an empty string is undefined.
            if (!text.empty()) text.pop_back();
        }
        break;
      }
      case REG_DWORD:
      case REG_DWORD_BIG_ENDIAN:
        // Mostly the natural size, otherwise 0 to 8 bytes: a number type may be written with a
        // size that does not suit it, and must be read back byte for byte.
        return random_bytes(chance(85) ? 4 : below(9));
      case REG_QWORD:
        return random_bytes(chance(85) ? 8 : below(12));
      default:
        return random_bytes(below(4) == 0 ? 0 : below(70));
    }
    // The size is a multiple of kW by construction. It has to be, since a text type with a partial
    // WCHAR is refused with ERROR_INVALID_PARAMETER.
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * kW);
  }

 private:
  std::mt19937 gen_;
};

LSTATUS set_value(HKEY key, const std::wstring& name, DWORD type, const std::string& bytes) {
  // The data handed over from a buffer of exactly its size.
  std::vector<BYTE> copy(bytes.begin(), bytes.end());
  // Empty data goes in as a null pointer with size 0, which is accepted; a null pointer with a
  // non-zero size is an error. The copy has no spare bytes behind it, so a memory checker can
  // catch a read past its end.
  return RegSetValueExW(key, name.c_str(), 0, type, copy.empty() ? nullptr : copy.data(),
                        static_cast<DWORD>(copy.size()));
}

// Whether the bytes past the data in a successful read are as promised: left
// alone, except that text not ending in a null WCHAR gets one when the buffer
// has room for it.
bool tail_as_promised(const Guarded& buf, const Model& m) {
  std::size_t n = m.bytes.size();
  bool ends_in_null = false;
  // Data shorter than one WCHAR, and so empty text too, counts as unterminated and gets a null if
  // there is room.
  if (n >= kW) {
    WCHAR last;
    // Copied out because the bytes of a std::string need not be aligned for a WCHAR.
    std::memcpy(&last, m.bytes.data() + n - kW, kW);
    ends_in_null = last == L'\0';
  }
  // The subtraction is unsigned, so call this only after a read that fitted. With 8 bytes of
  // unterminated text and a WCHAR of 4 bytes, a buffer of 12 must hold four zero bytes at 8 to 11;
  // a buffer of 11 lacks the room, and its bytes from 8 on must be untouched.
  if (is_text(m.type) && !ends_in_null && buf.size - n >= kW) {
    for (std::size_t i = 0; i < kW; ++i) {
      if (buf.bytes[n + i] != 0) return false;
    }
    return buf.untouched_from(n + kW);
  }
  return buf.untouched_from(n);
}

// The data sizes to try for a value of `needed` bytes.
std::vector<DWORD> sizes_for(std::size_t needed, Rng& rng) {
  std::vector<DWORD> sizes = {0, 1, 3};
  auto add = [&](std::size_t s) { sizes.push_back(static_cast<DWORD>(s)); };
  // The two conditions keep the unsigned subtraction from wrapping: for an empty value, needed - 1
  // would turn into a buffer size of 0xFFFFFFFF.
  if (needed >= 1) add(needed - 1);
  if (needed >= kW) add(needed - kW);
  add(needed);
  add(needed + 1);
  // With a WCHAR of 4 bytes this is one byte too few for an added terminator, and the next size is
  // exactly enough; the pair checks both sides of that limit.
  add(needed + 3);
  add(needed + kW);
  add(needed + kW + 1);
  add(rng.below(needed + 16));
  std::sort(sizes.begin(), sizes.end());
  // unique() drops equal neighbours, hence the sort before it. For needed = 0 the list shrinks to
  // 0, 1, 3, 4 and 5, plus a random size from 0 to 15 if it is a new one.
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

// Checks reads of one value through RegQueryValueExW with every size of
// sizes_for(), and through RegEnumValueW at `index`.
void check_reads(HKEY key, const Model& m, const std::wstring& asked_name, DWORD index, Rng& rng,
                 const std::string& where) {
  // The caller's `index` must be the value's place in write order. `asked_name` may differ in case
  // from m.name, but enumeration must return m.name exactly as first written.
  const DWORD needed = static_cast<DWORD>(m.bytes.size());

  // Size queries: no data pointer; the size a following read of that size
  // needs.
  DWORD type = 0xFFFF, size = 12345;
  // No model uses the type 0xFFFF, so a type that the call failed to set shows up. It is put back
  // before each further call for the same reason.
  ASSERT_EQ(RegQueryValueExW(key, asked_name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS) << where;
  EXPECT_EQ(type, m.type) << where;
  ASSERT_EQ(size, needed) << where << ": size query";
  type = 0xFFFF;
  // Without a size pointer the call asks for the type alone, and that must succeed too.
  EXPECT_EQ(RegQueryValueExW(key, asked_name.c_str(), nullptr, &type, nullptr, nullptr), ERROR_SUCCESS) << where;
  EXPECT_EQ(type, m.type) << where;

  for (DWORD cap : sizes_for(needed, rng)) {
    std::string at = where + ", buffer of " + std::to_string(cap) + " bytes for " + std::to_string(needed);
    for (int enumerate = 0; enumerate < 2; ++enumerate) {
      std::string how = at + (enumerate ? " (RegEnumValueW)" : " (RegQueryValueExW)");
      Guarded buf(cap);
      DWORD got = cap;
      type = 0xFFFF;
      LSTATUS rc;
      if (enumerate) {
        // Exactly the name and its terminator. As the name fits, an ERROR_MORE_DATA from this call
        // can come only from the data buffer.
        GuardedName name(m.name.size() + 1);
        DWORD cch = static_cast<DWORD>(name.cch);
        rc = RegEnumValueW(key, index, name.data(), &cch, nullptr, &type, buf.data(), &got);
        // Both results go on to the name checks: a data buffer that is too small must not keep the
        // name from being returned. The count goes in with the terminator included and comes out
        // without it.
        ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) << how << ": rc " << rc;
        // The name fits exactly and comes back terminated.
        EXPECT_EQ(cch, m.name.size()) << how;
        EXPECT_EQ(std::wstring(name.data(), m.name.size()), m.name) << how;
        EXPECT_EQ(name.chars[m.name.size()], L'\0') << how;
        EXPECT_TRUE(name.untouched_from(name.cch)) << how << ": wrote past the name buffer";
      } else {
        rc = RegQueryValueExW(key, asked_name.c_str(), nullptr, &type, buf.data(), &got);
      }
      EXPECT_TRUE(buf.guard_intact()) << how << ": wrote past the buffer";
      EXPECT_EQ(type, m.type) << how;
      // A refusal is all or nothing: the full size is reported so that the caller can allocate and
      // ask again, the type is still given, and no part of the data is copied.
      if (cap < needed) {
        EXPECT_EQ(rc, ERROR_MORE_DATA) << how;
        EXPECT_EQ(got, needed) << how << ": the size needed";
        EXPECT_TRUE(buf.untouched_from(0)) << how << ": a refused read wrote data";
      } else {
        // Fatal, because after a failed read the comparisons below would only repeat the same
        // failure in other words.
        ASSERT_EQ(rc, ERROR_SUCCESS) << how;
        EXPECT_EQ(got, needed) << how << ": the size written";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), needed), m.bytes)
            << how << ": data read back differs";
        EXPECT_TRUE(tail_as_promised(buf, m)) << how << ": bytes after the data";
      }
    }
  }
}

// ---------------------------------------------------------------- values

TEST(RegistryRobustness, ReadsOfRandomValuesKeepToTheBufferGiven) {
  // Includes 0x1234, a number outside the named types: the type is kept as a plain number and the
  // data as raw bytes.
  const DWORD kTypes[] = {REG_SZ,    REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD,
                          REG_QWORD, REG_NONE,      REG_DWORD_BIG_ENDIAN,     REG_LINK, 0x1234};
  // Each seed under another root, so the mapped roots are covered as well.
  const std::pair<unsigned, HKEY> kRuns[] = {
      {1u, HKEY_LOCAL_MACHINE}, {7310u, HKEY_CURRENT_USER}, {20240601u, HKEY_CLASSES_ROOT}};
  for (auto [seed, root] : kRuns) {
    Rng rng(seed);
    Key key;
    ASSERT_EQ(regtest::create(root, test_key() + L"\\" + std::to_wstring(seed), key), ERROR_SUCCESS);
    std::vector<Model> models;  // in write order
    // From folded name to position in models. Positions stay valid because this test deletes
    // nothing, and they serve as the enumeration indexes further down.
    std::map<std::wstring, std::size_t> by_fold;
    for (int i = 0; i < 45; ++i) {
      DWORD type = kTypes[rng.below(std::size(kTypes))];
      std::wstring name;
      if (i == 0) {
        name = L"";  // the unnamed value
      } else if (rng.chance(6)) {
        // 16381 to 16383 characters; one more than 16383 is refused.
        name = rng.name(16383 - rng.below(3), true);  // at the limit of value names
      } else {
        name = rng.name(1 + rng.below(30), true);
      }
      std::string bytes = rng.data_for(type);
      std::wstring folded = model_upper(name);
      // Writes under a name already used (in another case) overwrite that value.
      std::wstring written_as = by_fold.count(folded) ? rng.recase(name) : name;
      std::ostringstream where;
      where << "seed " << seed << ", value " << i << " \"" << narrow(written_as) << "\" type " << type << ", "
            << bytes.size() << " bytes";
      ASSERT_EQ(set_value(key.get(), written_as, type, bytes), ERROR_SUCCESS) << where.str();
      auto it = by_fold.find(folded);
      if (it == by_fold.end()) {
        by_fold[folded] = models.size();
        models.push_back(Model{name, type, bytes});
      } else {
        // Mirrors put_value(), whose ON CONFLICT clause updates type and data but not name or seq:
        // the value keeps its first spelling and its place in the enumeration.
        models[it->second].type = type;
        models[it->second].bytes = bytes;
      }
    }

    for (std::size_t i = 0; i < models.size(); ++i) {
      const Model& m = models[i];
      std::ostringstream where;
      where << "seed " << seed << ", value " << i << " \"" << narrow(m.name) << "\" type " << m.type;
      check_reads(key.get(), m, rng.recase(m.name), static_cast<DWORD>(i), rng, where.str());
      // A failed ASSERT in check_reads() leaves just that function, so the test has to stop itself
      // here.
      if (testing::Test::HasFatalFailure()) return;
    }

    // Enumeration ends after the last value, whatever the index.
    for (DWORD index : {static_cast<DWORD>(models.size()), static_cast<DWORD>(models.size() + 1), 0xFFFFFFFFu}) {
      GuardedName name(32);
      DWORD cch = 32, got = 8;
      Guarded buf(8);
      // The index 0xFFFFFFFF guards against sign trouble. value_at() widens it to 64 bits, giving
      // an offset of 4294967295 and not -1, which SQLite would treat as 0 and answer with the
      // first value.
      EXPECT_EQ(RegEnumValueW(key.get(), index, name.data(), &cch, nullptr, nullptr, buf.data(), &got),
                ERROR_NO_MORE_ITEMS)
          << "seed " << seed << ", index " << index;
      EXPECT_EQ(cch, 32u);
      EXPECT_TRUE(name.untouched_from(0) && buf.untouched_from(0)) << "seed " << seed;
    }

    // The key's figures agree with what enumeration hands out.
    DWORD values = 0, max_name = 0, max_data = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &max_name,
                               &max_data, nullptr, nullptr),
              ERROR_SUCCESS);
    std::size_t want_name = 0, want_data = 0;
    for (const Model& m : models) {
      want_name = std::max(want_name, m.name.size());
      // In bytes as the caller sees them, not as stored: with a WCHAR of 4 bytes "abc" and its
      // null count as 16, though their UTF-8 takes 4. The name maximum is in characters, without
      // the terminator.
      want_data = std::max(want_data, m.bytes.size());
    }
    EXPECT_EQ(values, models.size()) << "seed " << seed;
    EXPECT_EQ(max_name, want_name) << "seed " << seed;
    EXPECT_EQ(max_data, want_data) << "seed " << seed;
  }
}

TEST(RegistryRobustness, NameBuffersOfEnumerationAtAndAroundTheirSize) {
  Key key;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, test_key(), key), ERROR_SUCCESS);
  Rng rng(42);
  // 255 and 16383 are the longest names accepted for a key and a value, so the buffer limits are
  // tested together with the name limits.
  const std::wstring key_name = rng.name(255, false);
  const std::wstring value_name = rng.name(16383, true);
  Key child;
  ASSERT_EQ(regtest::create(key.get(), key_name, child), ERROR_SUCCESS);
  const DWORD dword = 0x01020304;
  ASSERT_EQ(set_value(key.get(), value_name, REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)),
            ERROR_SUCCESS);

  struct Case {
    const char* label;
    // A reference, so the string has to outlive the case; key_name and value_name last until the
    // end of the test.
    const std::wstring& name;
    bool value;
  };
  for (const Case& c : {Case{"subkey of 255", key_name, false}, Case{"value of 16383", value_name, true}}) {
    const std::size_t len = c.name.size();
    for (std::size_t cch_in : {std::size_t{0}, std::size_t{1}, len - 1, len, len + 1, len + 2}) {
      std::string where = std::string(c.label) + ", name buffer of " + std::to_string(cch_in);
      GuardedName name(cch_in);
      DWORD cch = static_cast<DWORD>(cch_in);
      LSTATUS rc = c.value ? RegEnumValueW(key.get(), 0, name.data(), &cch, nullptr, nullptr, nullptr, nullptr)
                           : RegEnumKeyExW(key.get(), 0, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
      EXPECT_TRUE(name.untouched_from(cch_in)) << where << ": wrote past the name buffer";
      // A buffer of len characters is still too small, since the terminator needs one more: a name
      // of 255 is refused at 255 and returned at 256, with 255 as the count.
      if (cch_in < len + 1) {
        EXPECT_EQ(rc, ERROR_MORE_DATA) << where;
        EXPECT_TRUE(name.untouched_from(0)) << where << ": a refused call wrote the name";
      } else {
        ASSERT_EQ(rc, ERROR_SUCCESS) << where;
        EXPECT_EQ(cch, len) << where;
        EXPECT_EQ(std::wstring(name.data(), len), c.name) << where;
        EXPECT_EQ(name.chars[len], L'\0') << where;
      }
    }
  }

  // Over the limits: refused, and nothing is created.
  Key too_long;
  EXPECT_EQ(regtest::create(key.get(), rng.name(256, false), too_long), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(regtest::set_dword(key.get(), rng.name(16384, true), 1), ERROR_INVALID_PARAMETER);
  DWORD subkeys = 0, values = 0, max_subkey = 0, max_value_name = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values,
                             &max_value_name, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The one subkey and the one value made at the start; a refused call that had still left
  // something behind would raise these counts or maxima.
  EXPECT_EQ(subkeys, 1u);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(max_subkey, 255u);
  EXPECT_EQ(max_value_name, 16383u);

  // A backslash in a value name is part of the name; in a key path it
  // separates keys.
  ASSERT_EQ(regtest::set_dword(key.get(), L"a\\b", 5), ERROR_SUCCESS);
  Key path;
  ASSERT_EQ(regtest::create(key.get(), L"A\\b", path), ERROR_SUCCESS);
  Key a;
  // Creating "A\b" made the key A on the way to b, and it opens under the other case as well.
  EXPECT_EQ(regtest::open(key.get(), L"a", a), ERROR_SUCCESS);
  EXPECT_EQ(pal::reg::read_dword(key.get(), L"", L"A\\B"), std::optional<DWORD>(5));
  // The value named "a\b" belongs to the outer key with its whole name; it was not taken for a
  // value b in the key a.
  EXPECT_EQ(pal::reg::read_dword(a.get(), L"", L"b"), std::nullopt);
}

// ---------------------------------------------------------------- enumeration

TEST(RegistryRobustness, EnumerationFollowsKeysAndValuesAddedAndDeleted) {
  for (unsigned seed : {3u, 99u}) {
    Rng rng(seed);
    Key key;
    ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, test_key() + L"\\" + std::to_wstring(seed), key), ERROR_SUCCESS);
    // The map orders by code point, while child_at() orders by the UTF-8 bytes of the folded name.
    // UTF-8 preserves code point order, so the two agree even for the letters beyond ASCII.
    std::map<std::wstring, std::wstring> subkeys;  // folded -> name as first written; ordered by the fold
    // A value deleted and written again belongs at the end: its new row gets a seq above those of
    // the remaining rows, just as push_back() places it last.
    std::vector<Model> values;                      // in write order

    for (int step = 0; step < 120; ++step) {
      std::ostringstream where;
      where << "seed " << seed << ", step " << step;
      // Writing a value has two of the five outcomes and each other action one, so values tend to
      // pile up and the deletions have something to work on.
      switch (rng.below(5)) {
        case 0: {  // add (or reopen) a subkey
          std::wstring name = rng.name(1 + rng.below(12), false);
          std::wstring folded = model_upper(name);
          Key child;
          DWORD disposition = 0;
          ASSERT_EQ(regtest::create(key.get(), name, child, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS)
              << where.str();
          EXPECT_EQ(disposition, subkeys.count(folded) ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY)
              << where.str() << " \"" << narrow(name) << "\"";
          // emplace() leaves an existing entry as it is, which is the rule under test: creating
          // "aB" after "Ab" opens the same key, and enumeration still says "Ab".
          subkeys.emplace(folded, name);
          break;
        }
        case 1: {  // delete a subkey, named in another case
          // Leaves the switch but not the step: the enumeration checks below run even when there
          // was nothing to delete.
          if (subkeys.empty()) break;
          auto it = std::next(subkeys.begin(), static_cast<std::ptrdiff_t>(rng.below(subkeys.size())));
          ASSERT_EQ(RegDeleteKeyW(key.get(), rng.recase(it->second).c_str()), ERROR_SUCCESS) << where.str();
          subkeys.erase(it);
          break;
        }
        case 2:
        case 3: {  // add or overwrite a value
          std::wstring name = rng.name(1 + rng.below(12), true);
          DWORD type = rng.chance(50) ? REG_SZ : REG_BINARY;
          std::string bytes = rng.data_for(type);
          ASSERT_EQ(set_value(key.get(), name, type, bytes), ERROR_SUCCESS) << where.str();
          auto it = std::find_if(values.begin(), values.end(),
                                 [&](const Model& m) { return model_upper(m.name) == model_upper(name); });
          if (it == values.end()) {
            values.push_back(Model{name, type, bytes});
          } else {
            it->type = type;
            it->bytes = bytes;
          }
          break;
        }
        default: {  // delete a value, named in another case
          if (values.empty()) break;
          std::size_t i = rng.below(values.size());
          ASSERT_EQ(RegDeleteValueW(key.get(), rng.recase(values[i].name).c_str()), ERROR_SUCCESS) << where.str();
          // Deleting again under the exact first spelling must find nothing, which proves that the
          // call in another case removed this very value.
          EXPECT_EQ(RegDeleteValueW(key.get(), values[i].name.c_str()), ERROR_FILE_NOT_FOUND) << where.str();
          // Later values move down by one, as their enumeration indexes must do as well.
          values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }

      // Subkeys in the order of their upper-cased names, then the end.
      DWORD index = 0;
      for (const auto& [folded, name] : subkeys) {
        GuardedName buf(256);
        DWORD cch = 256;
        ASSERT_EQ(RegEnumKeyExW(key.get(), index, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS)
            << where.str() << ", subkey " << index;
        EXPECT_EQ(std::wstring(buf.data(), cch), name) << where.str() << ", subkey " << index;
        ++index;
      }
      GuardedName end(256);
      DWORD cch = 256;
      EXPECT_EQ(RegEnumKeyExW(key.get(), index, end.data(), &cch, nullptr, nullptr, nullptr, nullptr),
                ERROR_NO_MORE_ITEMS)
          << where.str();
      EXPECT_TRUE(end.untouched_from(0)) << where.str();

      // Values in write order with their data, then the end.
      for (std::size_t i = 0; i < values.size(); ++i) {
        GuardedName name(64);
        DWORD name_cch = 64;
        // Exactly the size of the data, so unterminated text has no room for an added null and
        // must come back without one, with the guard intact.
        Guarded data(values[i].bytes.size());
        DWORD size = static_cast<DWORD>(data.size), type = 0;
        ASSERT_EQ(RegEnumValueW(key.get(), static_cast<DWORD>(i), name.data(), &name_cch, nullptr, &type,
                                data.data(), &size),
                  ERROR_SUCCESS)
            << where.str() << ", value " << i;
        EXPECT_EQ(std::wstring(name.data(), name_cch), values[i].name) << where.str() << ", value " << i;
        EXPECT_EQ(type, values[i].type) << where.str() << ", value " << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), size), values[i].bytes)
            << where.str() << ", value " << i;
        EXPECT_TRUE(data.guard_intact()) << where.str() << ", value " << i;
      }
      GuardedName vend(64);
      DWORD vcch = 64;
      EXPECT_EQ(RegEnumValueW(key.get(), static_cast<DWORD>(values.size()), vend.data(), &vcch, nullptr, nullptr,
                              nullptr, nullptr),
                ERROR_NO_MORE_ITEMS)
          << where.str();
      // Also stops after a failed EXPECT. Each step builds on the state left by the one before, so
      // later failures would only be echoes of the first.
      if (testing::Test::HasFailure()) return;
    }
  }
}

// ---------------------------------------------------------------- failures

TEST(RegistryRobustness, FailedCallsChangeNothing) {
  Key key;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, test_key(), key), ERROR_SUCCESS);
  const WCHAR kept[] = L"kept";
  ASSERT_EQ(RegSetValueExW(key.get(), L"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(kept), sizeof kept),
            ERROR_SUCCESS);
  const Model original{L"s", REG_SZ, std::string(reinterpret_cast<const char*>(kept), sizeof kept)};
  Rng rng(5);

  // Writes that are refused leave the value as it was.
  const WCHAR other[] = L"other text";
  // None of these is a whole number of WCHARs. With a WCHAR of 4 bytes `other` takes 44 bytes, ten
  // characters and the null, so the last two sizes are 43 and 41.
  for (DWORD odd : {DWORD{1}, DWORD{2}, DWORD{3}, DWORD{sizeof other - 1}, DWORD{sizeof other - 3}}) {
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ}) {
      // Named "S" on purpose: it folds to the same name as "s", so a write wrongly let through
      // would damage the original and be seen by check_reads().
      EXPECT_EQ(RegSetValueExW(key.get(), L"S", 0, type, reinterpret_cast<const BYTE*>(other), odd),
                ERROR_INVALID_PARAMETER)
          << "odd size " << odd << " type " << type;
    }
  }
  EXPECT_EQ(RegSetValueExW(key.get(), L"S", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  Key read_only;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, test_key(), read_only, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(regtest::set_string(read_only.get(), L"s", L"overwritten"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(read_only.get(), L"s"), ERROR_ACCESS_DENIED);
  check_reads(key.get(), original, L"S", 0, rng, "after refused writes");

  // Closed, made-up and deleted handles: every output stays as it was.
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, test_key().c_str(), 0, KEY_ALL_ACCESS, &closed), ERROR_SUCCESS);
  // The number is kept for use after closing. It must not be given out again for `doomed`, opened
  // next, or the closed case below would report ERROR_KEY_DELETED instead of ERROR_INVALID_HANDLE.
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  Key doomed;
  ASSERT_EQ(regtest::create(key.get(), L"doomed", doomed), ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_string(doomed.get(), L"s", L"gone"), ERROR_SUCCESS);
  // `doomed` stays open while its key goes. The handle itself is still known, which is why it has
  // an error of its own and can later be closed normally.
  ASSERT_EQ(RegDeleteKeyW(key.get(), L"doomed"), ERROR_SUCCESS);
  struct Bad {
    const char* label;
    HKEY key;
    LSTATUS expected;
  };
  for (const Bad& bad : {Bad{"null", nullptr, ERROR_INVALID_HANDLE}, Bad{"closed", closed, ERROR_INVALID_HANDLE},
                         Bad{"made up", reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x7777)),
                             ERROR_INVALID_HANDLE},
                         Bad{"beyond the predefined keys",
                             reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(static_cast<LONG>(0x80000007u))),
                             ERROR_INVALID_HANDLE},
                         Bad{"deleted key", doomed.get(), ERROR_KEY_DELETED}}) {
    SCOPED_TRACE(bad.label);
    Guarded buf(32);
    DWORD type = 0x4444, size = 32;
    EXPECT_EQ(RegQueryValueExW(bad.key, L"s", nullptr, &type, buf.data(), &size), bad.expected);
    EXPECT_EQ(type, 0x4444u);
    EXPECT_EQ(size, 32u);
    EXPECT_TRUE(buf.untouched_from(0));

    GuardedName name(32);
    DWORD cch = 32;
    // Set again so that the checks below speak for the enumeration calls alone. cch serves two
    // calls in a row, and the second relies on the first having left it at 32.
    size = 32;
    EXPECT_EQ(RegEnumValueW(bad.key, 0, name.data(), &cch, nullptr, &type, buf.data(), &size), bad.expected);
    EXPECT_EQ(RegEnumKeyExW(bad.key, 0, name.data(), &cch, nullptr, nullptr, nullptr, nullptr), bad.expected);
    EXPECT_EQ(cch, 32u);
    EXPECT_EQ(size, 32u);
    EXPECT_TRUE(name.untouched_from(0));
    EXPECT_TRUE(buf.untouched_from(0));

    DWORD counts[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(RegQueryInfoKeyW(bad.key, nullptr, nullptr, nullptr, &counts[0], &counts[1], &counts[2], &counts[3],
                               &counts[4], &counts[5], nullptr, nullptr),
              bad.expected);
    EXPECT_TRUE(std::all_of(std::begin(counts), std::end(counts), [](DWORD d) { return d == 7; }));

    EXPECT_EQ(set_value(bad.key, L"s", REG_SZ, original.bytes), bad.expected);
    EXPECT_EQ(RegDeleteValueW(bad.key, L"s"), bad.expected);
    // The exception to the rule that outputs stay as they were: a failed open must set the result
    // to null, so it starts as something else to make that visible.
    HKEY opened = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1));
    EXPECT_EQ(RegOpenKeyExW(bad.key, L"x", 0, KEY_READ, &opened), bad.expected);
    EXPECT_EQ(opened, nullptr);
  }
  // Closed by hand so that the result can be checked: the handle of a deleted key must still close
  // without error.
  EXPECT_EQ(RegCloseKey(doomed.release()), ERROR_SUCCESS);
  // The deleted key held a value "s" too; reading the original again shows that neither its
  // deletion nor the failed calls reached the value of the same name one level up.
  check_reads(key.get(), original, L"s", 0, rng, "after calls on bad handles");
}

}  // namespace
