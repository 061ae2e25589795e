// The document-source level of the translation: which document sources are
// converted and in which order, the feeder, sensor and long-document bits of
// the window blocks, the side mode and sheet exclusions, the choice of image
// sources, the replication of the blocks over the two sides and the length
// limits.
#include <optional>
#include <utility>

#include "driver/log_sites.h"
#include "driver/settings/settings_xml.h"
#include "driver/translate/settings_translation.h"
#include "driver/translate/translation_bits.h"

using namespace translation;

// Finds a block by position in one flat array: first the source, then the window pair, then the
// side. For source 1, back, second window, the index is kSlotsPerSource + kSlotFront2 + 1. A
// source number other than 1 selects the first source.
const WindowDescriptor& ScanParameterState::Window(int source, bool back, bool secondWindow) const {
  // Adding 1 for the back relies on each back slot directly following its front slot; reordering
  // the slot constants would break this.
  const int slot = (secondWindow ? kSlotFront2 : kSlotFront1) + (back ? 1 : 0);
  return windows[static_cast<std::size_t>((source == 1 ? 1 : 0) * kSlotsPerSource + slot)];
}

CSettingsTranslation::CSettingsTranslation(TranslationModel model) : m_model(std::move(model)) {}

// Runs the document sources first, then the gamma tables, then the imprinters, and stops at the
// first failure. An empty parseGammaTables is skipped. The working copy covers only the state
// passed in; what the callback changes elsewhere is not undone when a later step fails.
bool CSettingsTranslation::ConvertXmlToSettings(BSTR current, MSXML6StoreBSTR& supported, ScanParameterState& state,
                                                const std::function<bool()>& parseGammaTables) {
  // Everything is built in a copy, so a conversion that fails at any step
  // leaves the parameters of the last good conversion whole: the scanner is
  // never set up from settings that were refused.
  ScanParameterState next = state;
  if (!ConvertDocumentSources(current, next)) return false;
  if (parseGammaTables && !parseGammaTables()) return false;
  if (!ConvertImprinters(supported, next)) return false;
  state = std::move(next);
  return true;
}

// Looks at no more than two set document sources, decides their order, resets every block and then
// converts each source found. On failure next may be half filled, so the caller must drop it.
bool CSettingsTranslation::ConvertDocumentSources(BSTR current, ScanParameterState& next) {
  MSXML6StoreBSTR store;
  if (!store.Initialize())
    return Fail(L"ConvertXmlToSettings failed because MSXML6StoreBSTR.Initialize() failed");
  if (!store.ParseXML(current)) return Fail(L"ConvertXmlToSettings failed to parse strCurrentSettings");
  if (!store.SetContext(L"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]"))
    return Fail(L"ConvertXmlToSettings cannot find current DocumentSource");

  // The position of the first match is kept before MoveToNextMatch leaves it. The second stays
  // empty when only one source is set.
  ScopedStoreContext first(store);
  std::optional<ScopedStoreContext> second;
  bool feederSecond = false;
  if (store.MoveToNextMatch()) {
    second.emplace(store);
    CComBSTR type;
    if (!store.GetAttribute(L"Type", type)) return Fail(L"ConvertXmlToSettings cannot find DocumentSource type");
    // A feeder listed after another source is the one converted first.
    feederSecond = type == L"Feeder";
  }
  // A null entry means there is no second source and ends the conversion loop below. The swap
  // happens only when a second source was found, so the first entry is not null. With a flatbed
  // listed first and a feeder second, the feeder ends up at index 0.
  ScopedStoreContext* order[kDocumentSources] = {&first, second ? &*second : nullptr};
  if (feederSecond) std::swap(order[0], order[1]);

  // next starts as a copy of the last good state, so the blocks of both positions are cleared,
  // even where no source follows. Otherwise a source that is no longer set would leave its old
  // windows behind. Each cleared block still gets the identifier of its side and window.
  for (int s = 0; s < kDocumentSources; ++s) {
    for (int slot = 0; slot < kSlotsPerSource; ++slot) {
      WindowDescriptor& w = next.windows[static_cast<std::size_t>(s * kSlotsPerSource + slot)];
      w = WindowDescriptor{};
      w.byWindowIdentifier = WindowIdOf(slot == kSlotBack1 || slot == kSlotBack2, slot >= kSlotFront2);
    }
    next.sourceMode[static_cast<std::size_t>(s)] = SourceScanMode{};
    // An empty ID is what remains for a position without a source.
    next.sourceId[static_cast<std::size_t>(s)].clear();
  }

  for (int s = 0; s < kDocumentSources && order[s]; ++s) {
    // Converting the previous source moves the store down into its image sources and streams, so
    // each round has to return to its own document source first.
    order[s]->Restore();
    CComBSTR id;
    if (!store.GetAttribute(L"ID", id)) return Fail(L"ConvertXmlToSettings cannot find DocumentSource ID");
    next.sourceId[static_cast<std::size_t>(s)] = std::wstring(id.view());
    WindowDescriptor* w = &next.windows[static_cast<std::size_t>(s * kSlotsPerSource)];
    if (!ConvertXmlToSettingsForDocumentSource(store, w[kSlotFront1], w[kSlotBack1], w[kSlotFront2], w[kSlotBack2],
                                               next.sourceMode[static_cast<std::size_t>(s)], next))
      return false;
  }
  return true;
}

