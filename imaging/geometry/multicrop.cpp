// Multi-crop: the documents lying on the dark backing are found on the
// half-size edge image (paper set after inversion), traced one by one, turned
// into regions grown by 2 pixels, put in reading order and cut out on
// request. Divide: one sheet becomes two pages.
#include "imaging/geometry/multicrop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>

#include "imaging/filters/dib.h"
#include "imaging/filters/library_state.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/bilevel.h"
#include "imaging/geometry/document_area.h"
#include "pal/gdi/region.h"
#include "pal/globalmem/globalmem.h"

namespace fvimg {

namespace {

// The regions this thread's multi-crop made and has not deleted yet.
std::unordered_set<void*>& registry() {
  // One set per thread: a handle made on another thread counts as unknown here, so a record has to
  // be cut from and released on the thread that searched it.
  thread_local std::unordered_set<void*> handles;
  return handles;
}

bool bit_at(const std::uint8_t* bits, std::int64_t stride, std::int32_t x, std::int32_t y) {
  return (bits[y * stride + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// Clears the 8-connected object of set pixels that holds (x, y). The erase of
// a traced object ends with it, so that pixels the outline's fill misses
// (a one-point or one-line outline, the right and bottom edge pixels) cannot
// start the same object again.
void clear_component(std::uint8_t* bits, std::int64_t stride, std::int32_t width, std::int32_t height,
                     std::int32_t x, std::int32_t y) {
  // A bit is cleared when its pixel goes on the stack, not when it comes off, so no pixel is
  // pushed twice. The start is cleared without a look at it, because the outline's fill may have
  // taken it already. The explicit stack matters: recursion over a sheet's worth of pixels could
  // exhaust the call stack.
  std::vector<POINT> stack{{x, y}};
  bits[y * stride + (x >> 3)] &= static_cast<std::uint8_t>(~(0x80u >> (x & 7)));
  while (!stack.empty()) {
    const POINT p = stack.back();
    stack.pop_back();
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const std::int32_t nx = p.x + dx, ny = p.y + dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height || !bit_at(bits, stride, nx, ny)) continue;
        bits[ny * stride + (nx >> 3)] &= static_cast<std::uint8_t>(~(0x80u >> (nx & 7)));
        stack.push_back({nx, ny});
      }
  }
}

struct Box {
  LONG left, top, right, bottom;
};

std::optional<Box> box_of(void* region) {
  RECT r;
  if (!region_registered(region) || GetRgnBox(static_cast<HRGN>(region), &r) == ERROR) return std::nullopt;
  return Box{r.left, r.top, r.right, r.bottom};
}

void delete_region(void* handle) {
  // The handle leaves the registry together with the object, as GDI may give the same value to a
  // later object that is not ours.
  registry().erase(handle);
  DeleteObject(handle);
}

// Releases the regions (skipping, or reporting, handles not registered) and
// the array; the record is empty afterwards.
int release_list(MULTI_CROP_INF* record) {
  // A record without an array counts as released, so a second release does nothing. A new record
  // must therefore start with a null phRgn, or a stray pointer would be walked and freed here.
  if (!record->phRgn) return IMG_FLT_RC_OK;
  int rc = IMG_FLT_RC_OK;
  const std::int32_t n = record->rgnNum;
  record->rgnNum = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (region_registered(record->phRgn[i])) delete_region(record->phRgn[i]);
    else rc = IMG_FLT_RC_MULTI_CROP;
  }
  delete[] record->phRgn;
  record->phRgn = nullptr;
  return rc;
}

// The polygon region of an outline grown to the union of its nine copies
// shifted by -2, 0 and +2 each way. Null when a region can't be made.
HRGN grown_region(const std::vector<POINT>& points) {
  HRGN base = CreatePolygonRgn(points.data(), static_cast<int>(points.size()), WINDING);
  if (!base) return nullptr;
  HRGN grown = CreateRectRgn(0, 0, 0, 0);
  HRGN shifted = CreateRectRgn(0, 0, 0, 0);
  bool ok = grown && shifted;
  for (int dy = -2; ok && dy <= 2; dy += 2)
    for (int dx = -2; ok && dx <= 2; dx += 2) {
      // OffsetRgn moves its region in place, so shifted starts afresh from base each time;
      // otherwise the offsets would add up. A box from 10 to 50 ends as 8 to 52.
      ok = CombineRgn(shifted, base, nullptr, RGN_COPY) != ERROR && OffsetRgn(shifted, dx, dy) != ERROR &&
           CombineRgn(grown, grown, shifted, RGN_OR) != ERROR;
    }
  DeleteObject(base);
  if (shifted) DeleteObject(shifted);
  if (!ok && grown) {
    DeleteObject(grown);
    grown = nullptr;
  }
  return grown;
}

// Erases the polygon of the outline (or its grown region) and the object
// itself from the work image.
int erase_outline(std::uint8_t* bits, std::int64_t stride, std::int32_t w, std::int32_t h, HRGN region,
                  const POINT& start) {
  // Filling the polygon also clears whatever lies inside the outline, so that specks within a
  // document are not found as documents of their own.
  if (region && !pal::gdi::fill_region_bits(region, bits, w, h, static_cast<std::size_t>(stride), false))
    return IMG_FLT_RC_MULTI_CROP;
  clear_component(bits, stride, w, h, start.x, start.y);
  return IMG_FLT_RC_OK;
}

// Removes every region whose bounding box lies inside another's (of two equal
// boxes the later stays).
void remove_nested(std::vector<void*>& regions) {
  // Bounding boxes are compared, not shapes: a small document in the corner of a tilted one's box
  // goes even if the two do not touch. i advances only when its region stayed, since erase moves
  // the next one into its place.
  for (std::size_t i = 0; i < regions.size();) {
    bool removedI = false;
    const auto bi = box_of(regions[i]);
    if (bi) {
      for (std::size_t k = i + 1; k < regions.size();) {
        const auto bk = box_of(regions[k]);
        if (!bk) {
          ++k;
          continue;
        }
        const Box in{std::max(bi->left, bk->left), std::max(bi->top, bk->top), std::min(bi->right, bk->right),
                     std::min(bi->bottom, bk->bottom)};
        if (in.left >= in.right || in.top >= in.bottom) {
          ++k;
          continue;
        }
        auto same = [](const Box& a, const Box& b) {
          return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
        };
        // The intersection equals the box that lies inside the other: with 10 to 50 and 0 to 100
        // it is 10 to 50, so the first goes. Testing i before k is what makes the earlier of two
        // equal boxes go.
        if (same(in, *bi)) {
          delete_region(regions[i]);
          regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(i));
          removedI = true;
          break;
        }
        if (same(in, *bk)) {
          delete_region(regions[k]);
          regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(k));
          continue;
        }
        ++k;
      }
    }
    if (!removedI) ++i;
  }
}

