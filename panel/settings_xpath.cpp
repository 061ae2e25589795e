/*
 * Edits and queries the settings document by XPath: callers build a path, and the writers visit
 * every node it selects. The functions that move the store's context hold a SavedPosition, so they
 * can call one another without losing the caller's place. Choosing an enum value takes two passes,
 * one that clears the old choice and one that marks the new.
 */
#include "panel/settings_xpath.h"

#include <vector>

#include "driver/settings/settings_xml.h"

namespace {

// Sets the attribute on every node the path selects; the outcome of the last
// write (false when nothing matched).
bool SetAttributeOnAll(MSXML6StoreSTL& store, const std::wstring& xpath, const wchar_t* name, const wchar_t* value) {
  bool last = false;
  ForEachNode(store, xpath, [&] { last = store.SetAttribute(name, value); });
  return last;
}

}  // namespace

bool ClearEnumCurrent(MSXML6StoreSTL& store, const std::wstring& valuesXPath) {
  SavedPosition saved(store);
  if (!saved.Saved()) return false;
  // The outcome of this pass is dropped, so an enumeration with excluded values but no current one
  // still answers false.
  SetAttributeOnAll(store, valuesXPath + L"[@Excluded=\"true\"]", L"Excluded", L"false");
  return SetAttributeOnAll(store, valuesXPath + L"[@IsCurrent=\"true\"]", L"IsCurrent", L"false");
}

bool SelectEnumValue(MSXML6StoreSTL& store, const std::wstring& valuesXPath, const std::wstring& chosenXPath) {
  SavedPosition saved(store);
  if (!saved.Saved()) return false;
  // Clearing has to come first: the chosen node may be the current one, and the other order would
  // switch it off again.
  ClearEnumCurrent(store, valuesXPath);
  return SetAttributeOnAll(store, chosenXPath, L"IsCurrent", L"true");
}

bool SetNodesText(MSXML6StoreSTL& store, const std::wstring& xpath, const std::wstring& text) {
  SavedPosition saved(store);
  if (!saved.Saved()) return false;
  bool last = false;
  ForEachNode(store, xpath, [&] { last = store.SetString(text.c_str()); });
  return last;
}

int CountMatchingNodes(MSXML6StoreSTL& store, const std::wstring& xpath, const wchar_t* name) {
  SavedPosition saved(store);
  if (!saved.Saved() || !store.SetContext(xpath.c_str()) || !store.MoveToFirstChild()) return 0;
  int count = 0;
  do {
    std::wstring child;
    if (!name || (store.GetCurrentNodeName(child) && child == name)) ++count;
  } while (store.MoveToNextSibling());
  return count;
}

std::wstring ValueWithText(const std::wstring& valuesXPath, const std::wstring& text) {
  return valuesXPath + L"[.=" + XPathLiteral(text) + L"]";
}

std::wstring BuildNodeXPath(MSXML6StoreSTL& store, bool withValueText, bool withDependsOnValue, bool withType,
                            bool withID) {
  SavedPosition saved(store);
  if (!saved.Saved()) return std::wstring();
  // The levels from the node up, joined from the root down at the end.
  std::vector<std::wstring> levels;
  bool first = true;
  for (;;) {
    std::wstring name;
    // The document node, or a node without a name, ends the climb and adds no level.
    if (!store.GetCurrentNodeName(name) || name == L"#document") break;
    std::wstring level = L"/" + name;
    std::wstring value;
    if (first && withValueText && name == L"Value" && store.GetString(value) && !value.empty())
      level += L"[.=" + XPathLiteral(value) + L"]";
    if (withID && store.GetAttribute(L"ID", value)) level += L"[@ID=" + XPathLiteral(value) + L"]";
    if (withType && store.GetAttribute(L"Type", value)) level += L"[@Type=" + XPathLiteral(value) + L"]";
    // Only the starting node gets this predicate. The not() form keeps a node without the
    // attribute from matching siblings that have it.
    if (first && withDependsOnValue) {
      level += store.GetAttribute(L"DependsOnValue", value) ? L"[@DependsOnValue=" + XPathLiteral(value) + L"]"
                                                            : std::wstring(L"[not(@DependsOnValue)]");
    }
    levels.push_back(std::move(level));
    first = false;
    if (!store.MoveToParent()) break;
  }
  std::wstring path;
  // From a Value with text 2 under an Item with ID a, the levels are stored Value first and joined
  // as Item, then Value.
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) path += *level;
  return path;
}
