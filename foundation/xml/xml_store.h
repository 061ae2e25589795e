// The XML store: one DOM document with a cursor model. The context node is the
// anchor of relative XPath queries, node text and attributes; the current node
// is the anchor of moves to children and siblings; the selection is the node
// list of the last query, for stepping to further matches. Every XML document
// of the driver library, the HAL service, the in-process HAL and the panel is
// held in a store.
//
// Class tree (the two shared parts are virtual bases, so a complete store has
// one XmlStoreRoot and one MSXML6Root part):
//
//   XmlStoreRoot                  the twenty document-level operations
//   MSXML6Root                    the shared DOM state and its helpers
//   XmlStoreTmpl<T>               the twenty-five string-typed operations
//   MSXML6StoreTmpl<T>            implements them; six conversions left open
//   MSXML6StoreBase               implements the twenty
//   MSXML6StoreSTL                the complete store over std::wstring
//   MSXML6StoreBSTR               the complete store over CComBSTR
//                                 (xml_store_bstr.h, with the COM layer)
//
// The document is a libxml2 tree with the rules callers rely on:
// whitespace-only text nodes are not children (unless under
// xml:space="preserve"), an XML declaration is the document's first child (a
// processing instruction named "xml"), a node's text is its descendant text,
// and queries are XPath 1.0 relative to the context. Parsing never expands or
// fetches external entities, never loads a DTD and never reaches the network.
// Setters refuse text the document could not write back as it was given
// (characters XML 1.0 does not allow, "--" in a comment, "?>" in a processing
// instruction) and leave the document unchanged.
// Nodes that leave the tree (removed, replaced, text replaced) stay allocated
// until the document goes, so saved contexts and selections never dangle.
//
// A store is used by one thread at a time; it has no lock.
#pragma once

#include <memory>
#include <string>

#include "foundation/log/log_methods.h"

// A saved position: context node, current node and selection. Made by
// SaveContext, owned by the caller until FreeContext.
struct XmlStoreContext;

// The text that crosses the DOM boundary (a COM string in the COM form of the
// store).
using XmlText = std::wstring;

class XmlStoreRoot {
 public:
  virtual ~XmlStoreRoot() = default;

  // A new empty document (an existing one is released first).
  virtual bool Initialize() = 0;
  // Releases context, current, selection, document and schema cache.
  virtual void Uninitialize() = 0;
  // Deletes a store made with new.
  virtual void Destroy() = 0;
  // The first child of the document node becomes context and current node:
  // the document element, or the XML declaration when the text had one.
  // Returns whether the document node could be selected.
  virtual bool SeekRootNode() = 0;
  virtual bool MoveToParent() = 0;
  virtual bool MoveToFirstChild() = 0;
  virtual bool MoveToNextSibling() = 0;
  virtual bool MoveToNextMatch() = 0;
  virtual int GetCurrentNodeNameLength() = 0;
  // A deep copy of the other store's context node, appended under this
  // context node (or put in its place); the copy becomes context and current
  // node. Only another MSXML6StoreBase is accepted.
  virtual bool AppendCopyOf(XmlStoreRoot* other) = 0;
  virtual bool ReplaceWithCopyOf(XmlStoreRoot* other) = 0;
  // Removes the context node; its parent becomes context and current node.
  virtual bool RemoveCurrentNode() = 0;
  // Null when there is no context node.
  virtual XmlStoreContext* SaveContext() = 0;
  virtual void FreeContext(XmlStoreContext* context) = 0;
  // A record of another document than the store's present one is ignored.
  virtual void RestoreContext(const XmlStoreContext* context) = 0;
  virtual bool SetContextInt(int value) = 0;
  virtual int GetContextTextLength() = 0;
  virtual int GetContextInt(int defaultValue) = 0;
  virtual void ShowContext() = 0;
};

class MSXML6Root : public virtual XmlStoreRoot {
  FV_LOG_METHOD_FAMILY(L"MSXML6Root");

 public:
  MSXML6Root();
  ~MSXML6Root() override;
  MSXML6Root(const MSXML6Root&) = delete;
  MSXML6Root& operator=(const MSXML6Root&) = delete;