int trace_documents(QDL_IMG_INF& work, std::int32_t tenX, std::int32_t tenY, int nestedRule,
                    std::vector<void*>& regions) {
  CurrentImage current(work);
  auto* bits = reinterpret_cast<std::uint8_t*>(current.pixels());
  const auto stride = static_cast<std::int64_t>(current.stride());
  const auto w = static_cast<std::int32_t>(work.dwWidth), h = static_cast<std::int32_t>(work.dwHeight);
  std::vector<POINT> points;
  // Every object found is erased, and erasing only clears pixels: the scan
  // for the next start pixel goes on from the last one instead of the top.
  std::int64_t next = 0;
  const std::int64_t total = static_cast<std::int64_t>(w) * h;
  while (next < total) {
    const auto y = static_cast<std::int32_t>(next / w), x = static_cast<std::int32_t>(next % w);
    const std::uint8_t* line = bits + y * stride;
    // A whole byte is skipped only from a byte boundary and only when all 8 pixels belong to the
    // line. With a width of 20, columns 16 to 19 are looked at one by one, so next cannot jump
    // into the middle of the following line.
    if (!(x & 7) && x + 8 <= w && line[x >> 3] == 0) {
      next += 8;
      continue;
    }
    if (!bit_at(bits, stride, x, y)) {
      ++next;
      continue;
    }
    // Everything before next is clear by now, so this pixel is the leftmost one in the object's
    // topmost line, the start the tracer relies on.
    if (int rc = ImgFltTraceContour(bits, stride, w, h, x, y, points)) return rc;
    ImgFltCutContourAtEdges(w, h, points);
    LONG minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const POINT& p : points) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    // Objects under 10 mm in either direction are dropped but still erased, or the scan would meet
    // the same pixel again. The extent of an outline is one less than its pixel count: at 150 dpi
    // tenX is 59, which 60 columns reach.
    if (maxX - minX < tenX || maxY - minY < tenY) {
      HRGN polygon = CreatePolygonRgn(points.data(), static_cast<int>(points.size()), WINDING);
      if (!polygon) return IMG_FLT_RC_NO_MEMORY;
      const int rc = erase_outline(bits, stride, w, h, polygon, POINT{x, y});
      DeleteObject(polygon);
      if (rc) return rc;
      continue;
    }
    HRGN region = grown_region(points);
    if (!region) return IMG_FLT_RC_MULTI_CROP;
    if (int rc = erase_outline(bits, stride, w, h, region, POINT{x, y})) {
      DeleteObject(region);
      return rc;
    }
    // Up to here a failure deletes the region on the spot; from now on it belongs to the list,
    // whose regions find_multi_crop deletes on an error.
    registry().insert(region);
    regions.push_back(region);
  }
  if (nestedRule) remove_nested(regions);
  return IMG_FLT_RC_OK;
}

