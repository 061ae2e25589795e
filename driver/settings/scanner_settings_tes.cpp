/*
 * Fits the supported-settings document to the connected scanner and turns the current text into
 * the scan parameters that the getters hand out. Init reads the feature switches and calls Reset
 * of the base class, which calls back into ApplyNvData and then, through UpdateCurrent, into
 * ConvertXmlToSettings. Scanner data comes as a copy of the process-wide record; power times are
 * written to that record and reach the document when ApplyNvData next runs. The window, tone and
 * mode getters return pointers or references into the model, so a later successful conversion
 * changes what they show.
 */
#include "driver/settings/scanner_settings_tes.h"

#include <cstring>
#include <vector>

#include "driver/log_sites.h"
#include "driver/settings/machine_env.h"
#include "driver/settings/settings_xml.h"
#include "foundation/log/func_trace.h"
#include "pal/profile/profile.h"

// The order has to follow the HwipSwitch enumerators: Init stores each answer by its position
// here, while ApplyHwipSwitches reads it by enumerator.
const wchar_t* const CScannerSettings_Tes::kHwipKeys[kHwipCount] = {
    L"HWIP_ACD", L"HWIP_BDR", L"HWIP_CropDeskew", L"HWIP_Despeckle", L"HWIP_IE",
    L"HWIP_RB",  L"HWIP_Rotate", L"HWIP_BPD",     L"HWIP_SB",        L"HWIP_ColorDropout",
};

// Every switch starts on, so no setting is removed on account of a switch before Init has read the
// file.
CScannerSettings_Tes::CScannerSettings_Tes() { m_bHWIP.fill(true); }

CScannerSettings_Tes::~CScannerSettings_Tes() = default;

bool CScannerSettings_Tes::ConvertXmlToSettings(BSTR current) {
  bool result = false;
  FV_SETTINGS_TRACE_BOOL(L"ConvertXmlToSettings", result);
  // The first document source is the one every scan uses.
  m_nActiveSource = 0;

  // The gamma tables and tone records come from the full supported
  // document into scratch blocks; like the windows, they replace the
  // model's only when every step of the conversion succeeded.
  GammaBlock gamma[2][2] = {};
  ToneTriple tones[2][2] = {};
  // Captures the scratch blocks by reference, so it must not be used after this call. The first
  // index is the document-source set, the second the side, front before back.
  auto parseGammaTables = [&] {
    return ParseGammaTables(m_Supported, gamma[0][0], gamma[0][1], gamma[1][0], gamma[1][1], tones[0][0],
                            tones[0][1], tones[1][0], tones[1][1]);
  };
  // The translation replaces m_ScanState only when it succeeds as a whole.
  CSettingsTranslation translation(GetTranslationModel());
  // On failure the function leaves here, before any table, source ID or flag of the model is
  // touched.
  if (!translation.ConvertXmlToSettings(current, m_Supported, m_ScanState, parseGammaTables)) return result;

  // The byte copy relies on the scratch blocks having the same shape as the members; change both
  // declarations together.
  std::memcpy(m_GammaTables, gamma, sizeof gamma);
  std::memcpy(m_ToneParams, tones, sizeof tones);
  // Copied along with the tables, so that GetActiveSourceId names a source of the same conversion.
  for (int i = 0; i < kDocumentSources; ++i) m_strSourceId[i] = m_ScanState.sourceId[static_cast<std::size_t>(i)];
  m_bConverted = true;
  result = true;
  return result;
}

TranslationModel CScannerSettings_Tes::GetTranslationModel() const {
  // One copy serves both the capability and the length limit, so they belong to the same state
  // even if another session writes in between.
  const ProcessScannerData data = GetProcessScannerData();
  TranslationModel model;
  model.productId = m_ulProductId;
  model.maxScanWidth = m_ulMaxScanWidth;
  model.overscanMargin = m_ulOverscanMargin;
  model.halftonePatterns = m_ulHalftonePatterns;
  model.extendedCapability = data.HasExtendedCapability();
  model.longestScan = data.longestScan;
  model.productName = m_strProductName;
  return model;
}

void CScannerSettings_Tes::SetPowerSavingTime(DWORD minutes) {
  // Changes the record that every session of the process shares; neither the document nor the
  // current text of this session is rebuilt here.
  UpdateProcessScannerData([minutes](ProcessScannerData& data) { data.powerSavingTime = minutes; });
}

