/* The records compiled as C: the header's static assertions hold in C as well,
 * and the sizes seen from C are handed to the C++ tests. */
#include "imaging/filters/img_flt_api.h"

size_t fv_c_record_size(int which) {
  switch (which) {
    case 0: return sizeof(QDL_IMG_INF);
    case 1: return sizeof(QDL_IMG_FILTER_PARAM);
    case 2: return sizeof(CIM_INFO);
    case 3: return sizeof(QDL_INIT_INF);
    case 4: return sizeof(DISTIN_BLANK);
    case 5: return sizeof(PLURAL_RESULT);
    case 6: return offsetof(QDL_IMG_FILTER_PARAM, deskewShear);
    default: return 0;
  }
}
