// raw_Read against the stub driver: blocks filled at each session boundary,
// the block descriptors, the MetaBufferRecord and the Operation text byte
// for byte, background data, driver failures, buffers the caller did not
// make, and metadata buffers too small for what a read collects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "driver/lld/lld_codes.h"
#include "foundation/xml/xml_store.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/public/meta_buffer.h"
#include "hal/service/raster_meta.h"
#include "hal/service/scan_in_progress.h"
#include "hal/service/tests/hal_test_support.h"
#include "pal/base/utf.h"
#include "pal/sync/sync.h"
#include "pal/testing/testing.h"

namespace {

using haltest::Meta;
using stubdriver::ReadStep;

// A client's raster pool and metadata buffer, and what a read left in them.
class ReadTest : public haltest::ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    ASSERT_EQ(m_pool.CoCreateInstance(CLSID_RasterBlocks), S_OK);
    ASSERT_EQ(m_pool->AllocateBlocks(kBlockSize, kBlocks), S_OK);
    CComPtr<IUnknown> buffer;
    ASSERT_EQ(m_pool->GetBuffer(&buffer), S_OK);
    CComQIPtr<INamedBuffer> named(buffer);
    CComBSTR name;
    ASSERT_EQ(named->GetName(&name), S_OK);
    m_poolName = name.m_str;
    MakeMeta(kpxhal::kMetaBufferSize);
    m_scanner = OpenStubScanner(true);
  }
  void TearDown() override {
    m_scanner.reset();
    m_pool.Release();
    m_meta.Release();
    ScannerTest::TearDown();
  }

  void MakeMeta(ULONGLONG size) {
    m_meta.Release();
    ASSERT_EQ(m_meta.CoCreateInstance(CLSID_VBuffer), S_OK);
    ASSERT_EQ(m_meta->Create(size, CComBSTR(kpxhal::kMetaBufferName)), S_OK);
    CComBSTR name;
    ASSERT_EQ(m_meta->GetName(&name), S_OK);
    m_metaName = name.m_str;
  }

  HRESULT Read(LONG boundary, const wchar_t* meta = nullptr) {
    return m_scanner->raw_Read(CComBSTR(m_poolName.c_str()), CComBSTR(meta ? meta : m_metaName.c_str()), boundary);
  }

  struct Block {
    LONG status, side, lines, lineOffset, errorCode, boundary, interleave;
    ULONGLONG filled;
    BYTE first, last;
  };
  Block BlockAt(LONG index) {
    Block b{};
    EXPECT_EQ(m_pool->SelectBlock(index), S_OK);
    CComQIPtr<IRasterBlockDescriptor> d(m_pool);
    m_pool->GetBlockStatus(&b.status);
    m_pool->GetFilledSize(&b.filled);
    d->get_Side(&b.side);
    d->get_NumberOfLines(&b.lines);
    d->get_LineOffset(&b.lineOffset);
    d->get_ErrorCode(&b.errorCode);
    d->get_Boundary(&b.boundary);
    d->get_Interleave(&b.interleave);
    if (b.filled) {
      BYTE* view = nullptr;
      EXPECT_EQ(m_pool->MapBlock(0, b.filled, &view), S_OK);
      b.first = view[0];
      b.last = view[b.filled - 1];
      m_pool->UnmapBlock(view);
    }
    return b;
  }

  struct MetaContent {
    kpxhal::MetaBufferRecord record{};
    std::wstring xml;
    std::vector<BYTE> data;
  };
  MetaContent ReadMeta() {
    MetaContent m;
    BYTE* view = nullptr;
    EXPECT_EQ(m_meta->MapView(0, 0, &view), S_OK);
    ULONGLONG size = 0;
    m_meta->GetSize(&size);
    EXPECT_TRUE(kpxhal::ReadMetaBufferRecord(view, size, m.record));
    m.xml = pal::from_utf16le_bytes(view + m.record.xmlOffset, m.record.xmlBytes - 2);
    EXPECT_EQ(view[m.record.xmlOffset + m.record.xmlBytes - 2], 0);
    EXPECT_EQ(view[m.record.xmlOffset + m.record.xmlBytes - 1], 0);
    m.data.assign(view + m.record.dataOffset, view + m.record.dataOffset + m.record.dataBytes);
    m_meta->UnmapView(view);
    return m;
  }

  static ReadStep Step(const Meta& meta, size_t bytes, BYTE fill, DWORD boundary) {
    return stubdriver::Delivers(meta.Xml(), bytes, fill, boundary);
  }
  void Queue(std::initializer_list<ReadStep> steps) {
    for (const ReadStep& step : steps) Stub().reads.push_back(step);
  }
  // Background data the driver holds for the job.
  void Background(std::vector<unsigned char> bytes) {
    Stub().answers[LLD_CC_GET_BACKGROUND_DATA] = stubdriver::Succeeds(bytes, bytes.size());
  }

  static constexpr LONGLONG kBlockSize = 65536;
  static constexpr LONG kBlocks = 8;
  CComPtr<IRasterBlocks> m_pool;
  CComPtr<IVBuffer> m_meta;
  std::wstring m_poolName;
  std::wstring m_metaName;
  std::unique_ptr<CKPXHALScanner> m_scanner;
};

