#include "hal/service/tests/hal_test_support.h"

#include "driver/lld/lld_codes.h"
#include "pal/base/utf.h"
#include "pal/modules/loader.h"
#include "pal/testing/testing.h"

namespace haltest {

std::wstring BesideTestProgram(const std::string& name) {
  const std::string exe = fvtest::self_exe();
  return pal::from_utf8(exe.substr(0, exe.rfind('/') + 1) + name);
}

std::wstring StubDriverPath() { return BesideTestProgram("libhal_stub_driver.so"); }
std::wstring StubDriverWithoutReadPath() { return BesideTestProgram("libhal_stub_driver_noread.so"); }

std::wstring Meta::Xml() const {
  std::wstring x = L"<Result><Address><Page>" + std::to_wstring(page) + L"</Page><Image>" + std::to_wstring(image) +
                   L"</Image><Side>" + side + L"</Side><LineOffset>" + std::to_wstring(lineOffset) +
                   L"</LineOffset><NumberOfLines>" + std::to_wstring(lines) + L"</NumberOfLines>";
  if (linesPerSide >= 0) x += L"<LinesPerSide>" + std::to_wstring(linesPerSide) + L"</LinesPerSide>";
  if (imageFromTheStream >= 0)
    x += L"<ImageFromTheStream>" + std::to_wstring(imageFromTheStream) + L"</ImageFromTheStream>";
  x += L"</Address><Format><Pixels>RGB</Pixels><Interleave>" + interleave + L"</Interleave><Alignment>1</Alignment>";
  if (withCompression) x += L"<Compression>None</Compression>";
  x += L"<LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder><PixelGender>BlackIsZero</PixelGender>"
       L"<BitOrder>MSBFirst</BitOrder><BytesPerLine>" +
       std::to_wstring(bytesPerLine) +
       L"</BytesPerLine><BitsPerPixel>24</BitsPerPixel></Format><ImageDimensions><Top>0</Top><Left>0</Left>"
       L"<Width>100</Width><Length>200</Length></ImageDimensions><Resolutions><X>300</X><Y>300</Y></Resolutions>"
       L"</Result>";
  return x;
}

void ScannerTest::SetUp() {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ASSERT_EQ(fvbuf::RegisterSharedBufferClasses(), ERROR_SUCCESS);
  m_module = std::make_unique<CKPXHALServiceModuleBase>();
  m_stubLibrary = LoadLibraryW(StubDriverPath().c_str());
  ASSERT_NE(m_stubLibrary, nullptr);
  auto state = reinterpret_cast<stubdriver::StateFn>(GetProcAddress(m_stubLibrary, "StubDriverState"));
  ASSERT_NE(state, nullptr);
  m_stub = state();
  m_stub->Reset();
}

void ScannerTest::TearDown() {
  m_module.reset();
  if (m_stubLibrary) FreeLibrary(m_stubLibrary);
  CoFreeUnusedLibraries();
  CoUninitialize();
}

std::unique_ptr<CKPXHALScanner> ScannerTest::MakeScanner(const std::wstring& driver, const std::wstring& device) {
  return std::make_unique<CKPXHALScanner>(m_module.get(), device, driver, L"", false);
}

std::unique_ptr<CKPXHALScanner> ScannerTest::OpenStubScanner(bool locked) {
  auto scanner = StubScanner();
  EXPECT_EQ(Control(*scanner, 14), S_OK);
  if (locked) {
    LONG status = -1;
    EXPECT_EQ(scanner->raw_LockScanner(1234, &status, 100), S_OK);
  }
  m_stub->Reset();
  return scanner;
}

std::vector<DWORD> ScannerTest::Codes() {
  std::lock_guard guard(m_stub->lock);
  std::vector<DWORD> codes;
  for (const auto& call : m_stub->calls) codes.push_back(call.code);
  return codes;
}

HRESULT ScannerTest::Control(CKPXHALScannerBase& scanner, LONG cc, const wchar_t* xmlIn, std::wstring* xmlOut,
                             VARIANT* in, VARIANT* out) {
  CComBSTR input;
  if (xmlIn) input = CComBSTR(xmlIn);
  BSTR output = nullptr;
  const HRESULT hr = scanner.raw_Control(cc, input, &output, in, out);
  if (xmlOut) xmlOut->assign(output ? output : L"");
  SysFreeString(output);
  return hr;
}

HRESULT ScannerTest::Control(CKPXHALScannerBase& scanner, LONG cc, const wchar_t* xmlIn, std::wstring* xmlOut) {
  CComVariant in;
  CComVariant out;
  return Control(scanner, cc, xmlIn, xmlOut, &in, &out);
}

}  // namespace haltest
