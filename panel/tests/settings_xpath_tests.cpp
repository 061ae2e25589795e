// The functions that select options in the settings XML and the absolute
// path of a node.
#include <gtest/gtest.h>

#include "foundation/xml/xml_store.h"
#include "panel/settings_xpath.h"

namespace {

// Runs the option-selecting, counting, text-setting and path-building functions on small documents
// held in memory. Doc parses its text into a store and leaves the position on the document
// element, so a test starts from a known node. A test calls the function under test on that store
// and then reads the result back through Attr, through the serialized text or from the store's
// current node. Attr moves the store under a SavedPosition, which lets a test check the position
// after several look-ups.
struct Doc {
  explicit Doc(const wchar_t* xml) {
    EXPECT_TRUE(store.Initialize());
    EXPECT_TRUE(store.ParseXML(xml));
    EXPECT_TRUE(store.SetContext(L"/*"));
  }
  // Gives an empty string both when the path selects nothing and when the node lacks the
  // attribute. A result of "false" therefore proves that the mark was written, while "" does not
  // prove that the node exists.
  std::wstring Attr(const wchar_t* xpath, const wchar_t* name) {
    SavedPosition saved(store);
    std::wstring value;
    if (store.SetContext(xpath)) store.GetAttribute(name, value);
    return value;
  }
  std::wstring Xml() {
    std::wstring text;
    store.GetXML(text);
    return text;
  }
  MSXML6StoreSTL store;
};

// The three options start in different states: A is current, B is excluded without IsCurrent, and
// C carries both attributes. The comment node makes four children of Enum, of which three are
// Value elements.
constexpr const wchar_t* kEnum =
    L"<Scanner><Mode><Enum><Value IsCurrent=\"true\">A</Value><Value Excluded=\"true\">B</Value>"
    L"<!-- an option of old --><Value Excluded=\"true\" IsCurrent=\"false\">C</Value></Enum></Mode></Scanner>";
constexpr const wchar_t* kValues = L"/Scanner/Mode/Enum/Value";

TEST(SelectEnumValue, MakesTheChosenValueTheOnlyCurrentAndNoneExcluded) {
  Doc doc(kEnum);
  EXPECT_TRUE(SelectEnumValue(doc.store, kValues, ValueWithText(kValues, L"B")));
  EXPECT_EQ(doc.Attr(L"/Scanner/Mode/Enum/Value[.='A']", L"IsCurrent"), L"false");
  EXPECT_EQ(doc.Attr(L"/Scanner/Mode/Enum/Value[.='B']", L"IsCurrent"), L"true");
  // A starts without Excluded, so the loop covers just the two options whose "true" has to become
  // "false".
  for (const wchar_t* v : {L"B", L"C"})
    EXPECT_EQ(doc.Attr((std::wstring(kValues) + L"[.='" + v + L"']").c_str(), L"Excluded"), L"false") << v;
  // The store's position is kept.
  std::wstring name;
  EXPECT_TRUE(doc.store.GetCurrentNodeName(name));
  EXPECT_EQ(name, L"Scanner");
  // Nothing chosen, nothing current before: false both times.
  EXPECT_FALSE(SelectEnumValue(doc.store, kValues, ValueWithText(kValues, L"Z")));
  EXPECT_FALSE(ClearEnumCurrent(doc.store, kValues));
}

TEST(SelectEnumValue, QuotesTheOptionTextSoItCannotChangeWhatIsSelected) {
  // A text with both kinds of quote fits into no single XPath 1.0 literal, since literals have no
  // escapes; it has to be composed from pieces, as concat() does.
  Doc doc(L"<Scanner><Enum><Value>a\"b'c</Value><Value>x</Value></Enum></Scanner>");
  EXPECT_TRUE(SelectEnumValue(doc.store, L"/Scanner/Enum/Value", ValueWithText(L"/Scanner/Enum/Value", L"a\"b'c")));
  EXPECT_EQ(doc.Attr(L"/Scanner/Enum/Value[.='x']", L"IsCurrent"), L"");
  // A text made to end the predicate selects nothing.
  EXPECT_FALSE(SelectEnumValue(doc.store, L"/Scanner/Enum/Value",
                               ValueWithText(L"/Scanner/Enum/Value", L"x\"] | //Value[\"")));
  EXPECT_EQ(doc.Attr(L"/Scanner/Enum/Value[.='x']", L"IsCurrent"), L"");
}

TEST(CountMatchingNodes, CountsTheNamedChildrenOfTheFirstMatch) {
  Doc doc(kEnum);
  EXPECT_EQ(CountMatchingNodes(doc.store, L"/Scanner/Mode/Enum", L"Value"), 3);
  EXPECT_EQ(CountMatchingNodes(doc.store, L"/Scanner/Mode/Enum", nullptr), 4);  // the comment too
  EXPECT_EQ(CountMatchingNodes(doc.store, L"/Scanner/Nothing", L"Value"), 0);
  // Here the path does match, but the node's one child is text, so the 0 comes from the name
  // filter. The line before gets its 0 from a path that matches nothing.
  EXPECT_EQ(CountMatchingNodes(doc.store, L"/Scanner/Mode/Enum/Value[1]", L"Value"), 0);
  Doc two(L"<Scanner><Enum><Value>On</Value><!-- c --><Value>Off</Value></Enum></Scanner>");
  EXPECT_EQ(CountMatchingNodes(two.store, L"/Scanner/Enum", L"Value"), 2);
}

TEST(SetNodesText, SetsEveryMatchAndReportsNoMatch) {
  Doc doc(L"<Scanner><R><Value>1</Value></R><R><Value>2</Value></R></Scanner>");
  EXPECT_TRUE(SetNodesText(doc.store, L"//R/Value", L"9"));
  EXPECT_EQ(doc.Xml().find(L"<Value>1</Value>"), std::wstring::npos);
  EXPECT_EQ(CountMatchingNodes(doc.store, L"/Scanner", L"R"), 2);
  EXPECT_FALSE(SetNodesText(doc.store, L"//None", L"9"));
}

TEST(BuildNodeXPath, GivesTheAbsolutePathWithIdTypeAndDependsPredicates) {
  Doc doc(
      L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\"><Sensors><List>"
      L"<Item ID=\"Ultra&quot;sonic\" Type=\"DFD\"><IsEnabled><Enum><Value>On</Value>"
      L"<Value DependsOnValue=\"x'y\">Off</Value></Enum></IsEnabled></Item></List></Sensors></Item></List>"
      L"</DocumentSources></Scanner>");
  ASSERT_TRUE(doc.store.SetContext(L"//Value[.='On']"));
  // The first flag is false, so the path holds no text predicate; [not(@DependsOnValue)] is then
  // what tells On from its sibling Off. The ID contains a double quote and is therefore put
  // between single quotes.
  const std::wstring on = BuildNodeXPath(doc.store, false, true, true, true);
  EXPECT_EQ(on,
            L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"][@Type=\"ADF\"]/Sensors/List"
            L"/Item[@ID='Ultra\"sonic'][@Type=\"DFD\"]/IsEnabled/Enum/Value[not(@DependsOnValue)]");
  // The store stays where it was, and the path finds the node again.
  std::wstring text;
  EXPECT_TRUE(doc.store.GetString(text));
  EXPECT_EQ(text, L"On");
  ASSERT_TRUE(doc.store.SetContext(on.c_str()));
  EXPECT_TRUE(doc.store.GetString(text));
  EXPECT_EQ(text, L"On");

  ASSERT_TRUE(doc.store.SetContext(L"//Value[.='Off']"));
  // With the first flag true the text predicate appears, and with the last two false the ID and
  // Type predicates go. The apostrophe in x'y calls for double quotes.
  const std::wstring off = BuildNodeXPath(doc.store, true, true, false, false);
  EXPECT_EQ(off,
            L"/Scanner/DocumentSources/List/Item/Sensors/List/Item/IsEnabled/Enum/Value[.=\"Off\"]"
            L"[@DependsOnValue=\"x'y\"]");
  ASSERT_TRUE(doc.store.SetContext(off.c_str()));
  EXPECT_TRUE(doc.store.GetString(text));
  EXPECT_EQ(text, L"Off");
}

}  // namespace