  // Result of the last DOM step that the operations record (S_OK, S_FALSE
  // for "nothing there", a failure code for errors).
  HRESULT GetLastResult() const;

 protected:
  // The DOM work that both branches of the tree share. Each returns false (0,
  // the default) when the part it needs is missing.
  bool DomInitialize();
  void DomUninitialize();
  bool DomHasDocument() const;
  bool DomHasContext() const;
  bool DomHasCurrent() const;
  bool DomSetContext(const wchar_t* xpath);
  bool DomSeekRootNode();
  enum class Move { Parent, FirstChild, NextSibling, NextMatch };
  bool DomMove(Move move);
  bool DomCopyFrom(MSXML6Root& other, bool replace);
  bool DomRemoveContext();
  XmlStoreContext* DomSaveContext() const;
  void DomRestoreContext(const XmlStoreContext* context);
  static void DomFreeContext(XmlStoreContext* context);

  bool DomParse(const wchar_t* xml);
  bool DomLoadFile(const wchar_t* path);
  bool DomSaveFile(const wchar_t* path);
  bool DomDocumentXml(XmlText& out);
  bool DomContextXml(XmlText& out);
  bool DomCurrentName(XmlText& out);
  bool DomCreateElement(const wchar_t* name, const wchar_t* namespaceURI);
  bool DomContextText(XmlText& out);
  bool DomSetContextText(const wchar_t* value);
  bool DomSelectText(const wchar_t* xpath, XmlText& out);
  bool DomSetPathText(const wchar_t* xpath, const wchar_t* value);
  bool DomGetAttribute(const wchar_t* name, XmlText& out);
  bool DomSetAttribute(const wchar_t* name, const wchar_t* value);
  bool DomRemoveAttribute(const wchar_t* name);
  bool DomAddSchema(const wchar_t* namespaceURI, const wchar_t* schemaText);
  bool DomRemoveSchemas();
  bool DomValidate();

  // The decimal reading of node texts and attributes: optional blanks and
  // sign, then leading digits; 0 when there are none.
  static int ParseInt(const XmlText& text);

 private:
  struct Dom;
  void ReportParseError(int line, const std::string& reason);
  void ReportInitializeFailure(const wchar_t* format, HRESULT hr);
  bool AdoptDocument(void* doc, const std::wstring& declaration);

  std::unique_ptr<Dom> m_dom;
};

template <class T>
class XmlStoreTmpl : public virtual XmlStoreRoot {
 public:
  virtual bool ParseXML(const wchar_t* xml) = 0;
  virtual bool GetXML(T& out) = 0;
  virtual bool GetContextXML(T& out) = 0;
  virtual bool SetContext(const wchar_t* xpath) = 0;
  virtual bool GetCurrentNodeName(T& out) = 0;
  virtual bool CreateNode(const wchar_t* name, const wchar_t* namespaceURI) = 0;
  virtual bool CreateNode(const wchar_t* name) = 0;
  virtual bool SetAttribute(const wchar_t* name, const wchar_t* value) = 0;
  virtual bool GetAttribute(const wchar_t* name, T& out) = 0;
  virtual bool SetAttributeInt(const wchar_t* name, int value) = 0;
  virtual int GetAttributeLength(const wchar_t* name) = 0;
  virtual int GetAttributeInt(const wchar_t* name, int defaultValue) = 0;
  virtual bool RemoveAttribute(const wchar_t* name) = 0;
  virtual bool SetString(const wchar_t* value) = 0;
  virtual bool SetString(const wchar_t* xpath, const wchar_t* value) = 0;
  virtual bool SetInt(const wchar_t* xpath, int value) = 0;
  virtual bool GetString(T& out) = 0;
  virtual bool GetString(const wchar_t* xpath, T& out) = 0;
  virtual int GetStringLength(const wchar_t* xpath) = 0;
  virtual int GetInt(const wchar_t* xpath, int defaultValue) = 0;
  virtual bool SaveToFile(const wchar_t* path) = 0;
  virtual bool LoadFromFile(const wchar_t* path) = 0;
  virtual bool AddSchema(const wchar_t* namespaceURI, const wchar_t* schemaText) = 0;
  virtual bool RemoveSchemas() = 0;
  virtual bool Validate() = 0;
};

