// Automatic page orientation and the rotation cache (see orientation.h).
#include "ocr/manager/orientation.h"

#include <algorithm>
#include <cstring>

#include "ocr/manager/image/image.h"

extern "C" {
int MRXColorLayoutRecog(MRX_RECT* area, _MRX_REGN** out);
int MRXColorTableStructureRecog(MRX_RECT* area, MRX_TABLECTL** out);
int MRXFreeRegionInf(_MRX_REGN* list);
int MRXFreeCandInf(_MRX_CandInf* list);
int MRXFreeTableInf(MRX_TABLECTL* table);
int MRXDeleteAllRect();
}

namespace fvocr {

namespace {

inline constexpr unsigned kJapaneseLocale = 1041;

// The codes that count towards a line's extent and its mean score: 0x824F to 0x8396 and 0x889F
// upwards, with 0x88EA left out.
bool usable_code(unsigned short code) {
  return (code >= 0x889F && code != 0x88EA) || (code >= 0x824F && code <= 0x8396);
}

// Looser than usable_code: whatever is not a blank or the line end (code 10) counts towards the
// minimum number of characters, even when its score is not used.
bool written_code(unsigned short code) { return code != 32 && code != 0x8140 && code != 10; }

bool text_or_table(short type) {
  return type == MRX_REGION_HORIZONTAL_TEXT || type == MRX_REGION_VERTICAL_TEXT || type == MRX_REGION_TABLE;
}

// Edges are inclusive: on a page 100 wide, a rectangle with x 90 and width 10 ends at column 99
// and so touches.
bool touches_edge(const MRX_RECT& r, int page_w, int page_h) {
  return r.x == 0 || r.y == 0 || r.x + r.width - 1 == page_w - 1 || r.y + r.height - 1 == page_h - 1;
}

// An entry of the trial list. The region belongs to the run's region list, and a trial may narrow
// its rectangle later, so area keeps the value used for sorting.
struct Candidate {
  int overlapped;
  int area;
  _MRX_REGN* region;
};

}  // namespace

// The limits are in 1/72 inch, with xdpi applied to the shorter side and ydpi to the longer one
// whichever way the region lies. At 300 dpi the shorter side needs 25 pixels and the longer 125;
// below 41 or 208 the region must also be at least 3.5 times as long as it is thick. So 40 by 150
// passes (aspect 3.75) and 60 by 150 fails (aspect 2.5).
bool RegionWellShaped(int w, int h, int xdpi, int ydpi) {
  const int lo = std::min(w, h);
  const int hi = std::max(w, h);
  // Keeps an empty or negative side out of the division below.
  if (lo <= 0) return false;
  const double aspect = static_cast<double>(hi) / static_cast<double>(lo);
  if (lo < xdpi * 6 / 72) return false;
  if (lo < xdpi * 10 / 72 && aspect < 3.5) return false;
  if (hi < ydpi * 30 / 72) return false;
  if (hi < ydpi * 50 / 72 && aspect < 3.5) return false;
  return true;
}

// The turns are counter-clockwise: a point (x, y) of a W × H page lands at
// (y, W − 1 − x) after 90 degrees, (W − 1 − x, H − 1 − y) after 180 and
// (H − 1 − y, x) after 270; a rectangle's far corner follows its near one.
MRX_RECT MapTrialRect(const MRX_RECT& r, int angle, int turned_w, int turned_h) {
  // The sums are computed as int, and a braced MRX_RECT does not accept an int that is not
  // narrowed explicitly.
  auto s = [](int v) { return static_cast<short>(v); };
  // The sizes passed in are those of the turned page, so at 90 degrees turned_h is the original
  // width. On a 100 by 200 page the rectangle (10, 20, 30, 40) becomes (20, 100 - 10 - 30 = 60,
  // 40, 30).
  switch (angle) {
    case 90: return MRX_RECT{r.y, s(turned_h - r.x - r.width), r.height, r.width};
    case 180: return MRX_RECT{s(turned_w - r.x - r.width), s(turned_h - r.y - r.height), r.width, r.height};
    case 270: return MRX_RECT{s(turned_w - r.y - r.height), r.x, r.height, r.width};
    default: return r;
  }
}

// Compares the total area of horizontal and vertical text and retypes the smaller side as ignored,
// which takes it out of the candidates. The region type indexes sum directly, so the two text
// types have to stay 0 and 1.
void DropMinorityDirection(_MRX_REGN* list, int xdpi, int ydpi) {
  if (xdpi <= 0 || ydpi <= 0) return;
  std::uint32_t sum[2] = {0, 0};
  for (const _MRX_REGN* r = list; r; r = r->next) {
    if (!r->rect || (r->type != MRX_REGION_HORIZONTAL_TEXT && r->type != MRX_REGION_VERTICAL_TEXT)) continue;
    if (!RegionWellShaped(r->rect->width, r->rect->height, xdpi, ydpi)) continue;
    // 645.16 is the number of square millimetres in a square inch: 600 by 300 pixels at 300 dpi
    // are 2 square inches, which adds 1290 after truncation.
    const double mm2 = static_cast<double>(r->rect->width) * r->rect->height * 645.16 / (static_cast<double>(xdpi) * ydpi);
    // Clamped: at a resolution of a few dots per inch a region's area in
    // square millimetres passes what 32 bits hold.
    const std::uint32_t most = 0xFFFFFFFFu - sum[r->type];
    sum[r->type] += mm2 >= most ? most : static_cast<std::uint32_t>(mm2);
  }
  // With only one direction present, or a tie, there is no minority and the types stay as they
  // are.
  if (sum[0] == 0 || sum[1] == 0 || sum[0] == sum[1]) return;
  const short minority = sum[0] < sum[1] ? MRX_REGION_HORIZONTAL_TEXT : MRX_REGION_VERTICAL_TEXT;
  // Retypes by direction alone, so regions that were too badly shaped to be counted in the sums
  // are ignored as well.
  for (_MRX_REGN* r = list; r; r = r->next) {
    if (r->type == minority) r->type = MRX_REGION_IGNORED;
  }
}

// Returns 1 when another region of a different type overlaps r, or when one of the same type lies
// strictly inside it. A same-type region that reaches one of r's edges or sticks out over it does
// not count. Ignored regions still take part, as a different type.
int RegionOverlapsOther(const _MRX_REGN* r, const _MRX_REGN* list) {
  if (!r || !r->rect) return 0;
  const MRX_RECT& a = *r->rect;
  const int a_right = a.x + a.width - 1;
  const int a_bottom = a.y + a.height - 1;
  for (const _MRX_REGN* o = list; o; o = o->next) {
    if (o == r || !o->rect) continue;
    const MRX_RECT& b = *o->rect;
    const int left = std::max<int>(a.x, b.x);
    const int right = std::min(a_right, b.x + b.width - 1);
    const int top = std::max<int>(a.y, b.y);
    const int bottom = std::min(a_bottom, b.y + b.height - 1);
    // The bounds are inclusive, so a shared strip one pixel wide or high is not an overlap.
    if (!(left < right && top < bottom)) continue;
    // The intersection stays clear of all four edges of r, which means the other region is wholly
    // inside it.
    if (a.x != left && a_right != right && a.y != top && a_bottom != bottom) return 1;
    if (r->type != o->type) return 1;
  }
  return 0;
}

// Works line by line, in two passes: the first finds the line's thickness, the second averages the
// scores of the characters that fit it. Lower means are better. For direction 1 the thickness runs
// along x and the characters follow each other along y; otherwise the axes are swapped.
void ScoreOrientationCandidates(const _MRX_CandInf* list, int direction, int* score, int* count) {
  long long sum = 0;
  int scored = 0;
  int written = 0;
  const _MRX_CandInf* line = list;
  while (line) {
    const _MRX_CandInf* end = line;
    while (end && end->cand[0].code != 10) end = end->next;
    // The line's extent across the writing direction.
    int lo = 0x7FFFFFFF;
    int hi = -0x7FFFFFFF;
    for (const _MRX_CandInf* c = line; c != end; c = c->next) {
      if (!usable_code(c->cand[0].code)) continue;
      const int start = direction == 1 ? c->x : c->y;
      const int size = direction == 1 ? c->width : c->height;
      lo = std::min(lo, start);
      hi = std::max(hi, start + size - 1);
    }
    // A character as long as twice the line's thickness or longer is left out of the mean. A
    // horizontal line covering rows 100 to 139 is 40 thick, so the limit is 80 and a 90 wide
    // character is dropped, though it still counts as written.
    const long long limit = hi >= lo ? 2LL * (hi - lo + 1) : 0;
    for (const _MRX_CandInf* c = line; c != end; c = c->next) {
      const unsigned short code = c->cand[0].code;
      if (written_code(code)) ++written;
      if (!usable_code(code)) continue;
      const int along = direction == 1 ? c->height : c->width;
      if (along < limit) {
        // Read as unsigned 16 bits, so that a large score cannot turn negative and pull the mean
        // down.
        sum += static_cast<unsigned short>(c->cand[0].score);
        ++scored;
      }
    }
    // Steps over the line-end record; a list that stops without one ends the loop here.
    line = end ? end->next : nullptr;
  }
  // Four written characters are too few for a mean, five are enough. The test on scored also
  // protects the division below.
  if (written < 5 || scored == 0) {
    *count = 0;
    *score = kUnscored;
    return;
  }
  *count = scored;
  *score = static_cast<int>(sum / scored);
}

// Simpler than the trial score: one mean over the whole list, without regard to lines. It takes at
// least 11 characters with codes from 0x829F up; 10 still give kUnscored.
int ScoreRotationCandidates(const _MRX_CandInf* list) {
  long long sum = 0;
  int n = 0;
  for (const _MRX_CandInf* c = list; c; c = c->next) {
    if (c->cand[0].code < 0x829F) continue;
    sum += static_cast<unsigned short>(c->cand[0].score);
    ++n;
  }
  return n > 10 ? static_cast<int>(sum / n) : kUnscored;
}

void OrientationTally::Fold(const int score[4], const int count[4]) {
  // A region that reads badly in all four trials is left out entirely, so it cannot water down the
  // means gathered from others.
  if (std::none_of(score, score + 4, [](int s) { return s < kReadableMean; })) return;
  for (int i = 0; i < 4; ++i) {
    const long long n = count[i];
    const long long t = total[i];
    // Nothing counted so far for this trial: skipping it avoids a division by zero.
    if (n + t == 0) continue;
    // Mean weighted by character count: 600 over 20 characters joined by 500 over 10 gives 17000 /
    // 30 = 566 over 30. A trial with count 0 leaves the mean unchanged, whatever its score.
    mean[i] = static_cast<int>((n * score[i] + t * mean[i]) / (n + t));
    total[i] = static_cast<int>(n + t);
  }
}

namespace {

// The trial indices in the order an orientation code is tested: 0 degrees
// (code 0), 270 (code 1), 180 (code 2), 90 (code 3).
inline constexpr int kCodeOrder[4] = {0, 3, 1, 2};

// The index of the strictly lowest of four values, or -1 on a tie.
int strictly_lowest(const int value[4]) {
  // The result is k, the orientation code, and not the trial index i: a lowest value at index 3
  // returns 1. Callers go back through kCodeOrder to reach the trial's own totals. Only a tie for
  // the lowest place gives -1.
  for (int k = 0; k < 4; ++k) {
    const int i = kCodeOrder[k];
    bool lowest = true;
    for (int j = 0; j < 4; ++j) {
      if (j != i && value[j] <= value[i]) lowest = false;
    }
    if (lowest) return k;
  }
  return -1;
}

}  // namespace

// Tells whether the trials can stop early: one orientation must lead outright and rest on at least
// 11 characters.
bool OrientationTally::Settled() const {
  int working[4];
  // A mean of 0 stands for a trial without data here; left as it is, it would win as the lowest.
  for (int i = 0; i < 4; ++i) working[i] = mean[i] == 0 ? kUnscored : mean[i];
  const int k = strictly_lowest(working);
  return k >= 0 && total[kCodeOrder[k]] > 10;
}

// The final verdict asks for less evidence than Settled, 5 characters instead of 11, but at least
// one mean must be readable. It gives -1 when none is or when the lowest place is tied.
int OrientationTally::Decide() const {
  int final_mean[4];
  for (int i = 0; i < 4; ++i) final_mean[i] = total[i] < 5 ? kUnscored : mean[i];
  if (std::none_of(final_mean, final_mean + 4, [](int m) { return m < kReadableMean; })) return -1;
  return strictly_lowest(final_mean);
}


RotationCache& rotation_cache() {
  static RotationCache cache;
  return cache;
}

MRX_IMAGE* ActiveRotationImage() {
  RotationCache& c = rotation_cache();
  // Active alone is not enough: the cache can be active without an image when there was no page
  // image to copy. The cache keeps ownership of what is returned.
  return c.active && c.image.data ? &c.image : nullptr;
}

// Credits a reading to the newest entry, which stands for the angle the cached image was last
// turned to. Several readings at one angle keep the lowest score.
void NoteRotationReading(const _MRX_CandInf* list) {
  RotationCache& c = rotation_cache();
  if (!c.active) return;
  const int score = ScoreRotationCandidates(list);
  // Stays set when later angles read worse; only MRXInitRotateAuto and MRXTermRotateAuto clear it.
  if (score < 800) c.fixed = 1;
  RotationCache::Entry* last = c.entries;
  while (last && last->next) last = last->next;
  if (last && score < last->score) last->score = static_cast<short>(score);
}

namespace {

// Everything one run of the orientation export holds, released on every
// exit. It lives outside the run's stack frames, so that a fault the guard
// catches, which jumps past them, still releases it and takes the engine out
// of its orientation mode (see ReleaseOrientationRun).
struct OrientationRun {
  bool active = false;
  _MRX_REGN* regions = nullptr;
  MRX_TABLECTL* table = nullptr;
  MRX_IMAGE work = {};
  Candidate* candidates = nullptr;

