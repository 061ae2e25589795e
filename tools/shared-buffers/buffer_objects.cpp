/*
 * Implements COM objects that share raster data between processes through named file mappings.
 * VBuffer owns one mapping, created or opened by name, and the views made of it. RasterBlocks lays
 * a pool over such a buffer: a PoolHeader, one BlockRecord per block, then the block data from
 * dataOffset on. One side calls AllocateBlocks, the other opens the buffer by its name and passes
 * it to AttachBuffer; both end in UsePool, which checks the layout before taking it over. After
 * that a current index selects the record and the data that the block calls work on, and
 * DescriptorProperties reads and writes its fields through values().
 */
#include "tools/shared-buffers/buffer_objects.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>

#include "pal/shm/shm.h"

namespace fvbuf {

namespace {

// The fallback covers a call that failed without setting an error. Callers set the last error to 0
// beforehand, so that an older one is not reported.
HRESULT last_error_result(HRESULT fallback) {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : fallback;
}

// offset + size, or false when it passes `limit` (or wraps).
bool inside(ULONGLONG offset, ULONGLONG size, ULONGLONG limit) { return offset <= limit && size <= limit - offset; }

// With unit 65536, 65536 stays as it is and 65537 becomes 131072.
constexpr ULONGLONG round_up(ULONGLONG value, ULONGLONG unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

// One count for the module: the objects here lock it in their constructors and unlock it in their
// destructors.
pal::com::ModuleLocks& Locks() {
  static pal::com::ModuleLocks locks;
  return locks;
}

// ---------------------------------------------------------------------------
// Descriptor properties.

HRESULT DescriptorProperties::Get(int field, LONG* value) {
  // `field` indexes values(), so it must lie in 0 to kDescriptorFieldCount - 1. What values()
  // points at is up to the derived class; for RasterBlocks it is the current block's record, and
  // null without a pool.
  if (!value) return E_POINTER;
  LONG* v = values();
  if (!v) return E_UNEXPECTED;
  *value = v[field];
  return S_OK;
}

HRESULT DescriptorProperties::Put(int field, LONG value) {
  LONG* v = values();
  if (!v) return E_UNEXPECTED;
  v[field] = value;
  return S_OK;
}

HRESULT DescriptorProperties::CopyFrom(IRasterBlockDescriptor* other) {
  if (!other) return E_POINTER;
  using Getter = HRESULT (IRasterBlockDescriptor::*)(LONG*);
  // The position in this table is the field's index in values(), so the order has to match the
  // field numbering that Get and Put use.
  static constexpr Getter kGetters[kDescriptorFieldCount] = {
      &IRasterBlockDescriptor::get_Compression,   &IRasterBlockDescriptor::get_Pixels,
      &IRasterBlockDescriptor::get_Interleave,    &IRasterBlockDescriptor::get_Alignment,
      &IRasterBlockDescriptor::get_LineOrder,     &IRasterBlockDescriptor::get_PixelOrder,
      &IRasterBlockDescriptor::get_PixelGender,   &IRasterBlockDescriptor::get_BitOrder,
      &IRasterBlockDescriptor::get_BytesPerLine,  &IRasterBlockDescriptor::get_Page,
      &IRasterBlockDescriptor::get_Image,         &IRasterBlockDescriptor::get_Side,
      &IRasterBlockDescriptor::get_LineOffset,    &IRasterBlockDescriptor::get_NumberOfLines,
      &IRasterBlockDescriptor::get_Left,          &IRasterBlockDescriptor::get_Top,
      &IRasterBlockDescriptor::get_Width,         &IRasterBlockDescriptor::get_Length,
      &IRasterBlockDescriptor::get_ResolutionX,   &IRasterBlockDescriptor::get_ResolutionY,
      &IRasterBlockDescriptor::get_ErrorCode,     &IRasterBlockDescriptor::get_Boundary,
      &IRasterBlockDescriptor::get_BitsPerPixel,  &IRasterBlockDescriptor::get_LinesPerSide,
      &IRasterBlockDescriptor::get_SideOrder,
  };
  // Everything is fetched from `other` before anything here changes, so a getter that fails
  // halfway leaves the old values and metadata in place.
  std::array<LONG, kDescriptorFieldCount> copied{};
  for (int i = 0; i < kDescriptorFieldCount; ++i) {
    if (HRESULT hr = (other->*kGetters[i])(&copied[i]); FAILED(hr)) return hr;
  }
  BSTR text = nullptr;
  if (HRESULT hr = other->GetMetaData(&text); FAILED(hr)) return hr;
  LONG* v = values();
  if (!v) {
    SysFreeString(text);
    return E_UNEXPECTED;
  }
  std::memcpy(v, copied.data(), sizeof(LONG) * copied.size());
  // The length comes from the BSTR and not from a terminator, so embedded zeros survive; a null
  // BSTR counts as empty text.
  metaData_.assign(text ? text : L"", text ? SysStringLen(text) : 0);
  SysFreeString(text);
  return S_OK;
}

// The text is kept in this object, not in the block record: it does not change with SelectBlock,
// and another process attached to the pool does not see it.
HRESULT DescriptorProperties::SetMetaData(BSTR xml) {
  metaData_.assign(xml ? xml : L"", xml ? SysStringLen(xml) : 0);
  return S_OK;
}

HRESULT DescriptorProperties::GetMetaData(BSTR* xml) {
  // The caller owns the returned BSTR and frees it with SysFreeString.
  if (!xml) return E_POINTER;
  *xml = SysAllocStringLen(metaData_.data(), static_cast<UINT>(metaData_.size()));
  return *xml ? S_OK : E_OUTOFMEMORY;
}

RasterBlockDescriptor::RasterBlockDescriptor() { Locks().Lock(); }
RasterBlockDescriptor::~RasterBlockDescriptor() { Locks().Unlock(); }

// ---------------------------------------------------------------------------
// VBuffer.

VBuffer::VBuffer() { Locks().Lock(); }

VBuffer::~VBuffer() {
  Close();
  Locks().Unlock();
}

// Views still held by callers become invalid here. PutName and Create call this with lock_ already
// held, so it does not take the lock itself.
void VBuffer::Close() {
  for (auto& [pointer, base] : views_) UnmapViewOfFile(base);
  views_.clear();
  if (mapping_) CloseHandle(mapping_);
  mapping_ = nullptr;
  name_.clear();
  size_ = 0;
}

HRESULT VBuffer::GetName(BSTR* name) {
  if (!name) return E_POINTER;
  std::lock_guard guard(lock_);
  *name = nullptr;
  if (!mapping_) return E_UNEXPECTED;
  *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT VBuffer::PutName(BSTR name) {
  if (!name || !*name) return E_INVALIDARG;
  std::lock_guard guard(lock_);
  // The old mapping goes before the new one is tried, so a name that cannot be opened leaves the
  // object without a mapping.
  Close();
  SetLastError(0);
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
  if (!mapping) return last_error_result(E_FAIL);
  pal::FileMappingInfo info;
  if (!pal::file_mapping_info(mapping, info)) {
    CloseHandle(mapping);
    return last_error_result(E_FAIL);
  }
  mapping_ = mapping;
  name_.assign(name, SysStringLen(name));
  // The size comes from the mapping itself, and MapView checks its ranges against it.
  size_ = info.size;
  return S_OK;
}

HRESULT VBuffer::Create(ULONGLONG size, BSTR name) {
  if (size == 0) return E_INVALIDARG;
  // A name of this process alone: the pid, a counter of the process and the
  // caller's name, so that buffers that several processes create under one
  // name ("Meta") never meet. A name left by a dead process of the same id is
  // passed over.
  static std::atomic<std::uint32_t> counter{0};
  const std::wstring given = name ? std::wstring(name, SysStringLen(name)) : std::wstring();
  std::lock_guard guard(lock_);
  Close();
  for (int attempt = 0; attempt < 16; ++attempt) {
    // With pid 4242 and the first count, "Meta" becomes "FVBUF-4242-1-Meta". The other process
    // needs this full name, which GetName returns.
    const std::wstring unique =
        L"FVBUF-" + std::to_wstring(getpid()) + L"-" + std::to_wstring(++counter) + L"-" + given;
    SetLastError(0);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), unique.c_str());
    if (!mapping) return last_error_result(E_OUTOFMEMORY);
    // CreateFileMappingW succeeds on an existing name and returns that mapping, so the last error
    // alone tells the two apart. The next attempt has a higher count and thus another name.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mapping);
      continue;
    }
    mapping_ = mapping;
    name_ = unique;
    size_ = size;
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
}

HRESULT VBuffer::IsCreatedBy(DWORD pid) {
  std::lock_guard guard(lock_);
  if (!mapping_) return E_UNEXPECTED;
  // S_FALSE is a success code too, so callers have to compare with S_OK; SUCCEEDED does not tell
  // the answers apart.
  return pal::is_mapping_creator(mapping_, pid) ? S_OK : S_FALSE;
}

HRESULT VBuffer::MapView(ULONGLONG offset, ULONGLONG size, BYTE** view) {
  if (!view) return E_POINTER;
  *view = nullptr;
  std::lock_guard guard(lock_);
  if (!mapping_) return E_UNEXPECTED;
  // Size 0 asks for everything from offset to the end, which must leave at least one byte.
  if (size == 0) {
    if (offset >= size_) return E_INVALIDARG;
    size = size_ - offset;
  }
  if (!inside(offset, size, size_) || size > std::numeric_limits<SIZE_T>::max()) return E_INVALIDARG;
  // A view can start only at a multiple of the granularity, so the mapping begins earlier and the
  // caller's pointer is moved forward. If the granularity is 65536, offset 70000 gives start 65536
  // and lead 4464.
  const ULONGLONG start = offset - offset % pal::kAllocationGranularity;
  const ULONGLONG lead = offset - start;
  SetLastError(0);
  void* base = MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start), static_cast<SIZE_T>(lead + size));
  if (!base) return last_error_result(E_OUTOFMEMORY);
  BYTE* pointer = static_cast<BYTE*>(base) + lead;
  // UnmapViewOfFile needs the base, while the caller knows just the shifted pointer; UnmapView
  // looks the base up here.
  views_[pointer] = base;
  *view = pointer;
  return S_OK;
}