void CScannerSettings_Tes::SetPowerOffTime(DWORD minutes) {
  UpdateProcessScannerData([minutes](ProcessScannerData& data) { data.powerOffTime = minutes; });
}

std::wstring CScannerSettings_Tes::GetSerialNumber() const { return GetProcessScannerData().serialNumber; }

int CScannerSettings_Tes::ReadHWIPSetting(const wchar_t* key, const wchar_t* section) {
  const std::wstring file = m_strModelFolder + L"HWProps.ini";
  // The default of 1 means that a missing file, section or key leaves the feature on; an entry of
  // 0 turns it off.
  return static_cast<int>(GetPrivateProfileIntW(section, key, 1, file.c_str()));
}

// SetIdentification has to come first: the model name forms both the folder of HWProps.ini and the
// registry key that Reset reads. The switches are read before Reset because ApplyNvData, which
// runs inside it, acts on them.
bool CScannerSettings_Tes::Init() {
  bool result = false;
  FV_SETTINGS_TRACE_BOOL(L"Init", result);
  // Without the folder the bare file name is read.
  GetModelFolder(m_strModelName, m_strModelFolder);
  for (int i = 0; i < kHwipCount; ++i) m_bHWIP[i] = ReadHWIPSetting(kHwipKeys[i], L"TWAIN") != 0;
  m_bTuneDT = IsTuneDTEnabled();
  if (!Reset()) {
    LLD_ERROR(L"Init failed because Reset() failed");
    return result;
  }
  // Set after Reset has succeeded, so a failed Init does not mark the process as initialised.
  SetSettingsInitialised(true);
  result = true;
  return result;
}

// Writes the scanner's data into the document, then removes what the scanner or the switches do
// not offer. Removal is one-way: running this again cannot bring a setting back, which takes a
// fresh document from Reset. A failure in the hardware settings or the imprinters ends it with
// false; the later steps report nothing.
bool CScannerSettings_Tes::ApplyNvData() {
  bool result = false;
  FV_SETTINGS_TRACE_BOOL(L"ApplyNvData", result);
  const ProcessScannerData data = GetProcessScannerData();
  const BYTE features = data.supportInfo.bySupportedFeatures;

  // A document without HardwareSettings (or no document yet) skips this step.
  if (m_Supported.SetContext(L"//HardwareSettings")) {
    do {
      // The paths in ApplyHardwareSettings are relative to this node. The scope puts the context
      // back on it before the next match is sought.
      ScopedStoreContext hardware(m_Supported);
      if (!ApplyHardwareSettings(data)) return result;
    } while (m_Supported.MoveToNextMatch());
  }
  if (!ApplyImprinters(features)) return result;
  ApplyImprinterCounters(features, data.supportInfo.byPFont);
  ApplyBackgrounds(features);
  // Without the extended capability the length attributes stay as the resource document has them.
  if (data.HasExtendedCapability()) ApplyLengthLimits(data.longestScan);
  ApplyHwipSwitches();
  result = true;
  return result;
}

