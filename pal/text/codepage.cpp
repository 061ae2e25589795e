/*
 * Converts between 32-bit wide text and bytes, either through the UTF-8 helpers or through tables
 * that load_codec fills by asking iconv about single bytes and byte pairs. The conversion
 * functions let resolve turn the page number into a Page and convert the whole text into a
 * temporary string; the Windows-style ones also check their arguments first and copy the result
 * out when it fits the caller's buffer. Tables are built on the first use of a page, under a
 * once_flag, and only read afterwards, so threads can share them.
 */
#include "pal/text/codepage.h"

#include <iconv.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pal/base/utf.h"

namespace pal {

namespace {

constexpr char32_t kUndefined = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// A single- or double-byte code page held as tables, read once from iconv.
struct TableCodec {
  bool loaded = false;
  char32_t unicode_default = kReplacement;
  std::array<char32_t, 256> single{};  // kUndefined: a lead byte or undefined
  std::array<bool, 256> lead{};
  std::array<bool, 256> trail{};        // pairs with at least one lead byte
  std::vector<char32_t> pairs;          // lead << 8 | trail; 0 = undefined
  std::unordered_map<char32_t, std::uint16_t> encode;  // < 0x100: one byte
};

// A single byte a page leaves undefined that Windows still maps.
struct ExtraByte {
  unsigned char byte;
  char32_t ch;
};

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of in; the number of output bytes, or -1 (with errno) when
  // the input is invalid or incomplete.
  int run(const void* in, std::size_t in_size, unsigned char* out, std::size_t out_size) {
    // Puts the converter back into its initial state, because one object serves many unrelated
    // calls and an earlier one may have stopped halfway.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    auto* ip = const_cast<char*>(static_cast<const char*>(in));
    auto* op = reinterpret_cast<char*>(out);
    std::size_t il = in_size;
    std::size_t ol = out_size;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return -1;
    // Flush any shift state.
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1)) return -1;
    return static_cast<int>(out_size - ol);
  }

 private:
  iconv_t cd_;
};

// Decodes bytes to exactly one character; 1 done, 0 incomplete input (the
// bytes begin a longer character), -1 invalid.
int decode_one(Iconv& dec, const unsigned char* bytes, std::size_t n, char32_t& ch) {
  unsigned char out[16];
  const int r = dec.run(bytes, n, out, sizeof out);
  // iconv sets EINVAL when the input ends inside a character and EILSEQ when it is invalid;
  // load_codec recognises lead bytes by this difference.
  if (r < 0) return errno == EINVAL ? 0 : -1;
  if (r != 4) return -1;
  ch = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24));
  return 1;
}

// Fills the tables in an order that matters: single and lead bytes first, then the extra bytes,
// then the pairs, which are tried only under lead bytes. The reverse map gets its entries after
// the extra bytes are in place, so those can be encoded too. Returns false, with loaded still
// unset, when iconv lacks the page in either direction.
bool load_codec(TableCodec& c, const char* name, const ExtraByte* extra, std::size_t extra_count,
                char32_t unicode_default) {
  // The explicit LE name fixes the byte order that decode_one puts together and keeps a byte order
  // mark out of the output.
  Iconv dec("UTF-32LE", name);
  Iconv enc(name, "UTF-32LE");
  if (!dec.ok() || !enc.ok()) return false;
  c.unicode_default = unicode_default;
  bool any_lead = false;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    char32_t ch = 0;
    const int r = decode_one(dec, &byte, 1, ch);
    c.single[b] = r == 1 ? ch : kUndefined;
    c.lead[b] = r == 0;
    any_lead = any_lead || r == 0;
  }
  for (std::size_t i = 0; i < extra_count; ++i) {
    const ExtraByte& e = extra[i];
    // An extra byte only fills a gap: what iconv maps or treats as a lead byte stays as it is.
    if (c.single[e.byte] == kUndefined && !c.lead[e.byte]) c.single[e.byte] = e.ch;
  }
  if (!any_lead) {
    // Windows maps the undefined bytes of its single-byte pages to the
    // control characters of the same number.
    for (int b = 0x80; b < 0xA0; ++b)
      if (c.single[b] == kUndefined) c.single[b] = static_cast<char32_t>(b);
  }

  std::unordered_set<char32_t> twice;
  auto add = [&](char32_t ch, std::uint16_t code) {
    // emplace keeps the first code seen, so of two codes for a character the single byte or the
    // lower pair stays unless the loop over twice replaces it.
    if (!c.encode.emplace(ch, code).second) twice.insert(ch);
  };
  for (int b = 0; b < 256; ++b)
    if (c.single[b] != kUndefined) add(c.single[b], static_cast<std::uint16_t>(b));
  if (any_lead) {
    c.pairs.assign(0x10000, 0);
    for (int l = 0; l < 256; ++l) {
      if (!c.lead[l]) continue;
      // Zero is not tried as a trail byte, so a lead byte before a terminator cannot swallow it.
      for (int t = 1; t < 256; ++t) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(l), static_cast<unsigned char>(t)};
        char32_t ch = 0;
        // Pairs that decode to U+0000 are skipped as well, since 0 marks an undefined entry in
        // pairs.
        if (decode_one(dec, bytes, 2, ch) != 1 || ch == 0) continue;
        const auto code = static_cast<std::uint16_t>(l << 8 | t);
        c.pairs[code] = ch;
        c.trail[t] = true;
        add(ch, code);
      }
    }
  }
  // A character held twice is encoded as the system's converter encodes it.
  for (char32_t ch : twice) {
    const unsigned char in[4] = {static_cast<unsigned char>(ch), static_cast<unsigned char>(ch >> 8),
                                 static_cast<unsigned char>(ch >> 16), static_cast<unsigned char>(ch >> 24)};
    unsigned char out[8];
    const int n = enc.run(in, sizeof in, out, sizeof out);
    // The converter's choice is taken only if the tables decode it back to the same character;
    // otherwise the first code stays.
    if (n == 1 && c.single[out[0]] == ch) c.encode[ch] = out[0];
    if (n == 2 && c.lead[out[0]] && c.pairs[out[0] << 8 | out[1]] == ch)
      c.encode[ch] = static_cast<std::uint16_t>(out[0] << 8 | out[1]);
  }
  c.loaded = true;
  return true;
}