// Gathers everything that belongs to the document source in front1, copies it to the other three
// blocks, then converts the image sources on top and applies the length limits last. A
// source-level bit set in front1 after the copying would not reach the other blocks.
bool CSettingsTranslation::ConvertXmlToSettingsForDocumentSource(MSXML6StoreBSTR& store, WindowDescriptor& front1,
                                                                 WindowDescriptor& back1, WindowDescriptor& front2,
                                                                 WindowDescriptor& back2, SourceScanMode& mode,
                                                                 ScanParameterState& next) {
  mode = SourceScanMode{};
  front1.byDocumentSize = 0;
  // The path is taken while the store still stands on the document source, so lookups built on it
  // do not depend on where the store moves later. The operating mode below is read relative to the
  // current node.
  const std::wstring path(GetNodePath(store).view());

  std::wstring text;
  // A missing mode is only logged. The text then does not match "Single", and the streams are set
  // up for continuous scanning.
  if (!Text(store, L"OperatingModes" + std::wstring(kCurrentValue), text))
    LLD_ERROR(L"ConvertXmlToSettings cannot find current Operation mode for main source");
  const bool single = text == L"Single";

  if (CurrentOrLog(store, path + L"//LongDocumentMode", kLongDocumentModeMissing) == L"On") {
    front1.byDocumentSize |= kDocLongDocument;
    int length = Int(store, path + L"//LongDocumentModeLen/Range/Value", 0);
    if (length < 0) {
      LLD_ERROR(L"ConvertXmlToSettings cannot find LongDocumentModeLen");
      length = 0;
    }
    // The setting is in thousandths of an inch and the block holds 1/1200 inch, so 1000 becomes
    // 1200.
    front1.dwLongDocumentLength = MilsTo1200(length);
  }
  if (CurrentOrLog(store, path + L"//LengthDetection", L"ConvertXmlToSettings failed to find current LengthDetection value") ==
      L"On")
    front1.byDocumentSize |= kDocLengthDetection;

  // Reset explicitly because next carries the value of the previous conversion. Only "Off"
  // switches to manual feeding; a missing value is logged and leaves automatic feeding on.
  next.bManualFeed = false;
  if (CurrentOrLog(store, path + L"//AutoFeed/IsEnabled", L"ConvertXmlToSettings failed to find current AutoFeed value") ==
      L"Off") {
    next.bManualFeed = true;
    front1.bySupportedFeatures_0x3E |= k3EManualFeed;
    const int timeout = Int(store, path + L"//AutoFeed/Timeout/Range/Value", -1);
    if (timeout < 0) LLD_ERROR(L"ConvertXmlToSettings cannot find AutoFeed");
    // A missing timeout becomes 0xFFFF, the largest value the field can hold.
    next.wManualFeedTimeout = timeout < 0 ? 0xFFFF : static_cast<WORD>(timeout);
  }
  // The bit has the opposite sense of the setting: it is set when exit speed control is off, so a
  // missing value leaves it clear.
  if (CurrentOrLog(store, path + L"//ExitSpeedControl",
                   L"ConvertXmlToSettings failed to find current ExitSpeedControl value") == L"Off")
    front1.byMirrorImage |= kMirrorExitSpeedOff;
  if (CurrentOrLog(store, path + L"//PaperHandling", L"ConvertXmlToSettings failed to find current PaperHandling value") ==
      L"Fragile")
    front1.bySupportedFeatures_0x38 |= k38FragilePaper;

  const bool longDocument = CurrentOrLog(store, path + L"//LongDocumentMode", kLongDocumentModeMissing) == L"On";
  if (Current(store, path + L"//StaplesDetect") == L"On") front1.bySupportedFeatures_0x29 |= k29StapleDetection;
  if (longDocument) front1.byDocumentSize |= kDocLongDocument;

  // The long-document state is handed over because control and separation sheets are not switched
  // on for long documents.
  ReadSensors(store, path, longDocument, front1, mode);
  // This must come before the image sources: ConvertStream looks at bPatchCodeOn and adds the
  // search area to the patchCode structure that is cleared here.
  ReadPatchCode(store, path, mode, next);

  // Image sources below the document source: one, or the front and then
  // the back.
  const bool imageSource = store.SetContext(L".//Item[@Name=\"ImageSource\"]");
  if (!imageSource) LLD_ERROR(L"ConvertXmlToSettings cannot find current ImageSource");
  // Kept before the search for a second image source moves the store, so that the front can be
  // converted from here afterwards.
  ScopedStoreContext firstImage(store);
  CComBSTR firstType;
  store.GetAttribute(L"Type", firstType);
  std::optional<ScopedStoreContext> backImage;
  if (imageSource && store.MoveToNextMatch()) {
    CComBSTR secondType;
    if (!store.GetAttribute(L"Type", secondType) || secondType.Length() == 0)
      LLD_ERROR(L"ConvertXmlToSettings cannot find DocumentSource type");
    // Only a second image source of type Back makes the scan duplex. With any other second type
    // the side mode keeps the default given by SourceScanMode.
    if (secondType == L"Back") {
      mode.bySideMode = kSideModeDuplex;
      backImage.emplace(store);
    }
    // The front windows always come from the first image source; a second
    // one that is not the back adds nothing.
    firstImage.Restore();
  } else {
    // With a single image source its own type decides the side; a missing or unknown type counts
    // as front.
    mode.bySideMode = firstType == L"Back" ? kSideModeBack : kSideModeFront;
  }

  // The identifiers must be in place before the image sources are converted, because
  // ConvertXmlToSettingsForSource compares the identifier with kWindowBack to turn alternate
  // sides.
  back1 = WithId(front1, kWindowBack);
  front2 = WithId(front1, kWindowSecond);
  back2 = WithId(back1, kWindowBack | kWindowSecond);
  // With only the back scanned, its image source fills the back blocks and the front blocks become
  // copies of them. All four blocks then hold a resolution and a frame, and ApplyLengthLimits can
  // judge by front1 in every side mode.
  if (mode.bySideMode == kSideModeBack) {
    if (!ConvertXmlToSettingsForSource(store, back1, back2, single, next)) return false;
    front1 = WithId(back1, kWindowFront);
    front2 = WithId(back2, kWindowSecond);
  } else {
    if (!ConvertXmlToSettingsForSource(store, front1, front2, single, next)) return false;
    // The copies made earlier hold only document source settings, so the back blocks are copied
    // again now that the front has its image settings.
    if (!backImage) {
      back1 = WithId(front1, kWindowBack);
      back2 = WithId(front2, kWindowBack | kWindowSecond);
    } else {
      // Converting the front has moved the store, so it goes back to the second image source
      // first.
      backImage->Restore();
      if (!ConvertXmlToSettingsForSource(store, back1, back2, single, next)) return false;
    }
  }

  // The order must follow the slot constants, since ApplyLengthLimits picks its reference block by
  // kSlotFront1.
  WindowDescriptor* const blocks[kSlotsPerSource] = {&front1, &back1, &front2, &back2};
  ApplyLengthLimits(blocks);
  return true;
}

