#include "foundation/xml/xml_store.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "foundation/log/log_platform.h"
#include "pal/base/errors.h"
#include "pal/base/utf.h"

namespace {

// Options of every parse: no entity substitution, no DTD loading or
// attribute defaulting, no network, libxml2's own error output silenced (the
// store reports errors itself). Line numbers above 65535 are kept.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

std::string utf8(const wchar_t* text) { return text ? pal::to_utf8(text) : std::string(); }

std::wstring wide(const xmlChar* text) {
  return text ? pal::from_utf8(reinterpret_cast<const char*>(text)) : std::wstring();
}

// A string that libxml2 allocated, freed with it.
struct XmlString {
  xmlChar* text = nullptr;
  explicit XmlString(xmlChar* t) : text(t) {}
  ~XmlString() { xmlFree(text); }
  XmlString(const XmlString&) = delete;
  XmlString& operator=(const XmlString&) = delete;
  std::wstring str() const { return wide(text); }
};

void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void silent_structured_error(void*, xmlErrorPtr) {}

void silent_generic_error(void*, const char*, ...) {}

// While it lives, libxml2's generic error output of this thread (which some
// XPath and encoding errors use instead of the structured handlers) is
// silenced; the store answers those failures itself.
struct QuietGenericErrors {
  xmlGenericErrorFunc saved = xmlGenericError;
  void* savedContext = xmlGenericErrorContext;
  QuietGenericErrors() { xmlSetGenericErrorFunc(nullptr, silent_generic_error); }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(savedContext, saved); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;
};

// The first error that a schema parse or validation reports.
struct FirstError {
  bool set = false;
  int line = 0;
  std::string message;
};

void keep_first_error(void* data, xmlErrorPtr error) {
  auto* first = static_cast<FirstError*>(data);
  if (!first->set && error) {
    first->set = true;
    first->line = error->line;
    first->message = error->message ? error->message : "";
  }
}

std::string trim_reason(std::string reason) {
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  return reason;
}

bool is_xml_blank(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool blank_text(const xmlNode* node) {
  if (!node->content) return true;
  for (const xmlChar* p = node->content; *p; ++p)
    if (!is_xml_blank(*p)) return false;
  return true;
}

// Removes whitespace-only text nodes, which the store never shows as
// children, except where xml:space="preserve" asks to keep them.
void strip_blank_text(xmlNodePtr parent, bool preserve) {
  for (xmlNodePtr child = parent->children; child;) {
    xmlNodePtr next = child->next;
    if (child->type == XML_TEXT_NODE && !preserve && blank_text(child)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      bool keep = preserve;
      if (xmlChar* space = xmlGetNsProp(child, X("space"), XML_XML_NAMESPACE)) {
        keep = xmlStrEqual(space, X("preserve")) ? true : xmlStrEqual(space, X("default")) ? false : preserve;
        xmlFree(space);
      }
      strip_blank_text(child, keep);
    }
    child = next;
  }
}

// The content of an XML declaration at the start of a text ("version=...",
// without "<?xml" and "?>"), or nothing.
bool declaration_content(const std::wstring& text, std::wstring& content) {
  std::size_t at = 0;
  if (!text.empty() && text[0] == L'\xFEFF') at = 1;
  if (text.compare(at, 5, L"<?xml") != 0 || text.size() <= at + 5 || !std::iswspace(text[at + 5])) return false;
  const std::size_t end = text.find(L"?>", at + 5);
  if (end == std::wstring::npos) return false;
  content = text.substr(at + 5, end - at - 5);
  const std::size_t first = content.find_first_not_of(L" \t\r\n");
  const std::size_t last = content.find_last_not_of(L" \t\r\n");
  content = first == std::wstring::npos ? std::wstring() : content.substr(first, last - first + 1);
  return true;
}

// The start of a file as text, for finding its declaration: UTF-16 in either
// byte order (with or without a byte-order mark), else UTF-8.
std::wstring file_head(const std::string& bytes) {
  const std::size_t n = bytes.size() < 1024 ? bytes.size() : 1024;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (n >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == '<' && b(1) == 0)))
    return pal::from_utf16le_bytes(bytes.data(), n & ~std::size_t(1));
  if (n >= 2 && ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0 && b(1) == '<'))) {
    std::string swapped(bytes.data(), n & ~std::size_t(1));
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    return pal::from_utf16le_bytes(swapped.data(), swapped.size());
  }
  return pal::from_utf8(std::string_view(bytes.data(), n));
}

// Entity references stay in the tree as references, and reading a node's text
// expands them. This measures the text they would expand into (the entities'
// replacement trees, nested ones included), stopping once it passes `limit`,
// so that a document whose references grow far beyond its own size (one big
// entity repeated, entities nested in each other) can be refused before any
// getter builds such a text.
class EntityText {
 public:
  EntityText(xmlDocPtr doc, std::uint64_t limit) : doc_(doc), limit_(limit) {}

  // The expanded size of every reference in the document tree, attribute
  // values included; above the limit when it passes it.
  std::uint64_t InDocument() {
    std::vector<xmlNodePtr> pending;
    for (xmlNodePtr child = doc_->children; child; child = child->next) pending.push_back(child);
    while (!pending.empty() && total_ <= limit_) {
      xmlNodePtr node = pending.back();
      pending.pop_back();
      if (node->type == XML_ENTITY_REF_NODE) {
        Add(total_, Entity(node, 0));
      } else if (node->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr a = node->properties; a; a = a->next)
          for (xmlNodePtr part = a->children; part; part = part->next) pending.push_back(part);
        for (xmlNodePtr child = node->children; child; child = child->next) pending.push_back(child);
      }
    }
    return total_;
  }

 private:
  void Add(std::uint64_t& sum, std::uint64_t n) const { sum = sum + n > limit_ ? limit_ + 1 : sum + n; }

  // The text that xmlNodeGetContent makes of a node list.
  std::uint64_t List(xmlNodePtr node, int depth) {
    std::uint64_t sum = 0;
    for (; node && sum <= limit_; node = node->next) {
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
        Add(sum, static_cast<std::uint64_t>(xmlStrlen(node->content)));
      else if (node->type == XML_ELEMENT_NODE)
        Add(sum, List(node->children, depth + 1));
      else if (node->type == XML_ENTITY_REF_NODE)
        Add(sum, Entity(node, depth + 1));
    }
    return sum;
  }

  std::uint64_t Entity(xmlNodePtr reference, int depth) {
    xmlEntityPtr entity = xmlGetDocEntity(doc_, reference->name);
    if (!entity) return 0;
    auto known = sizes_.find(entity);
    if (known != sizes_.end()) return known->second;
    // Deeper nesting than any document needs, or an entity that refers to
    // itself, counts as too much.
    if (depth > 64) return limit_ + 1;
    sizes_[entity] = limit_ + 1;
    const std::uint64_t size = List(entity->children, depth);
    sizes_[entity] = size;
    return size;
  }

  xmlDocPtr doc_;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  std::map<xmlEntityPtr, std::uint64_t> sizes_;
};

