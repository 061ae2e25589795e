// The text and locale tools: conversions between Shift_JIS, wide text and
// other code pages (through the platform layer's iconv tables; the process
// locale is never switched), the code page 932 table lookup, Otsu's
// threshold over a list of values, the documents folder, the system version
// class and bit positions.
#include <cwchar>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ocr/segmentation/internal.h"
#include "pal/paths/folders.h"
#include "pal/text/codepage.h"

namespace varne {
extern const std::uint16_t kCp932Table[7761];
}

namespace {

constexpr const char kJapanese[] = "Japanese_Japan.932";
char g_lang[64] = {};
char g_home[260] = {};

// The code page of a locale name, or nothing for a name that selects none.
std::optional<UINT> page_of(const char* locale) {
  if (!locale) return std::nullopt;
  return pal::locale_name_code_page(locale);
}

// Multi-byte text of length bytes to wide text; nothing on an invalid
// character or an unsupported page.
std::optional<std::wstring> to_wide(UINT page, const char* src, std::size_t bytes) try {
  if (bytes == 0) return std::wstring();
  if (bytes > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, src, static_cast<int>(bytes), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, src, static_cast<int>(bytes), out.data(), n) != n) {
    return std::nullopt;
  }
  return out;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

// Wide text to multi-byte text; nothing when a character has no place in the
// page.
std::optional<std::string> to_multibyte(UINT page, const wchar_t* src, std::size_t chars) try {
  if (chars == 0) return std::string();
  if (chars > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const bool utf8 = page == CP_UTF8;
  BOOL used_default = FALSE;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : 0;
  const int n = WideCharToMultiByte(page, flags, src, static_cast<int>(chars), nullptr, 0, nullptr,
                                    utf8 ? nullptr : &used_default);
  if (n <= 0 || used_default) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(page, flags, src, static_cast<int>(chars), out.data(), n, nullptr,
                          utf8 ? nullptr : &used_default) != n ||
      used_default) {
    return std::nullopt;
  }
  return out;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

template <typename T>
T* new_array(std::size_t count) {
  return new (std::nothrow) T[count];
}

}  // namespace

FV_VARNE_API const char* const tools_LOCALE = kJapanese;
FV_VARNE_API const char* const tools_DEFAULT_LANG = kJapanese;

FV_VARNE_API const char* tools_GetLang() {
  if (!g_lang[0]) {
    std::memcpy(g_lang, kJapanese, sizeof kJapanese);
    varne::debug_print(".\\tools", __LINE__, "%s", g_lang);
  }
  return g_lang;
}

// Shift_JIS (the library language) to wide text: at most max - 1 characters
// and the terminator; with no buffer a new array of max characters.
FV_VARNE_API wchar_t* tools_unicode(wchar_t* dst, const char* src, unsigned max) {
  if (!src) return nullptr;
  // A caller's buffer must come with its capacity.
  if (dst && max == 0) return nullptr;
  const std::size_t bytes = std::strlen(src);
  if (max == 0) {
    if (bytes >= std::numeric_limits<unsigned>::max()) return nullptr;
    max = static_cast<unsigned>(bytes + 1);
  }
  const std::optional<UINT> page = page_of(tools_GetLang());
  const std::optional<std::wstring> wide = page ? to_wide(*page, src, bytes) : std::nullopt;
  // An invalid character, or text that fills every place (no room for the
  // terminator), fails.
  if (!wide || wide->size() >= max) return nullptr;
  wchar_t* out = dst ? dst : new_array<wchar_t>(max);
  if (!out) return nullptr;
  std::wmemcpy(out, wide->data(), wide->size());
  out[wide->size()] = L'\0';
  return out;
}

FV_VARNE_API wchar_t* tools_unicode_new(const char* src, unsigned max) { return tools_unicode(nullptr, src, max); }

// Wide text to Shift_JIS: at most max - 1 bytes and the terminator.
FV_VARNE_API char* tools_sjis(char* dst, const wchar_t* src, unsigned max) {
  if (!src) return nullptr;
  if (dst && max == 0) return nullptr;
  const std::size_t chars = std::wcslen(src);
  if (max == 0) {
    if (chars >= std::numeric_limits<unsigned>::max() / 2) return nullptr;
    max = static_cast<unsigned>(2 * chars + 1);
  }
  const std::optional<UINT> page = page_of(tools_GetLang());
  const std::optional<std::string> bytes = page ? to_multibyte(*page, src, chars) : std::nullopt;
  if (!bytes || bytes->size() >= max) return nullptr;
  char* out = dst ? dst : new_array<char>(max);
  if (!out) return nullptr;
  std::memcpy(out, bytes->data(), bytes->size());
  out[bytes->size()] = '\0';
  return out;
}

FV_VARNE_API char* tools_sjis_new(const wchar_t* src, unsigned max) { return tools_sjis(nullptr, src, max); }

// Text of from_locale to text of to_locale. max bounds the characters read
// (0: the whole text); the output needs room for the converted bytes and the
// terminator, and a caller's buffer gives its size in dst_size.
FV_VARNE_API char* tools_nkf(char* dst, unsigned dst_size, const char* to_locale, const char* src,
                             const char* from_locale, unsigned max) {
  if (!src) return nullptr;
  const std::size_t bytes = std::strlen(src);
  if (max == 0) {
    if (bytes >= std::numeric_limits<unsigned>::max()) return nullptr;
    max = static_cast<unsigned>(bytes + 1);
  }
  const std::optional<UINT> from = page_of(from_locale);
  const std::optional<UINT> to = page_of(to_locale);
  if (!from || !to) return nullptr;
  const std::optional<std::wstring> wide = to_wide(*from, src, bytes);
  if (!wide || wide->size() >= max) return nullptr;
  const std::optional<std::string> out_bytes = to_multibyte(*to, wide->data(), wide->size());
  if (!out_bytes) return nullptr;
  // Two bytes a character, or what the target page really needs when more.
  const std::size_t size = std::max(2 * wide->size() + 1, out_bytes->size() + 1);
  char* out = dst;
  if (out) {
    if (out_bytes->size() + 1 > dst_size) return nullptr;
  } else {
    out = new_array<char>(size);
    if (!out) return nullptr;
  }
  std::memcpy(out, out_bytes->data(), out_bytes->size());
  out[out_bytes->size()] = '\0';
  return out;
}

FV_VARNE_API char* tools_fromLocale(char* dst, unsigned dst_size, const char* src, const char* locale, unsigned max) {
  return tools_nkf(dst, dst_size, tools_GetLang(), src, locale, max);
}

FV_VARNE_API char* tools_fromLocale_new(const char* src, const char* locale, unsigned max) {
  return tools_nkf(nullptr, 0, tools_GetLang(), src, locale, max);
}

FV_VARNE_API char* tools_toLocale(char* dst, unsigned dst_size, const char* src, const char* locale, unsigned max) {
  return tools_nkf(dst, dst_size, locale, src, tools_GetLang(), max);
}

FV_VARNE_API char* tools_toLocale_new(const char* src, const char* locale, unsigned max) {
  return tools_nkf(nullptr, 0, locale, src, tools_GetLang(), max);
}

FV_VARNE_API char* tools_fromSJIS(const char* src, unsigned max) {
  return tools_nkf(nullptr, 0, tools_GetLang(), src, kJapanese, max);
}

FV_VARNE_API char* tools_toSJIS(const char* src, unsigned max) {
  return tools_nkf(nullptr, 0, kJapanese, src, tools_GetLang(), max);
}

FV_VARNE_API void tools_Delete(char* text) { delete[] text; }

FV_VARNE_API void tools_DeleteW(wchar_t* text) { delete[] text; }

FV_VARNE_API wchar_t tools_unicode_code(unsigned short code) {
  const unsigned lead = code >> 8;
  const unsigned trail = code & 0xFF;
  int row;
  if (lead >= 0x81 && lead <= 0x83) {
    row = static_cast<int>(lead - 0x81);
  } else if (lead >= 0x85 && lead <= 0xA0) {
    row = static_cast<int>(lead - 0x85 + 3);
  } else if (lead >= 0xE0 && lead <= 0xEA) {
    row = static_cast<int>(lead - 0xE0 + 31);
  } else {
    return 0xFFFF;
  }
  int position;
  if (trail >= 0x40 && trail <= 0x7E) {
    position = static_cast<int>(trail - 0x40);
  } else if (trail >= 0x80 && trail <= 0xFC) {
    position = static_cast<int>(trail - 0x80 + 63);
  } else {
    return 0xFFFF;
  }
  const int index = row * 188 + position;
  if (index >= 7761) return 0xFFFF;
  return varne::kCp932Table[index];
}

// Otsu's discriminant threshold over bins + 1 classes of the values.
FV_VARNE_API LONG tools_HanbetsuThreshold(LONG* values, LONG count, int bins) {
  constexpr LONG kDegenerate = std::numeric_limits<LONG>::max();
  // No values or no bins give no threshold (the bin arithmetic divides by
  // the bin count).
  if (!values || count <= 0 || bins < 1) return kDegenerate;
  LONG lo = values[0];
  LONG hi = values[0];
  for (LONG i = 1; i < count; ++i) {
    lo = std::min(lo, values[i]);
    hi = std::max(hi, values[i]);
  }
  hi = std::max<LONG>(hi, 0);
  if (hi == lo) return kDegenerate;
  std::vector<std::int64_t> histogram;
  try {
    histogram.assign(static_cast<std::size_t>(bins) + 1, 0);
  } catch (const std::bad_alloc&) {
    return kDegenerate;
  }
  const std::int64_t span = static_cast<std::int64_t>(hi) - lo;
  for (LONG i = 0; i < count; ++i) {
    // A value below 0 under a maximum of 0 still lies in lo..hi.
    const auto bin = static_cast<std::int64_t>(static_cast<__int128>(static_cast<std::int64_t>(values[i]) - lo) *
                                               bins / span);
    ++histogram[static_cast<std::size_t>(bin)];
  }
  const long double n_total = static_cast<long double>(count);
  long double s_total = 0;
  for (int b = 0; b <= bins; ++b) s_total += static_cast<long double>(histogram[b]) * (b + 1);
  std::int64_t n_k = 0;
  long double s_k = 0;
  long double best = -1;
  int best_k = 0;
  for (int k = 0; k <= bins; ++k) {
    n_k += histogram[k];
    s_k += static_cast<long double>(histogram[k]) * (k + 1);
    if (n_k == 0 || n_k == count) continue;
    const long double d = n_total * s_k - static_cast<long double>(n_k) * s_total;
    const long double criterion = d * d / (static_cast<long double>(n_k) * (n_total - static_cast<long double>(n_k)));
    if (criterion >= best) {
      best = criterion;
      best_k = k;
    }
  }
  return static_cast<LONG>(lo + span * best_k / bins);
}

FV_VARNE_API const char* tools_GetHomePath() {
  SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, g_home);
  return g_home;
}

