/*
 * Rounds dpi x scale / 1000 to a target, scores the ten resolutions from five below it to four
 * above by their least common multiple with dpi, and clamps the winner to the scanner's range.
 */
#include "imaging/filters/scan_dpi.h"

#include <algorithm>

namespace fvimg {

namespace {

std::int64_t gcd(std::int64_t a, std::int64_t b) {
  while (b != 0) {
    const std::int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// lcm(i, dpi), 0 when either is 0.
std::int64_t lcm_score(std::int64_t i, std::int64_t dpi) {
  if (i <= 0 || dpi <= 0) return 0;
  return i / gcd(i, dpi) * dpi;
}

}  // namespace

std::int32_t ImgFltGetLcmScanDpi(std::int32_t scannerID, std::int32_t dpi, std::int32_t scale) {
  const std::int64_t floor = (scannerID & 0xFF) == 5 ? 150 : 200;
  constexpr std::int64_t kCeiling = 600;
  if (dpi < floor) return dpi;
  // 64 bits: a large base times a large scale must not wrap round.
  const std::int64_t target = (std::int64_t{dpi} * scale + 500) / 1000;
  if (target < floor) return static_cast<std::int32_t>(floor);
  if (target > kCeiling) return static_cast<std::int32_t>(kCeiling);
  std::int64_t best = target - 5;
  std::int64_t best_score = lcm_score(best, dpi);
  for (std::int64_t i = target - 4; i <= target + 4; ++i) {
    const std::int64_t score = lcm_score(i, dpi);
    // Strictly greater, so the lowest candidate wins a tie. With dpi 300 and scale 1000 the window
    // is 295 to 304 and 301 wins with 90300.
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return static_cast<std::int32_t>(std::max(std::min(best, kCeiling), floor));
}

}  // namespace fvimg
