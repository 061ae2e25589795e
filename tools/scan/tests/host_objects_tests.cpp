// The scanning host's own objects on the HAL road: the job it hands to
// Configure, the raster-block pool whose committed blocks it takes out (the
// service's side played by a second pool object attached to the same
// buffer, as the service attaches it), and the error of an Operation
// document.
#include <gtest/gtest.h>

#include <cstring>

#include "hal/service/public/kpxhal_codes.h"
#include "tools/scan/hal_session.h"
#include "tools/scan/host_objects.h"
#include "tools/shared-buffers/shared_buffers.h"

namespace fvscan {
namespace {

// Each test enters and leaves COM on its own. S_OK is required rather than S_FALSE, which would
// mean the thread was already initialised, so the check also shows that the previous test's
// CoUninitialize took effect. Interface pointers local to a test body are released before TearDown
// runs.
class HostObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(fvbuf::RegisterSharedBufferClasses(), ERROR_SUCCESS);
  }
  void TearDown() override { CoUninitialize(); }
};

// The service's side of a pool: attached to the host's buffer by name.
struct Writer {
  // EXPECT is used because googletest's ASSERT macros cannot return from a constructor; after a
  // failed step the remaining ones still run. The buffer gets its name before the blocks object is
  // attached to it.
  explicit Writer(const RasterPool& pool) {
    EXPECT_EQ(buffer.CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComBSTR name{std::wstring_view(pool.BufferName())};
    EXPECT_EQ(buffer->PutName(name), S_OK);
    EXPECT_EQ(blocks.CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(blocks->AttachBuffer(buffer), S_OK);
    // The descriptor is a second interface of the blocks object itself, so its put_ calls describe
    // the block the object currently stands on.
    descriptor = CComQIPtr<IRasterBlockDescriptor>(blocks.p);
    // Every new Writer starts at block 0, whatever an earlier one wrote.
    EXPECT_EQ(blocks->FirstBlock(), S_OK);
  }
  // Commits one block of `bytes` bytes (values index, index + 1, ...) with a
  // grey 100-pixel format.
  void Commit(LONG side, LONG page, std::size_t bytes, LONG boundary, bool next = true) {
    BYTE* view = nullptr;
    ASSERT_EQ(blocks->MapBlock(0, bytes, &view), S_OK);
    // The first byte tells page and side apart: page 1, side 1 starts at 1 * 16 + 1 * 8 = 24, and
    // the values wrap at 256.
    for (std::size_t i = 0; i < bytes; ++i) view[i] = static_cast<BYTE>(page * 16 + side * 8 + i);
    blocks->UnmapBlock(view);
    blocks->SetFilledSize(bytes);
    descriptor->put_Side(side);
    descriptor->put_Page(page);
    descriptor->put_Compression(0);
    descriptor->put_Width(100);
    // At 100 bytes per line, 300 bytes make 3 lines; callers pass multiples of 100 so that no
    // bytes are left over.
    descriptor->put_Length(static_cast<LONG>(bytes / 100));
    descriptor->put_BitsPerPixel(8);
    descriptor->put_BytesPerLine(100);
    descriptor->put_PixelGender(0);
    descriptor->put_LineOrder(0);
    descriptor->put_BitOrder(0);
    descriptor->put_Pixels(2);
    descriptor->put_Interleave(0);
    descriptor->put_ResolutionX(300);
    descriptor->put_ResolutionY(300);
    // The status goes last because a non-zero status is what makes the block count as committed;
    // data and description have to be complete by then.
    ASSERT_EQ(blocks->SetBlockStatus(boundary), S_OK);
    // Without the step the writer stays on this block, so a test can change its description and
    // set its status again.
    if (next) blocks->NextBlock();
  }
  CComPtr<IVBuffer> buffer;
  CComPtr<IRasterBlocks> blocks;
  CComPtr<IRasterBlockDescriptor> descriptor;
};

TEST_F(HostObjects, TakesTheCommittedBlocksOfOneSheetInOrderAndFreesThem) {
  RasterPool pool;
  ASSERT_EQ(pool.Create(4096, 8), S_OK);
  EXPECT_NE(pool.BufferName().find(L"RasterBlocks"), std::wstring::npos);
  {
    Writer writer(pool);
    writer.Commit(0, 1, 300, KPXHAL_BOUNDARY_DATA);
    writer.Commit(1, 1, 200, KPXHAL_BOUNDARY_END_OF_SIDE);
    writer.Commit(0, 1, 100, KPXHAL_BOUNDARY_END_OF_PAGE);
    // A block after the end of the sheet is not this sheet's.
    writer.Commit(0, 2, 100, KPXHAL_BOUNDARY_DATA);
  }
  std::vector<PoolBlock> seen;
  std::vector<std::vector<std::uint8_t>> data;
  // Starts at a value that is no boundary, so the later check shows that TakeBlocks stored one.
  LONG last = -1;
  std::string error;
  ASSERT_TRUE(pool.TakeBlocks(
      [&](const PoolBlock& block) {
        seen.push_back(block);
        // The bytes are copied inside the callback because the block is freed once it has been
        // taken; the checks below read this copy.
        data.emplace_back(block.data.begin(), block.data.end());
        return true;
      },
      last, &error))
      << error;
  ASSERT_EQ(seen.size(), 3u);
  // The boundary is that of the third block. The fourth one, already committed for page 2, neither
  // reaches the callback nor changes this value.
  EXPECT_EQ(last, KPXHAL_BOUNDARY_END_OF_PAGE);
  EXPECT_EQ(seen[0].boundary, KPXHAL_BOUNDARY_DATA);
  EXPECT_EQ(seen[1].info.side, Side::Back);
  EXPECT_EQ(seen[1].boundary, KPXHAL_BOUNDARY_END_OF_SIDE);
  EXPECT_EQ(data[0].size(), 300u);
  EXPECT_EQ(data[1].front(), 1 * 16 + 8);
  EXPECT_EQ(seen[2].info.page, 1u);
  EXPECT_EQ(seen[0].info.width, 100u);
  EXPECT_EQ(seen[0].info.bitsPerPixel, 8u);
  EXPECT_EQ(seen[0].info.dpiX, 300u);

  // The blocks taken are free again; the next sheet starts at block 0.
  Writer again(pool);
  LONG status = -1;
  // The status is read through the pool's own payload object, so it shows what TakeBlocks left in
  // the buffer: 0, a free block.
  ASSERT_EQ(pool.Payload()->SelectBlock(0), S_OK);
  ASSERT_EQ(pool.Payload()->GetBlockStatus(&status), S_OK);
  EXPECT_EQ(status, 0);
}

TEST_F(HostObjects, StopsAtTheFirstFreeBlockAndOnAFormatItCannotWrite) {
  RasterPool pool;
  ASSERT_EQ(pool.Create(4096, 4), S_OK);
  std::string error;
  LONG last = -1;
  int calls = 0;
  // The comma expression counts the call and returns true to go on. An empty pool is a success
  // with no calls and boundary 0, not an error.
  ASSERT_TRUE(pool.TakeBlocks([&](const PoolBlock&) { return ++calls, true; }, last, &error));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(last, 0);

  {
    Writer writer(pool);
    writer.Commit(0, 1, 100, KPXHAL_BOUNDARY_DATA, false);
    writer.descriptor->put_BitsPerPixel(12);
    // The status is set again after the change, keeping Commit's order of description first and
    // status last.
    writer.blocks->SetBlockStatus(KPXHAL_BOUNDARY_DATA);
  }
  // The block's description was changed to 12 bits per pixel.
  EXPECT_FALSE(pool.TakeBlocks([&](const PoolBlock&) { return true; }, last, &error));
  EXPECT_EQ(error, "the block metadata gives 12 bits per pixel, which this program cannot write");

  // A block that carries the driver's error is not image data.
  {
    Writer writer(pool);
    // This overwrites block 0, the one just refused, and moves on to block 1. The error code and
    // the end-of-job status below therefore land on block 1, which gets no image data.
    writer.Commit(0, 1, 100, KPXHAL_BOUNDARY_DATA);
    writer.descriptor->put_ErrorCode(69);
    writer.blocks->SetBlockStatus(KPXHAL_BOUNDARY_END_OF_JOB);
  }
  calls = 0;
  ASSERT_TRUE(pool.TakeBlocks([&](const PoolBlock&) { return ++calls, true; }, last, &error)) << error;
  // Only block 0 reaches the callback. Block 1 still ends the run, supplies the last boundary and
  // is freed like an image block.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, KPXHAL_BOUNDARY_END_OF_JOB);
  LONG status = -1;
  ASSERT_EQ(pool.Payload()->SelectBlock(1), S_OK);
  ASSERT_EQ(pool.Payload()->GetBlockStatus(&status), S_OK);
  EXPECT_EQ(status, 0);
}

TEST_F(HostObjects, DescriptorNumbersMapToTheFormatNames) {
  CComPtr<IRasterBlockDescriptor> d;
  ASSERT_EQ(d.CoCreateInstance(CLSID_RasterBlockDescriptor, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  d->put_Side(1);
  d->put_Page(4);
  d->put_Compression(0);
  d->put_Width(10);
  d->put_Length(5);
  d->put_BitsPerPixel(24);
  d->put_BytesPerLine(30);
  d->put_PixelGender(1);
  d->put_LineOrder(0);
  d->put_BitOrder(0);
  d->put_Pixels(1);
  d->put_Interleave(0);
  d->put_ResolutionX(-1);
  std::string error;
  std::optional<BlockInfo> info = BlockInfoFromDescriptor(d, &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->side, Side::Back);
  EXPECT_EQ(info->page, 4u);
  EXPECT_TRUE(info->bgr);
  EXPECT_TRUE(info->whiteIsZero);
  // A resolution of -1 is not an error; it comes out as 0.
  EXPECT_EQ(info->dpiX, 0u);

  d->put_Compression(1);
  info = BlockInfoFromDescriptor(d, &error);
  ASSERT_TRUE(info) << error;
  EXPECT_TRUE(info->jpeg);

  // Each case spoils one field of an otherwise valid description through a pointer to its setter,
  // so the expected message can only come from that field.
  struct Case {
    HRESULT (IRasterBlockDescriptor::*put)(LONG);
    LONG value;
    const char* error;
  };
  const Case cases[] = {
      {&IRasterBlockDescriptor::put_Side, 2, "the block metadata names no side"},
      {&IRasterBlockDescriptor::put_Page, -1, "the block metadata names no sheet"},
      {&IRasterBlockDescriptor::put_Compression, 2,
       "the block metadata gives a compression this program cannot write (Group4)"},
      {&IRasterBlockDescriptor::put_LineOrder, 1,
       "the block metadata gives a line order this program cannot write (BottomUp)"},
      {&IRasterBlockDescriptor::put_Interleave, 7,
       "the block metadata gives an interleave this program cannot write (unknown 7)"},
  };
  // Back to the uncompressed value, so that the base description differs from each case in one
  // field only.
  d->put_Compression(0);
  for (const Case& c : cases) {
    CComPtr<IRasterBlockDescriptor> copy;
    ASSERT_EQ(copy.CoCreateInstance(CLSID_RasterBlockDescriptor, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    // A fresh copy per case keeps one case's bad value out of the next.
    ASSERT_EQ(copy->CopyFrom(d), S_OK);
    ((*copy).*c.put)(c.value);
    EXPECT_FALSE(BlockInfoFromDescriptor(copy, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(HostObjects, TheJobIsCancelledBySignalOrByCancel) {
  // The job watches this flag through a pointer, so the flag is declared first and outlives the
  // job.
  std::atomic<bool> signal{false};
  CComPtr<IKPXJob> job = HostJob::Make(&signal);
  ASSERT_TRUE(job);
  // Starting from the opposite value proves that the call wrote its result.
  VARIANT_BOOL cancelled = VARIANT_TRUE;
  ASSERT_EQ(job->get_Cancelled(&cancelled), S_OK);
  EXPECT_EQ(cancelled, VARIANT_FALSE);
  signal = true;
  job->get_Cancelled(&cancelled);
  EXPECT_EQ(cancelled, VARIANT_TRUE);

  // With no signal to watch, Cancel is the only way to cancel the job, and a null result pointer
  // is answered with E_POINTER.
  CComPtr<IKPXJob> other = HostJob::Make(nullptr);
  other->get_Cancelled(&cancelled);
  EXPECT_EQ(cancelled, VARIANT_FALSE);
  other->Cancel();
  other->get_Cancelled(&cancelled);
  EXPECT_EQ(cancelled, VARIANT_TRUE);
  EXPECT_EQ(other->get_Cancelled(nullptr), E_POINTER);
}

TEST(OperationDocument, NamesTheLastDriverError) {
  EXPECT_EQ(LastOperationError(L"").code, 0u);
  EXPECT_EQ(LastOperationError(L"<Operation/>").code, 0u);
  // Three results: one without an error code, one with 5, one with 69. The last code wins and
  // brings the description of its own Result; documents without a code give 0.
  const OperationError error = LastOperationError(
      L"<Operation><Result><Address/></Result><Result><ErrorCode>5</ErrorCode></Result>"
      L"<Result><ErrorCode>69</ErrorCode><Description>No paper</Description></Result></Operation>");
  EXPECT_EQ(error.code, 69u);
  EXPECT_EQ(error.description, "No paper");
  EXPECT_EQ(HalResultText(170), "the scanner is busy: another program is using it (170)");
  // A code without a text of its own is shown in hexadecimal.
  EXPECT_EQ(HalResultText(E_ABORT), "error 0x80004004");
}

}  // namespace
}  // namespace fvscan
