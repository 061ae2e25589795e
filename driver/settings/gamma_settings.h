// The gamma tables and tone records that the settings model collects from the
// streams of its supported document, and the tone curve through which the
// scan preparation turns a table into the one the engine is sent.
//
// Per document-source set and side the model keeps one block of five tables
// (Red, Green, Blue, Gray, Bilevel) of 512 bytes: with 8-bit gamma a table is
// 256 bytes at the start of its slot; with 16-bit gamma each entry takes two
// bytes, a zero byte and the value. Per set, side and composition (bilevel,
// gray, colour) it keeps one ToneParams record.
#pragma once

#include "pal/base/types.h"

constexpr int kGammaTableBytes = 512;
constexpr int kGammaEntries = 256;

enum GammaTable { kGammaRed, kGammaGreen, kGammaBlue, kGammaGray, kGammaBilevel, kGammaTableCount };

struct GammaBlock {
  BYTE tables[kGammaTableCount][kGammaTableBytes];
};

// The tone settings of one stream as the tone curve takes them.
struct ToneParams {
  BYTE brightness;  // 128 neutral
  BYTE contrast;    // 128 neutral
  BYTE blackLevel;  // curve outputs below it become 0
  BYTE whiteLevel;  // curve outputs above it become 255
  double gamma;     // exponent divisor of the curve, 1.0 neutral
};

// The compositions a tone record exists for, in their order in a triple.
enum ToneComposition { kToneBilevel, kToneGray, kToneColor, kToneCompositionCount };
using ToneTriple = ToneParams[kToneCompositionCount];

// The record of a window's image-composition byte: 5 (colour) is the colour
// record, 2 (gray) the gray one, every other value the bilevel one.
ToneComposition ToneCompositionOf(BYTE imageComposition);

// The tone curve of one input value 0..255 for a brightness, contrast and
// gamma; the result is 0..255. With 128, 128 and 1.0 it is the identity.
int ComputeToneCurve(int input, int brightness, int contrast, double gamma);

// Turns a 256-entry table into the engine's form: every entry passes through
// the tone curve and the black and white levels, then the table is reversed
// and inverted (entry k becomes 255 minus the curve's entry 255 - k).
void BuildGammaTable(BYTE* table, const ToneParams& tone);