template <class T>
class MSXML6StoreTmpl : public XmlStoreTmpl<T>, public virtual MSXML6Root {
  FV_LOG_METHOD_FAMILY(L"MSXML6StoreTmpl");

 public:
  // Uninitialize and Initialize, then the text: false for text that is not
  // well-formed (reported at level 1 with its line), for an empty or null
  // text and for a text with a document type declaration.
  bool ParseXML(const wchar_t* xml) override { return this->DomParse(xml); }
  bool GetXML(T& out) override { return Out(&MSXML6StoreTmpl::DomDocumentXml, out); }
  bool GetContextXML(T& out) override { return Out(&MSXML6StoreTmpl::DomContextXml, out); }
  bool SetContext(const wchar_t* xpath) override { return this->DomSetContext(xpath); }
  bool GetCurrentNodeName(T& out) override { return Out(&MSXML6StoreTmpl::DomCurrentName, out); }
  bool CreateNode(const wchar_t* name, const wchar_t* namespaceURI) override {
    return this->DomCreateElement(name, namespaceURI);
  }
  bool CreateNode(const wchar_t* name) override { return this->DomCreateElement(name, L""); }
  bool SetAttribute(const wchar_t* name, const wchar_t* value) override {
    XmlText text;
    ToBSTR(text, value);
    return this->DomSetAttribute(name, text.c_str());
  }
  bool GetAttribute(const wchar_t* name, T& out) override {
    XmlText text;
    if (!this->DomGetAttribute(name, text)) return false;
    FromBSTR(out, text);
    return true;
  }
  bool SetAttributeInt(const wchar_t* name, int value) override {
    wchar_t* buffer = nullptr;
    FormatInt(&buffer, value);
    const bool done = SetAttribute(name, buffer);
    FreeBuffer(&buffer);
    return done;
  }
  int GetAttributeLength(const wchar_t* name) override {
    XmlText text;
    return this->DomGetAttribute(name, text) ? static_cast<int>(text.size()) : 0;
  }
  int GetAttributeInt(const wchar_t* name, int defaultValue) override {
    XmlText text;
    return this->DomGetAttribute(name, text) ? MSXML6Root::ParseInt(text) : defaultValue;
  }
  bool RemoveAttribute(const wchar_t* name) override { return this->DomRemoveAttribute(name); }
  bool SetString(const wchar_t* value) override {
    XmlText text;
    ToBSTR(text, value);
    return this->DomSetContextText(text.c_str());
  }
  // The text of the node the path selects from the context node; when nothing
  // matches, the context node's own text when its name is the path, else a new
  // child element named by the path. The cursor does not move.
  bool SetString(const wchar_t* xpath, const wchar_t* value) override {
    XmlText text;
    ToBSTR(text, value);
    return this->DomSetPathText(xpath, text.c_str());
  }
  bool SetInt(const wchar_t* xpath, int value) override {
    wchar_t* buffer = nullptr;
    FormatInt(&buffer, value);
    const bool done = SetString(xpath, buffer);
    FreeBuffer(&buffer);
    return done;
  }
  bool GetString(T& out) override { return Out(&MSXML6StoreTmpl::DomContextText, out); }
  // False when nothing matches; `out` is then left as it was.
  bool GetString(const wchar_t* xpath, T& out) override {
    XmlText text;
    if (!this->DomSelectText(xpath, text)) return false;
    FromBSTR(out, text);
    return true;
  }
  int GetStringLength(const wchar_t* xpath) override {
    XmlText text;
    return this->DomSelectText(xpath, text) ? static_cast<int>(text.size()) : 0;
  }
  int GetInt(const wchar_t* xpath, int defaultValue) override {
    XmlText text;
    return this->DomSelectText(xpath, text) ? MSXML6Root::ParseInt(text) : defaultValue;
  }
  bool SaveToFile(const wchar_t* path) override { return this->DomSaveFile(path); }
  // Documents with a document type declaration load; the DTD is neither
  // fetched nor used for validation, and external entities stay unexpanded.
  // A document whose internal entity references would expand to more than
  // ten times its size and one megabyte of text is refused.
  bool LoadFromFile(const wchar_t* path) override { return this->DomLoadFile(path); }
  // Parses an XSD held in memory into the store's schema cache, under its
  // namespace (replacing a schema of the same namespace). Schemas that refer
  // to other schema files (include, import or redefine with a location) are
  // refused: nothing is ever fetched.
  bool AddSchema(const wchar_t* namespaceURI, const wchar_t* schemaText) override {
    return this->DomAddSchema(namespaceURI, schemaText);
  }
  bool RemoveSchemas() override { return this->DomRemoveSchemas(); }
  // Validates the document against the cached schema of its document
  // element's namespace; false without a schema, reported at level 1.
  bool Validate() override { return this->DomValidate(); }