// The single bytes that 932 leaves undefined but Windows maps.
constexpr ExtraByte kExtra932[] = {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

struct TableEntry {
  UINT code_page;
  const char* iconv_name;
  const ExtraByte* extra;
  std::size_t extra_count;
  char32_t unicode_default;
  std::once_flag once;
  TableCodec codec;
};

// Returns the tables of a page, loading them on the first request. A failed load is not tried
// again: loaded stays false and each later call gives null, which callers treat as an unsupported
// page. The pointer stays valid because the entries are static.
const TableCodec* table_codec(UINT code_page) {
  static TableEntry entries[] = {
      {932, "CP932", kExtra932, std::size(kExtra932), 0x30FB, {}, {}},
      {1251, "CP1251", nullptr, 0, kReplacement, {}, {}},
      {1252, "CP1252", nullptr, 0, kReplacement, {}, {}},
  };
  for (TableEntry& e : entries) {
    if (e.code_page != code_page) continue;
    std::call_once(e.once, [&e] { load_codec(e.codec, e.iconv_name, e.extra, e.extra_count, e.unicode_default); });
    return e.codec.loaded ? &e.codec : nullptr;
  }
  return nullptr;
}

// A page as the conversion functions see it: UTF-8 or a table.
struct Page {
  bool utf8 = false;
  bool ansi = false;  // reached through CP_ACP and its kin
  const TableCodec* table = nullptr;
};

// Leaves table null for the UTF-8 pages, so utf8 must be tested before table is dereferenced. The
// ansi mark makes the argument checks of the two conversion functions looser than for CP_UTF8
// itself.
bool resolve(UINT code_page, Page& page) {
  switch (code_page) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
      page.utf8 = page.ansi = true;
      return true;
    case CP_UTF8:
      page.utf8 = true;
      return true;
    default:
      page.table = table_codec(code_page);
      return page.table != nullptr;
  }
}

bool valid_scalar(wchar_t w) {
  // The cast to unsigned makes a negative wchar_t a large number, which the upper limit then
  // refuses.
  const auto c = static_cast<std::uint32_t>(w);
  return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF): exactly then does decoding and encoding again give
// the same bytes, since whatever is not well-formed decodes to U+FFFD.
bool utf8_valid(std::string_view bytes, const std::wstring& decoded) { return to_utf8(decoded) == bytes; }

