// The functions that select options in the HAL's settings XML, on a store
// that already holds it. Each saves the store's position first and puts it
// back before it returns (false, or 0, at once when there is no position to
// save).
#pragma once

#include <string>

#include "foundation/xml/xml_store.h"

// Clears `Excluded` on the excluded values and `IsCurrent` on the current
// ones of the enumeration whose Value nodes `valuesXPath` selects. The
// outcome of the last IsCurrent write (false when no value was current).
bool ClearEnumCurrent(MSXML6StoreSTL& store, const std::wstring& valuesXPath);

// ClearEnumCurrent, then IsCurrent "true" on every node `chosenXPath`
// selects; the outcome of the last of those writes (false when none
// matched).
bool SelectEnumValue(MSXML6StoreSTL& store, const std::wstring& valuesXPath, const std::wstring& chosenXPath);

// The text of every node `xpath` selects; false when none matched.
bool SetNodesText(MSXML6StoreSTL& store, const std::wstring& xpath, const std::wstring& text);

// The children of the first node `xpath` selects whose name is `name` (all
// children for null); 0 when nothing matches.
int CountMatchingNodes(MSXML6StoreSTL& store, const std::wstring& xpath, const wchar_t* name);

// The absolute XPath of the store's current node, from the root down: each
// level "/" + its name, with "[.=T]" on a starting Value node with text T
// (withValueText), "[@ID=V]" and "[@Type=V]" where the node has them
// (withID, withType), and on the starting node "[@DependsOnValue=V]" or
// "[not(@DependsOnValue)]" (withDependsOnValue). Every value goes in as an
// XPath literal, so text from the document never changes what the path
// selects.
std::wstring BuildNodeXPath(MSXML6StoreSTL& store, bool withValueText, bool withDependsOnValue, bool withType,
                            bool withID);

// `valuesXPath` + the predicate selecting the Value whose text is `text`.
std::wstring ValueWithText(const std::wstring& valuesXPath, const std::wstring& text);

// Runs `visit` with every node `xpath` selects as context, in document order;
// the position is restored after each and at the end. The number of nodes.
template <class Visit>
int ForEachNode(MSXML6StoreSTL& store, const std::wstring& xpath, Visit&& visit);

// Saves a store's position for a scope.
class SavedPosition {
 public:
  explicit SavedPosition(MSXML6StoreSTL& store) : m_store(store), m_saved(store.SaveContext()) {}
  ~SavedPosition() {
    if (m_saved) {
      m_store.RestoreContext(m_saved);
      m_store.FreeContext(m_saved);
    }
  }
  SavedPosition(const SavedPosition&) = delete;
  SavedPosition& operator=(const SavedPosition&) = delete;
  bool Saved() const { return m_saved != nullptr; }
  void Restore() {
    if (m_saved) m_store.RestoreContext(m_saved);
  }

 private:
  MSXML6StoreSTL& m_store;
  XmlStoreContext* m_saved;
};

template <class Visit>
int ForEachNode(MSXML6StoreSTL& store, const std::wstring& xpath, Visit&& visit) {
  SavedPosition outer(store);
  if (!outer.Saved() || !store.SetContext(xpath.c_str())) return 0;
  int count = 0;
  do {
    SavedPosition here(store);
    ++count;
    visit();
  } while (store.MoveToNextMatch());
  return count;
}
