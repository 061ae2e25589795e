// The filter library's page entries from outside: a page of any supported
// depth and size in a block exactly as large as its header says (header
// fields and record switches taken from the input, which may disagree with
// the block), parameter records of the input's bytes with every pointer
// either null or at a buffer of the size it must have, and the decision,
// multi-crop and divide entries.
//
// Oracles: a call that succeeds hands back a record that agrees with its
// block (a NEW block at least as large as the record says, with a header of
// the record's size and depth; an ORGN result that fits the caller's block);
// the decisions and the paper grey level leave the page and its record as
// they were.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/filter_library.h"
#include "fuzz/support/fuzz_support.h"
#include "imaging/filters/dib.h"
#include "imaging/filters/img_flt_api.h"
#include "imaging/filters/img_flt_records.h"
#include "pal/globalmem/globalmem.h"

namespace {

using fvfuzz::Input;

constexpr const char* kFaces[] = {"DejaVu Sans Mono", "No Such Face", ""};

// The buffers the pointers of a parameter record point at, alive for a call.
struct Pointed {
  std::vector<std::uint8_t> dither[4];
  std::vector<std::uint8_t> dthTable;
  std::string text;
};

void fill_params(Input& in, QDL_IMG_FILTER_PARAM& p, Pointed& keep) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(&p);
  for (std::size_t i = 0; i < sizeof p; ++i) bytes[i] = in.take<std::uint8_t>();
  p.verNo = in.take_in<std::uint16_t>(1, 12);
  const std::uint8_t pointers = in.take<std::uint8_t>();
  auto dither = [&](int k) -> std::uint8_t* {
    if (!(pointers & (1u << k))) return nullptr;
    keep.dither[k].resize(64);
    for (auto& b : keep.dither[k]) b = in.take<std::uint8_t>();
    return keep.dither[k].data();
  };
  p.subArea1.customDither = dither(0);
  p.subArea2.customDither = dither(1);
  p.subArea3.customDither = dither(2);
  p.customDither = dither(3);
  if (pointers & 0x10) {
    keep.dthTable.resize(40);
    for (auto& b : keep.dthTable) b = in.take<std::uint8_t>();
    p.pDthPrmTbl = keep.dthTable.data();
  } else {
    p.pDthPrmTbl = nullptr;
  }
  if (pointers & 0x20) {
    keep.text = in.take_string(12);
    p.SuperImpose.string = keep.text.data();
  } else {
    p.SuperImpose.string = nullptr;
  }
  p.SuperImpose.fontName = const_cast<char*>(kFaces[in.take_in<unsigned>(0, 2)]);
  p.reserved2120[0] = p.reserved2120[1] = nullptr;
}

// A page in a block of its own, exactly as large as the header says.
// Handed in as NEW (as the plural entry hands out its outputs), the page is
// a global-memory block and pOrgImg null or an older, smaller block.
struct Page {
  void* block = nullptr;
  std::size_t size = 0;
  QDL_IMG_INF info{};
  HGLOBAL handed = nullptr;
  std::uint8_t older[64] = {};
  ~Page() {
    std::free(block);
    if (handed) GlobalFree(handed);  // a handle freed already is left alone
  }
};

bool make_page(Input& in, Page& page) {
  static constexpr unsigned kDepths[] = {1, 4, 8, 24};
  static constexpr std::uint32_t kDpis[] = {75, 100, 150, 200, 240, 300, 400, 600};
  const unsigned depth = kDepths[in.take_in<unsigned>(0, 3)];
  const std::uint32_t width = in.take_in<std::uint32_t>(1, 320);
  const std::uint32_t height = in.take_in<std::uint32_t>(1, 320);
  const std::uint8_t switches = in.take<std::uint8_t>();
  const auto size = fvimg::image_block_size(width, height, depth, true);
  if (!size) return false;
  page.size = static_cast<std::size_t>(*size);
  page.block = std::malloc(page.size);
  if (!page.block) return false;
  fvimg::ImgFltWriteNewDibHeader(page.block, width, height, static_cast<std::uint16_t>(depth));
  // Now and then a header that disagrees with the record.
  if (switches & 0x80) {
    fvimg::DibHeader h = fvimg::read_header(page.block);
    switch (in.take_in<unsigned>(0, 4)) {
      case 0: h.biSize = in.take<std::uint32_t>(); break;
      case 1: h.biWidth = in.take<std::int32_t>(); break;
      case 2: h.biHeight = in.take<std::int32_t>(); break;
      case 3: h.biBitCount = in.take<std::uint16_t>(); break;
      default: h.biClrUsed = in.take<std::uint32_t>(); break;
    }
    fvimg::write_header(page.block, h);
  }
  auto* pixels = static_cast<std::uint8_t*>(page.block) + fvimg::pixel_offset(depth);
  const std::size_t lines = page.size - fvimg::pixel_offset(depth);
  // The pixels: the rest of the input, repeated, or a plain pattern.
  const std::uint8_t* rest = in.data();
  const std::size_t n = in.size();
  for (std::size_t i = 0; i < lines; ++i) pixels[i] = n ? rest[i % n] : static_cast<std::uint8_t>(i * 7);
  QDL_IMG_INF& r = page.info;
  r.pOrgImg = page.block;
  r.dwWidth = width;
  r.dwHeight = height;
  r.bitsPixel = static_cast<std::uint8_t>(depth);
  r.dataDIB = IMG_FLT_ON;
  r.dataUpDown = (switches & 1) ? IMG_FLT_UPDOWN_TURNOVER : IMG_FLT_UPDOWN_NORMAL;
  r.orderRGB = static_cast<std::uint8_t>((switches >> 1) % 3);
  r.inLineAlign = r.outLineAlign = IMG_FLT_MEM_BNDRY32;
  r.imgDpiX = kDpis[(switches >> 3) & 7];
  r.imgDpiY = (switches & 0x40) ? kDpis[in.take_in<unsigned>(0, 7)] : r.imgDpiX;
  const std::uint8_t handing = in.take<std::uint8_t>();
  if (handing & 1) {
    page.handed = GlobalAlloc(GMEM_MOVEABLE, page.size);
    if (!page.handed) return false;
    std::memcpy(GlobalLock(page.handed), page.block, page.size);
    GlobalUnlock(page.handed);
    r.outBuffKind = IMG_FLT_MEMAREA_NEW;
    r.hOutBuff = page.handed;
    r.pOrgImg = (handing & 2) ? page.older : nullptr;
  }
  return true;
}

