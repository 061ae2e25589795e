// What the scanner object's tests share: a COM apartment with the
// shared-buffer classes registered, a module, the stub driver, scanner
// objects over it, and block metadata documents.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hal/service/kpxhal_scanner.h"
#include "hal/service/service_module_base.h"
#include "hal/service/tests/stub_driver.h"
#include "tools/shared-buffers/shared_buffers.h"

namespace haltest {

inline constexpr const wchar_t* kStubDevice =
    L"\\\\?\\usb#vid_3a6c&pid_3a21#STUB#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// The absolute path of a file beside the test program.
std::wstring BesideTestProgram(const std::string& name);
std::wstring StubDriverPath();
std::wstring StubDriverWithoutReadPath();

// The block metadata of one block, as the driver writes it.
struct Meta {
  std::wstring side = L"Front";
  std::wstring interleave = L"Pixel";
  int page = 1, image = 1;
  int lineOffset = 0, lines = 10, bytesPerLine = 300;
  int linesPerSide = -1;           // -1: no element
  int imageFromTheStream = 1;      // -1: no element
  bool withCompression = true;
  std::wstring Xml() const;
};

// A module, the stub driver's state (reset) and an apartment with the
// shared-buffer classes registered.
class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<CKPXHALScanner> MakeScanner(const std::wstring& driver, const std::wstring& device = kStubDevice);
  std::unique_ptr<CKPXHALScanner> StubScanner() { return MakeScanner(StubDriverPath()); }
  // A stub scanner that is open (and locked when asked).
  std::unique_ptr<CKPXHALScanner> OpenStubScanner(bool locked);

  stubdriver::State& Stub() { return *m_stub; }
  // The driver codes the stub received, in order.
  std::vector<DWORD> Codes();

  // Control with fresh outputs; the XML out is returned in `xmlOut`.
  HRESULT Control(CKPXHALScannerBase& scanner, LONG cc, const wchar_t* xmlIn, std::wstring* xmlOut,
                  VARIANT* in, VARIANT* out);
  HRESULT Control(CKPXHALScannerBase& scanner, LONG cc, const wchar_t* xmlIn = nullptr,
                  std::wstring* xmlOut = nullptr);

  std::unique_ptr<CKPXHALServiceModuleBase> m_module;
  HMODULE m_stubLibrary = nullptr;
  stubdriver::State* m_stub = nullptr;
};

}  // namespace haltest