// Writes only to front1 and the sheet exclusions in mode. It must run before front1 is copied to
// the other blocks, or they would miss the sensor bits.
void CSettingsTranslation::ReadSensors(MSXML6StoreBSTR& store, const std::wstring& path, bool longDocument,
                                       WindowDescriptor& front1, SourceScanMode& mode) {
  const std::wstring control = path + L"//Item[@Name=\"Sensor\"][@Type=\"ControlSheet\"]";
  // The lookup stands before the long-document test, so a missing value is logged for long
  // documents too.
  if (CurrentOrLog(store, control + L"/IsEnabled", L"ConvertXmlToSettings failed to find current ControlSheet value") ==
          L"On" &&
      !longDocument) {
    front1.bySupportedFeatures_0x3E |= k3EControlSheet;
    if (CurrentOrLog(store, control + L"/Action", L"ConvertXmlToSettings failed to find current ControlSheet action") ==
        L"ExcludeContinue")
      mode.bExcludeControlSheet = 1;
  }

  const std::wstring separation = path + L"//Item[@Name=\"Sensor\"][@Type=\"SeparationSheet\"]";
  const wchar_t* const separationMissing = L"ConvertXmlToSettings failed to find current SeparationSheet value";
  if (CurrentOrLog(store, separation + L"/IsEnabled", separationMissing) == L"On" && !longDocument) {
    front1.bySupportedFeatures_0x3E |= k3ESeparationSheet;
    const std::wstring action = CurrentOrLog(store, separation + L"/Action", separationMissing);
    // Stopping and excluding are independent. "IncludeStop" sets only the stop bit,
    // "ExcludeContinue" only the exclusion and "ExcludeStop" both; other actions set neither.
    if (action == L"IncludeStop" || action == L"ExcludeStop") front1.bySupportedFeatures_0x3E |= k3ESeparationStop;
    if (action == L"ExcludeContinue" || action == L"ExcludeStop") mode.bExcludeSeparationSheet = 1;
  }

  // Double feeds. In the current settings the IsEnabled element holds only
  // the current value, so its text is that value.
  const std::wstring dfd = path + L"//Sensors/List/Item[@Type=\"DFD\"]";
  std::wstring enabled;
  if (!Text(store, dfd + L"/IsEnabled", enabled)) LLD_ERROR(L"ConvertXmlToSettings cannot find DFD state");
  if (enabled == L"On") {
    // The lookups in this block are relative to the double-feed sensor. The store must be back on
    // the document source afterwards, because the image sources are then searched relative to it.
    ScopedStoreContext back(store);
    store.SetContext(dfd.c_str());
    front1.bySupportedFeatures_0x38 |= k38DoubleFeedDetection;
    const int sensitivity = Int(store, L"Sensitivities/Range/Value", -1);
    // A missing sensitivity counts as 2. The value is added with OR because this byte also takes
    // the colour filter bits, 0x10 to 0x30, in ConvertStream.
    front1.bySupportedFeatures_0x2D |= static_cast<BYTE>(sensitivity < 0 ? 2 : sensitivity);
    const std::wstring action =
        CurrentOrLog(store, L"Action", L"ConvertXmlToSettings cannot find DFD action mode");
    // "Stop" sets the stop bit alone and "StopAndContinue" adds the continue bit. With any other
    // action double feeds are detected but neither bit is set.
    if (action == L"Stop") {
      front1.bySupportedFeatures_0x29 |= k29DoubleFeedStop;
    } else if (action == L"StopAndContinue") {
      front1.bySupportedFeatures_0x29 |= k29DoubleFeedStop;
      front1.byMirrorImage |= kMirrorDoubleFeedContinue;
    }
    std::wstring list;
    // Without a sensor list no off bit is set, so the sensors stay on.
    if (Text(store, L"DFDsensors/List", list)) {
      static const struct {
        const wchar_t* item;
        BYTE offBit;
      } kSensors[] = {
          {L"DFDsensors/List/Item[@ID=\"DFDSensorLeft\"]", kMirrorDfdLeftOff},
          {L"DFDsensors/List/Item[@ID=\"DFDSensorCenter\"]", kMirrorDfdCenterOff},
          {L"DFDsensors/List/Item[@ID=\"DFDSensorRight\"]", kMirrorDfdRightOff},
      };
      for (const auto& sensor : kSensors) {
        // A sensor that is not listed as set is switched off.
        ScopedStoreContext dfdItem(store);
        if (!store.SetContext(sensor.item)) {
          front1.byMirrorImage |= sensor.offBit;
          continue;
        }
        CComBSTR mark;
        // A listed sensor without the IsSet mark is only logged and stays on.
        if (!store.GetAttribute(L"IsSet", mark))
          LLD_ERROR(L"ConvertXmlToSettings cannot find DFD sensor");
        else if (mark == L"false")
          front1.byMirrorImage |= sensor.offBit;
      }
    }
  }

  const std::wstring dogEar = path + L"//Sensors/List/Item[@Type=\"DogEar\"]";
  if (Current(store, dogEar + L"/IsEnabled") == L"On") {
    // This bit is provisional: ConvertXmlToSettingsForSource removes it when cropping is present
    // but not used, and ApplyLengthLimits removes it for pages that are too long.
    front1.byMirrorImage |= kMirrorFoldedCorners;
    const int length = Int(store, dogEar + L"/DogEarLength/Range/Value", -1);
    front1.dwDogEarLength = MilsTo1200(length < 0 ? 0 : length);
  }
}

