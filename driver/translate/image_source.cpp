// The image-source level of the translation: the hardware image processing
// of one image source and, per set stream, resolution, frame, colour,
// bit-depth reduction, compression and the other image bytes of its window
// block. The first stream fills window 1; with automatic colour detection on
// a colour first stream, the next set stream fills window 2, the image the
// scanner delivers instead when a page is not kept in colour.
#include <algorithm>

#include "driver/log_sites.h"
#include "driver/settings/settings_xml.h"
#include "driver/translate/settings_translation.h"
#include "driver/translate/translation_bits.h"

using namespace translation;

// What the steps of one image source hand on to its streams.
struct CSettingsTranslation::StreamContext {
  bool back = false;          // the image source is the back side
  bool longDocument = false;  // no hardware image processing
  bool single = false;        // one sheet per scan
  bool cropping = false;      // automatic cropping chosen
  bool lengthWasClear = false;  // cropping set length detection itself
};

namespace {

bool IsProduct(DWORD productId, std::initializer_list<DWORD> products) {
  return std::find(products.begin(), products.end(), productId) != products.end();
}

// Text that is unknown or missing gives 0, which ConvertStream treats as no emphasis.
BYTE EmphasisOf(const std::wstring& value) {
  if (value == L"Low") return 1;
  if (value == L"Medium") return 2;
  if (value == L"High") return 3;
  if (value == L"Smooth") return 4;
  if (value == L"Auto") return 15;
  return 0;
}

}  // namespace

