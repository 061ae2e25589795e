/*
 * Scanned sides pass through an external bitmap library on a worker thread and come out in the
 * order they were taken. Take groups sides into Sheets, and Queue puts each one into m_order,
 * which fixes the output order, and m_waiting, the worker's list of work. Run takes sheets from
 * m_waiting, Clean turns their sides into packed bitmaps, makes one library call and converts the
 * results back, and Ready hands over finished sheets from the front of m_order. m_lock guards both
 * queues, the counter and the done flags. Callers need Flush before a final Ready, or a held front
 * stays behind.
 */
#include "tools/scan/page_cleanup.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "imaging/filters/img_flt_api.h"
#include "pal/base/types.h"
#include "pal/modules/loader.h"

namespace fvscan {

// The words default and none count only as the whole text; inside a list, as in "deskew,none",
// they are refused like any unknown item.
std::optional<CleanupSteps> ParseCleanupSteps(const std::string& text) {
  if (text == "default") return CleanupSteps{};
  // The six values switch off the steps that are on by default; locale is not listed and keeps its
  // 1033.
  CleanupSteps steps{false, false, false, false, false, false};
  if (text == "none") return steps;
  std::stringstream list(text);
  std::string item;
  bool any = false;
  // A trailing comma is accepted, since getline yields nothing after it, but "deskew,,border"
  // yields an empty item and is refused.
  while (std::getline(list, item, ',')) {
    any = true;
    if (item == "deskew") steps.deskew = true;
    else if (item == "border") steps.border = true;
    else if (item == "holes") steps.holes = true;
    else if (item == "blank") steps.blank = true;
    else if (item == "colour" || item == "color") steps.colour = true;
    else if (item == "orient") steps.orient = true;
    else return std::nullopt;
  }
  if (!any) return std::nullopt;
  return steps;
}

std::optional<std::uint32_t> LocaleOfLanguage(const std::string& name) {
  std::string language = name;
  const bool fromUser = language.empty();
  if (fromUser) {
    // The first variable that is set and not empty decides, even when its language is not in the
    // table: LC_ALL=C gives English although LANG may say de_DE.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value && *value) {
        language = value;
        break;
      }
    }
  }
  // Cuts off territory, encoding and modifier: "ja_JP.UTF-8" becomes "ja" and so 1041. Without a
  // separator find_first_of returns npos and the whole name stays.
  language = language.substr(0, language.find_first_of("_.@-"));
  static const struct {
    const char* code;
    std::uint32_t lcid;
  } kLocales[] = {{"ja", 1041}, {"en", 1033}, {"de", 1031}, {"fr", 1036}, {"it", 1040}, {"es", 1034}, {"pt", 1046}};
  for (const auto& l : kLocales)
    if (language == l.code) return l.lcid;
  // An unknown language is an error only when the caller named it; one from the environment falls
  // back to English.
  if (fromUser) return 1033;
  return std::nullopt;
}

// The library and the exports the cleanup calls, bound by name. The blocks
// it hands out are the platform's global memory, locked and freed through the
// platform's functions.
struct PageCleanup::Library {
  HMODULE module = nullptr;
  decltype(&ImgFltInitialize) initialize = nullptr;
  decltype(&ImgFltTerminate) terminate = nullptr;
  decltype(&ImgFltExecutePluralFunc) plural = nullptr;
  bool started = false;

  // May fail at any of its three stages; whatever was reached by then is undone by the destructor,
  // so the caller just discards the object.
  bool Load(std::string* error) {
    module = LoadLibraryW(L"FvImgPro.dll");
    if (!module) {
      *error = "the image filter library could not be loaded (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    auto bind = [&](const char* name, auto& slot) {
      // The slot's own type gives the cast its target, so one lambda serves three different
      // function signatures.
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(module, name));
      return slot != nullptr;
    };
    if (!bind("ImgFltInitialize", initialize) || !bind("ImgFltTerminate", terminate) ||
        !bind("ImgFltExecutePluralFunc", plural)) {
      *error = "the image filter library lacks an export the cleanup needs";
      return false;
    }
    QDL_INIT_INF init{};
    init.verNo = 11;
    // Remembered because terminate may be called only after a start that returned 0.
    started = initialize(&init) == 0;
    if (!started) {
      *error = "the image filter library did not start";
      return false;
    }
    return true;
  }
  ~Library() {
    // Terminate comes before FreeLibrary, because its code lies in the module that is being
    // unloaded.
    if (started) terminate();
    if (module) FreeLibrary(module);
  }
};

