// The exports of image files and page copies: loading BMP, JPEG and TIFF
// files into packed DIBs, freeing them, saving the current page, and turned,
// deskewed and rotated copies of the current original.
//
// Saving never writes into the caller's DIB: the resolution the file is to
// carry goes into a copy of the header (or of the DIB, for the engine's BMP
// writer), so a page that another thread reads, or that lies in read-only
// memory, is safe.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "ocr/manager/image/image.h"
#include "ocr/manager/image/link.h"
#include "ocr/manager/public/mrx_result.h"
#include "ocr/manager/image/exports.h"

namespace mrximage {

namespace {

// Borrowed, not owned: the link set here must stay alive for as long as exports may still call
// Link().
const PageLink* test_link = nullptr;

// A guarded export: its entry line in the log, then its body inside the
// export guard.
template <typename F>
int Guarded(int line, F&& body) {
  Log(line, "\n");
  // The guard takes a plain function pointer and a context, so this captureless lambda receives
  // the address of body and casts it back. The reference is stripped from F because a pointer to a
  // reference type cannot be formed.
  const auto run = [](void* c) { return (*static_cast<std::remove_reference_t<F>*>(c))(); };
  const PageLink& link = Link();
  return link.guard ? link.guard(run, &body) : body();
}

// Null can arise at two levels: the link has no such accessor, or the accessor finds no engine
// entry. Callers test one result for both.
template <typename Entry>
Entry Bound(Entry (*accessor)()) {
  return accessor ? accessor() : nullptr;
}

struct Page {
  const BITMAPINFOHEADER* dib = nullptr;
  int xdpi = 0;
  int ydpi = 0;
};

// The DIB still belongs to the manager and must not be freed or written. Both resolutions stay 0
// without a page or a resolution entry.
Page CurrentPage() {
  const PageLink& link = Link();
  Page p;
  p.dib = link.original ? link.original() : nullptr;
  if (p.dib && link.resolution) link.resolution(&p.xdpi, &p.ydpi);
  return p;
}

BITMAPINFOHEADER* LoadTiff(const char* path, int page, MRX_IMGEXTRA* extra) {
  const auto load = Bound(Link().load_tiff_ex);
  const auto make = Bound(Link().create_dib2);
  if (!load || !make) {
    Log(__LINE__, "TIFF: engine not bound\n");
    return nullptr;
  }
  MRX_IMGEXTRA fallback{};
  // With a record from the caller, the page argument is ignored and the record alone selects the
  // page.
  if (!extra) {
    // The page number reaches the engine only through this record.
    int xdpi = 0, ydpi = 0;
    if (Link().resolution) Link().resolution(&xdpi, &ydpi);
    fallback = MRX_IMGEXTRA{xdpi, ydpi, 2, 0, static_cast<short>(page), 0};
    extra = &fallback;
  }
  // Zeroed so that the free after a failed load sees null, not garbage, if the engine stored
  // nothing.
  MRX_IMAGE image{};
  if (load(&image, path, extra) != 0) {
    MRX2MemFree(image.data);
    return nullptr;
  }
  // The resolution is taken from extra after the load, so values the engine wrote there count.
  BITMAPINFOHEADER* dib = make(&image, static_cast<unsigned>(extra->xdpi), static_cast<unsigned>(extra->ydpi));
  MRX2MemFree(image.data);
  return dib;
}

int LoadImageEx(const char* path, int page, BITMAPINFOHEADER** out, MRX_IMGEXTRA* extra) {
  if (!path || !out) return 0;
  *out = nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    Log(__LINE__, "cannot open %s\n", path);
    return 0;
  }
  unsigned char magic[2];
  // The readers expect the whole file from its start, hence the seek back. A file shorter than two
  // bytes fails here.
  if (std::fread(magic, 1, 2, f) != 2 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return 0;
  }
  BITMAPINFOHEADER* dib = nullptr;
  if ((magic[0] == 'B' && magic[1] == 'M') || (magic[0] == 'M' && magic[1] == 'B')) {
    dib = ReadBmpFile(f);
    std::fclose(f);
  } else if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')) {
    // The engine opens the file itself by path, so this handle is closed first.
    std::fclose(f);
    dib = LoadTiff(path, page, extra);
  } else if (magic[0] == 0xFF && magic[1] == 0xD8) {
    dib = ReadJpegFile(f);
    std::fclose(f);
  } else {
    std::fclose(f);
    Log(__LINE__, "%s is no BMP, TIFF or JPEG file\n", path);
    return 0;
  }
  if (!dib) return 0;
  // Callers only ever receive bottom-up DIBs of other depths than 32 bits. The check matters for
  // the engine's TIFF result, since the other two readers already keep to this.
  if (dib->biBitCount == 32 || dib->biHeight <= 0) {
    MRX2MemFree(dib);
    return 0;
  }
  *out = dib;
  return 1;
}