  void release() {
    if (!active) return;
    // Cleared before anything is freed, so a second call, even one made while this one is under
    // way, does not free the same blocks again.
    active = false;
    MRXDeleteAllRect();
    if (table) MRXFreeTableInf(table);
    if (regions) MRXFreeRegionInf(regions);
    free_image(work);
    heap_free(candidates);
    table = nullptr;
    regions = nullptr;
    work = {};
    candidates = nullptr;
    // Undone for every run that was active, including one that ended before it reached
    // MRX2InitRotateAuto.
    if (jchar().MRX2TermRotateAuto) jchar().MRX2TermRotateAuto();
  }
};

// One run per thread, so a release reaches only what the calling thread's own run holds.
OrientationRun& current_run() {
  thread_local OrientationRun run;
  return run;
}

// Releases the run when its export returns.
struct RunScope {
  OrientationRun& run;
  explicit RunScope(OrientationRun& r) : run(r) {
    // Clears anything an earlier run on this thread left behind before the new one is marked
    // active.
    run.release();
    run.active = true;
  }
  ~RunScope() { run.release(); }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

// Writing direction of a table: vertical unless more of its cells are wider
// than tall. The table-structure result when it fails.
int table_direction(OrientationRun& run, const MRX_RECT& rect, int* direction) {
  // A copy, because the recogniser takes a writable rectangle and the region's own is still needed
  // for the trials.
  MRX_RECT area = rect;
  // Stored in the run instead of a local, so that a failure or a caught fault still gets the table
  // freed.
  const int result = MRXColorTableStructureRecog(&area, &run.table);
  if (result != MRX_OK) return result;
  int wide = 0;
  int other = 0;
  if (run.table && run.table->hltables) {
    const MRX_HlTables* h = run.table->hltables;
    // The counts are clamped to the array sizes, so a wrong count cannot lead the loops past the
    // arrays.
    const int tables = std::clamp<int>(h->count, 0, MRX_LINE_TABLES);
    for (int t = 0; t < tables; ++t) {
      const MRX_lineTable* lt = h->table[t];
      if (!lt) continue;
      const int lines = std::clamp<int>(lt->maxIndex, 0, MRX_LINES_PER_TABLE);
      for (int l = 0; l < lines; ++l) {
        const MRX_line* line = lt->line[l];
        if (!line || !line->celldata) continue;
        if (line->celldata->width > line->celldata->height) {
          ++wide;
        } else {
          ++other;
        }
      }
    }
  }
  *direction = wide <= other ? 1 : 0;
  // Freed and cleared at once: the next table of the same run stores its result in the same place,
  // and release() must not free this one again.
  MRXFreeTableInf(run.table);
  run.table = nullptr;
  return MRX_OK;
}

// One reading of a trial: the engine's steps until it reports the end, their
// lists chained in order so nothing of an earlier step is lost.
int read_trial(MRX_IMAGE* image, MRX_RECT* area, int direction, _MRX_CandInf** out) {
  *out = nullptr;
  // Points at the link where the next step's list is hung, so appending needs no walk from the
  // head.
  _MRX_CandInf** tail = out;
  int state = 0;
  int result;
  do {
    _MRX_CandInf* step = nullptr;
    // The state carries the engine's position from one step to the next, with -1 as the end. A
    // failing step stops the loop, but the lists chained so far stay with the caller, who has to
    // free them.
    result = jchar().MRX2PartCharRecog(image, 1, area, direction, &state, &step);
    if (step) {
      *tail = step;
      while (*tail) tail = &(*tail)->next;
    }
  } while (result == MRX_OK && state != -1);
  return result;
}

// Any angle other than 90, 180 or 270 leaves the image as it is and reports success.
int turn_copy(MRX_IMAGE* image, int degrees) {
  switch (degrees) {
    case 90: return MRXRot90(image);
    case 180: return MRXRot180(image);
    case 270: return MRXRot270(image);
    default: return MRX_OK;
  }
}

// Turns the working copy to the angle, reads the region there and scores the reading. The score
// starts at kUnscored with count 0, so each early return leaves a trial that adds nothing to the
// tally.
int TryOrientation(MRX_IMAGE* copy, _MRX_REGN* region, int angle, int previous, int direction, int* score,
                   int* count) {
  *score = kUnscored;
  *count = 0;
  // The copy still has the previous trial's turn, so only the difference is applied: from 180 to
  // 90 it is (90 - 180 + 360) % 360 = 270. This comes before the early return below because the
  // next trial relies on it.
  const int turned = turn_copy(copy, (angle - previous + 360) % 360);
  if (turned != MRX_OK) return turned;
  MRX_RECT mapped = MapTrialRect(*region->rect, angle, copy->width, copy->height);
  // A quarter turn makes horizontal lines vertical and the other way round.
  if (angle == 90 || angle == 270) direction = 1 - direction;
  // Outside the Japanese locale, vertical readings are not scored. The trial at 0 degrees is still
  // read, since it may narrow the rectangle that the later trials use.
  const bool scored = settings().locale == kJapaneseLocale || direction != 1;
  if (!scored && angle != 0) return MRX_OK;
  // The engine's setting is 1 only while the trial at 0 degrees is read; it goes back to 0 before
  // the turned ones.
  if (angle == 0 && jchar().MRX2InitRotateAuto) jchar().MRX2InitRotateAuto(1);
  const MRX_RECT asked = mapped;
  _MRX_CandInf* list = nullptr;
  // A failed reading is not reported as an error: whatever list it produced is scored, and without
  // a list the trial stays unscored.
  read_trial(copy, &mapped, direction, &list);
  if (angle == 0) {
    // The engine may narrow the part it reads; the turned trials read the same.
    if (list && std::memcmp(&asked, &mapped, sizeof mapped) != 0) *region->rect = mapped;
    if (jchar().MRX2InitRotateAuto) jchar().MRX2InitRotateAuto(0);
  }
  if (list) {
    if (scored) ScoreOrientationCandidates(list, direction, score, count);
    MRXFreeCandInf(list);
  }
  return MRX_OK;
}

// Used once to count the candidates and again to fill the array of that size. Both passes must get
// the same answers, so region types and rectangles must not change in between.
bool candidate_region(const _MRX_REGN* r, int page_w, int page_h, int xdpi, int ydpi) {
  return r->rect && text_or_table(r->type) && RegionWellShaped(r->rect->width, r->rect->height, xdpi, ydpi) &&
         !touches_edge(*r->rect, page_w, page_h);
}

// A turned copy of the original for the caller; false when it cannot be made.
bool make_rotated(BITMAPINFOHEADER** rotated, int code) {
  const PageState& p = page();
  *rotated = mrximage::CopyOriginalTurned(p.original, p.xdpi, p.ydpi, code);
  return *rotated != nullptr;
}

// Finds the regions, tries each chosen candidate in four orientations and lets the tally decide.
// Cancelling through the progress callback returns MRX_OK with orientation -1 and no turned copy,
// just as an undecided page leaves the orientation at -1.
int rotate_image_auto(int* orientation, int want_rotated, RotateProgressFn progress, BITMAPINFOHEADER** rotated) {
  int unused_orientation = -1;
  if (!orientation) orientation = &unused_orientation;
  // A turned copy is made only when there is a place to hand it out.
  BITMAPINFOHEADER* unused_rotated = nullptr;
  if (!rotated) want_rotated = 0, rotated = &unused_rotated;
  *orientation = -1;
  *rotated = nullptr;
  PageState& p = page();
  if (!p.original) return MRX_ERR_NO_PAGE;
  if (!jchar().MRX2PartCharRecog || !jchar().MRX2LayoutSetResolution) return MRX_ERR_NOT_BOUND;

  jchar().MRX2LayoutSetResolution(p.xdpi);
  const int page_w = static_cast<short>(p.original->biWidth);
  // A negative biHeight marks a top-down DIB; its size is the absolute value.
  const int page_h = static_cast<short>(p.original->biHeight < 0 ? -p.original->biHeight : p.original->biHeight);
  MRX_RECT whole{0, 0, static_cast<short>(page_w), static_cast<short>(page_h)};
  OrientationRun& run = current_run();
  // Set up before the layout call, so that every return from here on frees the regions.
  const RunScope scope(run);
  int cancel = 0;
  int result = MRXColorLayoutRecog(&whole, &run.regions);
  auto report = [&](int percent) {
    if (!progress) return false;
    progress(percent, &cancel);
    return cancel != 0;
  };
  // Each exit after this point reports 100 first; a cancel request made in that last call has no
  // effect.
  auto finish = [&](int code) {
    if (progress) progress(100, &cancel);
    return code;
  };
  if (result != MRX_OK) return finish(result);
  if (SetCurrentImage(0, nullptr, &p.copy) != MRX_OK) return finish(MRX_ERR_MEMORY);
  if (report(20)) return finish(MRX_OK);

  if (jchar().MRX2InitRotateAuto) jchar().MRX2InitRotateAuto(0);
  // Must run before the count, because it takes regions out of the candidates.
  DropMinorityDirection(run.regions, p.xdpi, p.ydpi);
  int count = 0;
  for (const _MRX_REGN* r = run.regions; r; r = r->next) {
    if (candidate_region(r, page_w, page_h, p.xdpi, p.ydpi)) ++count;
  }
  if (count == 0) {
    // Without candidates the orientation stays -1, and a requested copy is made with code 0.
    if (want_rotated && !make_rotated(rotated, 0)) return finish(MRX_ERR_MEMORY);
    return finish(MRX_OK);
  }

  // A text region goes in by area, smallest first (equal areas in page
  // order), ahead of any larger entry; a table goes in after every region
  // before it.
  run.candidates = static_cast<Candidate*>(heap_alloc(sizeof(Candidate) * static_cast<std::size_t>(count)));
  if (!run.candidates) return finish(MRX_ERR_MEMORY);
  int filled = 0;
  int clean = 0;
  for (_MRX_REGN* r = run.regions; r; r = r->next) {
    if (!candidate_region(r, page_w, page_h, p.xdpi, p.ydpi)) continue;
    const Candidate entry{RegionOverlapsOther(r, run.regions), r->rect->width * r->rect->height, r};
    int at = filled;
    if (r->type != MRX_REGION_TABLE) {
      at = 0;
      while (at < filled && run.candidates[at].area <= entry.area) ++at;
      // Opens a gap at the insertion point. With text of 500 and then a table of 300 in place,
      // text of 400 goes in front of both, while text of 600 passes both and lands at the end.
      std::memmove(run.candidates + at + 1, run.candidates + at, sizeof(Candidate) * static_cast<std::size_t>(filled - at));
    }
    run.candidates[at] = entry;
    ++filled;
    if (!entry.overlapped) ++clean;
  }

  // Each trial's share of the 80 percent after layout. The fraction is dropped at every step: 3
  // candidates give 6 per trial and reach 92, and more than 20 candidates leave the figure at 20
  // until the final 100.
  const float step = static_cast<float>(80.0 / count * 0.25);
  int percent = 20;
  OrientationTally tally;
  for (int e = 0; e < count; ++e) {
    const Candidate& c = run.candidates[e];
    // Here clean counts the non-overlapped candidates still to come. Overlapped ones are passed
    // over while more than one remains, and are tried once the supply is down to one or none.
    if (clean > 1 && c.overlapped) continue;
    if (clean > 0 && !c.overlapped) --clean;
    int direction = c.region->type;
    if (c.region->type == MRX_REGION_TABLE) {
      const int recognised = table_direction(run, *c.region->rect, &direction);
      if (recognised != MRX_OK) return finish(recognised);
    }
    // copy_image does not free what its target held, so the last candidate's copy goes first. The
    // new copy is unturned, as the first trial expects.
    free_image(run.work);
    if (copy_image(p.copy, run.work) != MRX_OK) return finish(MRX_ERR_MEMORY);
    int score[4];
    int counted[4];
    for (int t = 0; t < 4; ++t) {
      const int previous = t == 0 ? 0 : kTrialAngles[t - 1];
      const int tried = TryOrientation(&run.work, c.region, kTrialAngles[t], t <= 1 ? 0 : previous, direction,
                                       &score[t], &counted[t]);
      if (tried == MRX_ERR_MEMORY) return finish(MRX_ERR_MEMORY);
      percent += static_cast<int>(step);
      if (report(percent)) return finish(MRX_OK);
    }
    tally.Fold(score, counted);
    // Tested only after all four trials of a candidate are folded in, so the orientations are
    // compared on the same text.
    if (tally.Settled()) break;
  }
  *orientation = tally.Decide();
  // An undecided page still gets its copy, made with code 0, while the reported orientation
  // remains -1.
  if (want_rotated && !make_rotated(rotated, *orientation < 0 ? 0 : *orientation)) return finish(MRX_ERR_MEMORY);
  return finish(MRX_OK);
}

void free_entries(RotationCache& c) {
  while (c.entries) {
    RotationCache::Entry* next = c.entries->next;
    heap_free(c.entries);
    c.entries = next;
  }
}

bool append_entry(RotationCache& c, int angle) {
  auto* entry = static_cast<RotationCache::Entry*>(heap_alloc(sizeof(RotationCache::Entry)));
  if (!entry) return false;
  entry->angle = static_cast<short>(angle);
  entry->score = kUnscored;
  // Relies on heap_alloc returning zero-filled memory: the new entry's next is already null and
  // ends the list.
  RotationCache::Entry** tail = &c.entries;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
  return true;
}

}  // namespace

void ReleaseOrientationRun() { current_run().release(); }

}  // namespace fvocr

using namespace fvocr;

FVOCR_EXPORT int MRXColor_RotateImageAuto(int* orientation, int want_rotated, RotateProgressFn progress,
                                          BITMAPINFOHEADER** rotated) {
  // Set outside the guard, so the caller finds defined outputs even when a fault is caught.
  if (orientation) *orientation = -1;
  if (rotated) *rotated = nullptr;
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcInterface);
    return rotate_image_auto(orientation, want_rotated, progress, rotated);
  });
}

