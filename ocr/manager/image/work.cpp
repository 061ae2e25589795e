// The colour-DIB work object: a private copy of a page in a normal form
// (1, 4, 8 or 24 bits, uncompressed, resolution in dots per inch), turned or
// rotated, and handed out as a new packed DIB. It never writes into the DIB
// it was loaded from.
#include <algorithm>
#include <cstring>
#include <utility>

#include "ocr/manager/image/image.h"
#include "ocr/segmentation/fvmrxvarne.h"

namespace mrximage {

ColourDibWork::~ColourDibWork() {
  if (dib_) MRX2MemFree(dib_);
}

// Takes ownership of dib, which must not be null since its header is read at once. The block held
// before is freed unless it is the same one, and width_ and height_ follow the new header.
void ColourDibWork::Keep(BITMAPINFOHEADER* dib) {
  if (dib_ && dib_ != dib) MRX2MemFree(dib_);
  dib_ = dib;
  width_ = dib->biWidth;
  height_ = dib->biHeight;
}

int ColourDibWork::Load(const BITMAPINFOHEADER* dib, ResolutionRequest res) {
  // A top-down DIB has a negative biHeight and is refused here along with empty ones.
  if (!dib || dib->biWidth <= 0 || dib->biHeight <= 0) return 0;
  if (res.unit != 2 && res.unit != 3) return 0;
  const unsigned bits = dib->biBitCount;
  BITMAPINFOHEADER* copy = nullptr;
  if (bits == 16 || bits == 32) {
    // 16 and 32 bits are widened or cut to 24, so later steps meet four depths only.
    copy = NewDib24From(ViewOf(dib), dib->biXPelsPerMeter, dib->biYPelsPerMeter);
  } else if (bits == 1 || bits == 4 || bits == 8 || bits == 24) {
    // Run-length coding counts only with its own depth, 1 with 8 bits and 2 with 4. Other
    // compressed forms leave copy null and end in the refusal below.
    const DWORD comp = dib->biCompression;
    if ((comp == 1 && bits == 8) || (comp == 2 && bits == 4)) {
      // Run-length pixels, biSizeImage bytes of them, decoded into a new DIB.
      copy = NewDib(dib->biWidth, dib->biHeight, bits);
      if (!copy) return 0;
      copy->biXPelsPerMeter = dib->biXPelsPerMeter;
      copy->biYPelsPerMeter = dib->biYPelsPerMeter;
      // The count is capped by the depth, so a 4-bit DIB brings over at most 16 entries, 64 bytes,
      // whatever its header claims.
      std::memcpy(DibColours(copy), DibColours(dib), 4u * std::min(PaletteEntries(dib), 1u << bits));
      const int ok = comp == 1 ? DecodeRle8(copy, DibPixels(dib), dib->biSizeImage)
                               : DecodeRle4(copy, DibPixels(dib), dib->biSizeImage);
      if (!ok) {
        MRX2MemFree(copy);
        return 0;
      }
    } else if (comp == 0) {
      const std::size_t total = DibTotalBytes(dib);
      // MRX2MemAlloc takes a LONG, so a larger total would change its value in the cast.
      if (total > static_cast<std::size_t>(INT32_MAX)) return 0;
      copy = static_cast<BITMAPINFOHEADER*>(MRX2MemAlloc(static_cast<LONG>(total)));
      if (copy) std::memcpy(copy, dib, total);
    }
  }
  if (!copy) return 0;
  if (res.unit == 2) {
    copy->biXPelsPerMeter = PelsPerMetre(res.x);
    copy->biYPelsPerMeter = PelsPerMetre(res.y);
    xdpi_ = res.x;
    ydpi_ = res.y;
  } else {
    // Unit 3 counts dots per centimetre: 118 is stored as 11800 per metre and, rounded, as (118 *
    // 254 + 50) / 100 = 300 dpi.
    copy->biXPelsPerMeter = res.x * 100;
    copy->biYPelsPerMeter = res.y * 100;
    xdpi_ = (res.x * 254 + 50) / 100;
    ydpi_ = (res.y * 254 + 50) / 100;
  }
  unit_ = 2;
  // Members change only once the copy exists, so a failed Load leaves the page held before in
  // place.
  Keep(copy);
  return 1;
}

int ColourDibWork::Turn(int code) {
  if (!dib_) return 0;
  BITMAPINFOHEADER* turned = TurnByCode(dib_, code);
  if (!turned) return 0;
  Keep(turned);
  // Codes 1 and 3 exchange the resolutions of the two axes: 300 by 200 dpi becomes 200 by 300.
  if (code == 1 || code == 3) std::swap(xdpi_, ydpi_);
  return 1;
}

int ColourDibWork::Rotate(float angle) {
  if (!dib_) return 0;
  BITMAPINFOHEADER* rotated = RotateDib(dib_, angle);
  if (!rotated) return 0;
  Keep(rotated);
  return 1;
}

// The caller owns the returned block and frees it with MRX2MemFree; the object keeps its own copy
// and can be turned again.
BITMAPINFOHEADER* ColourDibWork::Export() const {
  if (!dib_) return nullptr;
  const std::size_t total = DibTotalBytes(dib_);
  if (total > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  auto* out = static_cast<BITMAPINFOHEADER*>(MRX2MemAlloc(static_cast<LONG>(total)));
  if (out) std::memcpy(out, dib_, total);
  return out;
}

BITMAPINFOHEADER* CopyOriginalTurned(const BITMAPINFOHEADER* dib, int xdpi, int ydpi, int code) {
  // The local object frees its working copy on every way out, so only the exported block survives.
  ColourDibWork work;
  if (!work.Load(dib, ResolutionRequest{xdpi, ydpi, 2})) return nullptr;
  if (code != 0 && !work.Turn(code)) return nullptr;
  return work.Export();
}

BITMAPINFOHEADER* CopyOriginalSloped(const BITMAPINFOHEADER* dib, int xdpi, int ydpi, double angle) {
  ColourDibWork work;
  if (!work.Load(dib, ResolutionRequest{xdpi, ydpi, 2})) return nullptr;
  if (angle != 0.0 && !work.Rotate(static_cast<float>(angle))) return nullptr;
  return work.Export();
}

}  // namespace mrximage
