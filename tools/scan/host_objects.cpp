/*
 * Implements what the host puts before the in-process HAL: a job object that can be asked whether
 * it was cancelled, and a raster pool that Produce fills and TakeBlocks empties.
 * RasterPool::Create allocates the blocks and learns the name and size of their shared buffer.
 * TakeBlocks selects the blocks one after another, turns the descriptor's numbers into a
 * BlockInfo, maps the bytes for the callback and frees the block. The descriptor speaks for the
 * selected block, so selecting comes before every question about it.
 */
#include "tools/scan/host_objects.h"

#include "pal/base/utf.h"

namespace fvscan {
namespace {

// The names the driver's metadata gives for the descriptor's numbers.
std::wstring Named(LONG value, std::initializer_list<const wchar_t*> names) {
  // A number beyond the list becomes text instead of an error here: for the sides, 1 gives "Back"
  // and 3 gives "unknown 3". Judging the text is left to BlockInfoFromFields.
  if (value < 0 || static_cast<std::size_t>(value) >= names.size()) return L"unknown " + std::to_wstring(value);
  return names.begin()[value];
}

std::optional<std::uint32_t> Count(LONG value) {
  // Zero remains a value; only a negative number means that there is none.
  return value < 0 ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
}

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

// The new object's reference goes straight into `job`, which owns it. A failed creation is not
// reported separately: callers test the returned pointer for null.
CComPtr<IKPXJob> HostJob::Make(const std::atomic<bool>* cancel) {
  CComPtr<IKPXJob> job;
  pal::com::ComObject<HostJob>::create(nullptr, pal::com::uuid_of<IKPXJob>(), reinterpret_cast<void**>(&job), cancel);
  return job;
}

HRESULT HostJob::get_Name(BSTR* pstrName) {
  if (!pstrName) return E_POINTER;
  *pstrName = SysAllocString(L"fv-scan");
  // The string belongs to the caller, who frees it with SysFreeString.
  return *pstrName ? S_OK : E_OUTOFMEMORY;
}

HRESULT HostJob::get_State(LONG* plState) {
  if (!plState) return E_POINTER;
  // Being cancelled outranks being started, so a job that was started and then cancelled answers
  // 2. Asking get_Cancelled makes the outside signal count here too.
  VARIANT_BOOL cancelled = VARIANT_FALSE;
  get_Cancelled(&cancelled);
  *plState = cancelled ? 2 : m_started ? 1 : 0;
  return S_OK;
}

HRESULT HostJob::Start() {
  m_started = true;
  return S_OK;
}

HRESULT HostJob::Cancel() {
  m_cancelled = true;
  return S_OK;
}

HRESULT HostJob::get_SheetCount(LONG* plSheets) {
  if (!plSheets) return E_POINTER;
  *plSheets = m_sheets;
  return S_OK;
}

HRESULT HostJob::put_SheetCount(LONG lSheets) {
  m_sheets = lSheets;
  return S_OK;
}

HRESULT HostJob::get_Cancelled(VARIANT_BOOL* pbCancelled) {
  if (!pbCancelled) return E_POINTER;
  // Either source is enough. The signal is read anew at each question, so setting it reaches the
  // module without a call to this object.
  const bool cancelled = m_cancelled || (m_signal && m_signal->load());
  *pbCancelled = cancelled ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

std::optional<BlockInfo> BlockInfoFromDescriptor(IRasterBlockDescriptor* d, std::string* error) {
  // A getter that succeeds without writing its number leaves -1, which Count turns into no value
  // and Named into "unknown -1".
  LONG side = -1, page = -1, compression = -1, width = -1, length = -1, dpiX = -1, dpiY = -1, bits = -1,
       bytesPerLine = -1, gender = -1, lineOrder = -1, bitOrder = -1, pixels = -1, interleave = -1;
  const HRESULT results[] = {d->get_Side(&side),           d->get_Page(&page),
                             d->get_Compression(&compression), d->get_Width(&width),
                             d->get_Length(&length),       d->get_ResolutionX(&dpiX),
                             d->get_ResolutionY(&dpiY),    d->get_BitsPerPixel(&bits),
                             d->get_BytesPerLine(&bytesPerLine), d->get_PixelGender(&gender),
                             d->get_LineOrder(&lineOrder), d->get_BitOrder(&bitOrder),
                             d->get_Pixels(&pixels),       d->get_Interleave(&interleave)};
  for (HRESULT hr : results) {
    if (FAILED(hr)) {
      *error = "cannot read a raster block's description (" + HresultText(hr) + ")";
      return std::nullopt;
    }
  }
  BlockFields fields;
  fields.side = Named(side, {L"Front", L"Back", L"Both"});
  fields.page = Count(page);
  fields.compression = Named(compression, {L"None", L"JPG", L"Group4"});
  fields.width = Count(width);
  fields.length = Count(length);
  fields.dpiX = Count(dpiX);
  fields.dpiY = Count(dpiY);
  fields.bitsPerPixel = Count(bits);
  fields.bytesPerLine = Count(bytesPerLine);
  fields.pixelGender = Named(gender, {L"BlackIsZero", L"WhiteIsZero"});
  fields.lineOrder = Named(lineOrder, {L"TopDown", L"BottomUp"});
  fields.bitOrder = Named(bitOrder, {L"MSBFirst", L"LSBFirst"});
  fields.pixels = Named(pixels, {L"RGB", L"BGR", L"SingleChannel"});
  fields.interleave = Named(interleave, {L"Pixel", L"Line"});
  return BlockInfoFromFields(fields, error);
}

// Name and size are filled last, so BufferName and BufferSize are meaningful only after Create
// succeeded.
HRESULT RasterPool::Create(LONGLONG blockSize, LONG count) {
  HRESULT hr = m_pool.CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  hr = m_pool->AllocateBlocks(blockSize, count);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> object;
  hr = m_pool->GetBuffer(&object);
  if (FAILED(hr)) return hr;
  CComQIPtr<IVBuffer> buffer(object);
  if (!buffer) return E_NOINTERFACE;
  CComBSTR name;
  hr = buffer->GetName(&name);
  if (FAILED(hr)) return hr;
  m_name.assign(name.view());
  return buffer->GetSize(&m_size);
}

// Without a pool or a document this is an empty string, which LastOperationError reads as code 0.
std::wstring RasterPool::MetaData() const {
  CComQIPtr<IRasterBlockDescriptor> descriptor(m_pool.p);
  CComBSTR xml;
  if (descriptor) descriptor->GetMetaData(&xml);
  return std::wstring(xml.view());
}

bool RasterPool::TakeBlocks(const std::function<bool(const PoolBlock&)>& take, LONG& last, std::string* error) {
  last = 0;
  CComQIPtr<IRasterBlockDescriptor> descriptor(m_pool.p);
  LONG count = 0;
  HRESULT hr = descriptor ? m_pool->GetBlockCount(&count) : E_NOINTERFACE;
  // Captures `hr` by reference, so the message shows the code of the call that failed last; each
  // check below assigns it first.
  auto failed = [&](const char* what) {
    *error = std::string("the raster pool failed to ") + what + " (" + HresultText(hr) + ")";
    return false;
  };
  if (FAILED(hr)) return failed("count its blocks");
  for (LONG index = 0; index < count; ++index) {
    if (FAILED(hr = m_pool->SelectBlock(index))) return failed("select a block");
    LONG status = 0;
    if (FAILED(hr = m_pool->GetBlockStatus(&status))) return failed("give a block's status");
    // Status 0 marks a free block, and the blocks behind it are not looked at.
    if (status == 0) break;
    ULONGLONG filled = 0;
    if (FAILED(hr = m_pool->GetFilledSize(&filled))) return failed("give a block's filled size");
    // A block that carries the driver's error ends the read; the error is in
    // the read's Operation document, not in the block.
    LONG errorCode = 0;
    if (FAILED(hr = descriptor->get_ErrorCode(&errorCode))) return failed("give a block's error code");
    if (errorCode != 0) {
      // The block's status still goes into `last` and the method answers true, so the caller
      // learns of the driver's error from the result of Produce and its metadata.
      if (FAILED(hr = m_pool->ReleaseBlock())) return failed("free a block");
      last = status;
      break;
    }
    PoolBlock block;
    block.boundary = status;
    const std::optional<BlockInfo> info = BlockInfoFromDescriptor(descriptor, error);
    if (!info) return false;
    block.info = *info;
    BYTE* view = nullptr;
    // An empty block is not mapped but still handed over with an empty span, because its boundary
    // may end a page or the job.
    if (filled > 0) {
      if (FAILED(hr = m_pool->MapBlock(0, filled, &view)) || !view) return failed("map a block");
      block.data = std::span<const std::uint8_t>(view, static_cast<std::size_t>(filled));
    }
    // The span points into the mapping, which is gone right after this call, so `take` must copy
    // what it wants to keep. The block is freed even when it answers false.
    const bool more = take(block);
    if (view) m_pool->UnmapBlock(view);
    if (FAILED(hr = m_pool->ReleaseBlock())) return failed("free a block");
    last = status;
    // Statuses 1, 1 and 3 would mean three blocks taken and `last` at 3; blocks after that wait
    // for another call.
    if (!more || status >= 3) break;
  }
  return true;
}

}  // namespace fvscan