// Expects the store on the image source and window1 already filled with the document source
// settings. Settings of the whole image source go into window1 first, window 2 is copied from it,
// and the set streams are then written over the two blocks.
bool CSettingsTranslation::ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, WindowDescriptor& window1,
                                                         WindowDescriptor& window2, bool bSingle,
                                                         ScanParameterState& next) {
  bool result = false;
  FV_SETTINGS_TRACE_BOOL(L"ConvertXmlToSettingsForSource", result);

  StreamContext stream;
  stream.single = bSingle;
  // A plain assignment, so it must precede the rotation and line-smoothing bits that are added to
  // the same byte later.
  window1.byImageFlags = kFlagsAlways;
  CComBSTR type;
  store.GetAttribute(L"Type", type);
  stream.back = type == L"Back";
  // The state is read from the block, where ConvertXmlToSettingsForDocumentSource has already
  // stored it for this document source.
  stream.longDocument = (window1.byDocumentSize & kDocLongDocument) != 0;
  const bool processing = !stream.longDocument;
  const std::wstring ipath(GetNodePath(store).view());

  // The skew mode is a setting of the document source.
  if (processing) {
    // The path climbs three levels, from the image source up to the document source. A missing
    // mode reads as 0 and sets no skew bit.
    switch (Int(store, ipath + L"/../../../SkewMode" + kCurrentValue, 0)) {
      case 1:
        window1.bySupportedFeatures_0x29 |= k29SkewMode1;
        window1.bySupportedFeatures_0x38 |= k38Skew13;
        break;
      case 2: window1.bySupportedFeatures_0x38 |= k38Skew2OrCrop; break;
      case 3: window1.bySupportedFeatures_0x38 |= k38Skew13; break;
      default: break;
    }
  }

  bool found = false;
  const std::wstring crop = Current(store, ipath + L"//AutoCrop", &found);
  // With cropping off, or with a long document, the other branch removes folded-corner detection.
  // If the element is missing altogether, neither branch runs and the bit stays as it was.
  if (found && crop == L"On" && processing) {
    stream.cropping = true;
    // Cropping replaces the skew mode chosen above. After mode 1, for example, k29SkewMode1 gives
    // way to k29AutoCrop and k38Skew13 to k38Skew2OrCrop.
    window1.bySupportedFeatures_0x29 = static_cast<BYTE>((window1.bySupportedFeatures_0x29 & ~k29SkewMode1) | k29AutoCrop);
    window1.bySupportedFeatures_0x38 = static_cast<BYTE>((window1.bySupportedFeatures_0x38 & ~k38Skew13) | k38Skew2OrCrop);
    // This must be read before the next line sets the bit. ReadFrame uses it to take back length
    // detection only if cropping switched it on, not if the document source asked for it.
    stream.lengthWasClear = !(window1.byDocumentSize & kDocLengthDetection);
    window1.byDocumentSize |= kDocLengthDetection;
    window1.bySupportedFeatures_0x3E |= k3EOverscanMask;
  } else if (found) {
    // Folded corners are found only on cropped pages.
    window1.byMirrorImage &= ~kMirrorFoldedCorners;
  }

  // A missing rotation turns neither side.
  int rotation = Int(store, ipath + L"//Rotations" + kCurrentValue, -1);
  // The missing marker -1 is caught before the arithmetic, so a side without a rotation is not
  // turned by the alternate-sides option either.
  if (rotation < 0 || stream.longDocument) {
    rotation = 0;
  } else {
    rotation %= 360;
    // Turns the back side by a further half turn. A rotation of 270 becomes 450, wraps to 90 and
    // is stored below as 1.
    if (Current(store, ipath + L"//AlternateSides") == L"On" && window1.byWindowIdentifier == kWindowBack)
      rotation = (rotation + 180) % 360;
  }
  // The field counts quarter turns and the division drops any remainder, so 45 degrees is stored
  // as 0.
  window1.byImageFlags |= static_cast<BYTE>((rotation / 90) << kFlagsRotationShift);

  if (processing && Current(store, ipath + L"//DiscardBlankPages") == L"On") {
    window1.byBlankPageMode = 0xC0;
    // A missing threshold is read as -1 and raised to 1, so it does not stop the conversion; 250
    // would be lowered to 100.
    window1.wBlankPageThreshold =
        static_cast<WORD>(std::clamp(Int(store, ipath + L"//BlankPageThreshold/Range/Value", -1), 1, 100));
  }

  if (processing && Current(store, ipath + L"//AutoColor") == L"On") {
    window1.byAutoColorMode = 0xC0;
    const int ratio = Int(store, ipath + L"//AutoColorRatio/Range/Value", -1);
    // Unlike the blank page threshold, a missing ratio refuses the settings. The limit of 10000
    // also keeps the value within its 16-bit field.
    if (ratio < 0) return Fail(L"ConvertXmlToSettings failed to find current AutoColorRatio value");
    window1.wAutoColorRatio = static_cast<WORD>(std::min(ratio, 10000));
    if (Current(store, ipath + L"//AutoColorIgnoreBackground") == L"On") window1.byAutoColorMode = 0xE0;
  }

  if (!store.SetContext((ipath + L"//Item[@Name=\"Stream\"][@IsSet=\"true\"]").c_str()))
    return Fail(L"ConvertXmlToSettings cannot find current stream");
  // Copied after the settings of the image source but before any stream. ConvertStream mostly adds
  // bits with OR, so a later copy would carry filter and smoothing bits of the first stream into
  // the second.
  window2 = WithId(window1, static_cast<BYTE>(window1.byWindowIdentifier | kWindowSecond));
  WindowDescriptor* window = &window1;
  for (;;) {
    {
      // ConvertStream moves the store to the frame of the stream. The position has to be restored
      // before MoveToNextMatch can continue with the next set stream.
      ScopedStoreContext streamItem(store);
      // window1 is passed along as well because the patch code area is expressed in its pixels,
      // even while window 2 is being filled.
      if (!ConvertStream(store, *window, window1, stream, next)) return result;
    }
    // Only a colour image with automatic colour detection has an
    // alternative; every further set stream describes it.
    if (!window1.byAutoColorMode || window1.byImgComposition != kCompositionColour) break;
    if (!store.MoveToNextMatch()) break;
    window = &window2;
  }
  // Without an alternative stream window 2 is window 1 with its own
  // identifier: a whole block, never one without resolution or bit depth.
  if (window == &window1) window2 = WithId(window1, static_cast<BYTE>(window1.byWindowIdentifier | kWindowSecond));
  result = true;
  return result;
}

