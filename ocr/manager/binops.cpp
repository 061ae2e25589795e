// Binary image operations on the current page: engine operations on the copy
// image, the skew turn of a caller's DIB, noise clearing on the M image, and
// the M image and reserve boxes written to and read from files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ocr/manager/manager.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"

using namespace fvocr;

namespace {

constexpr int kNotBound = MRX_ERR_NOT_BOUND;

std::string native_path(const char* path) {
  return path[0] == '/' ? std::string(path) : pal::to_native_path(pal::from_utf8(path));
}

bool one_bit_page() { return page().original && page().bit_count == 1; }

// The copy image for an engine operation on a rectangle (or the whole page).
int prepare_copy(MRX_RECT* rect) { return SetCurrentImage(0, rect, &page().copy); }

// One BLK file record: the fields of a reserve box and a 4-byte next field.
struct BlkRecord {
  int32_t x0, y0, x1, y1, kind, flag, reversed, next;
};
static_assert(sizeof(BlkRecord) == 32);

}  // namespace

FVOCR_EXPORT int MRXColorImageExpansion(MRX_RECT* rect, int amount) {
  return guarded([&] {
    if (!jchar().MRX2ImageExpansion) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcTool);
    const int prepared = prepare_copy(rect);
    if (prepared != MRX_OK) return prepared;
    return jchar().MRX2ImageExpansion(&page().copy, rect, amount);
  });
}

// The engine's own contraction entry (not the expansion under another name).
FVOCR_EXPORT int MRXColorImageContraction(MRX_RECT* rect, int amount) {
  return guarded([&] {
    if (!jchar().MRX2ImageContraction) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcTool);
    const int prepared = prepare_copy(rect);
    if (prepared != MRX_OK) return prepared;
    return jchar().MRX2ImageContraction(&page().copy, rect, amount);
  });
}

FVOCR_EXPORT int MRXColorImageReverseForTopic(MRX_RECT* rect) {
  return guarded([&] {
    if (!jchar().MRX2ImageReverseForTopic) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcTool);
    const int prepared = prepare_copy(rect);
    if (prepared != MRX_OK) return prepared;
    return jchar().MRX2ImageReverseForTopic(&page().copy, rect);
  });
}

FVOCR_EXPORT int MRXColor_TurnImageAutoManual(double angle, int automatic) {
  return guarded([&] {
    if (!jchar().MRX2TurnImageAutoManual) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcTool);
    const int prepared = prepare_copy(nullptr);
    if (prepared != MRX_OK) return prepared;
    return jchar().MRX2TurnImageAutoManual(&page().copy, angle, automatic);
  });
}

FVOCR_EXPORT int MRXColor_TurnLocalImageAutoManual(double angle, int automatic, BITMAPINFOHEADER* dib) {
  return guarded([&] {
    if (!dib) return static_cast<int>(MRX_ERR_ARGUMENT);
    if (!jchar().MRX2TurnImageAutoManual) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcTool);
    MRX_IMAGE local{};
    const int made = MakeLocalBinaryImage(dib, &local);
    if (made != MRX_OK) {
      free_image(local);
      return made;
    }
    SendOriginalToEngines();
    const int result = jchar().MRX2TurnImageAutoManual(&local, angle, automatic);
    free_image(local);
    return result;
  });
}

FVOCR_EXPORT double MRX_GetLastAngle() {
  return guarded<double>(0.0, [&] {
    if (!jchar().MRX2GetLastAngle) return 0.0;
    FVOCR_ENTRY_LOG(kSrcTool);
    return jchar().MRX2GetLastAngle();
  });
}

FVOCR_EXPORT int MRXClearNoiseImage(MRX_RECT* rect, int size) {
  return guarded([&] {
    if (!jchar().MRX2ClearNoise) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcTool);
    PageState& p = page();
    const int made = MakeBinaryImage(&p.binary);
    if (made != MRX_OK) return made;
    SendOriginalToEngines();
    const int result = jchar().MRX2ClearNoise(&p.binary, rect, static_cast<short>(size));
    // The next preparation rebuilds the copy from the cleaned M image.
    EmptyCopyImage();
    return result;
  });
}

// The binary image of the current original, made into the caller's record
// whatever the page's own stale flag says (which is left as it was).
FVOCR_EXPORT int MRXSetBinaryImage(MRX_IMAGE* out) {
  if (!out) return MRX_ERR_ARGUMENT;
  PageState& p = page();
  const int stale = p.binary_stale;
  p.binary_stale = 1;
  const int made = MakeBinaryImage(out);
  p.binary_stale = stale;
  return made;
}

FVOCR_EXPORT int MRXSaveBmp(const MRX_IMAGE* image, const char* path, unsigned xdpi, unsigned ydpi) {
  if (!jchar().MRX2SaveBmp) return kNotBound;
  return jchar().MRX2SaveBmp(image, path, xdpi, ydpi);
}

