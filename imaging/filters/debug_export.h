// Developer exports: the records of a call as a binary parameter file, an
// image as a BMP file, and the line-order flip of an image.
#pragma once

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// 1 written, 0 not (no parameter record, or the file cannot be made or
// written). The file is made owner-only and never through a link.
int ExportWriteFilterParam(const char* path, const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param,
                           const CIM_INFO* cim);

// Writes the block (header, palette, lines) as a BMP file, the lines in
// reverse order when reverse is 1. block null: the image's current block.
// The resolution fields and the cleared padding bits go into the file only;
// the caller's block is left as it is. 1 written, 0 not.
int ExportMyWriteImage(const QDL_IMG_INF* image, const char* path, const void* block, int reverse);

}  // namespace fvimg