// Fills one block from one stream and refuses the settings when a required value is missing. The
// order matters: the resolution and frame are needed for the patch code area, and later steps
// deliberately overwrite threshold, gamma and emphasis values set by earlier ones.
bool CSettingsTranslation::ConvertStream(MSXML6StoreBSTR& store, WindowDescriptor& w, const WindowDescriptor& window1,
                                         const StreamContext& stream, ScanParameterState& next) {
  const std::wstring spath(GetNodePath(store).view());

  const int depth = store.GetAttributeInt(L"BitDepth", 0);
  if (depth <= 0) return Fail(L"ConvertXmlToSettings cannot find current bit depth");
  w.wHalfTonePattern = 0;
  w.byBitsPerPixel = static_cast<BYTE>(depth);
  // A depth other than 24 or 8 counts as line art. A dithering method further down may still
  // change the composition.
  w.byImgComposition = depth == 24 ? kCompositionColour : depth == 8 ? kCompositionGrey : kCompositionLineArt;
  const bool lineArt = w.byImgComposition == kCompositionLineArt;

  const int resolution = Int(store, spath + L"//Resolutions" + kCurrentValue, 0);
  if (resolution < 1) return Fail(L"ConvertXmlToSettings cannot find current resolution");
  w.wXRes = w.wYRes = static_cast<WORD>(resolution);

  DWORD patchWidth = 0;
  // Leaves the store on the frame, so the lookups below start from spath and not from the current
  // node.
  if (!ReadFrame(store, spath, w, stream, patchWidth)) return false;
  // Only the front image source sets the search area; a back stream leaves it untouched.
  if (next.bPatchCodeOn && !stream.back) {
    // The search area of the patch code, in pixels and lines of window 1.
    PatchCodeParams& p = next.patchCode;
    // Converts 1/1200 inch to pixels: an offset of 600 at 300 dpi gives 150. The 64-bit product
    // avoids overflow before the division, which rounds down.
    p.wLeft = static_cast<WORD>(std::uint64_t{window1.dwUpperLeftX} * window1.wXRes / 1200);
    p.wTop = static_cast<WORD>(std::uint64_t{window1.dwUpperLeftY} * window1.wYRes / 1200);
    p.wWidth = static_cast<WORD>(std::uint64_t{patchWidth} * window1.wXRes / 1200);
    p.wLength = static_cast<WORD>(std::uint64_t{window1.dwLength} * window1.wYRes / 1200);
  }

  w.byThreshold = 0x80;
  // On these models the block starts with its own threshold, brightness and contrast. Line art and
  // the CRT correction can still replace them below.
  if (IsProduct(m_model.productId, {kProduct6120, kProduct6180, kProduct6189})) {
    w.byThreshold = 0;
    w.byBrightness = 0x80;
    w.byContrast = 0x7F;
  }

  if (lineArt) {
    const int threshold = Int(store, spath + L"//Threshold/Range/Value", -1);
    if (threshold < 0) return Fail(L"ConvertXmlToSettings failed to find current Threshold value");
    // A threshold of 0 is raised to 1, while a missing one refuses the settings.
    w.byThreshold = static_cast<BYTE>(std::clamp(threshold, 1, 255));
    if (Current(store, spath + L"//Despeckle") == L"On") {
      const int radius = Int(store, spath + L"//DespeckleRadius/Range/Value", -1);
      if (radius < 0) return Fail(L"ConvertXmlToSettings failed to find current DespeckleRadius value");
      w.byNoiseReduction = static_cast<BYTE>(std::min(radius, 6));
    }
    if (Current(store, spath + L"//SmoothLine/IsEnabled") == L"On") {
      const int pattern = Int(store, spath + L"//SmoothLine/SmoothLinePattern/Range/Value", -1);
      if (pattern < 0) return Fail(L"ConvertXmlToSettings failed to find current SmoothLinePattern value");
      bool found = false;
      const std::wstring pixels = Current(store, spath + L"//SmoothLine/SmoothLinePixelType", &found);
      if (!found) return Fail(L"ConvertXmlToSettings failed to find current SmoothLinePixelType value");
      // Only two bits are available, so the pattern is cut to 0 to 3 and moved to bits 2 and 3;
      // pattern 3 gives 0x0C. OR keeps the rotation bits in the same byte.
      w.byImageFlags |= static_cast<BYTE>((pattern & 3) << 2);
      if (pixels == L"Both")
        w.byImageFlags |= kFlagsSmoothBoth;
      else if (pixels == L"White")
        w.byImageFlags |= kFlagsSmoothWhite;
    }
  }

  if (!stream.longDocument) {
    if (Current(store, spath + L"//BackgroundRemoval") == L"On") w.byBackgroundMode |= kBackgroundRemoval;
    if (Current(store, spath + L"//SmoothBackground") == L"On") w.byBackgroundMode |= kBackgroundSmooth;
  }

  bool found = false;
  const std::wstring filter = Current(store, spath + L"//Filters", &found);
  // The filter must be present even for colour, although only grey and line art use it.
  if (!found) return Fail(L"ConvertXmlToSettings failed to find current Filter value");
  if (w.byImgComposition == kCompositionGrey || lineArt) {
    if (filter == L"Red") w.bySupportedFeatures_0x2D |= 0x10;
    if (filter == L"Green") w.bySupportedFeatures_0x2D |= 0x20;
    if (filter == L"Blue") w.bySupportedFeatures_0x2D |= 0x30;
  }

  if (lineArt) {
    const std::wstring reduction = Current(store, spath + L"//BitDepthReductions", &found);
    if (!found) return Fail(L"ConvertXmlToSettings failed to find current Bitdepth reduction value");
    // Dithering also puts the threshold back to 0x80, so the value read for line art above no
    // longer counts.
    auto dithered = [&w](WORD pattern) {
      w.byImgComposition = kCompositionDithered;
      w.wHalfTonePattern = pattern;
      w.byThreshold = 0x80;
    };
    // Nothing is left to do here: the line art composition and the threshold set above already
    // describe this method.
    if (reduction == L"Threshold") {
    } else if (reduction == L"ErrorDiffusion" || reduction == L"TextAndGraphics(ED)") {
      dithered(4);
    } else if (reduction == L"Bayer" || reduction == L"TextAndGraphics(Bayer)") {
      dithered(0);
    } else if (reduction.starts_with(L"Halftone") || reduction == L"TextAndGraphics(Halftone)") {
      dithered(2);
      // Pattern 2 needs a model with at least three halftone patterns. Error diffusion and Bayer
      // are not checked against this count.
      if (w.wHalfTonePattern >= m_model.halftonePatterns)
        return Fail(L"ConvertXmlToSettings failed because of bad HalftoneNum=%d", w.wHalfTonePattern);
    } else if (reduction == L"Dynamic") {
      std::wstring sensitivity;
      // The presence is tested separately because 0 is both a possible sensitivity and the default
      // of the numeric lookup.
      if (!Text(store, spath + L"//DynamicThresholdSensitivity/Range/Value", sensitivity))
        return Fail(L"ConvertXmlToSettings failed to find current Dynamic Threshold Sensitivity value");
      // The offset of 17 makes the mode nonzero even for sensitivity 0, so it still reads as
      // switched on in the emphasis step below.
      w.byAutoThresholdMode = static_cast<BYTE>(Int(store, spath + L"//DynamicThresholdSensitivity/Range/Value", 0) + 17);
      w.byThreshold = 0x80;
    } else {
      return Fail(L"ConvertXmlToSettings failed because of unsupported Bitdepth reduction");
    }
    if (reduction.find(L"TextAndGraphics") != std::wstring::npos) {
      w.byAutoSeparatonMode = 0x80;
      if (m_model.extendedCapability) {
        std::wstring brightness;
        if (!Text(store, spath + L"//AutoSeparationCharBrightness/Range/Value", brightness))
          return Fail(L"ConvertXmlToSettings failed to find current AutoSeparationCharBrightness value");
        const int level = std::clamp(Int(store, spath + L"//AutoSeparationCharBrightness/Range/Value", 0), 1, 5);
        // The level counts against the stored value: level 1 gives 0x85 and level 5 gives 0x81. A
        // setting of 0 is treated as level 1.
        w.byAutoSeparatonMode = static_cast<BYTE>(0x86 - level);
      }
    }
  }

  bool jpeg = Current(store, spath + L"//JPEGTransfer") == L"On";
  // The ratio is read in any case but required only when JPEG transfer is on.
  const int ratio = Int(store, spath + L"//CompressionRatio/Range/Value", -1);
  if (jpeg && ratio < 0) return Fail(L"ConvertXmlToSettings failed to find current CompressionRatio value");
  const std::wstring subsamplingPath = spath + L"//CompressionSubSamping" + kCurrentValue;
  std::wstring subsampling;
  // Subsampling concerns only colour JPEG, so its absence is accepted for every other image.
  if (!Text(store, subsamplingPath, subsampling) && jpeg && depth == 24)
    return Fail(L"ConvertXmlToSettings failed to find current CompressionSubSamping value");
  // These are plain assignments that clear the rest of the byte, so they must precede the colour
  // correction, which adds its bits with OR.
  switch (Int(store, subsamplingPath, -1)) {
    case 2: w.bySupportedFeatures_0x2E = 0x30; break;
    case 4: w.bySupportedFeatures_0x2E = 0x10; break;
    default: w.bySupportedFeatures_0x2E = 0x00; break;
  }

  w.byImageEmphasis = EmphasisOf(Current(store, spath + L"//ImageEmphasis"));
  // With emphasis and dynamic threshold both on, models with the extended capability use a second
  // range starting at 49. Sensitivity 10 was stored as 27 and becomes (27 - 17) / 3 + 49 = 52.
  // This runs before the CRT correction can clear the emphasis.
  if (w.byImageEmphasis && w.byAutoThresholdMode && m_model.extendedCapability)
    w.byAutoThresholdMode = static_cast<BYTE>((w.byAutoThresholdMode - 17) / 3 + 49);
  w.byStopMode = 0;
  // This is the value for streams without a known colour correction; the corrections and automatic
  // brightness below replace it.
  w.byGammaCorrection = kGammaDownload;

  const std::wstring correction = Current(store, spath + L"//ColorCorrection");
  if (correction == L"Linear") {
    w.byGammaCorrection = 2;
  } else if (correction == L"CRT") {
    w.byGammaCorrection = 1;
    BYTE contrast = 0;
    // The product cases below choose the contrast and feature bits. Zero feature bits mark a model
    // without special CRT values, which then gets the gamma value alone.
    BYTE features = 0x30;
    if (m_model.productId == kProduct6180) {
      contrast = 0x98;
    } else if (m_model.productId == kProduct6189) {
      contrast = 0xC4;
      features = 0x70;
    } else if (IsProduct(m_model.productId, {kProduct7310, kProduct7325})) {
      contrast = 0x7F;
    } else {
      features = 0;
    }
    if (features) {
      w.byThreshold = 0x81;
      w.byBrightness = 0x81;
      w.byContrast = contrast;
      w.bySupportedFeatures_0x2E |= features;
      // On these models the CRT correction overrides an emphasis chosen in the settings.
      w.byImageEmphasis = 0;
      w.byRedChoroma = 0x80;
      w.byBlueChoroma = 0x80;
    }
  } else if (correction == L"sRGB") {
    w.byGammaCorrection = 0;
    w.bySupportedFeatures_0x2E |= k2EsRGB;
  }

  // The scanner compresses 8- and 24-bit images only.
  w.byCompressionType = 0;
  w.byCompressionTypeArg = 0;
  if (depth == 1) {
    // Comes after the product defaults and the CRT correction, so a 1-bit image ends with contrast
    // 0 whatever they set.
    w.byContrast = 0;
    jpeg = false;
  } else if ((depth == 8 || depth == 24) && jpeg) {
    w.byCompressionType = 0x81;
    w.byCompressionTypeArg = static_cast<BYTE>(std::clamp(ratio, 0, 100));
  }

  const std::wstring order = Current(store, spath + L"//PixelOrders", &found);
  // The pixel order is required, as is the inversion below: a missing value refuses the settings
  // instead of falling back to a default.
  if (!found) return Fail(L"ConvertXmlToSettings failed to find current PixelOrders value");
  if (order == L"RightLeft") w.byMirrorImage |= kMirrorRightLeft;

  const std::wstring invert = Current(store, spath + L"//Invert", &found);
  if (!found) return Fail(L"ConvertXmlToSettings failed to find current Invert value");
  w.byRIF_Padding = invert == L"On" ? 0x80 : 0;
  w.wBitOrdering = depth == 1 ? 1 : 0;

  if (Current(store, spath + L"//WhiteFromPaper") == L"On") w.byStdWhiteLevelMode = 0x80;
  // Automatic brightness has the last word on gamma. It must follow the colour correction, because
  // it replaces that gamma value and takes back the sRGB bit.
  if (Current(store, spath + L"//AutoBrightness") == L"On") {
    w.byGammaCorrection = 15;
    w.bySupportedFeatures_0x2E &= ~k2EsRGB;
  }

  w.byContinuScanningPage = stream.single ? 1 : 0xFF;
  // Uses the final frame width, with margins and rounding, when the frame starts at the left edge.
  // A frame that starts further in gets the full width of the scanner as document width.
  w.dwDocumentWidth = w.dwUpperLeftX == 0 ? w.dwWidth : MilsTo1200(m_model.maxScanWidth);
  // Measured from the top edge of the page: a top of 1200 and a length of 13200 give 14400.
  // ApplyLengthLimits derives its line count from this sum.
  w.dwDocumentLength = w.dwLength + w.dwUpperLeftY;
  return true;
}