HRESULT VBuffer::UnmapView(BYTE* view) {
  std::lock_guard guard(lock_);
  // Takes exactly a pointer that MapView returned; one inside the view, or one already unmapped,
  // is refused.
  auto it = views_.find(view);
  if (it == views_.end()) return E_INVALIDARG;
  UnmapViewOfFile(it->second);
  views_.erase(it);
  return S_OK;
}

HRESULT VBuffer::GetSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  std::lock_guard guard(lock_);
  *size = size_;
  return mapping_ ? S_OK : E_UNEXPECTED;
}

// ---------------------------------------------------------------------------
// RasterBlocks.

RasterBlocks::RasterBlocks() { Locks().Lock(); }

RasterBlocks::~RasterBlocks() {
  Detach();
  Locks().Unlock();
}

void RasterBlocks::Detach() {
  if (buffer_) {
    // The view goes before the reference, since Release may destroy the buffer.
    if (header_) buffer_->UnmapView(header_);
    buffer_->Release();
  }
  buffer_ = nullptr;
  header_ = nullptr;
  count_ = 0;
  blockSize_ = 0;
  dataOffset_ = 0;
  current_ = 0;
}

HRESULT RasterBlocks::UsePool(IVBuffer* buffer, bool fresh) {
  ULONGLONG size = 0;
  if (HRESULT hr = buffer->GetSize(&size); FAILED(hr)) return hr;
  if (size < sizeof(PoolHeader)) return E_INVALIDARG;
  // The layout is read once and kept here, so that the other process cannot
  // move the blocks under this one; it must fit the buffer.
  BYTE* first = nullptr;
  if (HRESULT hr = buffer->MapView(0, sizeof(PoolHeader), &first); FAILED(hr)) return hr;
  PoolHeader header;
  std::memcpy(&header, first, sizeof header);
  buffer->UnmapView(first);
  const ULONGLONG records = sizeof(PoolHeader) + static_cast<ULONGLONG>(header.blockCount) * sizeof(BlockRecord);
  // The order of the tests matters: blockCount is known to be above 0 before it divides. Dividing
  // the space avoids a product that could wrap: 1000000 bytes with dataOffset 65536 and 4 blocks
  // allow a blockSize of up to 233616. The minimum keeps the subtraction from wrapping when
  // dataOffset lies past the end.
  const bool sound = header.magic == kPoolMagic && header.version == kPoolVersion && header.blockCount > 0 &&
                     header.blockCount <= kMaxBlocks && header.blockSize > 0 && header.dataOffset >= records &&
                     header.blockSize <= (size - std::min<ULONGLONG>(size, header.dataOffset)) / header.blockCount &&
                     header.dataOffset < size;
  // A bad layout is an internal failure in a pool just written by AllocateBlocks, but a bad
  // argument in an attached one.
  if (!sound) return fresh ? E_UNEXPECTED : E_INVALIDARG;
  BYTE* view = nullptr;
  // Maps the header and the records for as long as the pool is in use; block data gets its own
  // views through MapBlock.
  if (HRESULT hr = buffer->MapView(0, header.dataOffset, &view); FAILED(hr)) return hr;
  // Before Detach, because the buffer may be the one already held, and Detach could release its
  // last reference. Failures above return earlier and leave the old pool in use.
  buffer->AddRef();
  Detach();
  buffer_ = buffer;
  header_ = view;
  count_ = header.blockCount;
  blockSize_ = header.blockSize;
  dataOffset_ = header.dataOffset;
  current_ = 0;
  return S_OK;
}

