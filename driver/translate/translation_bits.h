// The bits of the window blocks and records that the translation sets, and
// its unit conversions. Private to driver/translate.
#pragma once

#include <cstdint>

#include "driver/engine/command_records.h"

namespace translation {

// The current value of an Enum setting, appended to the setting's path.
inline constexpr const wchar_t* kCurrentValue = L"/Enum/Value[@IsCurrent=\"true\"]";
inline constexpr const wchar_t* kLongDocumentModeMissing =
    L"ConvertXmlToSettings failed to find current LongDocumentMode value";

// byDocumentSize
constexpr BYTE kDocLongDocument = 0x20;
constexpr BYTE kDocLengthDetection = 0x40;
// bySupportedFeatures_0x29
constexpr BYTE k29DoubleFeedStop = 0x01;
constexpr BYTE k29AutoCrop = 0x08;
constexpr BYTE k29SkewMode1 = 0x10;
constexpr BYTE k29StapleDetection = 0x40;
// byMirrorImage
constexpr BYTE kMirrorDfdRightOff = 0x01;
constexpr BYTE kMirrorDfdCenterOff = 0x02;
constexpr BYTE kMirrorDfdLeftOff = 0x04;
constexpr BYTE kMirrorDoubleFeedContinue = 0x08;
constexpr BYTE kMirrorFoldedCorners = 0x10;
constexpr BYTE kMirrorExitSpeedOff = 0x20;
constexpr BYTE kMirrorRightLeft = 0x80;
// bySupportedFeatures_0x2E
constexpr BYTE k2EsRGB = 0x01;
// bySupportedFeatures_0x38
constexpr BYTE k38FragilePaper = 0x02;
constexpr BYTE k38DoubleFeedDetection = 0x10;
constexpr BYTE k38Skew13 = 0x20;
constexpr BYTE k38Skew2OrCrop = 0x40;
// bySupportedFeatures_0x3E
constexpr BYTE k3EControlSheet = 0x02;
constexpr BYTE k3ESeparationStop = 0x04;
constexpr BYTE k3ESeparationSheet = 0x08;
constexpr BYTE k3EOverscanMask = 0x30;  // automatic cropping, vertical overscan
constexpr BYTE k3EManualFeed = 0x40;
// byBackgroundMode
constexpr BYTE kBackgroundRemoval = 0x40;
constexpr BYTE kBackgroundSmooth = 0x80;
// byImageFlags
constexpr BYTE kFlagsAlways = 0x01;
constexpr BYTE kFlagsSmoothWhite = 0x10;
constexpr BYTE kFlagsSmoothBoth = 0x20;
constexpr BYTE kFlagsRotationMask = 0xC0;
constexpr int kFlagsRotationShift = 6;
// byGammaCorrection: the gamma tables are downloaded.
constexpr BYTE kGammaDownload = 0x80;
// byImgComposition
constexpr BYTE kCompositionLineArt = 0;
constexpr BYTE kCompositionDithered = 1;
constexpr BYTE kCompositionGrey = 2;
constexpr BYTE kCompositionColour = 5;
// PatchCodeParams byDirection
constexpr BYTE kPatchHorizontal = 0x01;
constexpr BYTE kPatchReverseSearch = 0x02;

// Pages of more lines are not rotated by the scanner.
constexpr std::uint64_t kMaxRotationLines = 5504;

// Mils to 1/1200 inch: frame values rounded, the other lengths truncated.
// Computed wide, so no value of a document can overflow.
inline DWORD FrameTo1200(std::int64_t mils) { return static_cast<DWORD>((mils * 12 + 5) / 10); }
inline DWORD MilsTo1200(std::int64_t mils) { return static_cast<DWORD>(mils * 12 / 10); }

// A copy of a block with another window identifier.
inline WindowDescriptor WithId(const WindowDescriptor& from, BYTE id) {
  WindowDescriptor w = from;
  w.byWindowIdentifier = id;
  return w;
}

}  // namespace translation