FVOCR_EXPORT int MRXInitRotateAuto(int mode) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcInterface);
    RotationCache& c = rotation_cache();
    // A new session drops the previous one first. Active stays 0 until everything is in place, so
    // a failure on the way leaves the cache switched off.
    free_entries(c);
    free_image(c.image);
    c.active = 0;
    PageState& p = page();
    if (p.original && MakeBinaryImage(&p.binary) != MRX_OK) return static_cast<int>(MRX_ERR_MEMORY);
    const MRX_IMAGE& m = p.binary;
    if (m.data && m.height > 0 && m.bytes_per_line > 0) {
      // The row count is rounded up to a multiple of 16, for example 1001 to 1008. The extra rows
      // stay zero, and the recorded height is still the real one.
      const std::size_t rows = (static_cast<std::size_t>(m.height) + 15) / 16 * 16;
      c.image.data = static_cast<unsigned char*>(heap_alloc(rows * static_cast<std::size_t>(m.bytes_per_line)));
      if (!c.image.data) return static_cast<int>(MRX_ERR_MEMORY);
      c.image.width = m.width;
      c.image.height = m.height;
      c.image.bytes_per_line = m.bytes_per_line;
      std::memcpy(c.image.data, m.data, image_bytes(m));
    }
    // The starting position gets an entry of its own, so readings made before the first turn have
    // somewhere to be kept.
    if (!append_entry(c, 0)) {
      free_image(c.image);
      return static_cast<int>(MRX_ERR_MEMORY);
    }
    c.active = 1;
    c.last_angle = 0;
    c.fixed = 0;
    if (jchar().MRX2InitRotateAuto) jchar().MRX2InitRotateAuto(mode);
    if (echar().MRXInitRotateAutoEng) echar().MRXInitRotateAutoEng();
    return static_cast<int>(MRX_OK);
  });
}