int find_multi_crop(QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, MULTI_CROP_INF* record) {
  if (int rc = ImgFltPrepareEdgeImage(image, param)) return rc;
  // Declared only after the edge image exists, so that the work image is released on every return
  // below, failed searches included.
  struct Release {
    ~Release() { release_work_image(); }
  } release;
  QDL_IMG_INF& work = work_image();
  // Half the page height in tenths of a millimetre, rounded: 1650 lines at 150 dpi give 2794 / 2 =
  // 1397. The cap is needed because the filler takes 16 bits.
  const double halfHeight = work.dwHeight * 254.0 / std::max<std::uint32_t>(work.imgDpiY, 1) * 0.5 + 0.5;
  const auto H = static_cast<std::uint32_t>(std::min(halfHeight, 65535.0));
  ImgFltFillGapsV(&work, 15, static_cast<std::uint16_t>(H));
  {
    // The gap filling before this point works on the backing and the one after it on the paper, so
    // the inversion must stay between them. It also sets the padding bits at the line ends; scan
    // and tracer stop at the width and do not see them.
    CurrentImage current(work);
    auto* bytes = reinterpret_cast<std::uint8_t*>(current.pixels());
    const std::uint64_t size = current.stride() * work.dwHeight;
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
  }
  std::uint16_t gap = 15;
  // Records before version 11 keep the gap of 15, and so does a later one that asks for less.
  if (param->verNo >= 11 && param->multiCropGap >= 15) gap = param->multiCropGap;
  ImgFltFillGapsH(&work, gap);
  ImgFltFillGapsV(&work, gap, static_cast<std::uint16_t>(std::min<std::uint32_t>(H + gap, 65535)));
  const auto tenX = static_cast<std::int32_t>((work.imgDpiX * 100 + 127) / 254);
  const auto tenY = static_cast<std::int32_t>((work.imgDpiY * 100 + 127) / 254);
  // The regions are in pixels of the work image, which is gone when this function returns; cutting
  // out later needs its size to scale them to the page.
  record->workWidth = work.dwWidth;
  record->workHeight = work.dwHeight;
  std::vector<void*> regions;
  int rc = trace_documents(work, tenX, tenY, param->verNo >= 11, regions);
  if (!rc) {
    record->phRgn = new (std::nothrow) void*[regions.size() + 1];
    if (!record->phRgn) rc = IMG_FLT_RC_NO_MEMORY;
  }
  if (rc) {
    for (void* r : regions) delete_region(r);
    return rc;
  }
  std::copy(regions.begin(), regions.end(), record->phRgn);
  record->rgnNum = static_cast<std::int32_t>(regions.size());
  ImgFltSortMultiCrop(record, image->dataUpDown);
  return IMG_FLT_RC_OK;
}