// bPatchCodeOn is cleared before anything else, and patchCode is rewritten only when the sensor is
// on. Otherwise patchCode still holds older values, so bPatchCodeOn has to be checked before using
// it.
void CSettingsTranslation::ReadPatchCode(MSXML6StoreBSTR& store, const std::wstring& path, SourceScanMode& mode,
                                         ScanParameterState& next) {
  const std::wstring sensor = path + L"//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]";
  next.bPatchCodeOn = false;
  if (Current(store, sensor + L"/IsEnabled") != L"On") return;
  next.bPatchCodeOn = true;
  PatchCodeParams& p = next.patchCode;
  p = PatchCodeParams{};
  p.byReserved_0x0B = 0x80;
  const int threshold = Int(store, sensor + L"/PatchCodeThreshold/Range/Value", -1);
  if (threshold < 0) LLD_ERROR(L"ConvertXmlToSettings cannot find PatchCodeThreshold");
  p.byThreshold = static_cast<BYTE>(threshold);  // 0xFF when missing
  p.byDirection = CurrentOrLog(store, sensor + L"/PatchDirection", L"ConvertXmlToSettings cannot find PatchDirection") ==
                          L"Horizontal"
                      ? kPatchHorizontal
                      : 0;
  // The search direction is added to the orientation, so it must follow the assignment above. A
  // missing value means no reverse search.
  if (Current(store, sensor + L"/PatchSearch") == L"Reverse") p.byDirection |= kPatchReverseSearch;
  if (CurrentOrLog(store, sensor + L"/Action", L"ConvertXmlToSettings cannot find PatchCode action") ==
      L"ExcludeContinue")
    mode.bExcludePatchSheet = 1;
}