// Entity text may grow a document to ten times its size and one megabyte.
std::uint64_t entity_text_limit(std::size_t document_bytes) {
  return 10 * static_cast<std::uint64_t>(document_bytes) + (1u << 20);
}

// The outcome of one parse: the document, or the line and reason of the
// error (or that no parser could be made).
struct Parsed {
  xmlDocPtr doc = nullptr;
  bool noParser = false;
  int line = 0;
  std::string reason;
};

// Parses bytes with the options of every parse. Text that came as a wide
// string is UTF-8 already, so its declared encoding is ignored; file bytes are
// decoded as they declare.
Parsed parse_bytes(const std::string& bytes, bool decodedText) {
  const QuietGenericErrors quiet;
  Parsed out;
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (!parser) {
    out.noParser = true;
    return out;
  }
  xmlDocPtr doc = nullptr;
  if (!bytes.empty()) {
    doc = xmlCtxtReadMemory(parser, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                            decodedText ? "UTF-8" : nullptr,
                            kParseOptions | (decodedText ? XML_PARSE_IGNORE_ENC : 0));
  }
  if (doc && parser->wellFormed && doc->intSubset &&
      EntityText(doc, entity_text_limit(bytes.size())).InDocument() > entity_text_limit(bytes.size())) {
    out.line = 0;
    out.reason = "Entity references expand beyond the size limit.";
    xmlFreeDoc(doc);
  } else if (doc && parser->wellFormed) {
    out.doc = doc;
  } else {
    xmlErrorPtr error = xmlCtxtGetLastError(parser);
    out.line = error ? error->line : 0;
    out.reason = error && error->message ? error->message : "Document is empty.";
    xmlFreeDoc(doc);
  }
  xmlFreeParserCtxt(parser);
  return out;
}

bool read_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool write_file(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

// A path as the callers give it (Windows form, or native) on this system.
std::string file_path(const wchar_t* path) { return fvlog::NativePath(path); }

// The line of the first occurrence of a text, counting from 1.
int line_at(const std::wstring& text, std::size_t at) {
  int line = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i)
    if (text[i] == L'\n') ++line;
  return line;
}

int line_of(const std::wstring& text, const wchar_t* what) {
  const std::size_t at = text.find(what);
  if (at == std::wstring::npos) return 1;
  return line_at(text, at);
}

// The first character of a wide text that is no Unicode character at all (a
// lone surrogate half or a value beyond U+10FFFF), or npos. Such text cannot
// be a document: converted it would silently turn into other characters.
std::size_t first_non_character(const std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return i;
  }
  return std::wstring::npos;
}

bool is_document(const xmlNode* node) {
  return node && (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE);
}

std::wstring qualified_name(const xmlChar* prefix, const xmlChar* name) {
  std::wstring out;
  if (prefix) out = wide(prefix) + L":";
  return out + wide(name);
}

// The node name as a DOM shows it.
std::wstring node_name(const xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      return qualified_name(node->ns ? node->ns->prefix : nullptr, node->name);
    case XML_TEXT_NODE:
      return L"#text";
    case XML_CDATA_SECTION_NODE:
      return L"#cdata-section";
    case XML_COMMENT_NODE:
      return L"#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
      return L"#document";
    case XML_DOCUMENT_FRAG_NODE:
      return L"#document-fragment";
    default:
      return wide(node->name);
  }
}

// A node's text: its descendant text (the value for attributes, the data for
// text, comments and processing instructions).
std::wstring node_text(const xmlNode* node) {
  return XmlString(xmlNodeGetContent(const_cast<xmlNodePtr>(node))).str();
}

// Namespace names as the parser keeps them: a "&" of the document stands
// as "&#38;" (the parser's own form), everything else as it reads. These
// turn a name into that form and back.
std::string namespace_form(const std::string& name) {
  std::string out;
  for (char c : name) out += c == '&' ? std::string("&#38;") : std::string(1, c);
  return out;
}

std::wstring namespace_text(const xmlChar* href) {
  std::wstring text = wide(href);
  for (std::size_t at = text.find(L"&#38;"); at != std::wstring::npos; at = text.find(L"&#38;", at + 1))
    text.replace(at, 5, L"&");
  return text;
}

// A namespace name as the writer must put it between quotes: the writer puts
// it as it is, so "<" and the white space that reading an attribute value
// would turn into blanks go as character references (a "&" is "&#38;"
// already).
std::string escaped_namespace(const xmlChar* href) {
  std::string out;
  for (const xmlChar* p = href; p && *p; ++p) {
    switch (*p) {
      case '&': out += xmlStrncmp(p, X("&#38;"), 5) == 0 ? "&" : "&#38;"; break;
      case '<': out += "&lt;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += static_cast<char>(*p); break;
    }
  }
  return out;
}

// Whether the writer would give text that does not read back: an entity
// reference (the DTD that declares it is never part of the text) or a
// namespace name that needs escaping, anywhere in the subtree.
bool needs_rewrite(xmlNodePtr node) {
  if (node->type == XML_ENTITY_REF_NODE) return true;
  if (node->type != XML_ELEMENT_NODE) return false;
  for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
    if (escaped_namespace(ns->href) != reinterpret_cast<const char*>(ns->href ? ns->href : X(""))) return true;
  for (xmlAttrPtr a = node->properties; a; a = a->next)
    for (xmlNodePtr part = a->children; part; part = part->next)
      if (needs_rewrite(part)) return true;
  for (xmlNodePtr child = node->children; child; child = child->next)
    if (needs_rewrite(child)) return true;
  return false;
}