namespace {

// Bytes per line, rounded up to a multiple of 4: 101 pixels at 24 bits take 303 bytes, and (2424 +
// 31) >> 3 is 306, which the mask brings to 304.
std::uint32_t dib_stride(std::uint32_t width, unsigned depth) { return ((width * depth + 31) >> 3) & ~3u; }

// A side image as the library's packed bitmap: header, palette, lines padded
// to 4 bytes, 1 = black at 1 bit, grey at 8 bits.
struct Page {
  std::vector<std::uint8_t> block;
  // Its pOrgImg points into block, so a copied Page would still refer to the block of the one it
  // was copied from.
  QDL_IMG_INF info{};

  explicit Page(const SideImage& side) {
    const BlockInfo& f = side.format;
    const unsigned depth = f.bitsPerPixel;
    // Four bytes for each of the 2^depth entries: 8 bytes at 1 bit, 1024 at 8 bits, none at 24.
    const std::uint32_t palette = depth == 24 ? 0 : 4u << depth;
    const std::uint32_t stride = dib_stride(f.width, depth);
    // Zero filling also sets the header fields not written below, the fourth byte of each palette
    // entry and the line padding.
    block.assign(40 + palette + std::size_t{stride} * side.lines, 0);
    const std::int32_t header[] = {40, static_cast<std::int32_t>(f.width), static_cast<std::int32_t>(side.lines)};
    std::memcpy(block.data(), header, sizeof header);
    const std::uint16_t planes_bits[] = {1, static_cast<std::uint16_t>(depth)};
    std::memcpy(block.data() + 12, planes_bits, sizeof planes_bits);
    const std::uint32_t used = depth == 24 ? 0 : 1u << depth;
    std::memcpy(block.data() + 32, &used, 4);
    for (std::uint32_t i = 0; i < used; ++i) {
      // At 1 bit, entry 0 is white and entry 1 black; at 8 bits the entry is its own grey level.
      const auto grey = static_cast<std::uint8_t>(depth == 1 ? (i ? 0 : 255) : i);
      std::memset(block.data() + 40 + 4 * i, grey, 3);
    }
    // A bilevel side has 1 for black; a grey side 0 for black.
    const bool invert = depth == 1 ? !f.whiteIsZero : (depth == 8 && f.whiteIsZero);
    for (std::uint32_t y = 0; y < side.lines; ++y) {
      std::uint8_t* to = block.data() + 40 + palette + std::size_t{stride} * y;
      const std::uint8_t* from = side.data.data() + std::size_t{f.bytesPerLine} * y;
      // Source and target lines may differ in padding; the shorter length keeps the copy inside
      // both, and a shorter source leaves zeros at the line's end.
      const std::uint32_t n = std::min(f.bytesPerLine, stride);
      std::memcpy(to, from, n);
      if (invert)
        for (std::uint32_t i = 0; i < n; ++i) to[i] = static_cast<std::uint8_t>(~to[i]);
    }
    info.pOrgImg = block.data();
    info.dwWidth = f.width;
    info.dwHeight = side.lines;
    info.bitsPixel = static_cast<std::uint8_t>(depth);
    info.dataDIB = IMG_FLT_ON;
    info.dataUpDown = IMG_FLT_UPDOWN_NORMAL;
    info.orderRGB = f.bgr ? IMG_FLT_COLOR_BGR : IMG_FLT_COLOR_RGB;
    info.inLineAlign = info.outLineAlign = IMG_FLT_MEM_BNDRY32;
    info.imgDpiX = f.dpiX;
    info.imgDpiY = f.dpiY;
  }
};

// The side image of a page the library handed back.
SideImage side_of(const QDL_IMG_INF& image, const BlockInfo& was, void* pixels) {
  SideImage side;
  side.format = was;
  side.format.width = image.dwWidth;
  side.format.length = image.dwHeight;
  side.format.bitsPerPixel = image.bitsPixel;
  side.format.bytesPerLine = dib_stride(image.dwWidth, image.bitsPixel);
  // The result follows the library's convention, not that of the scan: 1 is black at 1 bit, 0 is
  // black in grey.
  side.format.whiteIsZero = image.bitsPixel == 1;
  side.format.bgr = image.orderRGB != IMG_FLT_COLOR_RGB;
  side.lines = image.dwHeight;
  const std::uint32_t palette = image.bitsPixel == 24 ? 0 : 4u << image.bitsPixel;
  // The pixel lines follow header and palette, so they start at byte 48 for 1 bit, 1064 for 8 bits
  // and 40 for 24 bits. They are copied, which lets the caller free the block afterwards.
  const auto* lines = static_cast<const std::uint8_t*>(pixels) + 40 + palette;
  side.data.assign(lines, lines + std::size_t{side.format.bytesPerLine} * image.dwHeight);
  return side;
}

std::string page_name(const SideImage& side) {
  char name[48];
  std::snprintf(name, sizeof name, "sheet-%03u-%s", side.format.page, SideName(side.format.side));
  return name;
}

// What the orientation did to a page, by the angle it added (hundredths of
// a degree, clockwise); null when the page was left as it was.
const char* turn_name(std::uint16_t angle) {
  switch (angle) {
    case 9000: return "turned upright: it was fed sideways, a quarter turn counter-clockwise";
    case 18000: return "turned upright: it was fed upside down";
    case 27000: return "turned upright: it was fed sideways, a quarter turn clockwise";
    default: return nullptr;
  }
}

}  // namespace

