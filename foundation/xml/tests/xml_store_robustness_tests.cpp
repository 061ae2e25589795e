// Documents from outside: random damage to a settings document and hostile
// shapes (deep nesting, huge attributes, DTDs and entities, bad encodings,
// truncation) through parse, navigation, XPath, getters, setters and GetXML.
// Inputs come from fixed seeds; every failure names the seed and the case.
#include <gtest/gtest.h>
#include <libxml/parserInternals.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/log/log_platform.h"
#include "foundation/xml/tests/xml_test_support.h"
#include "foundation/xml/xml_store.h"
#include "pal/base/errors.h"
#include "pal/base/utf.h"
#include "pal/testing/testing.h"

namespace {

namespace fs = std::filesystem;

// The bytes of a literal, NULs included, without its terminator.
template <std::size_t N>
std::string bytes_of(const char (&text)[N]) {
  // N counts the terminator. Passing the length keeps the embedded NULs that the UTF-16 cases
  // consist of; construction from a plain pointer would stop at the first one.
  return std::string(text, N - 1);
}

// Holds the node kinds the queries and setters aim at: elements, plain and prefixed attributes, a
// comment, CDATA beside text, a processing instruction and an empty element. The prefix x is
// declared and "undeclared" is not, which the queries depend on. Changing a name or value here
// affects the tests that look for FV7310 or for these paths.
const wchar_t* const kBase =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    L"<Scanner Name=\"FV7310\" xmlns:x=\"urn:x\">\n"
    L"  <Name>Folivar</Name>\n"
    L"  <!-- settings -->\n"
    L"  <Settings x:Kind=\"a&amp;b\">\n"
    L"    <Enum Name=\"Source\"><Value IsCurrent=\"1\">ADF</Value><Value>Flatbed</Value></Enum>\n"
    L"    <Range Name=\"Brightness\"><Value Minimum=\"-100\">12</Value></Range>\n"
    L"    <Text xml:space=\"preserve\">  <![CDATA[a<b]]> &lt;&#x263A;</Text>\n"
    L"    <?pi data?>\n"
    L"    <Empty/>\n"
    L"  </Settings>\n"
    L"</Scanner>\n";

// Queries of every kind: valid, malformed, selecting nothing, text nodes,
// attributes, comments, and expressions that give no node set.
const wchar_t* const kQueries[] = {
    L"/Scanner/Settings", L"Settings/Enum/Value", L"//Value[@IsCurrent='1']", L"//@*", L"//text()",
    L"//comment()", L"//processing-instruction()", L"/", L"..", L"/..", L"//nothing", L"@Name", L"@x:Kind",
    L"namespace::*", L"//Value[last()]", L"count(//*)", L"string(/)", L"1 div 0", L"true()", L"",
    L"//[", L"(((", L"@", L"Value[", L"]", L"//Value[@IsCurrent='1'", L"'unterminated", L"x:y:z",
    L"undeclared:Name", L"document('file:///etc/passwd')", L"//*[name()=\"\xFFFD\"]", L"\x263A", L"/Scanner/*[9999999999]",
    L"//Value | //@Name", L"id('Source')", L"//node()[position() mod 2 = 0]"};

// The document as GetXML gives it, or "<none>".
std::wstring document_xml(MSXML6StoreSTL& store) {
  // The marker is an unclosed tag, so the text of a well-formed document cannot equal it, and
  // comparing before and after also works when there is nothing to write.
  std::wstring xml;
  return store.GetXML(xml) ? xml : L"<none>";
}

// Everything a caller does with a parsed document: moves, queries, getters
// and setters. Whatever GetXML gives afterwards must parse again, also for a
// document loaded with a DTD: GetXML gives its document element without the
// DTD, with the entity references written as what they stand for.
void exercise(MSXML6StoreSTL& store, std::mt19937& rng, const std::string& what, int steps = 200) {
  // Getter results are ignored on purpose: after random moves and queries either answer may be
  // right. What counts is that the calls return, that a failed setter changes nothing and that the
  // final text parses.
  std::wstring text;
  store.SeekRootNode();
  for (int step = 0; step < steps; ++step) {
    // The generator decides the move, the query and the setter, so adding or removing a draw
    // shifts the steps that follow it and gives a known seed a different course.
    switch (rng() % 6) {
      case 0: store.MoveToFirstChild(); break;
      case 1: store.MoveToNextSibling(); break;
      case 2: store.MoveToParent(); break;
      case 3: store.MoveToNextMatch(); break;
      case 4: store.SetContext(kQueries[rng() % std::size(kQueries)]); break;
      default: store.SeekRootNode(); break;
    }
    store.GetCurrentNodeName(text);
    store.GetCurrentNodeNameLength();
    store.GetString(text);
    store.GetContextTextLength();
    store.GetContextInt(3);
    store.GetContextXML(text);
    store.GetAttribute(L"Name", text);
    store.GetAttributeInt(L"Minimum", 5);
    store.GetAttributeLength(L"xmlns:x");
    // One query serves the three getters by path and, further down, the setter by path, so a
    // setter may meet a malformed expression or one that selects nothing.
    const wchar_t* query = kQueries[rng() % std::size(kQueries)];
    store.GetString(query, text);
    store.GetStringLength(query);
    store.GetInt(query, 9);
    // About one step in four tries to change the document, roughly 50 times in the default 200
    // steps.
    if (rng() % 4 == 0) {
      // Has to be taken right before the setter, because earlier successful setters have already
      // altered the document.
      const std::wstring before = document_xml(store);
      bool changed = false;
      switch (rng() % 6) {
        case 0: changed = store.SetAttribute(L"Name", L"set <&> \"value\""); break;
        case 1: changed = store.SetString(L"a < b & c ]]> d"); break;
        case 2: changed = store.SetString(query, L"by path"); break;
        case 3: changed = store.SetAttributeInt(L"Count", static_cast<int>(rng())); break;
        case 4: changed = store.CreateNode(L"New"); break;
        default: changed = store.RemoveAttribute(L"Name"); break;
      }
      // Only failure is checked. A successful setter may leave the text equal, for instance when
      // it stores a value that is already there.
      if (!changed) {
        EXPECT_EQ(document_xml(store), before) << what << ": a failed setter changed the document";
      }
    }
  }
  std::wstring xml;
  if (store.GetXML(xml)) {
    // A second store, so that parsing the text back does not disturb the one under test.
    MSXML6StoreSTL again;
    EXPECT_TRUE(again.ParseXML(xml.c_str())) << what << ": GetXML gave text that does not parse:\n"
                                             << pal::to_utf8(xml.substr(0, 2000));
  }
}

// Damages a text: cuts, inserted or deleted runs, repeated pieces, code points
// that are not characters (lone surrogates, above the Unicode range,
// controls, non-characters) and markup characters.
std::wstring damage(std::wstring text, std::mt19937& rng) {
  // Several entries are values that a 16-bit wchar_t could not hold, such as 0x110000, so the
  // table relies on wide characters of 32 bits.
  static const wchar_t kInserts[] = {L'<', L'>', L'&', L';', L'"', L'\'', L'/', L'=', L'!', L'?', L'[', L']',
                                     L'\0', L'\x01', L'\x1F', L'\xD800', L'\xDFFF', L'\xFFFE', L'\xFFFF',
                                     static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0x7FFFFFFF), L'\xFEFF',
                                     L'\x263A', L'\n', L'%'};
  const int edits = 1 + static_cast<int>(rng() % 4);
  // An earlier cut can empty the text, and the loop has to stop then, as the remainder by a size
  // of zero is undefined.
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 5) {
      // The position is below the size, so a cut removes at least one character, and position 0
      // leaves nothing.
      case 0: text.resize(at); break;
      case 1: text.insert(at, 1, kInserts[rng() % std::size(kInserts)]); break;
      // Removes 1 to 8 characters. erase stops at the end of the text, so a run starting near the
      // end needs no check.
      case 2: text.erase(at, 1 + rng() % 8); break;
      case 3: text.insert(at, text.substr(rng() % text.size(), rng() % 40)); break;
      default: text[at] = kInserts[rng() % std::size(kInserts)]; break;
    }
  }
  // A wide string ends at its first NUL, as callers pass it.
  return text.substr(0, text.find(L'\0'));
}