// Rewrites a copy for writing: every entity reference gives way to a copy of
// what the entity stands for (an external entity, never fetched, stands for
// nothing, as it reads), references inside it in turn, and namespace names
// are escaped. Loading refused documents whose references expand without
// bound; the budget is a second fence.
void rewrite_for_writing(xmlDocPtr doc, xmlNodePtr node, int& budget) {
  for (xmlNodePtr child = node->children; child;) {
    if (child->type == XML_ENTITY_REF_NODE) {
      xmlEntityPtr entity = budget > 0 ? xmlGetDocEntity(doc, child->name) : nullptr;
      if (entity) --budget;
      xmlNodePtr first = nullptr;
      for (xmlNodePtr part = entity ? entity->children : nullptr; part; part = part->next) {
        xmlNodePtr copy = xmlDocCopyNode(part, doc, 1);
        if (!copy) continue;
        // Text may merge into the text before; the node it went to comes back.
        xmlNodePtr placed = xmlAddPrevSibling(child, copy);
        if (!placed) {
          xmlFreeNode(copy);
          continue;
        }
        if (!first) first = placed;
      }
      xmlNodePtr next = child->next;
      xmlUnlinkNode(child);
      xmlFreeNode(child);
      child = first ? first : next;  // what was placed is rewritten in turn
      continue;
    }
    if (child->type == XML_ELEMENT_NODE) rewrite_for_writing(doc, child, budget);
    child = child->next;
  }
  if (node->type != XML_ELEMENT_NODE) return;
  for (xmlAttrPtr a = node->properties; a; a = a->next)
    rewrite_for_writing(doc, reinterpret_cast<xmlNodePtr>(a), budget);
  for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
    const std::string escaped = escaped_namespace(ns->href);
    if (ns->href && escaped != reinterpret_cast<const char*>(ns->href)) {
      xmlFree(const_cast<xmlChar*>(ns->href));
      ns->href = xmlStrdup(X(escaped.c_str()));
    }
  }
}

// The node as XML text (UTF-8 output, no declaration of its own). The text
// always reads back: a subtree the writer cannot put as it stands is written
// from a rewritten copy.
std::wstring node_xml(xmlNodePtr node) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return std::wstring();
  xmlNodePtr copy = nullptr;
  if (node->type == XML_ELEMENT_NODE && node->doc && needs_rewrite(node)) {
    copy = xmlDocCopyNode(node, node->doc, 1);
    int budget = 1 << 16;
    if (copy) rewrite_for_writing(node->doc, copy, budget);
  }
  if (xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL)) {
    xmlSaveTree(save, copy ? copy : node);
    xmlSaveClose(save);
  }
  if (copy) xmlFreeNode(copy);
  std::wstring out = wide(xmlBufferContent(buffer));
  xmlBufferFree(buffer);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// DOM state

namespace {

// A document and the nodes that left its tree. Saved contexts and selections
// hold the document with shared ownership, so every node they point at lives
// as long as they do.
struct Document {
  xmlDocPtr doc = nullptr;
  std::vector<xmlNodePtr> detached;
  explicit Document(xmlDocPtr d) : doc(d) {}
  ~Document() {
    for (xmlNodePtr node : detached) xmlFreeNode(node);
    xmlFreeDoc(doc);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  void Detach(xmlNodePtr node) {
    xmlUnlinkNode(node);
    detached.push_back(node);
  }
};

struct Selection {
  std::shared_ptr<Document> document;
  std::vector<xmlNodePtr> nodes;
  std::size_t next = 0;
};

struct Schema {
  xmlDocPtr doc = nullptr;
  xmlSchemaPtr schema = nullptr;
  ~Schema() {
    xmlSchemaFree(schema);
    xmlFreeDoc(doc);
  }
};

using SchemaCache = std::map<std::string, std::unique_ptr<Schema>>;

// Selects nodes by XPath from a node. False for an expression that is not
// valid or gives no node set. Namespace nodes are left out (libxml2 makes
// them as temporary copies).
bool select_nodes(xmlDocPtr doc, xmlNodePtr from, const wchar_t* xpath, std::vector<xmlNodePtr>& out) {
  out.clear();
  if (!doc || !xpath) return false;
  const QuietGenericErrors quiet;
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  if (!context) return false;
  context->node = from;
  context->error = silent_structured_error;
  const std::string expression = utf8(xpath);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expression.c_str()), context);
  bool ok = false;
  if (result && result->type == XPATH_NODESET) {
    ok = true;
    if (xmlNodeSetPtr set = result->nodesetval) {
      for (int i = 0; i < set->nodeNr; ++i) {
        if (set->nodeTab[i] && set->nodeTab[i]->type != XML_NAMESPACE_DECL) out.push_back(set->nodeTab[i]);
      }
    }
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return ok;
}

}  // namespace

struct XmlStoreContext {
  std::shared_ptr<Document> document;
  xmlNodePtr context = nullptr;
  xmlNodePtr current = nullptr;
  std::shared_ptr<Selection> selection;
};

struct MSXML6Root::Dom {
  std::shared_ptr<Document> document;
  xmlNodePtr context = nullptr;
  xmlNodePtr current = nullptr;
  std::shared_ptr<Selection> selection;
  HRESULT lastResult = S_OK;
  std::unique_ptr<SchemaCache> schemas;

  xmlDocPtr doc() const { return document ? document->doc : nullptr; }
  void SetCursor(xmlNodePtr node) { context = current = node; }
  HRESULT Record(HRESULT hr) { return lastResult = hr; }
};

MSXML6Root::MSXML6Root() : m_dom(std::make_unique<Dom>()) { init_libxml(); }

MSXML6Root::~MSXML6Root() = default;

HRESULT MSXML6Root::GetLastResult() const { return m_dom->lastResult; }

bool MSXML6Root::DomHasDocument() const { return m_dom->document != nullptr; }
bool MSXML6Root::DomHasContext() const { return m_dom->context != nullptr; }
bool MSXML6Root::DomHasCurrent() const { return m_dom->current != nullptr; }

