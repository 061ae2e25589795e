#include "driver/settings/settings_xml.h"

#include <cwctype>

std::wstring XPathLiteral(const std::wstring& text) {
  if (text.find(L'"') == std::wstring::npos) return L"\"" + text + L"\"";
  if (text.find(L'\'') == std::wstring::npos) return L"'" + text + L"'";
  // concat("a", '"', "b", ...): the double quotes go as single-quoted parts.
  std::wstring out = L"concat(";
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t quote = text.find(L'"', start);
    const std::wstring part = text.substr(start, quote == std::wstring::npos ? std::wstring::npos : quote - start);
    if (!part.empty()) {
      out += (first ? L"" : L", ") + (L"\"" + part + L"\"");
      first = false;
    }
    if (quote == std::wstring::npos) break;
    out += first ? L"'\"'" : L", '\"'";
    first = false;
    start = quote + 1;
  }
  // concat() takes two arguments at least.
  return out + L", \"\")";
}

CComBSTR GetNodePath(MSXML6StoreBSTR& store) {
  ScopedStoreContext saved(store);
  std::wstring path;
  if (!saved.Saved()) return CComBSTR(path);
  for (;;) {
    CComBSTR name;
    if (!store.GetCurrentNodeName(name) || name == L"#document") break;
    std::wstring level = L"/" + std::wstring(name.view());
    CComBSTR id;
    if (store.GetAttribute(L"ID", id)) level += L"[@ID=" + XPathLiteral(std::wstring(id.view())) + L"]";
    path.insert(0, level);
    if (!store.MoveToParent()) break;
  }
  return CComBSTR(path);
}

bool RemoveAllMatches(MSXML6StoreBSTR& store, const wchar_t* xpath) {
  ScopedStoreContext saved(store);
  if (!store.SetContext(xpath)) return true;
  do {
    if (!store.RemoveCurrentNode()) return false;
  } while (store.MoveToNextMatch());
  return true;
}

bool ReadMillionths(const std::wstring& text, long long& millionths) {
  constexpr long long kLimit = 4000000000000000000LL;
  std::size_t at = 0;
  const std::size_t size = text.size();
  while (at < size && std::iswspace(text[at])) ++at;
  bool negative = false;
  if (at < size && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  long long value = 0;
  int digits = 0;
  for (; at < size && text[at] >= L'0' && text[at] <= L'9'; ++at, ++digits)
    value = value > kLimit / 10 ? kLimit : value * 10 + (text[at] - L'0');
  // Whole part to millionths, saturated.
  value = value > kLimit / 1000000 ? kLimit : value * 1000000;
  if (at < size && text[at] == L'.') {
    ++at;
    long long scale = 100000;
    for (; at < size && text[at] >= L'0' && text[at] <= L'9'; ++at, ++digits) {
      value += (text[at] - L'0') * scale;
      scale /= 10;
    }
  }
  while (at < size && std::iswspace(text[at])) ++at;
  if (digits == 0 || at != size) return false;
  if (value > kLimit) value = kLimit;
  millionths = negative ? -value : value;
  return true;
}
