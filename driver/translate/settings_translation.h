// The settings translation: the current settings of a session become the
// parameters that the scanner engine is given at the start of a scan job.
//
//   - the window blocks of SET WINDOW (WindowDescriptor): per document source
//     window 1 and window 2 (the auto-colour alternative image) of the front
//     and the back;
//   - the side mode and sheet exclusions of each document source
//     (SourceScanMode);
//   - the manual-feed switch and its time-out, the patch-code search
//     parameters (PatchCodeParams);
//   - the two imprinter records (ImprinterParams), from the supported
//     document.
//
// Every record is kept in host byte order; the command that sends it converts
// its multi-byte fields. Lengths and positions in the settings are in mils,
// in the windows in 1/1200 inch.
//
// The settings model runs one conversion each time its current settings
// change (ConvertXmlToSettings below) and keeps the result until the next
// conversion that succeeds as a whole. Nothing here talks to the scanner.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "driver/engine/command_records.h"
#include "foundation/log/log_methods.h"
#include "foundation/xml/xml_store_bstr.h"

// What the translation needs to know of the model and of the connected
// scanner.
struct TranslationModel {
  DWORD productId = kProduct7310;  // the model rows of the window bytes
  DWORD maxScanWidth = 8500;       // mils
  DWORD overscanMargin = 500;      // mils, added on each side of a widened frame
  DWORD halftonePatterns = 5;      // patterns the halftone reductions may use
  bool extendedCapability = false; // SupportInfo bysRGB bit 2
  WORD longestScan = 0;            // lines of one page; 0: no limit
  std::wstring productName;        // printed for the {FN} token of an imprint
};

// The blocks of one document source, in their order within the source.
enum WindowSlot { kSlotFront1, kSlotBack1, kSlotFront2, kSlotBack2, kSlotsPerSource };
constexpr int kDocumentSources = 2;

// Imprinters: the pre-imprinter on the front and the post-imprinter on the
// back, in this order.
enum ImprinterSlot { kImprinterTopBefore, kImprinterBottomAfter, kImprinters };

// The scan parameters that one conversion produces.
struct ScanParameterState {
  // Windows of both document sources: index source * 4 + WindowSlot.
  std::array<WindowDescriptor, kDocumentSources * kSlotsPerSource> windows{};
  std::array<SourceScanMode, kDocumentSources> sourceMode{};
  // The ID of the first and the second document source converted (the
  // second empty when there is only one).
  std::array<std::wstring, kDocumentSources> sourceId;
  // AutoFeed off: the scanner waits for each sheet, up to the time-out.
  bool bManualFeed = false;
  WORD wManualFeedTimeout = 30;
  bool bPatchCodeOn = false;
  PatchCodeParams patchCode{};
  // TopBefore and BottomAfter; byte 4 of a record holds its text length.
  std::array<bool, kImprinters> bImprinterOn{};
  std::array<ImprinterParams, kImprinters> imprinter{};

  // The block of a document source for a side and window.
  const WindowDescriptor& Window(int source, bool back, bool secondWindow) const;
};

class CSettingsTranslation {
  // The lines belong to the settings model that runs the translation.
  FV_LOG_METHOD_FAMILY(L"CScannerSettings_Tes LLD settings");

 public:
  explicit CSettingsTranslation(TranslationModel model);
  virtual ~CSettingsTranslation() = default;
  CSettingsTranslation(const CSettingsTranslation&) = delete;
  CSettingsTranslation& operator=(const CSettingsTranslation&) = delete;

  // The whole conversion. `current` is the current-settings text (the
  // supported document reduced to its current values, without Limits);
  // `supported` the model's supported document, for the imprinters. The
  // steps run in order: the document sources of `current`, then
  // `parseGammaTables` (the model's gamma and tone step, which must keep its
  // result aside until this returns true), then the imprinters. Only when
  // every step succeeded is `state` replaced; otherwise it stays as it was,
  // the feed and patch-code members included.
  bool ConvertXmlToSettings(BSTR current, MSXML6StoreBSTR& supported, ScanParameterState& state,
                            const std::function<bool()>& parseGammaTables);

