// The completion input dump: only under the debug switch, only into a private
// folder, and the table text in its fixed format.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ocr/manager/text/tests/table_fixture.h"

using namespace fvocr;
using namespace fvocr::testing;

namespace {

// Checks the dump of a completion job's input byte for byte. The format tests call WriteTableInfo
// on a temporary stream with a fixed time, so the clock has no part in the result. The switch
// tests start a job with or without FV_OCR_TABLE_DUMP_DIR set, or call DumpTableInput directly,
// and then look at buff.dat and info.dat on disk. Environment, working folder, page and job are
// process-wide, so what a test changes there must be put back before the next one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The hand-set time has to agree with the expected header: tm_year counts from 1900 and tm_mon
// from 0, so 126 and 11 give December 2026. tm_yday also counts from 0, so 27 December, the 361st
// day, is 360.
std::string info_text(const MRX_IMAGE& image, const MRX_TABLECTL* table) {
  std::tm when{};
  when.tm_year = 126, when.tm_mon = 11, when.tm_mday = 27, when.tm_hour = 13, when.tm_min = 5, when.tm_sec = 9;
  when.tm_wday = 0, when.tm_yday = 360;
  FILE* f = std::tmpfile();
  WriteTableInfo(f, image, table, when);
  // C requires a flush or a reposition between writing a stream and reading it; the rewind also
  // takes the reading back to the first byte.
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

const char* const kZero = "0x0000000000000000";

// Compares the whole text, so even a changed space fails. Line ends are relative to the table's
// origin: the line from x 10 to 310 at y 20 in a table at (10, 20) is printed as 0, 0 to 300, 0.
TEST(TableDump, TheTableTextKeepsItsFormat) {
  TestTable table(10, 20, 300, 200);
  table.hline(20, 10, 310);
  table.lines[0]->style = 1;
  table.lines[0]->width = 2;
  table.lines[0]->color = 0xFF00;
  table.record.co = 10000;
  table.record.si = -5;
  table.record.charSizeInTable = 42;
  MRX_IMAGE image{nullptr, 640, 480, 80, 0};
  std::string expected =
      "//############################################# \n"
      "//## AutoTableLineAdd 関数の入力情報 \n"
      "//## \n\n"
      "//############################################# \n"
      "//## デバッグ情報生成日付 \n"
      "//## Sun Dec 27 13:05:09 2026\n"
      "struct tm glb_debug_time = \n{\n"
      "\t(int)9, /*tm_sec*/\n\t(int)5, /*tm_min*/\n\t(int)13, /*tm_hour*/\n\t(int)27, /*tm_mday*/\n"
      "\t(int)11, /*tm_mon*/\n\t(int)126, /*tm_year*/\n\t(int)0, /*tm_wday*/\n\t(int)360, /*tm_yday*/\n"
      "\t(int)0, /*tm_isdst*/\n};\n\n"
      "//############################################# \n"
      "// 画像矩形の情報 \n"
      "int glb_width = 640, glb_height = 480, glb_byte_of_width = 80; \n\n"
      "/* 1 番目の水平線情報 */\n"
      "MRX_line Hline_001 =\n{\n"
      "\t(struct _MRX_VlineTable *)ZERO, /*norm_table1*/ \n"
      "\t(struct _MRX_VlineTable *)ZERO, /*norm_table2*/ \n"
      "\t(short)0, 0, /*x1, y1*/ \n"
      "\t(short)300, 0, /*x2, y2*/ \n"
      "\t(char)1, /*style*/ \n"
      "\t(char)2, /*width*/ \n"
      "\t(MRX_Cell*)ZERO, /*celldata*/ \n"
      "#ifdef\t_DATA_EXPAND_\n"
      "\t{ (char)0x00, (char)0x00 }, /*reserve*/ \n"
      "\t(long)0x0000FF00, /*color*/ \n"
      "#endif \n};\n\n"
      "/*##########################################################*/\n"
      "/* Hline_001 ～ Hline_001 を管理する構造体 */\n"
      "MRX_lineTable hltable_001 =\n{\n\t{\n"
      "\t\t(MRX_HlinePtr)&Hline_001, \n"
      "\t},\n\t(short)1, /*maxIndex*/\n\t(short)0 /*y*/\n};\n\n"
      "MRX_HlTables hltables =\n{\n\t{\n"
      "\t\t(MRX_HlineTablePtr)&hltable_001, \n"
      "\t},\n\t(short)1\n};\n\n"
      "MRX_VlTables vltables =\n{\n\t{\n\t},\n\t(short)0\n};\n\n"
      "MRX_TABLECTL glb_MRX_TABLECTL =\n{\n"
      "\t(MRX_VlTables*)&vltables, \n"
      "\t(MRX_HlTables*)&hltables, \n"
      "\t(short)10, (short)20, (short)300, (short)200, /*x0, y0, xl, yl*/ \n"
      "\t(long)10000, (long)-5, /*co, si (radian の10000倍)*/ \n"
      "\t(short)0, (short)0, /*xmid, ymid*/ \n"
      "\t(short)42, /*charSizeInTable*/ \n"
      "\t(short)0, /*alonelinenum*/ \n"
      "\t(MRX_AloneLine*)ZERO, /*aloneline*/ \n"
      "#ifdef HLINE_BLOCK_ALLOC\n"
      "\t(void*)ZERO, /*aloclist_top*/ \n"
      "\t(void*)ZERO, /*aloclist_cur*/ \n"
      "\t(void*)ZERO, /*block_head*/ \n"
      "\t(int)0x00000000, /*block_adr*/ \n"
      "#endif /*HLINE_BLOCK_ALLOC*/\n};\n\n";
  // Searching from the start each time comes to an end because the replacement does not contain
  // ZERO itself.
  for (std::size_t at; (at = expected.find("ZERO")) != std::string::npos;) expected.replace(at, 4, kZero);
  EXPECT_EQ(info_text(image, &table.record), to_sjis(expected.c_str()));
}

// hline opens a new line table when y changes, so the six lines make two tables of three.
// Numbering runs on between them: 1 to 3, then 4 to 6, which leaves 7 to 6 for the empty third.
TEST(TableDump, LinesAreNumberedAcrossTables) {
  TestTable table(0, 0, 300, 200);
  for (int y : {10, 50})
    for (int i = 0; i < 3; ++i) table.hline(y, i * 50, i * 50 + 40);
  // A third table without lines names the next number and the last one.
  table.hrows.push_back(std::make_unique<MRX_lineTable>());
  std::memset(table.hrows.back().get(), 0, sizeof(MRX_lineTable));
  // hline puts a line into each table it makes, so an empty one has to be hooked in by hand.
  table.h->table[table.h->count++] = table.hrows.back().get();
  MRX_IMAGE image{nullptr, 10, 10, 2, 0};
  const std::string text = info_text(image, &table.record);
  for (const char* piece : {"MRX_line Hline_001 =", "MRX_line Hline_006 =", "MRX_lineTable hltable_002 =",
                            "/* Hline_004 ～ Hline_006 を管理する構造体 */", "/* Hline_007 ～ Hline_006 を管理する構造体 */",
                            "\t\t(MRX_HlineTablePtr)&hltable_003, \n", "/* 6 番目の水平線情報 */"})
    EXPECT_NE(text.find(to_sjis(piece)), std::string::npos) << piece;
  EXPECT_EQ(text.find("Hline_000"), std::string::npos);
  const std::string null_table = info_text(image, nullptr);
  EXPECT_NE(null_table.find(to_sjis("// 表構造ポインタは NULL です。 \n")), std::string::npos);
  EXPECT_EQ(null_table.find("MRX_TABLECTL"), std::string::npos);
}

// The process id keeps parallel runs out of each other's folder. Tests within one process share
// the path, so TearDown deletes it, and it clears the variable so that later jobs do not go on
// dumping.
class DumpSwitch : public ::testing::Test {
 protected:
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("fv_dump_" + std::to_string(getpid()));
  void TearDown() override {
    unsetenv("FV_OCR_TABLE_DUMP_DIR");
    std::filesystem::remove_all(folder);
    MRX2AutoTableLineAddTerm();
  }
};

TEST_F(DumpSwitch, NoSwitchNoFiles) {
  TestPage page(64, 8);
  TestTable table(0, 0, 32, 4);
  // A marker file in the working folder does not switch the dump on.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::create_directories(folder);
  // With this as the working folder, a dump written to a relative path would land here and be
  // caught below.
  std::filesystem::current_path(folder);
  { std::ofstream(folder / "buff.dat") << "x"; }
  int rows = 0;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(folder / "info.dat"));
  EXPECT_EQ(read_file(folder / "buff.dat"), "x");
}

// The folder does not exist beforehand, so the dump has to create it. A row of 64 pixels takes (64
// + 15) / 16 * 2 = 8 bytes, so buff.dat is 8 rows of 8 bytes with no header.
TEST_F(DumpSwitch, TheSwitchWritesBothFilesPrivately) {
  TestPage page(64, 8);
  page.fill(3, 2, 20, 5);
  TestTable table(0, 0, 32, 4);
  setenv("FV_OCR_TABLE_DUMP_DIR", folder.c_str(), 1);
  int rows = 0;
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  const std::string raw = read_file(folder / "buff.dat");
  ASSERT_EQ(raw.size(), 8u * 8u);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), reinterpret_cast<const char*>(page_binary().data)));
  EXPECT_NE(read_file(folder / "info.dat").find("glb_width = 64, glb_height = 8, glb_byte_of_width = 8;"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // Octal 077 covers the group and other permission bits, so access is left to the owner alone.
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(stat((folder / "info.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Rewritten at the next start of a job.
  page.fill(0, 0, 63, 7);
  // The first job is still open and is replaced here. Comparing with exactly 64 bytes shows that
  // the file is rewritten, not appended to.
  ASSERT_EQ(MRX2AutoTableLineAddInit(&table.record, &rows), 0);
  EXPECT_EQ(read_file(folder / "buff.dat"), std::string(64, '\xFF'));
}

TEST_F(DumpSwitch, AFolderOpenToOthersIsNotUsed) {
  std::filesystem::create_directories(folder);
  chmod(folder.c_str(), 0777);
  MRX_IMAGE image{nullptr, 8, 1, 2, 0};
  EXPECT_EQ(DumpTableInput(folder.c_str(), image, nullptr), 1);
  EXPECT_FALSE(std::filesystem::exists(folder / "info.dat"));
  // A link in place of the file is not followed.
  chmod(folder.c_str(), 0700);
  // The link's target does not exist, so writing through the link would create it and the last
  // check would see it. The folder is private by now, so its mode no longer explains the refusal.
  std::filesystem::create_symlink(folder / "elsewhere", folder / "info.dat");
  EXPECT_EQ(DumpTableInput(folder.c_str(), image, nullptr), 1);
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

}  // namespace