// Returns false only in strict mode, and out then holds the part decoded so far, which the caller
// must drop. Each character takes at least one byte, so the reserved size is enough.
bool decode_table(const TableCodec& c, std::string_view bytes, bool strict, std::wstring& out) {
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (c.lead[b]) {
      // trail tells whether the byte can follow some lead byte, not necessarily this one. A pair
      // of possible bytes without a character therefore has has_trail set and ch 0, and is
      // consumed whole.
      const bool has_trail = i + 1 < n && c.trail[static_cast<unsigned char>(bytes[i + 1])];
      const char32_t ch = has_trail ? c.pairs[b << 8 | static_cast<unsigned char>(bytes[i + 1])] : 0;
      if (ch == 0 && strict) return false;
      out.push_back(static_cast<wchar_t>(ch != 0 ? ch : c.unicode_default));
      // An undefined pair is one character; a lead byte without a trail byte
      // is one on its own, and the next byte is read afresh.
      i += has_trail ? 2 : 1;
      continue;
    }
    const char32_t ch = c.single[b];
    if (ch == kUndefined && strict) return false;
    out.push_back(static_cast<wchar_t>(ch != kUndefined ? ch : c.unicode_default));
    ++i;
  }
  return true;
}

// used_default is only ever set here, so the caller must pass it in as false. A code below 0x100
// is written as one byte; 0x81E0 is written as 81 E0, lead byte first.
void encode_table(const TableCodec& c, std::wstring_view text, char default_char, bool& used_default,
                  std::string& out) {
  out.reserve(text.size());
  for (wchar_t w : text) {
    const auto it = valid_scalar(w) ? c.encode.find(static_cast<char32_t>(w)) : c.encode.end();
    if (it == c.encode.end()) {
      out.push_back(default_char);
      used_default = true;
    } else if (it->second < 0x100) {
      out.push_back(static_cast<char>(it->second));
    } else {
      out.push_back(static_cast<char>(it->second >> 8));
      out.push_back(static_cast<char>(it->second & 0xFF));
    }
  }
}

void encode_utf8(std::wstring_view text, const char* default_char, bool& used_default, std::string& out) {
  bool all_valid = true;
  for (wchar_t w : text) all_valid = all_valid && valid_scalar(w);
  if (all_valid || !default_char) {
    // to_utf8 writes U+FFFD for what is not a character.
    used_default = !all_valid;
    out = to_utf8(text);
    return;
  }
  used_default = true;
  std::size_t start = 0;
  // The loop runs one step past the end to write the last valid stretch. For a, 0xD800, b with the
  // default '?', i = 1 writes a and ? and sets start to 2, and i = 3 writes b, giving a?b.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && valid_scalar(text[i])) continue;
    out += to_utf8(text.substr(start, i - start));
    if (i < text.size()) out.push_back(*default_char);
    start = i + 1;
  }
}