// One unit of the cleanup's work: the sides of a sheet that go through the
// library together (or a side that is written as it is), and what became of
// them.
struct PageCleanup::Sheet {
  std::optional<SideImage> front, back;
  std::vector<std::string> names;  // of the sides, for telling that they were let go
  // Set under m_lock as the worker's last write to the sheet, so that Ready can read the other
  // fields without the lock once it has seen it.
  bool done = false;
  bool failed = false;  // the library could not be loaded
  std::string error;
  std::vector<SideImage> out;
  std::vector<std::string> notices;
  std::vector<std::string> dropped;
};

// A depth of 0 becomes 1, as otherwise Queue would find no room even with nothing unfinished.
PageCleanup::PageCleanup(const CleanupSteps& steps, bool pairSides, std::size_t depth,
                         const std::atomic<bool>* cancel)
    : m_steps(steps), m_pairSides(pairSides), m_depth(depth ? depth : 1), m_cancel(cancel) {}

PageCleanup::~PageCleanup() {
  {
    std::lock_guard guard(m_lock);
    m_stopping = true;
    // Emptying the list and setting m_stopping makes Run leave after its current sheet; the join
    // below lasts as long as that sheet's library call.
    m_waiting.clear();
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

// Fronts and backs are matched by page number, and a side without a partner is queued alone. After
// Cancel the image is dropped without a word.
void PageCleanup::Take(SideImage&& image) {
  if (m_cancelled) return;
  // A JPEG side is written as the scanner sent it, in its place in the order.
  if (image.format.jpeg || !m_steps.any()) {
    // This sheet is finished from the start: it needs no worker, does not count in m_unfinished
    // and so does not wait for room.
    auto sheet = std::make_shared<Sheet>();
    sheet->done = true;
    sheet->out.push_back(std::move(image));
    std::lock_guard guard(m_lock);
    m_order.push_back(std::move(sheet));
    return;
  }
  if (image.format.side == Side::Front) {
    // A front still held here never got its back, and goes first to keep the order.
    Flush();
    if (m_pairSides) {
      m_held = std::move(image);
      return;
    }
    return Queue(std::move(image), std::nullopt);
  }
  if (m_held && m_held->format.page == image.format.page) {
    std::optional<SideImage> front = std::move(m_held);
    // A moved-from optional still has a value, so without the reset Holding would report a front
    // that is gone.
    m_held.reset();
    return Queue(std::move(front), std::move(image));
  }
  Flush();
  Queue(std::nullopt, std::move(image));
}

void PageCleanup::Flush() {
  if (!m_held) return;
  std::optional<SideImage> front = std::move(m_held);
  m_held.reset();
  Queue(std::move(front), std::nullopt);
}

void PageCleanup::Queue(std::optional<SideImage> front, std::optional<SideImage> back) {
  auto sheet = std::make_shared<Sheet>();
  sheet->front = std::move(front);
  sheet->back = std::move(back);
  // Names are taken now, because Cancel may need them while the worker is using or has already
  // released the images.
  for (const std::optional<SideImage>* side : {&sheet->front, &sheet->back})
    if (*side) sheet->names.push_back(page_name(**side));
  std::unique_lock guard(m_lock);
  // The thread starts with the first sheet that needs cleaning. Run begins by taking m_lock, so it
  // cannot look at the queues before this method lets go of it.
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  // The cancel request is set from a signal handler, which cannot wake the
  // wait: it is looked at now and then.
  while (m_unfinished >= m_depth && !(m_cancel && m_cancel->load()))
    m_changed.wait_for(guard, std::chrono::milliseconds(20));
  ++m_unfinished;
  m_order.push_back(sheet);
  m_waiting.push_back(std::move(sheet));
  // The worker and the caller wait on the same condition variable for different things, so all are
  // woken and each checks its own condition.
  m_changed.notify_all();
}

std::vector<std::string> PageCleanup::Cancel(std::chrono::milliseconds finishWithin) {
  m_cancelled = true;
  std::vector<std::string> letGo;
  std::unique_lock guard(m_lock);
  for (const std::shared_ptr<Sheet>& sheet : m_waiting) {
    letGo.insert(letGo.end(), sheet->names.begin(), sheet->names.end());
    // A waiting sheet is in both queues and must leave both, or Ready with all set would wait for
    // a sheet that nobody cleans.
    std::erase(m_order, sheet);
    --m_unfinished;
  }
  m_waiting.clear();
  if (m_held) letGo.push_back(page_name(*m_held));
  m_held.reset();
  m_changed.notify_all();
  // The sheet being cleaned is finished when that takes a moment; a long step
  // (reading which way up a page is) is not waited for: the sheet is let go
  // and the thread is left to end with the program.
  const auto finished = [&] {
    return std::all_of(m_order.begin(), m_order.end(), [](const std::shared_ptr<Sheet>& s) { return s->done; });
  };
  // With m_waiting empty, the one sheet in the worker's hands is all that can still be unfinished.
  if (!m_changed.wait_for(guard, finishWithin, finished)) {
    for (auto it = m_order.begin(); it != m_order.end();) {
      if ((*it)->done) {
        ++it;
        continue;
      }
      letGo.insert(letGo.end(), (*it)->names.begin(), (*it)->names.end());
      // Run holds its own shared pointer, so the sheet stays alive for the library call although
      // it leaves the queue here.
      it = m_order.erase(it);
    }
    m_abandoned = true;
    m_stopping = true;
  }
  return letGo;
}

bool PageCleanup::Busy() const {
  std::lock_guard guard(m_lock);
  // A front held for its back is not in m_order yet; Holding tells of it.
  return !m_order.empty();
}

// Only the front of m_order is looked at, so a finished sheet behind an unfinished one has to
// wait. With all set it returns when m_order is empty.
bool PageCleanup::Ready(bool all, const Sink& sink, std::string* error) {
  bool ok = true;
  for (;;) {
    std::shared_ptr<Sheet> sheet;
    {
      std::unique_lock guard(m_lock);
      if (all) m_changed.wait(guard, [&] { return m_order.empty() || m_order.front()->done; });
      if (m_order.empty() || !m_order.front()->done) return ok;
      // The sheet leaves the queue under the lock, but sink runs without it, so slow writing does
      // not hold up the worker.
      sheet = std::move(m_order.front());
      m_order.pop_front();
    }
    if (sheet->failed) {
      // Told once; what could not be cleaned after it is not written.
      if (!m_failed && error) *error = sheet->error;
      // False is returned just by the call that meets the first failure; later calls discard their
      // sheets and return true.
      if (!m_failed) ok = false;
      m_failed = true;
      continue;
    }
    if (m_failed) continue;
    m_notices.insert(m_notices.end(), sheet->notices.begin(), sheet->notices.end());
    m_dropped.insert(m_dropped.end(), sheet->dropped.begin(), sheet->dropped.end());
    for (SideImage& side : sheet->out) sink(std::move(side));
  }
}

void PageCleanup::Run() {
  std::unique_lock guard(m_lock);
  for (;;) {
    m_changed.wait(guard, [&] { return m_stopping || !m_waiting.empty(); });
    if (m_stopping) break;
    std::shared_ptr<Sheet> sheet = std::move(m_waiting.front());
    m_waiting.pop_front();
    // The lock is free during the library call, so that Take, Ready and Cancel can go on
    // meanwhile.
    guard.unlock();
    Clean(*sheet);
    // The scanned images are released before the sheet is marked done, so they take no memory
    // while the results wait for Ready.
    sheet->front.reset();
    sheet->back.reset();
    guard.lock();
    sheet->done = true;
    --m_unfinished;
    m_changed.notify_all();
  }
  guard.unlock();
  // The library is started and ended on this thread.
  m_library.reset();
}

// Puts its results into the sheet and needs no lock, since the worker alone uses an unfinished
// sheet's images.
void PageCleanup::Clean(Sheet& sheet) {
  if (!m_library) {
    // Kept in m_library only after a successful Load; after a failure the next sheet tries again.
    auto library = std::make_unique<Library>();
    if (!library->Load(&sheet.error)) {
      sheet.failed = true;
      return;
    }
    m_library = std::move(library);
  }
  SideImage* sides[2] = {sheet.front ? &*sheet.front : nullptr, sheet.back ? &*sheet.back : nullptr};
  // The pages must live until the results are read, as the library may leave a result in the block
  // it was given.
  std::optional<Page> pages[2];
  QDL_IMG_INF* infos[2] = {};
  // Two records a side: front at 0 and 1, back at 2 and 3. A missing side leaves its infos entry
  // null.
  QDL_IMG_FILTER_PARAM records[4] = {};
  DISTIN_CLBW clbw[2] = {};
  DISTIN_BLANK blank[2] = {};
  DISTIN_CLBW* clbws[2] = {};
  DISTIN_BLANK* blanks[2] = {};
  RECOGNIZE_INFO recognise[2] = {{0, IMG_FLT_ANGLE_0, 0}, {0, IMG_FLT_ANGLE_0, 0}};
  RECOGNIZE_INFO* recognises[2] = {&recognise[0], &recognise[1]};
  for (int i = 0; i < 2; ++i) {
    if (!sides[i]) continue;
    pages[i].emplace(*sides[i]);
    infos[i] = &pages[i]->info;
    const std::uint32_t dpi = sides[i]->format.dpiX ? sides[i]->format.dpiX : 300;
    for (int k = 0; k < 2; ++k) {
      QDL_IMG_FILTER_PARAM& p = records[2 * i + k];
      p.verNo = 11;
      p.binaryMode = IMG_FLT_BINARY_OFF;
      p.blackLevel = 60;
      if (m_steps.deskew) p.deskew = p.crop = IMG_FLT_ON;
      p.rotCrvcColor = IMG_FLT_COMP_WHITE;  // corners a turn uncovers are paper
      p.autoBorder = m_steps.border ? 1 : 0;
      p.abrLimitLeft = p.abrLimitTop = p.abrLimitRight = p.abrLimitBottom = 30;  // 3 mm
      p.holeRemoval = m_steps.holes ? 1 : 0;
      // The OCR manager reads grey and colour pages only.
      if (m_steps.orient && sides[i]->format.bitsPerPixel != 1) {
        p.autoOrient = 1;
        p.ocrLcId = m_steps.locale;
      }
    }
    records[2 * i + 1].colortoGray = 8;  // a black-and-white page scanned in colour is kept grey
    if (m_steps.colour && sides[i]->format.bitsPerPixel == 24) {
      // The middle value is 5 mm in pixels, with 127 added to round to the nearest: at 300 dpi,
      // 15127 / 254 gives 59.
      clbw[i] = {20, static_cast<std::uint16_t>((dpi * 50 + 127) / 254), 1, 0};  // 0.2 % of the 1 mm cells
      // The entry stays null for a grey or bilevel side, where there is no colour to decide about.
      clbws[i] = &clbw[i];
    }
    if (m_steps.blank) {
      blank[i].toBinKind = IMG_FLT_DISTIN_TOBIN_FTH;
      blank[i].threshold = 128;
      blank[i].ratio = 10;  // 0.1 % black
      blank[i].ignWidth = static_cast<std::uint16_t>((dpi * 50 + 127) / 254);
      blanks[i] = &blank[i];
    }
  }
  QDL_IMG_FILTER_PARAM* params[4] = {&records[0], &records[1], &records[2], &records[3]};
  PLURAL_RESULT results[2] = {};
  PLURAL_RESULT* result_ptrs[2] = {&results[0], &results[1]};
  const int rc = m_library->plural(infos, params, clbws, blanks, recognises, nullptr, result_ptrs, 0);
  if (rc != 0) {
    // Not cleaned: the sides are written as scanned, with a note.
    for (SideImage* side : sides) {
      if (!side) continue;
      // The scanned image is still intact, because the library worked on the copy in Page.
      side->note = "not cleaned (image filter error " + std::to_string(rc) + ")";
      sheet.out.push_back(std::move(*side));
    }
  } else {
    for (int i = 0; i < 2; ++i) {
      if (!sides[i]) continue;
      if (results[i].doneFlags & 0x4) {
        char text[32];
        // The two bytes of the code are printed as decimal numbers side by side: 0x0103 shows as
        // 13.
        std::snprintf(text, sizeof text, "  control sheet %d%d", (results[i].sheetCode >> 8) & 0xFF,
                      results[i].sheetCode & 0xFF);
        sheet.notices.push_back(page_name(*sides[i]) + text);
      }
      // The angle is read back from the side's first record, and counts only when orientation was
      // asked for.
      if (const char* turn = turn_name(records[2 * i].autoOrient ? records[2 * i].autoAngle : 0)) {
        sheet.notices.push_back(page_name(*sides[i]) + "  " + turn);
      }
      if (results[i].doneFlags & 0x2) {
        sheet.dropped.push_back(page_name(*sides[i]));
        sheet.notices.push_back(page_name(*sides[i]) + "  blank, not written");
        // A blank side adds nothing to out, but its new buffer, if there is one, is still freed by
        // the last loop.
        continue;
      }
      const QDL_IMG_INF& out = *infos[i];
      // A result in new memory comes as a handle that must be locked to get an address; otherwise
      // it lies in the page's own block.
      void* pixels = out.outBuffKind == IMG_FLT_MEMAREA_NEW ? GlobalLock(out.hOutBuff) : out.pOrgImg;
      sheet.out.push_back(side_of(out, sides[i]->format, pixels));
      if (out.outBuffKind == IMG_FLT_MEMAREA_NEW) GlobalUnlock(out.hOutBuff);
    }
  }
  // Runs after success and failure alike, and after side_of has copied the pixels.
  for (int i = 0; i < 2; ++i)
    if (infos[i] && infos[i]->outBuffKind == IMG_FLT_MEMAREA_NEW) GlobalFree(infos[i]->hOutBuff);
}

}  // namespace fvscan
