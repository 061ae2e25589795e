// Shared pieces of the settings tests: the two settings documents in the form
// the library embeds them, a model set up as the model class sets it up,
// queries on documents held as text, and registry and HWProps.ini writers.
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/settings/machine_env.h"
#include "driver/settings/scanner_data.h"
#include "driver/settings/scanner_settings_tes.h"
#include "foundation/log/capture_log.h"
#include "foundation/utils/utils.h"
#include "foundation/xml/tests/xml_test_support.h"
#include "pal/base/utf.h"
#include "pal/paths/files.h"
#include "pal/profile/profile.h"
#include "pal/registry/registry.h"

namespace settingstest {

// A resource file as the library's loader serves it: UTF-16LE after a
// byte-order mark.
inline bool LoadResourceFile(const char* path, CComBSTR& text) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xFE)
    return false;
  text = CComBSTR(pal::from_utf16le_bytes(bytes.data() + 2, bytes.size() - 2));
  return true;
}

// The library's two supported-settings resources.
inline bool LoadSettingsResource(DWORD id, CComBSTR& text) {
  if (id == IDR_XML_SUPPORTED_SETTINGS) return LoadResourceFile(FV_SETTINGS_XML_110, text);
  if (id == IDR_XML_SUPPORTED_SETTINGS_EXTENDED) return LoadResourceFile(FV_SETTINGS_XML_111, text);
  return false;
}

inline std::wstring ResourceText(DWORD id) {
  CComBSTR text;
  EXPECT_TRUE(LoadSettingsResource(id, text)) << id;
  return std::wstring(text.view());
}

// A loader that serves one document for every number.
inline SettingsResourceLoader ServeDocument(const std::wstring& xml) {
  return [xml](DWORD, CComBSTR& text) {
    text = CComBSTR(xml);
    return true;
  };
}

// The model with the values the model class gives it.
class TestModel : public CScannerSettings_Tes {
 public:
  explicit TestModel(DWORD resourceId = IDR_XML_SUPPORTED_SETTINGS) {
    SetIdentification(L"Oradel Folivar 7310", L"Oradel Incorporated", L"FV7310", 0x3A21, 0x3A6C);
    SetMaxScanWidth(8500);
    SetSettingsResourceId(resourceId);
    SetResourceLoader(LoadSettingsResource);
  }
  // The supported document as the model holds it, for changes a client's
  // request would make.
  MSXML6StoreBSTR& Supported() { return m_Supported; }
};

// The model over a small document of a test, which holds no streams the
// conversion could take its scan parameters from: its conversion accepts
// every document, so that the test sees the document logic alone.
class DocumentOnlyModel : public TestModel {
 public:
  using TestModel::TestModel;
  bool ConvertXmlToSettings(BSTR) override { return true; }
};

inline bool Contains(const std::vector<std::wstring>& lines, const std::wstring& text) {
  for (const std::wstring& line : lines)
    if (line == text) return true;
  return false;
}

inline std::wstring Take(BSTR text) {
  CComBSTR owned;
  owned.Attach(text);
  return std::wstring(owned.view());
}
// A gamma table text: `entries` entries "0x" and two hex digits, joined by
// single spaces.
inline std::wstring TableText(const std::function<int(int)>& entry, int entries = 256) {
  std::wstring text;
  wchar_t item[8];
  for (int i = 0; i < entries; ++i) {
    std::swprintf(item, 8, L"0x%02X", entry(i) & 0xFF);
    if (i) text += L' ';
    text += item;
  }
  return text;
}

// A client's settings document sent to the model.
inline LLDError Send(CKPXScannerSettingsBase& model, const std::wstring& xml) {
  CComBSTR text(xml);
  return model.SetCurrent(text);
}

inline std::wstring SupportedOf(CKPXScannerSettingsBase& model) { return Take(model.GetSupported()); }
inline std::wstring CurrentOf(CKPXScannerSettingsBase& model) { return Take(model.GetCurrent()); }

// Everything of the model a client could observe, to show that a refused
// document changed none of it.
struct ModelState {
  std::wstring supported;
  std::wstring current;
  DWORD sleep = 0;
  DWORD off = 0;
  std::vector<BYTE> tables;
  std::vector<BYTE> tones;
  // The scan parameters the scan path reads.
  std::vector<BYTE> scan;
  std::wstring sourceId;