BOOL fail_with(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

std::optional<std::wstring> multibyte_to_wide(UINT code_page, std::string_view bytes) {
  Page page;
  if (!resolve(code_page, page)) return std::nullopt;
  if (page.utf8) return from_utf8(bytes);
  std::wstring out;
  // The result is ignored because decoding cannot fail when strict is false.
  decode_table(*page.table, bytes, false, out);
  return out;
}

std::optional<std::string> wide_to_multibyte(UINT code_page, std::wstring_view text) {
  Page page;
  if (!resolve(code_page, page)) return std::nullopt;
  bool used = false;
  std::string out;
  if (page.utf8) {
    encode_utf8(text, nullptr, used, out);
  } else {
    encode_table(*page.table, text, '?', used, out);
  }
  return out;
}

std::optional<UINT> locale_name_code_page(std::string_view name) {
  if (name.empty()) return CP_UTF8;
  name = name.substr(0, name.find('@'));
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string suffix(name.substr(dot + 1));
  for (char& ch : suffix) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (suffix == "utf8" || suffix == "utf-8" || suffix == "acp") return CP_UTF8;
  // At most five digits keep the number within 99999, so stoul cannot overflow and the cast loses
  // nothing.
  if (suffix.empty() || suffix.size() > 5 || suffix.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const auto code_page = static_cast<UINT>(std::stoul(suffix));
  if (!IsValidCodePage(code_page)) return std::nullopt;
  return code_page;
}

}  // namespace pal

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr))
    return pal::fail_with(ERROR_INVALID_PARAMETER);
  pal::Page page;
  if (!pal::resolve(CodePage, page)) return pal::fail_with(ERROR_INVALID_PARAMETER);
  const DWORD allowed = page.utf8 && !page.ansi ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
  if ((dwFlags & ~allowed) != 0) return pal::fail_with(ERROR_INVALID_FLAGS);
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;

  // With -1 the terminator is counted and converted too, so the result is terminated; with an
  // explicit size nothing is added.
  const std::size_t size = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  const std::string_view bytes(lpMultiByteStr, size);
  std::wstring text;
  if (page.utf8) {
    text = pal::from_utf8(bytes);
    if (strict && !pal::utf8_valid(bytes, text)) return pal::fail_with(ERROR_NO_UNICODE_TRANSLATION);
  } else if (!pal::decode_table(*page.table, bytes, strict, text)) {
    return pal::fail_with(ERROR_NO_UNICODE_TRANSLATION);
  }
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return pal::fail_with(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(text.size());
  if (cchWideChar == 0) return needed;
  if (needed > cchWideChar) return pal::fail_with(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpWideCharStr, text.data(), text.size() * sizeof(wchar_t));
  return needed;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr))
    return pal::fail_with(ERROR_INVALID_PARAMETER);
  pal::Page page;
  if (!pal::resolve(CodePage, page)) return pal::fail_with(ERROR_INVALID_PARAMETER);
  const bool plain_utf8 = page.utf8 && !page.ansi;
  if (plain_utf8 && (lpDefaultChar || lpUsedDefaultChar)) return pal::fail_with(ERROR_INVALID_PARAMETER);
  // Strict checking exists for UTF-8 only: for a table page WC_ERR_INVALID_CHARS is an invalid
  // flag.
  const DWORD allowed = plain_utf8  ? WC_ERR_INVALID_CHARS
                        : page.utf8 ? (WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS)
                                    : WC_NO_BEST_FIT_CHARS;
  if ((dwFlags & ~allowed) != 0) return pal::fail_with(ERROR_INVALID_FLAGS);

  const std::size_t size =
      cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
  const std::wstring_view text(lpWideCharStr, size);
  std::string bytes;
  bool used_default = false;
  if (page.utf8) {
    if ((dwFlags & WC_ERR_INVALID_CHARS) != 0) {
      for (wchar_t w : text)
        if (!pal::valid_scalar(w)) return pal::fail_with(ERROR_NO_UNICODE_TRANSLATION);
    }
    pal::encode_utf8(text, lpDefaultChar, used_default, bytes);
  } else {
    pal::encode_table(*page.table, text, lpDefaultChar ? *lpDefaultChar : '?', used_default, bytes);
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return pal::fail_with(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(bytes.size());
  if (cbMultiByte != 0 && needed > cbMultiByte) return pal::fail_with(ERROR_INSUFFICIENT_BUFFER);
  // Set for a size query as well, but not on a failure, so after an error the caller's variable
  // keeps its old value.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = used_default ? TRUE : FALSE;
  if (cbMultiByte == 0) return needed;
  std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
  return needed;
}

UINT GetACP() { return CP_UTF8; }
UINT GetOEMCP() { return CP_UTF8; }

// CP_ACP, CP_OEMCP and CP_THREAD_ACP give FALSE although resolve takes them, so a locale name
// ending in .0 selects no page. The first question about a table page also loads its tables.
BOOL IsValidCodePage(UINT CodePage) { return CodePage == CP_UTF8 || pal::table_codec(CodePage) != nullptr; }

BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo) {
  pal::Page page;
  if (!lpCPInfo || !pal::resolve(CodePage, page)) return pal::fail_with(ERROR_INVALID_PARAMETER);
  std::memset(lpCPInfo, 0, sizeof *lpCPInfo);
  lpCPInfo->DefaultChar[0] = '?';
  if (page.utf8) {
    lpCPInfo->MaxCharSize = 4;
    return TRUE;
  }
  lpCPInfo->MaxCharSize = 1;
  // Lead bytes as ranges of (first, last) pairs, ended by a zero pair.
  std::size_t k = 0;
  // The limit on k keeps the last two bytes free for the ending pair, which the memset has already
  // zeroed, so at most five ranges fit.
  for (int b = 0; b < 256 && k + 2 < MAX_LEADBYTES; ++b) {
    // Only the first byte of a run passes. Lead bytes 81-9F and E0-FC would give 81 9F E0 FC.
    if (!page.table->lead[b] || (b > 0 && page.table->lead[b - 1])) continue;
    int last = b;
    while (last + 1 < 256 && page.table->lead[last + 1]) ++last;
    lpCPInfo->LeadByte[k++] = static_cast<BYTE>(b);
    lpCPInfo->LeadByte[k++] = static_cast<BYTE>(last);
    lpCPInfo->MaxCharSize = 2;
  }
  return TRUE;
}

BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  pal::Page page;
  if (!pal::resolve(CodePage, page)) return pal::fail_with(ERROR_INVALID_PARAMETER);
  // UTF-8 pages have no table, so the answer is FALSE without an error; an unsupported page also
  // gives FALSE but sets the last error.
  return page.table && page.table->lead[TestChar] ? TRUE : FALSE;
}

BOOL IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }
