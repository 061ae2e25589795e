// The settings model of one scanner session, engine-independent part.
//
// The model keeps the scanner's settings as two views:
//   - the supported-settings document (m_Supported): every setting the
//     scanner offers with its allowed values and the current choice, loaded
//     from a resource document of the library and adapted to the scanner;
//   - the current-settings text (m_bstrCurrent): the same document reduced to
//     the current values.
//
// Document grammar: root Scanner; a setting holds one Enum (Value children,
// the current one IsCurrent="true"), Range (one Value with Minimum, Maximum,
// Step, Default; its text is the current number), List (Item children, the
// set ones IsSet="true"), Frame, Gamma or Matrix; other elements hold plain
// text.
//
// Which of the two supported-settings resources a model serves is its own
// choice (SettingsResourceId), so that sessions of scanners of different
// capability in one process each keep their own document.
#pragma once

#include <functional>
#include <string>

#include "driver/engine/lld_error.h"
#include "driver/settings/gamma_settings.h"
#include "foundation/log/log_methods.h"
#include "foundation/xml/xml_store_bstr.h"

// The supported-settings resources: basic, and extended (hardware image
// processing and long documents) for scanners with the extended capability.
constexpr DWORD IDR_XML_SUPPORTED_SETTINGS = 110;
constexpr DWORD IDR_XML_SUPPORTED_SETTINGS_EXTENDED = 111;

// Loads the library's XML resource of a number as text; the session supplies
// it (CKPXBaseLLD::GetXMLfromResources over the library's module).
using SettingsResourceLoader = std::function<bool(DWORD resourceId, CComBSTR& text)>;

class CKPXScannerSettingsBase {
  FV_LOG_METHOD_FAMILY(L"KPX ScannerSettingsBase");

 public:
  CKPXScannerSettingsBase();
  virtual ~CKPXScannerSettingsBase();
  CKPXScannerSettingsBase(const CKPXScannerSettingsBase&) = delete;
  CKPXScannerSettingsBase& operator=(const CKPXScannerSettingsBase&) = delete;

  virtual bool IsReady() = 0;
  // Turns the current-settings text into the engine's scan parameters.
  virtual bool ConvertXmlToSettings(BSTR current) = 0;
  virtual void SetPowerSavingTime(DWORD minutes) = 0;
  virtual void SetPowerOffTime(DWORD minutes) = 0;
  // Writes the scanner's data into the supported document.
  virtual bool ApplyNvData() = 0;
  virtual bool UsesSixteenBitGamma() { return false; }

  // A copy of the supported document (null before it is loaded or when the
  // model is not ready); the caller frees it.
  BSTR GetSupported();
  // A copy of the current-settings text, or null when there is none.
  BSTR GetCurrent();
  // The current-settings text itself (null when there is none), valid until
  // it changes, and a count that changes whenever the text does: a reader
  // that keeps what it derived from the text checks the count per use
  // instead of copying the text.
  BSTR CurrentText() const { return m_bstrCurrent.m_str; }
  unsigned long long CurrentGeneration() const { return m_ullCurrentGeneration; }
  // Rebuilds the current-settings text and the scan parameters from the
  // supported document.
  bool UpdateCurrent();
  // Merges a client's current-settings document into the model: every
  // setting it names is checked against the supported document, values out
  // of range are corrected (LLD_ERR_VALUE_ADJUSTED), and only when every
  // check has passed does the checked copy become the supported document.
  // A refused document leaves the model as it was.
  LLDError SetCurrent(BSTR settings);
  // Reloads the supported document from the resource, adapts it to the
  // scanner and rebuilds the current text.
  bool Reset();
  // Bits 14 and 15 of HKLM "Software\Corvantis\<model>" DisableButtons.
  DWORD ReadDisableButtons();
  // Prunes the subtree under the store's current node to the current
  // settings; `removed` tells whether that node became empty (the caller
  // removes it).
  bool RemoveNonCurrentItems(MSXML6StoreBSTR& store, bool* removed = nullptr);
  // Reads a 256-entry gamma table text into a 512-byte area: "0x" and two
  // hex digits per entry, one space between entries once line breaks are
  // dropped and runs of spaces made one.
  bool ParseGamma(const wchar_t* text, BYTE* pbyData);
  // Reads a 3x3 matrix text ("0x" and three hex digits per entry, row
  // order, laid out as the table texts) into nine values.
  bool ParseMatrix(const wchar_t* text, WORD* pMatrix);
  // The red, green and blue tables of a side for a window's image
  // composition (0 bilevel, 1 and 2 gray, 3 and above colour) from the
  // active document-source set, and their size in bytes. The tables stay the
  // model's.
  void GetGammaTable(BYTE** ppbyRed, BYTE** ppbyGreen, BYTE** ppbyBlue, WORD* pwSize, bool bFront,
                     BYTE byComposition);