  // The document-source steps into `next`, which starts as a copy of the
  // previous state (the manual-feed time-out and the patch-code record keep
  // their values where the settings do not set them). On failure `next` is
  // partly written and must be dropped.
  bool ConvertDocumentSources(BSTR current, ScanParameterState& next);

  // One document source: the store is on its item of the current settings.
  // Fills the four blocks of the source and its SourceScanMode, and the feed
  // and patch-code members of `next`.
  bool ConvertXmlToSettingsForDocumentSource(MSXML6StoreBSTR& store, WindowDescriptor& front1,
                                             WindowDescriptor& back1, WindowDescriptor& front2,
                                             WindowDescriptor& back2, SourceScanMode& mode,
                                             ScanParameterState& next);

  // One image source: the store is on its item. `window1` holds the
  // document-level bits and its identifier; `window2` is overwritten: the
  // auto-colour alternative stream, or else the converted window 1 with bit
  // 6 of the identifier. `bSingle`: one sheet per scan.
  bool ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, WindowDescriptor& window1,
                                     WindowDescriptor& window2, bool bSingle, ScanParameterState& next);

  // Both imprinters from the supported document into `next`.
  bool ConvertImprinters(MSXML6StoreBSTR& supported, ScanParameterState& next);

  // One imprinter, position "TopBefore" or "BottomAfter". True with
  // `bEnabled` false when the document offers no such imprinter; false
  // when its text cannot be expanded.
  bool ConvertImprinterSettings(MSXML6StoreBSTR& supported, const wchar_t* position, bool& bEnabled,
                                ImprinterParams& params);

  // The imprint text with its tokens replaced, into the 72-byte field; the
  // field never overruns, and a counter is always its ten bytes (start and
  // step beyond the digits it shows are held at 9999999 and 9). False for a
  // text longer than the field.
  bool ExpandImprinterText(int counterStart, int level2Start, int level3Start, int counterStep,
                           const std::string& text, char (&out)[kMaxImprintText], BYTE& length);

 private:
  struct StreamContext;

  bool ConvertStream(MSXML6StoreBSTR& store, WindowDescriptor& window, const WindowDescriptor& window1,
                     const StreamContext& stream, ScanParameterState& next);
  bool ReadFrame(MSXML6StoreBSTR& store, const std::wstring& spath, WindowDescriptor& window,
                 const StreamContext& stream, DWORD& patchWidth);
  void ApplyLengthLimits(WindowDescriptor* const (&blocks)[kSlotsPerSource]);
  void ReadSensors(MSXML6StoreBSTR& store, const std::wstring& path, bool longDocument, WindowDescriptor& front1,
                   SourceScanMode& mode);
  void ReadPatchCode(MSXML6StoreBSTR& store, const std::wstring& path, SourceScanMode& mode,
                     ScanParameterState& next);

  // Lookups. Current: the text of the current Enum value of the setting at
  // the path (empty when there is none).
  static bool Text(MSXML6StoreBSTR& store, const std::wstring& xpath, std::wstring& out);
  static std::wstring Current(MSXML6StoreBSTR& store, const std::wstring& setting, bool* found = nullptr);
  // The same, logging `missing` when there is no current value.
  std::wstring CurrentOrLog(MSXML6StoreBSTR& store, const std::wstring& setting, const wchar_t* missing);
  static int Int(MSXML6StoreBSTR& store, const std::wstring& xpath, int defaultValue);
  // Logs an error line and returns false.
  template <typename... Args>
  bool Fail(const wchar_t* format, Args... args) {
    if ((_getFeatureFlag() & LogEntryError) && GetLogObject()) _LogFmtError(format, args...);
    return false;
  }

  TranslationModel m_model;
};