TEST(XmlRobustness, DamagedDocumentsParseOrFailCleanly) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    // The generator goes on into exercise after the damage, so one seed number determines both the
    // text and the calls made on it.
    const std::wstring text = damage(kBase, rng);
    const std::string what = "seed " + std::to_string(seed);
    MSXML6StoreSTL store;
    if (!store.ParseXML(text.c_str())) {
      // A refused text leaves an empty document: nothing to read or move to.
      std::wstring xml;
      EXPECT_FALSE(store.GetXML(xml)) << what;
      EXPECT_FALSE(store.SetContext(L"/*")) << what;
      EXPECT_NE(store.GetLastResult(), S_OK) << what;
      continue;
    }
    exercise(store, rng, what);
    // Stops at the first seed that fails, which keeps one fault from filling the output with
    // messages from later seeds.
    if (HasFailure()) break;
  }
}

TEST(XmlRobustness, QueriesOfEveryKindAnswerOrFail) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(kBase));
  const std::wstring before = document_xml(store);
  for (const wchar_t* query : kQueries) {
    const std::string what = "query '" + pal::to_utf8(query) + "'";
    // The query before has moved the context, and relative expressions such as Settings or @Name
    // depend on it, so each query begins from the same node.
    store.SeekRootNode();
    std::wstring text = L"untouched";
    // A getter that fails must leave the caller's string alone, which the preset value makes
    // visible.
    if (!store.GetString(query, text)) {
      EXPECT_EQ(text, L"untouched") << what;
    }
    if (store.SetContext(query)) {
      EXPECT_EQ(store.GetLastResult(), S_OK) << what;
      std::wstring name;
      // Whatever kind of node was matched, attribute, text, comment or the document itself, it has
      // to give a name.
      EXPECT_TRUE(store.GetCurrentNodeName(name)) << what;
      while (store.MoveToNextMatch()) store.GetString(text);
    } else {
      EXPECT_NE(store.GetLastResult(), S_OK) << what;
    }
  }
  // Malformed and non-node-set expressions are failures, not empty matches.
  for (const wchar_t* query : {L"//[", L"(((", L"count(//*)", L"1 div 0", L"", L"undeclared:Name"}) {
    store.SeekRootNode();
    // These cover syntax errors, an undeclared prefix, an empty expression, and expressions whose
    // result is a number and so gives no node to move to.
    EXPECT_FALSE(store.SetContext(query)) << pal::to_utf8(query);
    EXPECT_EQ(store.GetLastResult(), E_FAIL) << pal::to_utf8(query);
  }
  EXPECT_EQ(document_xml(store), before) << "queries changed the document";
}