// Before MRXInitRotateAuto there is nothing to turn: 0 and nothing done.
FVOCR_EXPORT int MRXCreateRotImage(int angle) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcInterface);
    RotationCache& c = rotation_cache();
    if (!c.active) return static_cast<int>(MRX_OK);
    // The cached image is turned in place, so only the step from the last angle is needed, brought
    // into 0 to 359: from 270 to 0 gives -270 and then 90. The wider type keeps the subtraction
    // from overflowing.
    const long long turn = ((static_cast<long long>(angle) - c.last_angle) % 360 + 360) % 360;
    const int turned = c.image.data ? turn_copy(&c.image, static_cast<int>(turn)) : MRX_OK;
    c.last_angle = angle;
    if (!append_entry(c, angle)) return static_cast<int>(MRX_ERR_MEMORY);
    return turned;
  });
}

// Answers for the newest angle only: 1 once a reading there had enough characters for a mean.
FVOCR_EXPORT int MRXIsValidRegion() {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcInterface);
    const RotationCache& c = rotation_cache();
    const RotationCache::Entry* last = c.entries;
    while (last && last->next) last = last->next;
    return last && last->score != kUnscored ? 1 : 0;
  });
}

FVOCR_EXPORT int MRXIsFixAngle() { return rotation_cache().fixed; }

// Ends the session and returns the angle with the lowest score. The earliest entry wins a tie, and
// 0 comes back when no angle was scored.
FVOCR_EXPORT int MRXTermRotateAuto() {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcInterface);
    RotationCache& c = rotation_cache();
    int best = kUnscored;
    int angle = 0;
    for (const RotationCache::Entry* e = c.entries; e; e = e->next) {
      if (e->score < best) {
        best = e->score;
        angle = e->angle;
      }
    }
    // Must follow the search above, which reads these entries.
    free_entries(c);
    free_image(c.image);
    c.active = 0;
    c.fixed = 0;
    if (jchar().MRX2TermRotateAuto) jchar().MRX2TermRotateAuto();
    if (echar().MRXTermRotateAutoEng) echar().MRXTermRotateAutoEng();
    return angle;
  });
}
