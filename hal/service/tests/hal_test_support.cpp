/*
 * Runs scanner objects over a stub driver inside a COM apartment, and plays the client that sets
 * up a scan job, reads it and checks it. The fixture loads the stub library and keeps a pointer to
 * its state, so what a scanner asked of the driver can be read back as codes. For a job, the
 * buffers and the settings come first, then ReadJob tallies what arrives and ExpectWholeSides
 * judges the tallies. Those helpers reach the scanner through function objects, so they serve an
 * object in this process or in another one.
 */
#include "hal/service/tests/hal_test_support.h"

#include "driver/lld/lld_codes.h"
#include "foundation/xml/xml_store.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/public/meta_buffer.h"
#include "tools/scan/settings_edit.h"
#include "pal/base/utf.h"
#include "pal/modules/loader.h"
#include "pal/testing/testing.h"

namespace haltest {

// The path is cut after its last slash: /t/bin/tests with the name x.so gives /t/bin/x.so. Without
// a slash, rfind gives npos, npos + 1 wraps to 0 and the bare name is returned.
std::wstring BesideTestProgram(const std::string& name) {
  const std::string exe = fvtest::self_exe();
  return pal::from_utf8(exe.substr(0, exe.rfind('/') + 1) + name);
}

std::wstring StubDriverPath() { return BesideTestProgram("libhal_stub_driver.so"); }
std::wstring StubDriverWithoutReadPath() { return BesideTestProgram("libhal_stub_driver_noread.so"); }

// Dimensions are fixed: 100 pixels of 24 bits make 300 bytes, which matches the default
// bytesPerLine but does not follow it when a test changes it. Side and interleave go in unescaped.
std::wstring Meta::Xml() const {
  std::wstring x = L"<Result><Address><Page>" + std::to_wstring(page) + L"</Page><Image>" + std::to_wstring(image) +
                   L"</Image><Side>" + side + L"</Side><LineOffset>" + std::to_wstring(lineOffset) +
                   L"</LineOffset><NumberOfLines>" + std::to_wstring(lines) + L"</NumberOfLines>";
  // Zero is still written; only a negative value drops the element, so a test can tell a missing
  // element from a zero one.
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
  // S_OK is demanded, not mere success: a thread that already has an apartment of this kind
  // answers S_FALSE and stops the set-up.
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

// Also runs after a SetUp that stopped early, hence the null test on the library. The module goes
// first, while the stub library and the apartment still exist, and CoUninitialize comes last.
void ScannerTest::TearDown() {
  m_module.reset();
  if (m_stubLibrary) FreeLibrary(m_stubLibrary);
  CoFreeUnusedLibraries();
  CoUninitialize();
}

// The scanner gets a bare pointer to the fixture's module, so it has to be gone before TearDown
// destroys the module; a local of the test body is.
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
  // Reset after the open and the lock, so that Codes() starts with what the test itself causes.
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
  // Without xmlIn the BSTR stays null, which differs from the allocated empty string that L""
  // would give.
  if (xmlIn) input = CComBSTR(xmlIn);
  BSTR output = nullptr;
  const HRESULT hr = scanner.raw_Control(cc, input, &output, in, out);
  // A null output reads as empty text. The copy comes before the free, since the returned string
  // belongs to the caller.
  if (xmlOut) xmlOut->assign(output ? output : L"");
  SysFreeString(output);
  return hr;
}

HRESULT ScannerTest::Control(CKPXHALScannerBase& scanner, LONG cc, const wchar_t* xmlIn, std::wstring* xmlOut) {
  CComVariant in;
  CComVariant out;
  return Control(scanner, cc, xmlIn, xmlOut, &in, &out);
}

bool MakeClientBuffers(LONGLONG blockSize, LONG blocks, ClientBuffers& out) {
  bool ok = false;
  // The ASSERT macros return without a value, which a bool function cannot do; inside the lambda
  // they end only the lambda, and ok stays false.
  [&] {
    ASSERT_EQ(out.pool.CoCreateInstance(CLSID_RasterBlocks), S_OK);
    ASSERT_EQ(out.pool->AllocateBlocks(blockSize, blocks), S_OK);
    CComPtr<IUnknown> holder;
    ASSERT_EQ(out.pool->GetBuffer(&holder), S_OK);
    CComQIPtr<INamedBuffer> named(holder);
    ASSERT_TRUE(named);
    ASSERT_EQ(named->GetName(&out.poolName), S_OK);
    ASSERT_EQ(out.meta.CoCreateInstance(CLSID_VBuffer), S_OK);
    ASSERT_EQ(out.meta->Create(kpxhal::kMetaBufferSize, CComBSTR(kpxhal::kMetaBufferName)), S_OK);
    ASSERT_EQ(out.meta->GetName(&out.metaName), S_OK);
    ok = true;
  }();
  return ok;
}

bool ChooseDuplexColour(const ControlFn& control, unsigned dpi) {
  std::wstring supported, current;
  if (control(KPXHAL_CC_GET_SUPPORTED, nullptr, &supported) != S_OK) return false;
  if (control(KPXHAL_CC_GET_CURRENT, nullptr, &current) != S_OK) return false;
  fvscan::ScanOptions options;
  options.sides = fvscan::Sides::Duplex;
  options.mode = fvscan::ColourMode::Color;
  options.dpi = dpi;
  std::string error;
  if (!fvscan::EditCurrentSettings(options, supported, current, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  // A value the driver adjusted is reported as a failure (12) but taken.
  const HRESULT hr = control(KPXHAL_CC_SET_CURRENT, current.c_str(), nullptr);
  return hr == S_OK || hr == KPXHAL_RESULT_DRIVER_FAILED;
}

JobRead ReadJob(const ReadFn& read, ClientBuffers& buffers) {
  JobRead job;
  CComQIPtr<IRasterBlockDescriptor> block(buffers.pool);
  // The cap of 200 reads keeps a job that never ends from hanging the test; it comes back with
  // ended false.
  while (job.reads < 200 && !job.ended) {
    const HRESULT hr = read(buffers.poolName, buffers.metaName, KPXHAL_BOUNDARY_END_OF_PAGE);
    ++job.reads;
    if (hr != S_OK) {
      job.failure = hr;
      return job;
    }
    LONG last = 0;
    // A pool without a first block leaves the outer loop with failure still S_OK; only ended,
    // still false, shows it.
    if (buffers.pool->FirstBlock() != S_OK) break;
    for (;;) {
      LONG status = 0, side = -1, lines = 0, bpl = 0;
      ULONGLONG filled = 0;
      buffers.pool->GetBlockStatus(&status);
      if (status == 0) break;
      block->get_Side(&side);
      block->get_NumberOfLines(&lines);
      block->get_BytesPerLine(&bpl);
      buffers.pool->GetFilledSize(&filled);
      // Sheet and side share one key: the back (1) of the second sheet (1) is 11. Adding up lets a
      // side span several blocks and reads.
      job.bytes[job.sheets * 10 + side] += filled;
      job.lines[job.sheets * 10 + side] += lines;
      // Only the last value per side is kept, so the later check relies on a side having one line
      // width throughout the job.
      job.bytesPerLine[side] = bpl;
      buffers.pool->ReleaseBlock();
      last = status;
      // The >= stops at the end of a page and at the end of the job alike.
      if (status >= KPXHAL_BOUNDARY_END_OF_PAGE || buffers.pool->NextBlock() != S_OK) break;
    }
    // The last sheet ends with the end of the job.
    if (last >= KPXHAL_BOUNDARY_END_OF_PAGE) ++job.sheets;
    if (last == KPXHAL_BOUNDARY_END_OF_JOB) job.ended = true;

    BYTE* view = nullptr;
    kpxhal::MetaBufferRecord record{};
    if (buffers.meta->MapView(0, 0, &view) != S_OK ||
        !kpxhal::ReadMetaBufferRecord(view, kpxhal::kMetaBufferSize, record)) {
      job.metadataOk = false;
      continue;
    }
    // The text is copied before the view is unmapped, and its last two bytes, one UTF-16 unit, are
    // left off.
    const std::wstring xml = pal::from_utf16le_bytes(view + record.xmlOffset, record.xmlBytes - 2);
    buffers.meta->UnmapView(view);
    MSXML6StoreSTL store;
    if (!store.ParseXML(xml.c_str()) || !store.SetContext(L"/Operation/Result")) job.metadataOk = false;
  }
  return job;
}

void ExpectWholeSides(const JobRead& job, int sheets) {
  EXPECT_TRUE(job.ended);
  EXPECT_TRUE(job.metadataOk);
  EXPECT_EQ(job.failure, S_OK);
  EXPECT_EQ(job.sheets, sheets);
  for (int sheet = 0; sheet < sheets; ++sheet)
    for (LONG side : {0, 1}) {
      const int key = sheet * 10 + side;
      // A missing key counts as zero, because at() would throw; zero lines then fail here, while
      // the byte check passes as 0 = 0.
      EXPECT_GT(job.lines.count(key) ? job.lines.at(key) : 0, 0) << key;
      EXPECT_EQ(job.bytes.count(key) ? job.bytes.at(key) : 0,
                static_cast<ULONGLONG>(job.lines.count(key) ? job.lines.at(key) : 0) *
                    (job.bytesPerLine.count(side) ? job.bytesPerLine.at(side) : 0))
          << key;
    }
}

}  // namespace haltest
