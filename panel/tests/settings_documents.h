// The driver's settings documents for the pages' tests, small changes to
// them, and reading back what the pages sent.
#pragma once

#include <QString>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/xml/xml_store.h"
#include "panel/module.h"
#include "panel/tests/panel_test_support.h"
#include "panel/settings_xpath.h"

namespace fvcptest::documents {

// Reads the file as bytes and decodes it as UTF-8. A missing file gives an empty string, which
// shows up only when the document is parsed.
inline std::wstring DriverDocument(const char* name) {
  std::ifstream file(std::string(FV_DRIVER_RESOURCES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return QString::fromUtf8(text.str()).toStdWString();
}
// The file is read once per process, and the returned reference stays valid until the process
// ends.
inline const std::wstring& Basic() {
  static const std::wstring text = DriverDocument("supported_settings.xml");
  return text;
}
inline const std::wstring& Extended() {
  static const std::wstring text = DriverDocument("supported_settings_extended.xml");
  return text;
}

// One change to a settings document.
struct Change {
  // The kind decides which of the other fields count; Remove uses the path alone.
  enum Kind { Select, Attribute, Text, Remove } kind;
  std::wstring path;   // Select: the enum's Value nodes
  std::wstring what;   // Select: the chosen value; Attribute: its name
  std::wstring value;  // Attribute and Text: the new value
};

// Applies the changes in order to a single store, so a later change sees the result of the earlier
// ones; a node removed first can no longer be edited. A change that fails is reported with its
// path, and the remaining ones are still tried.
inline std::wstring Changed(const std::wstring& xml, const std::vector<Change>& changes) {
  MSXML6StoreSTL store;
  EXPECT_TRUE(store.Initialize() && store.ParseXML(xml.c_str()) && store.SeekRootNode());
  for (const Change& c : changes) {
    bool done = false;
    switch (c.kind) {
      case Change::Select:
        done = SelectEnumValue(store, c.path, ValueWithText(c.path, c.what));
        break;
      case Change::Attribute:
        done = store.SetContext(c.path.c_str()) && store.SetAttribute(c.what.c_str(), c.value.c_str());
        break;
      case Change::Text:
        done = SetNodesText(store, c.path, c.value);
        break;
      case Change::Remove:
        done = store.SetContext(c.path.c_str()) && store.RemoveCurrentNode();
        break;
    }
    // The path is narrowed character by character for the message, which is enough for plain ASCII
    // paths.
    EXPECT_TRUE(done) << std::string(c.path.begin(), c.path.end());
  }
  std::wstring out;
  EXPECT_TRUE(store.GetXML(out));
  return out;
}

// SensorPath(L"DFD") gives /.//Item[@Name="Sensor"][@Type="DFD"]. The type goes in unescaped, so
// it must not contain a double quote.
inline std::wstring SensorPath(const wchar_t* type) {
  return std::wstring(L"/.//Item[@Name=\"Sensor\"][@Type=\"") + type + L"\"]";
}
inline Change SensorOn(const wchar_t* type) { return {Change::Select, SensorPath(type) + L"/IsEnabled/Enum/Value", L"On"}; }
// Select(L"Resolutions", L"200") looks for /.//Resolutions/Enum/Value anywhere in the document and
// chooses 200.
inline Change Select(const wchar_t* item, const wchar_t* value) {
  return {Change::Select, std::wstring(L"/.//") + item + L"/Enum/Value", value};
}
// The IsSet conditions limit this to the image source and stream that are switched on under the
// ADF, so it finds nothing while either is off.
inline const wchar_t* const kFrameLength = L"/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name='ImageSource'][@IsSet='true']/.//Item[@Name='Stream'][@IsSet='true']/.//Frame/Length";

// A document that does not parse, a path without a match and a node whose text cannot be read all
// give the same marker, so a comparison fails visibly instead of crashing.
inline std::wstring TextAt(const std::wstring& xml, const std::wstring& xpath) {
  MSXML6StoreSTL store;
  std::wstring text;
  store.Initialize();
  if (!store.ParseXML(xml.c_str()) || !store.SetContext(xpath.c_str()) || !store.GetString(text)) return L"<none>";
  return text;
}
inline std::wstring AttributeAt(const std::wstring& xml, const std::wstring& xpath, const wchar_t* name) {
  MSXML6StoreSTL store;
  std::wstring text;
  store.Initialize();
  if (!store.ParseXML(xml.c_str()) || !store.SetContext(xpath.c_str()) || !store.GetAttribute(name, text))
    return L"<none>";
  return text;
}

// A plug-in module over a scripted HAL that answers with a settings document.
class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // hal_ owns the object, and script_ is a borrowed view of it that is valid as long as hal_
    // holds it.
    hal_ = MakeScriptedHal(&script_);
  }
  std::unique_ptr<RPScannerQTModule> Open(const std::wstring& settings) {
    // The document must be in place before the module receives the HAL, since that is when the
    // module can first ask for it.
    script_->texts[KPXHAL_CC_GET_SUPPORTED] = settings;
    auto module = std::make_unique<RPScannerQTModule>();
    module->setModule_Instance(hal_);
    // Forgets the calls made while opening, so a test sees only what its own actions cause.
    script_->calls.clear();
    return module;
  }
  // The document of the last write ("<none>" before any).
  std::wstring LastSent() const {
    // Searches from the newest call backwards. A write the HAL was scripted to refuse counts as
    // well, because calls are recorded whatever their result.
    for (auto call = script_->calls.rbegin(); call != script_->calls.rend(); ++call)
      if (call->code == KPXHAL_CC_SET_CURRENT) return call->xmlIn;
    return L"<none>";
  }
  ScriptedHal* script_ = nullptr;
  CComPtr<IKPXHAL> hal_;
};

}  // namespace fvcptest::documents
