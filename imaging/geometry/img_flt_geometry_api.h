/* The page-geometry exports of the image filter library: they are declared
 * with every other export in the library's public header. */
#ifndef FV_IMAGING_GEOMETRY_IMG_FLT_GEOMETRY_API_H
#define FV_IMAGING_GEOMETRY_IMG_FLT_GEOMETRY_API_H

#include "imaging/filters/img_flt_api.h"

#endif