// Releases a new image block on every way out unless kept.
struct NewBlock {
  std::byte* block = nullptr;
  ~NewBlock() {
    if (block) GlobalFree(GlobalHandle(block));
  }
  std::byte* keep() { return std::exchange(block, nullptr); }
};

// The new image becomes the output's own image (a locked ORGN block).
void hand_over(QDL_IMG_INF* output, NewBlock& made, std::uint32_t width, std::uint32_t height) {
  output->pOrgImg = made.keep();
  output->dwWidth = width;
  output->dwHeight = height;
  output->outBuffKind = IMG_FLT_MEMAREA_ORGN;
  output->hOutBuff = nullptr;
}

void copy_rect(const QDL_IMG_INF& image, const RECT& rect, const std::byte* source, std::byte* destination) {
  if (image.bitsPixel & 7) ImgFltCopyRectBit(&image, rect, source, destination);
  else ImgFltCopyRectByte(&image, rect, source, destination);
}

}  // namespace

bool region_registered(void* handle) { return handle && registry().count(handle) != 0; }

int ImgFltTraceContour(const std::uint8_t* bits, std::int64_t stride, std::int32_t width, std::int32_t height,
                       std::int32_t x, std::int32_t y, std::vector<POINT>& points) {
  // The directions run clockwise from up-left (0) by way of right (3) and down (5) to left (7),
  // with y growing downwards.
  static constexpr int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  static constexpr int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  points.clear();
  points.push_back({x, y});
  // The start is treated as if reached by a move to the right, which suits a scan that has found
  // nothing set above it or to its left.
  int d = 3;
  POINT current{x, y};
  for (;;) {
    // The search turns back one step after a straight move and two after a diagonal one, then
    // tries the neighbours clockwise, which keeps the path on the outer side of the object. After
    // direction 3 it begins with 2, and after 4 with 2 as well.
    const int first = (d & 1) ? d + 7 : d + 6;  // d - 1 or d - 2, modulo 8
    bool found = false;
    for (int k = 0; k < 8; ++k) {
      const int dir = (first + k) & 7;
      const std::int32_t nx = current.x + kDx[dir], ny = current.y + kDy[dir];
      if (nx < 0 || ny < 0 || nx >= width || ny >= height || !bit_at(bits, stride, nx, ny)) continue;
      current = {nx, ny};
      d = dir;
      found = true;
      break;
    }
    if (!found) return IMG_FLT_RC_OK;
    if (points.size() >= kMaxOutlinePoints) return IMG_FLT_RC_NO_MEMORY;
    points.push_back(current);
    // The outline ends at the first return to the start, which is then in the list twice, first
    // and last. A single pixel without neighbours has left above with just one point.
    if (current.x == x && current.y == y) return IMG_FLT_RC_OK;
  }
}

std::size_t ImgFltCutContourAtEdges(std::int32_t width, std::int32_t height, std::vector<POINT>& points) {
  auto pass = [&](auto onEdge) {
    const std::size_t n = points.size();
    if (n < 3) return;
    // An outline that starts on the edge would lose everything between its
    // start and its way back along the edge: the closed outline is read from
    // its first point off the edge instead.
    if (onEdge(points[0]) && points.front().x == points.back().x && points.front().y == points.back().y) {
      // k becomes the first point off the edge; an outline wholly on the edge is left alone. The
      // repeated end point is dropped before the rotation and a new one added after it, so the
      // outline stays closed.
      std::size_t k = 1;
      while (k < n - 1 && onEdge(points[k])) ++k;
      if (k == n - 1) return;
      points.pop_back();
      std::rotate(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(k), points.end());
      points.push_back(points.front());
    }
    std::size_t first = n;
    for (std::size_t i = 0; i < n; ++i)
      if (onEdge(points[i])) {
        first = i;
        break;
      }
    if (first == n) return;
    std::size_t last = 0;
    // The search leaves out the closing point, which repeats the first; n is at least 3 here, so n
    // - 2 does not wrap.
    for (std::size_t i = n - 2; i >= 1; --i)
      if (onEdge(points[i])) {
        last = i;
        break;
      }
    // Everything strictly between the first and the last edge point goes, points off the edge
    // included, which leaves a straight line along the edge: with first 4 and last 9, points 5 to
    // 8 are erased.
    if (last > first + 1)
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(first + 1),
                   points.begin() + static_cast<std::ptrdiff_t>(last));
  };
  pass([](const POINT& p) { return p.x <= 0; });
  pass([&](const POINT& p) { return p.x >= width - 1; });
  pass([](const POINT& p) { return p.y <= 0; });
  pass([&](const POINT& p) { return p.y >= height - 1; });
  return points.size();
}

