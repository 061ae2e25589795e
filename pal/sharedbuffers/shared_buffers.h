// The shared-buffer classes of the scanning platform: VBuffer, a named
// shared-memory buffer; RasterBlocks, a pool of equal raster blocks kept in
// such a buffer; and RasterBlockDescriptor, the description of one raster
// block. Components create them through COM and include this header alone;
// the classes are served by our own in-process server (libfvsharedbuffers.so,
// built in tools/shared-buffers, which also registers them).
//
// The interfaces are dual; their own methods start at slot 7 (after IUnknown
// and IDispatch) and keep the slots that callers use by number:
//   IVBuffer                7 GetName, 8 PutName, 9 Create, 11 MapView,
//                           12 UnmapView, 13 GetSize
//   IRasterBlocks           7 AllocateBlocks, 14 GetBuffer, 15 FirstBlock,
//                           16 NextBlock, 17 MapBlock, 18 UnmapBlock,
//                           19 AttachBuffer, 20 SetSessionStatus,
//                           21 GetBlockSize, 22 GetFilledSize, 23 PutFrontData,
//                           24 SetFilledSize, 25 SetBlockStatus, 26 PutBackData
//   IRasterBlockDescriptor  7..50 the 22 properties (get, put), 51 CopyFrom,
//                           52..55 BitsPerPixel, LinesPerSide,
//                           56 SetMetaData, 57 GetMetaData, 58..59 SideOrder
//
// Shared memory. A buffer made with Create gets a name of its own
// ("FVBUF-<pid>-<n>-<given name>"), which GetName answers and other
// processes pass to PutName. Views may start anywhere: MapView maps from the
// allocation granularity below the offset and answers the byte asked for;
// UnmapView takes that pointer. A view must lie inside the buffer
// (E_INVALIDARG otherwise), so a buffer too small for what is written fails
// the MapView instead of faulting.
//
// Ownership. IsCreatedBy tells whether a process made the buffer, so that a
// service that opens a buffer by a client's name can check that the client
// made it; the platform layer lets only the buffer's user open it.
//
// The pool. AllocateBlocks makes a new buffer: a header page (block count,
// block size, session status, and per block its status, filled size and
// descriptor values), then the blocks. AttachBuffer uses an existing pool
// buffer (another process's AllocateBlocks); its header is checked against
// the buffer's size. One block is current: FirstBlock makes block 0 current,
// NextBlock the next one (S_FALSE after the last). The writer fills the
// current block through MapBlock, SetFilledSize and the descriptor, and
// commits it with SetBlockStatus (its boundary code, 1 to 6); a reader
// takes committed blocks in order and frees each with ReleaseBlock (status
// 0). The RasterBlocks object also answers IRasterBlockDescriptor for its
// current block; the descriptor values live in the shared header, the
// metadata text in the object.
#pragma once

#include "pal/com/com.h"

// The name part of a shared buffer, answered by the object that
// IRasterBlocks::GetBuffer returns.
struct INamedBuffer : IDispatch {
  virtual HRESULT GetName(BSTR* name) = 0;  // slot 7

 protected:
  ~INamedBuffer() = default;
};

struct IVBuffer : INamedBuffer {
  // Stands for the existing buffer of that name (made by Create in any
  // process of the same user); HRESULT_FROM_WIN32 of the open's error.
  virtual HRESULT PutName(BSTR name) = 0;  // 8
  // Makes a new buffer of `size` bytes (zeroed); its name starts from `name`.
  virtual HRESULT Create(ULONGLONG size, BSTR name) = 0;  // 9
  // S_OK when the process `pid` made the buffer (its id and start time
  // match the maker's), S_FALSE when another process made it.
  virtual HRESULT IsCreatedBy(DWORD pid) = 0;  // 10
  virtual HRESULT MapView(ULONGLONG offset, ULONGLONG size, BYTE** view) = 0;  // 11
  virtual HRESULT UnmapView(BYTE* view) = 0;  // 12
  virtual HRESULT GetSize(ULONGLONG* size) = 0;  // 13

 protected:
  ~IVBuffer() = default;
};