  // The ID of the document source whose parameters are in use.
  std::wstring GetActiveSourceId() const { return m_strSourceId[m_nActiveSource]; }

  // Set by the model class when the session object is built.
  void SetIdentification(const std::wstring& productName, const std::wstring& vendorName,
                         const std::wstring& modelName, DWORD productId, DWORD vendorId);
  const std::wstring& GetModelName() const { return m_strModelName; }
  DWORD GetOverscanMargin() const { return m_ulOverscanMargin; }
  void SetOverscanMargin(DWORD mils) { m_ulOverscanMargin = mils; }
  // Set by the session's open.
  void SetVersions(const std::wstring& dataSourceVersion, const std::wstring& driverVersion);

  // The supported-settings resource this model serves: 110 when built, 111
  // once the session's open has found the extended capability.
  DWORD GetSettingsResourceId() const { return m_ulSettingsResourceId; }
  void SetSettingsResourceId(DWORD resourceId) { m_ulSettingsResourceId = resourceId; }
  void SetResourceLoader(SettingsResourceLoader loader) { m_loadResource = std::move(loader); }

  bool IsAdfAndFlatbed() const { return m_bAdfAndFlatbed; }

 protected:
  // Removes a second document source as the DisableButtons bits ask.
  void RestrictDocumentSources(DWORD mask);
  // Sets m_bAdfAndFlatbed from the document sources; false when they lack a
  // Type.
  bool ReadDocumentSourceKinds();

  // Runs `check` on every element of a kind (an XPath) of the client's
  // document, in document order, with the element as the client store's
  // context and its match (the first node its path selects) as the working
  // copy's. Elements without a match are passed over, logged as skipped
  // with kLogSkipped; kOnlyWithChildren passes over elements without
  // children first. Stops at the first refusal and returns its code.
  enum SettingWalk { kLogSkipped = 1, kOnlyWithChildren = 2 };
  LLDError ForEachSetting(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work, const wchar_t* kind, int options,
                          const std::function<LLDError(const std::wstring& path)>& check);
  // The phases of SetCurrent, each over the client's document and the
  // working copy of the supported document. Each returns 0 or the code of a
  // refusal, and sets `adjusted` when it corrected a value.
  LLDError SetCurrentEnums(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work, bool& adjusted);
  LLDError SetCurrentLists(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work);
  LLDError SetCurrentRanges(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work, bool& adjusted);
  LLDError SetCurrentFrames(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work, bool& adjusted);
  LLDError SetCurrentFrame(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work, const std::wstring& path,
                           bool& adjusted);
  LLDError SetCurrentTables(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work);
  LLDError SetCurrentStreamOptions(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work);
  void SetCurrentEjectDirection(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work, bool& adjusted);
  // Makes a document the supported one and rebuilds the current text; on
  // failure the previous supported document is back.
  bool CommitSupported(const CComBSTR& xml, const CComBSTR& previous);

  std::wstring m_strProductName;
  std::wstring m_strVendorName;
  std::wstring m_strModelName;
  DWORD m_ulProductId = 0;
  DWORD m_ulVendorId = 0;
  DWORD m_ulOverscanMargin = 500;  // mils
  // Per document-source set and side (front, back); zero until a conversion
  // succeeds.
  GammaBlock m_GammaTables[2][2] = {};
  std::wstring m_strSourceId[2];
  int m_nActiveSource = 0;
  std::wstring m_strDriverVersion = L"X, X, X, X";
  std::wstring m_strDataSourceVersion = L"X, X, X, X";
  MSXML6StoreBSTR m_Supported;
  CComBSTR m_bstrCurrent;
  unsigned long long m_ullCurrentGeneration = 1;
  bool m_bConverted = false;
  bool m_bAdfAndFlatbed = false;
  DWORD m_ulSettingsResourceId = IDR_XML_SUPPORTED_SETTINGS;
  SettingsResourceLoader m_loadResource;
};
