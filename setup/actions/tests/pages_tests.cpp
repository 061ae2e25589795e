/*
 * Runs ShowInstallationPages on a product folder under the test root and checks which pages come
 * up and in what order. The presenter takes its answers from page-presenter.script, where each
 * line gives a page and the page to follow it, and leaves its record in page-presenter.log. A test
 * therefore writes pages and script first, calls Run, and reads the record back through Shown. The
 * last test needs no presenter: it calls the charset and title readers directly.
 */
#include <sstream>

#include "setup/actions/actions.h"
#include "setup/actions/tests/actions_fixture.h"

namespace kpxactions_test {
namespace {

// A product folder with a Drivers folder, its pages and the presenter's
// script; the pages that the presenter was asked to show.
class Pages : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    folder_ = Native(L"C:\\Program Files\\Corvantis\\FV7310");
    // Run passes this path; the pages lie one level higher, beside the Drivers folder.
    Write(folder_ + "/Drivers/FV7310.inf", "[Strings]\n");
  }
  void Page(const std::string& name, const std::string& bytes = "<html><title>Page</title></html>") {
    Write(folder_ + "/" + name, bytes);
  }
  static void Script(const std::string& text) { Write(fvtest::root() + "/page-presenter.script", text); }
  // The shown pages' file names, and the other lines of the record.
  std::vector<std::string> Shown(std::vector<std::string>* others = nullptr) {
    std::istringstream in(Slurp(fvtest::root() + "/page-presenter.log"));
    std::vector<std::string> shown;
    for (std::string line; std::getline(in, line);) {
      // A line such as "show C:\X\Second.htm|dialogHeight..." gives "Second.htm": the prefix of 5
      // characters goes, the path ends at '|', and the part after the last backslash is kept.
      // Without any backslash, npos + 1 wraps to 0 and the whole path is kept.
      if (line.rfind("show ", 0) == 0) {
        const std::string path = line.substr(5, line.find('|') - 5);
        shown.push_back(path.substr(path.find_last_of('\\') + 1));
      } else if (others) {
        others->push_back(line);
      }
    }
    return shown;
  }
  void Run() {
    // The tests call Run repeatedly, so the old record must go or Shown would count the pages of
    // earlier runs.
    std::filesystem::remove(fvtest::root() + "/page-presenter.log");
    ShowInstallationPages(L"C:\\Program Files\\Corvantis\\FV7310\\Drivers\\FV7310.inf");
  }
  std::string folder_;
};

TEST_F(Pages, EachPageNamesTheNextUntilOneNamesNone) {
  for (const char* name : {"InstallReference.htm", "Second.htm", "Third.htm"}) Page(name);
  // The empty answer for Third.htm is what ends this chain.
  Script("InstallReference.htm=Second.htm\nSecond.htm=Third.htm\nThird.htm=\n");
  Run();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"InstallReference.htm", "Second.htm", "Third.htm"}));
  EXPECT_NE(Slurp(fvtest::root() + "/page-presenter.log")
                .find("|dialogHeight: 550px; dialogWidth: 750px; help: no; scroll: no; status: no;"),
            std::string::npos);
  // A path without a Drivers folder shows nothing.
  std::filesystem::remove(fvtest::root() + "/page-presenter.log");
  ShowInstallationPages(L"C:\\Program Files\\Corvantis\\FV7310\\FV7310.inf");
  EXPECT_TRUE(Shown().empty());
}

