// Lint of the supported-settings resources 110 (basic) and 111 (extended):
// the encoding the resource loader requires, the grammar the settings model
// relies on, the naming rules the documents state, the values that the driver,
// the HAL service and the configuration panel look up, and the difference
// between the two variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "foundation/xml/xml_store.h"
#include "pal/base/utf.h"
#include "resources/driver/tests/resource_test_support.h"

namespace {

using restest::Attr;
using restest::Doc;
using restest::Elements;
using restest::HasAttr;
using restest::Name;
using restest::NodePath;

// Checks the settings resources 110 and 111 one by one and then against each other. Loaded reads
// the bytes, decodes them and parses the text; the fixture builds one for each test and stops
// before the test body if decoding or parsing failed, so the bodies can rely on a root element.
// Most tests walk the tree or evaluate XPaths, collect faults as lines that name the node, and
// assert at the end that the list is empty, so one run shows all the faults found. The two look-up
// tables pair XPaths with what each variant must give. The last test reduces both documents to
// keyed elements and compares their differences with a generated list.
const char* ResourcePath(int id) { return id == 110 ? FV_RESOURCE_XML_110 : FV_RESOURCE_XML_111; }

// One document, loaded as the driver loads it.
struct Loaded {
  // Must stay declared before decoded: members are initialized in the order of declaration, and
  // decoded is computed from these bytes.
  std::string bytes;
  restest::Utf16Text decoded;
  // Stays without a tree when decoding failed, and Root() then returns null. It owns the nodes
  // that the tests hold pointers to, so those pointers end with this object.
  Doc doc;

  // Reports nothing itself. A decoding error stays in decoded.error, and a failed parse shows as a
  // null Root(); the users of the type have to check both, in that order. A file that cannot be
  // opened reads as no bytes, so it turns up as a missing byte-order mark.
  explicit Loaded(int id) : bytes(restest::ReadFile(ResourcePath(id))), decoded(restest::DecodeResource(bytes)) {
    if (decoded.error.empty()) doc.Parse(decoded.text);
  }
};

// Ends every line with a line break and indents it, so the list can follow a message directly. An
// empty list gives an empty string.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "  " + line + "\n";
  return out;
}

// The parameter is the resource number. GoogleTest makes a new fixture object for each test and
// parameter, so each test gets a freshly parsed document and none can see what another did to it.
class SettingsDocument : public ::testing::TestWithParam<int> {
 protected:
  // A fatal failure here keeps the test body from running, which is why the bodies use the root
  // without checking it. The decoding error is tested first because a text that was not decoded is
  // not parsed either, and the null root alone would hide the cause.
  void SetUp() override {
    loaded_ = std::make_unique<Loaded>(GetParam());
    ASSERT_EQ(loaded_->decoded.error, "") << ResourcePath(GetParam());
    ASSERT_NE(loaded_->doc.Root(), nullptr) << "resource " << GetParam() << " is not well-formed XML";
  }
  // Picks the column or the expected count in the table-driven tests; resource 110 takes the other
  // branch.
  bool Extended() const { return GetParam() == 111; }
  const Doc& doc() const { return loaded_->doc; }
  // Searches the whole tree, the document element included, and keeps document order. The result
  // is empty when nothing bears the name, so callers whose loop would then check nothing assert on
  // the size first. The pointers belong to the loaded document.
  std::vector<xmlNodePtr> Named(const char* name) const {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr node : restest::AllElements(doc()))
      if (Name(node) == name) out.push_back(node);
    return out;
  }

  // Set in SetUp and kept for the whole test, because the node pointers taken from doc() point
  // into its tree. Loaded cannot be copied, since the Doc in it cannot.
  std::unique_ptr<Loaded> loaded_;
};

// The generated suffixes are Xml110 and Xml111, so a failure names the resource. GoogleTest
// accepts only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Resources, SettingsDocument, ::testing::Values(110, 111),
                         [](const ::testing::TestParamInfo<int>& info) { return "Xml" + std::to_string(info.param); });

// The text reaches the settings model through the XML store: it must parse
// there, and its root node must be the Scanner element itself (no declaration,
// comment or processing instruction in front of it, which SeekRootNode would
// land on).
TEST_P(SettingsDocument, LoadsIntoTheStoreWithScannerAsRootNode) {
  MSXML6StoreSTL store;
  // This is a second, separate parse: the fixture's tree comes from libxml2, while the readers of
  // the settings go through the store, and one parser accepting the text does not show that the
  // other does.
  ASSERT_TRUE(store.ParseXML(pal::from_utf16(loaded_->decoded.text).c_str()));
  ASSERT_TRUE(store.SeekRootNode());
  std::wstring name;
  ASSERT_TRUE(store.GetCurrentNodeName(name));
  EXPECT_EQ(name, L"Scanner");
  std::wstring product;
  // Read at the current position, so it depends on the SeekRootNode call above having succeeded;
  // the assertions in between end the test if it did not.
  ASSERT_TRUE(store.GetAttribute(L"Name", product));
  EXPECT_EQ(product, L"Oradel Folivar 7310");

  // The first top-level node of the document. A comment, a processing instruction or a document
  // type in front of Scanner would take this place. libxml2 keeps no node for an XML declaration,
  // so this comparison alone would not notice one.
  xmlNodePtr first = loaded_->doc.get()->children;
  EXPECT_EQ(first, doc().Root()) << "something stands in front of the document element";
  EXPECT_EQ(loaded_->doc.get()->intSubset, nullptr) << "document type declaration";
}

// Elements are in no namespace: empty xmlns declarations only, so that the
// plain XPath names of every reader match.
TEST_P(SettingsDocument, ElementsAreInNoNamespace) {
  std::vector<std::string> faults;
  for (xmlNodePtr node : restest::AllElements(doc())) {
    if (node->ns) faults.push_back(NodePath(node) + " is in namespace " + restest::Str(node->ns->href));
    // Looks at the declarations as well as at the element's own namespace, because a prefix can be
    // declared on an element that does not use it.
    for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
      // A declaration passes only without a prefix and with a null or empty address, which is the
      // form xmlns="". Any prefix counts as a fault, whether or not a name uses it.
      if (ns->prefix || (ns->href && ns->href[0])) faults.push_back(NodePath(node) + " declares a namespace");
    }
  }
  EXPECT_TRUE(faults.empty()) << Join(faults);
}

// Every Range holds one Value with numeric Minimum <= Maximum, a positive Step
// and a Default; Default and text lie inside the range on the step grid, so
// that the current-settings check accepts the document as it stands (it
// compares in millionths).
TEST_P(SettingsDocument, RangesHoldOneValueInsideItsBounds) {
  std::vector<std::string> faults;
  const auto ranges = Named("Range");
  // Without this a document that has no Range at all would pass, as the loop would have nothing to
  // report.
  ASSERT_FALSE(ranges.empty());
  for (xmlNodePtr range : ranges) {
    const std::string path = NodePath(range);
    const auto children = Elements(range);
    // Elements leaves out text and comments, so indentation around the Value does not count. Going
    // on to the next Range here also protects the access to children[0] below.
    if (children.size() != 1 || Name(children[0]) != "Value") {
      faults.push_back(path + ": not exactly one Value child");
      continue;
    }
    xmlNodePtr value = children[0];
    bool numeric = true;
    // Goes through all four attributes before giving up, so one run names each bad one. A missing
    // attribute reads as an empty string, which IsDecimal rejects, and so needs no check of its
    // own.
    for (const char* attr : {"Minimum", "Maximum", "Step", "Default"}) {
      if (!restest::IsDecimal(Attr(value, attr))) {
        faults.push_back(path + ": " + attr + " \"" + Attr(value, attr) + "\" is not a decimal number");
        numeric = false;
      }
    }
    const std::string text = Doc::Content(value);
    if (!restest::IsDecimal(text)) {
      faults.push_back(path + ": text \"" + text + "\" is not a decimal number");
      numeric = false;
    }
    // Millionths converts with std::stod, which throws on a text that does not start with a
    // number. Ranges with a malformed number have been reported by now and must not get that far.
    if (!numeric) continue;
    // Whole millionths allow an exact remainder on the step grid. A sensitivity Range from -1 to 1
    // with Step 1 and text 0 gives min -1000000, step 1000000 and v 0; v - min is 1000000, and the
    // remainder is 0.
    const auto min = restest::Millionths(Attr(value, "Minimum"));
    const auto max = restest::Millionths(Attr(value, "Maximum"));
    const auto step = restest::Millionths(Attr(value, "Step"));
    if (min > max) faults.push_back(path + ": Minimum above Maximum");
    // Has to come before the remainder below, where a step of zero would be a division by zero. A
    // step under one millionth also becomes zero in the conversion and is reported here.
    if (step <= 0) {
      faults.push_back(path + ": Step is not positive");
      continue;
    }
    // The default and the current text go through the same two checks. The grid starts at Minimum
    // and not at zero: with Minimum 1 and Step 2 the number 3 is on it and 4 is off it.
    for (const auto& [what, number] : {std::pair<std::string, std::string>{"Default", Attr(value, "Default")},
                                       std::pair<std::string, std::string>{"text", text}}) {
      const auto v = restest::Millionths(number);
      // A number outside the bounds is reported for that alone; the grid is checked only for
      // numbers inside.
      if (v < min || v > max) faults.push_back(path + ": " + what + " " + number + " outside the range");
      else if ((v - min) % step != 0) faults.push_back(path + ": " + what + " " + number + " off the step grid");
    }
  }
  EXPECT_TRUE(faults.empty()) << Join(faults);
}

