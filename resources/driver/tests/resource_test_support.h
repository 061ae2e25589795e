// Helpers of the resource lint tests: the produced files, their UTF-16LE
// decoding as the driver's resource loader sees it, and libxml2 look-ups.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pal/base/utf.h"

namespace restest {

inline std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The UTF-16LE text of an XML resource without its byte-order mark. The loader
// requires the mark and stops at the first zero unit, so a zero unit is a
// fault; so are an odd size and unpaired surrogates.
struct Utf16Text {
  std::u16string text;
  std::string error;  // empty when the bytes are sound
};

inline Utf16Text DecodeResource(const std::string& bytes) {
  Utf16Text out;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() < 2 || byte(0) != 0xFF || byte(1) != 0xFE) {
    out.error = "no UTF-16LE byte-order mark";
    return out;
  }
  if (bytes.size() % 2 != 0) {
    out.error = "odd number of bytes";
    return out;
  }
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
    out.text.push_back(unit);
  }
  for (std::size_t i = 0; i < out.text.size(); ++i) {
    const char16_t unit = out.text[i];
    if (unit == 0) {
      out.error = "zero unit at " + std::to_string(i);
      return out;
    }
    if (unit == 0xFEFF) {
      out.error = "second byte-order mark at " + std::to_string(i);
      return out;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= out.text.size() || out.text[i + 1] < 0xDC00 || out.text[i + 1] > 0xDFFF) {
        out.error = "unpaired surrogate at " + std::to_string(i);
        return out;
      }
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.error = "unpaired surrogate at " + std::to_string(i);
      return out;
    }
  }
  return out;
}

inline std::string Str(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }

// A parsed document: never fetches or expands anything.
class Doc {
 public:
  Doc() = default;
  explicit Doc(const std::u16string& text) { Parse(text); }
  ~Doc() {
    if (doc_) xmlFreeDoc(doc_);
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  bool Parse(const std::u16string& text) {
    const std::string utf8 = pal::to_utf8(pal::from_utf16(text));
    doc_ = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
    return doc_ != nullptr;
  }
  xmlDocPtr get() const { return doc_; }
  xmlNodePtr Root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }

  // The nodes an XPath selects (empty for a non-node-set result or an error).
  std::vector<xmlNodePtr> Select(const std::string& xpath) const {
    std::vector<xmlNodePtr> nodes;
    xmlXPathObjectPtr result = Eval(xpath);
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
    }
    if (result) xmlXPathFreeObject(result);
    return nodes;
  }

  // A node set as the string values of its nodes joined by commas; any other
  // result (count(), name(), ...) as its string value; "<absent>" for an
  // empty node set and "<error>" for an expression that does not evaluate.
  std::string Query(const std::string& xpath) const {
    xmlXPathObjectPtr result = Eval(xpath);
    if (!result) return "<error>";
    std::string out;
    if (result->type == XPATH_NODESET) {
      const int n = result->nodesetval ? result->nodesetval->nodeNr : 0;
      if (n == 0) out = "<absent>";
      for (int i = 0; i < n; ++i) {
        if (i) out += ",";
        out += Content(result->nodesetval->nodeTab[i]);
      }
    } else {
      xmlChar* text = xmlXPathCastToString(result);
      out = Str(text);
      xmlFree(text);
    }
    xmlXPathFreeObject(result);
    return out;
  }

 private:
  xmlXPathObjectPtr Eval(const std::string& xpath) const {
    if (!doc_) return nullptr;
    xmlXPathContextPtr context = xmlXPathNewContext(doc_);
    if (!context) return nullptr;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
    xmlXPathFreeContext(context);
    return result;
  }

 public:
  static std::string Content(const xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = Str(text);
    xmlFree(text);
    return out;
  }

 private:
  xmlDocPtr doc_ = nullptr;
};

inline std::string Name(const xmlNode* node) { return Str(node->name); }

inline bool HasAttr(const xmlNode* node, const char* name) {
  return xmlHasProp(const_cast<xmlNode*>(node), reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

inline std::string Attr(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = Str(value);
  xmlFree(value);
  return out;
}

// The attributes of an element in document order, as name and value.
inline std::vector<std::pair<std::string, std::string>> Attrs(const xmlNode* node) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    out.emplace_back(Str(a->name), Attr(node, reinterpret_cast<const char*>(a->name)));
  }
  return out;
}

inline std::vector<xmlNodePtr> Elements(const xmlNode* node) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr child = node->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) out.push_back(child);
  }
  return out;
}

inline xmlNodePtr PreviousElement(const xmlNode* node) {
  for (xmlNodePtr sibling = node->prev; sibling; sibling = sibling->prev) {
    if (sibling->type == XML_ELEMENT_NODE) return sibling;
  }
  return nullptr;
}

// Every element below (and including) a node, in document order.
inline void Walk(xmlNodePtr node, std::vector<xmlNodePtr>& out) {
  if (node->type != XML_ELEMENT_NODE) return;
  out.push_back(node);
  for (xmlNodePtr child = node->children; child; child = child->next) Walk(child, out);
}

inline std::vector<xmlNodePtr> AllElements(const Doc& doc) {
  std::vector<xmlNodePtr> out;
  if (doc.Root()) Walk(doc.Root(), out);
  return out;
}

// The element's absolute path as the settings code forms it: a slash and the
// name for every level from the document element down, with [@ID="..."] for
// each level that carries an ID.
inline std::string NodePath(const xmlNode* node) {
  std::string path;
  for (const xmlNode* n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    std::string level = "/" + Name(n);
    if (HasAttr(n, "ID")) level += "[@ID=\"" + Attr(n, "ID") + "\"]";
    path = level + path;
  }
  return path;
}

// Decimal numbers as the Range attributes hold them: an optional minus, digits
// and an optional fraction.
inline bool IsDecimal(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return false;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  return i == text.size();
}

// A decimal text in millionths, as the current-settings check compares Range
// numbers (the double times 1000000, truncated toward zero).
inline std::int64_t Millionths(const std::string& text) {
  return static_cast<std::int64_t>(std::stod(text) * 1000000.0);
}

}  // namespace restest
