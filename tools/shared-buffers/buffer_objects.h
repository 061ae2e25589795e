// The classes of the shared-buffer library (inside the library and its tests).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/shared-buffers/shared_buffers.h"

namespace fvbuf {

template <class Base>
using NoTypeInfo = pal::com::DispatchByTable<Base>;

// The values of a raster block descriptor, by property, in interface order.
enum DescriptorField : int {
  kCompression, kPixels, kInterleave, kAlignment, kLineOrder, kPixelOrder, kPixelGender, kBitOrder,
  kBytesPerLine, kPage, kImage, kSide, kLineOffset, kNumberOfLines, kLeft, kTop, kWidth, kLength,
  kResolutionX, kResolutionY, kErrorCode, kBoundary, kBitsPerPixel, kLinesPerSide, kSideOrder,
  kDescriptorFieldCount
};

// The 25 properties and CopyFrom over an array of values that the derived
// class locates (values(): null when it has none, answered E_UNEXPECTED), and
// the metadata text it keeps.
class DescriptorProperties : public IRasterBlockDescriptor {
 public:
#define FV_RBD_IMPL(Name)                                                     \
  HRESULT get_##Name(LONG* value) override { return Get(k##Name, value); }   \
  HRESULT put_##Name(LONG value) override { return Put(k##Name, value); }
  FV_RBD_IMPL(Compression)
  FV_RBD_IMPL(Pixels)
  FV_RBD_IMPL(Interleave)
  FV_RBD_IMPL(Alignment)
  FV_RBD_IMPL(LineOrder)
  FV_RBD_IMPL(PixelOrder)
  FV_RBD_IMPL(PixelGender)
  FV_RBD_IMPL(BitOrder)
  FV_RBD_IMPL(BytesPerLine)
  FV_RBD_IMPL(Page)
  FV_RBD_IMPL(Image)
  FV_RBD_IMPL(Side)
  FV_RBD_IMPL(LineOffset)
  FV_RBD_IMPL(NumberOfLines)
  FV_RBD_IMPL(Left)
  FV_RBD_IMPL(Top)
  FV_RBD_IMPL(Width)
  FV_RBD_IMPL(Length)
  FV_RBD_IMPL(ResolutionX)
  FV_RBD_IMPL(ResolutionY)
  FV_RBD_IMPL(ErrorCode)
  FV_RBD_IMPL(Boundary)
  FV_RBD_IMPL(BitsPerPixel)
  FV_RBD_IMPL(LinesPerSide)
  FV_RBD_IMPL(SideOrder)
#undef FV_RBD_IMPL

  HRESULT CopyFrom(IRasterBlockDescriptor* other) override;
  HRESULT SetMetaData(BSTR xml) override;
  HRESULT GetMetaData(BSTR* xml) override;

 protected:
  virtual LONG* values() = 0;
  std::wstring metaData_;

 private:
  HRESULT Get(int field, LONG* value);
  HRESULT Put(int field, LONG value);
};

class VBuffer : public NoTypeInfo<IVBuffer> {
 public:
  VBuffer();
  ~VBuffer();
  VBuffer(const VBuffer&) = delete;
  VBuffer& operator=(const VBuffer&) = delete;

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IVBuffer, INamedBuffer>(this, iid, out);
  }

  HRESULT GetName(BSTR* name) override;
  HRESULT PutName(BSTR name) override;
  HRESULT Create(ULONGLONG size, BSTR name) override;
  HRESULT IsCreatedBy(DWORD pid) override;
  HRESULT MapView(ULONGLONG offset, ULONGLONG size, BYTE** view) override;
  HRESULT UnmapView(BYTE* view) override;
  HRESULT GetSize(ULONGLONG* size) override;

 private:
  void Close();

  std::mutex lock_;
  HANDLE mapping_ = nullptr;
  std::wstring name_;
  ULONGLONG size_ = 0;
  std::map<BYTE*, void*> views_;  // pointer handed out -> base of its view
};

// The layout of a pool buffer: a header, one record per block, the blocks
// from dataOffset on (a multiple of the allocation granularity).
struct PoolHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t blockCount;
  std::int32_t sessionStatus;
  std::uint64_t blockSize;
  std::uint64_t dataOffset;
};
struct BlockRecord {
  std::int32_t status;
  std::int32_t reserved;
  std::uint64_t filledSize;
  std::int32_t values[kDescriptorFieldCount];
  std::int32_t pad;
};
inline constexpr std::uint32_t kPoolMagic = 0x42525646;  // "FVRB"
inline constexpr std::uint32_t kPoolVersion = 1;
inline constexpr std::uint32_t kMaxBlocks = 65536;

class RasterBlocks : public NoTypeInfo<IRasterBlocks>, public NoTypeInfo<DescriptorProperties> {
 public:
  RasterBlocks();
  ~RasterBlocks();
  RasterBlocks(const RasterBlocks&) = delete;
  RasterBlocks& operator=(const RasterBlocks&) = delete;

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IRasterBlocks, IRasterBlockDescriptor>(this, iid, out);
  }

  HRESULT AllocateBlocks(LONGLONG blockSize, LONG count) override;
  HRESULT GetBlockCount(LONG* count) override;
  HRESULT GetCurrentBlock(LONG* index) override;
  HRESULT SelectBlock(LONG index) override;
  HRESULT GetSessionStatus(LONG* status) override;
  HRESULT GetBlockStatus(LONG* status) override;
  HRESULT ReleaseBlock() override;
  HRESULT GetBuffer(IUnknown** buffer) override;
  HRESULT FirstBlock() override;
  HRESULT NextBlock() override;
  HRESULT MapBlock(ULONGLONG offset, ULONGLONG size, BYTE** view) override;
  HRESULT UnmapBlock(BYTE* view) override;
  HRESULT AttachBuffer(IVBuffer* buffer) override;
  HRESULT SetSessionStatus(LONG status) override;
  HRESULT GetBlockSize(ULONGLONG* size) override;
  HRESULT GetFilledSize(ULONGLONG* size) override;
  HRESULT PutFrontData(const BYTE* data, LONG bytes) override;
  HRESULT SetFilledSize(ULONGLONG size) override;
  HRESULT SetBlockStatus(LONG status) override;
  HRESULT PutBackData(const BYTE* data, LONG bytes) override;
  HRESULT GetData(LONG part, BYTE** data, LONG* bytes) override;

 protected:
  LONG* values() override;

 private:
  HRESULT UsePool(IVBuffer* buffer, bool fresh);
  void Detach();
  BlockRecord* Current();
  HRESULT PutData(int part, const BYTE* data, LONG bytes);

  IVBuffer* buffer_ = nullptr;
  BYTE* header_ = nullptr;  // view of [0, dataOffset)
  std::uint32_t count_ = 0;
  std::uint64_t blockSize_ = 0;
  std::uint64_t dataOffset_ = 0;
  std::uint32_t current_ = 0;
  std::array<std::vector<BYTE>, 2> data_;
};

class RasterBlockDescriptor : public NoTypeInfo<DescriptorProperties> {
 public:
  RasterBlockDescriptor();
  ~RasterBlockDescriptor();
  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IRasterBlockDescriptor>(this, iid, out);
  }

 protected:
  LONG* values() override { return values_.data(); }

 private:
  std::array<LONG, kDescriptorFieldCount> values_{};
};

// The library's count of live objects and server locks.
pal::com::ModuleLocks& Locks();

}  // namespace fvbuf