  static ModelState Of(TestModel& model) {
    ModelState state;
    state.supported = SupportedOf(model);
    state.current = CurrentOf(model);
    const ProcessScannerData data = GetProcessScannerData();
    state.sleep = data.powerSavingTime;
    state.off = data.powerOffTime;
    for (bool front : {true, false}) {
      for (BYTE composition : {0, 2, 5}) {
        BYTE* channels[3] = {};
        WORD size = 0;
        model.GetGammaTable(&channels[0], &channels[1], &channels[2], &size, front, composition);
        for (BYTE* channel : channels) state.tables.insert(state.tables.end(), channel, channel + size);
        const ToneParams& tone = model.GetToneParamsForComposition(!front, composition);
        const BYTE* bytes = reinterpret_cast<const BYTE*>(&tone);
        state.tones.insert(state.tones.end(), bytes, bytes + 4);
        double gamma = tone.gamma;
        bytes = reinterpret_cast<const BYTE*>(&gamma);
        state.tones.insert(state.tones.end(), bytes, bytes + sizeof gamma);
      }
    }
    auto keep = [&state](const void* record, std::size_t size) {
      const BYTE* bytes = static_cast<const BYTE*>(record);
      state.scan.insert(state.scan.end(), bytes, bytes + size);
    };
    for (bool back : {false, true})
      for (bool second : {false, true}) keep(model.GetWindowDescription(back, second), sizeof(WindowDescriptor));
    keep(&model.GetSourceScanMode(), sizeof(SourceScanMode));
    state.scan.push_back(model.IsManualFeed());
    const WORD timeout = model.GetManualFeedTimeout();
    keep(&timeout, sizeof timeout);
    state.scan.push_back(model.IsPatchCodeOn());
    keep(&model.GetPatchCodeParams(), sizeof(PatchCodeParams));
    for (int slot : {kImprinterTopBefore, kImprinterBottomAfter}) {
      state.scan.push_back(model.IsImprinterOn(slot));
      keep(&model.GetImprinterParams(slot), sizeof(ImprinterParams));
    }
    state.sourceId = model.GetActiveSourceId();
    return state;
  }
  bool operator==(const ModelState&) const = default;
};

// Queries on a document held as text.
class Doc {
 public:
  explicit Doc(const std::wstring& xml) { m_ok = m_store.ParseXML(xml.c_str()); }
  bool ok() const { return m_ok; }
  int Count(const std::wstring& xpath) {
    if (!m_ok || !m_store.SetContext(xpath.c_str())) return 0;
    int n = 1;
    while (m_store.MoveToNextMatch()) ++n;
    return n;
  }
  bool Has(const std::wstring& xpath) { return Count(xpath) > 0; }
  std::wstring Text(const std::wstring& xpath) {
    CComBSTR text;
    if (!m_ok || !m_store.SetContext(xpath.c_str()) || !m_store.GetString(text)) return L"<none>";
    return std::wstring(text.view());
  }
  std::wstring Attribute(const std::wstring& xpath, const wchar_t* name) {
    CComBSTR text;
    if (!m_ok || !m_store.SetContext(xpath.c_str()) || !m_store.GetAttribute(name, text)) return L"<none>";
    return std::wstring(text.view());
  }
  // The texts of every node the path selects, in document order.
  std::vector<std::wstring> Texts(const std::wstring& xpath) {
    std::vector<std::wstring> out;
    if (!m_ok || !m_store.SetContext(xpath.c_str())) return out;
    do {
      CComBSTR text;
      m_store.GetString(text);
      out.emplace_back(text.view());
    } while (m_store.MoveToNextMatch());
    return out;
  }
  MSXML6StoreBSTR& store() { return m_store; }

 private:
  MSXML6StoreBSTR m_store;
  bool m_ok = false;
};

inline void SetMachineValue(const std::wstring& key, const wchar_t* name, DWORD type, const void* data,
                            DWORD size) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(handle);
}
inline void SetMachineDword(const std::wstring& key, const wchar_t* name, DWORD value) {
  SetMachineValue(key, name, REG_DWORD, &value, sizeof value);
}
inline void SetMachineString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  const std::wstring text = value + L'\0';
  SetMachineValue(key, name, REG_SZ, text.data(), static_cast<DWORD>(text.size() * sizeof(WCHAR)));
}

// HWProps.ini of the model, where the configuration panel writes it.
inline std::wstring HwPropsPath() {
  std::wstring folder;
  EXPECT_TRUE(GetModelFolder(L"FV7310", folder));
  return folder + L"HWProps.ini";
}
inline void WriteHwProp(const wchar_t* key, const wchar_t* value) {
  const std::wstring path = HwPropsPath();
  ASSERT_TRUE(CreateFolderTree(path, false));
  ASSERT_TRUE(WritePrivateProfileStringW(L"TWAIN", key, value, path.c_str()));
}

// Back to a machine without the switches of these tests, for tests that run
// one after another in one process.
inline void ClearMachine() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Corvantis");
  DeleteFileW(L"C:\\Program Files (x86)\\Corvantis\\FV7310\\HWProps.ini");
  DeleteFileW(L"C:\\Program Files\\Corvantis\\FV7310\\HWProps.ini");
  UpdateProcessScannerData([](ProcessScannerData& data) { data = ProcessScannerData{}; });
  SetSettingsInitialised(false);
}

}  // namespace settingstest
