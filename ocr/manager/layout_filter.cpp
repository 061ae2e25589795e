// The layout region filter: after the engine's layout recognition, text
// regions that are too small or whose connected components do not look like
// characters leave the list; white-on-black text regions that stay are
// inverted in the copy image so that later recognition sees dark text on a
// light ground.
#include <algorithm>
#include <vector>

#include "ocr/manager/manager.h"

namespace fvocr {

namespace {

constexpr int kMinTextPoints = 3;
// Sizes equal to the limit also go, so black text needs at least 4 points on its longer side and
// white-on-black at least 25.
constexpr int kMinReversedTextPoints = 24;
constexpr int kSmallComponent = 5;
constexpr int kOversizePoints = 73;
constexpr int kNormalShareText = 3;
constexpr int kNormalShareReversed = 60;

struct Box {
  int x0, y0, x1, y1;
};

// Truncates rather than rounds: 20 pixels at 300 dpi are 4.8 points and give 4. The dpi must be
// positive.
int points(int pixels, int dpi) { return static_cast<int>(static_cast<double>(pixels) / dpi * 72.0); }

int size_in_points(int w, int h) {
  const PageState& p = page();
  return std::max(points(w, p.xdpi), points(h, p.ydpi));
}

// Box corners are inclusive, hence the -1 on the rectangle's far edges; one shared pixel is
// enough. The region must have a rect.
bool overlaps(const _MRX_REGN& region, const Box& b) {
  const MRX_RECT& r = *region.rect;
  return r.x <= b.x1 && r.x + r.width - 1 >= b.x0 && r.y <= b.y1 && r.y + r.height - 1 >= b.y0;
}

// Equal boxes count as inside, so a caller comparing a list with itself has to skip the same
// index.
bool inside(const Box& inner, const Box& outer) {
  return inner.x0 >= outer.x0 && inner.x1 <= outer.x1 && inner.y0 >= outer.y0 && inner.y1 <= outer.y1;
}

// True when a component of a character-size region is far too large: one of
// an inch or more that no other region overlaps, or a typical size far below
// the largest while long containers of other components fill a tenth of the
// region.
bool oversize(const _MRX_REGN& region, _MRX_REGN* list, const std::vector<Box>& boxes) {
  int histogram[kOversizePoints] = {};
  int largest = 0;
  double container = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    const int w = b.x1 - b.x0, h = b.y1 - b.y0;
    const int p = size_in_points(w, h);
    if (p >= kOversizePoints) {
      bool covered = false;
      // Regions already filtered out have left this list, so only those still in it can cover the
      // component.
      for (_MRX_REGN* other = list; other && !covered; other = other->next) {
        covered = other != &region && other->rect && overlaps(*other, b);
      }
      if (!covered) return true;
      // A covered giant stays out of the histogram, the largest size and the container area.
      continue;
    }
    if (p >= 0) ++histogram[p];
    largest = std::max(largest, p);
    const int longer = std::max(w + 1, h + 1), shorter = std::min(w + 1, h + 1);
    // Integer division: 29 by 10 gives 2 and fails, 30 by 10 gives 3 and passes.
    if (longer / shorter > 2) {
      for (std::size_t j = 0; j < boxes.size(); ++j) {
        if (j != i && inside(boxes[j], b)) {
          container += static_cast<double>(w + 1) * (h + 1);
          break;
        }
      }
    }
  }
  // Without any component of 1 to 72 points this stays 73, and the test after the loop then
  // returns false.
  int typical = kOversizePoints;
  int most = 0;
  for (int p = 1; p < kOversizePoints; ++p) {
    // The strict comparison keeps the smaller size on a tie.
    if (histogram[p] > most) {
      most = histogram[p];
      typical = p;
    }
  }
  // With a typical size of 10 points, a largest of 30 ends here; 31 goes on to the area test.
  if (3 * typical >= largest) return false;
  return container > 0.1 * region.rect->width * region.rect->height;
}

// The component test of a region on an image: true when the region goes.
bool components_say_remove(const _MRX_REGN& region, _MRX_REGN* list, const MRX_IMAGE& image, bool reversed) {
  const MRX_RECT& r = *region.rect;
  const int x0 = std::max<int>(r.x, 0), y0 = std::max<int>(r.y, 0);
  const int x1 = std::min<int>(r.x + r.width - 1, image.width - 1);
  const int y1 = std::min<int>(r.y + r.height - 1, image.height - 1);
  std::vector<Box> boxes;
  // A region wholly outside the image, or a failed search, leaves no boxes, and the zero total at
  // the end then removes the region.
  if (x1 >= x0 && y1 >= y0 && image.data) {
    _OUTBOX* found = nullptr;
    if (jchar().Ocr2GetRect(image.data, image.bytes_per_line, static_cast<short>(x0), static_cast<short>(y0),
                            static_cast<short>(x1), static_cast<short>(y1), &found) == 0) {
      for (const _OUTBOX* c = found; c; c = c->next) boxes.push_back({c->x0, c->y0, c->x1, c->y1});
    }
  }
  // The boxes were copied out first because the engine's list is not to be read after its labels
  // are freed.
  if (jchar().MRX2CsLabelFree) jchar().MRX2CsLabelFree();
  int sum = 0, counted_for_mean = 0;
  for (const Box& b : boxes) {
    const int s = std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
    if (s > kSmallComponent) {
      sum += s;
      ++counted_for_mean;
    }
  }
  // Either 0 or at least 6, since only components longer than 5 pixels enter it.
  const int mean = counted_for_mean ? sum / counted_for_mean : 0;
  if (oversize(region, list, boxes)) return true;
  int normal = 0, large = 0, small = 0;
  for (const Box& b : boxes) {
    const int s = std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
    // These borderline sizes are counted nowhere, while shorter components can still count as
    // small.
    if (s == kSmallComponent || (!reversed && s == kSmallComponent + 1)) continue;
    if (mean == 0) {
      ++small;
      continue;
    }
    // Size as a percentage of the mean: with a mean of 20, 32 pixels give 160 and can be normal,
    // 33 give 165 and are large.
    const int t = static_cast<int>(static_cast<long long>(s) * 100 / mean);
    if (!reversed && t == 0) continue;
    const int low = reversed ? 50 : 10;
    const int bigger_than = reversed ? kSmallComponent : kSmallComponent + 1;
    if (s > bigger_than && t > low && t < 165) {
      ++normal;
    } else if (t >= 165) {
      ++large;
    } else {
      ++small;
    }
  }
  const int total = normal + large + small;
  const int share = reversed ? kNormalShareReversed : kNormalShareText;
  // Of 50 counted components, black text needs 2 normal ones and white-on-black needs 30.
  return total == 0 || normal * 100 < share * total;
}

void invert(MRX_IMAGE* image, MRX_RECT* rect) {
  if (jchar().MRX2ImageReverse) {
    jchar().MRX2ImageReverse(image, rect);
    return;
  }
  RESERVE_BOX area{rect->x, rect->y, rect->x + rect->width - 1, rect->y + rect->height - 1, 1, 1, 0, nullptr};
  VARNE_ReverseRect(image, &area);
}

}  // namespace

