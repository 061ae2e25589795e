/*
 * Runs an XML store against files, DTDs and schemas. The file fixture creates a folder, and its
 * tests write raw bytes there or let the store save, then compare the bytes or the text read back.
 * A loopback listener plays the remote host: its URL goes into DTDs, entities and a schema
 * include, and the test asks afterwards whether a connection arrived. The schema tests parse text
 * first, because the store takes a schema only once it holds a document, and parsing another
 * document discards the schemas added before.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/log/capture_log.h"
#include "foundation/log/log_platform.h"
#include "foundation/xml/tests/xml_test_support.h"
#include "foundation/xml/xml_store.h"
#include "pal/testing/testing.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a failed save shows up in the caller's
// checks on the content rather than here.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a load
// that follows sees the whole file. Existing content is replaced.
void write_bytes(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Files of these tests, in a folder of this process's FV_ROOT.
struct XmlFiles : ::testing::Test {
  std::wstring folder = L"C:\\XmlStoreTests\\";
  // Creating a folder that already exists is no error, so each test can do this. Nothing removes
  // the files again, so tests use names of their own, and missing.xml must not be written by any
  // of them.
  void SetUp() override { fs::create_directories(fvlog::NativePath(folder)); }
  std::wstring Path(const wchar_t* name) { return folder + name; }
  std::string Native(const wchar_t* name) { return fvlog::NativePath(Path(name)); }
};

// A listening socket on the loopback interface that tells whether anyone
// connected, to show that parsing never reaches the network.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    // Non-blocking, so that accept in Contacted returns at once with -1 when nobody has connected,
    // instead of hanging the test.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero here, which lets the system choose a free one.
    // getsockname reads the chosen port back, so it has to come after bind.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // From here the kernel completes connections by itself and queues them, so a client is noticed
    // later although no thread is waiting in accept.
    listen(fd, 8);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  // Takes one waiting connection off the queue and closes it, so a second call reports only a
  // further connection.
  bool Contacted() {
    const int c = accept(fd, nullptr, nullptr);
    if (c >= 0) close(c);
    return c >= 0;
  }
  std::string Url(const char* name) { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }
};

TEST_F(XmlFiles, SaveAndLoadKeepTheDocumentAndItsDeclaration) {
  MSXML6StoreSTL store;
  const std::wstring text =
      L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Scanner Name=\"FV\"><!-- note --><Value>\u00e9&amp;</Value>"
      L"<![CDATA[<raw>]]></Scanner>";
  ASSERT_TRUE(store.ParseXML(text.c_str()));
  ASSERT_TRUE(store.SaveToFile(Path(L"round.xml").c_str()));
  const std::string saved = read_bytes(Native(L"round.xml"));
  // rfind with position 0 matches only at the very start, so this also shows that no byte order
  // mark precedes the declaration.
  EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << saved;
  EXPECT_NE(saved.find("\xc3\xa9"), std::string::npos);

  MSXML6StoreSTL loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path(L"round.xml").c_str()));
  ASSERT_TRUE(loaded.SeekRootNode());
  std::wstring name;
  ASSERT_TRUE(loaded.GetCurrentNodeName(name));
  // With a declaration present, SeekRootNode lands on the declaration, whose node name is xml, and
  // not on the Scanner element.
  EXPECT_EQ(name, L"xml");
  std::wstring a, b;
  ASSERT_TRUE(store.GetXML(a));
  ASSERT_TRUE(loaded.GetXML(b));
  EXPECT_EQ(xmltest::canonical(a), xmltest::canonical(b));
  // The length counts decoded characters: the accented letter and the ampersand make 2, although
  // the markup for them is 6 characters long.
  EXPECT_EQ(loaded.GetStringLength(L"/Scanner/Value"), 2);

  // A native absolute path works as well.
  ASSERT_TRUE(loaded.SaveToFile(pal::from_utf8(Native(L"native.xml")).c_str()));
  EXPECT_TRUE(fs::exists(Native(L"native.xml")));
}

TEST_F(XmlFiles, Utf16DeclarationWritesAndReadsUtf16) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><R>\u00e9</R>"));
  ASSERT_TRUE(store.SaveToFile(Path(L"wide.xml").c_str()));
  const std::string saved = read_bytes(Native(L"wide.xml"));
  ASSERT_GE(saved.size(), 4u);
  // A little-endian byte order mark, then '<' as the bytes 3C 00. The explicit length is needed
  // because the literal contains a NUL, where a plain conversion would stop.
  EXPECT_EQ(saved.substr(0, 4), std::string("\xFF\xFE<\0", 4));
  MSXML6StoreSTL loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path(L"wide.xml").c_str()));
  EXPECT_EQ(xmltest::text_at(loaded, L"/R"), L"\u00e9");
}

TEST_F(XmlFiles, LoadRefusesWhatIsNotADocument) {
  MSXML6StoreSTL store;
  EXPECT_FALSE(store.LoadFromFile(Path(L"missing.xml").c_str()));
  // R is closed while A is still open, so the text is not well formed.
  write_bytes(Native(L"broken.xml"), "<R><A></R>");
  EXPECT_FALSE(store.LoadFromFile(Path(L"broken.xml").c_str()));
  write_bytes(Native(L"empty.xml"), "");
  EXPECT_FALSE(store.LoadFromFile(Path(L"empty.xml").c_str()));
  EXPECT_FALSE(store.LoadFromFile(nullptr));
}

TEST_F(XmlFiles, DoctypeLoadsFromFilesWithInternalEntitiesOnly) {
  const std::string secret_path = fvtest::root() + "/secret.txt";
  write_bytes(secret_path, "SECRET-CONTENT");
  Listener net;
  // Three things point outside the document: the DTD itself, the entity file and the entity
  // remote. Only who is defined in place, so it is the one reference that may turn into text.
  const std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE R SYSTEM \"" + net.Url("r.dtd") +
                          "\" [\n"
                          "  <!ENTITY who \"world\">\n"
                          "  <!ENTITY file SYSTEM \"file://" +
                          secret_path +
                          "\">\n"
                          "  <!ENTITY remote SYSTEM \"" +
                          net.Url("e.txt") +
                          "\">\n"
                          "]>\n<R><A>hello &who;</A><B>[&file;]</B><C>[&remote;]</C></R>";
  write_bytes(Native(L"doctype.xml"), doc);

  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadFromFile(Path(L"doctype.xml").c_str()));
  EXPECT_EQ(xmltest::text_at(store, L"/R/A"), L"hello world");
  // The text of R includes that of B and C, so this covers both places where an external entity is
  // referenced.
  const std::wstring text = xmltest::text_at(store, L"/R");
  EXPECT_EQ(text.find(L"SECRET"), std::wstring::npos) << text;
  std::wstring xml;
  // The written form is checked as well as the text, since it is produced by a separate call.
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xml.find(L"SECRET"), std::wstring::npos) << xml;
  EXPECT_FALSE(net.Contacted());

  // Text documents take no DTD at all, and fetch nothing for one.
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(L"MSXML6StoreSTL", LogEntryError);
  EXPECT_FALSE(store.ParseXML(pal::from_utf8(doc).c_str()));
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0].message, L"Parse error in line 2: DTD is prohibited.\n");
  EXPECT_FALSE(net.Contacted());
}

TEST_F(XmlFiles, EntityExpansionBombIsNotExpanded) {
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lollollollollollollollollollol\">";
  std::string previous = "lol";
  // Each level refers ten times to the one before: lol1 stands for 10 copies of lol, lol2 for 100,
  // and lol9 for 10^9. The file itself stays small, so a limit on file size would not stop it.
  for (int i = 1; i <= 9; ++i) {
    const std::string name = "lol" + std::to_string(i);
    doc += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) doc += "&" + previous + ";";
    doc += "\">";
    previous = name;
  }
  doc += "]><lolz>&" + previous + ";</lolz>";
  write_bytes(Native(L"bomb.xml"), doc);
  MSXML6StoreSTL store;
  EXPECT_FALSE(store.LoadFromFile(Path(L"bomb.xml").c_str()));
}

// Has no target namespace, so it is added under the empty namespace name and describes a Timeouts
// element in no namespace with one integer Sleep.
const wchar_t* const kSchema =
    L"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    L"<xs:element name=\"Timeouts\"><xs:complexType><xs:sequence>"
    L"<xs:element name=\"Sleep\" type=\"xs:int\"/>"
    L"</xs:sequence></xs:complexType></xs:element></xs:schema>";

TEST(XmlSchemas, ValidateWithAndWithoutASchema) {
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(L"MSXML6StoreSTL", LogEntryError);
  MSXML6StoreSTL store;
  EXPECT_FALSE(store.AddSchema(L"", kSchema));  // no document
  ASSERT_TRUE(store.ParseXML(L"<Timeouts><Sleep>15</Sleep></Timeouts>"));
  EXPECT_FALSE(store.Validate());  // no schema
  EXPECT_FALSE(store.RemoveSchemas());
  ASSERT_TRUE(store.AddSchema(L"", kSchema));
  EXPECT_TRUE(store.Validate());
  // The refusals above, for a missing document or missing schema, report through the return value
  // and leave no error line.
  EXPECT_TRUE(log->Lines().empty());

  ASSERT_TRUE(store.SetContext(L"/Timeouts/Sleep"));
  ASSERT_TRUE(store.SetString(L"soon"));
  // Validation looks at the tree as it is now: the text parsed was valid, and the value set since
  // then is not an xs:int.
  EXPECT_FALSE(store.Validate());
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0].message.rfind(L"Parse error in line ", 0), 0u);
  EXPECT_NE(log->Lines()[0].message.find(L"soon"), std::wstring::npos) << log->Lines()[0].message;

  ASSERT_TRUE(store.RemoveSchemas());
  EXPECT_FALSE(store.Validate());
  // A new document drops the cache.
  ASSERT_TRUE(store.AddSchema(L"", kSchema));
  ASSERT_TRUE(store.ParseXML(L"<Timeouts><Sleep>1</Sleep></Timeouts>"));
  EXPECT_FALSE(store.Validate());
}

TEST(XmlSchemas, SchemaOfTheDocumentElementsNamespaceApplies) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(L"<t:Timeouts xmlns:t=\"urn:fv:types\"><t:Sleep>3</t:Sleep></t:Timeouts>"));
  // The qualified form puts the local element Sleep into the target namespace too. Without it
  // t:Sleep would not match the declaration.
  const std::wstring typed =
      L"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:fv:types\" "
      L"elementFormDefault=\"qualified\"><xs:element name=\"Timeouts\"><xs:complexType><xs:sequence>"
      L"<xs:element name=\"Sleep\" type=\"xs:int\"/></xs:sequence></xs:complexType></xs:element></xs:schema>";
  ASSERT_TRUE(store.AddSchema(L"", kSchema));
  // The schema is picked by namespace name, so one added for the empty name does not apply to a
  // document element in urn:fv:types.
  EXPECT_FALSE(store.Validate());  // no schema for urn:fv:types yet
  ASSERT_TRUE(store.AddSchema(L"urn:fv:types", typed.c_str()));
  EXPECT_TRUE(store.Validate());
}

TEST(XmlSchemas, BadSchemasAreRefusedAndNothingIsFetched) {
  ScopedCaptureLog log;
  CCaptureLog::SetFlags(L"MSXML6StoreSTL", LogEntryError);
  Listener net;
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.ParseXML(L"<Timeouts><Sleep>15</Sleep></Timeouts>"));
  // The schema element is never closed, so this fails as XML, with a line number. The include
  // further down is well-formed XML and fails later, as a schema, with another message prefix.
  EXPECT_FALSE(store.AddSchema(L"", L"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"));
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0].message.rfind(L"Parse error in line 1: ", 0), 0u);

  log->Clear();
  const std::wstring including = L"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"" +
                                 pal::from_utf8(net.Url("other.xsd")) + L"\"/></xs:schema>";
  EXPECT_FALSE(store.AddSchema(L"", including.c_str()));
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0].message.rfind(L"Parse error in XMLSchemaCache60: ", 0), 0u);
  EXPECT_FALSE(store.AddSchema(L"", L"<NotASchema/>"));
  EXPECT_FALSE(net.Contacted());
  // The document would satisfy kSchema, so failure here shows that none of the refused schemas
  // stayed in the store.
  EXPECT_FALSE(store.Validate());
}

}  // namespace