HRESULT RasterBlocks::AllocateBlocks(LONGLONG blockSize, LONG count) {
  if (blockSize <= 0 || count <= 0 || static_cast<ULONGLONG>(count) > kMaxBlocks) return E_INVALIDARG;
  const ULONGLONG records = sizeof(PoolHeader) + static_cast<ULONGLONG>(count) * sizeof(BlockRecord);
  // Starts the first block on a boundary where a view can begin.
  const ULONGLONG dataOffset = round_up(records, pal::kAllocationGranularity);
  const ULONGLONG block = static_cast<ULONGLONG>(blockSize);
  // Keeps the total at or below half the 64-bit range, so the sum and product below cannot wrap.
  if (block > (std::numeric_limits<ULONGLONG>::max() / 2 - dataOffset) / static_cast<ULONGLONG>(count))
    return E_INVALIDARG;
  const ULONGLONG total = dataOffset + block * static_cast<ULONGLONG>(count);

  CComPtr<IVBuffer> buffer;
  if (HRESULT hr = pal::com::ComObject<VBuffer>::create(nullptr, pal::com::uuid_of<IVBuffer>(),
                                                         reinterpret_cast<void**>(&buffer));
      FAILED(hr))
    return hr;
  CComBSTR name(L"RasterBlocks");
  if (HRESULT hr = buffer->Create(total, name); FAILED(hr)) return hr;
  BYTE* first = nullptr;
  if (HRESULT hr = buffer->MapView(0, sizeof(PoolHeader), &first); FAILED(hr)) return hr;
  // The block records are not written: a new mapping starts out as zeros, so status and filledSize
  // begin at 0.
  const PoolHeader header{kPoolMagic, kPoolVersion, static_cast<std::uint32_t>(count), 0, block, dataOffset};
  std::memcpy(first, &header, sizeof header);
  buffer->UnmapView(first);
  // UsePool takes its own reference; the one in `buffer` ends with this function.
  return UsePool(buffer, true);
}

