// The settings model of the scanner-engine family: the engine-specific part
// over CKPXScannerSettingsBase. It writes the scanner's data into the
// supported document (ApplyNvData), reads the hardware image-processing
// switches that the configuration panel writes into HWProps.ini and builds
// the documents (Init), and turns the current settings into scan parameters,
// gamma tables and tone records.
#pragma once

#include <array>
#include <string>

#include "driver/settings/scanner_data.h"
#include "driver/settings/scanner_settings_base.h"
#include "driver/translate/settings_translation.h"

class CScannerSettings_Tes : public CKPXScannerSettingsBase {
  FV_LOG_METHOD_FAMILY(L"CScannerSettings_Tes LLD settings");

 public:
  // The hardware image-processing switches, in the order Init reads them.
  enum HwipSwitch {
    kHwipACD,          // automatic colour detection
    kHwipBDR,          // bit-depth reductions other than threshold
    kHwipCropDeskew,   // crop, straighten, skew, dog-ear sensor
    kHwipDespeckle,
    kHwipIE,           // image emphasis
    kHwipRB,           // background removal
    kHwipRotate,       // rotations, alternate sides
    kHwipBPD,          // blank-page discarding
    kHwipSB,           // smooth background
    kHwipColorDropout, // colour filters
    kHwipCount
  };
  // The HWProps.ini key of each switch (section "TWAIN").
  static const wchar_t* const kHwipKeys[kHwipCount];

  CScannerSettings_Tes();
  ~CScannerSettings_Tes() override;

  bool IsReady() override { return true; }
  bool ConvertXmlToSettings(BSTR current) override;
  // The scanner's times in minutes, kept for every session of the process.
  void SetPowerSavingTime(DWORD minutes) override;
  void SetPowerOffTime(DWORD minutes) override;
  bool ApplyNvData() override;

  // Called by the session's open once it has handed over the versions and
  // the firmware data: reads the switches and builds the documents.
  bool Init();
  // A key of HWProps.ini in the model folder, 1 when it is missing.
  int ReadHWIPSetting(const wchar_t* key, const wchar_t* section);

  bool IsHwipEnabled(HwipSwitch which) const { return m_bHWIP[which]; }
  bool IsTuneDT() const { return m_bTuneDT; }
  const std::wstring& GetModelFolderPath() const { return m_strModelFolder; }

  std::wstring GetDefaultFirmwareVersion() const { return m_strDefaultFirmwareVersion; }
  void SetDefaultFirmwareVersion(const std::wstring& version) { m_strDefaultFirmwareVersion = version; }
  void SetCanUpdateFirmware(bool canUpdate) { m_bCanUpdateFirmware = canUpdate; }
  // The process's serial number text.
  std::wstring GetSerialNumber() const;

  // Collects the gamma tables and tone records of every stream of a
  // document (the supported one) into scratch blocks and triples of each
  // document-source set and side; false at the first missing or bad item.
  bool ParseGammaTables(MSXML6StoreBSTR& store, GammaBlock& firstFront, GammaBlock& firstBack,
                        GammaBlock& secondFront, GammaBlock& secondBack, ToneTriple& firstFrontTones,
                        ToneTriple& firstBackTones, ToneTriple& secondFrontTones, ToneTriple& secondBackTones);
  // The tone record of the active document-source set for a side and a
  // window's image-composition byte.
  const ToneParams& GetToneParamsForComposition(bool bBack, BYTE byComposition) const;

  // The scan parameters of the last conversion that succeeded, for the scan
  // path. Window and mode are those of the active document source.
  // The window block of a side and window; never null.
  const WindowDescriptor* GetWindowDescription(bool bBack, bool bSecondWindow);
  // The tone record for the image composition of that window.
  const ToneParams& GetToneParams(bool bBack, bool bSecondWindow) const;
  const SourceScanMode& GetSourceScanMode() const;
  bool IsManualFeed() const;
  WORD GetManualFeedTimeout() const;
  bool IsPatchCodeOn() const;
  const PatchCodeParams& GetPatchCodeParams() const;
  // slot: kImprinterTopBefore or kImprinterBottomAfter; any other slot is
  // off, with an empty record.
  bool IsImprinterOn(int slot) const;
  const ImprinterParams& GetImprinterParams(int slot) const;

  // What the translation needs of the model and the connected scanner.
  TranslationModel GetTranslationModel() const;

  DWORD GetMaxScanWidth() const { return m_ulMaxScanWidth; }
  void SetMaxScanWidth(DWORD mils) { m_ulMaxScanWidth = mils; }
  DWORD GetHalftonePatternCount() const { return m_ulHalftonePatterns; }

 private:
  bool ApplyHardwareSettings(const ProcessScannerData& data);
  bool ApplyImprinters(BYTE features);
  void ApplyImprinterCounters(BYTE features, BYTE pFont);
  void ApplyBackgrounds(BYTE features);
  void ApplyLengthLimits(WORD longestScan);
  void ApplyHwipSwitches();
  // Keeps only `keep` in every enumeration of the named settings, current
  // and default.
  void ReduceEnumerations(const wchar_t* setting, const wchar_t* keep);
  // The tone record of the stream that is the store's context node.
  bool ReadToneParams(MSXML6StoreBSTR& store, ToneParams& tone);

  std::wstring m_strDefaultFirmwareVersion;
  bool m_bCanUpdateFirmware = false;
  std::wstring m_strModelFolder;
  // Background values: white and black front background, the same for the
  // back.
  std::array<BYTE, 4> m_byBackgroundValue{255, 0, 255, 0};
  bool m_bTuneDT = false;
  std::array<bool, kHwipCount> m_bHWIP;
  // Per document-source set and side; zero until a conversion succeeds.
  ToneTriple m_ToneParams[2][2] = {};
  // The scan parameters of the last conversion that succeeded.
  ScanParameterState m_ScanState;
  DWORD m_ulMaxScanWidth = 11890;  // mils
  DWORD m_ulHalftonePatterns = 5;
};