// Sets the position and size of the frame, decides whether cropping can stay, and returns the
// width of the patch code area separately from the window width.
bool CSettingsTranslation::ReadFrame(MSXML6StoreBSTR& store, const std::wstring& spath, WindowDescriptor& w,
                                     const StreamContext& stream, DWORD& patchWidth) {
  std::wstring compression;
  // A missing compression setting counts as uncompressed, so the width is then rounded to whole
  // bytes.
  const bool compressed =
      Text(store, spath + L"//Compressions" + kCurrentValue, compression) && compression != L"None";

  if (!store.SetContext((spath + L"/Frame").c_str())) return Fail(L"ConvertXmlToSettings cannot find Frame");
  // OverScan widens the frame by the margin on both sides (Left, Width) or
  // asks the scanner for vertical overscan (Top, Length); Auto asks for both.
  bool widen = false;
  bool vertical = false;
  static const struct {
    const wchar_t* attribute;
    bool horizontal;
  } kEdges[] = {{L"Left/@OverScan", true}, {L"Width/@OverScan", true}, {L"Top/@OverScan", false},
                {L"Length/@OverScan", false}};
  // An edge without the attribute asks for nothing. "On" at Top gives only vertical overscan,
  // while "Auto" at any one edge gives both kinds.
  for (const auto& edge : kEdges) {
    std::wstring overscan;
    if (!Text(store, edge.attribute, overscan)) continue;
    if (overscan == L"Auto") {
      widen = vertical = true;
    } else if (overscan == L"On") {
      (edge.horizontal ? widen : vertical) = true;
    }
  }
  // A local copy, because the context is shared by all streams of the image source and the next
  // stream has to judge its own frame.
  bool cropping = stream.cropping;
  if (vertical) {
    w.bySupportedFeatures_0x3E |= k3EOverscanMask;
  } else if (cropping) {
    cropping = false;
    // The scanner crops only with vertical overscan.
    w.bySupportedFeatures_0x29 &= ~(k29AutoCrop | k29SkewMode1);
    w.bySupportedFeatures_0x38 &= ~(k38Skew13 | k38Skew2OrCrop);
    w.bySupportedFeatures_0x3E &= ~k3EOverscanMask;
    // Length detection requested by the document source itself stays on; only the bit added for
    // cropping is removed.
    if (stream.lengthWasClear) w.byDocumentSize &= ~kDocLengthDetection;
  }

  // -1 marks a missing value, since 0 is a valid left or top edge. Width and length must be at
  // least 1.
  const int left = Int(store, L"Left", -1);
  if (left < 0) return Fail(L"ConvertXmlToSettings cannot find Frame.Left");
  const int top = Int(store, L"Top", -1);
  if (top < 0) return Fail(L"ConvertXmlToSettings cannot find Frame.Top");
  const int width = Int(store, L"Width", -1);
  if (width < 1) return Fail(L"ConvertXmlToSettings cannot find Frame.Width");
  const int length = Int(store, L"Length", -1);
  if (length < 1) return Fail(L"ConvertXmlToSettings cannot find Frame.Length");

  w.dwUpperLeftX = FrameTo1200(left);
  w.dwUpperLeftY = FrameTo1200(top);
  w.dwLength = FrameTo1200(length);
  const std::int64_t maxWidth = m_model.maxScanWidth;
  std::int64_t frameWidth = width;
  // A cropped image is as wide as the frame; otherwise it has the margins.
  if (cropping) patchWidth = FrameTo1200(std::min(frameWidth, maxWidth));
  // The margin counts twice, once for each side, and the sum is limited to the scan width
  // afterwards. With a margin of 100 and a maximum of 8500, a frame of 8400 grows to 8600 and is
  // cut to 8500.
  if (widen) frameWidth += 2 * std::int64_t{m_model.overscanMargin};
  w.dwWidth = FrameTo1200(std::min(frameWidth, maxWidth));
  // Taken after the margins are added but before the width is rounded up to a multiple of 8, so
  // the patch code area does not include the rounding.
  if (!cropping) patchWidth = w.dwWidth;
  // Uncompressed lines are whole bytes of 1-bit pixels.
  if (!compressed) w.dwWidth = (w.dwWidth + 7) & ~DWORD{7};
  return true;
}
