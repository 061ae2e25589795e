// The handwriting engine library libmrxhand.so. There is no handwriting
// recogniser behind it: every area reads as an empty list, and the
// settings are kept so that the manager's calls succeed.
#include <vector>

#include "ocr/manager/public/mrx_engine.h"
#include "ocr/manager/public/mrx_result.h"

FVOCR_HAND_ENTRIES(FVOCR_DECLARE_ENGINE_EXPORT)

namespace {
struct Engine {
  short charClass = 0;
  std::vector<unsigned short> userDefined;
};
Engine& engine() {
  static Engine state;
  return state;
}
}  // namespace

int MRXHANDInitRecog() { return MRX_OK; }
void MRXHANDSetCharClass(short char_class) { engine().charClass = char_class; }

int MRXHANDSetUserDefineChar(const unsigned short* codes, int count) {
  if (count < 0 || (count > 0 && !codes)) return MRX_ERR_ARGUMENT;
  engine().userDefined.assign(codes, codes + count);
  return MRX_OK;
}

int MRXHANDResetUserDefineChar() {
  engine().userDefined.clear();
  return MRX_OK;
}

int MRXHANDPartCharRecog(_MRX_CandInf** out, const MRX_IMAGE*, MRX_RECT*, bool) {
  if (!out) return MRX_ERR_ARGUMENT;
  *out = nullptr;
  return MRX_OK;
}
