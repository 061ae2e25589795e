/*
 * Answers locale queries from two fixed tables and the process environment. GetLocaleInfoW turns
 * an identifier into a territory code, through kLocales or, for the default identifiers, through
 * the environment, and then looks that code up in kTerritories. The default-LCID functions go from
 * the environment's locale name to an identifier instead. The only mutable state is a per-thread
 * override, which GetThreadLocale reads and GetLocaleInfoW does not consult.
 */
#include "pal/text/locale.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct KnownLocale {
  LCID lcid;
  const char* name;  // language_TERRITORY
};

// The first entry of a name is the one its environment locale selects.
constexpr KnownLocale kLocales[] = {
    {0x0409, "en_US"}, {0x1009, "en_CA"}, {0x0809, "en_GB"}, {0x0C0C, "fr_CA"}, {0x080A, "es_MX"},
    {0x0407, "de_DE"}, {0x040C, "fr_FR"}, {0x0C0A, "es_ES"}, {0x040A, "es_ES"}, {0x0410, "it_IT"},
    {0x0411, "ja_JP"}, {0x0416, "pt_BR"}, {0x0412, "ko_KR"}, {0x0419, "ru_RU"}, {0x0804, "zh_CN"},
    {0x0404, "zh_TW"},
};

struct KnownTerritory {
  const char* code;
  GEOID geo;
};

// A territory without a row here is answered with GEOID_NOT_AVAILABLE, so a new territory in
// kLocales needs one here too.
constexpr KnownTerritory kTerritories[] = {
    {"US", 244}, {"CA", 39},  {"MX", 166}, {"GB", 242}, {"DE", 94},  {"FR", 84},  {"ES", 217},
    {"IT", 118}, {"JP", 122}, {"BR", 32},  {"KR", 134}, {"RU", 203}, {"CN", 45},  {"TW", 237},
};

// language_TERRITORY of the environment's locale, without code set or
// modifier; "en_US" for the C locale.
std::string environment_locale() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LANG"}) {
    value = std::getenv(name);
    // A variable set to an empty string counts as unset, so an empty LC_ALL lets LANG decide.
    if (value && *value) break;
    value = nullptr;
  }
  std::string_view text = value ? value : "";
  // Without either character find_first_of gives npos and the whole text stays; "C.UTF-8" becomes
  // "C" and takes the default below.
  text = text.substr(0, text.find_first_of(".@"));
  if (text.empty() || text == "C" || text == "POSIX") return "en_US";
  return std::string(text);
}

std::string territory_of(std::string_view locale) {
  const std::size_t underscore = locale.find('_');
  return underscore == std::string_view::npos ? std::string() : std::string(locale.substr(underscore + 1));
}

// The first match wins: "es_ES" gives 0x0C0A, although 0x040A is also accepted as an identifier.
LCID lcid_of(const std::string& name) {
  for (const KnownLocale& l : kLocales)
    if (name == l.name) return l.lcid;
  return LOCALE_CUSTOM_DEFAULT;
}

bool is_known(LCID lcid) {
  for (const KnownLocale& l : kLocales)
    if (l.lcid == lcid) return true;
  return false;
}

// The territory code of a locale; false for an unknown identifier.
bool locale_territory(LCID lcid, std::string& territory) {
  // None of these has a row in kLocales, so they are handled before the search, which would reject
  // them.
  if (lcid == LOCALE_NEUTRAL || lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT ||
      lcid == LOCALE_CUSTOM_DEFAULT) {
    territory = territory_of(environment_locale());
    return true;
  }
  for (const KnownLocale& l : kLocales) {
    if (l.lcid == lcid) {
      territory = territory_of(l.name);
      return true;
    }
  }
  return false;
}

// Zero can mark the unset state because SetThreadLocale never stores it: LOCALE_NEUTRAL is not in
// kLocales and is refused.
thread_local LCID t_thread_locale = 0;  // 0: not set, the user default

int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
  if (cchData < 0 || (cchData > 0 && !lpLCData)) return fail(ERROR_INVALID_PARAMETER);
  // The modifier bits would defeat the comparison with LOCALE_IGEOID; of them, only
  // LOCALE_RETURN_NUMBER is examined again.
  const LCTYPE type = LCType & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
  if (type != LOCALE_IGEOID) return fail(ERROR_INVALID_FLAGS);
  std::string territory;
  if (!locale_territory(Locale, territory)) return fail(ERROR_INVALID_PARAMETER);
  GEOID geo = GEOID_NOT_AVAILABLE;
  for (const KnownTerritory& t : kTerritories)
    if (territory == t.code) geo = t.geo;

  if ((LCType & LOCALE_RETURN_NUMBER) != 0) {
    // Rounds up to whole characters: with a 4-byte WCHAR, (4 + 4 - 1) / 4 = 1.
    constexpr int needed = static_cast<int>((sizeof(DWORD) + sizeof(WCHAR) - 1) / sizeof(WCHAR));
    if (cchData == 0) return needed;
    if (cchData < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    const auto number = static_cast<DWORD>(geo);
    std::memcpy(lpLCData, &number, sizeof number);
    return needed;
  }
  const std::wstring text = std::to_wstring(geo);
  // Includes the terminator, so 244 needs 4 characters and -1 needs 3.
  const int needed = static_cast<int>(text.size() + 1);
  if (cchData == 0) return needed;
  if (cchData < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpLCData, text.c_str(), static_cast<std::size_t>(needed) * sizeof(WCHAR));
  return needed;
}

LCID GetSystemDefaultLCID() { return lcid_of(environment_locale()); }
LCID GetUserDefaultLCID() { return lcid_of(environment_locale()); }

LCID GetThreadLocale() { return t_thread_locale != 0 ? t_thread_locale : GetUserDefaultLCID(); }

BOOL SetThreadLocale(LCID Locale) {
  // Defaults are resolved now, so a later change of the environment does not alter the stored
  // locale.
  if (Locale == LOCALE_SYSTEM_DEFAULT) {
    Locale = GetSystemDefaultLCID();
  } else if (Locale == LOCALE_USER_DEFAULT) {
    Locale = GetUserDefaultLCID();
  } else if (Locale != LOCALE_CUSTOM_DEFAULT && !is_known(Locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_thread_locale = Locale;
  return TRUE;
}
