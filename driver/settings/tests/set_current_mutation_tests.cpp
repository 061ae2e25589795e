// SetCurrent under hostile client documents: the current text and the
// supported document of either resource, changed by seeded mutations (odd
// values, removed and repeated elements and attributes, moved marks, cut
// documents, deep nesting, long IDs). Whatever the document, the call answers
// with a code; a refused document leaves the model byte for byte as it was;
// an accepted one leaves a current text that is accepted again as it stands
// and changes nothing more; the whole previous supported document brings the
// model back. Every run makes the same documents, and a failure names the
// seed and the mutations that made its document.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/settings/lld_result.h"
#include "driver/settings/settings_xml.h"
#include "driver/settings/tests/settings_test_support.h"

namespace {

using settingstest::CurrentOf;
using settingstest::Doc;
using settingstest::ModelState;
using settingstest::Send;
using settingstest::SupportedOf;
using settingstest::TestModel;
using xmltest::canonical;

constexpr DWORD kBasic = IDR_XML_SUPPORTED_SETTINGS;
constexpr DWORD kExtended = IDR_XML_SUPPORTED_SETTINGS_EXTENDED;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
std::string Name(xmlNodePtr node) { return node->name ? reinterpret_cast<const char*>(node->name) : ""; }
std::string Utf8(const std::wstring& text) { return pal::to_utf8(text); }

// Texts that a number, a mark or a name of a settings document should never
// hold, and a few it may.
std::vector<std::string> HostileTexts() {
  return {"",
          "-1",
          "-2147483649",
          "2147483648",
          "4294967296",
          "99999999999999999999999999999999",
          "-99999999999999999999999999999999",
          "0",
          "1.5",
          "0.0000001",
          "128.0",
          " 12 ",
          "+7",
          ".",
          "-",
          "1e3",
          "0x1F",
          "NaN",
          "inf",
          "\xD9\xA3",  // an Arabic-Indic digit three
          "abc",
          "<&>\"'",
          "]]>",
          "%s%s%n%x%ls",
          "\t\n\r",
          "\x01",  // not a character of XML: the document no longer parses
          "On",
          "true",
          "TRUE",
          "Front1",
          "\xF0\x9F\x98\x80",
          std::string(4000, '9'),
          std::string(3000, '-') + "1"};
}

// A 256-entry table text or a matrix text with one entry changed.
std::string TableEntryChanged(const std::string& table, std::mt19937& rng, std::string& what) {
  std::vector<std::string> entries;
  std::istringstream in(table);
  for (std::string entry; in >> entry;) entries.push_back(entry);
  static const char* const kEntries[] = {"0xZZ", "0x", "0x123", "1x00", "", "0x0", "0xff", "0xFFFF", "-0x1"};
  const int kind = static_cast<int>(rng() % 4);
  if (entries.empty()) entries.push_back("0x00");
  const std::size_t at = rng() % entries.size();
  switch (kind) {
    case 0: entries[at] = kEntries[rng() % std::size(kEntries)]; what = "entry " + std::to_string(at) + "=" + entries[at]; break;
    case 1: entries.erase(entries.begin() + static_cast<long>(at)); what = "entry " + std::to_string(at) + " removed"; break;
    case 2: entries.insert(entries.begin() + static_cast<long>(at), "0x00"); what = "entry added at " + std::to_string(at); break;
    default: entries.resize(entries.size() * (1 + rng() % 8), "0x7F"); what = "entries repeated"; break;
  }
  std::string out;
  for (const std::string& entry : entries) out += (out.empty() ? "" : " ") + entry;
  return out;
}

// One mutated document and how it was made.
struct Mutant {
  std::wstring text;
  std::string description;
};

// The mutation families; each test runs one of them over both base
// documents of a resource.
enum Family { kValues, kAttributes, kStructure, kMarks, kTables, kCuts, kExtremes };
const char* FamilyName(Family family) {
  static const char* const kNames[] = {"Values", "Attributes", "Structure", "Marks", "Tables", "Cuts", "Extremes"};
  return kNames[family];
}

class Mutator {
 public:
  Mutator(const std::wstring& base, const std::vector<std::string>& offered, std::uint32_t seed)
      : m_rng(seed), m_offered(offered) {
    const std::string bytes = Utf8(base);
    m_doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  }
  ~Mutator() { xmlFreeDoc(m_doc); }
  Mutator(const Mutator&) = delete;
  Mutator& operator=(const Mutator&) = delete;

