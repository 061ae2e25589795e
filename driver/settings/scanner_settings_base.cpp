/*
 * Loads the supported-settings document, adapts it to the scanner and derives the current-settings
 * text by pruning a copy of it. Reset runs the chain: resource text, parsing, removal of a
 * disabled source, source kinds, the derived class's ApplyNvData, then UpdateCurrent. The resource
 * loader and the model name have to be set before, since Reset uses both. UpdateCurrent stores a
 * new text after the derived class has converted it, so text and scan parameters change together.
 */
#include "driver/settings/scanner_settings_base.h"

#include "driver/log_sites.h"
#include "driver/settings/machine_env.h"
#include "driver/settings/settings_xml.h"
#include "foundation/log/func_trace.h"

namespace {

constexpr const wchar_t* kDocumentSources = L"//Item[@Name=\"DocumentSource\"]";

// A missing attribute counts as a mismatch.
bool AttributeIs(MSXML6StoreBSTR& store, const wchar_t* name, const wchar_t* value) {
  CComBSTR text;
  return store.GetAttribute(name, text) && text == value;
}

// A child of a List or Enum stays in the current text when it is current,
// set, or a sensor that is always set up.
bool StaysInCurrent(MSXML6StoreBSTR& store) {
  return AttributeIs(store, L"IsCurrent", L"true") || AttributeIs(store, L"Usage", L"Setup") ||
         AttributeIs(store, L"IsSet", L"true");
}

bool HasChildren(MSXML6StoreBSTR& store) {
  if (!store.MoveToFirstChild()) return false;
  store.MoveToParent();
  return true;
}

// Removes the first node the path selects; false when there is none.
bool RemoveFirstMatch(MSXML6StoreBSTR& store, const wchar_t* xpath) {
  return store.SetContext(xpath) && store.RemoveCurrentNode();
}

// Document-source kinds: an ADF counts 1, a flatbed or transparency unit 2.
int SourceKind(const CComBSTR& type) {
  // The kinds are bits, so they can be combined with OR: 1 | 2 = 3 means both are present.
  if (type == L"ADF") return 1;
  if (type == L"Flatbed" || type == L"Transparency") return 2;
  return 0;
}

}  // namespace

CKPXScannerSettingsBase::CKPXScannerSettingsBase() = default;

CKPXScannerSettingsBase::~CKPXScannerSettingsBase() = default;

void CKPXScannerSettingsBase::SetIdentification(const std::wstring& productName, const std::wstring& vendorName,
                                                const std::wstring& modelName, DWORD productId, DWORD vendorId) {
  m_strProductName = productName;
  m_strVendorName = vendorName;
  m_strModelName = modelName;
  m_ulProductId = productId;
  m_ulVendorId = vendorId;
}

void CKPXScannerSettingsBase::SetVersions(const std::wstring& dataSourceVersion, const std::wstring& driverVersion) {
  m_strDataSourceVersion = dataSourceVersion;
  m_strDriverVersion = driverVersion;
}

BSTR CKPXScannerSettingsBase::GetSupported() {
  FV_FUNC_TRACE(trace, L"GetSupported");
  if (!IsReady()) return nullptr;
  CComBSTR xml;
  if (!m_Supported.GetXML(xml)) return nullptr;
  return xml.Detach();
}

BSTR CKPXScannerSettingsBase::GetCurrent() { return m_bstrCurrent.Copy(); }

bool CKPXScannerSettingsBase::UpdateCurrent() {
  bool result = false;
  FV_SETTINGS_TRACE_BOOL(L"UpdateCurrent", result);
  if (!IsReady()) return result;

  CComBSTR supported;
  if (!m_Supported.SeekRootNode() || !m_Supported.GetXML(supported)) return result;
  MSXML6StoreBSTR current;
  // Pruning works on a second store, so the supported document keeps its unselected values.
  if (!current.ParseXML(supported) || !current.SeekRootNode()) return result;
  if (!RemoveNonCurrentItems(current)) return result;
  if (!RemoveAllMatches(current, L"//Limits")) return result;

  CComBSTR text;
  if (!current.GetXML(text)) return result;
  // The conversion sees the text before it is stored. When it refuses, the previous text and its
  // count stay as they were.
  if (!ConvertXmlToSettings(text)) {
    LLD_ERROR(L"UpdateCurrent failed because ConvertXmlToSettings failed");
    return result;
  }
  m_bstrCurrent = std::move(text);
  ++m_ullCurrentGeneration;
  result = true;
  return result;
}