  // Conversions between T, the boundary text and plain wide texts.
  virtual int FormatInt(wchar_t** buffer, int value) = 0;
  virtual void FromBSTR(T& out, const XmlText& text) = 0;
  virtual void ToBSTR(XmlText& out, const T& value) = 0;
  virtual void ToBSTR(XmlText& out, const wchar_t* value) = 0;
  virtual void FreeBuffer(wchar_t** buffer) = 0;
  virtual const wchar_t* ToWideString(const T& value, bool& mustFree) = 0;

 private:
  bool Out(bool (MSXML6Root::*get)(XmlText&), T& out) {
    XmlText text;
    if (!(this->*get)(text)) return false;
    FromBSTR(out, text);
    return true;
  }
};

class MSXML6StoreBase : public virtual XmlStoreRoot, public virtual MSXML6Root {
  FV_LOG_METHOD_FAMILY(L"MSXML6StoreBase");

 public:
  MSXML6StoreBase() = default;

  bool Initialize() override;
  void Uninitialize() override;
  void Destroy() override;
  bool SeekRootNode() override;
  bool MoveToParent() override;
  bool MoveToFirstChild() override;
  bool MoveToNextSibling() override;
  bool MoveToNextMatch() override;
  int GetCurrentNodeNameLength() override;
  bool AppendCopyOf(XmlStoreRoot* other) override;
  bool ReplaceWithCopyOf(XmlStoreRoot* other) override;
  bool RemoveCurrentNode() override;
  XmlStoreContext* SaveContext() override;
  void FreeContext(XmlStoreContext* context) override;
  void RestoreContext(const XmlStoreContext* context) override;
  bool SetContextInt(int value) override;
  int GetContextTextLength() override;
  int GetContextInt(int defaultValue) override;
  void ShowContext() override;

  // ".." moves to the parent; a path that starts with "/" is evaluated on the
  // whole document, any other relative to the context node (or to the
  // document element when there is none). On a match the first node becomes
  // context and current node; with no match both stay and the result is
  // false, the empty selection staying for MoveToNextMatch.
  bool SetContext(const wchar_t* xpath);
  // The named attribute of the context node; false when there is none.
  bool GetAttribute(const wchar_t* name, XmlText& out);
};

// The complete store over the standard wide string.
class MSXML6StoreSTL final : public MSXML6StoreTmpl<std::wstring>, public MSXML6StoreBase {
  FV_LOG_METHOD_FAMILY(L"MSXML6StoreSTL");

 public:
  MSXML6StoreSTL() = default;
  ~MSXML6StoreSTL() override = default;

  using MSXML6StoreTmpl<std::wstring>::GetAttribute;
  using MSXML6StoreTmpl<std::wstring>::SetContext;

  int FormatInt(wchar_t** buffer, int value) override;
  void FromBSTR(std::wstring& out, const XmlText& text) override;
  void ToBSTR(XmlText& out, const std::wstring& value) override;
  void ToBSTR(XmlText& out, const wchar_t* value) override;
  void FreeBuffer(wchar_t** buffer) override;
  const wchar_t* ToWideString(const std::wstring& value, bool& mustFree) override;
};