  bool ok() const { return m_doc != nullptr; }

  Mutant Make(Family family) {
    Mutant out;
    const int edits = family == kCuts || family == kExtremes ? 1 : 1 + static_cast<int>(m_rng() % 3);
    for (int i = 0; i < edits; ++i) {
      if (family == kCuts) break;
      if (!out.description.empty()) out.description += "; ";
      out.description += Edit(family);
    }
    out.text = Serialised();
    if (family == kCuts) out.description = Cut(out.text);
    return out;
  }

 private:
  std::size_t Pick(std::size_t size) { return size ? m_rng() % size : 0; }
  bool Chance(int percent) { return static_cast<int>(m_rng() % 100) < percent; }
  template <class T>
  const T& PickOf(const std::vector<T>& items) { return items[Pick(items.size())]; }

  std::vector<xmlNodePtr> Elements(const char* name = nullptr) const {
    std::vector<xmlNodePtr> out;
    std::vector<xmlNodePtr> stack{xmlDocGetRootElement(m_doc)};
    while (!stack.empty()) {
      xmlNodePtr node = stack.back();
      stack.pop_back();
      if (!node || node->type != XML_ELEMENT_NODE) continue;
      if (!name || Name(node) == name) out.push_back(node);
      std::vector<xmlNodePtr> children;
      for (xmlNodePtr child = node->children; child; child = child->next) children.push_back(child);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
  }
  static bool IsLeaf(xmlNodePtr node) {
    for (xmlNodePtr child = node->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE) return false;
    return true;
  }
  // Leaves, half of the time those whose text a check reads.
  xmlNodePtr Leaf() {
    std::vector<xmlNodePtr> leaves, read;
    for (xmlNodePtr node : Elements()) {
      if (!IsLeaf(node)) continue;
      leaves.push_back(node);
      const std::string parent = node->parent ? Name(node->parent) : "";
      if (parent == "Range" || parent == "Frame" || parent == "Enum" || parent == "EightBit" || parent == "Matrix")
        read.push_back(node);
    }
    if (!read.empty() && Chance(50)) return PickOf(read);
    return leaves.empty() ? xmlDocGetRootElement(m_doc) : PickOf(leaves);
  }
  std::string PathOf(xmlNodePtr node) {
    std::string path;
    for (; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
      std::string level = "/" + Name(node);
      if (xmlChar* id = xmlGetProp(node, X("ID"))) {
        level += "[" + std::string(reinterpret_cast<char*>(id)).substr(0, 24) + "]";
        xmlFree(id);
      }
      path.insert(0, level);
    }
    return path.size() > 160 ? "..." + path.substr(path.size() - 157) : path;
  }
  static std::string Shown(const std::string& text) {
    return text.size() > 24 ? text.substr(0, 12) + "...(" + std::to_string(text.size()) + " bytes)" : text;
  }
  std::string AnyText() {
    static const std::vector<std::string> hostile = HostileTexts();
    return !m_offered.empty() && Chance(30) ? PickOf(m_offered) : PickOf(hostile);
  }

  std::string Edit(Family family) {
    switch (family) {
      case kValues: return SetText(Leaf(), AnyText());
      case kAttributes: return EditAttribute();
      case kStructure: return EditStructure();
      case kMarks: return EditMarks();
      case kTables: return EditTable();
      case kExtremes: return EditExtreme();
      case kCuts: break;
    }
    return "";
  }

  std::string SetText(xmlNodePtr node, const std::string& text) {
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContent(node, X(text.c_str()));
    return "text of " + PathOf(node) + " = '" + Shown(text) + "'";
  }

  std::string EditAttribute() {
    static const std::vector<std::string> names = {"IsCurrent", "IsSet",     "IsSelected", "IsDefault", "IsSetByDefault",
                                                   "ID",        "Name",      "Type",       "BitDepth",  "OverScan",
                                                   "ModuleID",  "Minimum",   "Maximum",    "Step",      "Priority",
                                                   "Usage",     "Reason",    "Default"};
    const std::vector<xmlNodePtr> all = Elements();
    std::vector<xmlNodePtr> withAttributes;
    for (xmlNodePtr node : all)
      if (node->properties) withAttributes.push_back(node);
    const int kind = static_cast<int>(m_rng() % 3);
    if (kind < 2 && !withAttributes.empty()) {
      xmlNodePtr node = PickOf(withAttributes);
      std::vector<xmlAttrPtr> attributes;
      for (xmlAttrPtr a = node->properties; a; a = a->next) attributes.push_back(a);
      xmlAttrPtr attribute = PickOf(attributes);
      const std::string name = Name(reinterpret_cast<xmlNodePtr>(attribute));
      if (kind == 0) {
        xmlRemoveProp(attribute);
        return "attribute " + name + " of " + PathOf(node) + " removed";
      }
      const std::string text = AnyText();
      xmlSetProp(node, X(name.c_str()), X(text.c_str()));
      return "attribute " + name + " of " + PathOf(node) + " = '" + Shown(text) + "'";
    }
    xmlNodePtr node = PickOf(all);
    const std::string& name = PickOf(names);
    const std::string text = Chance(50) ? std::string("true") : AnyText();
    xmlSetProp(node, X(name.c_str()), X(text.c_str()));
    return "attribute " + name + " added to " + PathOf(node) + " = '" + Shown(text) + "'";
  }

  std::string EditStructure() {
    static const std::vector<std::string> names = {"Enum",   "List",  "Range", "Frame",  "Value",
                                                   "Item",   "Gamma", "EightBit", "TwelveBitMatrix",
                                                   "Top",    "Width", "Limits",  "KeenraStreamRequestOption",
                                                   "Resolutions", "ImageSources", "Streams"};
    const std::vector<xmlNodePtr> all = Elements();
    xmlNodePtr root = xmlDocGetRootElement(m_doc);
    xmlNodePtr node = PickOf(all);
    switch (m_rng() % 6) {
      case 0:
        if (node == root) return "root kept";
        {
          const std::string path = PathOf(node);
          xmlUnlinkNode(node);
          xmlFreeNode(node);
          return path + " removed";
        }
      case 1: {
        // An Item or a Value, or any element, twice or many times.
        std::vector<xmlNodePtr> items = Elements(Chance(50) ? "Item" : "Value");
        if (!items.empty() && Chance(70)) node = PickOf(items);
        if (node == root) return "root kept";
        const int copies = Chance(80) ? 1 : 1 + static_cast<int>(m_rng() % 200);
        for (int i = 0; i < copies; ++i) xmlAddNextSibling(node, xmlCopyNode(node, 1));
        return PathOf(node) + " repeated " + std::to_string(copies) + " times";
      }
      case 2: {
        const std::string& name = PickOf(names);
        const std::string path = PathOf(node);
        xmlNodeSetName(node, X(name.c_str()));
        return path + " renamed " + name;
      }
      case 3: {
        // Another kind of node among the children.
        static const char* const kinds[] = {"comment", "text", "cdata", "pi", "element"};
        const char* kind = kinds[Pick(std::size(kinds))];
        xmlNodePtr added = nullptr;
        const std::string text = AnyText();
        if (kind == std::string("comment")) added = xmlNewDocComment(m_doc, X("--"));
        if (kind == std::string("text")) added = xmlNewDocText(m_doc, X(text.c_str()));
        if (kind == std::string("cdata")) added = xmlNewCDataBlock(m_doc, X(text.c_str()), static_cast<int>(text.size()));
        if (kind == std::string("pi")) added = xmlNewDocPI(m_doc, X("pi"), X(text.c_str()));
        if (kind == std::string("element")) added = xmlNewDocNode(m_doc, nullptr, X(PickOf(names).c_str()), X(text.c_str()));
        if (Chance(50) && node->children)
          xmlAddPrevSibling(node->children, added);
        else
          xmlAddChild(node, added);
        return std::string(kind) + " '" + Shown(text) + "' added in " + PathOf(node);
      }
      case 4: {
        // Moved under another element.
        xmlNodePtr to = PickOf(all);
        if (node == root || to == node) return "nothing moved";
        for (xmlNodePtr up = to; up; up = up->parent)
          if (up == node) return "nothing moved";
        const std::string from = PathOf(node);
        xmlUnlinkNode(node);
        xmlAddChild(to, node);
        return from + " moved into " + PathOf(to);
      }
      default: {
        // The children of an element dropped, its text kept or not.
        const std::string path = PathOf(node);
        xmlNodeSetContent(node, nullptr);
        return path + " emptied";
      }
    }
  }

  std::string EditMarks() {
    if (Chance(60)) {
      // The marks of an Enum: none, one on another value, or several; and
      // offered or made-up values beside the one there.
      std::vector<xmlNodePtr> enums = Elements("Enum");
      if (enums.empty()) return "no Enum";
      xmlNodePtr list = PickOf(enums);
      std::vector<xmlNodePtr> values;
      for (xmlNodePtr v = list->children; v; v = v->next)
        if (v->type == XML_ELEMENT_NODE) values.push_back(v);
      const int extra = static_cast<int>(m_rng() % 3);
      for (int i = 0; i < extra; ++i) {
        xmlNodePtr v = xmlNewDocNode(m_doc, nullptr, X("Value"), nullptr);
        xmlNodeAddContent(v, X(AnyText().c_str()));
        xmlAddChild(list, v);
        values.push_back(v);
      }
      const int marks = static_cast<int>(m_rng() % 3);
      for (xmlNodePtr v : values) xmlUnsetProp(v, X("IsCurrent"));
      for (int i = 0; i < marks && !values.empty(); ++i) xmlSetProp(PickOf(values), X("IsCurrent"), X("true"));
      return "Enum " + PathOf(list) + " with " + std::to_string(extra) + " values added, " + std::to_string(marks) +
             " marked";
    }
    // The set and selected items of a List.
    std::vector<xmlNodePtr> lists = Elements("List");
    if (lists.empty()) return "no List";
    xmlNodePtr list = PickOf(lists);
    std::string what = "List " + PathOf(list) + ":";
    for (xmlNodePtr item = list->children; item; item = item->next) {
      if (item->type != XML_ELEMENT_NODE) continue;
      for (const char* mark : {"IsSet", "IsSelected"}) {
        const int choice = static_cast<int>(m_rng() % 4);
        if (choice == 0) xmlUnsetProp(item, X(mark));
        if (choice == 1) xmlSetProp(item, X(mark), X("true"));
        if (choice == 2) xmlSetProp(item, X(mark), X("false"));
        what += std::string(" ") + mark[2] + "=" + std::to_string(choice);
      }
    }
    return what;
  }

  std::string EditTable() {
    std::vector<xmlNodePtr> tables;
    for (xmlNodePtr node : Elements())
      if (node->parent && (Name(node->parent) == "EightBit" || Name(node) == "TwelveBitMatrix")) tables.push_back(node);
    if (tables.empty()) return SetText(Leaf(), AnyText());
    xmlNodePtr node = PickOf(tables);
    xmlChar* content = xmlNodeGetContent(node);
    const std::string table = content ? reinterpret_cast<char*>(content) : "";
    xmlFree(content);
    std::string what;
    const std::string changed = TableEntryChanged(table, m_rng, what);
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContent(node, X(changed.c_str()));
    return "table " + PathOf(node) + ": " + what;
  }

  std::string EditExtreme() {
    const std::vector<xmlNodePtr> all = Elements();
    switch (m_rng() % 4) {
      case 0: {
        // Deep nesting around an element, or below it.
        static const int depths[] = {20, 100, 240, 255, 300, 2000};
        static const char* const names[] = {"Enum", "List", "Item", "Value", "Range", "Frame", "X"};
        const int depth = depths[Pick(std::size(depths))];
        const char* name = names[Pick(std::size(names))];
        xmlNodePtr node = PickOf(all);
        xmlNodePtr at = node;
        for (int i = 0; i < depth; ++i) {
          xmlNodePtr level = xmlNewDocNode(m_doc, nullptr, X(name), nullptr);
          if (Chance(30)) xmlSetProp(level, X("IsCurrent"), X("true"));
          if (Chance(30)) xmlSetProp(level, X("IsSet"), X("true"));
          xmlAddChild(at, level);
          at = level;
        }
        xmlNodeAddContent(at, X("1"));
        return std::to_string(depth) + " levels of " + name + " below " + PathOf(node);
      }
      case 1: {
        // A long ID, also one with both kinds of quotes.
        static const std::size_t lengths[] = {300, 5000, 60000};
        const std::size_t length = lengths[Pick(std::size(lengths))];
        static const char* const patterns[] = {"A", "\"'", "\"] | //*[\"", "'\"\"''"};
        const std::string pattern = patterns[Pick(std::size(patterns))];
        std::string id;
        while (id.size() < length) id += pattern;
        std::vector<xmlNodePtr> items = Elements("Item");
        xmlNodePtr node = !items.empty() && Chance(70) ? PickOf(items) : PickOf(all);
        xmlSetProp(node, X("ID"), X(id.c_str()));
        return "ID of " + PathOf(node) + " = " + std::to_string(id.size()) + " bytes of '" + pattern + "'";
      }
      case 2: {
        // A long text in a value that a check reads.
        xmlNodePtr node = Leaf();
        const std::vector<std::string> texts = {std::string(200000, '7'), std::string(100000, ' ') + "5",
                                                "0." + std::string(100000, '1'), std::string(50000, '<')};
        return SetText(node, PickOf(texts));
      }
      default: {
        // Many settings of one kind, all naming the same place.
        std::vector<xmlNodePtr> kinds = Elements(Chance(50) ? "Enum" : "Range");
        if (kinds.empty()) return "nothing repeated";
        xmlNodePtr node = PickOf(kinds);
        const int copies = 500 + static_cast<int>(m_rng() % 1500);
        for (int i = 0; i < copies; ++i) xmlAddNextSibling(node, xmlCopyNode(node, 1));
        return PathOf(node) + " repeated " + std::to_string(copies) + " times";
      }
    }
  }

  // The text cut at a random place, or a markup character put into it.
  std::string Cut(std::wstring& text) {
    const std::size_t at = Pick(text.size() + 1);
    switch (m_rng() % 4) {
      case 0: text.resize(at); return "cut at " + std::to_string(at);
      case 1: text.erase(at, 1 + Pick(8)); return "characters removed at " + std::to_string(at);
      case 2: {
        static const wchar_t* const marks[] = {L"<", L">", L"&", L"\"", L"'", L"</Scanner>", L"<!--", L"]]>", L"&#0;",
                                               L"&lt;", L"&unknown;", L"<!DOCTYPE x [<!ENTITY e \"e\">]>"};
        const std::wstring mark = marks[Pick(std::size(marks))];
        text.insert(at, mark);
        return "'" + Utf8(mark) + "' put in at " + std::to_string(at);
      }
      default:
        text.insert(0, L"<!DOCTYPE Scanner [<!ENTITY big \"" + std::wstring(1000, L'x') + L"\">]>");
        return "document type with an entity before the root";
    }
  }

  std::wstring Serialised() const {
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(m_doc, &bytes, &size, "UTF-8");
    std::string text = bytes ? std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(size)) : "";
    xmlFree(bytes);
    return pal::from_utf8(text);
  }

