// The pipeline side of the in-process HAL: Configure, Produce over the
// shared-buffer classes (a real pool as the payload, the stub service writing
// the metadata record), cancellation, and the named-buffer requests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hal/inproc/tests/inproc_test_support.h"
#include "hal/service/public/meta_buffer.h"
#include "pal/base/utf.h"
#include "tools/shared-buffers/shared_buffers.h"

namespace inproctest {
namespace {

// The host's job, cancelled when the test says so.
class FakeJob : public pal::com::DispatchByTable<IKPXJob> {
 public:
  // IKPXJob is the one interface offered, which also lets this class serve as a payload that has
  // no pool.
  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IKPXJob>(this, iid, out);
  }
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_State(LONG*) override { return E_NOTIMPL; }
  HRESULT Start() override { return E_NOTIMPL; }
  HRESULT Cancel() override {
    cancelled = true;
    return S_OK;
  }
  HRESULT get_SheetCount(LONG*) override { return E_NOTIMPL; }
  HRESULT put_SheetCount(LONG) override { return E_NOTIMPL; }
  HRESULT get_Cancelled(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = cancelled ? VARIANT_TRUE : VARIANT_FALSE;
    return askResult;
  }
  bool cancelled = false;
  HRESULT askResult = S_OK;
};

// Bytes of a metadata buffer: the five header fields, then what follows.
std::vector<std::uint8_t> Record(std::uint64_t xmlOffset, std::uint64_t xmlBytes, std::uint64_t dataOffset,
                                 std::uint64_t dataBytes, std::uint64_t dataKind) {
  // Five fields of eight bytes each make the 40-byte header. The values are not checked, so the
  // tests can build broken records with it.
  std::vector<std::uint8_t> bytes(40);
  const std::uint64_t fields[] = {xmlOffset, xmlBytes, dataOffset, dataBytes, dataKind};
  // Writes each field low byte first: an offset of 40 becomes 28 00 00 00 00 00 00 00 in
  // hexadecimal.
  for (std::size_t f = 0; f < 5; ++f)
    for (std::size_t i = 0; i < 8; ++i) bytes[f * 8 + i] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
  return bytes;
}

// A record as the service writes it: the XML text, then `data`, kind 2
// unless another is given.
std::vector<std::uint8_t> ServiceRecord(const std::wstring& xml, const std::vector<std::uint8_t>& data,
                                        std::uint64_t kind = 2) {
  // The sizes have to come from the UTF-16 text, as the record stores two-byte units whatever the
  // width of wchar_t.
  const std::u16string text = pal::to_utf16(xml);
  // The service's own helper works out the offsets and sizes, so the layout agrees with its
  // header; just the kind is replaced by the caller's.
  const kpxhal::MetaBufferRecord r = kpxhal::MakeMetaBufferRecord(text.size(), data.size());
  std::vector<std::uint8_t> bytes = Record(r.xmlOffset, r.xmlBytes, r.dataOffset, r.dataBytes, kind);
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  // The two zero bytes end the XML text. They have to stay, because the data is appended directly
  // behind them and must begin at r.dataOffset.
  bytes.push_back(0);
  bytes.push_back(0);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// Each byte tells its position (up to 256 of them), so a slice taken from the wrong place is
// noticed: Bytes(10) is A0 to A9, and its second half starts at A5.
std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  return bytes;
}

class Pipeline : public InprocTest {
 protected:
  void SetUp() override {
    InprocTest::SetUp();
    ASSERT_EQ(fvbuf::RegisterSharedBufferClasses(), ERROR_SUCCESS);
    module = CComQIPtr<IKPXModule>(hal);
    ASSERT_TRUE(module);
  }
  // `module` is a second reference to the object behind `hal`, so it is dropped before the base
  // fixture takes its own part down.
  void TearDown() override {
    module.Release();
    InprocTest::TearDown();
  }

  // Opens and locks the scanner through the stub.
  void Ready() {
    Open();
    ASSERT_EQ(Lock(), S_OK);
  }

  HRESULT Configure(const wchar_t* settings = L"<Settings/>", IUnknown* job = nullptr,
                    IKPXModule* precursor = nullptr) {
    // A null `settings` gives a null BSTR, which is how a test leaves the settings out.
    CComBSTR text(settings);
    return module->Configure(nullptr, precursor, 0, job, text);
  }