// Deeply nested queries: answered or refused, never a crash.
TEST(XmlRobustness, DeeplyNestedQueriesAreBounded) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(kBase));
  for (std::size_t depth : {100u, 10000u, 200000u}) {
    // Three ways to make an expression deep. For a depth of 2 they are ((/Scanner)), then *[*[1]],
    // then /Scanner/../.., that is nested groups, nested predicates and a long chain of steps.
    std::wstring parens = std::wstring(depth, L'(') + L"/Scanner" + std::wstring(depth, L')');
    std::wstring predicates;
    for (std::size_t i = 0; i < depth; ++i) predicates += L"*[";
    predicates += L"1" + std::wstring(depth, L']');
    std::wstring steps = L"/Scanner";
    for (std::size_t i = 0; i < depth; ++i) steps += L"/..";
    std::wstring text;
    store.SeekRootNode();
    // The answers are not checked, since refusing is as good as answering. The test passes when
    // the calls return, even at a depth of 200,000 where unlimited recursion could exhaust the
    // stack.
    store.GetString(parens.c_str(), text);
    store.GetString(predicates.c_str(), text);
    store.GetString(steps.c_str(), text);
  }
}

TEST(XmlRobustness, HostileTextShapesAreRefusedOrBounded) {
  struct Case {
    const char* what;
    std::wstring text;
    bool parses;
  };
  std::wstring deep, deep_ok;
  // The elements are never closed, so the text has to be refused however deep the parser follows
  // it. The 200 levels below are closed and have to be accepted.
  for (int i = 0; i < 100000; ++i) deep += L"<a>";
  for (int i = 0; i < 200; ++i) deep_ok += L"<a>";
  for (int i = 0; i < 200; ++i) deep_ok += L"</a>";
  const std::wstring huge_attribute = L"<R a=\"" + std::wstring(1 << 20, L'x') + L"\"/>";
  std::wstring many_attributes = L"<R";
  // The names are numbered because an element with the same attribute twice is not well formed and
  // would be refused for that reason instead.
  for (int i = 0; i < 20000; ++i) many_attributes += L" a" + std::to_wstring(i) + L"=\"1\"";
  many_attributes += L"/>";
  // The flag says whether ParseXML has to accept the text. A DTD is refused in any form, even with
  // harmless internal entities. An encoding declaration has no effect on text that is already
  // wide, so UTF-16 and an unknown name both parse. An XInclude element parses as an ordinary
  // element, and its target must not be read.
  const std::vector<Case> cases = {
      {"deep nesting", deep, false},
      {"nesting callers use", deep_ok, true},
      {"huge attribute", huge_attribute, true},
      {"many attributes", many_attributes, true},
      {"internal entity", L"<!DOCTYPE R [<!ENTITY e \"x\">]><R>&e;</R>", false},
      {"external entity", L"<!DOCTYPE R [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><R>&e;</R>", false},
      {"external DTD", L"<!DOCTYPE R SYSTEM \"file:///etc/passwd\"><R/>", false},
      {"parameter entity", L"<!DOCTYPE R [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><R/>", false},
      {"undeclared entity", L"<R>&e;</R>", false},
      {"XInclude", L"<R xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"/etc/passwd\" parse=\"text\"/></R>",
       true},
      // Values that are no characters are refused, not silently replaced.
      {"lone surrogate", L"<R a=\"\xD800\">\xDC00</R>", false},
      {"lone surrogate in text", L"<R>\xDC00</R>", false},
      {"beyond Unicode", std::wstring(L"<R>") + static_cast<wchar_t>(0x110000) + L"</R>", false},
      {"a character beyond the basic plane", L"<R>\x1F600</R>", true},
      {"non-character", L"<R>\xFFFE</R>", false},
      {"control character", L"<R>\x01</R>", false},
      {"control character reference", L"<R>&#1;</R>", false},
      {"truncated", L"<R><A b=\"1\"", false},
      {"truncated declaration", L"<?xml version=\"1.0\"", false},
      {"declaration only", L"<?xml version=\"1.0\"?>", false},
      {"two roots", L"<R/><S/>", false},
      {"declared UTF-16 in wide text", L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><R>\x263A</R>", true},
      {"unknown encoding", L"<?xml version=\"1.0\" encoding=\"X-NONE\"?><R/>", true},
  };
  for (const Case& c : cases) {
    MSXML6StoreSTL store;
    EXPECT_EQ(store.ParseXML(c.text.c_str()), c.parses) << c.what;
    std::mt19937 rng(11);
    if (c.parses) {
      exercise(store, rng, c.what, 30);
      // Reads the text of the whole document. "root:" is how an entry of /etc/passwd begins, so
      // finding it would mean that the XInclude had been carried out.
      const std::wstring text = xmltest::text_at(store, L"/");
      EXPECT_EQ(text.find(L"root:"), std::wstring::npos) << c.what << ": a file was read";
    }
  }
}

// Files: DTDs load, but nothing is fetched, and entity expansion stays
// bounded however the entities are nested or repeated.
struct XmlHostileFiles : ::testing::Test {
  std::wstring folder = L"C:\\XmlRobustness\\";
  // Static because libxml2 takes the loader as a plain function pointer, which cannot carry the
  // fixture object.
  static int loads;
  // Counts the request and returns null, so no resource is delivered even if one is asked for, and
  // a test can tell that it was.
  static xmlParserInputPtr counting_loader(const char*, const char*, xmlParserCtxtPtr) {
    ++loads;
    return nullptr;
  }
  xmlExternalEntityLoader previous = nullptr;
  void SetUp() override {
    fs::create_directories(fvlog::NativePath(folder));
    loads = 0;
    // The loader is one setting for the whole process, so the current one has to be read before it
    // is replaced. TearDown puts it back; otherwise tests running later would get the counting
    // loader.
    previous = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(counting_loader);
  }
  void TearDown() override { xmlSetExternalEntityLoader(previous); }
  // Truncates, so the cases of one test can reuse a file name. The temporary stream is closed
  // before the path is returned, so the result can go straight into LoadFromFile. The path
  // returned is the store's form, not the native one.
  std::wstring Write(const wchar_t* name, const std::string& bytes) {
    std::ofstream(fvlog::NativePath(folder + name), std::ios::binary | std::ios::trunc) << bytes;
    return folder + name;
  }
};
int XmlHostileFiles::loads = 0;

TEST_F(XmlHostileFiles, EntitiesAreBoundedAndNothingIsFetched) {
  const std::string secret = fvtest::root() + "/secret.txt";
  std::ofstream(secret) << "SECRET-CONTENT";
  // The entity has 50,000 characters and is used 20,000 times, which would expand to 10^9
  // characters without any nesting, so a limit on depth alone does not catch it.
  std::string quadratic = "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY big \"" + std::string(50000, 'x') + "\">]><R>";
  for (int i = 0; i < 20000; ++i) quadratic += "&big;";
  quadratic += "</R>";
  std::string nested = "<!DOCTYPE R [<!ENTITY a0 \"aaaaaaaaaaaaaaaa\">";
  // Each level repeats the one before eight times, so a6 stands for 8^6 = 262,144 copies of a0.
  for (int i = 1; i <= 6; ++i) {
    nested += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 8; ++k) nested += "&a" + std::to_string(i - 1) + ";";
    nested += "\">";
  }
  // Used once in an attribute and once as text, because the two are read through different
  // getters.
  nested += "]><R a=\"&a6;\">&a6;</R>";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The cases carry no expected result, since a load may be refused or accepted. The UTF-16 ones
  // go through bytes_of to keep their NULs: the first ends in half a code unit, the second
  // contains the unit D800, stored as 00 D8, without a partner.
  const std::vector<Case> cases = {
      {"one big entity repeated", quadratic},
      {"entities nested eight-fold", nested},
      {"external entity", "<!DOCTYPE R [<!ENTITY e SYSTEM \"file://" + secret + "\">]><R a=\"1\">[&e;]</R>"},
      {"external entity in an attribute default",
       "<!DOCTYPE R [<!ENTITY e SYSTEM \"file://" + secret + "\"><!ATTLIST R a CDATA \"&e;\">]><R/>"},
      {"external parameter entity", "<!DOCTYPE R [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]><R/>"},
      {"external DTD", "<!DOCTYPE R SYSTEM \"file://" + secret + "\"><R/>"},
      {"recursive entity", "<!DOCTYPE R [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><R>&a;</R>"},
      {"UTF-16 odd length", bytes_of("\xFF\xFE<\0R\0/\0>\0\0")},
      {"UTF-16 lone surrogate", bytes_of("\xFF\xFE<\0R\0>\0\x00\xD8<\0/\0R\0>\0")},
      {"invalid UTF-8", "<R>\xC3\x28\xED\xA0\x80\xF4\x90\x80\x80</R>"},
      {"declared and actual encodings differ", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><R>x</R>"},
  };
  for (const Case& c : cases) {
    MSXML6StoreSTL store;
    const std::wstring path = Write(L"hostile.xml", c.bytes);
    // Refusal is a good answer for any of these files. The checks below concern those that do
    // load.
    if (!store.LoadFromFile(path.c_str())) continue;
    std::mt19937 rng(5);
    exercise(store, rng, c.what, 30);
    std::wstring text, xml;
    // exercise leaves the context at a random node, so it is set to the document element before
    // reading.
    store.SetContext(L"/*");
    store.GetString(text);
    store.GetAttribute(L"a", text);
    ASSERT_TRUE(store.GetXML(xml)) << c.what;
    EXPECT_EQ(xml.find(L"SECRET"), std::wstring::npos) << c.what;
    // The limit grows with the file: a file of 100 bytes must give fewer than 64 * 100 + 4096 =
    // 10,496 characters. The constant part leaves room for very small files, whose text may have
    // been replaced by exercise.
    EXPECT_LT(text.size(), 64 * c.bytes.size() + 4096) << c.what << ": entity text expanded without bound";
    // When the document's text cannot be read there is nothing to search, and the expression
    // yields npos, which counts as a pass.
    EXPECT_EQ(store.GetString(L"/", text) ? text.find(L"SECRET") : std::wstring::npos, std::wstring::npos) << c.what;
  }
  // Covers the whole loop, as the counter is reset only in SetUp. It is stricter than finding no
  // secret: the parser must not even ask for an external resource.
  EXPECT_EQ(loads, 0) << "an external resource was asked for";
}

int element_count(MSXML6StoreSTL& store) {
  // SetContext already stands on the first match, so counting starts at 1. The call moves the
  // store's context, so use it only where the position no longer matters.
  if (!store.SetContext(L"//*")) return 0;
  int count = 1;
  while (store.MoveToNextMatch()) ++count;
  return count;
}

// Setters that cannot store their text leave the document as it was; those
// that succeed give a document that parses again with the value in it.
TEST(XmlRobustness, SettersStoreTextSafelyOrFailWithoutChange) {
  // Besides characters XML forbids, these hold the sequences that end a CDATA section, a comment
  // or a processing instruction, some followed by an element. "a\x01" is split from "b" because b
  // is a hex digit and would become part of the escape. The last value is two separate surrogates,
  // which do not form a character in 32-bit wide text.
  const std::vector<std::wstring> values = {
      L"plain", L"<tag attr='x'>&amp;</tag>", L"]]>", L"--", L"-->", L"?>", L"a\x01" L"b", L"\xFFFE", L"\xD800",
      L"\r\n\t", std::wstring(100000, L'v'), L"",
      L"--><Evil/><!--", L"?><Evil/><?pi ", L"-", L"\xD800\xDC00"};
  const wchar_t* const paths[] = {L"/Scanner/Name", L"/Scanner/@Name", L"//comment()", L"//processing-instruction()",
                                  L"//Text/text()", L"/Scanner/Settings/Empty"};
  for (const wchar_t* path : paths) {
    for (const std::wstring& value : values) {
      const std::string what = pal::to_utf8(path) + " = '" + pal::to_utf8(value.substr(0, 20)) + "'";
      // Setter 0 writes by path, 1 writes the text of the context node, and 2 writes an attribute
      // on it. Each combination gets a freshly parsed store, so one result cannot influence the
      // next.
      for (int setter = 0; setter < 3; ++setter) {
        MSXML6StoreSTL store;
        ASSERT_TRUE(store.ParseXML(kBase));
        const std::wstring before = document_xml(store);
        store.SeekRootNode();
        bool set = false;
        if (setter == 0) {
          set = store.SetString(path, value.c_str());
        } else if (store.SetContext(path)) {
          set = setter == 1 ? store.SetString(value.c_str()) : store.SetAttribute(L"Name", value.c_str());
        }
        const std::wstring after = document_xml(store);
        const std::string label = what + " setter " + std::to_string(setter);
        // Whether a value is accepted is left open here. A refusal has to leave the document
        // exactly as it was, and SetContext failing counts as a refusal too.
        if (!set) {
          EXPECT_EQ(after, before) << label << ": a failed setter changed the document";
          continue;
        }
        MSXML6StoreSTL again;
        EXPECT_TRUE(again.ParseXML(after.c_str())) << label << ": the stored text broke the document:\n"
                                                   << pal::to_utf8(after.substr(0, 1000));
        // Parsing alone would miss some damage: --><Evil/><!-- written raw into a comment still
        // gives a well-formed document, but with one more element. Comparing the count in the
        // reparsed text with the live tree reveals it.
        EXPECT_EQ(element_count(again), element_count(store)) << label << ": the stored text added markup";
      }
    }
  }
}

// A file of 1.5 megabytes whose one entity, repeated, would make its text a
// gigabyte: the load is refused instead of leaving that text for a getter to
// build. Entities of ordinary size still load and read.
TEST_F(XmlHostileFiles, RepeatedEntityThatWouldExpandHugelyIsRefused) {
  std::string doc = "<!DOCTYPE R [<!ENTITY big \"" + std::string(50000, 'x') + "\">]><R>";
  for (int i = 0; i < 20000; ++i) doc += "&big;";
  doc += "</R>";
  MSXML6StoreSTL store;
  // The store is kept and used again below, so this also shows that a refused load does not
  // prevent a later one.
  EXPECT_FALSE(store.LoadFromFile(Write(L"quadratic.xml", doc).c_str()));

  std::string ordinary = "<!DOCTYPE R [<!ENTITY who \"world\">]><R a=\"&who;\">";
  for (int i = 0; i < 100; ++i) ordinary += "&who;";
  ordinary += "</R>";
  ASSERT_TRUE(store.LoadFromFile(Write(L"ordinary.xml", ordinary).c_str()));
  std::wstring text;
  ASSERT_TRUE(store.SetContext(L"/R"));
  ASSERT_TRUE(store.GetString(text));
  // 100 references to the five letters of "world" make 500 characters.
  EXPECT_EQ(text.size(), 500u);
  ASSERT_TRUE(store.GetAttribute(L"a", text));
  EXPECT_EQ(text, L"world");
}

// What the store writes always parses again and reads the same: namespace
// names holding markup characters or white space (parsed from escaped text,
// or given to CreateNode), and documents loaded with internal entities,
// whose references are written as what they stand for (also inside the
// entity, in attribute values and as markup).
TEST_F(XmlHostileFiles, WrittenDocumentsAlwaysParseAgain) {
  // Writes the document, parses the result and writes it again. The two texts must be identical,
  // so a character lost or escaped differently on the second pass is noticed. Returns the first
  // text for further checks.
  auto written = [](MSXML6StoreSTL& store) {
    std::wstring xml;
    EXPECT_TRUE(store.GetXML(xml));
    MSXML6StoreSTL again;
    EXPECT_TRUE(again.ParseXML(xml.c_str())) << pal::to_utf8(xml);
    std::wstring rewritten;
    again.GetXML(rewritten);
    EXPECT_EQ(rewritten, xml);
    return xml;
  };
  {
    MSXML6StoreSTL store;
    // Tab and line feed are given as character references, because a parser turns raw ones in an
    // attribute value into spaces. For the same reason the writer has to produce references for
    // them again.
    ASSERT_TRUE(store.ParseXML(L"<R xmlns:p=\"a&amp;b&lt;c&#9;d&#10;\"><p:x/></R>"));
    written(store);
    std::wstring uri;
    ASSERT_TRUE(store.SetContext(L"/R"));
    ASSERT_TRUE(store.GetAttribute(L"xmlns:p", uri));
    EXPECT_EQ(uri, L"a&b<c\td\n");
    ASSERT_TRUE(store.SetAttribute(L"xmlns:p", L"urn:x&y<z"));
    written(store);
    ASSERT_TRUE(store.GetAttribute(L"xmlns:p", uri));
    EXPECT_EQ(uri, L"urn:x&y<z");
  }
  // The last name contains both kinds of quote, so whichever one the writer puts around the value,
  // the other check is that the inner one gets escaped.
  for (const wchar_t* uri : {L"urn:a<b", L"urn:a&b", L"urn:\"quoted\" 'both'"}) {
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.ParseXML(L"<R/>"));
    ASSERT_TRUE(store.SetContext(L"/R"));
    ASSERT_TRUE(store.CreateNode(L"p:Child", uri)) << pal::to_utf8(uri);
    const std::wstring xml = written(store);
    MSXML6StoreSTL again;
    ASSERT_TRUE(again.ParseXML(xml.c_str()));
    std::wstring back;
    // The wildcard finds the child whatever its prefix or namespace, so the lookup does not depend
    // on the name being tested.
    ASSERT_TRUE(again.SetContext(L"/R/*"));
    ASSERT_TRUE(again.GetAttribute(L"xmlns:p", back));
    EXPECT_EQ(back, uri);
  }
  {
    // A character XML does not allow can never be written: refused.
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.ParseXML(L"<R/>"));
    ASSERT_TRUE(store.SetContext(L"/R"));
    EXPECT_FALSE(store.CreateNode(L"Child", L"urn:\x01"));
    // The refusal leaves no partly made child behind.
    EXPECT_EQ(document_xml(store), L"<R/>");
  }
  {
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadFromFile(Write(L"entities.xml",
                                         "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"ent &amp; more\">"
                                         "<!ENTITY m \"<b x='&e;'>&e;</b>\"><!ENTITY n \"[&m;]\">]>\n"
                                         "<a v=\"&e;\">&e;<c>&n;</c></a>")
                                       .c_str()));
    const std::wstring xml = written(store);
    // Traced: e stands for "ent & more", m for an element b with e as attribute and as text, and n
    // for m in brackets. The ampersand is escaped again at each place it ends up, the single
    // quotes of the entity come out as double ones, and neither the declaration nor the DTD is
    // written.
    EXPECT_EQ(xml, L"<a v=\"ent &amp; more\">ent &amp; more<c>[<b x=\"ent &amp; more\">ent &amp; more</b>]</c></a>");
  }
}