void ImgFltSortMultiCrop(MULTI_CROP_INF* record, int dataUpDown) {
  struct Entry {
    void* handle;
    Box full, core;
  };
  std::vector<Entry> list;
  for (std::int32_t i = 0; i < record->rgnNum; ++i) {
    Box full = box_of(record->phRgn[i]).value_or(Box{0, 0, 0, 0});
    // The core is the middle half of the box: 100 to 300 gives 150 to 250. Rows are told by the
    // cores, so that documents overlapping only near their ends do not fall into one row.
    const LONG cx = (full.left + full.right) >> 1, qx = std::abs(full.right - full.left) >> 2;
    const LONG cy = (full.top + full.bottom) >> 1, qy = std::abs(full.bottom - full.top) >> 2;
    list.push_back({record->phRgn[i], full, Box{cx - qx, cy - qy, cx + qx, cy + qy}});
  }
  // Insertion that puts a region in front of earlier equal keys is a stable
  // sort of the reversed list.
  auto order = [](std::vector<Entry>::iterator from, std::vector<Entry>::iterator to, auto before) {
    std::reverse(from, to);
    std::stable_sort(from, to, before);
  };
  // In a turned-over image the rows are read from the highest line numbers down, hence the
  // descending order by the bottom.
  if (dataUpDown == IMG_FLT_UPDOWN_TURNOVER)
    order(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.core.bottom > b.core.bottom; });
  else
    order(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.core.top < b.core.top; });
  std::size_t start = 0;
  while (list.size() - start >= 2) {
    // The band of a row widens with each core that overlaps it: cores 10 to 40, 30 to 60 and 70 to
    // 90 give a band of 10 to 60 with n = 2, and the third starts a new row. The list is sorted by
    // the same edge, so the members of a row stand together and a count is enough to sort them by
    // their left sides.
    LONG top = list[start].core.top, bottom = list[start].core.bottom;
    std::size_t n = 1;
    for (std::size_t j = start + 1; j < list.size(); ++j) {
      const Box& c = list[j].core;
      if (c.top < bottom && c.bottom > top) {
        top = std::min(top, c.top);
        bottom = std::max(bottom, c.bottom);
        ++n;
      }
    }
    const auto from = list.begin() + static_cast<std::ptrdiff_t>(start);
    order(from, from + static_cast<std::ptrdiff_t>(n),
          [](const Entry& a, const Entry& b) { return a.full.left < b.full.left; });
    start += n;
  }
  for (std::size_t i = 0; i < list.size(); ++i) record->phRgn[i] = list[i].handle;
}

int ImgProGetMultiCropInfCore(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, MULTI_CROP_INF* record) {
  if (!record || !param) return IMG_FLT_RC_RECORD;
  // Whatever version the host announced: the search releases and rebuilds
  // the module-wide work image.
  const LibraryLock lock;
  // The old list goes before the image is checked, so the record comes back without regions even
  // when the image is refused.
  release_list(record);
  if (int rc = check_image_record(image)) return rc;
  // A failure, drawing failures included, is reported: an empty list would
  // read as a scan without documents.
  const int rc = find_multi_crop(image, param, record);
  if (rc) release_list(record);
  return rc;
}

int ImgProDeleteMultiCropInfCore(MULTI_CROP_INF* record) {
  if (!record) return IMG_FLT_RC_OK;
  return release_list(record);
}

