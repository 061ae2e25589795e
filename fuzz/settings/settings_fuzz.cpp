// The driver's settings documents from outside, as Control hands a client's
// current-settings document to the settings model. The input is the document
// (UTF-8); its first byte picks the basic or the extended supported document.
//
// Oracles: a refused document leaves the model's current text and supported
// document as they were; an accepted one leaves a current text that is
// accepted again as it stands and then changes nothing.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "driver/settings/scanner_settings_tes.h"
#include "fuzz/support/fuzz_support.h"
#include "pal/base/utf.h"

namespace {

bool load_resource_file(const char* path, CComBSTR& text) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xFE)
    return false;
  text = CComBSTR(pal::from_utf16le_bytes(bytes.data() + 2, bytes.size() - 2));
  return true;
}

bool load_settings_resource(DWORD id, CComBSTR& text) {
  if (id == IDR_XML_SUPPORTED_SETTINGS) return load_resource_file(FV_SETTINGS_XML_110, text);
  if (id == IDR_XML_SUPPORTED_SETTINGS_EXTENDED) return load_resource_file(FV_SETTINGS_XML_111, text);
  return false;
}

// The model as the model class sets it up, and as a session first meets it.
class Model : public CScannerSettings_Tes {
 public:
  explicit Model(DWORD resourceId) {
    SetIdentification(L"Oradel Folivar 7310", L"Oradel Incorporated", L"FV7310", 0x3A21, 0x3A6C);
    SetMaxScanWidth(8500);
    SetSettingsResourceId(resourceId);
    SetResourceLoader(load_settings_resource);
  }
};

std::wstring take(BSTR text) {
  std::wstring out = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return out;
}

LLDError send(Model& model, const std::wstring& xml) {
  CComBSTR text(xml);
  return model.SetCurrent(text);
}

std::unique_ptr<Model> fresh(DWORD id) {
  auto model = std::make_unique<Model>(id);
  if (!model->Init()) fvfuzz::fail("the settings model did not start");
  send(*model, take(model->GetCurrent()));
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fvfuzz::use_fresh_root();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // One model per resource, kept between inputs as a session keeps it.
  static std::unique_ptr<Model> models[2] = {fresh(IDR_XML_SUPPORTED_SETTINGS),
                                             fresh(IDR_XML_SUPPORTED_SETTINGS_EXTENDED)};
  Model& model = *models[data[0] & 1];
  const std::wstring document =
      fvfuzz::widen_loosely(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const std::wstring current = take(model.GetCurrent());
  const std::wstring supported = take(model.GetSupported());
  const LLDError rc = send(model, document);
  if (rc != LLD_OK && rc != LLD_ERR_VALUE_ADJUSTED) {
    FVFUZZ_CHECK(take(model.GetCurrent()) == current);
    FVFUZZ_CHECK(take(model.GetSupported()) == supported);
    return 0;
  }
  const std::wstring after = take(model.GetCurrent());
  const std::wstring afterSupported = take(model.GetSupported());
  FVFUZZ_CHECK(send(model, after) == LLD_OK);
  FVFUZZ_CHECK(take(model.GetCurrent()) == after);
  FVFUZZ_CHECK(take(model.GetSupported()) == afterSupported);
  return 0;
}