// Text that would break the document or change its structure when written
// out is refused by the setters, and the document stays as it was.
TEST(XmlRobustness, SettersRefuseTextThatWouldInjectMarkup) {
  // Each value would break the node it is aimed at. A comment text ending in a hyphen would be
  // written as ---> at its end, which XML forbids, and the last two contain characters that have
  // no valid form in XML, not even as a reference.
  struct Case {
    const wchar_t *path, *value;
  } cases[] = {
      {L"//comment()", L"--><Evil/><!--"},
      {L"//comment()", L"ends in -"},
      {L"//processing-instruction()", L"?><Evil/><?pi "},
      {L"/Scanner/Name", L"a\x01" L"b"},
      {L"/Scanner/@Name", L"\xFFFE"},
  };
  for (const Case& c : cases) {
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.ParseXML(kBase));
    const std::wstring before = document_xml(store);
    store.SeekRootNode();
    EXPECT_FALSE(store.SetString(c.path, c.value)) << pal::to_utf8(c.path);
    EXPECT_EQ(store.GetLastResult(), E_FAIL) << pal::to_utf8(c.path);
    // Compares the written text, so a change anywhere in the document would show, not just one at
    // the path.
    EXPECT_EQ(document_xml(store), before) << pal::to_utf8(c.path);
  }
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(kBase));
  ASSERT_TRUE(store.SetContext(L"/Scanner"));
  // The value starts with the escape control character, which XML does not allow. This takes the
  // attribute setter on the context node, where the cases above write by path.
  EXPECT_FALSE(store.SetAttribute(L"Name", L"\x1B[0m"));
  std::wstring name;
  ASSERT_TRUE(store.GetAttribute(L"Name", name));
  EXPECT_EQ(name, L"FV7310");
}

}  // namespace