  std::mt19937 m_rng;
  const std::vector<std::string>& m_offered;
  xmlDocPtr m_doc = nullptr;
};

// The state of the model compared in canonical form: the supported document
// and the current text without regard to attribute order, and everything else
// as bytes.
struct CanonicalState {
  std::string supported;
  std::string current;
  ModelState rest;

  static CanonicalState Of(TestModel& model) {
    CanonicalState state;
    state.rest = ModelState::Of(model);
    state.supported = canonical(state.rest.supported);
    state.current = canonical(state.rest.current);
    state.rest.supported.clear();
    state.rest.current.clear();
    return state;
  }
  bool operator==(const CanonicalState&) const = default;
};

bool IsAnswer(LLDError code) {
  return code == LLD_OK || code == LLD_ERR_VALUE_ADJUSTED || code == LLD_ERR_INVALID_XML ||
         code == LLD_ERR_INVALID_XML_VALUE || code == LLD_ERR_UNEXPECTED;
}

// The Result XML a client receives with the code reads as a document.
void ExpectResultXml(LLDError code, const std::string& trace) {
  Doc result(BuildResultErrorXml(nullptr, code));
  ASSERT_TRUE(result.ok()) << trace;
  EXPECT_EQ(result.Text(L"/Result/ErrorCode"), std::to_wstring(static_cast<int>(code))) << trace;
  EXPECT_NE(result.Text(L"/Result/Description"), L"<none>") << trace;
}

struct MutationRun {
  DWORD resource;
  Family family;
  int documents;
};

void PrintTo(const MutationRun& run, std::ostream* out) {
  *out << FamilyName(run.family) << " x" << run.documents << " on resource " << run.resource;
}

class SetCurrentMutation : public ::testing::TestWithParam<MutationRun> {
 protected:
  void SetUp() override {
    settingstest::ClearMachine();
    if (GetParam().resource == kExtended) {
      UpdateProcessScannerData([](ProcessScannerData& data) {
        data.supportInfo.bysRGB |= kSupportExtendedCapability;
        data.longestScan = 30000;
      });
    }
    // Errors and skipped settings are logged, so their lines are formatted
    // with the hostile texts as well.
    CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings", LogEntryError | LogEntryInfo);
  }
  ScopedCaptureLog log;
};

TEST_P(SetCurrentMutation, AnswersAndKeepsTheModelWhole) {
  const MutationRun run = GetParam();
  TestModel model(run.resource);
  ASSERT_TRUE(model.Init());
  // The model as the documents first meet it: the settings of other modules
  // dropped by a first accepted document.
  ASSERT_EQ(Send(model, CurrentOf(model)), LLD_OK);
  const std::wstring pristine = SupportedOf(model);
  ASSERT_EQ(Send(model, pristine), LLD_OK);
  ModelState state = ModelState::Of(model);
  const CanonicalState startCanonical = CanonicalState::Of(model);
  // Every document is made from one of these two, so that its seed alone
  // makes it again; the model goes on from what the documents before it
  // left, as a session does.
  const std::wstring bases[] = {state.current, state.supported};

  // The offered values of the Enums, which the mutations also choose from.
  std::vector<std::string> offered;
  {
    Doc supported(pristine);
    for (const std::wstring& text : supported.Texts(L"//Enum/Value")) offered.push_back(Utf8(text));
    std::sort(offered.begin(), offered.end());
    offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
  }

  std::map<LLDError, int> answers;
  int acceptedCount = 0;
  const std::uint32_t seedBase = static_cast<std::uint32_t>(run.resource * 1000 + run.family * 100000);
  for (int i = 0; i < run.documents; ++i) {
    const std::uint32_t seed = seedBase + static_cast<std::uint32_t>(i);
    const bool fromSupported = i % 3 == 2;
    Mutator mutator(bases[fromSupported ? 1 : 0], offered, seed);
    ASSERT_TRUE(mutator.ok());
    const Mutant mutant = mutator.Make(run.family);
    const std::string trace = std::string(FamilyName(run.family)) + " document " + std::to_string(i) + ", seed " +
                              std::to_string(seed) + ", on the " +
                              (fromSupported ? "supported document" : "current text") + ": " + mutant.description;
    SCOPED_TRACE(trace);
    log->Clear();

    const LLDError code = Send(model, mutant.text);
    ++answers[code];
    ASSERT_TRUE(IsAnswer(code)) << code;
    ExpectResultXml(code, trace);

    if (code != LLD_OK && code != LLD_ERR_VALUE_ADJUSTED) {
      ASSERT_TRUE(ModelState::Of(model) == state) << "a refused document changed the model";
      continue;
    }
    // Accepted: the current text is a document that is accepted as it
    // stands and changes nothing more. A mark made again may stand after
    // the other attributes of its element, so a text that differs is
    // compared in canonical form.
    const ModelState accepted = ModelState::Of(model);
    ASSERT_FALSE(accepted.current.empty());
    ASSERT_TRUE(Doc(accepted.current).ok());
    EXPECT_EQ(Send(model, accepted.current), LLD_OK)
        << "the current text after an accepted document was not accepted again";
    state = ModelState::Of(model);
    if (!(state == accepted)) {
      EXPECT_EQ(canonical(state.supported), canonical(accepted.supported)) << "the current text sent again changed the model";
      EXPECT_EQ(canonical(state.current), canonical(accepted.current)) << "the current text sent again changed it";
      ModelState a = accepted, b = state;
      a.supported.clear(), a.current.clear(), b.supported.clear(), b.current.clear();
      EXPECT_TRUE(a == b) << "the current text sent again changed the scan parameters";
    }

    // Now and then the whole first supported document goes back, and the
    // model is as it was at the start.
    if (++acceptedCount % 8 == 0) {
      ASSERT_EQ(Send(model, pristine), LLD_OK);
      ASSERT_TRUE(CanonicalState::Of(model) == startCanonical) << "the first supported document did not restore";
      state = ModelState::Of(model);
    }
  }
  std::ostringstream summary;
  for (const auto& [code, count] : answers) summary << " 0x" << std::hex << code << std::dec << ": " << count;
  RecordProperty("answers", summary.str());
}

std::vector<MutationRun> Runs() {
  std::vector<MutationRun> runs;
  for (DWORD resource : {kBasic, kExtended}) {
    runs.push_back({resource, kValues, 20});
    runs.push_back({resource, kAttributes, 18});
    runs.push_back({resource, kStructure, 20});
    runs.push_back({resource, kMarks, 14});
    runs.push_back({resource, kTables, 10});
    runs.push_back({resource, kCuts, 36});
    runs.push_back({resource, kExtremes, 10});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Seeded, SetCurrentMutation, ::testing::ValuesIn(Runs()),
                         [](const ::testing::TestParamInfo<MutationRun>& info) {
                           return std::string(info.param.resource == kBasic ? "Basic" : "Extended") +
                                  FamilyName(info.param.family);
                         });

// Shapes of documents whose paths are long: an ID of many quotes of both
// kinds, many settings below an element of a long ID, many below a deep
// chain. Each names nothing the scanner offers and is answered as such; the
// elements at the edge are still checked (a long-ID item marked as set is a
// bad tag, a setting just below the working copy's depth is reported as
// skipped).
TEST(SetCurrentHostileShapes, LongPathsAreAnsweredAndChangeNothing) {
  settingstest::ClearMachine();
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings", LogEntryError | LogEntryInfo);
  TestModel model(kBasic);
  ASSERT_TRUE(model.Init());
  ASSERT_EQ(Send(model, CurrentOf(model)), LLD_OK);
  const CanonicalState before = CanonicalState::Of(model);

  std::wstring quotes;
  for (int i = 0; i < 2400; ++i) quotes += L"\"" + std::wstring(80, L'\'');
  const std::wstring longId(100000, L'A');
  std::wstring settings, open, close;
  for (int i = 0; i < 20000; ++i) settings += L"<Enum/>";
  for (int i = 0; i < 250; ++i) open += L"<X>", close += L"</X>";
  std::wstring xs28;
  for (int i = 0; i < 28; ++i) xs28 += L"/X";

  // The path of the quoted ID selects its element and no other.
  {
    Doc doc(L"<R><Item ID='x'/><Item/></R>");
    ASSERT_TRUE(doc.store().SetContext(L"/R/Item[2]"));
    ASSERT_TRUE(doc.store().SetAttribute(L"ID", quotes.c_str()));
    const std::wstring path(GetNodePath(doc.store()).view());
    EXPECT_EQ(doc.Count(path), 1);
    EXPECT_EQ(doc.Attribute(path, L"ID"), quotes);
  }

  const std::wstring adf = L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]";
  auto withAdfId = [&](const std::wstring& id, bool set) {
    Doc doc(CurrentOf(model));
    EXPECT_TRUE(doc.store().SetContext(adf.c_str()));
    EXPECT_TRUE(doc.store().SetAttribute(L"ID", id.c_str()));
    if (!set) {
      EXPECT_TRUE(doc.store().RemoveAttribute(L"IsSet"));
    }
    CComBSTR xml;
    doc.store().GetXML(xml);
    return std::wstring(xml.view());
  };
  struct Shape {
    const char* name;
    std::wstring document;
    LLDError result;
    std::wstring message;
  } shapes[] = {
      {"QuotedIdOfTheSource", withAdfId(quotes, false), LLD_OK, L""},
      {"QuotedIdOfASetSource", withAdfId(quotes, true), LLD_ERR_INVALID_XML,
       L"SetCurrent failed because of bad List (bad tag)- "},
      {"SettingsBelowALongId", L"<Scanner><X ID='" + longId + L"'>" + settings + L"</X></Scanner>", LLD_OK, L""},
      {"SettingsBelowADeepChain", L"<Scanner>" + open + settings + close + L"</Scanner>", LLD_OK, L""},
      // Deeper than any setting of the scanner, but not absurdly so.
      {"SettingThirtyLevelsDown", L"<Scanner>" + open.substr(0, 3 * 28) + L"<Enum/>" + close.substr(0, 4 * 28) +
       L"</Scanner>", LLD_OK, L"SetCurrent skipping /Scanner" + xs28 + L"/Enum"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    log->Clear();
    EXPECT_EQ(Send(model, shape.document), shape.result);
    if (!shape.message.empty()) {
      bool found = false;
      for (const std::wstring& line : log->Messages()) found = found || line.starts_with(shape.message);
      EXPECT_TRUE(found) << Utf8(shape.message.substr(0, 200));
    }
    EXPECT_TRUE(CanonicalState::Of(model) == before);
  }
}

}  // namespace