void MSXML6Root::ReportParseError(int line, const std::string& reason) {
  if ((_getFeatureFlag() & LogEntryError) && GetLogObject())
    _LogFmtError(L"Parse error in line %d: %s\n", line, pal::from_utf8(trim_reason(reason)).c_str());
}

void MSXML6Root::ReportInitializeFailure(const wchar_t* format, HRESULT hr) {
  if ((_getFeatureFlag() & LogEntryError) && GetLogObject()) _LogFmtError(format, static_cast<unsigned>(hr));
}

bool MSXML6Root::DomInitialize() {
  if (m_dom->document) DomUninitialize();
  m_dom->SetCursor(nullptr);
  xmlDocPtr doc = xmlNewDoc(X("1.0"));
  if (!doc) {
    m_dom->Record(E_OUTOFMEMORY);
    ReportInitializeFailure(L"MSXML6StoreBase::Initialize failed, hr=%x\n", E_OUTOFMEMORY);
    m_dom->schemas.reset();
    return false;
  }
  doc->standalone = -1;
  m_dom->document = std::make_shared<Document>(doc);
  m_dom->Record(S_OK);
  return true;
}

void MSXML6Root::DomUninitialize() {
  m_dom->SetCursor(nullptr);
  m_dom->selection.reset();
  m_dom->document.reset();
  m_dom->schemas.reset();
}

bool MSXML6Root::AdoptDocument(void* parsed, const std::wstring& declaration) {
  xmlDocPtr doc = static_cast<xmlDocPtr>(parsed);
  strip_blank_text(reinterpret_cast<xmlNodePtr>(doc), false);
  // The declaration is the document's first child, as a processing
  // instruction named "xml" that the serialiser writes back as it was.
  if (doc->standalone != -1) {
    std::string content = pal::to_utf8(declaration);
    if (content.empty()) {
      // The text of the declaration could not be read back: rebuild it.
      content = std::string("version=\"") + (doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0") + "\"";
      if (doc->encoding) content += std::string(" encoding=\"") + reinterpret_cast<const char*>(doc->encoding) + "\"";
      if (doc->standalone >= 0) content += doc->standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    }
    xmlNodePtr pi = xmlNewDocPI(doc, X("xml"), X(content.c_str()));
    if (pi) {
      if (doc->children)
        xmlAddPrevSibling(doc->children, pi);
      else
        xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), pi);
    }
  }
  m_dom->document = std::make_shared<Document>(doc);
  m_dom->SetCursor(nullptr);
  m_dom->selection.reset();
  return true;
}

bool MSXML6Root::DomParse(const wchar_t* xml) {
  DomUninitialize();
  if (!DomInitialize()) return false;
  const std::wstring text = xml ? xml : L"";
  if (const std::size_t bad = first_non_character(text); bad != std::wstring::npos) {
    m_dom->Record(S_FALSE);
    ReportParseError(line_at(text, bad), "An invalid character was found in text content.");
    return false;
  }
  const Parsed parsed = parse_bytes(pal::to_utf8(text), true);
  if (!parsed.doc) {
    m_dom->Record(parsed.noParser ? E_OUTOFMEMORY : S_FALSE);
    if (!parsed.noParser) ReportParseError(parsed.line, parsed.reason);
    return false;
  }
  xmlDocPtr doc = parsed.doc;
  // Text documents take no document type declaration (file documents may).
  if (doc->intSubset || doc->extSubset) {
    xmlFreeDoc(doc);
    m_dom->Record(S_FALSE);
    ReportParseError(line_of(text, L"<!DOCTYPE"), "DTD is prohibited.");
    return false;
  }
  std::wstring declaration;
  declaration_content(text, declaration);
  m_dom->Record(S_OK);
  return AdoptDocument(doc, declaration);
}

bool MSXML6Root::DomLoadFile(const wchar_t* path) {
  DomUninitialize();
  if (!DomInitialize()) return false;
  std::string bytes;
  if (!path || !*path || !read_file(file_path(path), bytes) || bytes.empty()) {
    m_dom->Record(S_FALSE);
    return false;
  }
  const Parsed parsed = parse_bytes(bytes, false);
  if (!parsed.doc) {
    m_dom->Record(parsed.noParser ? E_OUTOFMEMORY : S_FALSE);
    return false;
  }
  xmlDocPtr doc = parsed.doc;
  std::wstring declaration;
  declaration_content(file_head(bytes), declaration);
  m_dom->Record(S_OK);
  return AdoptDocument(doc, declaration);
}

bool MSXML6Root::DomSaveFile(const wchar_t* path) {
  xmlDocPtr doc = m_dom->doc();
  if (!doc || !path || !*path) return false;
  // The document's children in order, each followed by a line break; the
  // declaration (when there is one) names the encoding of the file.
  std::wstring text;
  std::string encoding = "UTF-8";
  for (xmlNodePtr child = doc->children; child; child = child->next) {
    if (child->type == XML_PI_NODE && xmlStrEqual(child->name, X("xml"))) {
      text += L"<?xml " + wide(child->content) + L"?>\r\n";
      const std::wstring content = wide(child->content);
      const std::size_t at = content.find(L"encoding");
      if (at != std::wstring::npos) {
        const std::size_t open = content.find_first_of(L"\"'", at);
        const std::size_t close = open == std::wstring::npos ? open : content.find(content[open], open + 1);
        if (close != std::wstring::npos) encoding = pal::to_utf8(content.substr(open + 1, close - open - 1));
      }
      continue;
    }
    text += node_xml(child) + L"\r\n";
  }
  std::string data;
  if (xmlStrcasecmp(X(encoding.c_str()), X("UTF-8")) == 0) {
    data = pal::to_utf8(text);
  } else if (xmlStrcasecmp(X(encoding.c_str()), X("UTF-16")) == 0) {
    const std::u16string units = pal::to_utf16(text);
    data = "\xFF\xFE";
    for (char16_t u : units) {
      data += static_cast<char>(u & 0xFF);
      data += static_cast<char>(u >> 8);
    }
  } else {
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (!handler) return m_dom->Record(E_FAIL), false;
    const std::string in = pal::to_utf8(text);
    xmlBufferPtr from = xmlBufferCreate();
    xmlBufferPtr to = xmlBufferCreate();
    xmlBufferAdd(from, X(in.c_str()), static_cast<int>(in.size()));
    const int converted = xmlCharEncOutFunc(handler, to, from);
    if (converted >= 0) data.assign(reinterpret_cast<const char*>(xmlBufferContent(to)), xmlBufferLength(to));
    xmlBufferFree(from);
    xmlBufferFree(to);
    xmlCharEncCloseFunc(handler);
    if (converted < 0) return m_dom->Record(E_FAIL), false;
  }
  const bool written = write_file(file_path(path), data);
  m_dom->Record(written ? S_OK : E_FAIL);
  return written;
}

