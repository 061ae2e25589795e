#include "driver/settings/settings_xml.h"

#include <cwctype>
#include <vector>

namespace {

// Up to this many parts go into one concat() call; more are split into
// nested calls.
constexpr std::size_t kFlatConcatParts = 16;

// concat() of the quoted parts [first, last). libxml2 joins the arguments of
// one call by appending the whole text built so far to each further
// argument, so one call of n parts costs n times the length of the text, and
// a call of thousands of parts is refused outright. Long lists therefore
// become a balanced tree of small calls, whose cost grows with the length
// times the logarithm of the part count.
std::wstring ConcatOf(const std::vector<std::wstring>& parts, std::size_t first, std::size_t last) {
  if (last - first <= kFlatConcatParts) {
    std::wstring out = L"concat(";
    for (std::size_t i = first; i < last; ++i) out += (i == first ? L"" : L", ") + parts[i];
    // concat() takes two arguments at least.
    return out + L", \"\")";
  }
  const std::size_t middle = first + (last - first) / 2;
  return L"concat(" + ConcatOf(parts, first, middle) + L", " + ConcatOf(parts, middle, last) + L")";
}

}  // namespace

std::wstring XPathLiteral(const std::wstring& text) {
  if (text.find(L'"') == std::wstring::npos) return L"\"" + text + L"\"";
  if (text.find(L'\'') == std::wstring::npos) return L"'" + text + L"'";
  // concat("a", '"', "b", ...): the double quotes go as single-quoted parts.
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t quote = text.find(L'"', start);
    const std::wstring part = text.substr(start, quote == std::wstring::npos ? std::wstring::npos : quote - start);
    if (!part.empty()) parts.push_back(L"\"" + part + L"\"");
    if (quote == std::wstring::npos) break;
    parts.push_back(L"'\"'");
    start = quote + 1;
  }
  return ConcatOf(parts, 0, parts.size());
}

CComBSTR GetNodePath(MSXML6StoreBSTR& store) {
  ScopedStoreContext saved(store);
  if (!saved.Saved()) return CComBSTR(std::wstring());
  // The levels from the node up, joined in the other order at the end, so
  // that the path costs its length and not its length times its depth.
  std::vector<std::wstring> levels;
  for (;;) {
    CComBSTR name;
    if (!store.GetCurrentNodeName(name) || name == L"#document") break;
    std::wstring level = L"/" + std::wstring(name.view());
    CComBSTR id;
    if (store.GetAttribute(L"ID", id)) level += L"[@ID=" + XPathLiteral(std::wstring(id.view())) + L"]";
    levels.push_back(std::move(level));
    if (!store.MoveToParent()) break;
  }
  std::wstring path;
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) path += *level;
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