// Writes run in a chain that stops at the first failure; values written before it stay in the
// document. The elements in the two chains are required, while the off timeout, the default
// firmware version and the update flag may be absent.
bool CScannerSettings_Tes::ApplyHardwareSettings(const ProcessScannerData& data) {
  const BYTE features = data.supportInfo.bySupportedFeatures;
  auto bit = [features](BYTE mask) -> DWORD { return (features & mask) ? 1 : 0; };
  // The document gets the unsigned value, the log a signed one: 4294967295 is written in full but
  // would be logged as -1.
  auto number = [this](const wchar_t* path, DWORD value, const wchar_t* message) {
    if (m_Supported.SetString(path, std::to_wstring(value).c_str())) return true;
    LLD_ERROR(message, static_cast<int>(value));
    return false;
  };
  auto text = [this](const wchar_t* path, const std::wstring& value, const wchar_t* message) {
    if (m_Supported.SetString(path, value.c_str())) return true;
    LLD_ERROR(message, value.c_str());
    return false;
  };

  if (!number(L"FrontBackground", bit(kSupportFrontBlackBackground), L"ApplyNvData failed to set kFRONT_BKG = %d") ||
      !number(L"BackBackground", bit(kSupportBackBlackBackground), L"ApplyNvData failed to set kBACK_BKG = %d") ||
      !number(L"FrontPreImprinter", bit(kSupportFrontPreImprinter),
              L"ApplyNvData failed to set kFRONT_PRE_IMPRINTER = %d") ||
      !number(L"BackPostImprinter", bit(kSupportBackPostImprinter),
              L"ApplyNvData failed to set kBACK_PRE_IMPRINTER = %d") ||
      !number(L"ScannerMemory", data.supportInfo.wTotalMemorySize, L"ApplyNvData failed to set kSCANNER_MEMORY = %d") ||
      !number(L"SleepTimeout/Range/Value", data.powerSavingTime, L"ApplyNvData failed to set PowerSavingTime = %d"))
    return false;
  // A document without an off timeout goes on without it.
  number(L"OffTimeout/Range/Value", data.powerOffTime, L"ApplyNvData failed to set PowerOffTime = %d");
  {
    // Moving to the timeout value changes the context; the scope restores it, since the paths that
    // follow start at the hardware node again.
    ScopedStoreContext hardware(m_Supported);
    if (m_Supported.SetContext(L"OffTimeout/Range/Value")) {
      const PowerTimeoutLimits& limits = data.powerTimeoutLimits;
      // The limits are attributes of the same Value element whose text is the current number, so
      // the permitted range follows the scanner's model check.
      m_Supported.SetAttributeInt(L"Minimum", limits.offMinimum);
      m_Supported.SetAttributeInt(L"Maximum", limits.offMaximum);
      m_Supported.SetAttributeInt(L"Default", limits.offDefault);
    }
  }
  if (!number(L"RollerScanCount", data.rollerScanCount, L"ApplyNvData failed to set m_dwRollerReplaceCount = %d") ||
      !number(L"ClearRollerScanCount", data.clearRollerScanCount, L"ApplyNvData failed to set RollerCount = %d") ||
      !number(L"ADFCount", data.feederTotal, L"ApplyNvData failed to set ADFSingleModeScanCount = %d") ||
      !number(L"RollerScanWarning", data.rollerWarning, L"ApplyNvData failed to set ADFDuplexModeScanCount = %d") ||
      !number(L"ClearRollerScanWarning", data.clearRollerWarning, L"ApplyNvData failed to set MultifeedCount = %d") ||
      !text(L"ProductName", m_strProductName, L"ApplyNvData failed to set ProductName = %s") ||
      !text(L"VendorName", m_strVendorName, L"ApplyNvData failed to set VendorName = %s") ||
      !number(L"ModelID", m_ulProductId, L"ApplyNvData failed to set ModelID = %d") ||
      !number(L"VendorID", m_ulVendorId, L"ApplyNvData failed to set VendorID = %d") ||
      !text(L"ScannerModel", m_strModelName, L"ApplyNvData failed to set ModelName = %s") ||
      !text(L"SerialNumber", data.serialNumber, L"ApplyNvData failed to set SerialNumber = %s") ||
      !text(L"FirmwareVersion", data.firmwareVersion, L"ApplyNvData failed to set FirmwareVersion = %s") ||
      !text(L"DriverVersion", m_strDriverVersion, L"ApplyNvData failed to set DriverVersion = %s") ||
      !text(L"TWAINDSVersion", m_strDataSourceVersion, L"ApplyNvData failed to set TWAINDSVersion = %s"))
    return false;

  // A version already held by the model overrides the document's. Otherwise the document's own
  // version is remembered, and later runs write it into whatever document has been loaded by then.
  if (!m_strDefaultFirmwareVersion.empty()) {
    m_Supported.SetString(L"DefaultFirmwareVersion", m_strDefaultFirmwareVersion.c_str());
  } else {
    CComBSTR version;
    if (m_Supported.GetString(L"DefaultFirmwareVersion", version)) m_strDefaultFirmwareVersion = version.view();
  }
  m_Supported.SetString(L"CanUpdateFirmware", m_bCanUpdateFirmware ? L"1" : L"0");
  return true;
}

