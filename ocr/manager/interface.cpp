// The small exports of the interface module: locale, engine folder,
// processing mode, character class, image pointers and the exports for an
// outside rotation client. Only MRXColorPartCharRecog_AutoRotateExport runs
// under the guard.
#include <cstring>

#include "ocr/manager/manager.h"
#include "ocr/manager/orientation.h"

namespace fvocr {

InterfaceSettings& settings() {
  static InterfaceSettings s;
  return s;
}

namespace {

bool supported_locale(unsigned lcid) {
  switch (lcid) {
    case 1031: case 1033: case 1034: case 1036: case 1040: case 1041: case 1046: return true;
    default: return false;
  }
}

}  // namespace

}  // namespace fvocr

using namespace fvocr;

FVOCR_EXPORT int MRXCheckLocale(unsigned lcid) { return supported_locale(lcid) ? 1 : 0; }

FVOCR_EXPORT int MRXSetLocale(unsigned lcid) {
  if (!supported_locale(lcid)) return MRX_ERR_ARGUMENT;
  settings().locale = lcid;
  return MRX_OK;
}

// The folder is kept as given (without a trailing backslash); one that does
// not fit the room for it is refused like an empty one.
FVOCR_EXPORT int MRXSetOCRPath(const char* folder) {
  if (!folder || !*folder) return MRX_ERR_ARGUMENT;
  const std::size_t length = std::strlen(folder);
  if (length >= kEngineFolderRoom) return MRX_ERR_ARGUMENT;
  std::memcpy(settings().engine_folder, folder, length + 1);
  return MRX_OK;
}

// The two mode readers report no status; they answer 0 for callers that bind
// them with a status result.
FVOCR_EXPORT int MRXGetDefaultMode(_MRX_MODE* out) {
  if (out) *out = *IMRXConst::GetInstance()->GetDefaultMode();
  return 0;
}

FVOCR_EXPORT int MRXGetProcMode(_MRX_MODE* out) {
  if (out) IMRXConst::GetInstance()->GetProcMode(out);
  return 0;
}

FVOCR_EXPORT int MRXSetProcMode(const _MRX_MODE* mode) {
  InterfaceSettings& s = settings();
  if (mode) {
    s.kept_mode = *mode;
    s.double_switch = mode->flag5;
  }
  return IMRXConst::GetInstance()->SetProcMode(mode);
}

FVOCR_EXPORT ULONG MRX2SetCharClass(ULONG char_class);

// Only the low 16 bits count; bit 13 or 15 set gives bits 13, 15 and 16-31.
FVOCR_EXPORT int MRXSetCharClass(int char_class) {
  ULONG value = static_cast<ULONG>(char_class) & 0xFFFFu;
  if (value & 0xA000u) value |= 0xFFFFA000u;
  return static_cast<int>(MRX2SetCharClass(value));
}

FVOCR_EXPORT MRX_IMAGE** MRXGetMImagePtr(MRX_IMAGE** out) {
  if (out) *out = &page().binary;
  return out;
}

FVOCR_EXPORT MRX_IMAGE** MRXGetCopyImagePtr(MRX_IMAGE** out) {
  if (out) *out = &page().copy;
  return out;
}

FVOCR_EXPORT MRX_IMAGE** MRXGetRotateImagePtr(MRX_IMAGE** out) {
  if (out) *out = &rotation_cache().image;
  return out;
}

FVOCR_EXPORT int MRX2ColorPartCharRecog(int mode, MRX_RECT* area, int vertical, int* state, _MRX_CandInf** out);
FVOCR_EXPORT int MRX2ColorCellCharRecog(MRX_Cell* cell, int value, _MRX_CandInf** out);

FVOCR_EXPORT int MRXColorPartCharRecog(short mode, MRX_RECT* area, short vertical, short* state, _MRX_CandInf** out) {
  int wide = state ? *state : 0;
  const int result = MRX2ColorPartCharRecog(mode, area, vertical, state ? &wide : nullptr, out);
  if (state) *state = static_cast<short>(wide);
  return result;
}

FVOCR_EXPORT int MRXColorCellCharRecog(MRX_Cell* cell, short value, _MRX_CandInf** out) {
  return MRX2ColorCellCharRecog(cell, value, out);
}

// Recognition straight on the caller's image: no copy image, no scaling.
FVOCR_EXPORT int MRXColorPartCharRecog_AutoRotateExport(const MRX_IMAGE* image, int mode, MRX_RECT* area,
                                                       int vertical, short* state, _MRX_CandInf** out) {
  return guarded([&] {
    if (!jchar().MRX2PartCharRecog) return static_cast<int>(MRX_ERR_NOT_BOUND);
    FVOCR_ENTRY_LOG(kSrcInterface);
    int wide = state ? *state : 0;
    const int result = jchar().MRX2PartCharRecog(image, mode, area, vertical, state ? &wide : nullptr, out);
    if (state) *state = static_cast<short>(wide);
    return result;
  });
}

FVOCR_EXPORT void MRX2InitRotateAuto_AutoRotateExport(int value) {
  if (jchar().MRX2InitRotateAuto) jchar().MRX2InitRotateAuto(value);
}

FVOCR_EXPORT void MRX2TermRotateAuto_AutoRotateExport() {
  if (jchar().MRX2TermRotateAuto) jchar().MRX2TermRotateAuto();
}

FVOCR_EXPORT int SetCurrentImage_AutoRotateExport(int mode, MRX_RECT* rect, MRX_IMAGE* out) {
  return SetCurrentImage(mode, rect, out);
}
