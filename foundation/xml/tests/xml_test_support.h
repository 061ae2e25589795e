// Helpers of the XML store tests: documents compared in canonical form.
#pragma once

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <string>

#include "foundation/xml/xml_store.h"
#include "pal/base/utf.h"

namespace xmltest {

// The canonical form (C14N 1.0, no comments) of an XML text; empty when the
// text is not well-formed.
inline std::string canonical(const std::wstring& text) {
  const std::string bytes = pal::to_utf8(text);
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                    XML_PARSE_IGNORE_ENC);
  if (!doc) return std::string();
  xmlChar* out = nullptr;
  const int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &out);
  std::string result = n >= 0 && out ? std::string(reinterpret_cast<const char*>(out), n) : std::string();
  xmlFree(out);
  xmlFreeDoc(doc);
  return result;
}

// The text of the node a path selects (the store's context moves there), or
// "<none>".
inline std::wstring text_at(MSXML6StoreSTL& store, const wchar_t* path) {
  std::wstring text;
  return store.SetContext(path) && store.GetString(text) ? text : L"<none>";
}

}  // namespace xmltest