// With both imprinters fitted, the top one is marked current and the bottom one keeps its state.
// With the rear one alone, the top setting is removed and the bottom one becomes current. With
// neither, both settings are removed. An item the document lacks is passed over.
bool CScannerSettings_Tes::ApplyImprinters(BYTE features) {
  // Two steps up lead from the Item over its container to the setting, so the whole setting goes
  // and no empty container is left behind.
  auto removeSetting = [this] {
    // The item's grandparent is the imprinter setting that offers it.
    return m_Supported.MoveToParent() && m_Supported.MoveToParent() && m_Supported.RemoveCurrentNode();
  };
  bool topCurrent = false;
  if (m_Supported.SetContext(L"//Item[@ID=\"TopBefore\"]")) {
    if (!(features & kSupportFrontPreImprinter)) {
      if (!removeSetting()) {
        LLD_ERROR(L"ApplyNvData failed to set Imprinters");
        return false;
      }
    } else {
      // Holds the outcome of the write: if the mark could not be set, the bottom imprinter may
      // still take it below.
      topCurrent = m_Supported.SetAttribute(L"IsCurrent", L"true");
    }
  }
  if (m_Supported.SetContext(L"//Item[@ID=\"BottomAfter\"]")) {
    if (!(features & kSupportBackPostImprinter)) {
      if (!removeSetting()) {
        LLD_ERROR(L"ApplyNvData failed to set Imprinters");
        return false;
      }
    } else if (!topCurrent) {
      m_Supported.SetAttribute(L"IsCurrent", L"true");
    }
  }
  return true;
}

void CScannerSettings_Tes::ApplyImprinterCounters(BYTE features, BYTE pFont) {
  const bool imprinter = (features & (kSupportFrontPreImprinter | kSupportBackPostImprinter)) != 0;
  // The counter settings go when an imprinter is fitted without its own counters. With a front
  // imprinter, a `pFont` of 0x10 keeps them and 0x00 removes them. Without an imprinter nothing is
  // removed here.
  if (!imprinter || (pFont & kSupportImprinterCounters)) return;
  for (const wchar_t* path :
       {L"//ResetValue", L"//Level2CounterStart", L"//Level3CounterStart",
        L"/.//Sensors/.//Item[@ID='PatchCode']/.//Item[@Name='PatchCodeType' and @ID='Patch4']"})
    RemoveAllMatches(m_Supported, path);
}

void CScannerSettings_Tes::ApplyBackgrounds(BYTE features) {
  // Selects image sources that already carry a Background attribute; the others do not gain one.
  if (!m_Supported.SetContext(L"//Item[@Name='ImageSource'][@Background]")) return;
  do {
    CComBSTR type;
    const bool back = m_Supported.GetAttribute(L"Type", type) && type == L"Back";
    // Entries 0 and 1 serve the front, 2 and 3 the back; the odd entry is used when that side has
    // the black background. A back source with it takes entry 3. A source without a Type is
    // treated as front.
    const BYTE value = back ? m_byBackgroundValue[(features & kSupportBackBlackBackground) ? 3 : 2]
                            : m_byBackgroundValue[(features & kSupportFrontBlackBackground) ? 1 : 0];
    m_Supported.SetAttributeInt(L"Background", value);
  } while (m_Supported.MoveToNextMatch());
}

// A zero in the document stands for a length the scanner decides. With a `longestScan` of 5000, a
// MaxLen of "0" becomes 5000 and a zero item of MaxLinesLimit becomes 5000, while an item of 200
// stays. With 0, meaning no limit, the MaxLen attribute is removed and the items stay as they are.
void CScannerSettings_Tes::ApplyLengthLimits(WORD longestScan) {
  if (m_Supported.SetContext(L"//*[@MaxLen=\"0\"]")) {
    do {
      if (longestScan)
        m_Supported.SetAttributeInt(L"MaxLen", longestScan);
      else
        m_Supported.RemoveAttribute(L"MaxLen");
    } while (m_Supported.MoveToNextMatch());
  }
  if (longestScan && m_Supported.SetContext(L"/.//MaxLinesLimit/List/Item")) {
    do {
      if (m_Supported.GetContextInt(0) == 0) m_Supported.SetContextInt(longestScan);
    } while (m_Supported.MoveToNextMatch());
  }
}

void CScannerSettings_Tes::ApplyHwipSwitches() {
  struct Removal {
    HwipSwitch which;
    std::vector<const wchar_t*> paths;
  };
  // One switch may cover several settings: turning off crop and deskew also removes every element
  // whose Type is "DogEar". Paths without a match have no effect on the others, since each is
  // removed on its own.
  const Removal removals[] = {
      {kHwipACD, {L"//AutoColor"}},
      {kHwipBPD, {L"//DiscardBlankPages"}},
      {kHwipCropDeskew, {L"//AutoCrop", L"//Straighten", L"//SkewMode", L"//*[@Type=\"DogEar\"]"}},
      {kHwipDespeckle, {L"//Despeckle"}},
      {kHwipIE, {L"//ImageEmphasis"}},
      {kHwipRB, {L"//BackgroundRemoval"}},
      {kHwipSB, {L"//SmoothBackground"}},
      {kHwipRotate, {L"//Rotations", L"//AlternateSides"}},
  };
  for (const Removal& removal : removals) {
    // A switch that is on leaves its settings alone.
    if (m_bHWIP[removal.which]) continue;
    for (const wchar_t* path : removal.paths) RemoveAllMatches(m_Supported, path);
  }
  // These two settings are not removed but cut down to one value, so the element is still there
  // for a client that looks for it.
  if (!m_bHWIP[kHwipBDR]) ReduceEnumerations(L"BitDepthReductions", L"Threshold");
  if (!m_bHWIP[kHwipColorDropout]) ReduceEnumerations(L"Filters", L"None");
}