namespace varne {

std::int64_t os_version_class(const OsFacts& f) {
  const bool new_process = static_cast<int>(f.process_version >> 16) >= 5 && (f.process_version & 0xFFFF) > 1;
  if (f.platform == 1) {
    if (f.minor == 0) return 0;
    if (f.minor >= 1 && f.minor <= 89) return 1;
    if (f.minor == 90) return 2;
    return 0xFFFF;
  }
  if (f.platform != 2) return 0xFFFF;
  if (f.major == 4) return 3;
  if (f.major == 5 && f.minor == 0) return 4;
  if (f.major == 5 && f.minor == 1) return 5;
  if (f.major == 5 && f.minor == 2) {
    if (f.product_type == 1) return 6;
    if (f.product_type == 2 || f.product_type == 3) return (new_process || f.wow64) ? 8 : 7;
    return 0xFFFF;
  }
  if (f.major == 6 && f.minor == 0 && f.product_type == 1) return (new_process || f.wow64) ? 10 : 9;
  return 0xFFFF;
}

// The platform layer answers as a current 64-bit Windows would to a program
// without a compatibility manifest: NT 6.2, a workstation, a native process.
OsFacts system_os_facts() { return OsFacts{2, 6, 2, 1, 0x00060002u, false}; }

}  // namespace varne

FV_VARNE_API int64_t tools_GetOSVersion() { return varne::os_version_class(varne::system_os_facts()); }

// Bit positions; 0 has no set bit and gives -1.
FV_VARNE_API int tools_BitPosL(ULONG v) { return v ? __builtin_ctz(v) : -1; }

FV_VARNE_API int tools_BitPosH(ULONG v) { return v ? 31 - __builtin_clz(v) : -1; }
