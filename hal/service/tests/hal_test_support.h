// What the scanner object's tests share: a COM apartment with the
// shared-buffer classes registered, a module, the stub driver, scanner
// objects over it, and block metadata documents.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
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

// A client's raster pool and one-megabyte metadata buffer, with their names.
struct ClientBuffers {
  CComPtr<IRasterBlocks> pool;
  CComBSTR poolName;
  CComPtr<IVBuffer> meta;
  CComBSTR metaName;
};
// False (with a test failure) when they cannot be made.
bool MakeClientBuffers(LONGLONG blockSize, LONG blocks, ClientBuffers& out);

using ControlFn = std::function<HRESULT(LONG cc, const wchar_t* xmlIn, std::wstring* xmlOut)>;
using ReadFn = std::function<HRESULT(BSTR raster, BSTR meta, LONG boundary)>;

// Sets duplex colour at `dpi` through codes 6, 7 and 8.
bool ChooseDuplexColour(const ControlFn& control, unsigned dpi);

// What a job read sheet by sheet left in the client's buffers.
struct JobRead {
  int reads = 0;
  int sheets = 0;
  bool ended = false;       // a block ended the job
  bool metadataOk = true;   // every read left a record and an Operation text that parses
  std::map<int, ULONGLONG> bytes;  // by sheet * 10 + side
  std::map<int, LONG> lines;
  std::map<LONG, LONG> bytesPerLine;  // by side
  HRESULT failure = S_OK;   // a read that failed
};
// Reads with session boundary 3 until a block ends the job, taking and
// freeing the committed blocks after every read, as a client does.
JobRead ReadJob(const ReadFn& read, ClientBuffers& buffers);

// Every side of every sheet arrived whole: bytes = lines x bytes per line.
void ExpectWholeSides(const JobRead& job, int sheets);

}  // namespace haltest