  // A pool of the host: the payload of Produce.
  CComPtr<IRasterBlocks> NewPayload() {
    CComPtr<IRasterBlocks> pool;
    // EXPECT is used because ASSERT cannot leave a function that returns a value; the check of
    // `pool` then guards the allocation.
    EXPECT_EQ(pool.CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    if (pool) {
      EXPECT_EQ(pool->AllocateBlocks(4096, 2), S_OK);
    }
    return pool;
  }

  // The service's Read writes these bytes at the start of the metadata
  // buffer it is given.
  void ServiceWrites(std::vector<std::uint8_t> bytes) {
    // The bytes are captured by value, since the script runs this later, inside Read, when the
    // parameter is gone. The buffer is reached by name alone, as the service would reach it. A
    // failed ASSERT leaves just this lambda, and Read still returns its scripted result.
    stub->script.onRead = [bytes](BSTR, BSTR meta) {
      // "None" is the name sent when no metadata is wanted, so there is no buffer to write to.
      if (!meta || std::wstring(meta) == L"None") return;
      CComPtr<IVBuffer> buffer;
      ASSERT_EQ(buffer.CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
      ASSERT_EQ(buffer->PutName(meta), S_OK);
      BYTE* view = nullptr;
      ASSERT_EQ(buffer->MapView(0, bytes.size(), &view), S_OK);
      std::memcpy(view, bytes.data(), bytes.size());
      buffer->UnmapView(view);
    };
  }

  // Answers an empty string both for a pool without a descriptor and for one without metadata, so
  // tests can compare with an empty text in either case.
  static std::wstring MetaOf(IRasterBlocks* pool) {
    CComQIPtr<IRasterBlockDescriptor> descriptor(pool);
    CComBSTR xml;
    if (descriptor) descriptor->GetMetaData(&xml);
    return std::wstring(xml.view());
  }
  // Part 0 is the first data operation and part 1 the second. GetData hands over memory the caller
  // has to free, so the bytes are copied out first; an empty part gives an empty vector.
  static std::vector<std::uint8_t> DataOf(IRasterBlocks* pool, LONG part) {
    BYTE* data = nullptr;
    LONG bytes = 0;
    EXPECT_EQ(pool->GetData(part, &data, &bytes), S_OK);
    std::vector<std::uint8_t> copy(data, data + bytes);
    CoTaskMemFree(data);
    return copy;
  }

  CComPtr<IKPXModule> module;
};

TEST_F(Pipeline, ConfigureSendsTheSettingsAndMakesTheMetaBufferOnce) {
  Ready();
  // Opening and locking have already sent requests; clearing them leaves the Control call of
  // Configure alone to be counted.
  stub->script.calls.clear();
  EXPECT_EQ(Configure(L"<Current/>"), S_OK);
  const std::vector<ServiceCall> sent = stub->script.CallsOf("Control");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, KPXHAL_CC_SET_CURRENT);
  EXPECT_EQ(sent[0].text, L"<Current/>");

  CComPtr<IRasterBlocks> payload = NewPayload();
  EXPECT_EQ(module->Produce(payload), S_OK);
  // The second Configure sends its settings again but must not make a second buffer, which the
  // equal metadata names of the two reads show.
  EXPECT_EQ(Configure(), S_OK);
  EXPECT_EQ(module->Produce(payload), S_OK);
  const std::vector<ServiceCall> reads = stub->script.CallsOf("Read");
  ASSERT_EQ(reads.size(), 2u);
  // The metadata buffer is one of the module's own, made once and kept.
  EXPECT_NE(reads[0].meta, L"None");
  EXPECT_NE(reads[0].meta.find(L"Meta"), std::wstring::npos);
  EXPECT_EQ(reads[1].meta, reads[0].meta);
  // The raster buffer is the payload's, and a whole sheet is asked for.
  CComPtr<IUnknown> buffer;
  // The pool does not tell the raster name itself: it is asked of the pool's buffer object and
  // compared with the name that Read received.
  ASSERT_EQ(payload->GetBuffer(&buffer), S_OK);
  CComQIPtr<IVBuffer> named(buffer);
  CComBSTR name;
  ASSERT_EQ(named->GetName(&name), S_OK);
  EXPECT_EQ(reads[0].text, name.view());
  EXPECT_EQ(reads[0].code, KPXHAL_BOUNDARY_END_OF_PAGE);
}

TEST_F(Pipeline, ConfigureRefusesAPrecursorAndMissingSettingsWithoutSending) {
  Ready();
  stub->script.calls.clear();
  // Any precursor is refused; the module itself is simply one at hand.
  EXPECT_EQ(Configure(L"<S/>", nullptr, module), E_INVALIDARG);
  EXPECT_EQ(Configure(nullptr), E_INVALIDARG);
  EXPECT_TRUE(stub->script.calls.empty());
}

TEST_F(Pipeline, RefusedSettingsAreTheResultAndTheMetaBufferIsStillMade) {
  Ready();
  // 12 is positive, so SUCCEEDED would accept it. The exact comparison below shows that such a
  // code is passed on and not turned into S_OK.
  stub->script.controlResult = [](LONG code) { return code == KPXHAL_CC_SET_CURRENT ? 12 : S_OK; };
  TraceEverything();
  EXPECT_EQ(Configure(), 12);
  EXPECT_NE(log->Messages().size(), 0u);
  CComPtr<IRasterBlocks> payload = NewPayload();
  // The result is of no interest here: the metadata name that reaches Read shows whether the
  // buffer exists after the refusal.
  module->Produce(payload);
  ASSERT_EQ(stub->script.CallsOf("Read").size(), 1u);
  EXPECT_NE(stub->script.CallsOf("Read")[0].meta, L"None");
}

TEST_F(Pipeline, WithoutConfigureNoMetadataIsAskedForOrDelivered) {
  Ready();
  // The script is ready to write a record, but its function returns at once for "None", so the
  // empty payload follows from the name that was sent.
  ServiceWrites(ServiceRecord(L"<Operation/>", Bytes(4)));
  CComPtr<IRasterBlocks> payload = NewPayload();
  EXPECT_EQ(module->Produce(payload), S_OK);
  ASSERT_EQ(stub->script.CallsOf("Read").size(), 1u);
  EXPECT_EQ(stub->script.CallsOf("Read")[0].meta, L"None");
  EXPECT_EQ(MetaOf(payload), L"");
  EXPECT_TRUE(DataOf(payload, 0).empty());
}

TEST_F(Pipeline, DeliversTheXmlAndTheDataByKindAndSize) {
  Ready();
  ASSERT_EQ(Configure(), S_OK);
  struct Case {
    std::size_t bytes;
    std::uint64_t kind;
    std::size_t front;  // bytes delivered to the first data operation, from the start
    std::size_t back;   // bytes delivered to the second
    std::size_t backFrom;
  };
  // Kind 0 sends all data to the first operation, kind 1 to the second, and kind 2 gives each one
  // half, rounded down. With 10 bytes that is A0 to A4 and A5 to A9; with 11 the last byte, AA,
  // goes to neither, and a single byte is not delivered at all. The unknown kind 7 delivers no
  // data, yet Produce still succeeds and the XML arrives.
  const Case cases[] = {
      {0, 2, 0, 0, 0}, {10, 2, 5, 5, 5}, {11, 2, 5, 5, 5}, {10, 0, 10, 0, 0},
      {10, 1, 0, 10, 0}, {10, 7, 0, 0, 0}, {1, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> data = Bytes(c.bytes);
    const std::wstring xml = L"<Operation><Result><ErrorCode>" + std::to_wstring(c.bytes) + L"</ErrorCode></Result></Operation>";
    ServiceWrites(ServiceRecord(xml, data, c.kind));
    // A fresh pool for each case, so that nothing delivered earlier can satisfy the checks.
    CComPtr<IRasterBlocks> payload = NewPayload();
    ASSERT_EQ(module->Produce(payload), S_OK) << c.bytes << " " << c.kind;
    EXPECT_EQ(MetaOf(payload), xml);
    EXPECT_EQ(DataOf(payload, 0), std::vector<std::uint8_t>(data.begin(), data.begin() + c.front))
        << c.bytes << " " << c.kind;
    EXPECT_EQ(DataOf(payload, 1), std::vector<std::uint8_t>(data.begin() + c.backFrom,
                                                             data.begin() + c.backFrom + c.back))
        << c.bytes << " " << c.kind;
  }
}

TEST_F(Pipeline, AMalformedRecordDeliversNothingAndFails) {
  Ready();
  ASSERT_EQ(Configure(), S_OK);
  const std::uint64_t size = kpxhal::kMetaBufferSize;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Each row breaks one rule. Offset 8 lies within the 40-byte header; size - 2 plus 4 ends two
  // bytes too far; three bytes are no whole number of UTF-16 units. In the last row 64 + (2^64 -
  // 33) wraps to 31, so a check that adds offset and length before comparing would accept it.
  const Case cases[] = {
      {"xml inside the header", Record(8, 4, 100, 0, 2)},
      {"xml past the end", Record(size - 2, 4, 100, 0, 2)},
      {"xml offset far past the end", Record(~0ull - 7, 4, 100, 0, 2)},
      {"odd xml size", Record(40, 3, 100, 0, 2)},
      {"data past the end", Record(40, 2, size - 4, 8, 2)},
      {"data length wrapping around", Record(40, 2, 64, ~0ull - 32, 2)},
  };
  for (const Case& c : cases) {
    ServiceWrites(c.bytes);
    CComPtr<IRasterBlocks> payload = NewPayload();
    EXPECT_EQ(module->Produce(payload), fvinproc::kMalformedMetaRecord) << c.what;
    EXPECT_EQ(MetaOf(payload), L"") << c.what;
    EXPECT_TRUE(DataOf(payload, 0).empty()) << c.what;
  }
  // An XML text without its null is read no further than its own bytes.
  std::vector<std::uint8_t> open = Record(40, 4, 44, 0, 2);
  // Bytes 40 to 43 hold "ab" and the record's XML size ends there; "cd" follows with no null
  // between. Reading up to a null would deliver more than "ab".
  for (char c : {'a', '\0', 'b', '\0'}) open.push_back(static_cast<std::uint8_t>(c));
  open.insert(open.end(), {'c', 0, 'd', 0});
  ServiceWrites(open);
  CComPtr<IRasterBlocks> payload = NewPayload();
  EXPECT_EQ(module->Produce(payload), S_OK);
  EXPECT_EQ(MetaOf(payload), L"ab");
}

TEST_F(Pipeline, ARefusedReadNeverDeliversThePreviousSheetAgain) {
  Ready();
  ASSERT_EQ(Configure(), S_OK);
  ServiceWrites(ServiceRecord(L"<Operation>sheet 1</Operation>", Bytes(6)));
  CComPtr<IRasterBlocks> first = NewPayload();
  ASSERT_EQ(module->Produce(first), S_OK);
  EXPECT_EQ(MetaOf(first), L"<Operation>sheet 1</Operation>");

  // The service refuses the next read before it writes anything.
  stub->script.onRead = nullptr;
  // The metadata buffer is kept between sheets and still holds the record of sheet 1, since this
  // read writes nothing. Delivering it regardless of the result would give the second payload the
  // first sheet's XML.
  stub->script.readResult = KPXHAL_E_NOT_LOCKED;
  CComPtr<IRasterBlocks> second = NewPayload();
  EXPECT_EQ(module->Produce(second), KPXHAL_E_NOT_LOCKED);
  EXPECT_EQ(MetaOf(second), L"");
  EXPECT_TRUE(DataOf(second, 0).empty());

  // Refused here (unlocked): the same.
  LONG status = 0;
  ASSERT_EQ(hal->UnlockScanner(&status), S_OK);
  CComPtr<IRasterBlocks> third = NewPayload();
  EXPECT_EQ(module->Produce(third), KPXHAL_E_NOT_LOCKED);
  EXPECT_EQ(MetaOf(third), L"");
}

TEST_F(Pipeline, ACancelledJobStopsTheScannerAfterTheSheetsData) {
  Ready();
  CComPtr<IKPXJob> job;
  ASSERT_EQ(pal::com::ComObject<FakeJob>::create(nullptr, pal::com::uuid_of<IKPXJob>(), reinterpret_cast<void**>(&job)),
            S_OK);
  ASSERT_EQ(Configure(L"<S/>", job), S_OK);
  ServiceWrites(ServiceRecord(L"<Operation/>", Bytes(4)));
  CComPtr<IRasterBlocks> payload = NewPayload();
  ASSERT_EQ(module->Produce(payload), S_OK);
  LONG session = -1;
  ASSERT_EQ(payload->GetSessionStatus(&session), S_OK);
  // The same job, not yet cancelled, must not end the session; this makes the end of job seen
  // after the cancellation meaningful.
  EXPECT_NE(session, KPXHAL_BOUNDARY_END_OF_JOB);

  job->Cancel();
  // Drops the calls so far, so the single Control counted below was sent by the cancelled Produce.
  stub->script.calls.clear();
  CComPtr<IRasterBlocks> cancelled = NewPayload();
  EXPECT_EQ(module->Produce(cancelled), E_ABORT);
  EXPECT_EQ(MetaOf(cancelled), L"<Operation/>");
  // The sheet is delivered although Produce answers E_ABORT: four bytes of kind 2 split into A0 A1
  // and A2 A3, and the first half is checked.
  EXPECT_EQ(DataOf(cancelled, 0), (std::vector<std::uint8_t>{0xA0, 0xA1}));
  ASSERT_EQ(cancelled->GetSessionStatus(&session), S_OK);
  EXPECT_EQ(session, KPXHAL_BOUNDARY_END_OF_JOB);
  const std::vector<ServiceCall> controls = stub->script.CallsOf("Control");
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].code, KPXHAL_CC_CANCEL_OPERATION);
  EXPECT_TRUE(controls[0].textNull);