TEST_F(ReadTest, RefusedBeforeAnythingIsCreated) {
  auto unlocked = OpenStubScanner(false);
  EXPECT_EQ(unlocked->raw_Read(CComBSTR(m_poolName.c_str()), CComBSTR(L"None"), 9), KPXHAL_E_NOT_LOCKED);
  for (LONG boundary : {0, 7, -1})
    EXPECT_EQ(Read(boundary), KPXHAL_E_BAD_SESSION_LEVEL) << boundary;
  EXPECT_TRUE(Stub().readRooms.empty());
  EXPECT_FALSE(kpxhal::ScanInProgress::Instance().IsSet());
}

// One block per driver read at boundary 1; blocks one after another up to
// the end of the page at boundary 3; the record and the text exactly.
TEST_F(ReadTest, BlocksFillUpToTheSessionBoundaryAndTheMetadataIsWrittenByteForByte) {
  Meta front;
  Meta second = front;
  second.lineOffset = 10;
  Stub().answers[LLD_CC_GET_BACKGROUND_DATA] = [] {
    auto a = stubdriver::Fails(70);
    a.outSize = 0;
    return a;
  }();
  Queue({Step(front, 3000, 0x11, 1)});
  EXPECT_EQ(Read(1), E_FAIL);  // the background request failed
  EXPECT_EQ(Stub().readRooms, std::vector<size_t>{kBlockSize});
  Block b = BlockAt(0);
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.filled, 3000u);
  EXPECT_EQ(b.first, 0x11);
  EXPECT_EQ(b.errorCode, 70);
  EXPECT_EQ(BlockAt(1).status, 0);
  EXPECT_TRUE(kpxhal::ScanInProgress::Instance().IsSet());
  EXPECT_EQ(kpxhal::ScanInProgress::Instance().Owner(), getpid());

  // The Operation text holds the block's metadata and the failed request's
  // Result, in call order; the record says where they are.
  MetaContent m = ReadMeta();
  MSXML6StoreSTL expected;
  expected.Initialize();
  expected.CreateNode(L"Operation");
  std::wstring expectedXml;
  for (const std::wstring& doc : {front.Xml(), stubdriver::ResultXml(70)}) {
    MSXML6StoreSTL part;
    ASSERT_TRUE(part.ParseXML(doc.c_str()));
    part.SetContext(L"/*");
    expected.SetContext(L"/Operation");
    ASSERT_TRUE(expected.AppendCopyOf(&part));
  }
  ASSERT_TRUE(expected.GetXML(expectedXml));
  EXPECT_EQ(m.xml, expectedXml);
  const kpxhal::MetaBufferRecord want = kpxhal::MakeMetaBufferRecord(pal::to_utf16(expectedXml).size(), 0);
  EXPECT_EQ(std::memcmp(&m.record, &want, sizeof want), 0);

  // Boundary 3: blocks one after another until a block ends the page.
  Stub().Reset();
  Background({7, 7, 7, 7});
  Queue({Step(second, 4000, 0x21, 1), Step(second, 5000, 0x22, 2), Step(second, 6000, 0x23, 3),
         Step(second, 7000, 0x24, 1)});
  EXPECT_EQ(Read(3), S_OK);
  EXPECT_EQ(Stub().reads.size(), 1u);  // the fourth block stays for the next read
  const LONG statuses[] = {1, 2, 3};
  for (LONG i = 0; i < 3; ++i) {
    b = BlockAt(i);
    EXPECT_EQ(b.status, statuses[i]);
    EXPECT_EQ(b.boundary, statuses[i]);
    EXPECT_EQ(b.filled, 4000u + 1000u * i);
    EXPECT_EQ(b.last, 0x21 + i);
    EXPECT_EQ(b.lineOffset, 10);
  }
  // LineOffset 10: no background data was asked for.
  m = ReadMeta();
  EXPECT_EQ(m.record.dataBytes, 0u);
  EXPECT_EQ(std::count(Codes().begin(), Codes().end(), LLD_CC_GET_BACKGROUND_DATA), 0);
}