HRESULT RasterBlocks::AttachBuffer(IVBuffer* buffer) {
  if (!buffer) return E_POINTER;
  return UsePool(buffer, false);
}

BlockRecord* RasterBlocks::Current() {
  if (!header_) return nullptr;
  // The cast comes before current_ is added, so the step is one BlockRecord and not one byte. The
  // pointer leads into shared memory and holds until Detach.
  return reinterpret_cast<BlockRecord*>(header_ + sizeof(PoolHeader)) + current_;
}

LONG* RasterBlocks::values() {
  BlockRecord* record = Current();
  return record ? record->values : nullptr;
}

HRESULT RasterBlocks::GetBlockCount(LONG* count) {
  // Succeeds without a pool too, unlike GetCurrentBlock.
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(count_);
  return S_OK;
}

HRESULT RasterBlocks::GetCurrentBlock(LONG* index) {
  if (!index) return E_POINTER;
  if (!header_) return E_UNEXPECTED;
  *index = static_cast<LONG>(current_);
  return S_OK;
}

HRESULT RasterBlocks::SelectBlock(LONG index) {
  if (!header_) return E_UNEXPECTED;
  // The negative test comes first, since the cast would turn -1 into a large unsigned number.
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return E_INVALIDARG;
  current_ = static_cast<std::uint32_t>(index);
  return S_OK;
}

HRESULT RasterBlocks::GetSessionStatus(LONG* status) {
  if (!status) return E_POINTER;
  if (!header_) return E_UNEXPECTED;
  *status = reinterpret_cast<PoolHeader*>(header_)->sessionStatus;
  return S_OK;
}

HRESULT RasterBlocks::SetSessionStatus(LONG status) {
  if (!header_) return E_UNEXPECTED;
  reinterpret_cast<PoolHeader*>(header_)->sessionStatus = status;
  return S_OK;
}

HRESULT RasterBlocks::GetBlockStatus(LONG* status) {
  if (!status) return E_POINTER;
  BlockRecord* record = Current();
  if (!record) return E_UNEXPECTED;
  *status = record->status;
  return S_OK;
}

