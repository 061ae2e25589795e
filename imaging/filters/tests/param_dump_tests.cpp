// The parameter dumps (Shift_JIS text with CR LF line ends), their files and
// counter, the binary parameter file and the BMP export.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/filters/debug_export.h"
#include "imaging/filters/param_dump.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tuning.h"
#include "pal/base/utf.h"
#include "pal/paths/paths.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using fvtest_img::TestPage;

// Binary mode keeps the CR LF pairs that the tests compare. A file that cannot be opened reads as
// an empty string, so a missing file shows up as a difference in content.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Dump names carry the time to the second, so a frozen clock makes them predictable and forces two
// dumps into the same second, where only the counter tells them apart.
std::time_t fixed_time() { return 1798112044; }  // one second, every call

// Runs the dump code with a frozen clock. No dump folder is configured until a test calls
// configure(), so the tests that only build text write no dump files.
class ParamDumps : public fvtest_img::ImagingTest {
 protected:
  void SetUp() override {
    ImagingTest::SetUp();
    fvimg::dump_clock() = fixed_time;
    dump_folder = pal::to_native_path(L"C:\\dump");
  }
  void TearDown() override {
    // The clock is a hook shared by the whole process, so it must be put back or later tests would
    // keep running at the frozen time.
    fvimg::dump_clock() = [] { return std::time(nullptr); };
    ImagingTest::TearDown();
  }
  // The tuning file names the dump folder; the folder itself may or may not
  // exist.
  void configure(bool folder_exists) {
    const std::string ini = pal::to_native_path(fvimg::tuning::file_path());
    fs::create_directories(fs::path(ini).parent_path());
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before the code under test reads them.
    std::ofstream(ini, std::ios::binary) << "[ImgFlt]\r\noutputDir=C:\\dump\r\n";
    if (folder_exists) fs::create_directories(dump_folder);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code error;
    // The error code turns a missing folder into an empty list instead of an exception. Directory
    // order is unspecified, hence the sort below.
    for (const auto& entry : fs::directory_iterator(dump_folder, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Builds the time part of a dump name the way the tests expect it. It uses local time like the
  // dump does, so the names match in whatever time zone the tests run; underscores replace the
  // colons that Windows does not allow in file names.
  std::string stamp() const {
    const std::time_t t = fixed_time();
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d-%m-%Y %H_%M_%S", &local);
    return text;
  }

  std::string dump_folder;
};

// Compares the complete text, so a changed space, tab or line end fails here. Records left unset
// in ParamDump print nothing, which is why only two blocks are expected.
TEST_F(ParamDumps, GoldenBlocksInShiftJisWithCrLf) {
  QDL_IMG_INF image{};
  // Not a real address: the dump may print the pointer but must not read through it. The same goes
  // for hOutBuff below.
  image.pOrgImg = reinterpret_cast<void*>(0x1234);
  image.dwWidth = 640;
  image.dwHeight = 480;
  image.bitsPixel = 24;
  image.dataDIB = 1;
  image.dataUpDown = 1;
  image.orderRGB = 1;
  image.inLineAlign = 16;
  image.outLineAlign = 32;
  image.outBuffKind = 1;
  image.hOutBuff = reinterpret_cast<void*>(0xabc0);
  image.imgDpiX = 300;
  image.imgDpiY = 600;
  // Filled by position, in the order of the lines expected below: type 2 prints as T1B2, angle
  // codes 1 and 3 as 90 and 270 degrees, and 7 is no known interval colour, so it is reported as
  // an error with its number.
  QDL_COMPO_INF compo{2, 7, 12, 1, 3, 2970, 4200, 1, 0};
  fvimg::ParamDump records;
  records.images[0] = &image;
  records.compo = &compo;
  // The literals are split after the hex escapes because an escape takes in as many hex digits as
  // follow. Without the break, the A after \x98 would become part of the escape; in Shift_JIS the
  // second byte of a character can be a plain ASCII letter.
  const std::string expected =
      "<<< QDL_IMG_INF [0] (\x89""\xE6""\x91""\x9C""\x8A""\xD6""\x98""A\x8F""\xEE""\x95""\xF1"") >>>\r\n"
      "\tpOrgImg[IN/OUT], 0x1234 \r\n"
      "\tdwWidth[IN/OUT], 640 \r\n"
      "\tdwHeight[IN/OUT], 480 \r\n"
      "\tbitsPixel[IN/OUT],IMG_FLT_BITSPIXEL24 \r\n"
      "\tdataDIB[IN],IMG_FLT_ON \r\n"
      "\tdataUpDown[IN],IMG_FLT_UPDOWN_TURNOVER \r\n"
      "\torderRGB[IN],IMG_FLT_COLOR_BGR \r\n"
      "\tinLineAlign[IN],IMG_FLT_MEM_BNDRY16(\x96""\xA2""\x91""\xCE""\x89""\x9E"") \r\n"
      "\toutLineAlign[IN],IMG_FLT_MEM_BNDRY32 \r\n"
      "\toutBuffKind[OUT],IMG_FLT_MEMAREA_NEW(hOutBuf\x82""\xD6""\x8D""X\x90""V) \r\n"
      "\thOutBuff[OUT](\x97""L\x8C""\xF8""\x8E""\x9E""\x82""\xCC""\x82""\xDD""), 0xabc0 \r\n"
      "\timgDpiX[IN], 300 \r\n"
      "\timgDpiY[IN], 600 \r\n"
      "\r\n"
      "<<< QDL_COMPO_INF (\x97""\xBC""\x96""\xCA""\x8D""\x87""\x90""\xAC""\x8F""\xEE""\x95""\xF1"") >>>\r\n"
      "\ttype[IN],IMG_FLT_COMP_T1B2 \r\n"
      "\tintvlColor, ???? intvlColor error ????, 7 \r\n"
      "\tinterval(pixel)[IN], 12 \r\n"
      "\trotAngle1[IN],IMG_FLT_ANGLE_90 \r\n"
      "\trotAngle2[IN],IMG_FLT_ANGLE_270 \r\n"
      "\tmaxWidth(mm\x81""~10)[IN], 2970 \r\n"
      "\tmaxHeight(mm\x81""~10)[IN], 4200 \r\n"
      "\tbySize[IN],IMG_FLT_ON \r\n";
  EXPECT_EQ(fvimg::param_dump_text(records), expected);
}

// Picks single lines out of a large record: known values print by name, unknown ones as an error
// line with the number, and a few have special texts, such as contrast 0, which prints as nothing.
TEST_F(ParamDumps, ParameterLinesNameTheirValuesOrReportThem) {
  QDL_IMG_FILTER_PARAM p = fvtest_img::plain_params(11);
  p.deskew = 1;
  p.deskewAngle = 0.5;
  p.crop = 3;
  p.rotAngle = 9000;
  for (int i = 0; i < 256; ++i) p.gamma_r[i] = static_cast<std::uint8_t>(i);
  p.contrast = 0;
  p.bright = 140;
  p.scannerID = 7;
  p.oldSpecInfo.wLineLoc = 2;
  p.subArea2.threshold = 0;
  char text[] = "Approved";
  char face[] = "DejaVu Sans Mono";
  p.SuperImpose.string = text;
  p.SuperImpose.fontName = face;
  // The colour is stored blue first but printed red first, so 1, 0, 3 in memory appears as 3, 0, 1
  // in the dump.
  p.SuperImpose.fontColor[0] = 1;  // blue
  p.SuperImpose.fontColor[2] = 3;  // red
  p.SuperImpose.drawMode = 9;
  // Only the first three bytes of the table are expected in the dump, in the order clamp, m, n.
  std::uint8_t dth[40] = {7, 8, 9};
  p.pDthPrmTbl = dth;
  fvimg::ParamDump records;
  records.params[1] = &p;
  const std::string dump = fvimg::param_dump_text(records);
  const char* lines[] = {
      "<<< QDL_IMG_FILTER_PARAM [1] (\x89\xE6\x91\x9C\x95\xD2\x8F\x57\x83\x70\x83\x89\x83\x81\x81\x5B\x83\x5E) >>>\r\n",
      "\tverNo[IN], 11 \r\n",
      "\tdeskew[IN],IMG_FLT_ON \r\n",
      "\tdeskewAngle[IN/OUT], 0.500000 \r\n",
      "\tcrop, ???? crop error ????, 3 \r\n",
      "\trotAngle(0\x81\x60" "35999)[IN], 9000 \r\n",
      "\tgamma_r[IN],\r\n  0,  1,  2,  3,  4,  5,  6,  7,\r\n  8,",
      "248,249,250,251,252,253,254,255,\r\n\tgamma_g[IN],\r\n",
      "\tbinaryMode[IN],IMG_FLT_BINARY_OFF \r\n",
      "\tbright[IN], 140 \r\n",
      "\tcontrast[IN],nothing \r\n",
      "$$$$ subArea2[IN] $$$$\r\n\t,\tenable[IN],IMG_FLT_OFF \r\n",
      "\t,\tgamma_s(It is not used)[IN],\r\n\t,  0,",
      "\t,\tthreshold[IN],\x95\x73\x92\xE8\x92\x6C \r\n",
      "\tscannerID, ???? scannerID error ????, 7 \r\n",
      "\twLineLoc, ???? wLineLoc error ????, 2 \r\n",
      "\t,\t++++ SuperImpose ++++ [IN] \r\n\t,\tstring[IN], Approved \r\n",
      "\t,\tfontName[IN], DejaVu Sans Mono \r\n\t,\tfontColor(r g b)[IN], 3, 0, 1 \r\n",
      "\t,\tSubAreaDrawMode, ???? drawMode error ????, 9 \r\n",
      "\tpDthPrmTbl(clamp, m, n)[IN], 7, 8, 9 \r\n",
      "\tholeRemoval[IN],IMG_FLT_OFF \r\n",
  };
  for (const char* line : lines) EXPECT_NE(dump.find(line), std::string::npos) << line;
  // Two CRs in a row would mean that the line ends had been translated a second time on the way
  // out.
  EXPECT_EQ(dump.find("\r\r"), std::string::npos);
  EXPECT_EQ(dump.find("cropMargin"), std::string::npos) << "fields after holeRemoval are not dumped";
  // The dump record holds a pointer to p, so these changes show in the next dump without setting
  // it up again.
  p.pDthPrmTbl = nullptr;
  p.SuperImpose.string = nullptr;
  const std::string without = fvimg::param_dump_text(records);
  EXPECT_NE(without.find("\tpDthPrmTbl[IN], NULL \r\n"), std::string::npos);
  EXPECT_NE(without.find("\t,\tstring[IN], NULL \r\n"), std::string::npos);
}

TEST_F(ParamDumps, ColourIndexRecordShowsOnlyTheLibrarysOwnRectangles) {
  CIM_INFO cim{};
  cim.mngKind = 2;
  cim.outJudgedClNo = -1;
  cim.exceptRect = {1, 2, 3, 4};
  // A count of 1 makes sure that the NULL expected below comes from the check on the pointer and
  // not from an empty list.
  cim.outRectNum = 1;
  IMG_FLT_RECT foreign{9, 9, 9, 9};
  cim.pOutRect = &foreign;  // not a block of the library: not read
  fvimg::ParamDump records;
  records.cims[2] = &cim;
  std::string dump = fvimg::param_dump_text(records);
  EXPECT_NE(dump.find("\tmngKind[IN],\x90\x46\x92\x8A\x8F\x6F \r\n"), std::string::npos);
  EXPECT_NE(dump.find("\toutJudgedClNo[OUT], -1 \r\n"), std::string::npos);
  // The rectangle is stored as left, top, right, bottom and printed as top, bottom, left, right,
  // so 1, 2, 3, 4 becomes 2, 4, 1, 3.
  EXPECT_NE(dump.find("\texceptRect(t_b_l_r)[IN],\x81\x40" "2,4,1,3 \r\n"), std::string::npos);
  EXPECT_NE(dump.find("\tpOutRect(t_b_l_r)[OUT],  NULL \r\n"), std::string::npos);

  // The same field now points into a locked global memory block, which the dump does accept and
  // read. The block has to stay locked until the dump is done, because the pointer is only valid
  // that long.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(IMG_FLT_RECT));
  cim.pOutRect = static_cast<IMG_FLT_RECT*>(GlobalLock(block));
  *cim.pOutRect = {10, 20, 30, 40};
  dump = fvimg::param_dump_text(records);
  EXPECT_NE(dump.find("\tpOutRect(t_b_l_r)[OUT],\x81\x40" "20,40,10,30 \r\n"), std::string::npos);
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST_F(ParamDumps, StartAndEndFilesShareTheirStampAndTheCounterMovesOn) {
  configure(true);
  QDL_IMG_FILTER_PARAM p = fvtest_img::plain_params();
  fvimg::ParamDump first;
  first.params[0] = &p;
  fvimg::ParamDumpOutput(first, "OztExecute", 0);
  // State 1 records that a start file was written; it is what later allows the matching end file.
  EXPECT_EQ(first.state, 1);
  fvimg::ParamDump second;
  second.params[0] = &p;
  fvimg::ParamDumpOutput(second, "OztExecute", 0);  // the same second
  // The end file reuses the number of its own start file, 00001, instead of taking a new one, so
  // the two can be paired by name.
  fvimg::ParamDumpOutput(second, "OztExecute", 1);
  const std::string s = stamp();
  // In sorted order, so (End) comes before (Start) for the same number.
  const std::vector<std::string> expected = {"OztExecute" + s + "[00000](Start).csv",
                                             "OztExecute" + s + "[00001](End).csv",
                                             "OztExecute" + s + "[00001](Start).csv"};
  EXPECT_EQ(files(), expected);
  const std::string start = read_file(fs::path(dump_folder) / expected[2]);
  EXPECT_EQ(start, fvimg::param_dump_text(second));
  struct stat st {};
  ASSERT_EQ(::stat((fs::path(dump_folder) / expected[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by its owner alone";
}

TEST_F(ParamDumps, NoFolderNoFileAndNoEndFile) {
  fvimg::ParamDump records;
  fvimg::ParamDumpOutput(records, "OztMulti", 0);
  EXPECT_EQ(records.state, 0) << "no tuning file";
  configure(false);
  fvimg::ParamDumpOutput(records, "OztMulti", 0);
  EXPECT_EQ(records.state, 0);
  // No start file was written, so the state is still 0 and the end call must write nothing either.
  // The dump code must not create the missing folder at any point.
  fvimg::ParamDumpOutput(records, "OztMulti", 1);
  EXPECT_FALSE(fs::exists(dump_folder));
}

TEST_F(ParamDumps, APlantedLinkIsNeverFollowed) {
  configure(true);
  const fs::path target = fs::path(dump_folder).parent_path() / "elsewhere.txt";
  std::ofstream(target) << "keep";
  // The link has the very name the first attempt would use. An existing name counts as taken even
  // when it is a link, so the dump moves on to 00001 and the link's target keeps its text.
  fs::create_symlink(target, fs::path(dump_folder) / ("OztPlural" + stamp() + "[00000](Start).csv"));
  fvimg::ParamDump records;
  fvimg::ParamDumpOutput(records, "OztPlural", 0);
  EXPECT_EQ(records.state, 1);
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(fs::exists(fs::path(dump_folder) / ("OztPlural" + stamp() + "[00001](Start).csv")));
}

// Goes through the library's execute entry instead of calling the dump functions. The clock is not
// frozen here, so the test looks at parts of the file names and not at whole names.
class DumpedExecute : public fvtest_img::LibraryTest {};

TEST_F(DumpedExecute, AFailedCallLeavesAStartFileWithoutAnEndFile) {
  const std::string ini = pal::to_native_path(fvimg::tuning::file_path());
  fs::create_directories(fs::path(ini).parent_path());
  // The folder ends in a backslash here, unlike in configure(); both spellings have to work.
  std::ofstream(ini, std::ios::binary) << "[ImgFlt]\r\noutputDir=C:\\dump\\\r\n";
  const std::string folder = pal::to_native_path(L"C:\\dump");
  fs::create_directories(folder);
  TestPage page(16, 16, 8);
  QDL_IMG_FILTER_PARAM p = fvtest_img::plain_params();
  ASSERT_EQ(api_.execute(&page.info, &p), 0);
  // The first call leaves a start and an end file. This one fails after its start file is written,
  // which gives two starts and one end in total.
  p.binaryMode = 7;  // no such binarisation
  p.mtf = IMG_FLT_MTF_LOW;
  EXPECT_NE(api_.execute(&page.info, &p), 0);
  int starts = 0, ends = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(name.rfind("OztExecute", 0), 0u) << name;
    starts += name.find("(Start)") != std::string::npos;
    ends += name.find("(End)") != std::string::npos;
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(ends, 1);
}

// Pins the layout that readers of the file depend on: a 64-byte heading, the image record at 64,
// the parameters at 176, then from 2312 a flag and the two imprint texts, each after its length,
// and last a flag and the 488-byte colour-index record.
TEST_F(ParamDumps, BinaryParameterFileKeepsItsOffsets) {
  const std::string path = pal::to_native_path(L"C:\\params.bin");
  fs::create_directories(fs::path(path).parent_path());
  QDL_IMG_FILTER_PARAM p = fvtest_img::plain_params(10);
  char text[] = "ABC";
  char face[] = "Mono";
  p.SuperImpose.string = text;
  p.SuperImpose.fontName = face;
  CIM_INFO cim{};
  cim.mngKind = 4;
  cim.jdgValidPixel = 77;
  ASSERT_EQ(fvimg::ExportWriteFilterParam("C:\\params.bin", nullptr, &p, &cim), 1);
  const std::string file = read_file(path);
  ASSERT_EQ(file.size(), 2328u + 3 + 4 + 488);
  EXPECT_EQ(file.substr(0, 15), std::string("QdlImgFlt_Data\0", 15));
  EXPECT_EQ(file.substr(14, 50), std::string(50, '\0'));
  // Without an image the record's 112 bytes are still written, as zeros apart from a single 1 at
  // offset 18.
  for (std::size_t i = 64; i < 176; ++i) EXPECT_EQ(file[i], i == 64 + 18 ? 1 : 0) << i;
  EXPECT_EQ(std::memcmp(file.data() + 176, &p, sizeof p), 0);
  // Copies the bytes because the texts have no padding: after the 3 bytes of ABC the next length
  // sits at the odd offset 2323.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u32(2312), 1u);
  EXPECT_EQ(u32(2316), 3u);
  EXPECT_EQ(file.substr(2320, 3), "ABC");
  EXPECT_EQ(u32(2323), 4u);
  EXPECT_EQ(file.substr(2327, 4), "Mono");
  EXPECT_EQ(u32(2331), 1u);
  EXPECT_EQ(std::memcmp(file.data() + 2335, &cim, sizeof cim), 0);

  TestPage page(8, 8, 8, true);
  p.SuperImpose.string = nullptr;
  p.SuperImpose.fontName = nullptr;
  ASSERT_EQ(fvimg::ExportWriteFilterParam("C:\\params.bin", &page.info, &p, nullptr), 1);
  const std::string second = read_file(path);
  // The size shrinks only by the two texts, 3 + 4 bytes. The colour-index block keeps its 488
  // bytes although no record was passed, and its flag is 0.
  ASSERT_EQ(second.size(), 2328u + 488);
  QDL_IMG_INF written;
  std::memcpy(&written, second.data() + 64, sizeof written);
  EXPECT_EQ(written.dataUpDown, 1);
  EXPECT_EQ(written.pOrgImg, page.info.pOrgImg);
  EXPECT_EQ(page.info.dataUpDown, IMG_FLT_UPDOWN_TURNOVER) << "the caller's record is left as it was";
  EXPECT_EQ(second.substr(2312, 16), std::string(16, '\0'));
  // The parameter record is the one that must be given; without it the export reports 0.
  EXPECT_EQ(fvimg::ExportWriteFilterParam("C:\\params.bin", nullptr, nullptr, nullptr), 0);
}

TEST_F(ParamDumps, BmpExportClearsPaddingInTheFileOnly) {
  TestPage page(100, 3, 1);
  // Fills whole lines including the padding, with 0xFF, 0xFE and 0xFD, so that both the order of
  // the lines and the cleared padding can be seen in the file.
  for (std::uint32_t y = 0; y < 3; ++y) std::memset(page.pixels() + y * page.stride(), 0xFF - y, page.stride());
  page.info.imgDpiX = 300;
  page.info.imgDpiY = 200;
  const std::vector<std::byte> before = page.block;
  const std::string path = pal::to_native_path(L"C:\\page.bmp");
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(fvimg::ExportMyWriteImage(&page.info, "C:\\page.bmp", nullptr, 1), 1);
  EXPECT_EQ(page.block, before) << "the export works on a copy";
  const std::string file = read_file(path);
  // Two palette entries of 4 bytes, and 100 bits rounded up to a multiple of 4 bytes. The two
  // headers take 14 + 40 = 54 bytes, so the pixels start at 62 and the file has 110 bytes.
  const std::size_t palette = 8, stride = 16;
  ASSERT_EQ(file.size(), 54 + palette + 3 * stride);
  EXPECT_EQ(file.substr(0, 2), "BM");
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u32(2), 54 + palette + 3 * stride);
  EXPECT_EQ(u32(6), 0u);
  EXPECT_EQ(u32(10), 54 + palette);
  // 300 / 0.0254 = 11811.02 pixels per metre; the 200 dpi below give 7874.
  EXPECT_EQ(u32(14 + 24), 11811u);  // biXPelsPerMeter of 300 dpi
  EXPECT_EQ(u32(14 + 28), 7874u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string line = file.substr(54 + palette + i * stride, stride);
    const char fill = static_cast<char>(0xFF - (2 - i));  // reversed
    EXPECT_EQ(line.substr(0, 12), std::string(12, fill)) << i;
    // 100 pixels fill 12 bytes and 4 bits, so only the upper half of byte 12 belongs to the image.
    EXPECT_EQ(static_cast<unsigned char>(line[12]), static_cast<unsigned char>(fill) & 0xF0) << i;
    EXPECT_EQ(line.substr(13), std::string(3, '\0')) << "28 padding bits cleared";
  }
  EXPECT_EQ(fvimg::ExportMyWriteImage(&page.info, "C:\\no-such-folder\\page.bmp", nullptr, 0), 0);
}

TEST_F(ParamDumps, FlipExportReversesTheLines) {
  HMODULE library = LoadLibraryW(L"FvImgPro.dll");
  ASSERT_NE(library, nullptr);
  // Looks the function up by name, which also proves that the library exports it. The type comes
  // from the header's declaration, so the call cannot drift from the real signature.
  auto flip = reinterpret_cast<decltype(&ImgFltReversUpBottom)>(GetProcAddress(library, "ImgFltReversUpBottom"));
  ASSERT_NE(flip, nullptr);
  // An odd number of lines leaves the middle one in place, and 9 bytes per line do not fill a
  // 4-byte boundary, so whole padded lines have to be exchanged.
  TestPage page(9, 5, 8);
  const auto before = page.pixel_bytes();
  ASSERT_EQ(flip(&page.info), 0);
  EXPECT_EQ(page.pixel_bytes(), fvtest_img::reversed_lines(before, page.stride()));
  EXPECT_EQ(flip(nullptr), IMG_FLT_RC_RECORD);
  EXPECT_TRUE(FreeLibrary(library));
}

}  // namespace