// The read returns after the first block whose boundary is at least the
// level asked for.
TEST_F(ReadTest, EachSessionBoundaryEndsTheReadAtItsFirstBlock) {
  Meta meta;
  meta.imageFromTheStream = 0;
  struct Case {
    LONG level;
    std::size_t blocks;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{4, 5}, Case{6, 5}}) {
    Stub().Reset();
    Queue({Step(meta, 10, 1, 1), Step(meta, 10, 2, 1), Step(meta, 10, 3, 2), Step(meta, 10, 4, 3),
           Step(meta, 10, 5, 6), Step(meta, 10, 6, 1)});
    EXPECT_EQ(Read(c.level), S_OK) << c.level;
    EXPECT_EQ(Stub().readRooms.size(), c.blocks) << c.level;
    EXPECT_EQ(BlockAt(static_cast<LONG>(c.blocks) - 1).first, c.blocks) << c.level;
  }
}

TEST_F(ReadTest, BackgroundDataIsReadOnceAndFollowsTheText) {
  Meta first;
  first.imageFromTheStream = -1;  // counts as 1
  Background({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Queue({Step(first, 100, 1, 1), Step(first, 100, 2, 3)});
  EXPECT_EQ(Read(3), S_OK);
  const std::vector<DWORD> codes = Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), LLD_CC_GET_BACKGROUND_DATA), 2);  // size, then data
  const MetaContent m = ReadMeta();
  EXPECT_EQ(m.record.dataBytes, 10u);
  EXPECT_EQ(m.record.dataKind, 2u);
  EXPECT_EQ(m.record.dataOffset, 40 + m.record.xmlBytes);
  EXPECT_EQ(m.data, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Both sides in one block: driver reads fill it until the room left is below
// two sides of LinesPerSide lines; LineOffset comes from the first read and
// NumberOfLines is their sum.
TEST_F(ReadTest, BothSidesFillOneBlockWithSeveralDriverReads) {
  Meta both;
  both.side = L"Both";
  both.interleave = L"Planar";
  both.linesPerSide = 10;
  both.bytesPerLine = 1000;  // needs 20000 bytes of room for another read
  both.lineOffset = 5;
  both.imageFromTheStream = 0;
  Queue({Step(both, 20000, 1, 1), Step(both, 20000, 2, 1), Step(both, 20000, 3, 1), Step(both, 20000, 4, 3)});
  EXPECT_EQ(Read(3), S_OK);
  EXPECT_EQ(Stub().readRooms, (std::vector<size_t>{65536, 45536, 25536, 65536}));
  const Block first = BlockAt(0);
  EXPECT_EQ(first.filled, 60000u);
  EXPECT_EQ(first.lines, 30);
  EXPECT_EQ(first.lineOffset, 5);
  EXPECT_EQ(first.side, 2);
  EXPECT_EQ(first.interleave, 2);  // a value the parser does not know
  EXPECT_EQ(first.first, 1);
  EXPECT_EQ(first.last, 3);
  const Block second = BlockAt(1);
  EXPECT_EQ(second.filled, 20000u);
  EXPECT_EQ(second.status, 3);
}

TEST_F(ReadTest, ADriverFailureEndsTheReadAndLeavesItsResultInTheMetadata) {
  Meta front;
  front.imageFromTheStream = 0;
  Queue({Step(front, 500, 5, 1),
         stubdriver::ReadFails(stubdriver::ResultXml(69), LLD_BOUNDARY_END_OF_JOB)});
  EXPECT_EQ(Read(6), E_FAIL);
  const Block failed = BlockAt(1);
  EXPECT_EQ(failed.errorCode, 69);
  EXPECT_EQ(failed.status, 6);
  EXPECT_EQ(failed.boundary, 6);
  EXPECT_EQ(failed.filled, 0u);
  const MetaContent m = ReadMeta();
  EXPECT_NE(m.xml.find(L"<ErrorCode>69</ErrorCode>"), std::wstring::npos);
  EXPECT_EQ(m.xml.rfind(L"<Operation><Result><Address>", 0), 0u) << pal::to_utf8(m.xml);

  // Metadata that misses a required element, and metadata that is no XML.
  Meta broken;
  broken.withCompression = false;
  Queue({Step(broken, 10, 1, 1)});
  EXPECT_EQ(Read(1), E_FAIL);
  Queue({stubdriver::Delivers(L"<Result", 10, 0, 1)});
  EXPECT_EQ(Read(1), E_FAIL);
}

// A driver that reports more bytes than the room it was given: the count is
// never committed (the block would claim bytes beyond it); the read fails.
TEST_F(ReadTest, ADriverCountBeyondTheRoomFailsTheRead) {
  Meta front;
  front.imageFromTheStream = 0;
  stubdriver::ReadStep faulty = Step(front, SIZE_MAX, 5, 1);
  faulty.overReport = 1;
  Queue({faulty});
  EXPECT_EQ(Read(6), E_FAIL);
  const Block block = BlockAt(0);
  EXPECT_EQ(block.filled, 0u);
  EXPECT_EQ(block.status, 1);
}

TEST_F(ReadTest, NoMetadataWithNoneAndNoCrashWhenTheMetadataBufferIsTooSmall) {
  Meta front;
  front.imageFromTheStream = 0;
  Queue({Step(front, 10, 1, 1)});
  EXPECT_EQ(Read(1, L"None"), S_OK);
  BYTE* view = nullptr;
  ASSERT_EQ(m_meta->MapView(0, 40, &view), S_OK);
  EXPECT_EQ(std::count(view, view + 40, 0), 40);  // nothing written
  m_meta->UnmapView(view);
  // "none" is a buffer name like any other.
  Queue({Step(front, 10, 1, 1)});
  EXPECT_EQ(Read(1, L"none"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  // A buffer smaller than the record and the text: the view is refused, the
  // block stays committed.
  MakeMeta(64);
  Stub().reads.clear();
  ASSERT_EQ(m_pool->FirstBlock(), S_OK);
  m_pool->ReleaseBlock();
  Queue({Step(front, 10, 9, 1)});
  EXPECT_EQ(Read(1), E_INVALIDARG);
  EXPECT_EQ(BlockAt(0).status, 1);
  EXPECT_EQ(BlockAt(0).first, 9);
}

// The Operation text of a long read is kept within the metadata buffer: the
// read ends early, with everything it committed described.
TEST_F(ReadTest, ALongReadEndsBeforeItsMetadataOutgrowsTheBuffer) {
  MakeMeta(152 * 1024);
  Meta front;
  front.imageFromTheStream = 0;
  for (int i = 0; i < 60; ++i) Stub().reads.push_back(Step(front, 100, static_cast<BYTE>(i), i == 59 ? 6 : 1));
  std::size_t committed = 0;
  for (int pass = 0; pass < 20 && !Stub().reads.empty(); ++pass) {
    const std::size_t before = Stub().reads.size();
    ASSERT_EQ(Read(6), S_OK);
    const std::size_t blocks = before - Stub().reads.size();
    ASSERT_GT(blocks, 0u);
    EXPECT_LT(blocks, static_cast<std::size_t>(kBlocks));  // the metadata ends it, not the pool
    const MetaContent m = ReadMeta();
    std::size_t documents = 0;
    for (std::size_t at = m.xml.find(L"<Result>"); at != std::wstring::npos; at = m.xml.find(L"<Result>", at + 1))
      ++documents;
    EXPECT_EQ(documents, blocks);
    committed += blocks;
    for (LONG i = 0; i < kBlocks; ++i) {
      m_pool->SelectBlock(i);
      m_pool->ReleaseBlock();
    }
  }
  EXPECT_EQ(committed, 60u);
}

// Holds a raster pool made by this child process until it is ended; its
// name goes to the file args[0].
FV_TEST_CHILD(hold_pool) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CComPtr<IVBuffer> buffer;
  if (buffer.CoCreateInstance(CLSID_VBuffer) != S_OK || buffer->Create(1 << 20, CComBSTR(L"Theirs")) != S_OK)
    return 2;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\pool-held");
  if (!ready || !SetEvent(ready)) return 3;
  sleep(60);
  return 0;
}

TEST_F(ReadTest, BuffersTheCallerDidNotMakeAreRefused) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"Local\\pool-held");
  const pid_t child = fvtest::spawn_child("hold_pool", {});
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  const std::wstring theirs = L"FVBUF-" + std::to_wstring(child) + L"-1-Theirs";
  EXPECT_EQ(m_scanner->raw_Read(CComBSTR(theirs.c_str()), CComBSTR(L"None"), 1), E_ACCESSDENIED);
  EXPECT_EQ(m_scanner->raw_Read(CComBSTR(m_poolName.c_str()), CComBSTR(theirs.c_str()), 1), E_ACCESSDENIED);
  EXPECT_TRUE(Stub().readRooms.empty());
  kill(child, SIGKILL);
  fvtest::wait_child(child);
  CloseHandle(ready);

  // The pool that the object itself made for the client (code 16) is its.
  std::wstring out;
  ASSERT_EQ(Control(*m_scanner, KPXHAL_CC_ALLOCATE_RBLOCKS,
                    L"<Allocate><MemSize>131072</MemSize><BlockSize>65536</BlockSize></Allocate>", &out),
            S_OK);
  const std::wstring own = out.substr(14, out.size() - 30);
  Meta front;
  front.imageFromTheStream = 0;
  Queue({Step(front, 10, 1, 1)});
  EXPECT_EQ(m_scanner->raw_Read(CComBSTR(own.c_str()), CComBSTR(L"None"), 1), S_OK);
}

TEST(RasterMeta, TextValuesAndTheirNumbers) {
  using kpxhal::RasterMetaElement;
  struct Case {
    RasterMetaElement element;
    const wchar_t* text;
    LONG number;
  };
  const Case cases[] = {
      {RasterMetaElement::Compression, L"None", 0},   {RasterMetaElement::Compression, L"Group4", 2},
      {RasterMetaElement::Compression, L"jpg", -1},   {RasterMetaElement::Pixels, L"SingleChannel", 2},
      {RasterMetaElement::Interleave, L"Line", 1},    {RasterMetaElement::Interleave, L"", 2},
      {RasterMetaElement::LineOrder, L"BottomUp", 1}, {RasterMetaElement::PixelOrder, L"RightLeft", 1},
      {RasterMetaElement::PixelGender, L"WhiteIsZero", 1}, {RasterMetaElement::BitOrder, L"LSBFirst", 1},
      {RasterMetaElement::Side, L"Both", 2},          {RasterMetaElement::Side, L"front", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(kpxhal::ParseRasterMetaEnum(c.element, c.text), c.number) << pal::to_utf8(c.text);
}

}  // namespace
