/*
 * Drives MSXML6StoreSTL through its public calls on small in-memory documents and checks the
 * cursor, the text it reads and the XML it writes. Most tests follow one path: ParseXML or
 * Initialize supplies a document, SetContext or a move places the cursor, and reads or edits then
 * work from there. Parsing clears the cursor, so a test that needs a context node has to seek or
 * select again after each parse. Edited trees are mostly compared in canonical form, so attribute
 * order and empty-tag style do not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log/capture_log.h"
#include "foundation/xml/tests/xml_test_support.h"
#include "foundation/xml/xml_store.h"
#include "pal/base/errors.h"

namespace {

// The indentation forms whitespace-only text nodes, which are stripped on loading, so sibling
// moves go from element to element. Scanner has both a Name attribute and a Name child; a plain
// "Name" path selects the child. The three Value elements differ in text so that a test can tell
// which match the cursor is on.
const wchar_t* const kSettings =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    L"<Scanner Name=\"FV7310\">\n"
    L"  <Name>Folivar</Name>\n"
    L"  <Settings>\n"
    L"    <Enum Name=\"Source\">\n"
    L"      <Value IsCurrent=\"1\">ADF</Value>\n"
    L"      <Value>Flatbed</Value>\n"
    L"      <Value IsDefault=\"1\">Duplex</Value>\n"
    L"    </Enum>\n"
    L"    <Range Name=\"Brightness\"><Value Minimum=\"-100\">12abc</Value></Range>\n"
    L"    <Empty/>\n"
    L"    <Blank>   </Blank>\n"
    L"  </Settings>\n"
    L"</Scanner>\n";

// With no current node the name query seeks the root itself, so this helper can move the cursor as
// well as read it.
std::wstring current_name(MSXML6StoreSTL& store) {
  std::wstring name;
  return store.GetCurrentNodeName(name) ? name : L"<none>";
}

std::wstring context_text(MSXML6StoreSTL& store) {
  std::wstring text;
  return store.GetString(text) ? text : L"<none>";
}

// Each test gets a fresh store with no context node yet. A failed assertion in SetUp keeps the
// test body from running on an empty document.
struct Parsed : ::testing::Test {
  MSXML6StoreSTL store;
  void SetUp() override { ASSERT_TRUE(store.ParseXML(kSettings)); }
};

TEST_F(Parsed, DeclarationIsTheFirstChildAndBlankTextIsNoChild) {
  ASSERT_TRUE(store.SeekRootNode());
  EXPECT_EQ(current_name(store), L"xml");
  std::wstring xml;
  // The declaration is kept as a processing instruction whose content is cut from the source text,
  // so it comes back with its original attributes. Asked for alone, it carries no line break.
  ASSERT_TRUE(store.GetContextXML(xml));
  EXPECT_EQ(xml, L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  ASSERT_TRUE(store.MoveToNextSibling());
  EXPECT_EQ(current_name(store), L"Scanner");
  ASSERT_TRUE(store.MoveToFirstChild());
  EXPECT_EQ(current_name(store), L"Name");
  ASSERT_TRUE(store.MoveToNextSibling());
  EXPECT_EQ(current_name(store), L"Settings");
  // A move sets the cursor only after it has found a node, so running past the last sibling leaves
  // it on Settings.
  EXPECT_FALSE(store.MoveToNextSibling());
  EXPECT_EQ(current_name(store), L"Settings");

  // A whitespace-only element has no children and an empty text.
  ASSERT_TRUE(store.SetContext(L"Blank"));
  EXPECT_FALSE(store.MoveToFirstChild());
  EXPECT_EQ(context_text(store), L"");
  // An element without children: the cursor stays.
  ASSERT_TRUE(store.SetContext(L"/Scanner/Settings/Empty"));
  EXPECT_FALSE(store.MoveToFirstChild());
  EXPECT_EQ(current_name(store), L"Empty");
  // Text nodes are children of their element.
  ASSERT_TRUE(store.SetContext(L"/Scanner/Name"));
  ASSERT_TRUE(store.MoveToFirstChild());
  EXPECT_EQ(current_name(store), L"#text");
  EXPECT_EQ(store.GetCurrentNodeNameLength(), 5);
}

// Without a declaration no "xml" node is put in front, so the first child of the document is
// whatever the text starts with.
TEST(XmlStore, SeekRootNodeWithoutDeclarationIsTheDocumentElement) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(L"<Scanner><Name>x</Name></Scanner>"));
  // No current node yet: the name asks for the root first.
  EXPECT_EQ(current_name(store), L"Scanner");
  ASSERT_TRUE(store.SeekRootNode());
  EXPECT_EQ(current_name(store), L"Scanner");
  // A comment before the element is the first child instead.
  ASSERT_TRUE(store.ParseXML(L"<!-- c --><Scanner/>"));
  ASSERT_TRUE(store.SeekRootNode());
  EXPECT_EQ(current_name(store), L"#comment");
}

TEST_F(Parsed, AbsoluteAndRelativeQueries) {
  // A relative path without a context node starts at the document element.
  ASSERT_TRUE(store.SetContext(L"Name"));
  EXPECT_EQ(context_text(store), L"Folivar");
  // Deep inside the document, an absolute path still starts at the root.
  ASSERT_TRUE(store.SetContext(L"/Scanner/Settings/Enum/Value[2]"));
  EXPECT_EQ(context_text(store), L"Flatbed");
  ASSERT_TRUE(store.SetContext(L"/Scanner/Name"));
  EXPECT_EQ(context_text(store), L"Folivar");
  // Relative to the context node.
  ASSERT_TRUE(store.SetContext(L"/Scanner/Settings"));
  // An attribute can be the context node too: its text is its value and its name is the attribute
  // name.
  ASSERT_TRUE(store.SetContext(L"Range/Value/@Minimum"));
  EXPECT_EQ(context_text(store), L"-100");
  EXPECT_EQ(current_name(store), L"Minimum");
  // "/" alone is the document node; ".." the parent.
  ASSERT_TRUE(store.SetContext(L"/"));
  EXPECT_EQ(current_name(store), L"#document");
  EXPECT_FALSE(store.MoveToParent());
  ASSERT_TRUE(store.SetContext(L"/Scanner/Settings/Enum/Value"));
  // ".." is handled as a parent move before any XPath is evaluated. It therefore keeps the
  // selection of the previous query, where another path would replace it.
  ASSERT_TRUE(store.SetContext(L".."));
  EXPECT_EQ(current_name(store), L"Enum");
  // A node's text is its descendant text.
  EXPECT_EQ(context_text(store), L"ADFFlatbedDuplex");
}

TEST_F(Parsed, NextMatchAndQueriesThatMatchNothing) {
  ASSERT_TRUE(store.SetContext(L"/Scanner/Settings/Enum/Value"));
  EXPECT_EQ(context_text(store), L"ADF");
  // SetContext takes match 0 and leaves the selection's index at 1. The two moves take matches 1
  // and 2; at index 3 of 3 nodes the next move fails and the cursor stays on Duplex.
  ASSERT_TRUE(store.MoveToNextMatch());
  EXPECT_EQ(context_text(store), L"Flatbed");
  ASSERT_TRUE(store.MoveToNextMatch());
  EXPECT_EQ(context_text(store), L"Duplex");
  EXPECT_FALSE(store.MoveToNextMatch());
  EXPECT_EQ(context_text(store), L"Duplex");

  // No match: false, cursor unchanged, the empty selection has no next.
  EXPECT_FALSE(store.SetContext(L"/Scanner/Missing"));
  EXPECT_EQ(context_text(store), L"Duplex");
  EXPECT_FALSE(store.MoveToNextMatch());
  // Not an XPath expression, or not a node set: false as well.
  EXPECT_FALSE(store.SetContext(L"/Scanner/["));
  // The expression is valid but yields a number, so it is recorded as E_FAIL, like a syntax error.
  // A valid path without matches records S_FALSE instead. Reading the text afterwards does not
  // change the recorded result.
  EXPECT_FALSE(store.SetContext(L"count(/Scanner)"));
  EXPECT_EQ(context_text(store), L"Duplex");
  EXPECT_EQ(store.GetLastResult(), E_FAIL);
}

TEST_F(Parsed, SavedContextsComeBackAndStayValid) {
  EXPECT_EQ(store.SaveContext(), nullptr);  // no context node yet
  ASSERT_TRUE(store.SetContext(L"/Scanner/Settings/Enum/Value"));
  // The record shares the selection object rather than copying it. The query for Name makes a new
  // selection and leaves this one at index 1, which is why the move after the restore gives
  // Flatbed. That move advances the shared index to 2, and a later restore does not rewind it.
  XmlStoreContext* saved = store.SaveContext();
  ASSERT_NE(saved, nullptr);
  ASSERT_TRUE(store.SetContext(L"/Scanner/Name"));
  store.RestoreContext(saved);
  EXPECT_EQ(context_text(store), L"ADF");
  // The selection came back with it.
  ASSERT_TRUE(store.MoveToNextMatch());
  EXPECT_EQ(context_text(store), L"Flatbed");

  // A saved node that leaves the tree stays readable.
  store.RestoreContext(saved);
  // The removed node is unlinked but kept in the document's detached list until the document
  // itself is freed. The cursor goes to the parent, whose text no longer includes ADF.
  ASSERT_TRUE(store.RemoveCurrentNode());
  EXPECT_EQ(current_name(store), L"Enum");
  EXPECT_EQ(context_text(store), L"FlatbedDuplex");
  store.RestoreContext(saved);
  EXPECT_EQ(context_text(store), L"ADF");

  // After a new document the old record is ignored; it is still freed.
  ASSERT_TRUE(store.ParseXML(L"<Other/>"));
  store.RestoreContext(saved);
  // Parsing cleared the cursor and the stale record was refused, so there is no context to save.
  // The record still shares ownership of the old document, which keeps that tree alive until
  // FreeContext.
  EXPECT_EQ(store.SaveContext(), nullptr);
  store.FreeContext(saved);
  store.RestoreContext(nullptr);
  store.FreeContext(nullptr);
}

TEST(XmlStore, ContextIntegers) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.Initialize());
  EXPECT_EQ(store.GetContextInt(5), 5);  // no context node
  // Parsing skips leading white space, takes one sign and stops at the first non-digit. Values
  // outside the int range are clamped: 99999999999 stops accumulating at 9999999999 and becomes
  // the largest int. The smallest int is written as a subtraction because 2147483648 does not fit
  // an int.
  struct Case {
    const wchar_t* text;
    int expected;
  } cases[] = {{L"12abc", 12}, {L"-15", -15}, {L"+7", 7}, {L"  42", 42}, {L"abc", 0}, {L"", 0},
               {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(store.ParseXML((std::wstring(L"<R><V>") + c.text + L"</V></R>").c_str()));
    ASSERT_TRUE(store.SetContext(L"/R/V"));
    // The default 5 is for a missing node only. For "abc" and the empty text the node exists, so
    // the answer is 0.
    EXPECT_EQ(store.GetContextInt(5), c.expected) << c.text;
    EXPECT_EQ(store.GetInt(L"/R/V", 5), c.expected) << c.text;
  }
  ASSERT_TRUE(store.SetContextInt(-15));
  std::wstring xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xml, L"<R><V>-15</V></R>");
  EXPECT_EQ(store.GetContextTextLength(), 3);
}

// A path is resolved in three steps: an XPath match below the context, then the context node's own
// name, then a new child element. The steps depend on the context node, so the test sets it to
// Root first.
TEST(XmlStore, SetStringCreatesOnMissAndKeepsTheCursor) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(L"<Root><Item>a</Item><Group><Item>g</Item></Group></Root>"));
  ASSERT_TRUE(store.SetContext(L"/Root"));
  // An existing child.
  ASSERT_TRUE(store.SetString(L"Item", L"b"));
  // A new simple name: a child element carrying the text.
  ASSERT_TRUE(store.SetString(L"New", L"c & <d>"));
  // A path below the context.
  ASSERT_TRUE(store.SetString(L"Group/Item", L"h"));
  ASSERT_TRUE(store.SetInt(L"Count", -15));
  // The path writes look up their target without moving the cursor, so several can follow each
  // other from the same context.
  EXPECT_EQ(current_name(store), L"Root");
  std::wstring xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xmltest::canonical(xml), xmltest::canonical(L"<Root><Item>b</Item><Group><Item>h</Item></Group>"
                                                        L"<New>c &amp; &lt;d&gt;</New><Count>-15</Count></Root>"));
  std::wstring text;
  ASSERT_TRUE(store.GetString(L"New", text));
  EXPECT_EQ(text, L"c & <d>");
  EXPECT_EQ(store.GetInt(L"Count", 0), -15);
  // The length counts the stored characters, not the escaped form: "c & <d>" is 7.
  EXPECT_EQ(store.GetStringLength(L"New"), 7);

  // The context node's own name sets its own text.
  ASSERT_TRUE(store.SetContext(L"Group"));
  // From Group, the path "Group" looks for a child of that name and finds none, so the own-name
  // step applies. The Item child leaves the tree and one text node takes its place.
  ASSERT_TRUE(store.SetString(L"Group", L"whole"));
  EXPECT_EQ(current_name(store), L"Group");
  EXPECT_EQ(context_text(store), L"whole");
  // A path that is no element name creates nothing.
  EXPECT_FALSE(store.SetString(L"a b", L"x"));
  EXPECT_FALSE(store.SetString(L"Bad[", L"x"));
}

TEST(XmlStore, GetStringMissesLeaveTheOutputAlone) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(L"<R><E></E></R>"));
  // Path reads fail without a context node. Seeking first makes sure the misses below come from
  // the path.
  ASSERT_TRUE(store.SeekRootNode());
  std::wstring out = L"kept";
  EXPECT_FALSE(store.GetString(L"Missing", out));
  EXPECT_EQ(out, L"kept");
  EXPECT_EQ(store.GetInt(L"Missing", 9), 9);
  // E is found, so its empty text parses to 0 and the default 9 is not used.
  EXPECT_EQ(store.GetInt(L"E", 9), 0);  // empty text
  EXPECT_EQ(store.GetStringLength(L"Missing"), 0);
}

TEST(XmlStore, CreateNodeBuildsTheDocumentFromEmpty) {
  MSXML6StoreSTL store;
  EXPECT_FALSE(store.CreateNode(L"Scanner"));  // no document
  ASSERT_TRUE(store.Initialize());
  // With no context node the document itself is the parent, which accepts just one element. The
  // cursor then moves to the new element, so the next CreateNode nests inside it.
  ASSERT_TRUE(store.CreateNode(L"Scanner"));
  EXPECT_EQ(current_name(store), L"Scanner");
  ASSERT_TRUE(store.CreateNode(L"p:Child", L"urn:fv"));
  EXPECT_EQ(current_name(store), L"p:Child");
  // Without this step back to Scanner, Plain would become a child of p:Child.
  ASSERT_TRUE(store.SetContext(L".."));
  ASSERT_TRUE(store.CreateNode(L"Plain"));
  EXPECT_FALSE(store.CreateNode(L"1bad"));
  std::wstring xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xmltest::canonical(xml), xmltest::canonical(L"<Scanner><p:Child xmlns:p=\"urn:fv\"/><Plain/></Scanner>"));
}

TEST(XmlStore, Attributes) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(L"<R xmlns:k=\"urn:k\"><V IsCurrent=\"1\" Step=\"12x\" k:Id=\"7\"/></R>"));
  ASSERT_TRUE(store.SetContext(L"/R/V"));
  std::wstring value = L"kept";
  ASSERT_TRUE(store.GetAttribute(L"IsCurrent", value));
  EXPECT_EQ(value, L"1");
  EXPECT_FALSE(store.GetAttribute(L"Missing", value));
  EXPECT_EQ(value, L"1");
  // Attributes are matched by their name as written, prefix included, not by namespace.
  ASSERT_TRUE(store.GetAttribute(L"k:Id", value));
  EXPECT_EQ(value, L"7");
  EXPECT_EQ(store.GetAttributeInt(L"Step", 3), 12);
  EXPECT_EQ(store.GetAttributeInt(L"Missing", 3), 3);
  EXPECT_EQ(store.GetAttributeLength(L"Step"), 3);
  EXPECT_EQ(store.GetAttributeLength(L"Missing"), 0);

  ASSERT_TRUE(store.SetAttribute(L"Name", L"a\"<&>"));
  ASSERT_TRUE(store.SetAttributeInt(L"Step", -4));
  // The attribute is detached from the element, so the second removal finds nothing and returns
  // false.
  ASSERT_TRUE(store.RemoveAttribute(L"IsCurrent"));
  EXPECT_FALSE(store.RemoveAttribute(L"IsCurrent"));
  EXPECT_FALSE(store.SetAttribute(L"bad name", L"x"));
  ASSERT_TRUE(store.GetAttribute(L"Name", value));
  EXPECT_EQ(value, L"a\"<&>");
  std::wstring xml;
  ASSERT_TRUE(store.GetContextXML(xml));
  // The text of V alone uses the prefix k but does not declare it, because the declaration sits on
  // R. Wrapping it in R again supplies that declaration before the two forms are compared.
  EXPECT_EQ(xmltest::canonical(L"<R xmlns:k=\"urn:k\">" + xml + L"</R>"),
            xmltest::canonical(L"<R xmlns:k=\"urn:k\"><V Step=\"-4\" k:Id=\"7\" Name=\"a&quot;&lt;&amp;&gt;\"/></R>"));

  // The base type's form reads the same attribute.
  MSXML6StoreBase& base = store;
  ASSERT_TRUE(base.GetAttribute(L"Step", value));
  EXPECT_EQ(value, L"-4");
  // Only elements have attributes.
  ASSERT_TRUE(store.SetContext(L"/"));
  EXPECT_FALSE(store.GetAttribute(L"Step", value));
  EXPECT_FALSE(store.SetAttribute(L"Step", L"1"));
}

// A store of another kind, for the type test of the copy operations.
class OtherStore : public XmlStoreRoot {
 public:
  // The copy operations cast their argument to MSXML6StoreBase first, and the cast fails for this
  // type. The bodies here only make the class concrete.
  bool Initialize() override { return true; }
  void Uninitialize() override {}
  void Destroy() override { delete this; }
  bool SeekRootNode() override { return false; }
  bool MoveToParent() override { return false; }
  bool MoveToFirstChild() override { return false; }
  bool MoveToNextSibling() override { return false; }
  bool MoveToNextMatch() override { return false; }
  int GetCurrentNodeNameLength() override { return 0; }
  bool AppendCopyOf(XmlStoreRoot*) override { return false; }
  bool ReplaceWithCopyOf(XmlStoreRoot*) override { return false; }
  bool RemoveCurrentNode() override { return false; }
  XmlStoreContext* SaveContext() override { return nullptr; }
  void FreeContext(XmlStoreContext*) override {}
  void RestoreContext(const XmlStoreContext*) override {}
  bool SetContextInt(int) override { return false; }
  int GetContextTextLength() override { return 0; }
  int GetContextInt(int d) override { return d; }
  void ShowContext() override {}
};

TEST(XmlStore, CopiesBetweenStores) {
  MSXML6StoreSTL target, source;
  ASSERT_TRUE(target.ParseXML(L"<Doc><A>1</A><B>2</B></Doc>"));
  ASSERT_TRUE(source.ParseXML(L"<Src><Item k=\"v\"><Sub>x</Sub></Item></Src>"));
  ASSERT_TRUE(source.SetContext(L"/Src/Item"));
  ASSERT_TRUE(target.SetContext(L"/Doc/A"));
  // The copy is deep and belongs to the target document. It goes after the existing text "1", and
  // the target's cursor moves to it while the source's cursor stays on Item.
  ASSERT_TRUE(target.AppendCopyOf(&source));
  EXPECT_EQ(current_name(target), L"Item");
  ASSERT_TRUE(target.SetContext(L"/Doc/B"));
  // The replaced B is kept with the document rather than freed, so contexts saved on it would stay
  // readable.
  ASSERT_TRUE(target.ReplaceWithCopyOf(&source));
  EXPECT_EQ(current_name(target), L"Item");
  std::wstring xml;
  ASSERT_TRUE(target.GetXML(xml));
  EXPECT_EQ(xmltest::canonical(xml), xmltest::canonical(L"<Doc><A>1<Item k=\"v\"><Sub>x</Sub></Item></A>"
                                                        L"<Item k=\"v\"><Sub>x</Sub></Item></Doc>"));
  // The source is unchanged.
  ASSERT_TRUE(source.GetXML(xml));
  EXPECT_EQ(xmltest::canonical(xml), xmltest::canonical(L"<Src><Item k=\"v\"><Sub>x</Sub></Item></Src>"));

  OtherStore other;
  EXPECT_FALSE(target.AppendCopyOf(&other));
  EXPECT_FALSE(target.ReplaceWithCopyOf(&other));
  EXPECT_FALSE(target.AppendCopyOf(nullptr));
  // A second document element cannot be appended to the document.
  ASSERT_TRUE(target.SetContext(L"/"));
  EXPECT_FALSE(target.AppendCopyOf(&source));
}

TEST(XmlStore, RemoveCurrentNode) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(L"<R><A/><B/></R>"));
  ASSERT_TRUE(store.SetContext(L"/R/A"));
  ASSERT_TRUE(store.RemoveCurrentNode());
  EXPECT_EQ(current_name(store), L"R");
  std::wstring xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xml, L"<R><B/></R>");
  ASSERT_TRUE(store.SetContext(L"/"));
  // The document node has no parent to fall back to, so it cannot be removed.
  EXPECT_FALSE(store.RemoveCurrentNode());
}

TEST(XmlStore, WithoutDocumentEverythingAnswersFalse) {
  MSXML6StoreSTL store;
  std::wstring out = L"kept";
  EXPECT_FALSE(store.SeekRootNode());
  EXPECT_FALSE(store.SetContext(L"/R"));
  EXPECT_FALSE(store.MoveToFirstChild());
  EXPECT_FALSE(store.MoveToNextMatch());
  EXPECT_FALSE(store.GetXML(out));
  EXPECT_FALSE(store.GetString(out));
  EXPECT_FALSE(store.SetString(L"x"));
  // The store checks for a document before it opens the path, so no file is created.
  EXPECT_FALSE(store.SaveToFile(L"C:\\never.xml"));
  EXPECT_FALSE(store.Validate());
  EXPECT_EQ(store.GetCurrentNodeNameLength(), 0);
  EXPECT_EQ(out, L"kept");
  ASSERT_TRUE(store.ParseXML(L"<R/>"));
  store.Uninitialize();
  EXPECT_FALSE(store.GetXML(out));
  // An empty document has no root to seek.
  ASSERT_TRUE(store.Initialize());
  // Seeking first selects "/", and that query needs a document element; an initialized but empty
  // document has none.
  EXPECT_FALSE(store.SeekRootNode());

  // Destroy deletes the object itself, so the store must come from new and must not be used
  // afterwards.
  auto* made = new MSXML6StoreSTL;
  ASSERT_TRUE(made->ParseXML(L"<R/>"));
  made->Destroy();
}

TEST(XmlStore, ParseErrorsAreReportedUnderTheStoresFeature) {
  ScopedCaptureLog log;
  MSXML6StoreSTL store;
  EXPECT_FALSE(store.ParseXML(L"<R>\n<A></B>\n</R>"));
  EXPECT_TRUE(log->Lines().empty());  // flags 0

  CCaptureLog::SetFlags(L"MSXML6StoreSTL", LogEntryError);
  EXPECT_FALSE(store.ParseXML(L"<R>\n<A></B>\n</R>"));
  auto lines = log->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 1u);
  EXPECT_EQ(lines[0].feature, L"MSXML6StoreSTL");
  EXPECT_EQ(lines[0].message.rfind(L"Parse error in line 2: ", 0), 0u) << lines[0].message;
  // The parser's own trailing line break is trimmed from the reason, and the message format adds
  // one back.
  EXPECT_EQ(lines[0].message.back(), L'\n');

  log->Clear();
  EXPECT_FALSE(store.ParseXML(L""));
  // A null text is treated as an empty one. Both calls fail with an error report, which gives the
  // two log lines.
  EXPECT_FALSE(store.ParseXML(nullptr));
  EXPECT_EQ(log->Lines().size(), 2u);
  // The failed parse leaves an empty document.
  std::wstring xml;
  EXPECT_FALSE(store.GetXML(xml));
}

}  // namespace
