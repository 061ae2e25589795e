/* The page-geometry exports of the image filter library, with C linkage. */
#ifndef FV_IMAGING_GEOMETRY_IMG_FLT_GEOMETRY_API_H
#define FV_IMAGING_GEOMETRY_IMG_FLT_GEOMETRY_API_H

#include "imaging/filters/img_flt_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Joins two pages (front and back) side by side or one above the other,
 * each turned by its own quarter turns, into a new image handed to `output`
 * as NEW. 0, 10, 13 or 19. */
FV_IMGPRO_API int ImgFlt_ComposeImg(QDL_IMG_INF* first, QDL_IMG_INF* second, QDL_COMPO_INF* compo,
                                    QDL_IMG_INF* output);

#ifdef __cplusplus
}
#endif

#endif