HRESULT RasterBlocks::SetBlockStatus(LONG status) {
  BlockRecord* record = Current();
  if (!record) return E_UNEXPECTED;
  record->status = status;
  return S_OK;
}

HRESULT RasterBlocks::ReleaseBlock() {
  BlockRecord* record = Current();
  if (!record) return E_UNEXPECTED;
  // Marks the block as empty; its data bytes and descriptor values stay as they were.
  record->status = 0;
  record->filledSize = 0;
  return S_OK;
}

HRESULT RasterBlocks::GetBuffer(IUnknown** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = nullptr;
  if (!buffer_) return E_UNEXPECTED;
  // QueryInterface adds a reference, which the caller has to release.
  return buffer_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(buffer));
}

HRESULT RasterBlocks::FirstBlock() {
  if (!header_) return E_UNEXPECTED;
  current_ = 0;
  return S_OK;
}

HRESULT RasterBlocks::NextBlock() {
  if (!header_) return E_UNEXPECTED;
  // At the last block the index stays put: with 4 blocks and current_ 3, 3 + 1 reaches the count.
  // S_FALSE passes SUCCEEDED, so a loop has to test for S_OK.
  if (current_ + 1 >= count_) return S_FALSE;
  ++current_;
  return S_OK;
}

HRESULT RasterBlocks::MapBlock(ULONGLONG offset, ULONGLONG size, BYTE** view) {
  if (!view) return E_POINTER;
  *view = nullptr;
  if (!header_) return E_UNEXPECTED;
  // Checked against the block and not the buffer, so a view cannot reach into the neighbouring
  // block.
  if (size == 0 || !inside(offset, size, blockSize_)) return E_INVALIDARG;
  // With dataOffset_ 65536 and blocks of 100000 bytes, offset 10 in block 2 lies at 265546 in the
  // buffer.
  return buffer_->MapView(dataOffset_ + static_cast<ULONGLONG>(current_) * blockSize_ + offset, size, view);
}

HRESULT RasterBlocks::UnmapBlock(BYTE* view) {
  if (!buffer_) return E_UNEXPECTED;
  // buffer_ must still be the one MapBlock used, so unmap a block's views before switching to
  // another pool.
  return buffer_->UnmapView(view);
}

HRESULT RasterBlocks::GetBlockSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  if (!header_) return E_UNEXPECTED;
  *size = blockSize_;
  return S_OK;
}

HRESULT RasterBlocks::GetFilledSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  BlockRecord* record = Current();
  if (!record) return E_UNEXPECTED;
  // The other process writes it: never more than the block.
  *size = std::min<ULONGLONG>(record->filledSize, blockSize_);
  return S_OK;
}

HRESULT RasterBlocks::SetFilledSize(ULONGLONG size) {
  BlockRecord* record = Current();
  if (!record) return E_UNEXPECTED;
  // An oversized value is refused and the record keeps its former size.
  if (size > blockSize_) return E_INVALIDARG;
  record->filledSize = size;
  return S_OK;
}

HRESULT RasterBlocks::PutData(int part, const BYTE* data, LONG bytes) {
  // Null data is allowed with 0 bytes, which empties the part.
  if (bytes < 0 || (bytes > 0 && !data)) return E_INVALIDARG;
  try {
    // The bytes are copied into this object, not into the pool, so the caller may free its own at
    // once.
    data_[part].assign(data, data + bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT RasterBlocks::PutFrontData(const BYTE* data, LONG bytes) { return PutData(0, data, bytes); }
HRESULT RasterBlocks::PutBackData(const BYTE* data, LONG bytes) { return PutData(1, data, bytes); }

HRESULT RasterBlocks::GetData(LONG part, BYTE** data, LONG* bytes) {
  if (!data || !bytes) return E_POINTER;
  *data = nullptr;
  *bytes = 0;
  if (part != 0 && part != 1) return E_INVALIDARG;
  const std::vector<BYTE>& kept = data_[static_cast<std::size_t>(part)];
  // A part without data is no error: the caller gets S_OK with a null pointer and 0 bytes.
  if (kept.empty()) return S_OK;
  *data = static_cast<BYTE*>(CoTaskMemAlloc(kept.size()));
  if (!*data) return E_OUTOFMEMORY;
  // The caller gets its own copy and frees it with CoTaskMemFree.
  std::memcpy(*data, kept.data(), kept.size());
  *bytes = static_cast<LONG>(kept.size());
  return S_OK;
}

}  // namespace fvbuf
