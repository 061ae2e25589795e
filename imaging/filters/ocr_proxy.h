// The OCR engine proxy: the outside proxy library TqVidAze in the OCR engine
// folder under the program-files folder, bound by name on request, and the
// exports that forward to it unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace fvimg {

// The eleven proxy functions, bound in this order. Each forwarder passes its
// first six integer or pointer arguments on as they came (the proxy's own
// signatures are its choice).
using TqForwarded = std::intptr_t (*)(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                      std::intptr_t);
enum TqSlot : int {
  kTqInitParam, kTqInitEngine, kTqTerminate, kTqAutoImgOrient, kTqGetLcId, kTqGetPdfLcId, kTqConvFilePara,
  kTqConvFile, kTqDeleteFreTemp, kTqWaitForFinInit, kTqZoneOcr, kTqSlotCount
};
extern const char* const kTqNames[kTqSlotCount];
// Whether the proxy function is bound.
bool tq_bound(TqSlot slot);

// The proxy's path ("<program files>\Tessaline\OCREngine\TqVidAze.dll"), or
// empty when the program-files folder cannot be had.
std::string tq_proxy_path();

int TqLoadEngine();
int TqUnloadEngine();
int tq_reinit_engine(int mode);
int tq_is_available(int number);
int tq_get_ocr_version(std::int32_t* major, std::int32_t* minor);
// Forwards to the bound function, or 30.
int tq_forward(TqSlot slot, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d, std::intptr_t e,
               std::intptr_t f);
int tq_fre_get_lcid(std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d, std::intptr_t e,
                    std::intptr_t f);

// A FileVersion text into major and minor: the number up to the first ',' or
// '.', then the one up to the next. False for a text of 260 characters or
// more; a missing separator leaves the value it would have filled.
bool parse_version_text(const char* text, std::int32_t* major, std::int32_t* minor);

}  // namespace fvimg
