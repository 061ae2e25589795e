// The composition export: it holds the library lock for its whole run, like
// every other export.
#include <new>

#include "imaging/filters/library_state.h"
#include "imaging/geometry/compose.h"
#include "imaging/geometry/img_flt_geometry_api.h"

extern "C" FV_IMGPRO_API int ImgFlt_ComposeImg(QDL_IMG_INF* first, QDL_IMG_INF* second, QDL_COMPO_INF* compo,
                                               QDL_IMG_INF* output) {
  try {
    fvimg::LibraryLock lock;
    return fvimg::ImgFltComposeCore(first, second, compo, output);
  } catch (const std::bad_alloc&) {
    return IMG_FLT_RC_NO_MEMORY;
  } catch (...) {
    return IMG_FLT_RC_NOT_SUPPORTED;
  }
}
