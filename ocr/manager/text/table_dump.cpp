// The input dump of the table-line completion, a debugging aid: the binary
// image a job works on ("buff.dat", raw rows) and the caller's table record
// written as C source text in Shift_JIS ("info.dat"). It runs only while the
// debug switch names a folder, and writes only into that folder when the
// folder is the user's own and closed to others.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <string>

#include "ocr/manager/text/text.h"
#include "pal/base/utf.h"
#include "pal/text/codepage.h"

namespace fvocr {

// Converts by way of a wide string to code page 932. When that conversion fails the UTF-8 bytes
// come back unchanged, so a caller still gets its text; null is treated as empty text.
std::string to_sjis(const char* utf8) {
  const std::optional<std::string> out = pal::wide_to_multibyte(932, pal::from_utf8(utf8 ? utf8 : ""));
  return out ? *out : std::string(utf8 ? utf8 : "");
}

namespace {

constexpr const char* kDumpSwitch = "FV_OCR_TABLE_DUMP_DIR";

// A folder the dump may write into: made private when missing; an existing one
// must be a directory (not a link) of this user that others cannot enter.
bool private_folder(const std::string& folder) {
  // An existing name is no failure here; whether it is acceptable is decided by the checks below,
  // which a freshly made folder passes through as well.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The mask covers the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0 and
  // passes.
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Returns null on failure; otherwise the caller owns the stream, and its fclose also closes the
// descriptor. O_TRUNC is needed because fdopen does not empty the file even in mode "w", and the
// 0600 applies only when the file is created.
FILE* open_private(const std::string& path, const char* mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  // Without a stream nothing else owns the descriptor, so it is closed here.
  if (!f) close(fd);
  return f;
}

// Writes one formatted piece; the Japanese of the format is converted to
// Shift_JIS first, the values are ASCII.
void put(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put(FILE* f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Converting before formatting leaves the conversion specifications intact: the second byte of a
  // Shift_JIS character is 0x40 or above, so it can never be a percent sign (0x25).
  const std::string sjis = to_sjis(format);
  std::vfprintf(f, sjis.c_str(), args);
  va_end(args);
}

// A pointer printed as fixed-width hexadecimal digits.
std::string hex_pointer(const void* p) {
  char text[32];
  // The width is two digits per pointer byte, so an 8-byte pointer gives 16 digits with leading
  // zeros; the star takes it as an int, hence the cast.
  std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(sizeof(void*) * 2), reinterpret_cast<uintptr_t>(p));
  return text;
}

// Writes one line as a C definition. The number becomes part of the variable's name, and
// write_tables uses the same number to refer to it.
void write_line(FILE* f, const MRX_line& l, bool horizontal, int number) {
  const char* crossing = horizontal ? "_MRX_VlineTable" : "_MRX_HlineTable";
  put(f, horizontal ? "/* %d 番目の水平線情報 */\n" : "/* %d 番目の垂直線情報 */\n", number);
  put(f, horizontal ? "MRX_line Hline_%03d =\n" : "MRX_line Vline_%03d =\n", number);
  put(f, "{\n");
  put(f, "\t(struct %s *)0x%s, /*norm_table1*/ \n", crossing, hex_pointer(l.norm_table1).c_str());
  put(f, "\t(struct %s *)0x%s, /*norm_table2*/ \n", crossing, hex_pointer(l.norm_table2).c_str());
  put(f, "\t(short)%d, %d, /*x1, y1*/ \n", l.x1, l.y1);
  put(f, "\t(short)%d, %d, /*x2, y2*/ \n", l.x2, l.y2);
  put(f, "\t(char)%d, /*style*/ \n", l.style);
  put(f, "\t(char)%d, /*width*/ \n", l.width);
  if (horizontal) put(f, "\t(MRX_Cell*)0x%s, /*celldata*/ \n", hex_pointer(l.celldata).c_str());
  put(f, "#ifdef\t_DATA_EXPAND_\n");
  if (horizontal) put(f, "\t{ (char)0x00, (char)0x00 }, /*reserve*/ \n");
  // Going through uint32_t first keeps a negative colour at eight digits: -1 prints as FFFFFFFF
  // even where long has 64 bits.
  put(f, "\t(long)0x%08lX, /*color*/ \n", static_cast<unsigned long>(static_cast<uint32_t>(l.color)));
  put(f, "#endif \n");
  put(f, "};\n\n");
}

// The two overloads let write_tables pick the y or x member by the table's type.
short table_position(const MRX_lineTable& t) { return t.y; }
short table_position(const MRX_VlineTable& t) { return t.x; }

// Line numbers run on through all tables, while a table is named after its slot. With three lines
// in slot 0, a null slot 1 and two lines in slot 2, hltable_001 lists Hline_001 to 003 and
// hltable_003 lists Hline_004 and 005.
template <typename Tables, typename Table>
void write_tables(FILE* f, const Tables* tables, bool horizontal) {
  const char* prefix = horizontal ? "Hline" : "Vline";
  const char* table_prefix = horizontal ? "hltable" : "vltable";
  // The clamp keeps the index inside the array. Null tables count as zero, yet the closing list is
  // still written, because the final record takes its address.
  const int count = tables ? std::clamp<int>(tables->count, 0, MRX_LINE_TABLES) : 0;
  int number = 0;
  for (int k = 0; k < count; ++k) {
    const Table* t = tables->table[k];
    if (!t) continue;
    const int lines = std::clamp<int>(t->maxIndex, 0, MRX_LINES_PER_TABLE);
    const int first = number + 1;
    for (int m = 0; m < lines; ++m) {
      // A null line uses up no number, so first to number names exactly the lines written for this
      // table.
      if (!t->line[m]) continue;
      write_line(f, *t->line[m], horizontal, ++number);
    }
    put(f, "/*##########################################################*/\n");
    put(f, "/* %s_%03d ～ %s_%03d を管理する構造体 */\n", prefix, first, prefix, number);
    put(f, horizontal ? "MRX_lineTable %s_%03d =\n" : "MRX_VlineTable %s_%03d =\n", table_prefix, k + 1);
    put(f, "{\n");
    put(f, "\t{\n");
    for (int n = first; n <= number; ++n)
      put(f, horizontal ? "\t\t(MRX_HlinePtr)&%s_%03d, \n" : "\t\t(MRX_VlinePtr)&%s_%03d, \n", prefix, n);
    put(f, "\t},\n");
    // The stored value is printed, not the clamped one, so it can differ from the number of
    // entries listed above it.
    put(f, "\t(short)%d, /*maxIndex*/\n", t->maxIndex);
    put(f, horizontal ? "\t(short)%d /*y*/\n" : "\t(short)%d /*x*/\n", table_position(*t));
    put(f, "};\n\n");
  }
  put(f, horizontal ? "MRX_HlTables hltables =\n" : "MRX_VlTables vltables =\n");
  put(f, "{\n");
  put(f, "\t{\n");
  // The skip test matches that of the first loop, so only tables defined above are referred to.
  for (int k = 0; k < count; ++k) {
    if (!tables->table[k]) continue;
    put(f, horizontal ? "\t\t(MRX_HlineTablePtr)&%s_%03d, \n" : "\t\t(MRX_VlineTablePtr)&%s_%03d, \n", table_prefix,
        k + 1);
  }
  put(f, "\t},\n");
  put(f, "\t(short)%d\n", tables ? tables->count : 0);
  put(f, "};\n\n");
}

}  // namespace

// Definitions come before their uses: lines, then their tables, the table lists and last the
// record that points to both lists. The stream stays open for the caller to close.
void WriteTableInfo(FILE* f, const MRX_IMAGE& image, const MRX_TABLECTL* table, const std::tm& now) {
  put(f, "//############################################# \n");
  put(f, "//## AutoTableLineAdd 関数の入力情報 \n");
  put(f, "//## \n\n");
  put(f, "//############################################# \n");
  put(f, "//## デバッグ情報生成日付 \n");
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y\n", &now);
  // The stamp brings its own newline, which ends the comment line before the struct definition
  // starts.
  put(f, "//## %s", stamp);
  put(f, "struct tm glb_debug_time = \n");
  put(f, "{\n");
  put(f, "\t(int)%d, /*tm_sec*/\n", now.tm_sec);
  put(f, "\t(int)%d, /*tm_min*/\n", now.tm_min);
  put(f, "\t(int)%d, /*tm_hour*/\n", now.tm_hour);
  put(f, "\t(int)%d, /*tm_mday*/\n", now.tm_mday);
  // Month and year are written as struct tm holds them, from 0 and from 1900: March 2024 gives 2
  // and 124.
  put(f, "\t(int)%d, /*tm_mon*/\n", now.tm_mon);
  put(f, "\t(int)%d, /*tm_year*/\n", now.tm_year);
  put(f, "\t(int)%d, /*tm_wday*/\n", now.tm_wday);
  put(f, "\t(int)%d, /*tm_yday*/\n", now.tm_yday);
  put(f, "\t(int)%d, /*tm_isdst*/\n", now.tm_isdst);
  put(f, "};\n\n");
  put(f, "//############################################# \n");
  put(f, "// 画像矩形の情報 \n");
  put(f, "int glb_width = %d, glb_height = %d, glb_byte_of_width = %d; \n", image.width, image.height,
      image.bytes_per_line);
  put(f, "\n");
  if (!table) {
    put(f, "// 表構造ポインタは NULL です。 \n");
    return;
  }
  // The flag must agree with the template types: it selects the wording, the types select the
  // coordinate.
  write_tables<MRX_HlTables, MRX_lineTable>(f, table->hltables, true);
  write_tables<MRX_VlTables, MRX_VlineTable>(f, table->vltables, false);
  put(f, "MRX_TABLECTL glb_MRX_TABLECTL =\n");
  put(f, "{\n");
  put(f, "\t(MRX_VlTables*)&vltables, \n");
  put(f, "\t(MRX_HlTables*)&hltables, \n");
  put(f, "\t(short)%d, (short)%d, (short)%d, (short)%d, /*x0, y0, xl, yl*/ \n", table->x0, table->y0, table->xl,
      table->yl);
  put(f, "\t(long)%ld, (long)%ld, /*co, si (radian の10000倍)*/ \n", static_cast<long>(table->co),
      static_cast<long>(table->si));
  put(f, "\t(short)%d, (short)%d, /*xmid, ymid*/ \n", table->xmid, table->ymid);
  put(f, "\t(short)%d, /*charSizeInTable*/ \n", table->charSizeInTable);
  put(f, "\t(short)%d, /*alonelinenum*/ \n", table->alonelinenum);
  put(f, "\t(MRX_AloneLine*)0x%s, /*aloneline*/ \n", hex_pointer(table->aloneline).c_str());
  put(f, "#ifdef HLINE_BLOCK_ALLOC\n");
  put(f, "\t(void*)0x%s, /*aloclist_top*/ \n", hex_pointer(table->aloclist_top).c_str());
  put(f, "\t(void*)0x%s, /*aloclist_cur*/ \n", hex_pointer(table->aloclist_cur).c_str());
  put(f, "\t(void*)0x%s, /*block_head*/ \n", hex_pointer(table->block_head).c_str());
  put(f, "\t(int)0x%08X, /*block_adr*/ \n", static_cast<unsigned>(table->block_adr));
  put(f, "#endif /*HLINE_BLOCK_ALLOC*/\n");
  put(f, "};\n\n");
}

// An empty variable counts as unset. The pointer belongs to the environment, so it is not to be
// freed.
const char* table_dump_folder() {
  const char* folder = std::getenv(kDumpSwitch);
  return folder && *folder ? folder : nullptr;
}

// Returns 0 when both files were written and 1 otherwise. A failure of the first file does not
// stop the second, and init_job ignores the result, so a failed dump does not stop the job.
int DumpTableInput(const char* folder, const MRX_IMAGE& image, const MRX_TABLECTL* table) {
  if (!folder || !private_folder(folder)) return 1;
  const std::string base(folder);
  int result = 0;
  if (FILE* f = open_private(base + "/buff.dat", "wb")) {
    const std::size_t bytes = image_bytes(image);
    // An image without bytes or data leaves an empty file and is not counted as a failure.
    if (bytes && image.data && std::fwrite(image.data, 1, bytes, f) != bytes) result = 1;
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here first.
    if (std::fclose(f) != 0) result = 1;
  } else {
    result = 1;
  }
  if (FILE* f = open_private(base + "/info.dat", "w")) {
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    WriteTableInfo(f, image, table, now);
    if (std::fclose(f) != 0) result = 1;
  } else {
    result = 1;
  }
  return result;
}

}  // namespace fvocr