// Every Enum offers Value children only, each text once, with exactly one
// current and one default value; in the resources they are the same value.
// Marks are written "true" and nothing else.
TEST_P(SettingsDocument, EnumsHaveOneCurrentAndOneDefaultValue) {
  std::vector<std::string> faults;
  const auto enums = Named("Enum");
  // Guards against a pass without any checks, which a document without an Enum would otherwise
  // give.
  ASSERT_FALSE(enums.empty());
  for (xmlNodePtr e : enums) {
    const std::string path = NodePath(e);
    const auto values = Elements(e);
    if (values.empty()) faults.push_back(path + ": no Value");
    // Starts empty for each Enum: the same text, such as On or Off, may occur in many of them but
    // just once in each.
    std::set<std::string> texts;
    int current = 0, defaults = 0;
    xmlNodePtr current_value = nullptr, default_value = nullptr;
    for (xmlNodePtr value : values) {
      // A foreign child is reported and then left out, so it adds neither to the offered texts nor
      // to the counts of marks.
      if (Name(value) != "Value") {
        faults.push_back(path + ": child " + Name(value));
        continue;
      }
      const std::string text = Doc::Content(value);
      if (text.empty()) faults.push_back(path + ": empty Value");
      // The test for an empty text is needed: for such a text size() - 1 wraps round to npos,
      // which is also what find_last_of returns, and the text would be reported as having blanks
      // around it. Empty values have their own message one line up.
      if (!text.empty() && (text.find_first_of(" \t\r\n") == 0 || text.find_last_of(" \t\r\n") == text.size() - 1))
        faults.push_back(path + ": blanks around \"" + text + "\"");
      // insert gives false in second when the set already holds the text, so each repetition after
      // the first occurrence is a fault.
      if (!texts.insert(text).second) faults.push_back(path + ": \"" + text + "\" offered twice");
      // Counts the presence of the attribute, not its value. A Value marked IsCurrent="false"
      // therefore counts as current here, and the later loop over the marks reports its text too.
      if (HasAttr(value, "IsCurrent")) ++current, current_value = value;
      if (HasAttr(value, "IsDefault")) ++defaults, default_value = value;
    }
    if (current != 1) faults.push_back(path + ": " + std::to_string(current) + " current values");
    if (defaults != 1) faults.push_back(path + ": " + std::to_string(defaults) + " default values");
    // Compares nodes, not texts. It runs only when both counts are one, because otherwise the
    // pointers hold null or the last of several marked values, and the count has already been
    // reported.
    if (current == 1 && defaults == 1 && current_value != default_value)
      faults.push_back(path + ": current and default differ");
  }
  // A separate pass over the whole tree, since IsSet and IsSetByDefault stand on list items and
  // not on the values of an Enum.
  for (xmlNodePtr node : restest::AllElements(doc())) {
    for (const char* mark : {"IsCurrent", "IsDefault", "IsSet", "IsSetByDefault", "IsSelected"}) {
      // HasAttr comes first because Attr returns an empty string for a missing attribute, which
      // would otherwise count as a mark that is not "true".
      if (HasAttr(node, mark) && Attr(node, mark) != "true")
        faults.push_back(NodePath(node) + ": " + mark + "=\"" + Attr(node, mark) + "\"");
    }
  }
  EXPECT_TRUE(faults.empty()) << Join(faults);
}

// Lists hold named Items. IDs are unique among siblings and free of double
// quotes, so the path of an item (names and ID predicates) selects exactly
// that item; every item a client can set carries an ID, and an item set by
// default is set.
TEST_P(SettingsDocument, ListItemsHaveUniqueIdsAndPaths) {
  std::vector<std::string> faults;
  for (xmlNodePtr list : Named("List")) {
    // IDs have to differ only within one List. Long3 and Short3, for example, occur under both
    // Button2 and Button3, and the button's own ID in the path keeps the events apart.
    std::set<std::string> ids;
    for (xmlNodePtr item : Elements(list)) {
      // Formed before any check, so that each message can name the item. For an item without an ID
      // it ends in a bare /Item, which can stand for several siblings.
      const std::string path = NodePath(item);
      if (Name(item) != "Item") {
        faults.push_back(path + ": a List holds " + Name(item));
        continue;
      }
      if (!HasAttr(item, "Name")) faults.push_back(path + ": Item without Name");
      if ((HasAttr(item, "IsSet") || HasAttr(item, "IsSetByDefault")) && !HasAttr(item, "ID"))
        faults.push_back(path + ": settable Item without ID");
      if (HasAttr(item, "IsSetByDefault") && !HasAttr(item, "IsSet"))
        faults.push_back(path + ": set by default but not set");
      // An item without an ID is allowed as long as no client can set it. It leaves the loop here
      // because its path has no predicate for its own level and need not be unique.
      if (!HasAttr(item, "ID")) continue;
      const std::string id = Attr(item, "ID");
      // NodePath puts the ID between double quotes as it stands. An XPath 1.0 literal cannot
      // escape its own delimiter, so a double quote in the ID would end the literal too early.
      if (id.empty() || id.find('"') != std::string::npos) faults.push_back(path + ": unusable ID");
      if (!ids.insert(id).second) faults.push_back(path + ": ID given twice in its List");
      // Takes the path back through the XPath engine and expects the very node it was built from.
      // More than one match means that a level above is ambiguous: ancestors without an ID are
      // written by name alone, so two siblings of that name would both be followed.
      const auto selected = doc().Select(path);
      if (selected.size() != 1 || selected[0] != item)
        faults.push_back(path + ": selects " + std::to_string(selected.size()) + " nodes");
    }
  }
  // Covers the elements outside any List as well. NodePath adds a predicate at each level that has
  // an ID, so an ID on some other element would change the paths of everything below it.
  for (xmlNodePtr node : restest::AllElements(doc())) {
    if (HasAttr(node, "ID") && Name(node) != "Item") faults.push_back(NodePath(node) + ": ID on " + Name(node));
  }
  EXPECT_TRUE(faults.empty()) << Join(faults);
}

