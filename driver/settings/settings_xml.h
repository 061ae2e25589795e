// Shared routines of the settings code over the XML store: the absolute path
// of a node, removal of every node a path selects, and the quoting of text
// put into a path.
#pragma once

#include <string>

#include "foundation/log/func_trace.h"
#include "foundation/xml/xml_store_bstr.h"

// The XPath literal of a text: in double quotes, in single quotes when the
// text holds a double quote, else (both kinds) a concat() of quoted parts
// (nested calls of a few parts each when there are many).
// Text from documents always enters a path this way, so it can never change
// what the path selects.
std::wstring XPathLiteral(const std::wstring& text);

// The absolute XPath of the store's current node: from the document element
// down, each level "/" + its name and, when it has an ID attribute, the
// predicate selecting that ID, e.g.
//   /Scanner/DocumentSources/List/Item[@ID="ADF"]/Sensors
// The store's context is saved before and restored after the walk. Empty
// when the store has no context node.
CComBSTR GetNodePath(MSXML6StoreBSTR& store);

// Removes every node the path selects. The store's context is restored
// afterwards; false only when a removal failed (the removals stop there).
bool RemoveAllMatches(MSXML6StoreBSTR& store, const wchar_t* xpath);

// Saves a store's context for a scope and restores and frees it at the end.
class ScopedStoreContext {
 public:
  explicit ScopedStoreContext(MSXML6StoreBSTR& store) : m_store(store), m_saved(store.SaveContext()) {}
  ~ScopedStoreContext() {
    if (m_saved) {
      m_store.RestoreContext(m_saved);
      m_store.FreeContext(m_saved);
    }
  }
  ScopedStoreContext(const ScopedStoreContext&) = delete;
  ScopedStoreContext& operator=(const ScopedStoreContext&) = delete;

  // Whether there was a context to save.
  bool Saved() const { return m_saved != nullptr; }

  // Goes back to the saved position now (the scope's end does it again).
  void Restore() {
    if (m_saved) m_store.RestoreContext(m_saved);
  }

 private:
  MSXML6StoreBSTR& m_store;
  XmlStoreContext* m_saved;
};

// Runs `visit` on every node the path selects (relative paths from the
// context node), in document order, with that node as context and current
// node. The store's position is restored after each visit and at the end, so
// a visit may query and move freely, also with ForEachMatch. Returns the
// number of nodes visited, or -1 when a visit returned false (the walk stops
// there).
template <class Visit>
int ForEachMatch(MSXML6StoreBSTR& store, const wchar_t* xpath, Visit&& visit) {
  ScopedStoreContext outer(store);
  if (!store.SetContext(xpath)) return 0;
  int visited = 0;
  do {
    ScopedStoreContext here(store);
    ++visited;
    if (!visit()) return -1;
  } while (store.MoveToNextMatch());
  return visited;
}

// The same over the children of the context node (every kind of child node
// the store shows: elements, text, comments).
template <class Visit>
int ForEachChild(MSXML6StoreBSTR& store, Visit&& visit) {
  ScopedStoreContext outer(store);
  if (!store.MoveToFirstChild()) return 0;
  int visited = 0;
  do {
    ScopedStoreContext here(store);
    ++visited;
    if (!visit()) return -1;
  } while (store.MoveToNextSibling());
  return visited;
}

// A decimal number as the settings documents write them: optional blanks
// and sign, digits with an optional fraction ("12", "-0.5", ".5", "3."),
// optional blanks; no exponent, no other characters. The value is returned
// in millionths, the digits after the sixth decimal dropped (truncation
// toward zero), and saturated at +-4e18 so that sums and differences of two
// such values cannot overflow. False for any other text.
bool ReadMillionths(const std::wstring& text, long long& millionths);

// The trace of a settings operation that returns a bool: the entry and exit
// lines, the exit line with `result` when the data flags ask for it. For use
// inside classes that carry the log-method family.
#define FV_SETTINGS_TRACE_BOOL(name, result)                                    \
  FV_FUNC_TRACE(trace, name);                                                   \
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) trace->TraceParamsBool(&(result), nullptr)
