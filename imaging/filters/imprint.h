// The text imprint: a caller's string written into the page as an endorser
// prints it, character by character through the platform's font engine
// (ImgFltSuperImpose, steps.h, is the pipeline's step).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/filters/img_flt_records.h"

namespace fvimg {

// The escapement (tenths of a degree) a character is drawn with.
int ImgFltImprintEscapement(const std::string& character, unsigned strAngle, unsigned strDir);

// The characters of a text in the ANSI code page: one byte, or a whole
// multibyte sequence; a sequence cut short by the end of the text is taken
// byte by byte, never read past the end.
std::vector<std::string> imprint_characters(const char* text);

// Merges a top-down 1-bit glyph (1 = black, lines padded to 32 bits) into
// the current page with its top-left pixel at (x, y), cut to the page. false
// for a depth without a merge.
bool ImgFltMergeGlyph(QDL_IMG_INF* image, const std::uint8_t* glyph, std::size_t glyphStride, int width,
                      int height, int x, int y, unsigned drawMode, const std::uint8_t fontColor[3]);

}  // namespace fvimg