struct IRasterBlocks : IDispatch {
  // A new pool buffer of `count` blocks of `blockSize` bytes; block 0 current.
  virtual HRESULT AllocateBlocks(LONGLONG blockSize, LONG count) = 0;  // 7
  virtual HRESULT GetBlockCount(LONG* count) = 0;                      // 8
  virtual HRESULT GetCurrentBlock(LONG* index) = 0;                    // 9
  virtual HRESULT SelectBlock(LONG index) = 0;                         // 10
  virtual HRESULT GetSessionStatus(LONG* status) = 0;                  // 11
  virtual HRESULT GetBlockStatus(LONG* status) = 0;                    // 12
  // Frees the current block: status and filled size 0.
  virtual HRESULT ReleaseBlock() = 0;  // 13
  // The buffer object of the pool (answers INamedBuffer and IVBuffer).
  virtual HRESULT GetBuffer(IUnknown** buffer) = 0;  // 14
  virtual HRESULT FirstBlock() = 0;                  // 15
  virtual HRESULT NextBlock() = 0;                   // 16
  // A view of bytes [offset, offset + size) of the current block.
  virtual HRESULT MapBlock(ULONGLONG offset, ULONGLONG size, BYTE** view) = 0;  // 17
  virtual HRESULT UnmapBlock(BYTE* view) = 0;                                   // 18
  virtual HRESULT AttachBuffer(IVBuffer* buffer) = 0;                           // 19
  virtual HRESULT SetSessionStatus(LONG status) = 0;                            // 20
  virtual HRESULT GetBlockSize(ULONGLONG* size) = 0;                            // 21
  virtual HRESULT GetFilledSize(ULONGLONG* size) = 0;                           // 22
  // The two parts of a sheet's background data (front, back), kept by the
  // object until replaced.
  virtual HRESULT PutFrontData(const BYTE* data, LONG bytes) = 0;  // 23
  virtual HRESULT SetFilledSize(ULONGLONG size) = 0;               // 24
  virtual HRESULT SetBlockStatus(LONG status) = 0;                 // 25
  virtual HRESULT PutBackData(const BYTE* data, LONG bytes) = 0;   // 26
  // A copy of a data part (0 front, 1 back); *data is freed with
  // CoTaskMemFree and is null when the part is empty.
  virtual HRESULT GetData(LONG part, BYTE** data, LONG* bytes) = 0;  // 27

 protected:
  ~IRasterBlocks() = default;
};

#define FV_RBD_PROPERTY(Name)                         \
  virtual HRESULT get_##Name(LONG* value) = 0;        \
  virtual HRESULT put_##Name(LONG value) = 0

struct IRasterBlockDescriptor : IDispatch {
  FV_RBD_PROPERTY(Compression);    // 7, 8
  FV_RBD_PROPERTY(Pixels);         // 9, 10
  FV_RBD_PROPERTY(Interleave);     // 11, 12
  FV_RBD_PROPERTY(Alignment);      // 13, 14
  FV_RBD_PROPERTY(LineOrder);      // 15, 16
  FV_RBD_PROPERTY(PixelOrder);     // 17, 18
  FV_RBD_PROPERTY(PixelGender);    // 19, 20
  FV_RBD_PROPERTY(BitOrder);       // 21, 22
  FV_RBD_PROPERTY(BytesPerLine);   // 23, 24
  FV_RBD_PROPERTY(Page);           // 25, 26
  FV_RBD_PROPERTY(Image);          // 27, 28
  FV_RBD_PROPERTY(Side);           // 29, 30
  FV_RBD_PROPERTY(LineOffset);     // 31, 32
  FV_RBD_PROPERTY(NumberOfLines);  // 33, 34
  FV_RBD_PROPERTY(Left);           // 35, 36
  FV_RBD_PROPERTY(Top);            // 37, 38
  FV_RBD_PROPERTY(Width);          // 39, 40
  FV_RBD_PROPERTY(Length);         // 41, 42
  FV_RBD_PROPERTY(ResolutionX);    // 43, 44
  FV_RBD_PROPERTY(ResolutionY);    // 45, 46
  FV_RBD_PROPERTY(ErrorCode);      // 47, 48
  FV_RBD_PROPERTY(Boundary);       // 49, 50
  // Copies every value of `other` (the metadata text too).
  virtual HRESULT CopyFrom(IRasterBlockDescriptor* other) = 0;  // 51
  FV_RBD_PROPERTY(BitsPerPixel);  // 52, 53
  FV_RBD_PROPERTY(LinesPerSide);  // 54, 55
  // The metadata text of the block (for a host: the read's Operation XML).
  virtual HRESULT SetMetaData(BSTR xml) = 0;      // 56
  virtual HRESULT GetMetaData(BSTR* xml) = 0;     // 57
  FV_RBD_PROPERTY(SideOrder);  // 58, 59

 protected:
  ~IRasterBlockDescriptor() = default;
};

#undef FV_RBD_PROPERTY

FV_INTERFACE_ID(INamedBuffer, "{27A951DB-DDA0-4EC8-9CA7-B5A1D444897D}");
FV_INTERFACE_ID(IVBuffer, "{9CE93572-5035-42B7-8CA1-167896CFF395}");
FV_INTERFACE_ID(IRasterBlocks, "{2F15DFE8-4E39-42D9-9EEA-9B3E2811EF50}");
FV_INTERFACE_ID(IRasterBlockDescriptor, "{74C40AE0-274B-49AF-99BA-F3DFCC744A8D}");

inline constexpr CLSID CLSID_VBuffer = pal::com::make_guid(L"{C289EC9A-8AE8-4068-8DF3-D45BE383F8FD}");
inline constexpr CLSID CLSID_RasterBlocks = pal::com::make_guid(L"{8B4AE5ED-4BC2-4F21-8BCC-75B66F8F954F}");
inline constexpr CLSID CLSID_RasterBlockDescriptor = pal::com::make_guid(L"{1760550B-E0AB-45DD-89F8-CC018A39AB61}");