// ---------------------------------------------------------------------------
// Cursor

bool MSXML6Root::DomSetContext(const wchar_t* xpath) {
  if (!xpath) return false;
  if (std::wcscmp(xpath, L"..") == 0) return DomMove(Move::Parent);
  m_dom->selection.reset();
  xmlDocPtr doc = m_dom->doc();
  if (!doc) return false;
  xmlNodePtr from = m_dom->context;
  if (!from || xpath[0] == L'/') {
    from = xmlDocGetRootElement(doc);
    if (!from) return m_dom->Record(S_FALSE), false;
  }
  auto selection = std::make_shared<Selection>();
  selection->document = m_dom->document;
  if (!select_nodes(doc, from, xpath, selection->nodes)) return m_dom->Record(E_FAIL), false;
  m_dom->selection = selection;
  if (selection->nodes.empty()) return m_dom->Record(S_FALSE), false;
  m_dom->SetCursor(selection->nodes[0]);
  selection->next = 1;
  m_dom->Record(S_OK);
  return true;
}

bool MSXML6Root::DomSeekRootNode() {
  if (!DomSetContext(L"/")) return false;
  DomMove(Move::FirstChild);
  return true;
}

bool MSXML6Root::DomMove(Move move) {
  xmlNodePtr next = nullptr;
  switch (move) {
    case Move::Parent: {
      xmlNodePtr node = m_dom->context;
      if (!node) return false;
      // Attributes and the document have no parent node.
      if (node->type != XML_ATTRIBUTE_NODE && !is_document(node)) next = node->parent;
      break;
    }
    case Move::FirstChild:
    case Move::NextSibling: {
      if (!m_dom->current && !DomSeekRootNode()) return false;
      xmlNodePtr node = m_dom->current;
      if (!node) return false;
      if (move == Move::FirstChild) {
        // Element, document and fragment children; entity references and
        // document types show none (their content belongs to the DTD), and an
        // attribute's value is read as its text.
        if (node->type == XML_ELEMENT_NODE || is_document(node) || node->type == XML_DOCUMENT_FRAG_NODE)
          next = node->children;
      } else if (node->type != XML_ATTRIBUTE_NODE && !is_document(node)) {
        next = node->next;
      }
      break;
    }
    case Move::NextMatch: {
      if (!m_dom->context || !m_dom->selection) return false;
      Selection& s = *m_dom->selection;
      if (s.next < s.nodes.size()) next = s.nodes[s.next++];
      break;
    }
  }
  if (!next) return m_dom->Record(S_FALSE), false;
  m_dom->Record(S_OK);
  m_dom->SetCursor(next);
  return true;
}

XmlStoreContext* MSXML6Root::DomSaveContext() const {
  if (!m_dom->context) return nullptr;
  auto* saved = new (std::nothrow) XmlStoreContext;
  if (!saved) return nullptr;
  saved->document = m_dom->document;
  saved->context = m_dom->context;
  saved->current = m_dom->current;
  saved->selection = m_dom->selection;
  return saved;
}

void MSXML6Root::DomRestoreContext(const XmlStoreContext* saved) {
  // A record of an earlier document would put the cursor into a tree the
  // store no longer holds.
  if (!saved || saved->document != m_dom->document) return;
  m_dom->context = saved->context;
  m_dom->current = saved->current;
  m_dom->selection = saved->selection;
}

void MSXML6Root::DomFreeContext(XmlStoreContext* saved) { delete saved; }

// ---------------------------------------------------------------------------
// Tree changes

bool MSXML6Root::DomCopyFrom(MSXML6Root& other, bool replace) {
  xmlDocPtr doc = m_dom->doc();
  xmlNodePtr target = m_dom->context;
  xmlNodePtr source = other.m_dom->context;
  if (!doc || !target || !source) return false;
  // Documents and attributes are not copied into a tree.
  if (is_document(source) || source->type == XML_ATTRIBUTE_NODE || source->type == XML_DTD_NODE)
    return m_dom->Record(E_FAIL), false;
  if (replace && (is_document(target) || target->type == XML_ATTRIBUTE_NODE || !target->parent))
    return m_dom->Record(E_FAIL), false;
  if (!replace) {
    if (target->type != XML_ELEMENT_NODE && !is_document(target)) return m_dom->Record(E_FAIL), false;
    if (is_document(target) && source->type == XML_ELEMENT_NODE && xmlDocGetRootElement(doc))
      return m_dom->Record(E_FAIL), false;  // one document element only
  }
  xmlNodePtr copy = xmlDocCopyNode(source, doc, 1);
  if (!copy) return m_dom->Record(E_OUTOFMEMORY), false;
  if (replace) {
    if (is_document(target->parent) && copy->type == XML_ELEMENT_NODE && target->type != XML_ELEMENT_NODE &&
        xmlDocGetRootElement(doc)) {
      xmlFreeNode(copy);
      return m_dom->Record(E_FAIL), false;
    }
    xmlNodePtr old = xmlReplaceNode(target, copy);
    if (old) m_dom->document->detached.push_back(old);
    m_dom->SetCursor(copy);
    m_dom->Record(S_OK);
    return true;
  }
  // Adjacent text merges into the last text child; that node is then the one
  // appended.
  xmlNodePtr appended = xmlAddChild(target, copy);
  if (!appended) {
    xmlFreeNode(copy);
    return m_dom->Record(E_FAIL), false;
  }
  m_dom->SetCursor(appended);
  m_dom->Record(S_OK);
  return true;
}

bool MSXML6Root::DomRemoveContext() {
  xmlNodePtr node = m_dom->context;
  if (!node || node->type == XML_ATTRIBUTE_NODE || is_document(node) || !node->parent) return false;
  xmlNodePtr parent = node->parent;
  m_dom->document->Detach(node);
  m_dom->SetCursor(parent);
  m_dom->Record(S_OK);
  return true;
}