// Works depth first. In an Enum with A, B (current) and C, A is removed and the visit restarts; B
// stays, C is removed, and the next restart finds B alone and ends. A node that had no children
// from the start is not reported as removed, so empty elements survive.
bool CKPXScannerSettingsBase::RemoveNonCurrentItems(MSXML6StoreBSTR& store, bool* removed) {
  if (removed) *removed = false;
  ScopedStoreContext start(store);
  if (!store.MoveToFirstChild()) return true;
  for (;;) {
    CComBSTR name;
    if (!store.GetCurrentNodeName(name)) {
      LLD_ERROR(L"RemoveNonCurrentItems failed because GetCurrentNodeName(%s)", GetNodePath(store).m_str);
      return false;
    }
    bool emptied = false;
    if (name == L"List" || name == L"Enum") {
      {
        ScopedStoreContext container(store);
        bool more = store.MoveToFirstChild();
        while (more) {
          if (StaysInCurrent(store)) {
            if (!RemoveNonCurrentItems(store)) return false;
            more = store.MoveToNextSibling();
          } else {
            if (!store.RemoveCurrentNode()) return false;
            // A removed node has no sibling to step from. Children already kept are visited again,
            // which changes nothing, and each restart has removed one node, so the loop ends.
            more = store.MoveToFirstChild();  // the visit restarts
          }
        }
      }
      // Tested once the scope above has put the store back on the List or Enum itself.
      emptied = !HasChildren(store);
    } else if (!RemoveNonCurrentItems(store, &emptied)) {
      return false;
    }
    // Emptiness travels upwards: a setting whose sole Enum lost its values is emptied too and is
    // removed by its own parent's visit.
    if (emptied) {
      // The child goes, and the visit restarts at the first child; a node
      // left without children reports itself as removed.
      if (!store.RemoveCurrentNode()) return false;
      if (!store.MoveToFirstChild()) {
        if (removed) *removed = true;
        return true;
      }
      continue;
    }
    if (!store.MoveToNextSibling()) return true;
  }
}

bool CKPXScannerSettingsBase::Reset() {
  bool result = false;
  FV_SETTINGS_TRACE_BOOL(L"Reset", result);

  CComBSTR text;
  // The text is fetched before the old document is dropped, so a failed load leaves the model
  // untouched.
  if (!m_loadResource || !m_loadResource(m_ulSettingsResourceId, text)) {
    LLD_ERROR(L"Reset failed because CKPXBaseLLD::GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
    return result;
  }
  m_Supported.Uninitialize();
  m_Supported.Initialize();
  m_bAdfAndFlatbed = false;
  if (!m_Supported.ParseXML(text)) {
    LLD_ERROR(L"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", text.m_str);
    return result;
  }

  // Has to come before the source kinds are read, so that these describe the sources that remain.
  // A mask of 0 means no restriction.
  if (const DWORD mask = ReadDisableButtons()) RestrictDocumentSources(mask);

  if (!ReadDocumentSourceKinds()) {
    LLD_ERROR(L"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", text.m_str);
    return result;
  }
  // Comes before UpdateCurrent, so that the scanner's values and the removed settings show in the
  // current text.
  if (!ApplyNvData()) {
    LLD_ERROR(L"Reset failed because ApplyNvData() failed");
    return result;
  }
  if (!UpdateCurrent()) {
    LLD_ERROR(L"Reset failed because UpdateCurrent() failed");
    return result;
  }
  result = true;
  return result;
}

// Bit 15 removes the ADF and wins when both bits are set; with bit 14 alone the flatbed goes, or
// the tray if there is no flatbed. A document with a single source is left alone, so at least one
// source remains.
void CKPXScannerSettingsBase::RestrictDocumentSources(DWORD mask) {
  if (!m_Supported.SetContext(kDocumentSources)) return;
  // SetContext already stands on the first match, so the count starts at 1.
  int sources = 1;
  while (m_Supported.MoveToNextMatch()) ++sources;
  if (sources < 2) return;

  bool removed = false;
  if (mask & 0x8000) {
    removed = RemoveFirstMatch(m_Supported, L"//Item[@Name=\"DocumentSource\"][@Type=\"ADF\"]");
  } else {
    removed = RemoveFirstMatch(m_Supported, L"//Item[@Name=\"DocumentSource\"][@Type=\"Flatbed\"]") ||
              RemoveFirstMatch(m_Supported, L"//Item[@Name=\"DocumentSource\"][@Type=\"Tray\"]");
  }
  if (!removed) return;
  // With a source gone the multi-source mode no longer applies, and the single-source mode is
  // marked as the current and default choice.
  RemoveFirstMatch(m_Supported, L"//DocumentSourceModes//Value[.=\"FixedMultiSource\"]");
  if (m_Supported.SetContext(L"//DocumentSourceModes//Value[.=\"SingleSource\"]")) {
    m_Supported.SetAttribute(L"IsCurrent", L"true");
    m_Supported.SetAttribute(L"IsDefault", L"true");
  }
}

// Looks at the first two sources. ADF with Flatbed gives 1 | 2 = 3, hence true; Flatbed with
// Transparency gives 2 | 2 = 2, hence false.
bool CKPXScannerSettingsBase::ReadDocumentSourceKinds() {
  CComBSTR type;
  if (!m_Supported.SetContext(kDocumentSources) || !m_Supported.GetAttribute(L"Type", type)) return false;
  int kinds = SourceKind(type);
  if (m_Supported.MoveToNextMatch()) {
    if (!m_Supported.GetAttribute(L"Type", type)) return false;
    kinds |= SourceKind(type);
  }
  m_bAdfAndFlatbed = kinds == 3;
  return true;
}

DWORD CKPXScannerSettingsBase::ReadDisableButtons() {
  const std::wstring key = L"Software\\Corvantis\\" + m_strModelName;
  DWORD value = 0;
  // Reads the 32-bit registry view, unlike the two switches of machine_env. A missing value reads
  // as 0.
  if (!ReadMachineDword(key.c_str(), KEY_WOW64_32KEY, L"DisableButtons", value)) return 0;
  return value & 0xC000;
}