// A result record agrees with its block.
void check_result(const QDL_IMG_INF& r, const Page& caller) {
  if (r.dataDIB != IMG_FLT_ON) return;
  const auto needed = fvimg::image_block_size(r.dwWidth, r.dwHeight, r.bitsPixel, true);
  FVFUZZ_CHECK(needed.has_value());
  const void* block;
  if (r.outBuffKind == IMG_FLT_MEMAREA_NEW) {
    FVFUZZ_CHECK(r.hOutBuff != nullptr);
    FVFUZZ_CHECK(GlobalSize(r.hOutBuff) >= *needed);
    block = GlobalLock(r.hOutBuff);
  } else {
    FVFUZZ_CHECK(!caller.handed);
    FVFUZZ_CHECK(r.pOrgImg == caller.block);
    FVFUZZ_CHECK(*needed <= caller.size);
    block = r.pOrgImg;
  }
  const fvimg::DibHeader h = fvimg::read_header(block);
  FVFUZZ_CHECK(static_cast<std::uint32_t>(h.biWidth) == r.dwWidth);
  FVFUZZ_CHECK(static_cast<std::uint32_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight) == r.dwHeight);
  FVFUZZ_CHECK(h.biBitCount == r.bitsPixel);
  if (r.outBuffKind == IMG_FLT_MEMAREA_NEW) GlobalUnlock(r.hOutBuff);
}

void release(QDL_IMG_INF& r) {
  if (r.outBuffKind == IMG_FLT_MEMAREA_NEW && r.hOutBuff) GlobalFree(r.hOutBuff);
  r.hOutBuff = nullptr;
}

void single(Input& in, Page& page, int entry) {
  QDL_IMG_FILTER_PARAM mono{}, colour{};
  Pointed keepMono, keepColour;
  fill_params(in, mono, keepMono);
  int rc;
  if (entry == 0) {
    rc = QDL_ImgFlt_Execute(&page.info, &mono);
  } else {
    fill_params(in, colour, keepColour);
    DISTIN_CLBW distin = in.take<DISTIN_CLBW>();
    DISTIN_CLBW_RESULT result{};
    rc = QDL_ImgFlt_Execute_With_Distin_CLBW(&page.info, &mono, &colour, &distin, &result);
  }
  if (rc == IMG_FLT_RC_OK) check_result(page.info, page);
  release(page.info);
}

void decisions(Input& in, Page& page) {
  QDL_IMG_FILTER_PARAM p{};
  Pointed keep;
  fill_params(in, p, keep);
  const std::vector<std::uint8_t> before(static_cast<std::uint8_t*>(page.block),
                                         static_cast<std::uint8_t*>(page.block) + page.size);
  const QDL_IMG_INF record = page.info;
  DISTIN_BLANK blank = in.take<DISTIN_BLANK>();
  DISTIN_BLANK_RESULT blankResult{};
  ImgFlt_Distin_Blank(&page.info, &p, &blank, &blankResult);
  DISTIN_CLBW clbw = in.take<DISTIN_CLBW>();
  DISTIN_CLBW_RESULT clbwResult{};
  ImgFlt_Distin_CLBW(&page.info, &p, &clbw, &clbwResult);
  const auto sheet = in.take<std::uint8_t>();
  ImgFltRecognizeControlSheet(&page.info, sheet & 1, (sheet >> 1) & 3, (sheet >> 3) & 1);
  std::uint8_t level = 0;
  ImgFltGetPaperGrayLevel(&page.info, &level);
  FVFUZZ_CHECK(std::memcmp(before.data(), page.block, page.size) == 0);
  FVFUZZ_CHECK(std::memcmp(&record, &page.info, sizeof record) == 0);
}

