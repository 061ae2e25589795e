// Shared pieces of the translation tests: the library's settings documents
// with edits a client could make, reduced to their current values as the
// settings model reduces them; the translation run on the result; and the
// records in the byte order in which the commands send them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/settings/scanner_settings_tes.h"
#include "driver/settings/settings_xml.h"
#include "driver/translate/settings_translation.h"
#include "foundation/log/capture_log.h"
#include "pal/base/utf.h"

namespace translatetest {

constexpr DWORD kBasic = IDR_XML_SUPPORTED_SETTINGS;
constexpr DWORD kExtended = IDR_XML_SUPPORTED_SETTINGS_EXTENDED;

// A settings resource as the library serves it: UTF-16LE after a mark.
inline std::wstring ResourceText(DWORD id) {
  std::ifstream file(id == kExtended ? FV_SETTINGS_XML_111 : FV_SETTINGS_XML_110, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_GT(bytes.size(), 2u) << id;
  if (bytes.size() <= 2) return std::wstring();
  return pal::from_utf16le_bytes(bytes.data() + 2, bytes.size() - 2);
}

// A supported document and the changes of one test. Each edit applies to
// every node the path selects and fails the test when it selects none.
class Settings {
 public:
  explicit Settings(DWORD resource) : Settings(ResourceText(resource), true) {}
  // A document of the test's own.
  static Settings Of(const std::wstring& xml) { return Settings(xml, true); }

  // Makes `value` the current value of the Enum settings at the path.
  Settings& Choose(const std::wstring& setting, const std::wstring& value) {
    Each(setting + L"/Enum/Value[@IsCurrent]", [this] { m_store.RemoveAttribute(L"IsCurrent"); });
    Must(setting + L"/Enum/Value[.=" + XPathLiteral(value) + L"]",
         [this] { m_store.SetAttribute(L"IsCurrent", L"true"); });
    return *this;
  }
  // The number of the Range settings at the path.
  Settings& Range(const std::wstring& setting, const std::wstring& value) {
    return Text(setting + L"/Range/Value", value);
  }
  Settings& Text(const std::wstring& xpath, const std::wstring& value) {
    Must(xpath, [this, &value] { m_store.SetString(value.c_str()); });
    return *this;
  }
  // Marks list items as set or not set.
  Settings& Set(const std::wstring& item, bool set) {
    Must(item, [this, set] { set ? m_store.SetAttribute(L"IsSet", L"true") : m_store.RemoveAttribute(L"IsSet"); });
    return *this;
  }
  Settings& Attribute(const std::wstring& xpath, const wchar_t* name, const std::wstring& value) {
    Must(xpath, [this, name, &value] { m_store.SetAttribute(name, value.c_str()); });
    return *this;
  }
  Settings& RemoveAttribute(const std::wstring& xpath, const wchar_t* name) {
    Must(xpath, [this, name] { m_store.RemoveAttribute(name); });
    return *this;
  }
  // Appends an element, given as XML, under each node the path selects.
  Settings& Append(const std::wstring& parent, const std::wstring& xml) {
    MSXML6StoreBSTR element;
    EXPECT_TRUE(element.ParseXML(xml.c_str()) && element.SeekRootNode());
    std::vector<XmlStoreContext*> parents;
    Must(parent, [this, &parents] { parents.push_back(m_store.SaveContext()); });
    for (XmlStoreContext* at : parents) {
      m_store.RestoreContext(at);
      EXPECT_TRUE(m_store.AppendCopyOf(&element));
      m_store.FreeContext(at);
    }
    return *this;
  }
  Settings& Remove(const std::wstring& xpath) {
    EXPECT_TRUE(m_store.SetContext(xpath.c_str())) << "nothing at " << pal::to_utf8(xpath);
    EXPECT_TRUE(RemoveAllMatches(m_store, xpath.c_str()));
    return *this;
  }

  MSXML6StoreBSTR& Supported() { return m_store; }

  // The current-settings text: the document reduced to its current values
  // and without Limits.
  std::wstring Current() {
    CComBSTR xml;
    EXPECT_TRUE(m_store.GetXML(xml));
    MSXML6StoreBSTR reduced;
    EXPECT_TRUE(reduced.ParseXML(xml));
    EXPECT_TRUE(reduced.SeekRootNode());
    CScannerSettings_Tes model;
    EXPECT_TRUE(model.RemoveNonCurrentItems(reduced));
    EXPECT_TRUE(RemoveAllMatches(reduced, L"//Limits"));
    CComBSTR text;
    EXPECT_TRUE(reduced.GetXML(text));
    return std::wstring(text.view());
  }

 private:
  Settings(const std::wstring& xml, bool) { EXPECT_TRUE(m_store.ParseXML(xml.c_str())); }

  template <typename F>
  void Each(const std::wstring& xpath, F change) {
    if (!m_store.SetContext(xpath.c_str())) return;
    do {
      change();
    } while (m_store.MoveToNextMatch());
  }
  template <typename F>
  void Must(const std::wstring& xpath, F change) {
    EXPECT_TRUE(m_store.SetContext(xpath.c_str())) << "nothing at " << pal::to_utf8(xpath);
    Each(xpath, change);
  }

  MSXML6StoreBSTR m_store;
};

// Paths of the library's documents.
inline const std::wstring kFront = L"//Item[@ID=\"Front1\"]";
inline const std::wstring kBack = L"//Item[@ID=\"Back1\"]";
inline std::wstring ItemPath(const wchar_t* id) { return L"//Item[@ID=\"" + std::wstring(id) + L"\"]"; }
inline std::wstring SensorPath(const wchar_t* type) {
  return L"//Item[@Name=\"Sensor\"][@Type=\"" + std::wstring(type) + L"\"]";
}

inline TranslationModel Model(bool extended, WORD longestScan = 0) {
  TranslationModel model;
  model.extendedCapability = extended;
  model.longestScan = longestScan;
  model.productName = L"Oradel Folivar 7310";
  return model;
}

// The document-source steps on a current-settings text.
inline bool Translate(const std::wstring& current, const TranslationModel& model, ScanParameterState& state) {
  CSettingsTranslation translation(model);
  CComBSTR text(current);
  return translation.ConvertDocumentSources(text, state);
}

// A field of a packed record, copied out: a reference to it may be
// misaligned.
template <typename T>
T Field(T value) {
  return value;
}

// A record's bytes as hex digits.
inline std::string Hex(const void* data, std::size_t size) {
  std::string out;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    out += digits;
  }
  return out;
}
// Expected bytes as written in the tests: hex digits, blanks ignored.
inline std::string Compact(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// The window as SET WINDOW sends it: multi-byte fields big-endian, the
// first `length` bytes.
inline std::string WireWindow(const WindowDescriptor& window, DWORD length) {
  WindowDescriptor wire = window;
  FieldsToWire(RecordBytes(&wire), kWindowFields);
  return Hex(&wire, length);
}
// The patch-code record as SetBarcodeParams sends it.
inline std::string WirePatchCode(const PatchCodeParams& params) {
  PatchCodeParams wire = params;
  for (std::size_t offset : {offsetof(PatchCodeParams, wLeft), offsetof(PatchCodeParams, wTop),
                             offsetof(PatchCodeParams, wWidth), offsetof(PatchCodeParams, wLength)})
    Field16ToWire(RecordBytes(&wire) + offset);
  return Hex(&wire, sizeof wire);
}

// The bytes that differ, for a readable failure.
inline std::string ByteDiff(const std::string& expected, const std::string& actual) {
  std::string out;
  for (std::size_t i = 0; i + 1 < std::max(expected.size(), actual.size()); i += 2) {
    const std::string e = i + 1 < expected.size() ? expected.substr(i, 2) : "--";
    const std::string a = i + 1 < actual.size() ? actual.substr(i, 2) : "--";
    if (e == a) continue;
    char line[48];
    std::snprintf(line, sizeof line, "  0x%02zX: expected %s, got %s\n", i / 2, e.c_str(), a.c_str());
    out += line;
  }
  return out;
}

// The error lines of the settings class's feature, for a test's scope.
class ErrorLines {
 public:
  ErrorLines() { CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings", LogEntryError); }
  std::vector<std::wstring> Messages() const { return m_log->Messages(); }
  bool Has(const std::wstring& message) const {
    for (const std::wstring& line : m_log->Messages())
      if (line == message) return true;
    return false;
  }
  void Clear() { m_log->Clear(); }

 private:
  ScopedCaptureLog m_log;
};

}  // namespace translatetest