// A whole copy of the page with the given resolution in its header, for a
// writer that takes the packed DIB as it is.
BITMAPINFOHEADER* CopyWithResolution(const BITMAPINFOHEADER* dib, LONG ppm_x, LONG ppm_y) {
  // Uncompressed rows are computed from the dimensions because biSizeImage may be 0 for them. A
  // 100 x 50 picture of 8 bits with a full palette takes 40 + 1024 + 5000 = 6064 bytes.
  const std::size_t pixels = dib->biCompression == 0
                                 ? RowBytes(dib->biWidth, dib->biBitCount) * static_cast<std::size_t>(dib->biHeight)
                                 : dib->biSizeImage;
  const std::size_t total = PixelOffset(dib) + pixels;
  // A negative height would make the size above wrap, so it is refused before anything is
  // allocated or copied.
  if (dib->biHeight <= 0 || total > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  auto* copy = static_cast<BITMAPINFOHEADER*>(MRX2MemAlloc(static_cast<LONG>(total)));
  if (!copy) return nullptr;
  std::memcpy(copy, dib, total);
  copy->biXPelsPerMeter = ppm_x;
  copy->biYPelsPerMeter = ppm_y;
  return copy;
}

int SaveImage(const char* path, int type) {
  if (!path) return 0;
  const PageLink& link = Link();
  switch (type) {
    case 1:
    case 6:
      // Type 1 becomes kind 2 and type 6 kind 1, which BinaryImage passes to the TIFF writer as 1
      // and 0. The engine's 0 for success turns into 1 here.
      return link.binary_image && link.binary_image(type == 1 ? 2 : 1, path) == 0 ? 1 : 0;
    case 2:
    case 5:
      break;
    default:
      return 0;
  }
  const Page p = CurrentPage();
  if (!p.dib) return 0;
  // 300 dpi gives (3000000 + 127) / 254 = 11811 pixels per metre.
  const LONG ppm_x = PelsPerMetre(p.xdpi), ppm_y = PelsPerMetre(p.ydpi);
  BITMAPINFOHEADER* copy = nullptr;
  const auto write_bmp = type == 2 ? Bound(link.write_bmp) : nullptr;
  // The entry and the copy are secured before the file is opened, because "wb" would already have
  // emptied an existing file when either failed.
  if (type == 2) {
    if (!write_bmp) return 0;
    if (!(copy = CopyWithResolution(p.dib, ppm_x, ppm_y))) return 0;
  }
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    MRX2MemFree(copy);
    Log(__LINE__, "cannot create %s\n", path);
    return 0;
  }
  bool ok = type == 2 ? write_bmp(f, copy) == 0 : WriteJpegFile(f, 70, p.dib, ppm_x, ppm_y);
  // What stdio still holds must reach the file too.
  if (std::fclose(f) != 0) ok = false;
  MRX2MemFree(copy);
  return ok ? 1 : 0;
}

int RotateImageManual(int code, BITMAPINFOHEADER** out) {
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  const Page p = CurrentPage();
  if (!p.dib) return MRX_ERR_NO_PAGE;
  *out = CopyOriginalTurned(p.dib, p.xdpi, p.ydpi, code);
  // CopyOriginalTurned answers null for any failure, so an unusable code or depth is also reported
  // as MRX_ERR_MEMORY.
  return *out ? MRX_OK : MRX_ERR_MEMORY;
}

