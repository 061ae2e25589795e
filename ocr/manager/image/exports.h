// The exports of image files, quarter turns, deskew and rotation, as plain C
// names. Packed DIBs handed out are shared-heap blocks that the caller frees
// with MRXFreeImage.
#pragma once

#include "ocr/manager/public/mrx_records.h"
#include "pal/gdi/gdi.h"

#define FV_IMAGE_EXPORT extern "C" __attribute__((visibility("default")))

// 1 loaded (*out set), 0 failed (*out null). BMP, TIFF (through the engine)
// and JPEG files, told apart by their first two bytes.
FV_IMAGE_EXPORT int MRXLoadImageEx(const char* path, int page, BITMAPINFOHEADER** out, MRX_IMGEXTRA* extra);
FV_IMAGE_EXPORT int MRXLoadImage(const char* path, int page, BITMAPINFOHEADER** out);
// 0 for null, else frees the block and answers 1.
FV_IMAGE_EXPORT int MRXFreeImage(void* block);
// Type 1 or 6: the binary copy image as TIFF; 2: the original as BMP; 5: the
// original as JPEG of quality 70. 1 written, 0 failed.
FV_IMAGE_EXPORT int MRXSaveImage(const char* path, int type);
// A copy of the original turned by an orientation code 0..3: 0, 18 no
// original, 1 no copy, 2 no out pointer.
FV_IMAGE_EXPORT int MRXColor_RotateImageManual(int code, BITMAPINFOHEADER** out);
// The skew of the page measured by the engine, and on request a copy rotated
// by it: 0, 18 no original, 1 no copy, 2 a null pointer, the measurement's code.
FV_IMAGE_EXPORT int MRX2Color_SlopeImageAuto(double* angle, int make_image, BITMAPINFO** out);
FV_IMAGE_EXPORT int MRXColor_SlopeImageAuto(float* angle, int make_image, BITMAPINFO** out);
// A copy rotated by the given angle in degrees (clockwise as displayed).
FV_IMAGE_EXPORT int MRX2Color_SlopeImageManual(double angle, BITMAPINFO** out);
FV_IMAGE_EXPORT int MRXColor_SlopeImageManual(float angle, BITMAPINFO** out);