int CopyAndReverseImage(const MRX_IMAGE* source, MRX_IMAGE* destination, MRX_RECT* rect) {
  if (!source || !destination || copy_image(*source, *destination) != MRX_OK) return MRX_ERR_MEMORY;
  invert(destination, rect);
  return MRX_OK;
}

void FilterLayoutRegions(_MRX_REGN** head) {
  // Without the engine's component search nothing is filtered, not even by size.
  if (!head || !*head || !jchar().Ocr2GetRect) return;
  PageState& p = page();
  MRX_IMAGE& copy = p.copy;
  MRX_IMAGE reversed{};
  MRX_RECT whole{0, 0, copy.width, copy.height};
  // Without the reversed copy, white-on-black regions stay as they are.
  const bool have_reversed = copy.data && CopyAndReverseImage(&copy, &reversed, &whole) == MRX_OK;
  // Points at the pointer that leads to the current region, so removing the head needs no special
  // case.
  _MRX_REGN** link = head;
  while (*link) {
    _MRX_REGN* region = *link;
    bool remove = false;
    const bool text = region->type == MRX_REGION_HORIZONTAL_TEXT || region->type == MRX_REGION_VERTICAL_TEXT;
    const bool white_on_black =
        region->type == MRX_REGION_REVERSED_HORIZONTAL || region->type == MRX_REGION_REVERSED_VERTICAL;
    if (region->rect && (text || (white_on_black && have_reversed))) {
      const int size = size_in_points(region->rect->width - 1, region->rect->height - 1);
      const int limit = text ? kMinTextPoints : kMinReversedTextPoints;
      // The size test comes first and spares tiny regions the component search. The reversed image
      // was made before the loop, so inversions in the copy do not affect it.
      remove = size <= limit || components_say_remove(*region, *head, text ? copy : reversed, !text);
      if (!remove && white_on_black) invert(&copy, region->rect);
    }
    if (remove) {
      debug_print(kSrcPdf, __LINE__, "%s", "\n");
      *link = region->next;
      // Cut off from the list before it is freed, so that the free call cannot follow next into
      // the regions that stay.
      region->next = nullptr;
      if (jchar().MRX2FreeRegionInf) jchar().MRX2FreeRegionInf(region);
    } else {
      link = &region->next;
    }
  }
  free_image(reversed);
}

}  // namespace fvocr