namespace {

// Whether a text can be stored in a node of a kind so that the document still
// reads back as it was written: only characters XML 1.0 allows (code points
// that are no characters at all become U+FFFD at the boundary), no "--" in a
// comment or "-" at its end, and no "?>" in a processing instruction. Other
// text would make GetXML and SaveToFile write a document that does not parse,
// or one whose structure the text has changed.
bool storable_text(xmlElementType kind, const wchar_t* value) {
  if (!value) return true;
  const std::wstring_view text(value);
  for (wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    const bool replaced = (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF;
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed && !replaced) return false;
  }
  if (kind == XML_COMMENT_NODE)
    return text.find(L"--") == std::wstring_view::npos && (text.empty() || text.back() != L'-');
  if (kind == XML_PI_NODE) return text.find(L"?>") == std::wstring_view::npos;
  return true;
}

// Replaces a node's text as a DOM does: an element's children give way to one
// text node (the old ones leave the tree but stay allocated), an attribute
// takes the value, text, comments and processing instructions take the data.
// Text that the node cannot hold fails and changes nothing.
bool set_node_text(Document& document, xmlNodePtr node, const wchar_t* value) {
  if (!storable_text(node->type, value)) return false;
  const std::string text = utf8(value);
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      xmlNodePtr only = node->children;
      if (only && !only->next && only->type == XML_TEXT_NODE && !text.empty()) {
        xmlNodeSetContent(only, X(text.c_str()));  // raw text: no entity parsing
        return true;
      }
      while (node->children) document.Detach(node->children);
      if (text.empty()) return true;
      xmlNodePtr child = xmlNewDocText(node->doc, X(text.c_str()));
      if (!child) return false;
      if (!xmlAddChild(node, child)) {
        xmlFreeNode(child);
        return false;
      }
      return true;
    }
    case XML_ATTRIBUTE_NODE: {
      xmlAttrPtr attribute = reinterpret_cast<xmlAttrPtr>(node);
      return node->parent && xmlSetNsProp(node->parent, attribute->ns, attribute->name, X(text.c_str())) != nullptr;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      xmlNodeSetContent(node, X(text.c_str()));
      return true;
    default:
      return false;
  }
}

}  // namespace

bool MSXML6Root::DomContextText(XmlText& out) {
  if (!m_dom->context) return false;
  out = node_text(m_dom->context);
  return true;
}

bool MSXML6Root::DomSetContextText(const wchar_t* value) {
  if (!m_dom->context) return false;
  const bool done = set_node_text(*m_dom->document, m_dom->context, value);
  m_dom->Record(done ? S_OK : E_FAIL);
  return done;
}

bool MSXML6Root::DomSelectText(const wchar_t* xpath, XmlText& out) {
  if (!m_dom->context || !xpath) return false;
  std::vector<xmlNodePtr> nodes;
  const bool ok = select_nodes(m_dom->doc(), m_dom->context, xpath, nodes);
  m_dom->Record(!ok ? E_FAIL : nodes.empty() ? S_FALSE : S_OK);
  if (!ok || nodes.empty()) return false;
  out = node_text(nodes[0]);
  return true;
}

bool MSXML6Root::DomSetPathText(const wchar_t* xpath, const wchar_t* value) {
  xmlNodePtr context = m_dom->context;
  if (!context || !xpath) return false;
  std::vector<xmlNodePtr> nodes;
  if (select_nodes(m_dom->doc(), context, xpath, nodes) && !nodes.empty()) {
    const bool done = set_node_text(*m_dom->document, nodes[0], value);
    m_dom->Record(done ? S_OK : E_FAIL);
    return done;
  }
  if (node_name(context) == xpath) return DomSetContextText(value);
  // A new child element named by the path. Only a valid name makes one, and
  // only an element takes children.
  const std::string name = utf8(xpath);
  if (context->type != XML_ELEMENT_NODE || xmlValidateName(X(name.c_str()), 0) != 0)
    return m_dom->Record(E_FAIL), false;
  xmlNodePtr child = xmlNewDocNode(m_dom->doc(), nullptr, X(name.c_str()), nullptr);
  if (!child) return m_dom->Record(E_OUTOFMEMORY), false;
  if (!set_node_text(*m_dom->document, child, value) || !xmlAddChild(context, child)) {
    xmlFreeNode(child);
    return m_dom->Record(E_FAIL), false;
  }
  m_dom->Record(S_OK);
  return true;
}

