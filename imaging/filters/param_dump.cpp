/*
 * Turns the records of one execute call into labelled text and stores it as a file before and
 * after the pipeline. param_dump_text walks the slots of a ParamDump in a fixed order and passes
 * the filled ones to the dump functions, which append to one Dump buffer; ParamDumpOutput then
 * writes that text to the tuning folder through write_file. The phase 0 call must come first: it
 * finds a free name, keeps the stamp in the records and sets state to 1. The later call does
 * nothing without that state and reuses the stamp, so the two files pair up by name.
 */
#include "imaging/filters/param_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "imaging/filters/tuning.h"
#include "pal/base/utf.h"
#include "pal/globalmem/globalmem.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/text/codepage.h"

namespace fvimg {

namespace {

constexpr UINT kDumpCodePage = 932;
// The longest caller text (imprint string, face name) a dump shows.
constexpr std::size_t kTextLimit = 1024;

using Names = std::initializer_list<std::pair<int, const char*>>;

// An initializer_list only refers to its array. The lists at this level keep theirs for the whole
// run, but a list written inside a call is gone when that call's statement ends, so the functions
// that take Names must not store it.
const Names kSwitch = {{0, "IMG_FLT_OFF"}, {1, "IMG_FLT_ON"}};
const Names kAngles = {{0, "IMG_FLT_ANGLE_0"}, {1, "IMG_FLT_ANGLE_90"}, {2, "IMG_FLT_ANGLE_180"},
                       {3, "IMG_FLT_ANGLE_270"}};
const Names kCompColor = {{0, "IMG_FLT_COMP_BLACK"}, {1, "IMG_FLT_COMP_WHITE"}};
const Names kHalftone = {{0, "IMG_FLT_ERRDFSN"}, {1, "IMG_FLT_BDITHER64"}, {2, "IMG_FLT_BDITHER16"},
                         {3, "IMG_FLT_DOT45"},   {4, "IMG_FLT_DOT0"},      {5, "IMG_FLT_CUSTOM_DITHER"}};
// The scanner models behind the scannerID values that have names.
const Names kScanners = {{0, "FV_MODEL_3100"},  {1, "FV_MODEL_3200"},  {2, "FV_MODEL_4100"},  {3, "FV_MODEL_4200"},
                         {4, "FV_MODEL_5100"},  {5, "FV_MODEL_5200"},  {6, "FV_MODEL_5300"},  {9, "FV_MODEL_7110"},
                         {10, "FV_MODEL_7210"}, {11, "FV_MODEL_7310"}, {12, "FV_MODEL_7410"}};

// The dump text being built: the format strings are written in UTF-8 here
// and go out in Shift_JIS; "\n" goes out as CR LF, as a text file writes it.
class Dump {
 public:
  // Goes from UTF-8 through wide characters to code page 932, then through raw for the line ends.
  // Bytes that are already in the caller's encoding belong in raw, because this conversion would
  // misread them.
  void text(std::string_view utf8) {
    const auto bytes = pal::wide_to_multibyte(kDumpCodePage, pal::from_utf8(std::string(utf8)));
    // When the conversion gives no result the UTF-8 bytes go out as they are, so the line is kept
    // in the dump.
    raw(bytes ? *bytes : std::string(utf8));
  }
  void raw(std::string_view bytes) {
    for (char c : bytes) {
      // Looking at single bytes is enough here: the second byte of a Shift_JIS character is 0x40
      // or higher, so it cannot be mistaken for a line feed.
      if (c == '\n') out_ += '\r';
      out_ += c;
    }
  }
  // The attribute lets the compiler check the arguments against the format. The hidden this counts
  // as argument 1, hence 2 for the format and 3 for the first value.
  __attribute__((format(printf, 2, 3))) void f(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the full line would have had, or a negative number on failure.
    // A line of 600 bytes returns 600 while the buffer holds 511 and the terminator, so the length
    // is clamped to 511; a failed format adds nothing.
    if (n > 0) text(std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
  }

  // Lines of a record: `prefix` starts each ("\t", or "\t,\t" inside a
  // sub-record).
  void number(const char* label, long long value) { f("%s%s, %lld \n", prefix, label, value); }
  void pair(const char* label, long long a, long long b) { f("%s%s, %lld, %lld \n", prefix, label, a, b); }
  // Prints the address alone; the memory behind it is not read.
  void pointer(const char* label, const void* value) { f("%s%s, %p \n", prefix, label, value); }
  void real(const char* label, double value) { f("%s%s, %f \n", prefix, label, value); }
  // A value by its name, or the error line of the field.
  void named(const char* label, int value, const Names& names, const char* error = nullptr,
             const char* field = nullptr) {
    // The first entry with the value wins and ends the call, so one field gives one line. A value
    // outside the list falls through to the error line, where the number itself is kept.
    for (const auto& [v, name] : names) {
      if (v == value) return f("%s%s,%s \n", prefix, label, name);
    }
    // Cuts the label at its first bracket or parenthesis: "rotKind[IN]" becomes "rotKind". A label
    // with neither is taken whole.
    const std::string stripped(label, std::strcspn(label, "[("));
    const std::string shown = field ? field : stripped;
    f("%s%s, ???? %s error ????, %d \n", prefix, error ? error : shown.c_str(), shown.c_str(), value);
  }
  // Accepts exactly 0 and 1. Other values, even non-zero ones, get the error line, so a field with
  // further settings needs its own list through named.
  void onoff(const char* label, int value, const char* error = nullptr, const char* field = nullptr) {
    named(label, value, kSwitch, error, field);
  }
  // A value whose 0 means "not set".
  void or_unset(const char* label, int value, const char* unset) {
    if (value == 0) return f("%s%s,%s \n", prefix, label, unset);
    number(label, value);
  }
  // 256 values, eight a line, each line started by `lead`.
  void table(const char* label, const std::uint8_t* values, const char* lead) {
    // The label ends without a line break, so `lead` has to bring one. It is written before values
    // 0, 8, 16 and so on up to 248, which gives 32 rows, and the closing break ends the last of
    // them.
    f("%s%s,", prefix, label);
    for (int i = 0; i < 256; ++i) {
      if (i % 8 == 0) text(lead);
      f("%3d,", values[i]);
    }
    text("\n");
  }
  // A caller's text, as its bytes, at most kTextLimit of them.
  void caller_text(const char* label, const char* value) {
    // The value bypasses f and text: f would cut the line at 511 bytes, below kTextLimit, and text
    // would convert bytes that are not known to be UTF-8.
    f("%s%s, ", prefix, label);
    if (value) {
      // strnlen looks at no more than kTextLimit bytes, so a string of 3000 bytes shows its first
      // 1024 and a missing terminator does not carry the read further.
      raw(std::string_view(value, strnlen(value, kTextLimit)));
    } else {
      text("NULL");
    }
    text(" \n");
  }

  // Shared by the line functions above and changed from outside. Whoever sets it for a sub-record
  // must set it back to "\t", or the following fields of the outer record are indented as if they
  // belonged to the sub-record. Lines written directly with f or text carry their own tabs and
  // ignore it.
  const char* prefix = "\t";
  // A reference into this object; take a copy before the Dump goes out of scope.
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// Describes the image without touching its pixels: the buffer and the output handle are shown as
// addresses. The slot number goes into the heading so that a lone second image is still recognised
// as [1].
void dump_image(Dump& d, const QDL_IMG_INF& r, int slot) {
  d.f("<<< QDL_IMG_INF [%d] (画像関連情報) >>>\n", slot);
  d.pointer("pOrgImg[IN/OUT]", r.pOrgImg);
  d.number("dwWidth[IN/OUT]", static_cast<int>(r.dwWidth));
  d.number("dwHeight[IN/OUT]", static_cast<int>(r.dwHeight));
  d.named("bitsPixel[IN/OUT]", r.bitsPixel,
          {{1, "IMG_FLT_BITSPIXEL1"}, {4, "IMG_FLT_BITSPIXEL4"}, {8, "IMG_FLT_BITSPIXEL8"}, {24, "IMG_FLT_BITSPIXEL24"}});
  d.named("dataDIB[IN]", r.dataDIB, {{0, "IMG_FLT_OFF(未対応)"}, {1, "IMG_FLT_ON"}});
  d.named("dataUpDown[IN]", r.dataUpDown, {{0, "IMG_FLT_UPDOWN_NORMAL"}, {1, "IMG_FLT_UPDOWN_TURNOVER"}});
  d.named("orderRGB[IN]", r.orderRGB, {{0, "IMG_FLT_COLOR_RGB"}, {1, "IMG_FLT_COLOR_BGR"}, {2, "IMG_FLT_COLOR_YCC"}});
  // Kept in a local because two fields use it; the list lives until the function returns, which
  // covers both calls.
  const Names align = {{16, "IMG_FLT_MEM_BNDRY16(未対応)"}, {32, "IMG_FLT_MEM_BNDRY32"}};
  d.named("inLineAlign[IN]", r.inLineAlign, align);
  d.named("outLineAlign[IN]", r.outLineAlign, align);
  d.named("outBuffKind[OUT]", r.outBuffKind,
          {{0, "IMG_FLT_MEMAREA_ORGN(pOrgImgへ更新)"}, {1, "IMG_FLT_MEMAREA_NEW(hOutBufへ更新)"}});
  d.pointer("hOutBuff[OUT](有効時のみ)", r.hOutBuff);
  d.number("imgDpiX[IN]", static_cast<int>(r.imgDpiX));
  d.number("imgDpiY[IN]", static_cast<int>(r.imgDpiY));
  d.text("\n");
}

// Writes one of the three areas one level deeper than its parent record. The error names carry
// "SubArea" because the page record has fields of the same name, such as binaryMode, and a bad
// value must be traceable to the right one.
void dump_sub_area(Dump& d, const IMG_FLT_SUBAREA& a, int number) {
  d.f("$$$$ subArea%d[IN] $$$$\n", number);
  d.prefix = "\t,\t";
  d.onoff("enable[IN]", a.enable, "SunAreaEnable", "enable");
  d.number("dwLeft[IN]", static_cast<int>(a.dwLeft));
  d.number("dwTop[IN]", static_cast<int>(a.dwTop));
  d.number("dwWidth[IN]", static_cast<int>(a.dwWidth));
  d.number("dwHeight[IN]", static_cast<int>(a.dwHeight));
  // Just the low byte is judged, as in ImgFltCheckBinaryParam: 0x0101 counts as 1 and prints as
  // on.
  d.onoff("gamma(it is not used)[IN]", a.gamma & 0xFF, "SubAreaGamma", "gamma");
  d.table("gamma_s(It is not used)[IN]", a.gamma_s, "\n\t,");
  d.named("binaryMode[IN]", a.binaryMode, {{0, "IMG_FLT_THRESHOLD"}, {1, "IMG_FLT_HALFTONE"}}, "SubAreaBinaryMode",
          "binaryMode");
  d.named("halftoneKind[IN]", a.halftoneKind, kHalftone, "SubAreaHalftoneKind", "halftoneKind");
  d.or_unset("brightness[IN]", a.brightness, "不定値");
  d.or_unset("threshold[IN]", a.threshold, "不定値");
  // The parent record goes on with its own fields after the areas, so the outer prefix has to be
  // back by now.
  d.prefix = "\t";
}

// The heading is written with its own tabs because the deeper prefix is set after it. The string
// and face name may be null and then print as NULL.
void dump_super_impose(Dump& d, const IMG_FLT_SUPERIMPOSE& s) {
  d.text("\t,\t++++ SuperImpose ++++ [IN] \n");
  d.prefix = "\t,\t";
  d.caller_text("string[IN]", s.string);
  d.number("bndRectX(10 times of mm)[IN]", s.bndRectX);
  d.number("bndRectY(10 times of mm)[IN]", s.bndRectY);
  d.caller_text("fontName[IN]", s.fontName);
  // The colour is stored blue, green, red and printed red first, as the label says: the bytes 10,
  // 20, 30 print as 30, 20, 10.
  d.f("\t,\tfontColor(r g b)[IN], %d, %d, %d \n", s.fontColor[2], s.fontColor[1], s.fontColor[0]);
  d.number("fontSize(10 times of mm)[IN]", s.fontSize);
  d.named("drawMode[IN]", s.drawMode, {{0, "IMG_FLT_SI_HUM"}, {1, "IMG_FLT_SI_OR"}, {2, "IMG_FLT_SI_XOR"}},
          "SubAreaDrawMode", "drawMode");
  d.named("strAngle[IN]", s.strAngle, kAngles, "SubAreaStrAngle", "strAngle");
  d.named("strDir[IN]", s.strDir,
          {{0, "STR_DIR_TOP_TO_BOTTOM"}, {1, "STR_DIR_BOTTOM_TO_TOP"}, {2, "STR_DIR_LEFT_TO_RIGHT"},
           {3, "STR_DIR_RIGHT_TO_LEFT"}},
          "SubAreaStrDir", "strDir");
  d.onoff("bold[IN]", s.bold, "SubAreaBold", "bold");
  d.prefix = "\t";
}

// Prints its fields whatever verNo says, although the pipeline reads several of them only from a
// certain version on. The reference must therefore stand for a complete record, also for a low
// version number.
void dump_filter_param(Dump& d, const QDL_IMG_FILTER_PARAM& p, int slot) {
  d.f("<<< QDL_IMG_FILTER_PARAM [%d] (画像編集パラメータ) >>>\n", slot);
  d.number("verNo[IN]", p.verNo);
  const Names on_specified = {{0, "IMG_FLT_OFF"}, {1, "IMG_FLT_ON"}, {2, "IMG_FLT_SPECIFIED"}};
  d.named("deskew[IN]", p.deskew, on_specified);
  d.onoff("smoothing[IN]", p.smoothing);
  d.pair("fixedSize(cx cy)[IN]", p.fixedSize.cx, p.fixedSize.cy);
  d.real("deskewAngle[IN/OUT]", p.deskewAngle);
  d.named("crop[IN]", p.crop, on_specified);
  d.named("fixedPosition[IN]", p.fixedPosition,
          {{0, "IMG_FLT_FIXED_CENTER"}, {1, "IMG_FLT_FIXED_LEFT"}, {2, "IMG_FLT_FIXED_RIGHT"}});
  // Hundredths of a degree: 9000 is a quarter turn, and rotation_angle wraps at 36000.
  d.number("rotAngle(0～35999)[IN]", p.rotAngle);
  d.pair("cropSquare[t][IN/OUT]", p.cropSquare.top.x, p.cropSquare.top.y);
  d.pair("cropSquare[b][IN/OUT]", p.cropSquare.bottom.x, p.cropSquare.bottom.y);
  d.pair("cropSquare[l][IN/OUT]", p.cropSquare.left.x, p.cropSquare.left.y);
  d.pair("cropSquare[r][IN/OUT]", p.cropSquare.right.x, p.cropSquare.right.y);
  d.named("gamma[IN]", p.gamma,
          {{0, "IMG_FLT_GAMMA_OFF"}, {1, "IMG_FLT_GAMMA_CSTM"}, {2, "IMG_FLT_GAMMA_STD"}, {3, "IMG_FLT_GAMMA_CRT"}});
  d.onoff("rotCut[IN]", p.rotCut);
  d.named("rotCrvcColor[IN]", p.rotCrvcColor, kCompColor);
  d.named("detectionLevel[IN]", p.detectionLevel, {{0, "IMG_FLT_DETECT_NORMAL"}, {1, "IMG_FLT_DETECT_ENHANCED"}});
  d.table("gamma_r[IN]", p.gamma_r, "\n");
  d.table("gamma_g[IN]", p.gamma_g, "\n");
  d.table("gamma_b[IN]", p.gamma_b, "\n");
  d.onoff("whiteLevel[IN]", p.whiteLevel);
  // Off is 99 here, not 0. A zeroed field means the fixed threshold, so a cleared record asks for
  // binarisation.
  d.named("binaryMode[IN]", p.binaryMode,
          {{0, "IMG_FLT_THRESHOLD"}, {1, "IMG_FLT_HALFTONE"}, {2, "IMG_FLT_DTH"}, {3, "IMG_FLT_ASEPARATION"},
           {99, "IMG_FLT_BINARY_OFF"}});
  // A 0 in these fields prints as "nothing" instead of a number, so an unset brightness is not
  // read as a very dark setting.
  d.or_unset("bright[IN]", p.bright, "nothing");
  d.or_unset("threshold[IN]", p.threshold, "nothing");
  d.or_unset("contrast[IN]", p.contrast, "nothing");
  d.named("halftoneKind[IN]", p.halftoneKind, kHalftone);
  d.number("dth_level(0-4)[IN]", p.dth_level);
  d.number("dth_mode(it is not used)[IN]", p.dth_mode);
  dump_sub_area(d, p.subArea1, 1);
  dump_sub_area(d, p.subArea2, 2);
  dump_sub_area(d, p.subArea3, 3);
  d.number("noise_matrix(0-6)[IN]", p.noise_matrix);
  d.named("noise_kind[IN]", p.noise_kind, {{0, "IMG_FLT_RMVNS_WHITE"}, {1, "IMG_FLT_RMVNS_BLACK"}});
  d.onoff("flip_H[IN]", p.flip_H);
  d.onoff("flip_V(it is not used)[IN]", p.flip_V);
  d.onoff("autoBdrRmvl[IN]", p.autoBdrRmvl);
  d.onoff("invert[IN]", p.invert);
  d.number("blackLevel(0-128)[IN]", p.blackLevel);
  d.number("borderInterval(pixel)[IN]", p.borderInterval);
  d.or_unset("saturation[IN]", p.saturation, "nothing");
  // The scanner list has gaps: 7 and 8 have no entry, so those ids come out as the error line with
  // their number.
  d.named("scannerID[IN]", p.scannerID, kScanners);
  // The short name is passed explicitly because cutting the label at its bracket would leave
  // "oldSpecInfo->wLineLoc" in the error line.
  d.named("oldSpecInfo->wLineLoc[IN]", static_cast<int>(p.oldSpecInfo.wLineLoc),
          {{0, "IMG_FLT_WLINE_NONE"}, {1, "IMG_FLT_WLINE_LEFT"}}, "wLineLoc", "wLineLoc");
  d.number("oldSpecInfo->wLineWidth[IN]", p.oldSpecInfo.wLineWidth);
  d.named("mtf[IN]", p.mtf,
          {{0, "IMG_FLT_MTF_OFF"}, {1, "IMG_FLT_MTF_NONE"}, {2, "IMG_FLT_MTF_LOW"}, {3, "IMG_FLT_MTF_MEDIUM"},
           {4, "IMG_FLT_MTF_HIGH"}, {5, "IMG_FLT_MTF_SMOOTH"}});
  d.named("led[IN]", p.led,
          {{0, "IMG_FLT_DROPOUT_WHITE"}, {1, "IMG_FLT_DROPOUT_RED"}, {2, "IMG_FLT_DROPOUT_GREEN"},
           {3, "IMG_FLT_DROPOUT_BLUE"}});
  d.named("colortoGray[IN]", p.colortoGray, {{4, "IMG_FLT_BITSPIXEL4"}, {8, "IMG_FLT_BITSPIXEL8"}});
  d.onoff("sRGB[IN]", p.sRGB);
  d.onoff("backUniform[IN]", p.backUniform);
  d.named("bkgdColor(it is not used)[IN]", p.bkgdColor,
          {{0, "IMG_FLT_BKGD_WHITE"}, {1, "IMG_FLT_BKGD_BLACK"}, {2, "IMG_FLT_BKGD_UNKNOWN"}});
  d.number("chgResolution[IN]", p.chgResolution);
  dump_super_impose(d, p.SuperImpose);
  // The pointer is followed for three entries, so a non-null table must hold at least clamp, m and
  // n.
  if (p.pDthPrmTbl) {
    d.f("\tpDthPrmTbl(clamp, m, n)[IN], %d, %d, %d \n", p.pDthPrmTbl[0], p.pDthPrmTbl[1], p.pDthPrmTbl[2]);
  } else {
    d.text("\tpDthPrmTbl[IN], NULL \n");
  }
  d.number("abrFromBottom(10 times of mm)[IN]", p.abrFromBottom);
  d.onoff("holeRemoval[IN]", p.holeRemoval);
}

void dump_clbw(Dump& d, const DISTIN_CLBW& r, int slot) {
  d.f("<<< DISTIN_CLBW [%d] (白黒カラー判別) >>>\n", slot);
  d.number("colorRatio[IN]", r.colorRatio);
  d.number("ignWidth[IN]", r.ignWidth);
  d.onoff("backDistin[IN]", r.backDistin);
  d.onoff("endDistin[IN]", r.endDistin);
}

void dump_blank(Dump& d, const DISTIN_BLANK& r, int slot) {
  d.f("<<< DISTIN_BLANK [%d] (空白ページ判別) >>>\n", slot);
  d.named("toBinKind[IN]", r.toBinKind, {{0, "IMG_FLT_DISTIN_TOBIN_FTH"}, {1, "IMG_FLT_DISTIN_TOBIN_DTH"}});
  d.number("threshold[IN]", r.threshold);
  d.number("ratio[IN]", r.ratio);
  d.number("ignWidth[IN]", r.ignWidth);
}

// The two flags count any non-zero value as TRUE, while rotKind is matched exactly on its low
// byte: 0x0102 prints as the 180 degree name.
void dump_recognize(Dump& d, const RECOGNIZE_INFO& r, int slot) {
  d.f("<<< RECOGNIZE_INFO [%d] (コントロールシート認識情報) >>>\n", slot);
  d.f("\tbMirror[IN], %s \n", r.bMirror ? "TRUE" : "FALSE");
  d.named("rotKind[IN]", static_cast<int>(r.rotKind & 0xFF), kAngles);
  d.f("\tbInvert[IN], %s \n", r.bInvert ? "TRUE" : "FALSE");
}

// Takes no slot number, since a dump holds at most one composition record.
void dump_compo(Dump& d, const QDL_COMPO_INF& r) {
  d.text("<<< QDL_COMPO_INF (両面合成情報) >>>\n");
  d.named("type[IN]", r.type,
          {{0, "IMG_FLT_COMP_L1R2"}, {1, "IMG_FLT_COMP_L2R1"}, {2, "IMG_FLT_COMP_T1B2"}, {3, "IMG_FLT_COMP_T2B1"}});
  d.named("intvlColor[IN]", r.intvlColor, kCompColor);
  d.number("interval(pixel)[IN]", r.interval);
  d.named("rotAngle1[IN]", r.rotAngle1, kAngles);
  d.named("rotAngle2[IN]", r.rotAngle2, kAngles);
  d.number("maxWidth(mm×10)[IN]", r.maxWidth);
  d.number("maxHeight(mm×10)[IN]", r.maxHeight);
  d.onoff("bySize[IN]", r.bySize);
}

// The order is top, bottom, left, right, matching the t_b_l_r in the labels and not the usual
// left, top, right, bottom. The line starts with its own tab and does not use Dump::prefix.
void rect_line(Dump& d, const char* label, const IMG_FLT_RECT& r) {
  d.f("\t%s,　%d,%d,%d,%d \n", label, r.top, r.bottom, r.left, r.right);
}

// The rectangle list is the library's own locked block; anything else in
// the field (an input record's leftover) is not read.
const IMG_FLT_RECT* own_rectangles(const CIM_INFO& r) {
  if (!r.pOutRect || r.outRectNum <= 0) return nullptr;
  // GlobalHandle answers from the address alone whether it belongs to a known block, so the
  // rectangle is not read before its owner is found.
  HGLOBAL block = GlobalHandle(r.pOutRect);
  // One rectangle is the size required because dump_cim prints just the first; a dump of more
  // would need the size checked against outRectNum.
  if (!block || GlobalSize(block) < sizeof(IMG_FLT_RECT)) return nullptr;
  return r.pOutRect;
}

void dump_cim(Dump& d, const CIM_INFO& r, int slot) {
  d.f("<<< CIM_INFO [%d] (カラーイメージマネージメント情報) >>>\n", slot);
  // The kinds look like bits but are matched as whole values: 17 has a name of its own, while 3
  // has none and gives the error line.
  d.named("mngKind[IN]", r.mngKind,
          {{0, "COLOR_NONE"}, {1, "色変換"}, {2, "色抽出"}, {4, "マスク"}, {8, "色切出"}, {16, "色判定"}, {17, "色連動"}});
  d.f("\toutJudgedClNo[OUT], %d \n", r.outJudgedClNo);
  d.f("\tdstClrIndexInfoNum[IN], %d \n", r.dstClrIndexInfoNum);
  // The eight entries and their eight source numbers are printed in full, regardless of the counts
  // in the record, so unused places show up as well.
  for (int i = 0; i < 8; ++i) {
    const CIM_CLR_INDEX_INFO& e = r.dstClrIndexInfo[i];
    d.f("\tsrcClrIndexNum[%d][IN], %d \n", i, e.srcClrIndexNum);
    d.f("\tdstClrIndexNo[%d][IN], %d \n", i, e.dstClrIndexNo);
    d.f("\tsrcClrIndexNo 8個[%d][IN],", i);
    for (std::uint8_t v : e.srcClrIndexNo) d.f("%d,", v);
    d.text("\n");
  }
  d.text("\tjdgClrIndexNo 8個[IN],");
  for (std::uint8_t v : r.jdgClrIndexNo) d.f("%d,", v);
  d.text("\n");
  // No line break here: the first row of the loop continues this line, and each row ends itself.
  // The dstColor block below works the same way.
  d.text("\tsrcColor 8個[IN] ");
  for (int i = 0; i < 8; ++i) {
    const CIM_SRC_COLOR& c = r.srcColor[i];
    d.f(", srcColor [%d][IN], %d,%d,%d,-->,%d,%d,%d \n", i, c.hueFrom, c.satFrom, c.valFrom, c.hueTo, c.satTo,
        c.valTo);
  }
  d.text("\tdstColor 3個[IN] ");
  for (int i = 0; i < 3; ++i) {
    d.f(", dstColor[%d][IN], %d,%d,%d \n", i, r.dstColor[i].hue, r.dstColor[i].sat, r.dstColor[i].val);
  }
  rect_line(d, "exceptRect(t_b_l_r)[IN]", r.exceptRect);
  rect_line(d, "judgeRect(t_b_l_r)[IN]", r.judgeRect);
  d.f("\tareaRecInfo->minWidth[IN],　%d \n", static_cast<int>(r.areaRecInfo.minWidth));
  d.f("\tareaRecInfo->minHeight[IN],　%d \n", static_cast<int>(r.areaRecInfo.minHeight));
  d.f("\tareaRecInfo->precision[IN],　%d \n", static_cast<int>(r.areaRecInfo.precision));
  d.f("\tareaRecInfo->offsetVer[IN],　%d \n", r.areaRecInfo.offsetVer);
  d.f("\tareaRecInfo->offsetHor[IN],　%d \n", r.areaRecInfo.offsetHor);
  d.f("\tjdgValidPixel [IN], %d \n", r.jdgValidPixel);
  d.f("\tjdgDiffPixel1st2nd [IN], %d \n", r.jdgDiffPixel1st2nd);
  d.f("\toutRectNum [OUT], %d \n", r.outRectNum);
  // However large outRectNum is, one rectangle is shown. The count on the line before tells how
  // many there were.
  if (const IMG_FLT_RECT* first = own_rectangles(r)) {
    rect_line(d, "pOutRect(t_b_l_r)[OUT]", *first);
  } else {
    d.text("\tpOutRect(t_b_l_r)[OUT],  NULL \n");
  }
}

// Gives std::time the argument-free form that DumpClock requires.
std::time_t system_time() { return std::time(nullptr); }

// Writes one dump file; false when a file of the name exists or cannot be
// made. O_EXCL answers "exists" and "create" in one step, O_NOFOLLOW keeps a
// planted link from redirecting the write.
bool write_file(const std::string& native, const std::string& text) {
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The errno of the failed open is the caller's way to tell a taken name, where the next counter
  // is worth a try, from a folder that cannot be used.
  if (fd < 0) return false;
  // Cuts the text at 1048576 bytes, wherever in a line that falls.
  const std::size_t size = std::min(text.size(), kDumpFileLimit);
  std::size_t done = 0;
  // write may accept fewer bytes than offered, so the loop continues from `done` until the whole
  // size is out.
  while (done < size) {
    const ssize_t n = ::write(fd, text.data() + done, size - done);
    // An error ends the writing but not the result: true means that the file was made under this
    // name, not that it is complete.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace

// Returns a reference to the one stored clock, so assigning through it, dump_clock() = other,
// replaces the time source for later dumps.
DumpClock& dump_clock() {
  static DumpClock clock = system_time;
  return clock;
}

// Empty slots are skipped without a trace, and the numbers in the headings keep the position: with
// params[2] alone filled, the text starts at [2]. The order of the blocks is part of the format,
// so a start file and an end file can be compared line by line.
std::string param_dump_text(const ParamDump& r) {
  Dump d;
  for (int i = 0; i < 2; ++i) {
    if (r.images[i]) dump_image(d, *r.images[i], i);
  }
  for (int i = 0; i < 4; ++i) {
    if (r.params[i]) dump_filter_param(d, *r.params[i], i);
  }
  for (int i = 0; i < 2; ++i) {
    if (r.clbw[i]) dump_clbw(d, *r.clbw[i], i);
  }
  for (int i = 0; i < 2; ++i) {
    if (r.blank[i]) dump_blank(d, *r.blank[i], i);
  }
  for (int i = 0; i < 2; ++i) {
    if (r.recognize[i]) dump_recognize(d, *r.recognize[i], i);
  }
  if (r.compo) dump_compo(d, *r.compo);
  for (int i = 0; i < 3; ++i) {
    if (r.cims[i]) dump_cim(d, *r.cims[i], i);
  }
  return d.bytes();
}

// Phase 0 writes the start file and any other value the end file. Failures are silent: the
// function has no result, and the records show it through state alone.
void ParamDumpOutput(ParamDump& records, const char* title, int phase) {
  if (phase != 0) {
    // Without a start file of this call there is no valid stamp, so no end file is written either.
    if (records.state != 1) return;
    const std::wstring folder = tuning::output_dir();
    if (folder.empty()) return;
    std::wstring path = folder;
    if (path.back() != L'\\') path += L'\\';
    path += pal::from_utf8(std::string(title) + records.stamp + "(End).csv");
    // The result is dropped on purpose of the pairing: trying another counter would break the
    // match with the start file, so an end file whose name is taken is left out.
    write_file(pal::to_native_path(path), param_dump_text(records));
    return;
  }
  // Cleared before the first early return, so that a 1 from an earlier use of the records cannot
  // let the end call write under an old stamp.
  records.state = 0;
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring folder = tuning::output_dir();
  if (folder.empty()) return;
  std::wstring base = folder;
  // back() needs a non-empty string, which the test on folder above ensures.
  if (base.back() != L'\\') base += L'\\';
  // The clock is read once, before the loop, so the names tried differ in their counter alone.
  const std::time_t now = dump_clock()();
  std::tm local{};
  localtime_r(&now, &local);
  char when[32] = {};
  // Underscores part the time because a Windows file name cannot hold a colon.
  std::strftime(when, sizeof when, "%d-%m-%Y %H_%M_%S", &local);
  // Built once outside the loop, since the content does not depend on the name that turns out to
  // be free.
  const std::string text = param_dump_text(records);
  // Two calls with the same title in the same second get [00000] and [00001]. When all 10000 names
  // are taken the loop ends with state still 0, and the call has no dump.
  for (int counter = 0; counter <= 9999; ++counter) {
    // Written straight into the records because the end call builds its name from this stamp.
    std::snprintf(records.stamp, sizeof records.stamp, "%s[%05d]", when, counter);
    const std::wstring path = base + pal::from_utf8(std::string(title) + records.stamp + "(Start).csv");
    if (write_file(pal::to_native_path(path), text)) {
      records.state = 1;
      return;
    }
    // A folder that does not exist gives every name the same answer.
    if (errno != EEXIST) return;
  }
}

}  // namespace fvimg
