// The manager's link for the image exports: the page state, the Japanese
// engine's entries, the export guard, and the binary-image steps the save
// and deskew exports build on (the copy image prepared and handed to the
// engine's TIFF and BMP writers or its skew measurement).
#include "ocr/manager/image/link.h"
#include "ocr/manager/manager.h"

namespace mrximage {

namespace {

using fvocr::jchar;
using fvocr::page;

// The copy image of the current page, made when it must be rebuilt.
int PrepareCopy() { return fvocr::SetCurrentImage(0, nullptr, &page().copy); }

int BinaryImage(int kind, const char* path) {
  if (!path) return 0;
  if (PrepareCopy() != MRX_OK) return MRX_ERR_MEMORY;
  const fvocr::PageState& p = page();
  if (kind == 0) {
    if (!jchar().MRX2SaveBmp) return MRX_ERR_NOT_BOUND;
    return jchar().MRX2SaveBmp(&p.copy, path, static_cast<unsigned>(p.xdpi), static_cast<unsigned>(p.ydpi));
  }
  if (kind == 1 || kind == 2) {
    if (!jchar().MRX2SaveTiff) return MRX_ERR_NOT_BOUND;
    return jchar().MRX2SaveTiff(&p.copy, path, static_cast<short>(kind - 1), static_cast<short>(p.xdpi),
                                static_cast<short>(p.ydpi));
  }
  return MRX_ERR_ARGUMENT;
}

int TurnImageAutoManual(double angle, int automatic) {
  if (!jchar().MRX2TurnImageAutoManual) return MRX_ERR_NOT_BOUND;
  const int prepared = PrepareCopy();
  if (prepared != MRX_OK) return prepared;
  return jchar().MRX2TurnImageAutoManual(&page().copy, angle, automatic);
}

double LastAngle() { return jchar().MRX2GetLastAngle ? jchar().MRX2GetLastAngle() : 0.0; }

int Guard(int (*body)(void*), void* context) {
  return fvocr::guarded([&] { return body(context); });
}

}  // namespace

const PageLink& FrameLink() {
  static const PageLink link{
      [] { return static_cast<const BITMAPINFOHEADER*>(page().original); },
      [](int* xdpi, int* ydpi) {
        *xdpi = page().xdpi;
        *ydpi = page().ydpi;
      },
      [] { return jchar().MRX2LoadTiffEX; },
      [] { return jchar().MRX2CreateDIB2; },
      [] { return jchar().MRX2WriteBMP; },
      [] { return jchar().MRX2CreateDIBArea; },
      BinaryImage,
      TurnImageAutoManual,
      LastAngle,
      Guard,
  };
  return link;
}

}  // namespace mrximage