int ImgProCropFromMultiCore(QDL_IMG_INF* input, QDL_IMG_INF* output, MULTI_CROP_INF* record, int index) {
  if (!record || !output) return IMG_FLT_RC_RECORD;
  if (index < 0 || index >= record->rgnNum || !record->phRgn) return IMG_FLT_RC_MULTI_CROP_INDEX;
  const auto own = box_of(record->phRgn[index]);
  if (!own || own->left >= own->right || own->top >= own->bottom) return IMG_FLT_RC_MULTI_CROP;
  if (int rc = check_image_record(input)) return rc;
  if (!record->workWidth || !record->workHeight) return IMG_FLT_RC_MULTI_CROP;
  *output = *input;
  // Factors from work pixels to input pixels, 2.0 for widths of 2480 and 1240. A region grown by 2
  // pixels can reach past the page, with a left side of -2 for instance, which is why the scaled
  // box is clamped to the input below.
  const double sx = static_cast<double>(input->dwWidth) / record->workWidth;
  const double sy = static_cast<double>(input->dwHeight) / record->workHeight;
  auto scaled = [](double v, double s) { return static_cast<std::int64_t>(v * s + 0.5); };
  const std::int64_t left = std::max<std::int64_t>(0, scaled(own->left, sx));
  const std::int64_t top = std::max<std::int64_t>(0, scaled(own->top, sy));
  const std::int64_t right = std::min<std::int64_t>(input->dwWidth, scaled(own->right, sx));
  const std::int64_t bottom = std::min<std::int64_t>(input->dwHeight, scaled(own->bottom, sy));
  if (right <= left || bottom <= top) return IMG_FLT_RC_MULTI_CROP;
  const auto newWidth = static_cast<std::uint32_t>(right - left), newHeight = static_cast<std::uint32_t>(bottom - top);
  CurrentImage source(*input);
  NewBlock made{ImgFltAllocDIB(source.block(), newWidth, newHeight, input->bitsPixel, input->dataDIB == IMG_FLT_ON)};
  if (!made.block) return IMG_FLT_RC_NO_MEMORY;
  std::byte* pixels = made.block + (input->dataDIB == IMG_FLT_ON ? pixel_offset(input->bitsPixel) : 0);
  copy_rect(*input, RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                         static_cast<LONG>(bottom)},
            source.pixels(), pixels);

  // Other documents reaching into the rectangle, drawn into a mask in work
  // pixels and blackened in the cut-out.
  const LONG mw = own->right - own->left, mh = own->bottom - own->top;
  const std::size_t mstride = static_cast<std::size_t>(dib_stride(static_cast<std::uint64_t>(mw), 1));
  std::vector<std::uint8_t> mask;
  HRGN shifted = nullptr;
  int rc = IMG_FLT_RC_OK;
  for (std::int32_t i = 0; i < record->rgnNum && !rc; ++i) {
    if (i == index) continue;
    const auto other = box_of(record->phRgn[i]);
    if (!other) {
      rc = IMG_FLT_RC_MULTI_CROP;
      break;
    }
    if (std::max(other->left, own->left) >= std::min(other->right, own->right) ||
        std::max(other->top, own->top) >= std::min(other->bottom, own->bottom))
      continue;
    // The mask and the scratch region are made for the first overlapping document only; without
    // one the mask stays empty and the blackening loop has nothing to do.
    if (!shifted) {
      mask.assign(mstride * static_cast<std::size_t>(mh), 0);
      shifted = CreateRectRgn(0, 0, 0, 0);
      if (!shifted) rc = IMG_FLT_RC_NO_MEMORY;
    }
    // The record's region must stay where it is for later cuts, so a copy is moved to the origin
    // of own. The bits of several documents add up in the mask, and where another region covers
    // part of this one, that part is blackened too.
    if (!rc && (CombineRgn(shifted, static_cast<HRGN>(record->phRgn[i]), nullptr, RGN_COPY) == ERROR ||
                OffsetRgn(shifted, -own->left, -own->top) == ERROR ||
                !pal::gdi::fill_region_bits(shifted, mask.data(), mw, mh, mstride, true)))
      rc = IMG_FLT_RC_MULTI_CROP;
  }
  if (shifted) DeleteObject(shifted);
  if (rc) return rc;
  for (LONG y = 0; y < mh && !mask.empty(); ++y) {
    const std::uint8_t* line = mask.data() + static_cast<std::size_t>(y) * mstride;
    for (LONG x = 0; x < mw;) {
      if (!((line[x >> 3] >> (7 - (x & 7))) & 1)) {
        ++x;
        continue;
      }
      const LONG x0 = x;
      while (x < mw && ((line[x >> 3] >> (7 - (x & 7))) & 1)) ++x;
      ImgFltFillInsideRect(newWidth, newHeight, input->bitsPixel, pixels,
                           RECT{static_cast<LONG>(scaled(x0, sx)), static_cast<LONG>(scaled(y, sy)),
                                static_cast<LONG>(scaled(x, sx)), static_cast<LONG>(scaled(y + 1, sy))});
    }
  }
  hand_over(output, made, newWidth, newHeight);
  return IMG_FLT_RC_OK;
}

