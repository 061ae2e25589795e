// Composition of two pages into one and the quarter-turn copy both it and
// the rotation step use.
#pragma once

#include <cstdint>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// Copies the page, turned by `turn` quarter turns (0: none, 1: counter-
// clockwise, the right column becoming the first line; 2: half; 3:
// clockwise), into the output's bitmap at its place: 0 left / 2 top at the
// origin, 1 right of the other page's turned width, 3 below its turned
// height. The output's bitmap is that of output->pOrgImg (header and
// palette when dataDIB is on). TURNOVER pages and outputs are read and
// written in their upright line order without being flipped. 0, or 19 for
// a depth pair the copy cannot take (a page of a depth other than the
// output's, except a 1-bit page in a 24-bit output), a turn outside 0 to 3,
// or a page that does not fit in the output at its place.
int ImgFltRotateBlit(const QDL_IMG_INF* page, int place, int turn, const QDL_IMG_INF* other, int otherTurn,
                     const QDL_IMG_INF* output);

// Joins the two pages into a new image as `compo` says and hands it to
// `output` as NEW: 0, 10 (no memory), 13 (a missing record) or 19 (a type
// outside 0 to 3, depths the copies cannot take, or a side over 65535).
int ImgFltComposeCore(const QDL_IMG_INF* first, const QDL_IMG_INF* second, const QDL_COMPO_INF* compo,
                      QDL_IMG_INF* output);

}  // namespace fvimg
