/*
 * Checks the locale facts derived from the environment: the default identifiers, the geographical
 * identifier and the locale of a thread. Each test first installs its own LC_ALL and LANG through
 * a scoped object, so results do not depend on the machine. Changing these variables between rows
 * must change the answers at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "pal/text/locale.h"

namespace {

// Sets LC_ALL and LANG for one test and puts the old values back.
class ScopedLocaleEnvironment {
 public:
  // Both old values are saved before either is changed. A null argument removes the variable,
  // which the rows need to tell apart from an empty value.
  ScopedLocaleEnvironment(const char* lc_all, const char* lang) {
    save("LC_ALL", saved_lc_all_);
    save("LANG", saved_lang_);
    put("LC_ALL", lc_all);
    put("LANG", lang);
  }
  ~ScopedLocaleEnvironment() {
    put("LC_ALL", saved_lc_all_ ? saved_lc_all_->c_str() : nullptr);
    put("LANG", saved_lang_ ? saved_lang_->c_str() : nullptr);
  }

 private:
  // Copies the text, because the pointer from getenv may stop being valid once setenv runs. An
  // unset variable leaves the slot empty, so the destructor removes it again.
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void put(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved_lc_all_;
  std::optional<std::string> saved_lang_;
};

// With LOCALE_RETURN_NUMBER the buffer receives a binary DWORD instead of digits, yet its size is
// still given in WCHAR units. Failure gives 0.
DWORD geo_number(LCID lcid) {
  DWORD value = 0;
  const int n = GetLocaleInfoW(lcid, LOCALE_IGEOID | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&value),
                               sizeof value / sizeof(WCHAR));
  return n > 0 ? value : 0;
}

TEST(Locale, GeographicalIdentifierFollowsTheEnvironment) {
  const struct {
    const char* lc_all;
    const char* lang;
    GEOID geo;
    LCID lcid;
  } rows[] = {
      {nullptr, "en_US.UTF-8", 244, 0x0409},
      {nullptr, "fr_CA.UTF-8", 39, 0x0C0C},
      {nullptr, "es_MX", 166, 0x080A},
      {nullptr, "de_DE.UTF-8", 94, 0x0407},
      {nullptr, "ja_JP.eucJP", 122, 0x0411},
      {nullptr, "C.UTF-8", 244, 0x0409},
      {nullptr, nullptr, 244, 0x0409},
      {nullptr, "nl_NL.UTF-8", GEOID_NOT_AVAILABLE, LOCALE_CUSTOM_DEFAULT},
      {"en_CA.UTF-8", "de_DE.UTF-8", 39, 0x1009},  // LC_ALL wins
      {"", "de_DE.UTF-8", 94, 0x0407},             // an empty LC_ALL does not
  };
  for (const auto& r : rows) {
    ScopedLocaleEnvironment env(r.lc_all, r.lang);
    const std::string what = std::string(r.lc_all ? r.lc_all : "-") + " / " + (r.lang ? r.lang : "-");
    EXPECT_EQ(geo_number(LOCALE_SYSTEM_DEFAULT), static_cast<DWORD>(r.geo)) << what;
    EXPECT_EQ(geo_number(LOCALE_USER_DEFAULT), static_cast<DWORD>(r.geo)) << what;
    EXPECT_EQ(GetSystemDefaultLCID(), r.lcid) << what;
    EXPECT_EQ(GetUserDefaultLCID(), r.lcid) << what;
  }
}

TEST(Locale, AnswersAsTextOrNumberForKnownIdentifiers) {
  // The environment is set to German, whose number is 94, so an answer taken from it instead of
  // from the identifier would show.
  ScopedLocaleEnvironment env(nullptr, "de_DE.UTF-8");
  EXPECT_EQ(geo_number(0x0411), 122u);
  EXPECT_EQ(geo_number(0x080A), 166u);
  EXPECT_EQ(geo_number(0x040A), 217u);

  // The three digits of 244 plus the terminator make 4, so the buffer of 3 further down is too
  // small.
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_IGEOID, nullptr, 0), 4);
  wchar_t text[4];
  EXPECT_EQ(GetLocaleInfo(0x0409, LOCALE_IGEOID, text, 4), 4);
  EXPECT_EQ(std::wstring(text), L"244");
  EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER, nullptr, 0), 1);

  SetLastError(0);
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_IGEOID, text, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetLocaleInfoW(0x1234, LOCALE_IGEOID, text, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetLocaleInfoW(0x0409, 0x5C, text, 4), 0);  // a fact not answered
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_IGEOID, nullptr, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Locale, ThreadLocaleIsPerThread) {
  ScopedLocaleEnvironment env(nullptr, "ja_JP.UTF-8");
  EXPECT_EQ(GetThreadLocale(), 0x0411u);
  ASSERT_TRUE(SetThreadLocale(0x0407));
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  LCID other = 0;
  std::thread([&] { other = GetThreadLocale(); }).join();
  // The new thread starts from the environment's Japanese locale, not from the German one set by
  // its creator.
  EXPECT_EQ(other, 0x0411u);

  ASSERT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
  // The default constant is stored as the identifier it stands for, so reading it back gives
  // 0x0411.
  EXPECT_EQ(GetThreadLocale(), 0x0411u);
  SetLastError(0);
  EXPECT_FALSE(SetThreadLocale(0x1234));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetThreadLocale(), 0x0411u);
}

}  // namespace