// The first front block is the measure for all four, so both sides and both windows lose the same
// features. It needs the final resolution and document length and therefore runs after all streams
// are converted.
void CSettingsTranslation::ApplyLengthLimits(WindowDescriptor* const (&blocks)[kSlotsPerSource]) {
  const WindowDescriptor& judged = *blocks[kSlotFront1];
  auto each = [&blocks](auto change) {
    for (WindowDescriptor* w : blocks) change(*w);
  };
  if (!m_model.extendedCapability) {
    // Folded corners are detected up to 14 inches.
    const std::uint64_t mils = (static_cast<std::uint64_t>(judged.dwLength) * 10 + 6) / 12;
    // dwLength is in 1/1200 inch and is rounded to thousandths of an inch. 16800 gives exactly
    // 14000 and keeps the detection; 16801 gives 14001 and loses it.
    if (mils > 14000) each([](WindowDescriptor& w) {
        w.byMirrorImage &= ~kMirrorFoldedCorners;
        w.byGammaCorrection = kGammaDownload;
      });
    return;
  }
  // Counts the scan lines from the top edge of the page: 300 dpi and 20400 units (17 inches) give
  // 5100 lines. The product is formed in 64 bits because resolution times length can exceed 32
  // bits.
  const std::uint64_t lines = static_cast<std::uint64_t>(judged.wYRes) * judged.dwDocumentLength / 1200;
  if (lines > kMaxRotationLines) each([](WindowDescriptor& w) { w.byImageFlags &= ~kFlagsRotationMask; });
  // A longestScan of 0 means that the model has no such limit. The rotation limit above applies
  // either way.
  if (m_model.longestScan == 0 || lines <= m_model.longestScan) return;
  // Longer than the scanner takes in one piece: no image processing that
  // needs the whole page.
  const bool cropping = (judged.bySupportedFeatures_0x29 & k29AutoCrop) != 0;
  // The cropping state is captured by value before the loop. judged refers to the first block
  // changed here, whose crop bit is cleared at once, so testing it inside the loop would give the
  // wrong answer for the remaining blocks.
  each([cropping](WindowDescriptor& w) {
    w.byMirrorImage &= ~kMirrorFoldedCorners;
    w.byGammaCorrection = kGammaDownload;
    if (cropping) {
      w.bySupportedFeatures_0x3E &= ~k3EOverscanMask;
      w.byDocumentSize |= kDocLengthDetection;
    }
    // Skew and crop bits are spread over two bytes, and one of them serves both skew mode 2 and
    // cropping, so they are cleared together.
    w.bySupportedFeatures_0x29 &= ~(k29AutoCrop | k29SkewMode1);
    w.bySupportedFeatures_0x38 &= ~(k38Skew13 | k38Skew2OrCrop);
    w.byBackgroundMode &= ~(kBackgroundRemoval | kBackgroundSmooth);
    w.byBlankPageMode = 0;
    w.byAutoColorMode = 0;
  });
}