  // A new Configure without a job forgets it.
  ASSERT_EQ(Configure(), S_OK);
  // The old job would still say it is cancelled, so S_OK shows that it is no longer asked.
  EXPECT_EQ(module->Produce(NewPayload()), S_OK);
}

TEST_F(Pipeline, APayloadWithoutAPoolIsRefused) {
  Ready();
  TraceEverything();
  EXPECT_EQ(module->Produce(nullptr), E_INVALIDARG);
  // A valid COM object without the pool's interface, so the refusal comes from the interface query
  // and not from a null pointer.
  CComPtr<IKPXJob> notAPool;
  ASSERT_EQ(pal::com::ComObject<FakeJob>::create(nullptr, pal::com::uuid_of<IKPXJob>(),
                                                  reinterpret_cast<void**>(&notAPool)),
            S_OK);
  EXPECT_EQ(module->Produce(notAPool), E_INVALIDARG);
  EXPECT_TRUE(stub->script.CallsOf("Read").empty());
  bool said = false;
  for (const std::wstring& line : log->Messages()) said |= line == L"The Payload is invalid";
  EXPECT_TRUE(said);
}

TEST_F(Pipeline, NamedBufferRequestsCarryTheNameEscaped) {
  Open();
  CComQIPtr<IKPXMemMgr> memory(hal);
  ASSERT_TRUE(memory);
  stub->script.calls.clear();
  // Holds all five characters that XML escapes, so the expected text shows each replacement once.
  CComBSTR name(L"buf<1>&\"x'");
  EXPECT_EQ(memory->CreateMMFile(name, 4096), S_OK);
  EXPECT_EQ(memory->ReleaseMMFile(name), S_OK);
  const std::vector<ServiceCall> sent = stub->script.CallsOf("Control");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, KPXHAL_CC_ALLOCATEVBUFF);
  EXPECT_EQ(sent[0].text,
            L"<Parameters><MMFName>buf&lt;1&gt;&amp;&quot;x&apos;</MMFName><ReqSize>4096</ReqSize></Parameters>");
  EXPECT_EQ(sent[1].code, KPXHAL_CC_RELEASEVBUFF);
  EXPECT_EQ(sent[1].text, L"<Parameters><MMFName>buf&lt;1&gt;&amp;&quot;x&apos;</MMFName></Parameters>");

  // Names XML cannot carry, and no name at all, are refused here.
  stub->script.calls.clear();
  // The literal is split because b is a hexadecimal digit: in one piece, \x01b would be read as a
  // single character.
  CComBSTR control(L"a\x01" L"b");
  EXPECT_EQ(memory->CreateMMFile(control, 1), E_INVALIDARG);
  EXPECT_EQ(memory->CreateMMFile(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(memory->ReleaseMMFile(nullptr), E_INVALIDARG);
  EXPECT_TRUE(stub->script.calls.empty());
}

TEST_F(Pipeline, RequestsBeforeTheOpenAreNotImplemented) {
  CComQIPtr<IKPXMemMgr> memory(hal);
  CComBSTR name(L"b");
  EXPECT_EQ(memory->CreateMMFile(name, 1), E_NOTIMPL);
  EXPECT_EQ(Configure(), E_NOTIMPL);
  // Without an open scanner there is no lock either, and Produce reports that, where the requests
  // above answer that they are not implemented.
  EXPECT_EQ(module->Produce(NewPayload()), KPXHAL_E_NOT_LOCKED);
}

}  // namespace
}  // namespace inproctest