TEST_F(Pages, OnlyBareNamesOfExistingPagesNotShownBeforeGoOn) {
  Page("InstallReference.htm");
  Page("Second.htm");
  // This page and Second.htm exist, so the answers that lead to them must be refused for their
  // form and not because the file is missing.
  Write(Native(L"C:\\Program Files\\Corvantis\\outside.htm"), "<title>x</title>");
  for (const char* answer : {"..\\outside.htm", "Drivers\\..\\Second.htm", "C:\\Windows\\x.htm", "Missing.htm",
                             "installreference.htm", "#"}) {
    // An answer that was followed would add a second name to the record, so one shown page means
    // that it was refused.
    Script(std::string("InstallReference.htm=") + answer + "\nSecond.htm=Second.htm\n");
    Run();
    EXPECT_EQ(Shown(), std::vector<std::string>{"InstallReference.htm"}) << answer;
  }
  // A page that names itself, or the chain's first page, ends the chain too.
  Script("InstallReference.htm=Second.htm\nSecond.htm=InstallReference.htm\n");
  Run();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"InstallReference.htm", "Second.htm"}));
}

TEST_F(Pages, TheChainEndsAfterItsLongestLength) {
  std::string script = "InstallReference.htm=P1.htm\n";
  Page("InstallReference.htm");
  // Makes P1 to P29, which with the first page gives 30 pages. P29 names P30, which does not
  // exist, so the test can meet the limit only while kMaxInstallationPages is at most 30.
  for (int i = 1; i < 30; ++i) {
    Page("P" + std::to_string(i) + ".htm");
    script += "P" + std::to_string(i) + ".htm=P" + std::to_string(i + 1) + ".htm\n";
  }
  Script(script);
  Run();
  EXPECT_EQ(Shown().size(), static_cast<std::size_t>(kMaxInstallationPages));
}

TEST_F(Pages, TitlesAreDecodedByTheirCharsetSoTheDialogIsFound) {
  // "Установка" in code page 1251, "Installation réussie" in 1252; line
  // feeds only in the first page.
  const std::string cyrillic = "\xD3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE0";
  Page("InstallReference.htm", "<html>\n<head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                               "charset=windows-1251\">\n<title>" + cyrillic + "</title></head>\n</html>\n");
  Page("Done.htm", "<html>\r\n<head><meta content=\"text/html; charset=windows-1252\">\r\n"
                   "<title>Installation r\xE9ussie</title>\r\n</head></html>\r\n");
  // The text after '|' is the page's title in UTF-8: byte D3 of code page 1251 is U+0423, written
  // D0 A3 here. Done.htm gives a title but no next page.
  Script("InstallReference.htm=Done.htm|\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0\n"
         "Done.htm=|Installation r\xC3\xA9ussie\n");
  Run();
  std::vector<std::string> others;
  EXPECT_EQ(Shown(&others), (std::vector<std::string>{"InstallReference.htm", "Done.htm"}));
  // A "topmost" line with the right title shows that the page's bytes were decoded by the charset
  // the page names, one code page for each page.
  EXPECT_EQ(others, (std::vector<std::string>{"topmost \xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0",
                                              "topmost Installation r\xC3\xA9ussie"}));
}

TEST(HtmlPages, CodePageAndTitleRules) {
  // The number after "windows-" counts with or without a closing quote; another charset, an empty
  // one or none gives 0.
  struct Case {
    std::string bytes;
    UINT codePage;
  } cases[] = {
      {"<meta charset=windows-1251\">", 1251},
      {"charset=windows-1252", 1252},
      {"CHARSET=windows-1251\"", 0},   // exact case only
      {"charset=utf-8\"", 0},
      {"charset=\"", 0},
      {"<title>no charset</title>", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetHtmlCodePage(c.bytes), c.codePage) << c.bytes;
  const std::string page = fvtest::root() + "/t.htm";
  // The upper-case tag is passed over and the spaces inside the title are kept.
  Write(page, "<TITLE>upper</TITLE><title> spaced </title>");
  EXPECT_EQ(GetHtmlTitle(pal::to_windows_path(page)), L" spaced ");
  Write(page, "<title>unterminated");
  EXPECT_EQ(GetHtmlTitle(pal::to_windows_path(page)), L"");
  EXPECT_EQ(GetHtmlTitle(L"C:\\missing.htm"), L"");
}

}  // namespace
}  // namespace kpxactions_test
