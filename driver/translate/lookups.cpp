// The lookups of the translation in the settings documents. A lookup that
// finds nothing gives an empty text or the caller's default.
#include "driver/log_sites.h"
#include "driver/translate/settings_translation.h"
#include "driver/translate/translation_bits.h"

bool CSettingsTranslation::Text(MSXML6StoreBSTR& store, const std::wstring& xpath, std::wstring& out) {
  CComBSTR text;
  out.clear();
  if (!store.GetString(xpath.c_str(), text)) return false;
  out = text.view();
  return true;
}

std::wstring CSettingsTranslation::Current(MSXML6StoreBSTR& store, const std::wstring& setting, bool* found) {
  std::wstring value;
  const bool there = Text(store, setting + translation::kCurrentValue, value);
  if (found) *found = there;
  return value;
}

std::wstring CSettingsTranslation::CurrentOrLog(MSXML6StoreBSTR& store, const std::wstring& setting,
                                                const wchar_t* missing) {
  bool found = false;
  std::wstring value = Current(store, setting, &found);
  if (!found) LLD_ERROR(missing);
  return value;
}

int CSettingsTranslation::Int(MSXML6StoreBSTR& store, const std::wstring& xpath, int defaultValue) {
  return store.GetInt(xpath.c_str(), defaultValue);
}