int ImgProDivideImageCore(QDL_IMG_INF* input, QDL_IMG_INF* output, int part) {
  if (!input || !output) return IMG_FLT_RC_RECORD;
  if (part < 0 || part > 4 || !supported_depth(input->bitsPixel)) return IMG_FLT_RC_DIVIDE;
  if (int rc = check_image_record(input)) return rc == IMG_FLT_RC_NOT_SUPPORTED ? IMG_FLT_RC_DIVIDE : rc;
  *output = *input;
  // In a turned-over image the first and last lines trade places, and so do the parts: 7 - 3 is 4
  // and 7 - 4 is 3.
  if (input->dataUpDown == IMG_FLT_UPDOWN_TURNOVER && (part == 3 || part == 4)) part = 7 - part;
  const std::int64_t w = input->dwWidth, h = input->dwHeight;
  // The halves are rounded up, so both have the same size and an odd page shares its middle: with
  // w 101 both are 51 wide and column 50 is in each.
  const std::int64_t a = (w + 1) >> 1, b = (h + 1) >> 1;
  RECT given{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)}, kept = given;
  // given goes to the output and kept stays in the input: part 1 gives away the right half, 2 the
  // left, 3 the last lines and 4 the first.
  switch (part) {
    case 1: given.left = static_cast<LONG>(w - a); kept.right = static_cast<LONG>(a); break;
    case 2: given.right = static_cast<LONG>(a); kept.left = static_cast<LONG>(w - a); break;
    case 3: given.top = static_cast<LONG>(h - b); kept.bottom = static_cast<LONG>(b); break;
    case 4: given.bottom = static_cast<LONG>(b); kept.top = static_cast<LONG>(h - b); break;
    default: break;  // part 0: the whole image, as its own copy
  }
  const bool dib = input->dataDIB == IMG_FLT_ON;
  CurrentImage source(*input);
  const auto gw = static_cast<std::uint32_t>(given.right - given.left);
  const auto gh = static_cast<std::uint32_t>(given.bottom - given.top);
  NewBlock made{ImgFltAllocDIB(source.block(), gw, gh, input->bitsPixel, dib)};
  if (!made.block) return IMG_FLT_RC_NO_MEMORY;
  std::byte* pixels = made.block + (dib ? pixel_offset(input->bitsPixel) : 0);
  copy_rect(*input, given, source.pixels(), pixels);
  if (part != 0) {
    const auto kw = static_cast<std::uint32_t>(kept.right - kept.left);
    const auto kh = static_cast<std::uint32_t>(kept.bottom - kept.top);
    // The kept half moves to the start of its own block only after the output has been copied,
    // because the move overwrites the source. For part 3 it already starts there with an unchanged
    // line length.
    if (part != 3) copy_rect(*input, kept, source.pixels(), source.pixels());
    // The record's size changes after the copies, which need the old width to find the source
    // lines.
    input->dwWidth = kw;
    input->dwHeight = kh;
    if (dib) {
      DibHeader header = read_header(source.block());
      header.biWidth = static_cast<std::int32_t>(kw);
      // The sign of the height carries the line order and is kept; an image size of 0 is allowed
      // for an uncompressed bitmap.
      header.biHeight = header.biHeight < 0 ? -static_cast<std::int32_t>(kh) : static_cast<std::int32_t>(kh);
      header.biSizeImage = 0;
      write_header(source.block(), header);
    }
  }
  hand_over(output, made, gw, gh);
  return IMG_FLT_RC_OK;
}

}  // namespace fvimg