void plural(Input& in, Page& front, const uint8_t* data, size_t size) {
  QDL_IMG_FILTER_PARAM params[4]{};
  Pointed keep[4];
  for (int i = 0; i < 4; ++i) fill_params(in, params[i], keep[i]);
  QDL_IMG_FILTER_PARAM* pp[4] = {&params[0], &params[1], &params[2], &params[3]};
  const std::uint8_t flags = in.take<std::uint8_t>();
  DISTIN_CLBW clbw[2] = {in.take<DISTIN_CLBW>(), in.take<DISTIN_CLBW>()};
  DISTIN_BLANK blank[2] = {in.take<DISTIN_BLANK>(), in.take<DISTIN_BLANK>()};
  RECOGNIZE_INFO recog[2] = {in.take<RECOGNIZE_INFO>(), in.take<RECOGNIZE_INFO>()};
  QDL_COMPO_INF compo = in.take<QDL_COMPO_INF>();
  DISTIN_CLBW* pc[2] = {(flags & 1) ? &clbw[0] : nullptr, (flags & 2) ? &clbw[1] : nullptr};
  DISTIN_BLANK* pb[2] = {(flags & 4) ? &blank[0] : nullptr, (flags & 8) ? &blank[1] : nullptr};
  RECOGNIZE_INFO* pr[2] = {(flags & 16) ? &recog[0] : nullptr, (flags & 32) ? &recog[1] : nullptr};
  // The back: a page of its own from the rest of the input.
  Page back;
  Input backInput(in.data(), in.size());
  const bool hasBack = (flags & 64) && make_page(backInput, back);
  QDL_IMG_INF* pages[2] = {&front.info, hasBack ? &back.info : nullptr};
  PLURAL_RESULT results[2]{};
  PLURAL_RESULT* pres[2] = {&results[0], &results[1]};
  const int rc = ImgFltExecutePluralFunc(pages, pp, pc, pb, pr, (flags & 128) ? &compo : nullptr, pres,
                                         in.take_in<int>(0, 1));
  if (rc == IMG_FLT_RC_OK) {
    check_result(front.info, front);
    if (hasBack) check_result(back.info, back);
  }
  // A composition is a block of its own in the front's result.
  if (results[0].outImage.outBuffKind == IMG_FLT_MEMAREA_NEW && results[0].outImage.hOutBuff &&
      results[0].outImage.hOutBuff != front.info.hOutBuff &&
      (!hasBack || results[0].outImage.hOutBuff != back.info.hOutBuff)) {
    GlobalFree(results[0].outImage.hOutBuff);
  }
  release(front.info);
  if (hasBack) release(back.info);
  (void)data;
  (void)size;
}

void multicrop(Input& in, Page& page) {
  QDL_IMG_FILTER_PARAM p{};
  Pointed keep;
  fill_params(in, p, keep);
  MULTI_CROP_INF info{};
  if (ImgProGetMultiCropInf(&page.info, &p, &info) == IMG_FLT_RC_OK) {
    FVFUZZ_CHECK(info.rgnNum >= 0);
    const int tries = info.rgnNum < 3 ? info.rgnNum : 3;
    for (int i = -1; i <= tries; ++i) {
      QDL_IMG_INF out{};
      if (ImgProCropFromMulti(&page.info, &out, &info, i) == IMG_FLT_RC_OK) {
        FVFUZZ_CHECK(i >= 0 && i < info.rgnNum);
        FVFUZZ_CHECK(out.pOrgImg != nullptr);
        const auto needed = fvimg::image_block_size(out.dwWidth, out.dwHeight, out.bitsPixel, true);
        FVFUZZ_CHECK(needed && GlobalSize(GlobalHandle(out.pOrgImg)) >= *needed);
        GlobalFree(GlobalHandle(out.pOrgImg));
      }
    }
  }
  ImgProDeleteMultiCropInf(&info);
  release(page.info);
}

void divide(Input& in, Page& page) {
  QDL_IMG_INF out{};
  const int part = in.take_in<int>(-1, 5);
  if (ImgProDivideImage(&page.info, &out, nullptr, part) == IMG_FLT_RC_OK) {
    FVFUZZ_CHECK(out.pOrgImg != nullptr);
    const auto needed = fvimg::image_block_size(out.dwWidth, out.dwHeight, out.bitsPixel, true);
    FVFUZZ_CHECK(needed && GlobalSize(GlobalHandle(out.pOrgImg)) >= *needed);
    GlobalFree(GlobalHandle(out.pOrgImg));
    check_result(page.info, page);
  }
  release(page.info);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fvfuzz::use_fresh_root();
  fvfuzz::start_filter_library();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input in(data, size);
  const int entry = in.take_in<int>(0, 5);
  // The page comes from the tail of the input, the records from the front.
  const std::size_t split = size / 2;
  Input pageInput(data + split, size - split);
  Page page;
  if (!make_page(pageInput, page)) return 0;
  switch (entry) {
    case 0:
    case 1: single(in, page, entry); break;
    case 2: decisions(in, page); break;
    case 3: plural(in, page, data, size); break;
    case 4: multicrop(in, page); break;
    default: divide(in, page); break;
  }
  return 0;
}
