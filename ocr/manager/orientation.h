// Automatic page orientation of the OCR manager: which of the four quarter
// turns reads upright, decided by recognising a few text and table regions of
// the page at 0, 180, 90 and 270 degrees; and the rotation cache with which
// an outside caller turns the M image step by step and lets the recognition
// exports score each angle.
#pragma once

#include "ocr/manager/manager.h"

namespace fvocr {

// The progress function of the orientation export: percent done, and an int
// the function sets nonzero to stop the detection.
using RotateProgressFn = void (*)(int percent, int* cancel);

// Trial angles in the order they run; their tallies are kept in this order.
inline constexpr int kTrialAngles[4] = {0, 180, 90, 270};
inline constexpr int kUnscored = 10000;
// A mean below this counts as a reading; the other angles' readings of the
// same text score above it.
inline constexpr int kReadableMean = 910;

// A region of w × h pixels long and thick enough to hold a line of text.
bool RegionWellShaped(int w, int h, int xdpi, int ydpi);

// Releases what an orientation run in progress on this thread holds and
// ends the engine's orientation mode; nothing when none is. The guard calls
// it after a fault, which leaves the run's frames without unwinding them.
void ReleaseOrientationRun();

// The rectangle r of the unturned page in a copy turned counter-clockwise by
// angle degrees whose turned size is turned_w × turned_h.
MRX_RECT MapTrialRect(const MRX_RECT& r, int angle, int turned_w, int turned_h);

// Marks ignored (-1) every horizontal or vertical text region of the writing
// direction that covers less of the page among the well-shaped ones.
void DropMinorityDirection(_MRX_REGN* list, int xdpi, int ydpi);

// 1 when r overlaps a region of another type or strictly contains one.
int RegionOverlapsOther(const _MRX_REGN* r, const _MRX_REGN* list);

// The mean distance and count of the usable characters of a reading in the
// given direction (0 horizontal, 1 vertical); 10000 and 0 when it holds
// fewer than five written characters.
void ScoreOrientationCandidates(const _MRX_CandInf* list, int direction, int* score, int* count);

// The mean distance of a reading's kanji and kana when it has more than ten
// of them, else 10000.
int ScoreRotationCandidates(const _MRX_CandInf* list);

// The running means and character totals of the four trial angles (in
// kTrialAngles order) over the regions read so far.
struct OrientationTally {
  int mean[4] = {};
  int total[4] = {};

  // Folds one region's scores and counts in when at least one of its scores
  // is below kReadableMean.
  void Fold(const int score[4], const int count[4]);
  // True once one angle is strictly best and has read more than ten
  // characters: the remaining regions cannot change the answer.
  bool Settled() const;
  // The orientation code: 0 upright, 1 turn a quarter clockwise, 2 half, 3 a
  // quarter counter-clockwise; -1 undecided (no readable mean, a tie).
  int Decide() const;
};

// The rotation cache's state, for the recognition exports.
struct RotationCache {
  int active = 0;
  MRX_IMAGE image = {};
  int last_angle = 0;
  int fixed = 0;
  struct Entry {
    short angle;
    short score;
    Entry* next;
  }* entries = nullptr;
};
RotationCache& rotation_cache();

// The rotation image the recognition exports read while an outside
// caller's rotation cache is active and holds one; null otherwise.
MRX_IMAGE* ActiveRotationImage();

// Scores a finished recognition on the rotation image into the cache.
void NoteRotationReading(const _MRX_CandInf* list);

}  // namespace fvocr
