/*
 * Asks the OCR manager which way up a page is and turns the answer into a rotation angle for a
 * later step. ImgFltAutoOrientation loads the manager if needed, sets it up again when the locale
 * changes, hands it a reduced bilevel copy from ImgFltMakeOcrBilevel and reads the orientation
 * back. The page itself is not modified. The loaded module, its functions and the current locale
 * are kept in the shared library state from one page to the next, and manager statuses go through
 * ImgFltWriteMrxError, which lets some nonzero ones pass as success.
 */
#include "imaging/filters/orientation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "imaging/filters/dib.h"
#include "imaging/filters/dynamic_threshold.h"
#include "imaging/filters/library_state.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/tuning.h"
#include "imaging/geometry/bilevel.h"
#include "imaging/geometry/masks.h"
#include "pal/globalmem/globalmem.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

namespace fvimg {

namespace {

using Header = DibHeader;

// Takes the address of a locked global block, not its handle; GlobalHandle finds the handle again.
// Null is accepted.
void free_locked(std::byte* block) {
  if (!block) return;
  HGLOBAL handle = GlobalHandle(block);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// Pixels per metre for a resolution in dots per inch, to the nearest.
std::int32_t pels_per_metre(std::uint32_t dpi) {
  return static_cast<std::int32_t>(static_cast<double>(dpi) * 1000.0 / 25.4 + 0.5);
}

// The status rule: the first nonzero status is kept in ocrError, then mapped.
int status_rule(int status, std::int32_t* ocrError) {
  // A status that maps to success is still recorded in ocrError, so the caller can see it although
  // the sequence goes on.
  if (status == 0) return IMG_FLT_RC_OK;
  if (*ocrError == 0) *ocrError = status;
  return ImgFltWriteMrxError(status);
}

}  // namespace

std::uint16_t orientation_angle(int orientation) {
  switch (orientation) {
    case 0: return 0;
    case 1: return 27000;
    case 2: return 18000;
    case 3: return 9000;
    default: return IMG_FLT_AUTO_ANGLE_UNDECIDED;
  }
}

std::wstring mrx_error_file() {
  wchar_t folder[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  // GetTempPathW returns the size it needs when the buffer is too small, so a length of MAX_PATH
  // or more means the buffer holds no path. A path it does return ends in a backslash, so the name
  // is simply appended.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + L"mrxError.csv";
}

int ImgFltWriteMrxError(int status) {
  switch (status) {
    case 0: case 3: case 4: case 256: case 257: case 514: case 515: case 516: case 517: case 518: case 525:
    case 768: case 769:
      return IMG_FLT_RC_OK;
    case 1:
      return IMG_FLT_RC_OCR_STATUS1;
    case 512: case 513: case 522: case 65539: case 65542:
      return IMG_FLT_RC_OCR_UNAVAILABLE;
    default:
      break;
  }
  // An unknown status is a failure whether or not it can be noted. The note
  // goes into the user's own folder, never through a link, readable by the
  // user alone.
  const std::wstring path = mrx_error_file();
  if (path.empty()) return IMG_FLT_RC_OCR_OTHER;
  const int fd = ::open(pal::to_native_path(path).c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return IMG_FLT_RC_OCR_OTHER;
  // The file is never truncated, so it stops growing at its cap: an engine
  // that fails on every page must not fill the disk.
  struct stat st {};
  // The size is taken from the open descriptor, so it belongs to the very file that is written
  // below.
  if (::fstat(fd, &st) != 0 || st.st_size >= kMrxErrorFileCap) {
    ::close(fd);
    return IMG_FLT_RC_OCR_OTHER;
  }
  char line[128];
  // The text takes at most 28 characters and the time 22 more, so the 128 bytes cannot overflow.
  int n = std::snprintf(line, sizeof line, "Error of MRX = %d, ", status);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  n += static_cast<int>(std::strftime(line + n, sizeof line - n, "%d-%m-%Y_%H_%M_%S \r\n", &local));
  const ssize_t written = ::write(fd, line, static_cast<std::size_t>(n));
  (void)written;
  ::close(fd);
  return IMG_FLT_RC_OCR_OTHER;
}

std::uint32_t ocr_copy_height(std::uint32_t height, std::uint32_t dpiY) {
  // The integer division counts whole inches, so the cut sets in at 17 inches (431.8 mm). At 300
  // dpi 5100 lines become 4961, while 5099 lines count as 16 inches (406.4 mm) and stay. dpiY must
  // not be 0.
  if ((height / dpiY) * 25.4 > 420.0) {
    const auto limit = static_cast<std::uint32_t>(dpiY * 420.0 / 25.4 + 0.5);
    return limit < height ? limit : height;
  }
  return height;
}

std::byte* ImgFltMakeOcrBilevel(const QDL_IMG_INF* image) {
  if (!image || image->dataDIB != IMG_FLT_ON) return nullptr;
  // The record's resolution: the header's pixels-per-metre fields are not
  // dots per inch, and a page without a resolution cannot be sized.
  const std::uint32_t dpiX = image->imgDpiX;
  const std::uint32_t dpiY = image->imgDpiY;
  if (dpiX == 0 || dpiY == 0) return nullptr;

  // Work goes on in a copy of the record, so the caller's size, depth and buffer fields stay as
  // they are.
  QDL_IMG_INF record = *image;
  std::byte* grey = nullptr;
  if (image->bitsPixel == 24) {
    const CurrentImage current(*image);
    if (!current.block()) return nullptr;
    grey = ImgFltCopy24to8(current.block());
    if (!grey) return nullptr;
    record.pOrgImg = grey;
    record.hOutBuff = nullptr;
    record.bitsPixel = 8;
    record.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  } else if (image->bitsPixel != 4 && image->bitsPixel != 8) {
    return nullptr;
  }
  const std::uint32_t lines = ocr_copy_height(image->dwHeight, dpiY);
  // The lower height makes the steps below work on the shortened page only.
  record.dwHeight = lines;

  QDL_IMG_FILTER_PARAM param;
  std::memset(&param, 0, sizeof param);
  std::uint8_t entry[8] = {80, 0, 45, 0, 0, 0, 0, 0};
  if (!tuning::file_path().empty()) {
    const tuning::AutoOrientation keys = tuning::auto_orientation();
    // A negative key means not set and leaves the default in place.
    if (keys.dthClamp >= 0) entry[0] = static_cast<std::uint8_t>(keys.dthClamp);
    if (keys.dthM >= 0) entry[1] = static_cast<std::uint8_t>(keys.dthM);
    if (keys.dthN >= 0) entry[2] = static_cast<std::uint8_t>(keys.dthN);
  }
  param.dth_level = 0;
  param.pDthPrmTbl = entry;
  const QDL_IMG_INF greyRecord = record;
  const int rc = ImgFltBinarizeDTH(&record, &param);
  free_locked(grey);
  // Only a block newly made by the binarisation may be changed and freed here. If the record still
  // names the buffer it came in with, that one belongs to the caller and must be left alone.
  if (rc != 0 || record.outBuffKind != IMG_FLT_MEMAREA_NEW || !record.hOutBuff ||
      (greyRecord.outBuffKind == IMG_FLT_MEMAREA_NEW && record.hOutBuff == greyRecord.hOutBuff)) {
    return nullptr;
  }
  HGLOBAL handle = record.hOutBuff;
  auto* block = static_cast<std::byte*>(GlobalLock(handle));
  if (!block) {
    GlobalFree(handle);
    return nullptr;
  }
  Header h;
  std::memcpy(&h, block, sizeof h);
  // The height is positive, which in a DIB means the bottom line comes first; the vertical flip
  // below puts the lines in that order.
  h.biHeight = static_cast<std::int32_t>(lines);
  h.biSizeImage = 0;
  h.biXPelsPerMeter = pels_per_metre(dpiX);
  h.biYPelsPerMeter = pels_per_metre(dpiY);
  std::memcpy(block, &h, sizeof h);

  // From here the record names the locked bilevel block as the caller's own.
  record.pOrgImg = block;
  record.hOutBuff = nullptr;
  record.outBuffKind = IMG_FLT_MEMAREA_ORGN;
  record.bitsPixel = 1;
  record.dwHeight = lines;
  QDL_IMG_FILTER_PARAM noise;
  std::memset(&noise, 0, sizeof noise);
  noise.noise_kind = IMG_FLT_RMVNS_BLACK;
  std::uint32_t matrix = dpiX / 50;
  // The matrix grows with the resolution within 1 to 6: 200 dpi gives 4, 300 dpi gives 6, and
  // anything under 50 dpi gives 1.
  noise.noise_matrix = static_cast<std::uint16_t>(matrix < 1 ? 1 : (matrix > 6 ? 6 : matrix));
  if (ImgFltRemoveNoise(&record, &noise) != 0 || ImgFltFlipVertical(&record) != 0) {
    free_locked(block);
    return nullptr;
  }
  // 3 mm of white on every side.
  const auto margin_x = static_cast<LONG>((30u * dpiX + 127u) / 254u);
  const auto margin_y = static_cast<LONG>((30u * dpiY + 127u) / 254u);
  const CurrentImage current(record);
  RECT inside{margin_x, margin_y, static_cast<LONG>(record.dwWidth) - margin_x, static_cast<LONG>(lines) - margin_y};
  // On a page narrower or lower than two margins the rectangle becomes empty instead of inverted.
  if (inside.right < inside.left) inside.right = inside.left;
  if (inside.bottom < inside.top) inside.bottom = inside.top;
  ImgFltFillOutsideRect(&record, current.pixels(), inside, 1);
  return block;
}

int ImgFltAutoOrientation(QDL_IMG_INF* image, std::uint32_t lcid, std::int32_t* ocrError, std::uint16_t* autoAngle) {
  std::int32_t errorSlot = 0;
  std::uint16_t angleSlot = 0;
  if (!ocrError) ocrError = &errorSlot;
  if (!autoAngle) autoAngle = &angleSlot;
  // Until a decision is made, the rotation step adds nothing.
  *autoAngle = 0;
  *ocrError = 0;
  LibraryState& state = library_state();
  if (!state.ocrModule) {
    if (int rc = ImgFltLoadOcrManager()) return rc;
  }
  OcrManagerFunctions& f = state.ocr;

  // The set-up runs only when the locale differs from the last one; further pages in the same
  // locale go straight to the copy.
  if (lcid != state.ocrLocale) {
    if (state.ocrLocale != 0) {
      int s = f.MRXTerminateJPostProc();
      if (s == 0) s = f.MRXTerminateJCharRecog();
      if (s == 0) {
        state.ocrLocale = 0;
      } else {
        if (int rc = status_rule(s, ocrError)) return rc;
      }
    }
    MrxMode mode{};
    f.MRXGetProcMode(&mode);
    // The mode is read first so that the other seven values are written back as they were.
    mode.values[3] = 0;
    f.MRXSetProcMode(&mode);
    int s = f.MRXSetLocale(lcid);
    if (s == 0) s = f.MRXInitJCharRecog(3);
    if (s == 0) s = f.MRXInitJPostProc();
    if (s != 0) {
      if (int rc = status_rule(s, ocrError)) return rc;
    } else {
      f.MRXSetPostProcMode(0);
      // Noted only after the set-up calls have all returned 0. After an ignored status it is not
      // noted, and the next call with the same nonzero lcid tries again.
      state.ocrLocale = lcid;
    }
  }

  if (!image || image->bitsPixel == 1) return IMG_FLT_RC_NOT_SUPPORTED;
  std::byte* copy = ImgFltMakeOcrBilevel(image);
  if (!copy) return IMG_FLT_RC_NOT_SUPPORTED;

  // The manager keeps the page pointer: it is told to drop it before the copy
  // is freed, on every way out.
  auto release_copy = [&] {
    f.MRXSetOriginalImage(nullptr, 0, 0);
    free_locked(copy);
  };
  int s = f.MRXSetOriginalImage(copy, static_cast<int>(image->imgDpiX), static_cast<int>(image->imgDpiY));
  if (s != 0) {
    if (int rc = status_rule(s, ocrError)) {
      release_copy();
      return rc;
    }
  }
  int orientation = 0;
  void* rotated = nullptr;
  s = f.MRXColor_RotateImageAuto(&orientation, 0, nullptr, &rotated);
  // Released before the status is looked at, so success and failure share one release.
  release_copy();
  if (s != 0) {
    if (int rc = status_rule(s, ocrError)) return rc;
  }
  *autoAngle = orientation_angle(orientation);
  return IMG_FLT_RC_OK;
}

int mrx_get_lcid(std::int32_t* out) {
  if (!out) return 0;
  for (int i = 0; i < 20; ++i) out[i] = 0;
  static constexpr std::uint32_t kCandidates[] = {1041, 1033, 1036, 1031, 1040, 1042, 1049, 1034, 1046, 2052, 1028};
  LibraryState& state = library_state();
  if (!state.ocrModule && ImgFltLoadOcrManager() != IMG_FLT_RC_OK) return 0;
  int count = 0;
  for (std::uint32_t lcid : kCandidates) {
    // Only the answer 1 counts as supported. Unused entries keep the 0 written above, so the list
    // also ends at the first 0.
    if (state.ocr.MRXCheckLocale(lcid) == 1 && count < 20) out[count++] = static_cast<std::int32_t>(lcid);
  }
  return count;
}

}  // namespace fvimg