// A gamma text as the gamma parser cleans it: line breaks removed, runs of
// blanks reduced to one, the ends trimmed.
std::string CleanTable(std::string text) {
  // Breaks are removed and not turned into blanks, so the blank between two entries on different
  // lines has to come from the indentation or the end of the line. "0x01" and "0x02" parted by a
  // bare line break become "0x010x02", which ReadEntries then refuses for its length.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  // Each round takes one blank out of the first pair found, so three blanks in a row need two
  // rounds. Tabs inside the text are not touched; they are trimmed only at the ends.
  for (std::size_t at; (at = text.find("  ")) != std::string::npos;) text.erase(at, 1);
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t");
  // A text of nothing but blanks has no first character to keep, and the npos is caught here
  // before it reaches substr.
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Entries "0x" + `digits` hex digits at fixed positions (digits + 3 apart),
// one blank between them, as the gamma and matrix parsers read them.
bool ReadEntries(const std::string& text, std::size_t count, int digits, std::vector<unsigned>& out,
                 std::string& why) {
  // One entry takes width characters plus a blank, except the last, which has no blank after it. A
  // gamma table of 256 two-digit entries must be 256 * 5 - 1 = 1279 characters long, a matrix of
  // nine three-digit entries 9 * 6 - 1 = 53. The count has to be at least 1.
  const std::size_t width = 2 + digits;
  // Comes first because the loop reads at computed positions; with the exact length established,
  // each of them lies inside the text.
  if (text.size() != count * (width + 1) - 1) {
    why = "length " + std::to_string(text.size());
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string entry = text.substr(i * (width + 1), width);
    // Skips the two characters of the prefix, which are compared separately. The cast is needed
    // because isxdigit takes the value of an unsigned char, and a plain char above 127 may be
    // negative.
    const bool hex = std::all_of(entry.begin() + 2, entry.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    // The blank is looked for behind every entry but the last, where the position would be the end
    // of the text.
    if (entry.compare(0, 2, "0x") != 0 || !hex || (i + 1 < count && text[i * (width + 1) + width] != ' ')) {
      why = "entry " + std::to_string(i) + " \"" + entry + "\"";
      return false;
    }
    // Reached only when all the characters are hex digits, so stoul has something to convert:
    // "0x12B" gives 299. When a later entry fails, out keeps those read so far, and the callers
    // skip the table on false.
    out.push_back(static_cast<unsigned>(std::stoul(entry.substr(2), nullptr, 16)));
  }
  return true;
}

xmlNodePtr EnclosingStream(xmlNodePtr node) {
  // Begins with the node itself and climbs to the document node, whose parent is null. The type is
  // tested before the name and the attribute because the document node is not an element and has
  // no attributes to read. A null result means that the node lies outside any stream.
  for (xmlNodePtr n = node; n; n = n->parent)
    if (n->type == XML_ELEMENT_NODE && Name(n) == "Item" && Attr(n, "Name") == "Stream") return n;
  return nullptr;
}

// Gamma tables: one EightBit per Gamma with Red, Green and Blue in colour
// streams and Gray in the others, each 256 entries "0x" + two hex digits, the
// identity. Matrices: nine entries "0x" + three hex digits, the identity
// (0x400) for colour and the luminance rows for gray and bilevel streams.
TEST_P(SettingsDocument, GammaTablesAndMatricesReadAsTheParsersReadThem) {
  std::vector<std::string> faults;
  const auto gammas = Named("Gamma");
  // Six is one for each stream: Color, Gray and Mono on the front and on the back. The number is
  // fatal so that a missing table cannot go unnoticed in the loop.
  ASSERT_EQ(gammas.size(), 6u);
  for (xmlNodePtr gamma : gammas) {
    const std::string path = NodePath(gamma);
    xmlNodePtr stream = EnclosingStream(gamma);
    const auto children = Elements(gamma);
    // The order of the conditions matters: children[0] is read only once the size is known to be
    // one. A stream is required because its Type decides which tables are expected.
    if (!stream || children.size() != 1 || Name(children[0]) != "EightBit") {
      faults.push_back(path + ": not one EightBit in a stream");
      continue;
    }
    const bool colour = Attr(stream, "Type") == "Color";
    // Gathers the names of the tables in document order, including those whose entries cannot be
    // read, so that a malformed table does not cause a second message about a wrong set.
    std::vector<std::string> channels;
    for (xmlNodePtr table : Elements(children[0])) {
      channels.push_back(Name(table));
      std::vector<unsigned> entries;
      std::string why;
      if (!ReadEntries(CleanTable(Doc::Content(table)), 256, 2, entries, why)) {
        faults.push_back(path + "/EightBit/" + Name(table) + ": " + why);
        continue;
      }
      // Entry i has to hold i, from 0x00 at the start to 0xFF at the end. The loop stops at the
      // first deviation, because a shifted table would otherwise fill the report with up to 256
      // lines.
      for (unsigned i = 0; i < 256; ++i) {
        if (entries[i] != i) {
          faults.push_back(path + "/EightBit/" + Name(table) + ": not the identity at " + std::to_string(i));
          break;
        }
      }
    }
    const std::vector<std::string> expected =
        colour ? std::vector<std::string>{"Red", "Green", "Blue"} : std::vector<std::string>{"Gray"};
    // The comparison includes the order, so Green before Red is a fault as well as a missing
    // channel.
    if (channels != expected) faults.push_back(path + ": wrong tables for a " + Attr(stream, "Type") + " stream");
  }

  const auto matrices = Named("Matrix");
  // Again one for each of the six streams.
  ASSERT_EQ(matrices.size(), 6u);
  for (xmlNodePtr matrix : matrices) {
    const std::string path = NodePath(matrix);
    xmlNodePtr stream = EnclosingStream(matrix);
    const auto children = Elements(matrix);
    if (!stream || children.size() != 1 || Name(children[0]) != "TwelveBitMatrix") {
      faults.push_back(path + ": not one TwelveBitMatrix in a stream");
      continue;
    }
    std::vector<unsigned> entries;
    std::string why;
    if (!ReadEntries(CleanTable(Doc::Content(children[0])), 9, 3, entries, why)) {
      faults.push_back(path + ": " + why);
      continue;
    }
    // Nine coefficients, three to a row. In the identity the diagonal holds 0x400 and the rest is
    // zero. The luminance row is 0x12B, 0x24B, 0x072, in decimal 299, 587 and 114, which add up to
    // 1000, and it stands three times.
    const std::vector<unsigned> identity{0x400, 0, 0, 0, 0x400, 0, 0, 0, 0x400};
    const std::vector<unsigned> luminance{0x12B, 0x24B, 0x072, 0x12B, 0x24B, 0x072, 0x12B, 0x24B, 0x072};
    // Only a Color stream takes the identity; Gray and Mono share the luminance matrix. The whole
    // vector is compared, so the message does not say which coefficient is off.
    if (entries != (Attr(stream, "Type") == "Color" ? identity : luminance))
      faults.push_back(path + ": unexpected coefficients");
  }
  EXPECT_TRUE(faults.empty()) << Join(faults);
}

// The authoring rules the documents state: button IDs are "Button" plus the
// button number (the poll accepts 0 to 15); stream IDs begin with the stream
// type and end in 1 on the front and 2 on the back, with the bit depth of the
// type; a BitDepthReductions value text is at most 31 characters.
TEST_P(SettingsDocument, IdsAndTextsFollowTheStatedRules) {
  std::vector<std::string> faults;
  // regex_match has to cover the whole ID, so Button16, Button05 and Button2x all fail although
  // each begins like a valid one.
  const std::regex button("Button([0-9]|1[0-5])");
  for (xmlNodePtr item : doc().Select("/Scanner/Buttons/List/Item")) {
    if (!std::regex_match(Attr(item, "ID"), button)) faults.push_back(NodePath(item) + ": bad button ID");
  }
  // The depth is kept as text because it is compared with the attribute as written; "08" would not
  // do for Gray.
  const std::map<std::string, std::string> depth{{"Color", "24"}, {"Gray", "8"}, {"Mono", "1"}};
  const auto streams = doc().Select("//Item[@Name=\"Stream\"]");
  // Has to hold before the loop, which would accept a document with fewer streams without a word.
  ASSERT_EQ(streams.size(), 6u);
  for (xmlNodePtr stream : streams) {
    const std::string type = Attr(stream, "Type");
    // Climbs from the stream over List and Streams to the Item of the image source, whose Type
    // tells the side. The three steps depend on exactly this nesting; another level in between
    // would read the attribute of the wrong element.
    const std::string side = Attr(stream->parent->parent->parent, "Type");
    // Any side other than Back gets the digit 1, so a Color stream on the front must be Color1 and
    // one on the back Color2.
    const std::string expected = type + (side == "Back" ? "2" : "1");
    if (Attr(stream, "ID") != expected) faults.push_back(NodePath(stream) + ": ID should be " + expected);
    // The count comes first because at() throws for a type that the map does not know; such a type
    // is reported as a wrong depth instead.
    if (!depth.count(type) || Attr(stream, "BitDepth") != depth.at(type))
      faults.push_back(NodePath(stream) + ": BitDepth " + Attr(stream, "BitDepth"));
  }
  for (xmlNodePtr value : doc().Select("//BitDepthReductions/Enum/Value")) {
    // Content returns UTF-8, so the limit is applied to bytes, which equal characters for plain
    // ASCII texts. TextAndGraphics(Halftone), one of the offered values, has 25.
    if (Doc::Content(value).size() > 31) faults.push_back(NodePath(value) + ": " + Doc::Content(value));
  }
  EXPECT_TRUE(faults.empty()) << Join(faults);
}

// The values that other components look up, with the XPath they use. A row
// holds the expected result in resource 110 and in resource 111: the string
// values of the selected nodes joined by commas, "<absent>" when nothing
// matches, or the value of a count() or name() expression.
struct Lookup {
  // Starts at the document root, since Query evaluates without setting a context node.
  const char* xpath;
  // Compared character for character with the result of Query, so the number and the order of the
  // nodes are part of the expectation.
  const char* basic;
  const char* extended;
};

// A row that lists values also fixes how many nodes match and in what order. A position predicate
// applies within each parent: the Resolutions row with Stream [1] takes the first stream of both
// image sources and so lists the seven values twice. A count() row gives "0" where nothing
// matches, while a plain path gives "<absent>", so the two kinds need different texts for the same
// finding. When a setting is added or removed, both its own row and the totals further down may
// have to change.
const Lookup kLookups[] = {
    // Identification.
    {"/Scanner/@Name", "Oradel Folivar 7310", "Oradel Folivar 7310"},
    // Panel items of the driver: buttons with their events, the indicator,
    // the feeder's sensors and controls; the HAL's button thread polls
    // Button2, Button3 and Segment1 by these paths.
    {"/Scanner/Buttons/List/Item/@ID", "Button2,Button3,Button4,Button5,Button6,Button7,Button8",
     "Button2,Button3,Button4,Button5,Button6,Button7,Button8"},
    {"/Scanner/Buttons/List/Item/@Type", "Simplex,Duplex,Stop,Function,Reset,DFDIgnore,DFDStop",
     "Simplex,Duplex,Stop,Function,Reset,DFDIgnore,DFDStop"},
    {"count(/Scanner/Buttons/List/Item[@Name!=\"Button\"])", "0", "0"},
    {"/Scanner/Buttons/List/Item/Events/List/Item/@ID",
     "Long3,Short3,Long3,Short3,Long4,Short4,Long5,Short5,Long6,Short6,Long7,Short7,Long8,Short8",
     "Long3,Short3,Long3,Short3,Long4,Short4,Long5,Short5,Long6,Short6,Long7,Short7,Long8,Short8"},
    {"count(/Scanner/Buttons/List/Item/Events/List/Item[1][@Name=\"Event\"][@Type=\"Long\"])", "7", "7"},
    {"count(/Scanner/Buttons/List/Item/Events/List/Item[2][@Name=\"Event\"][@Type=\"Up\"])", "7", "7"},
    {"/Scanner/Buttons/List/Item[@ID=\"Button2\"]/@Type", "Simplex", "Simplex"},
    {"/Scanner/Buttons/List/Item[@ID=\"Button3\"]/@Type", "Duplex", "Duplex"},
    {"/Scanner/Indicators/List/Item[@ID=\"Segment1\"]/@Type", "Segment", "Segment"},
    {"/Scanner/Indicators/List/Item/@Name", "Indicator", "Indicator"},
    {"//Sensors/List/Item/@ID", "PaperPresentADF,Ultrasonic,DogEar,ControlSheet,SeparationSheet,PatchCode",
     "PaperPresentADF,Ultrasonic,DogEar,ControlSheet,SeparationSheet,PatchCode"},
    {"//Sensors/List/Item/@Type", "Media,DFD,DogEar,ControlSheet,SeparationSheet,PatchCode",
     "Media,DFD,DogEar,ControlSheet,SeparationSheet,PatchCode"},
    {"count(//Sensors/List/Item[@Name!=\"Sensor\"])", "0", "0"},
    {"//Sensors/List/Item[@Usage=\"Setup\"]/@ID", "Ultrasonic,DogEar,ControlSheet,SeparationSheet,PatchCode",
     "Ultrasonic,DogEar,ControlSheet,SeparationSheet,PatchCode"},
    {"//Sensors/List/Item[@Usage=\"Poll\"]/@ID", "PaperPresentADF", "PaperPresentADF"},
    {"count(//Sensors/List/Item[@ID=\"PaperPresentADF\"]/*)", "0", "0"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"Media\"]/../../../@Type", "ADF", "ADF"},
    {"/.//Sensors/.//Item[@ID='PatchCode']/@Type", "PatchCode", "PatchCode"},
    {"/.//Sensors/.//Item[@ID='PatchCode']/.//Item[@Name='PatchCodeType']/@ID", "Patch2,Patch3,PatchT",
     "Patch2,Patch3,PatchT"},
    {"/.//Sensors/.//Item[@ID='PatchCode']/.//Item[@Name='PatchCodeType' and @ID='Patch4']", "<absent>",
     "<absent>"},
    {"//Item[@ID=\"ControlSheet\"]/Supported/List/Item[@Name=\"ControlSheettypeType\"]/@ID",
     "Binary,Dither,Error Diffusion,Dynamic Threshold,Simplex,Duplex,Gray,Color",
     "Binary,Dither,Error Diffusion,Dynamic Threshold,Simplex,Duplex,Gray,Color"},
    {"//Item[@Name=\"Control\"]/@ID", "Load1,Eject1,Lamp1", "Load1,Eject1,Lamp1"},
    {"//Item[@Name=\"Control\"]/@Type", "Load,Eject,Lamp", "Load,Eject,Lamp"},
    {"//Item[@ID=\"Lamp1\"]/@Type", "Lamp", "Lamp"},
    {"//Item[@Name=\"Control\"]/../../../@ID", "ADF", "ADF"},
    // Sources, set items and the items the current text keeps.
    {"//Item[@Name=\"DocumentSource\"]/@ID", "ADF", "ADF"},
    {"//Item[@Name=\"DocumentSource\"]/@Type", "ADF", "ADF"},
    {"//Item[@Name=\"DocumentSource\"]/@ImageProcessing", "OEM2", "OEM2"},
    {"//Item[@Name=\"ImageSource\"]/@ID", "Front1,Back1", "Front1,Back1"},
    {"//Item[@Name=\"ImageSource\"]/@Type", "Front,Back", "Front,Back"},
    {"//Item[@Name=\"Stream\"]/@ID", "Color1,Gray1,Mono1,Color2,Gray2,Mono2", "Color1,Gray1,Mono1,Color2,Gray2,Mono2"},
    {"//Item[@IsSet=\"true\"][@Name!=\"ControlSheettypeType\"][@Name!=\"PatchCodeType\"]/@ID",
     "ADF,Front1,Mono1,Mono2", "ADF,Front1,Mono1,Mono2"},
    {"//Item[@IsSetByDefault=\"true\"][@Name!=\"ControlSheettypeType\"][@Name!=\"PatchCodeType\"]/@ID",
     "ADF,Front1,Mono1,Mono2", "ADF,Front1,Mono1,Mono2"},
    {"count(/Scanner/DocumentSources/List/Item[@Name=\"DocumentSource\"]/ImageSources/List/"
     "Item[@Name=\"ImageSource\"]/Streams/List/Item[@Name=\"Stream\"])",
     "6", "6"},
    {"count(/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]/ImageSources/List/Item[@ID=\"Front1\"]/Streams/List/"
     "Item[@ID=\"Color1\"]/ImageQuality/Invert/Enum)",
     "1", "1"},
    {"//DocumentSourceModes//Value", "SingleSource", "SingleSource"},
    // Document-length limits of the frame check.
    {"count(//Limits)", "1", "1"},
    {"name(//Limits/..)", "Item", "Item"},
    {"//Limits/Width", "8500", "8500"},
    {"//Limits/Length", "17000", "17000"},
    {"//Limits/LongLength", "100000", "150000"},
    {"//Limits/MinWidth", "1900", "1900"},
    {"//Limits/MinLength", "2130", "2130"},
    {"//Limits/LongLengthLines", "<absent>", "60000"},
    // Hardware settings: the timeouts the model and the panel read and
    // write, and the firmware items the HAL service compares.
    {"count(//HardwareSettings)", "1", "1"},
    {"//HardwareSettings/SleepTimeout/Range/Value", "15", "15"},
    {"//HardwareSettings/SleepTimeout/Range/Value/@Minimum", "0", "0"},
    {"//HardwareSettings/SleepTimeout/Range/Value/@Maximum", "60", "60"},
    {"//HardwareSettings/SleepTimeout/Range/Value/@Default", "15", "15"},
    {"/.//HardwareSettings/OffTimeout/Range/Value", "45", "45"},
    {"/.//HardwareSettings/OffTimeout/Range/Value/@Maximum", "60", "60"},
    {"/.//HardwareSettings/OffTimeout/Range/Value/@Default", "45", "45"},
    {"/.//HardwareSettings/CanUpdateFirmware", "1", "1"},
    {"/.//HardwareSettings/DefaultFirmwareVersion", "1.02", "1.02"},
    {"/.//HardwareSettings/FirmwareVersion", "1.0", "1.0"},
    {"//HardwareSettings/RollerScanWarning/@Default", "400000", "400000"},
    {"//HardwareSettings/ClearRollerScanWarning/@Default", "20000", "20000"},
    {"//HardwareSettings/SerialNumber", "0000000000000", "0000000000000"},
    {"count(//ProductName | //VendorID)", "0", "0"},
    {"name(//HardwareSettings/*[last()])", "PowerSupply", "PowerSupply"},
    // Settings of other modules, dropped by the current-settings check.
    {"count(//*[@ModuleID])", "48", "48"},
    {"count(//*[@ModuleID][@ModuleID!=\"6789B04B-49DC-4A13-A477-D3571C42284E\"])", "0", "0"},
    {"count(//Item[@Name=\"Stream\"][@Type=\"Color\"]//*[@ModuleID])", "0", "0"},
    // What the documents of this model do not hold.
    {"count(//StaplesDetect | //DFDsensors | //SkewMode | //PrinterEscString | //EjectDirection)", "0", "0"},
    {"count(//Item[@Name=\"Imprinter\"] | //Item[@ID=\"TopBefore\"] | //Item[@ID=\"BottomAfter\"])", "0", "0"},
    {"count(//ResetValue | //Level2CounterStart | //Level3CounterStart)", "0", "0"},
    {"count(//@IsSelected | //@Background)", "0", "0"},
    {"count(//Item[@Name=\"DocumentSource\"][@Type=\"Flatbed\" or @Type=\"Tray\" or @Type=\"Feeder\"])", "0", "0"},
    {"count(/.//ScanSpeed)", "0", "0"},
    // The document page of the panel.
    {"/.//WIA/Enum/Value[@IsCurrent=\"true\"]", "FALSE", "FALSE"},
    {"/.//UiUnits/Enum/Value[@IsCurrent=\"true\"]", "<absent>", "TWUN_INCHES"},
    {"/.//UiUnits/Enum/Value", "<absent>", "TWUN_INCHES,TWUN_MILLIMETERS,TWUN_CENTIMETERS,TWUN_PIXELS"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DFD\"]/Sensitivities/Range/Value", "0", "0"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DFD\"]/Sensitivities/Range/Value/@Minimum", "-1", "-1"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DFD\"]/Sensitivities/Range/Value/@Maximum", "1", "1"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DFD\"]/Sensitivities/Range/Value/@Step", "1", "1"},
    {"/.//Item[@Name=\"Sensor\"][@Usage=\"Setup\"]/IsEnabled/Enum/Value[@IsCurrent=\"true\"]", "Off,Off,Off,Off,Off",
     "Off,Off,Off,Off,Off"},
    {"/.//Item[@Name=\"Sensor\"][@Usage=\"Setup\"]/IsEnabled/Enum/Value", "Off,On,Off,On,Off,On,Off,On,Off,On",
     "Off,On,Off,On,Off,On,Off,On,Off,On"},
    {"/.//Item[@Name=\"Sensor\"][@Usage=\"Setup\"]/Action/Enum/Value[@IsCurrent=\"true\"]",
     "StopAndContinue,StopAndContinue,IncludeContinue,IncludeContinue,IncludeContinue",
     "StopAndContinue,StopAndContinue,IncludeContinue,IncludeContinue,IncludeContinue"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DFD\"]/Action/Enum/Value", "Stop,StopAndContinue", "Stop,StopAndContinue"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/Action/Enum/Value", "StopAndContinue", "StopAndContinue"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"ControlSheet\"]/Action/Enum/Value", "IncludeContinue,ExcludeContinue",
     "IncludeContinue,ExcludeContinue"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"SeparationSheet\"]/Action/Enum/Value",
     "IncludeContinue,ExcludeContinue,IncludeStop,ExcludeStop",
     "IncludeContinue,ExcludeContinue,IncludeStop,ExcludeStop"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/Action/Enum/Value", "IncludeContinue,ExcludeContinue",
     "IncludeContinue,ExcludeContinue"},
    {"/.//Sensors/List/Item[@Type=\"ControlSheet\"]/IsEnabled/Enum/Value[@IsCurrent='true'][.='Off']", "Off", "Off"},
    {"/.//Sensors/List/Item[@Type=\"SeparationSheet\"]/IsEnabled/Enum/Value[@IsCurrent='true'][.='Off']", "Off",
     "Off"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/@MaxLenMils", "14000", "<absent>"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/@MaxLen", "<absent>", "0"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/DogEarLength/Range/Value", "<absent>", "400"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/DogEarLength/Range/Value/@Minimum", "<absent>", "100"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/DogEarLength/Range/Value/@Maximum", "<absent>", "2500"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchCodeThreshold/Range/Value", "128", "128"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchCodeThreshold/Range/Value/@Minimum", "0", "0"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchCodeThreshold/Range/Value/@Maximum", "255", "255"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchDirection/Enum/Value", "Horizontal,Vertical",
     "Horizontal,Vertical"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchDirection/Enum/Value[@IsCurrent=\"true\"]", "Vertical",
     "Vertical"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchSearch/Enum/Value", "Forward,Reverse", "Forward,Reverse"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchSearch/Enum/Value[@IsCurrent=\"true\"]", "Forward",
     "Forward"},
    {"/.//LongDocumentMode/Enum/Value[@IsCurrent='true']", "Off", "Off"},
    {"/.//LongDocumentMode/Enum/Value", "Off,On", "Off,On"},
    {"/.//LongLengthEnabled/.//Value[@IsCurrent='true'][.='Off']", "Off", "Off"},
    {"/.//LongLengthEnabled/Enum/Value", "Off,On", "Off,On"},
    {"/.//LongDocumentModeLen/Range/Value", "<absent>", "150000"},
    {"/.//LongDocumentModeLen/Range/Value/@Minimum", "<absent>", "100000"},
    {"/.//LongDocumentModeLen/Range/Value/@Maximum", "<absent>", "3937008"},
    {"/.//ExitSpeedControl/Enum/Value", "On,Off", "On,Off"},
    {"/.//ExitSpeedControl/Enum/Value[@IsCurrent=\"true\"]", "Off", "Off"},
    {"/.//ExitSpeedControl/IsEnabled/Enum", "<absent>", "<absent>"},
    {"/.//PaperHandling/Enum/Value", "Normal,Fragile", "Normal,Fragile"},
    {"/.//PaperHandling/Enum/Value[@IsCurrent=\"true\"]", "Normal", "Normal"},
    {"/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name='ImageSource'][@IsSet='true']/"
     ".//Item[@Name='Stream'][@IsSet='true']/.//Frame/Length",
     "11000", "11000"},
    {"/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name='ImageSource'][@IsSet='true']/"
     ".//Item[@Name='Stream'][@IsSet='true']/.//Resolutions/Enum/Value[@IsCurrent=\"true\"]",
     "300", "300"},
    {"//Item[@Name=\"Stream\"][1]/Resolutions/Enum/Value", "100,150,200,300,400,500,600,100,150,200,300,400,500,600",
     "100,150,200,300,400,500,600,100,150,200,300,400,500,600"},
    {"/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name='ImageSource'][@IsSet='true']/"
     ".//AutoCrop/Enum/Value[@IsCurrent=\"true\"]",
     "<absent>", "On"},
    {"/.//Item[@Name=\"Sensor\"][@Type=\"Media\"]/@ID", "PaperPresentADF", "PaperPresentADF"},
    // The image page of the panel.
    {"/.//DocumentSources/List/Item[@Type='ADF']/.//LongDocumentMode/.//Value[@IsCurrent='true'][.='Off']", "Off",
     "Off"},
    {"count(/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name=\"Stream\"]/ImageQuality/"
     "AutoBrightness[@Scope=\"DocumentSource\"][@MaxLenMils=\"14000\"][not(@MaxLen)])",
     "6", "0"},
    {"count(/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name=\"Stream\"]/ImageQuality/"
     "AutoBrightness[@Scope=\"DocumentSource\"][@MaxLen=\"0\"][not(@MaxLenMils)])",
     "0", "6"},
    {"/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name=\"Stream\"]/ImageQuality/AutoBrightness/Enum/"
     "Value[@IsCurrent=\"true\"]",
     "Off,Off,Off,Off,Off,Off", "Off,Off,Off,Off,Off,Off"},
    {"count(/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name=\"Stream\"]/ImageQuality/SmoothLine)", "0",
     "2"},
    {"/.//Item[@Name=\"Stream\"]/ImageQuality/SmoothLine/../../@Type", "<absent>", "Mono,Mono"},
    {"/.//DocumentSources/List/Item[@IsSet='true']/.//Item[@Name=\"ImageSource\"][@IsSet='true']/"
     ".//Item[@Name=\"Stream\"][@IsSet='true']/ImageQuality/SmoothLine/IsEnabled/Enum/Value[@IsCurrent=\"true\"]",
     "<absent>", "Off"},
    {"/.//Item[@Name=\"Stream\"]/ImageQuality/SmoothLine/SmoothLinePattern/Range/Value", "<absent>", "2,2"},
    {"/.//Item[@Name=\"Stream\"]/ImageQuality/SmoothLine/SmoothLinePixelType/Enum/Value", "<absent>",
     "Black,White,Both,Black,White,Both"},
    {"/.//Item[@Name=\"Stream\"]/ImageQuality/SmoothLine/SmoothLinePixelType/Enum/Value[@IsCurrent=\"true\"]",
     "<absent>", "Both,Both"},
    {"/.//DocumentSources/List/Item[@IsSet='true']/.//Item[@Name=\"ImageSource\"][@IsSet='true']/"
     ".//Item[@Name=\"Stream\"][@IsSet='true']/ImageQuality/AutoSeparationCharBrightness/Range/Value",
     "<absent>", "3"},
    {"/.//AutoSeparationCharBrightness/Range/Value/@Minimum", "<absent>", "1,1"},
    {"/.//AutoSeparationCharBrightness/Range/Value/@Maximum", "<absent>", "5,5"},
    {"/.//KeenraStreamRequestOption/List/Item", "<absent>", "<absent>"},
    {"count(/.//Item[@Name=\"Stream\"]/KeenraStreamRequestOption/List)", "0", "6"},
    {"//BitDepthReductions/Enum/Value[@IsCurrent=\"true\"]", "Dynamic,Dynamic", "Dynamic,Dynamic"},
    {"//Item[@ID=\"Mono1\"]//BitDepthReductions/Enum/Value",
     "Threshold,ErrorDiffusion,Dynamic,Bayer,Halftone,TextAndGraphics(ED),TextAndGraphics(Bayer),"
     "TextAndGraphics(Halftone)",
     "Threshold,ErrorDiffusion,Dynamic,Bayer,Halftone,TextAndGraphics(ED),TextAndGraphics(Bayer),"
     "TextAndGraphics(Halftone)"},
    {"//Item[@Name=\"Stream\"]/ImageQuality/ImageEmphasis/Enum/Value[@IsCurrent=\"true\"]",
     "High,High,None,High,High,None", "High,High,None,High,High,None"},
    {"count(//Item[@Name=\"Stream\"]/ImageQuality/ImageEmphasis/Enum/Value)", "36", "36"},
    {"//Item[@Name=\"Stream\"][@Type!=\"Color\"]/ImageQuality/WhiteFromPaper/Enum/Value[@IsCurrent=\"true\"]",
     "Off,Off,Off,Off", "Off,Off,Off,Off"},
    // Features that the hardware switches of the panel remove.
    {"count(//AutoColor)", "2", "2"},
    {"//AutoColor/Enum/Value", "Off,Off", "Off,On,Off,On"},
    {"count(//AutoCrop | //Straighten | //Rotations | //AlternateSides | //DiscardBlankPages)", "0", "10"},
    {"count(//BackgroundRemoval | //SmoothBackground)", "0", "4"},
    {"count(//Despeckle)", "2", "2"},
    {"//Item[@Name=\"Stream\"][@Type!=\"Color\"]/ImageQuality/Filters/Enum/Value",
     "None,Red,Green,Blue,None,Red,Green,Blue,None,Red,Green,Blue,None,Red,Green,Blue",
     "None,Red,Green,Blue,None,Red,Green,Blue,None,Red,Green,Blue,None,Red,Green,Blue"},
    {"//Item[@Name=\"Stream\"][@Type=\"Color\"]/ImageQuality/Filters/Enum/Value", "None,None", "None,None"},
    // Long-document limits that the open adapts to the scanner.
    {"count(//*[@MaxLen=\"0\"])", "0", "19"},
    {"count(//*[@MaxLen=\"5024\"])", "0", "4"},
    {"count(//*[@MaxLenMils=\"14000\"])", "7", "0"},
    {"count(//MaxLinesLimit | //SplitLongDocDependent)", "0", "16"},
    {"//Item[@ID=\"Front1\"]/MaxLinesLimit/List/Item/@Name", "<absent>",
     "AutoCrop,Straighten,DiscardBlankPages,AutoColor,Rotations,AlternateSides"},
    {"//Item[@ID=\"Front1\"]/MaxLinesLimit/List/Item", "<absent>", "0,0,0,0,5024,5024"},
    {"//Item[@ID=\"Back1\"]/SplitLongDocDependent/List/Item", "<absent>", "true,true,true,true,true,true"},
    {"//Item[@ID=\"Color1\"]/ImageQuality/MaxLinesLimit/List/Item/@Name", "<absent>",
     "AutoBrightness,BackgroundRemoval,SmoothBackground"},
    {"//Item[@ID=\"Gray2\"]/ImageQuality/SplitLongDocDependent/List/Item/@Name", "<absent>", "AutoBrightness"},
    {"//Item[@Name=\"ImageSource\"]/AlternateSides/@Scope", "<absent>", "DocumentSource,DocumentSource"},
    {"//Item[@Name=\"ImageSource\"]/AlternateSides/@ExcludeFrom", "<absent>", "Simplex,Simplex"},
    {"count(//Frame/*[@OverScan=\"Auto\"])", "0", "24"},
};

TEST_P(SettingsDocument, HoldsTheValuesOtherComponentsLookUp) {
  std::vector<std::string> faults;
  for (const Lookup& row : kLookups) {
    // The same XPath runs against both resources; just the expected column depends on the
    // parameter.
    const std::string expected = Extended() ? row.extended : row.basic;
    // An expression that does not evaluate comes back as "<error>". No row expects that text, so a
    // mistyped XPath fails here instead of passing as a path without matches.
    const std::string got = doc().Query(row.xpath);
    if (got != expected)
      faults.push_back(std::string(row.xpath) + "\n    expected: " + expected + "\n    got:      " + got);
  }
  EXPECT_TRUE(faults.empty()) << Join(faults);
}

// Look-ups of the settings translation, the tone tables and the block
// metadata that must find exactly one node below a document source, an image
// source or a stream (they take the first match, so a second one would be
// read silently or not at all). The suffixes are appended to the node path,
// as the readers do.
struct Scoped {
  const char* scope;  // "source", "image", or a stream type ("Color", "Gray", "Mono", "*" for every stream)
  // Joined to the node's absolute path without a separator, so it has to begin with a slash. A
  // double slash searches at any depth below the node, and this is where a second match could come
  // from.
  const char* suffix;
  // Means more than that the basic document may lack the node: in resource 110 the look-up must
  // find nothing at all.
  bool extended_only;
};

// A source row that begins with "//" also reaches into the image sources and streams below the
// source, so a setting of the same name further down would raise the count to two. Rows that ask
// for the current value depend on the marks: an Enum with two current values, or with none, fails
// here as well. A "*" row is checked on all six streams, a row with a stream type on the two of
// that type.
const Scoped kScoped[] = {
    {"source", "/OperatingModes/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//LongDocumentMode/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//LongDocumentModeLen/Range/Value", true},
    {"source", "//LengthDetection/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//AutoFeed/IsEnabled/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//AutoFeed/Timeout/Range/Value", false},
    {"source", "//ExitSpeedControl/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//PaperHandling/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Item[@Name=\"Sensor\"][@Type=\"ControlSheet\"]/IsEnabled/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Item[@Name=\"Sensor\"][@Type=\"ControlSheet\"]/Action/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Item[@Name=\"Sensor\"][@Type=\"SeparationSheet\"]/IsEnabled/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Item[@Name=\"Sensor\"][@Type=\"SeparationSheet\"]/Action/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Sensors/List/Item[@Type=\"DFD\"]/IsEnabled", false},
    {"source", "//Sensors/List/Item[@Type=\"DFD\"]/Sensitivities/Range/Value", false},
    {"source", "//Sensors/List/Item[@Type=\"DFD\"]/Action/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Sensors/List/Item[@Type=\"DogEar\"]/IsEnabled/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Sensors/List/Item[@Type=\"DogEar\"]/DogEarLength/Range/Value", true},
    {"source", "//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/IsEnabled/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchCodeThreshold/Range/Value", false},
    {"source", "//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchDirection/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/PatchSearch/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]/Action/Enum/Value[@IsCurrent=\"true\"]", false},
    {"source", "/Limits", false},
    {"image", "//AutoCrop/Enum/Value[@IsCurrent=\"true\"]", true},
    {"image", "//Rotations/Enum/Value[@IsCurrent=\"true\"]", true},
    {"image", "//AlternateSides/Enum/Value[@IsCurrent=\"true\"]", true},
    {"image", "//DiscardBlankPages/Enum/Value[@IsCurrent=\"true\"]", true},
    {"image", "//BlankPageThreshold/Range/Value", true},
    {"image", "//AutoColor/Enum/Value[@IsCurrent=\"true\"]", false},
    {"image", "//AutoColorRatio/Range/Value", true},
    {"image", "//AutoColorIgnoreBackground/Enum/Value[@IsCurrent=\"true\"]", true},
    {"image", "/.//Item[@Name=\"Stream\"][@Type='Color']", false},
    {"image", "/.//Item[@Name=\"Stream\"][@Type='Gray']", false},
    {"image", "/.//Item[@Name=\"Stream\"][@Type='Mono']", false},
    {"*", "/Format", false},
    {"*", "/Format/Pixels/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "/Format/Alignments/Range/Value", false},
    {"*", "/Format/LineOrders/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "/Format/PixelOrders/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "/Format/PixelGenders/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "/Format/BitOrders/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "//Compressions/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "/Frame", false},
    {"*", "/Frame/Top", false},
    {"*", "/Frame/Left", false},
    {"*", "/Frame/Width", false},
    {"*", "/Frame/Length", false},
    {"*", "//Resolutions/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "//Brightness/Range/Value", false},
    {"*", "//Contrast/Range/Value", false},
    {"*", "//GammaCorrection/Range/Value", false},
    {"*", "//WhiteLevel/Range/Value", false},
    {"*", "//BlackLevel/Range/Value", false},
    {"*", "//Filters/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "//Invert/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "//ImageEmphasis/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "//AutoBrightness/Enum/Value[@IsCurrent=\"true\"]", false},
    {"*", "//Matrix/TwelveBitMatrix", false},
    {"*", "/KeenraStreamRequestOption/List", true},
    {"Color", "/Format/PixelsJPG/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Color", "/Format/Interleaves/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Color", "//JPEGTransfer/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Color", "//CompressionRatio/Range/Value", false},
    {"Color", "//CompressionSubSamping/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Color", "//ColorCorrection/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Color", "//Gamma/EightBit/Red", false},
    {"Color", "//Gamma/EightBit/Green", false},
    {"Color", "//Gamma/EightBit/Blue", false},
    {"Color", "//BackgroundRemoval/Enum/Value[@IsCurrent=\"true\"]", true},
    {"Color", "//SmoothBackground/Enum/Value[@IsCurrent=\"true\"]", true},
    {"Gray", "//JPEGTransfer/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Gray", "//CompressionRatio/Range/Value", false},
    {"Gray", "//ColorCorrection/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Gray", "//WhiteFromPaper/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Gray", "//Gamma/EightBit/Gray", false},
    {"Mono", "//Gamma/EightBit/Gray", false},
    {"Mono", "//WhiteFromPaper/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Mono", "//Threshold/Range/Value", false},
    {"Mono", "//Despeckle/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Mono", "//DespeckleRadius/Range/Value", false},
    {"Mono", "//BitDepthReductions/Enum/Value[@IsCurrent=\"true\"]", false},
    {"Mono", "//DynamicThresholdSensitivity/Range/Value", false},
    {"Mono", "//DT_HW_Brightness/Range/Value", false},
    {"Mono", "//DT_HW_Contrast/Range/Value", false},
    {"Mono", "//DT_HW_GammaCorrection/Range/Value", false},
    {"Mono", "//SmoothLine/IsEnabled/Enum/Value[@IsCurrent=\"true\"]", true},
    {"Mono", "//SmoothLine/SmoothLinePattern/Range/Value", true},
    {"Mono", "//SmoothLine/SmoothLinePixelType/Enum/Value[@IsCurrent=\"true\"]", true},
    {"Mono", "//AutoSeparationCharBrightness/Range/Value", true},
};

TEST_P(SettingsDocument, ReadersFindExactlyOneNodeBelowEachSourceAndStream) {
  std::vector<std::string> faults;
  const auto sources = doc().Select("//Item[@Name=\"DocumentSource\"]");
  const auto images = doc().Select("//Item[@Name=\"ImageSource\"]");
  const auto streams = doc().Select("//Item[@Name=\"Stream\"]");
  // These three numbers are fatal because a scope without nodes would let its rows pass unchecked.
  ASSERT_EQ(sources.size(), 1u);
  ASSERT_EQ(images.size(), 2u);
  ASSERT_EQ(streams.size(), 6u);
  for (const Scoped& row : kScoped) {
    const std::string scope = row.scope;
    // Anything other than "source" and "image" falls through to the streams and is narrowed down
    // by type in the loop. All three vectors have the same type, so the reference binds to one of
    // them without a copy.
    const auto& nodes = scope == "source" ? sources : scope == "image" ? images : streams;
    for (xmlNodePtr node : nodes) {
      // Drops the streams of another type for a row with a type name. For "Color" that leaves
      // Color1 and Color2.
      if (scope != "source" && scope != "image" && scope != "*" && Attr(node, "Type") != scope) continue;
      // NodePath writes the ID predicates of the node and its ancestors, so the search starts from
      // this node and not from its siblings. For the Color1 stream the result ends in
      // /Item[@ID="Color1"] followed by the suffix.
      const std::string xpath = NodePath(node) + row.suffix;
      // Zero is expected only for an extended row in the basic document; in all other cases it
      // must be one.
      const std::size_t expected = row.extended_only && !Extended() ? 0 : 1;
      const std::size_t got = doc().Select(xpath).size();
      if (got != expected)
        faults.push_back(xpath + ": " + std::to_string(got) + " nodes, expected " + std::to_string(expected));
    }
  }
  EXPECT_TRUE(faults.empty()) << Join(faults);
}

// The extended document is the basic one plus the hardware image-processing
// and long-document items, and a few attributes and texts changed for long
// documents. Both documents are reduced to keyed elements (the node path with
// ID predicates, Enum values keyed by their text, unnamed list items by their
// Name) and compared; every difference must be one of those listed here, and
// every listed one must be there.

// The key of an element: its node path, with Enum values and list items
// without ID told apart by their text and Name.
std::string Key(const xmlNode* node) {
  std::string key;
  // Climbs to the document element and puts each level in front of what it has, so the key reads
  // from the root down. The document node above is not an element and ends the loop.
  for (const xmlNode* n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    std::string level = "/" + Name(n);
    // The ID takes precedence, then the text of an Enum value, then the Name of an item. Any other
    // element is keyed by its name alone. As the text is part of an Enum value's key, changing it
    // shows up as one value removed and another added, not as a changed text.
    if (HasAttr(n, "ID")) level += "[@ID=\"" + Attr(n, "ID") + "\"]";
    else if (Name(n) == "Value" && n->parent && Name(n->parent) == "Enum") level += "[.=\"" + Doc::Content(n) + "\"]";
    else if (Name(n) == "Item" && HasAttr(n, "Name")) level += "[@Name=\"" + Attr(n, "Name") + "\"]";
    key = level + key;
  }
  return key;
}

struct Keyed {
  // Keeps document order, which the map loses because it sorts by key. The comparison needs both:
  // the order for walking and for the final sequence check, the map for finding the counterpart.
  std::vector<std::string> order;
  // The pointers belong to the Doc that was keyed, which therefore has to outlive this object.
  std::map<std::string, xmlNodePtr> nodes;
};

Keyed KeyElements(const Doc& doc, std::vector<std::string>& faults) {
  Keyed out;
  for (xmlNodePtr node : restest::AllElements(doc)) {
    const std::string key = Key(node);
    // emplace leaves the first node in place when the key exists. The key still goes into order,
    // so the two members no longer match after a duplicate; the caller stops on any fault before
    // it compares.
    if (!out.nodes.emplace(key, node).second) faults.push_back("key given twice: " + key);
    out.order.push_back(key);
  }
  return out;
}

// The content of an element includes the text of everything below it. Returning nothing for an
// element with child elements keeps one changed leaf from being reported again for each of its
// ancestors.
std::string LeafText(const xmlNode* node) { return Elements(node).empty() ? Doc::Content(node) : std::string(); }

// The lines must be worded exactly as the comparison words them, since the two lists are matched
// as text. There are 7 lines for the document and the source. Each image source adds 13 of its own
// and 31 for its streams: 11 for Color, 9 for Gray and 11 for Mono. With two image sources that
// makes 7 + 2 * 44 = 95.
std::vector<std::string> ExpectedExtensions() {
  // Written in the form that Key produces, with the ID predicate and double quotes; the longer
  // paths below are built on it.
  const std::string adf = "/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]";
  const std::string dogear = adf + "/Sensors/List/Item[@ID=\"DogEar\"]";
  std::vector<std::string> out = {
      "added /Scanner/UiUnits after WIA",
      "added " + dogear + "/DogEarLength after Action",
      "attribute removed " + dogear + " MaxLenMils=\"14000\"",
      "attribute added " + dogear + " MaxLen=\"0\"",
      "added " + adf + "/LongDocumentModeLen after LongDocumentMode",
      "text " + adf + "/Limits/LongLength \"100000\" -> \"150000\"",
      "added " + adf + "/Limits/LongLengthLines after MinLength",
  };
  // The digit belongs to the stream IDs and not to the source: Back1 goes with 2, because its
  // streams are Color2, Gray2 and Mono2.
  for (const auto& [source, digit] : {std::pair<std::string, std::string>{"Front1", "1"}, {"Back1", "2"}}) {
    const std::string s = adf + "/ImageSources/List/Item[@ID=\"" + source + "\"]";
    // The word after "after" is the bare name of the preceding element, so the added On follows
    // "Value", which is the Off already there. Only the top of an added branch is listed: AutoCrop
    // has a line, its Enum and values have none. An added element may follow another added one, as
    // Straighten follows AutoCrop.
    for (const char* line : {"/MaxLinesLimit first", "/SplitLongDocDependent after MaxLinesLimit",
                             "/AutoColor/Enum/Value[.=\"On\"] after Value", "/AutoColorNonColorStream after AutoColor",
                             "/AutoColorRatio after AutoColorNonColorStream",
                             "/AutoColorIgnoreBackground after AutoColorRatio",
                             "/DiscardBlankPages after AutoColorIgnoreBackground",
                             "/BlankPageThreshold after DiscardBlankPages", "/AutoCrop after StreamSettingsMode",
                             "/Straighten after AutoCrop", "/Rotations after Straighten",
                             "/AlternateSides after Rotations"})
      out.push_back("added " + s + line);
    out.push_back("attribute added " + s + "/AutoColor MaxLen=\"0\"");
    for (const std::string kind : {"Color", "Gray", "Mono"}) {
      const std::string t = s + "/Streams/List/Item[@ID=\"" + kind + digit + "\"]";
      out.push_back("added " + t + "/KeenraStreamRequestOption first");
      // Four attributes for each of six streams make the 24 OverScan attributes that the look-up
      // table counts in the extended document.
      for (const char* side : {"Top", "Left", "Width", "Length"})
        out.push_back("attribute added " + t + "/Frame/" + side + " OverScan=\"Auto\"");
      out.push_back("added " + t + "/ImageQuality/MaxLinesLimit first");
      out.push_back("added " + t + "/ImageQuality/SplitLongDocDependent after MaxLinesLimit");
      // An attribute that gives way to one of another name takes two lines, one for the removal
      // and one for the addition. The six streams and the DogEar sensor together account for the
      // seven MaxLenMils attributes counted in the basic document.
      out.push_back("attribute removed " + t + "/ImageQuality/AutoBrightness MaxLenMils=\"14000\"");
      out.push_back("attribute added " + t + "/ImageQuality/AutoBrightness MaxLen=\"0\"");
      // The two background items exist for Color alone; a Gray stream gets nothing beyond the nine
      // common lines.
      if (kind == "Color") {
        out.push_back("added " + t + "/ImageQuality/BackgroundRemoval after AutoBrightness");
        out.push_back("added " + t + "/ImageQuality/SmoothBackground after BackgroundRemoval");
      }
      if (kind == "Mono") {
        out.push_back("added " + t + "/ImageQuality/SmoothLine after DespeckleRadius");
        out.push_back("added " + t + "/ImageQuality/AutoSeparationCharBrightness after BitDepthReductions");
      }
    }
  }
  return out;
}

TEST(SettingsVariants, ExtendedDocumentAddsExactlyTheExtendedItems) {
  // Both documents live until the end of the test, because the keyed elements below point into
  // their trees. No fixture is involved here, so the checks that SetUp makes elsewhere follow
  // explicitly for each document.
  Loaded basic(110), extended(111);
  ASSERT_EQ(basic.decoded.error, "");
  ASSERT_EQ(extended.decoded.error, "");
  ASSERT_NE(basic.doc.Root(), nullptr);
  ASSERT_NE(extended.doc.Root(), nullptr);
  std::vector<std::string> faults;
  const Keyed b = KeyElements(basic.doc, faults);
  const Keyed e = KeyElements(extended.doc, faults);
  // The comparison takes a key to mean one element. With a duplicate it would compare the wrong
  // pair, so the test ends here.
  ASSERT_TRUE(faults.empty()) << Join(faults);

  std::vector<std::string> diff;
  // Lists each missing element, also those below a missing parent, unlike the additions. No
  // removal of an element is expected, so a single one already fails the test.
  for (const auto& key : b.order)
    if (!e.nodes.count(key)) diff.push_back("removed " + key);
  for (const auto& key : e.order) {
    xmlNodePtr node = e.nodes.at(key);
    if (!b.nodes.count(key)) {
      // When the parent is new as well, its own line stands for the whole branch. The type check
      // is for the document element, whose parent is the document node and has no key.
      if (node->parent && node->parent->type == XML_ELEMENT_NODE && !b.nodes.count(Key(node->parent))) continue;
      // Taken from the extended document, so the predecessor can itself be an addition; "first"
      // means that no element stands before it.
      xmlNodePtr previous = restest::PreviousElement(node);
      diff.push_back("added " + key + (previous ? " after " + Name(previous) : std::string(" first")));
      continue;
    }
    // From here on the key exists in both documents, and what can still differ is the attributes
    // and the text.
    xmlNodePtr old = b.nodes.at(key);
    const auto old_attrs = restest::Attrs(old);
    const auto new_attrs = restest::Attrs(node);
    // Runs over the basic attributes and finds those that are gone or have another value.
    for (const auto& [name, value] : old_attrs) {
      if (!HasAttr(node, name.c_str())) diff.push_back("attribute removed " + key + " " + name + "=\"" + value + "\"");
      else if (Attr(node, name.c_str()) != value)
        diff.push_back("attribute changed " + key + " " + name + "=\"" + value + "\" -> \"" +
                       Attr(node, name.c_str()) + "\"");
    }
    // Looks only for names that the basic element lacks; a changed value was reported by the loop
    // above and must not appear twice.
    for (const auto& [name, value] : new_attrs)
      if (!HasAttr(old, name.c_str())) diff.push_back("attribute added " + key + " " + name + "=\"" + value + "\"");
    // Compares leaf texts. An element that is a leaf in one document and has children in the other
    // counts as empty on the side with the children.
    if (LeafText(old) != LeafText(node))
      diff.push_back("text " + key + " \"" + LeafText(old) + "\" -> \"" + LeafText(node) + "\"");
  }

  const std::vector<std::string> expected = ExpectedExtensions();
  // The lists are compared in both directions: one catches a change that nobody listed, the other
  // a listed change that did not happen. The order of the lines does not matter.
  std::vector<std::string> unexpected, missing;
  for (const auto& line : diff)
    if (std::find(expected.begin(), expected.end(), line) == expected.end()) unexpected.push_back(line);
  for (const auto& line : expected)
    if (std::find(diff.begin(), diff.end(), line) == diff.end()) missing.push_back(line);
  // Not fatal, so a renamed item shows its new line here and its old one in the next check within
  // the same run.
  EXPECT_TRUE(unexpected.empty()) << "differences not listed:\n" << Join(unexpected);
  EXPECT_TRUE(missing.empty()) << "listed differences not found:\n" << Join(missing);

  // The elements both documents hold stand in the same order.
  std::vector<std::string> common;
  // Leaves out the added elements and keeps the rest in the order of the extended document, which
  // must then equal the basic order from start to end.
  for (const auto& key : e.order)
    if (b.nodes.count(key)) common.push_back(key);
  // Stops at the first difference or at the end of the shorter sequence. Both iterators have to be
  // at their ends, because a sequence that merely begins like the other would otherwise pass.
  const auto mismatch = std::mismatch(common.begin(), common.end(), b.order.begin(), b.order.end());
  // The message reads the key at the basic position, so it first checks for the end, where there
  // is no element to read.
  EXPECT_TRUE(mismatch.first == common.end() && mismatch.second == b.order.end())
      << "order differs at " << (mismatch.second == b.order.end() ? std::string("the end") : *mismatch.second);
}

}  // namespace
