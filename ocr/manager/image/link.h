// What the image exports need of the rest of the OCR manager: the current
// page, the engine entries they call, the binary-image exports they build on
// and the export guard. The manager's frame provides the link (frame_link.cpp);
// tests put a link of their own in its place.
#pragma once

#include "ocr/manager/public/mrx_engine.h"

namespace mrximage {

struct PageLink {
  // The current original (null when there is none) and its resolution.
  const BITMAPINFOHEADER* (*original)();
  void (*resolution)(int* xdpi, int* ydpi);
  // Engine entries, each null while the engine is not bound.
  FVOCR_ENTRY_TYPE(MRX2LoadTiffEX) (*load_tiff_ex)();
  FVOCR_ENTRY_TYPE(MRX2CreateDIB2) (*create_dib2)();
  FVOCR_ENTRY_TYPE(MRX2WriteBMP) (*write_bmp)();
  FVOCR_ENTRY_TYPE(MRX2CreateDIBArea) (*create_dib_area)();
  // The binary image written as a file, the skew measurement of the copy
  // image and its last angle.
  int (*binary_image)(int kind, const char* path);
  int (*turn_image_auto_manual)(double angle, int automatic);
  double (*get_last_angle)();
  // Runs body(context) inside the export guard: its result, or the fault
  // value when a fault was caught.
  int (*guard)(int (*body)(void*), void* context);
};

// The link in use: the test's when one is set, else the manager's.
const PageLink& Link();
void SetLinkForTesting(const PageLink* link);
// The manager's own link.
const PageLink& FrameLink();

}  // namespace mrximage