FVOCR_EXPORT int MRXBinaryImage(int kind, const char* path) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcTool);
    if (!path) return static_cast<int>(MRX_OK);
    if (kind < 0 || kind > 2) return static_cast<int>(MRX_ERR_ARGUMENT);
    if (kind == 0 ? !jchar().MRX2SaveBmp : !jchar().MRX2SaveTiff) return kNotBound;
    if (prepare_copy(nullptr) != MRX_OK) return static_cast<int>(MRX_ERR_MEMORY);
    PageState& p = page();
    if (kind == 0) return MRXSaveBmp(&p.copy, path, static_cast<unsigned>(p.xdpi), static_cast<unsigned>(p.ydpi));
    return jchar().MRX2SaveTiff(&p.copy, path, static_cast<short>(kind - 1), static_cast<short>(p.xdpi),
                                static_cast<short>(p.ydpi));
  });
}

// The M image as a TIFF file with the page's resolution. An M image not made
// yet (or gone with its page) saves nothing: the file stays and the answer is
// 18.
FVOCR_EXPORT int MRXSaveBinImageFile(const char* path) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcTool);
    if (one_bit_page()) return static_cast<int>(MRX_OK);
    if (!path) return static_cast<int>(MRX_ERR_ARGUMENT);
    if (!jchar().MRX2SaveTiff) return kNotBound;
    PageState& p = page();
    if (!p.original || p.binary_stale || !p.binary.data) return static_cast<int>(MRX_ERR_NO_PAGE);
    return jchar().MRX2SaveTiff(&p.binary, path, 1, static_cast<short>(p.xdpi), static_cast<short>(p.ydpi));
  });
}

// Reads the M image from a TIFF file: on success it replaces the page's (which
// is then not rebuilt from the original); a failure is answered with the
// engine's code and leaves the M image as it was.
FVOCR_EXPORT int MRXLoadBinImageFile(const char* path) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcTool);
    if (one_bit_page()) return static_cast<int>(MRX_OK);
    if (!jchar().MRX2LoadTiff) return kNotBound;
    if (!path) return static_cast<int>(MRX_ERR_ARGUMENT);
    PageState& p = page();
    MRX_IMAGE loaded{};
    short xdpi = 0, ydpi = 0;
    const int result = jchar().MRX2LoadTiff(&loaded, path, &xdpi, &ydpi);
    if (result != 0) {
      free_image(loaded);
      return result;
    }
    free_image(p.binary);
    p.binary = loaded;
    p.binary_stale = 0;
    p.dbl.binary_stale = 1;
    EmptyCopyImage();
    return static_cast<int>(MRX_OK);
  });
}

// The live reserve boxes (also those only added with MRXAddRect) as a BLK
// file, written to a temporary file beside it and renamed over it, so a
// reader never sees half a file. An empty list removes the file.
FVOCR_EXPORT int MRXSaveBlkFile(const char* path) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcTool);
    if (one_bit_page()) return static_cast<int>(MRX_OK);
    if (!path || !*path) return static_cast<int>(MRX_ERR_ARGUMENT);
    const std::string target = native_path(path);
    const RESERVE_BOX* box = GetBlockPtr();
    if (!box) {
      ::unlink(target.c_str());
      return static_cast<int>(MRX_OK);
    }
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return static_cast<int>(MRX_ERR_FILE_OPEN);
    bool written = true;
    for (; box && written; box = box->next) {
      const BlkRecord record{box->x0, box->y0, box->x1, box->y1, box->kind, box->flag, box->reversed, 0};
      written = ::write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
    }
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
      ::unlink(temporary.c_str());
      return static_cast<int>(MRX_ERR_FILE_WRITE);
    }
    return static_cast<int>(MRX_OK);
  });
}

// Appends the boxes of a BLK file to the live reserve boxes, each clipped to
// the page (a box wholly outside it is dropped), then saves the list.
FVOCR_EXPORT int MRXLoadBlkFile(const char* path) {
  return guarded([&] {
    FVOCR_ENTRY_LOG(kSrcTool);
    if (one_bit_page()) return static_cast<int>(MRX_OK);
    PageState& p = page();
    if (!p.original) return static_cast<int>(MRX_ERR_NO_PAGE);
    if (!path || !*path) return static_cast<int>(MRX_ERR_ARGUMENT);
    const int width = p.original->biWidth, height = p.original->biHeight;
    const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      BlkRecord record{};
      while (::read(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
        const int x0 = std::max(record.x0, 0), y0 = std::max(record.y0, 0);
        const int x1 = std::min(record.x1, width - 1), y1 = std::min(record.y1, height - 1);
        if (x0 > x1 || y0 > y1) continue;
        if (VARNE_AddToTail(x0, y0, x1, y1, record.kind, record.flag) != 0) break;
      }
      ::close(fd);
    }
    EmptyCopyImage();
    return VARNE_SetReserveBox();
  });
}