int SlopeImageAuto(double* angle, int make_image, BITMAPINFO** out) {
  if (!angle || (make_image && !out)) return MRX_ERR_ARGUMENT;
  *angle = 0;
  if (out) *out = nullptr;
  const Page p = CurrentPage();
  if (!p.dib) return MRX_ERR_NO_PAGE;
  const PageLink& link = Link();
  if (!link.turn_image_auto_manual) return MRX_ERR_NOT_BOUND;
  // The engine measures the binary copy image, while the rotation below works on the original. The
  // angle can be fetched only after this call; on failure the caller keeps angle 0 and a null
  // image.
  const int measured = link.turn_image_auto_manual(0.0, 1);
  if (measured != 0) return measured;
  *angle = static_cast<float>(link.get_last_angle ? link.get_last_angle() : 0.0);
  // The angle has already been rounded to float, so the copy is rotated by exactly the value
  // reported, and the float export loses nothing when it narrows it.
  if (make_image) {
    *out = reinterpret_cast<BITMAPINFO*>(CopyOriginalSloped(p.dib, p.xdpi, p.ydpi, *angle));
    if (!*out) return MRX_ERR_MEMORY;
  }
  return MRX_OK;
}

int SlopeImageManual(double angle, BITMAPINFO** out) {
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  const Page p = CurrentPage();
  if (!p.dib) return MRX_ERR_NO_PAGE;
  *out = reinterpret_cast<BITMAPINFO*>(CopyOriginalSloped(p.dib, p.xdpi, p.ydpi, angle));
  return *out ? MRX_OK : MRX_ERR_MEMORY;
}

}  // namespace

const PageLink& Link() { return test_link ? *test_link : FrameLink(); }
void SetLinkForTesting(const PageLink* link) { test_link = link; }

}  // namespace mrximage

using namespace mrximage;

FV_IMAGE_EXPORT int MRXLoadImageEx(const char* path, int page, BITMAPINFOHEADER** out, MRX_IMGEXTRA* extra) {
  return Guarded(__LINE__, [&] { return LoadImageEx(path, page, out, extra); });
}

// No guard of its own: the call below brings both the guard and the log entry.
FV_IMAGE_EXPORT int MRXLoadImage(const char* path, int page, BITMAPINFOHEADER** out) {
  return MRXLoadImageEx(path, page, out, nullptr);
}

FV_IMAGE_EXPORT int MRXFreeImage(void* block) {
  return Guarded(__LINE__, [&] {
    if (!block) return 0;
    MRX2MemFree(block);
    return 1;
  });
}

FV_IMAGE_EXPORT int MRXSaveImage(const char* path, int type) {
  return Guarded(__LINE__, [&] { return SaveImage(path, type); });
}

FV_IMAGE_EXPORT int MRXColor_RotateImageManual(int code, BITMAPINFOHEADER** out) {
  return Guarded(__LINE__, [&] { return RotateImageManual(code, out); });
}

FV_IMAGE_EXPORT int MRX2Color_SlopeImageAuto(double* angle, int make_image, BITMAPINFO** out) {
  return Guarded(__LINE__, [&] { return SlopeImageAuto(angle, make_image, out); });
}

FV_IMAGE_EXPORT int MRXColor_SlopeImageAuto(float* angle, int make_image, BITMAPINFO** out) {
  return Guarded(__LINE__, [&] {
    // The cast gives both returns of the lambda the same type, int, which its deduced return type
    // requires.
    if (!angle) return static_cast<int>(MRX_ERR_ARGUMENT);
    double wide = *angle;
    // This enters the guard a second time from inside it, so a guard must tolerate nesting. If out
    // is missing for a requested image, wide comes back untouched and the caller's angle keeps its
    // value.
    const int result = MRX2Color_SlopeImageAuto(&wide, make_image, out);
    *angle = static_cast<float>(wide);
    return result;
  });
}

FV_IMAGE_EXPORT int MRX2Color_SlopeImageManual(double angle, BITMAPINFO** out) {
  return Guarded(__LINE__, [&] { return SlopeImageManual(angle, out); });
}

FV_IMAGE_EXPORT int MRXColor_SlopeImageManual(float angle, BITMAPINFO** out) {
  return Guarded(__LINE__, [&] { return SlopeImageManual(angle, out); });
}