// Leaves `keep` as the single value of each matching setting and marks it current and default.
void CScannerSettings_Tes::ReduceEnumerations(const wchar_t* setting, const wchar_t* keep) {
  // The paths are gathered before anything is changed, because removing nodes moves the store's
  // context and would disturb the walk over the matches.
  std::vector<std::wstring> paths;
  if (m_Supported.SetContext((std::wstring(L"//") + setting).c_str())) {
    do {
      paths.emplace_back(GetNodePath(m_Supported).view());
    } while (m_Supported.MoveToNextMatch());
  }
  // Quoted once as an XPath string, then used in both predicates below, so they compare against
  // the same text.
  const std::wstring literal = XPathLiteral(keep);
  for (const std::wstring& path : paths) {
    RemoveAllMatches(m_Supported, (path + L"/Enum/Value[. !=" + literal + L"]").c_str());
    if (m_Supported.SetContext((path + L"/Enum/Value[.=" + literal + L"]").c_str())) {
      // The value that was current may be among those removed. Without a new mark the Enum would
      // have no current value, and RemoveNonCurrentItems would drop the whole setting from the
      // current text.
      m_Supported.SetAttribute(L"IsCurrent", L"true");
      m_Supported.SetAttribute(L"IsDefault", L"true");
    }
  }
}

// The scan parameters of the last conversion that succeeded.

const WindowDescriptor* CScannerSettings_Tes::GetWindowDescription(bool bBack, bool bSecondWindow) {
  FV_FUNC_TRACE(trace, L"GetWindowDescription");
  // An active source other than 1 maps to set 0, which keeps the index in range; each conversion
  // selects set 0. The record stays the model's, so the caller must not free it.
  return &m_ScanState.Window(m_nActiveSource == 1 ? 1 : 0, bBack, bSecondWindow);
}

const ToneParams& CScannerSettings_Tes::GetToneParams(bool bBack, bool bSecondWindow) const {
  const WindowDescriptor& window = m_ScanState.Window(m_nActiveSource == 1 ? 1 : 0, bBack, bSecondWindow);
  // The tone record follows the image composition of the same window, so a side's first and second
  // window can get different records.
  return GetToneParamsForComposition(bBack, window.byImgComposition);
}

const SourceScanMode& CScannerSettings_Tes::GetSourceScanMode() const {
  // Uses the same mapping as the window getters, so mode and windows come from one source set.
  return m_ScanState.sourceMode[m_nActiveSource == 1 ? 1 : 0];
}

bool CScannerSettings_Tes::IsManualFeed() const { return m_ScanState.bManualFeed; }

WORD CScannerSettings_Tes::GetManualFeedTimeout() const { return m_ScanState.wManualFeedTimeout; }

bool CScannerSettings_Tes::IsPatchCodeOn() const { return m_ScanState.bPatchCodeOn; }

const PatchCodeParams& CScannerSettings_Tes::GetPatchCodeParams() const { return m_ScanState.patchCode; }

bool CScannerSettings_Tes::IsImprinterOn(int slot) const {
  // The range test comes first and short-circuits, so a negative or too large slot gives false
  // without reading the array.
  return slot >= 0 && slot < kImprinters && m_ScanState.bImprinterOn[slot];
}

const ImprinterParams& CScannerSettings_Tes::GetImprinterParams(int slot) const {
  // No imprinter has another slot: an empty record, as of one switched off.
  static const ImprinterParams kNoImprinter{};
  // The empty record is static, so the returned reference stays valid after the call.
  if (slot < 0 || slot >= kImprinters) return kNoImprinter;
  return m_ScanState.imprinter[static_cast<std::size_t>(slot)];
}