bool MSXML6Root::DomCreateElement(const wchar_t* name, const wchar_t* namespaceURI) {
  xmlDocPtr doc = m_dom->doc();
  if (!doc || !name) return false;
  const std::string qname = utf8(name);
  // The namespace name is written between quotes: characters XML does not
  // allow could never be written back.
  if (xmlValidateQName(X(qname.c_str()), 0) != 0 || !storable_text(XML_ATTRIBUTE_NODE, namespaceURI))
    return m_dom->Record(E_FAIL), false;
  xmlNodePtr parent = m_dom->context ? m_dom->context : reinterpret_cast<xmlNodePtr>(doc);
  if (parent->type != XML_ELEMENT_NODE && !is_document(parent)) return m_dom->Record(E_FAIL), false;
  if (is_document(parent) && xmlDocGetRootElement(doc)) return m_dom->Record(E_FAIL), false;
  const std::size_t colon = qname.find(':');
  const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  xmlNodePtr element = xmlNewDocNode(doc, nullptr, X(local.c_str()), nullptr);
  if (!element) return m_dom->Record(E_OUTOFMEMORY), false;
  const std::string uri = namespace_form(utf8(namespaceURI));
  if (!uri.empty()) {
    const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
    xmlNsPtr ns = xmlNewNs(element, X(uri.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
    if (ns) xmlSetNs(element, ns);
  } else if (colon != std::string::npos) {
    // A prefixed name without a namespace keeps its name as written.
    xmlNodeSetName(element, X(qname.c_str()));
  }
  if (!xmlAddChild(parent, element)) {
    xmlFreeNode(element);
    return m_dom->Record(E_FAIL), false;
  }
  m_dom->SetCursor(element);
  m_dom->Record(S_OK);
  return true;
}

namespace {

xmlAttrPtr find_attribute(xmlNodePtr element, const std::wstring& name) {
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    if (qualified_name(a->ns ? a->ns->prefix : nullptr, a->name) == name) return a;
  return nullptr;
}

// A namespace declaration asked for as an attribute ("xmlns", "xmlns:p").
xmlNsPtr find_declaration(xmlNodePtr element, const std::wstring& name) {
  for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next)
    if ((ns->prefix ? L"xmlns:" + wide(ns->prefix) : std::wstring(L"xmlns")) == name) return ns;
  return nullptr;
}

}  // namespace

bool MSXML6Root::DomGetAttribute(const wchar_t* name, XmlText& out) {
  xmlNodePtr node = m_dom->context;
  if (!node || !name || node->type != XML_ELEMENT_NODE) return false;
  if (xmlAttrPtr a = find_attribute(node, name)) {
    out = node_text(reinterpret_cast<xmlNodePtr>(a));
    return true;
  }
  if (xmlNsPtr ns = find_declaration(node, name)) {
    out = namespace_text(ns->href);
    return true;
  }
  return false;
}

bool MSXML6Root::DomSetAttribute(const wchar_t* name, const wchar_t* value) {
  xmlNodePtr node = m_dom->context;
  if (!node || !name) return false;
  if (node->type != XML_ELEMENT_NODE) return m_dom->Record(E_NOINTERFACE), false;
  const std::string qname = utf8(name);
  const std::string text = utf8(value);
  if (xmlValidateQName(X(qname.c_str()), 0) != 0 || !storable_text(XML_ATTRIBUTE_NODE, value))
    return m_dom->Record(E_FAIL), false;
  if (xmlAttrPtr a = find_attribute(node, name)) {
    xmlSetNsProp(node, a->ns, a->name, X(text.c_str()));
  } else if (xmlNsPtr ns = find_declaration(node, name)) {
    xmlFree(const_cast<xmlChar*>(ns->href));
    ns->href = xmlStrdup(X(namespace_form(text).c_str()));
  } else if (!xmlSetProp(node, X(qname.c_str()), X(text.c_str()))) {
    return m_dom->Record(E_FAIL), false;
  }
  m_dom->Record(S_OK);
  return true;
}

bool MSXML6Root::DomRemoveAttribute(const wchar_t* name) {
  xmlNodePtr node = m_dom->context;
  if (!node || !name) return false;
  if (node->type != XML_ELEMENT_NODE) return m_dom->Record(E_NOINTERFACE), false;
  xmlAttrPtr a = find_attribute(node, name);
  if (!a) return m_dom->Record(S_FALSE), false;
  m_dom->document->Detach(reinterpret_cast<xmlNodePtr>(a));
  m_dom->Record(S_OK);
  return true;
}

// ---------------------------------------------------------------------------
// Text of nodes and documents

bool MSXML6Root::DomDocumentXml(XmlText& out) {
  xmlDocPtr doc = m_dom->doc();
  xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (!root) return false;
  out = node_xml(root);
  return true;
}

bool MSXML6Root::DomContextXml(XmlText& out) {
  xmlNodePtr node = m_dom->context;
  if (!node) return false;
  if (is_document(node)) {
    out.clear();
    for (xmlNodePtr child = node->children; child; child = child->next) {
      if (child->type == XML_PI_NODE && xmlStrEqual(child->name, X("xml")))
        out += L"<?xml " + wide(child->content) + L"?>\r\n";
      else
        out += node_xml(child) + L"\r\n";
    }
    return true;
  }
  if (node->type == XML_PI_NODE && xmlStrEqual(node->name, X("xml"))) {
    out = L"<?xml " + wide(node->content) + L"?>";
    return true;
  }
  out = node_xml(node);
  return true;
}

bool MSXML6Root::DomCurrentName(XmlText& out) {
  if (!m_dom->current && !DomSeekRootNode()) return false;
  if (!m_dom->current) return false;
  out = node_name(m_dom->current);
  return true;
}

int MSXML6Root::ParseInt(const XmlText& text) {
  const wchar_t* p = text.c_str();
  while (std::iswspace(*p)) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  long long value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10 + (*p - L'0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// Schemas

namespace {

// True when the schema names another schema document to load.
bool refers_to_other_schemas(xmlNodePtr node) {
  for (xmlNodePtr child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (child->ns && xmlStrEqual(child->ns->href, X("http://www.w3.org/2001/XMLSchema")) &&
        (xmlStrEqual(child->name, X("include")) || xmlStrEqual(child->name, X("import")) ||
         xmlStrEqual(child->name, X("redefine")) || xmlStrEqual(child->name, X("override"))) &&
        xmlHasProp(child, X("schemaLocation")))
      return true;
    if (refers_to_other_schemas(child)) return true;
  }
  return false;
}

}  // namespace

bool MSXML6Root::DomAddSchema(const wchar_t* namespaceURI, const wchar_t* schemaText) {
  if (!m_dom->doc()) return false;
  if (!m_dom->schemas) {
    // The schema cache is made on the first schema; without memory for it
    // nothing can be validated.
    m_dom->schemas.reset(new (std::nothrow) SchemaCache());
    if (!m_dom->schemas) {
      m_dom->Record(E_OUTOFMEMORY);
      ReportInitializeFailure(L"MSXML6StoreTmpl::AddSchema failed, hr=%x\n", E_OUTOFMEMORY);
      return false;
    }
  }
  const Parsed parsed = parse_bytes(utf8(schemaText), true);
  if (parsed.noParser) {
    m_dom->Record(E_OUTOFMEMORY);
    ReportInitializeFailure(L"MSXML6Store::Initialize failed, hr=%x\n", E_OUTOFMEMORY);
    return false;
  }
  if (!parsed.doc) {
    m_dom->Record(S_FALSE);
    ReportParseError(parsed.line, parsed.reason);
    return false;
  }
  xmlDocPtr doc = parsed.doc;
  auto schema = std::make_unique<Schema>();
  schema->doc = doc;
  std::string failure;
  if (xmlNodePtr root = xmlDocGetRootElement(doc); root && refers_to_other_schemas(root)) {
    failure = "the schema refers to other schema documents, which are not loaded";
  } else {
    FirstError first;
    xmlSchemaParserCtxtPtr schemaParser = xmlSchemaNewDocParserCtxt(doc);
    if (schemaParser) {
      xmlSchemaSetParserStructuredErrors(schemaParser, keep_first_error, &first);
      schema->schema = xmlSchemaParse(schemaParser);
      xmlSchemaFreeParserCtxt(schemaParser);
    }
    if (!schema->schema) failure = first.set ? trim_reason(first.message) : "the schema could not be compiled";
  }
  if (!failure.empty()) {
    m_dom->Record(E_FAIL);
    if ((_getFeatureFlag() & LogEntryError) && GetLogObject())
      _LogFmtError(L"Parse error in %s: %s\n", L"XMLSchemaCache60", pal::from_utf8(failure).c_str());
    return false;
  }
  (*m_dom->schemas)[utf8(namespaceURI)] = std::move(schema);
  m_dom->Record(S_OK);
  return true;
}

bool MSXML6Root::DomRemoveSchemas() {
  if (!m_dom->doc() || !m_dom->schemas) return false;
  m_dom->schemas.reset();
  return true;
}

bool MSXML6Root::DomValidate() {
  xmlDocPtr doc = m_dom->doc();
  if (!doc || !m_dom->schemas) return false;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  const std::string ns = root && root->ns && root->ns->href ? reinterpret_cast<const char*>(root->ns->href) : "";
  auto found = m_dom->schemas->find(ns);
  FirstError first;
  int result = -1;
  if (!root) {
    first = {true, 0, "The document has no document element."};
  } else if (found == m_dom->schemas->end()) {
    first = {true, xmlGetLineNo(root) > 0 ? static_cast<int>(xmlGetLineNo(root)) : 0,
             "Validate failed because the document element has no associated schema."};
  } else if (xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(found->second->schema)) {
    xmlSchemaSetValidStructuredErrors(validator, keep_first_error, &first);
    result = xmlSchemaValidateDoc(validator, doc);
    xmlSchemaFreeValidCtxt(validator);
  }
  m_dom->Record(result == 0 ? S_OK : S_FALSE);
  if (result != 0) ReportParseError(first.line, first.set ? first.message : "The document is not valid.");
  return result == 0;
}

// ---------------------------------------------------------------------------
// MSXML6StoreBase

bool MSXML6StoreBase::Initialize() { return DomInitialize(); }
void MSXML6StoreBase::Uninitialize() { DomUninitialize(); }
void MSXML6StoreBase::Destroy() { delete this; }
bool MSXML6StoreBase::SeekRootNode() { return DomSeekRootNode(); }
bool MSXML6StoreBase::MoveToParent() { return DomMove(Move::Parent); }
bool MSXML6StoreBase::MoveToFirstChild() { return DomMove(Move::FirstChild); }
bool MSXML6StoreBase::MoveToNextSibling() { return DomMove(Move::NextSibling); }
bool MSXML6StoreBase::MoveToNextMatch() { return DomMove(Move::NextMatch); }

int MSXML6StoreBase::GetCurrentNodeNameLength() {
  XmlText name;
  return DomCurrentName(name) ? static_cast<int>(name.size()) : 0;
}

bool MSXML6StoreBase::AppendCopyOf(XmlStoreRoot* other) {
  auto* store = dynamic_cast<MSXML6StoreBase*>(other);
  return store && DomCopyFrom(*store, false);
}

bool MSXML6StoreBase::ReplaceWithCopyOf(XmlStoreRoot* other) {
  auto* store = dynamic_cast<MSXML6StoreBase*>(other);
  return store && DomCopyFrom(*store, true);
}

bool MSXML6StoreBase::RemoveCurrentNode() { return DomRemoveContext(); }
XmlStoreContext* MSXML6StoreBase::SaveContext() { return DomSaveContext(); }
void MSXML6StoreBase::FreeContext(XmlStoreContext* context) { DomFreeContext(context); }
void MSXML6StoreBase::RestoreContext(const XmlStoreContext* context) { DomRestoreContext(context); }

bool MSXML6StoreBase::SetContextInt(int value) {
  wchar_t text[31];
  std::swprintf(text, 31, L"%d", value);
  return DomSetContextText(text);
}

int MSXML6StoreBase::GetContextTextLength() {
  XmlText text;
  return DomContextText(text) ? static_cast<int>(text.size()) : 0;
}

int MSXML6StoreBase::GetContextInt(int defaultValue) {
  XmlText text;
  return DomContextText(text) ? ParseInt(text) : defaultValue;
}

namespace {

// Shows a text to the user with a caption and an OK button. There is no
// message box here, so the text goes to the standard error stream.
void show_message(const std::wstring& caption, const std::wstring& text) {
  std::fprintf(stderr, "%s\n%s\n", pal::to_utf8(caption).c_str(), pal::to_utf8(text).c_str());
}

}  // namespace

void MSXML6StoreBase::ShowContext() {
  XmlText xml;
  show_message(L"Document from Context", DomContextXml(xml) ? xml : XmlText(L"Context is Null."));
}

bool MSXML6StoreBase::SetContext(const wchar_t* xpath) { return DomSetContext(xpath); }

bool MSXML6StoreBase::GetAttribute(const wchar_t* name, XmlText& out) { return DomGetAttribute(name, out); }

// ---------------------------------------------------------------------------
// MSXML6StoreSTL

int MSXML6StoreSTL::FormatInt(wchar_t** buffer, int value) {
  if (!buffer) return 0;
  if (!*buffer) *buffer = new wchar_t[32];
  const int written = std::swprintf(*buffer, 32, L"%d", value);
  return written < 0 ? 0 : written;
}

void MSXML6StoreSTL::FromBSTR(std::wstring& out, const XmlText& text) { out = text; }

void MSXML6StoreSTL::ToBSTR(XmlText& out, const std::wstring& value) { out = value; }

void MSXML6StoreSTL::ToBSTR(XmlText& out, const wchar_t* value) { out = value ? value : L""; }

void MSXML6StoreSTL::FreeBuffer(wchar_t** buffer) {
  if (!buffer) return;
  delete[] *buffer;
  *buffer = nullptr;
}

const wchar_t* MSXML6StoreSTL::ToWideString(const std::wstring& value, bool& mustFree) {
  mustFree = false;
  return value.c_str();
}
