// The shared-buffer classes: named buffers and their views, who made a
// buffer, the raster-block pool as a writer and a reader see it, the
// descriptors, and activation through the registry.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "pal/sync/sync.h"
#include "pal/testing/testing.h"
#include "tools/shared-buffers/buffer_objects.h"

namespace {

template <class T, class I>
CComPtr<I> Make() {
  CComPtr<I> out;
  EXPECT_EQ(pal::com::ComObject<T>::create(nullptr, pal::com::uuid_of<I>(), reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

CComPtr<IVBuffer> NewBuffer() { return Make<fvbuf::VBuffer, IVBuffer>(); }
CComPtr<IRasterBlocks> NewPool() { return Make<fvbuf::RasterBlocks, IRasterBlocks>(); }

std::wstring NameOf(INamedBuffer* buffer) {
  CComBSTR name;
  EXPECT_EQ(buffer->GetName(&name), S_OK);
  return name ? std::wstring(name.m_str) : std::wstring();
}

TEST(VBuffer, CreatedBuffersGetNamesOfTheirOwnAndShareMemoryByName) {
  CComPtr<IVBuffer> a = NewBuffer();
  CComPtr<IVBuffer> b = NewBuffer();
  ASSERT_EQ(a->Create(300000, CComBSTR(L"Meta")), S_OK);
  ASSERT_EQ(b->Create(4096, CComBSTR(L"Meta")), S_OK);
  const std::wstring name = NameOf(a);
  EXPECT_NE(name, NameOf(b));
  EXPECT_NE(name.find(L"Meta"), std::wstring::npos);
  EXPECT_NE(name.find(std::to_wstring(getpid())), std::wstring::npos);

  CComPtr<IVBuffer> opened = NewBuffer();
  ASSERT_EQ(opened->PutName(CComBSTR(name.c_str())), S_OK);
  ULONGLONG size = 0;
  EXPECT_EQ(opened->GetSize(&size), S_OK);
  EXPECT_EQ(size, 300000u);
  EXPECT_EQ(NameOf(opened), name);

  // Views may start anywhere and are unmapped by the pointer handed out.
  BYTE* w = nullptr;
  BYTE* r = nullptr;
  ASSERT_EQ(a->MapView(70001, 10, &w), S_OK);
  ASSERT_EQ(opened->MapView(70000, 0, &r), S_OK);  // 0: up to the end
  std::memcpy(w, "raster", 6);
  EXPECT_EQ(std::memcmp(r + 1, "raster", 6), 0);
  r[299999 - 70000] = 7;
  EXPECT_EQ(opened->UnmapView(r), S_OK);
  EXPECT_EQ(opened->UnmapView(r), E_INVALIDARG);
  EXPECT_EQ(a->UnmapView(w), S_OK);
  ASSERT_EQ(a->MapView(299999, 1, &w), S_OK);
  EXPECT_EQ(*w, 7);
  EXPECT_EQ(a->UnmapView(w), S_OK);
}

TEST(VBuffer, ViewsOutsideTheBufferAndMissingBuffersAreRefused) {
  CComPtr<IVBuffer> buffer = NewBuffer();
  BYTE* view = reinterpret_cast<BYTE*>(1);
  EXPECT_EQ(buffer->MapView(0, 1, &view), E_UNEXPECTED);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(buffer->PutName(CComBSTR(L"NoSuchBuffer")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(buffer->PutName(nullptr), E_INVALIDARG);
  EXPECT_EQ(buffer->Create(0, CComBSTR(L"x")), E_INVALIDARG);
  ASSERT_EQ(buffer->Create(1000, CComBSTR(L"Small")), S_OK);
  struct Case {
    ULONGLONG offset, size;
  };
  for (const Case& c : {Case{0, 1001}, Case{1000, 0}, Case{999, 2}, Case{1, ~0ull}, Case{~0ull, 1}}) {
    EXPECT_EQ(buffer->MapView(c.offset, c.size, &view), E_INVALIDARG) << c.offset << "+" << c.size;
    EXPECT_EQ(view, nullptr);
  }
  EXPECT_EQ(buffer->MapView(0, 1000, &view), S_OK);
  EXPECT_EQ(buffer->UnmapView(view), S_OK);
}

// Makes a buffer named "Theirs", sets the event args[0] and waits to be ended.
FV_TEST_CHILD(make_buffer) {
  CComPtr<IVBuffer> buffer = NewBuffer();
  if (buffer->Create(4096, CComBSTR(L"Theirs")) != S_OK) return 2;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, pal::from_utf8(args.at(0)).c_str());
  if (!ready || !SetEvent(ready)) return 3;
  sleep(60);
  return 0;
}

TEST(VBuffer, TheMakerOfABufferIsKnown) {
  CComPtr<IVBuffer> own = NewBuffer();
  ASSERT_EQ(own->Create(4096, CComBSTR(L"Mine")), S_OK);
  EXPECT_EQ(own->IsCreatedBy(static_cast<DWORD>(getpid())), S_OK);
  EXPECT_EQ(own->IsCreatedBy(static_cast<DWORD>(getppid())), S_FALSE);

  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"Local\\buffer-made");
  const pid_t child = fvtest::spawn_child("make_buffer", {"Local\\buffer-made"});
  ASSERT_GT(child, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  CComPtr<IVBuffer> theirs = NewBuffer();
  const std::wstring name = L"FVBUF-" + std::to_wstring(child) + L"-1-Theirs";
  ASSERT_EQ(theirs->PutName(CComBSTR(name.c_str())), S_OK);
  EXPECT_EQ(theirs->IsCreatedBy(static_cast<DWORD>(child)), S_OK);
  EXPECT_EQ(theirs->IsCreatedBy(static_cast<DWORD>(getpid())), S_FALSE);
  kill(child, SIGKILL);
  EXPECT_EQ(fvtest::wait_child(child), 128 + SIGKILL);
  // The maker is gone: no process of that id counts as the maker any more.
  EXPECT_EQ(theirs->IsCreatedBy(static_cast<DWORD>(child)), S_FALSE);
  CloseHandle(ready);
}

// A writer fills and commits blocks; a reader that attached the same pool
// buffer by its name sees statuses, sizes, descriptors and data.
TEST(RasterBlocks, WriterAndReaderShareThePool) {
  CComPtr<IRasterBlocks> writer = NewPool();
  ASSERT_EQ(writer->AllocateBlocks(100000, 3), S_OK);
  LONG count = 0;
  EXPECT_EQ(writer->GetBlockCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  CComPtr<IUnknown> holder;
  ASSERT_EQ(writer->GetBuffer(&holder), S_OK);
  CComQIPtr<INamedBuffer> named(holder);
  ASSERT_TRUE(named);
  const std::wstring name = NameOf(named);

  CComQIPtr<IRasterBlockDescriptor> writing(writer);
  ASSERT_TRUE(writing);
  ASSERT_EQ(writer->FirstBlock(), S_OK);
  for (LONG block = 0; block < 3; ++block) {
    if (block > 0) {
      ASSERT_EQ(writer->NextBlock(), S_OK);
    }
    ULONGLONG size = 0;
    ASSERT_EQ(writer->GetBlockSize(&size), S_OK);
    EXPECT_EQ(size, 100000u);
    BYTE* view = nullptr;
    ASSERT_EQ(writer->MapBlock(99990, 10, &view), S_OK);
    std::memset(view, 0x40 + block, 10);
    EXPECT_EQ(writer->UnmapBlock(view), S_OK);
    EXPECT_EQ(writer->SetFilledSize(100000), S_OK);
    EXPECT_EQ(writing->put_Page(block + 1), S_OK);
    EXPECT_EQ(writing->put_Side(block % 2), S_OK);
    EXPECT_EQ(writer->SetBlockStatus(block == 2 ? 3 : 1), S_OK);
  }
  EXPECT_EQ(writer->NextBlock(), S_FALSE);
  EXPECT_EQ(writer->SetSessionStatus(6), S_OK);

  CComPtr<IVBuffer> buffer = NewBuffer();
  ASSERT_EQ(buffer->PutName(CComBSTR(name.c_str())), S_OK);
  CComPtr<IRasterBlocks> reader = NewPool();
  ASSERT_EQ(reader->AttachBuffer(buffer), S_OK);
  CComQIPtr<IRasterBlockDescriptor> reading(reader);
  LONG status = 0;
  EXPECT_EQ(reader->GetSessionStatus(&status), S_OK);
  EXPECT_EQ(status, 6);
  ASSERT_EQ(reader->FirstBlock(), S_OK);
  for (LONG block = 0; block < 3; ++block) {
    if (block > 0) {
      ASSERT_EQ(reader->NextBlock(), S_OK);
    }
    EXPECT_EQ(reader->GetBlockStatus(&status), S_OK);
    EXPECT_EQ(status, block == 2 ? 3 : 1);
    LONG page = 0;
    EXPECT_EQ(reading->get_Page(&page), S_OK);
    EXPECT_EQ(page, block + 1);
    ULONGLONG filled = 0;
    EXPECT_EQ(reader->GetFilledSize(&filled), S_OK);
    EXPECT_EQ(filled, 100000u);
    BYTE* view = nullptr;
    ASSERT_EQ(reader->MapBlock(99999, 1, &view), S_OK);
    EXPECT_EQ(*view, 0x40 + block);
    reader->UnmapBlock(view);
    EXPECT_EQ(reader->ReleaseBlock(), S_OK);
  }
  // Released blocks read as free in the writer's view too.
  ASSERT_EQ(writer->SelectBlock(1), S_OK);
  EXPECT_EQ(writer->GetBlockStatus(&status), S_OK);
  EXPECT_EQ(status, 0);
}

TEST(RasterBlocks, BadSizesAndBadPoolBuffersAreRefused) {
  CComPtr<IRasterBlocks> pool = NewPool();
  struct Case {
    LONGLONG blockSize;
    LONG count;
  };
  for (const Case& c : {Case{0, 4}, Case{-1, 4}, Case{4096, 0}, Case{4096, -2}, Case{4096, 65537},
                        Case{0x7FFFFFFFFFFFFFFFll, 2}}) {
    EXPECT_EQ(pool->AllocateBlocks(c.blockSize, c.count), E_INVALIDARG) << c.blockSize << " x " << c.count;
  }
  EXPECT_EQ(pool->FirstBlock(), E_UNEXPECTED);
  BYTE* view = nullptr;
  EXPECT_EQ(pool->MapBlock(0, 1, &view), E_UNEXPECTED);

  ASSERT_EQ(pool->AllocateBlocks(4096, 2), S_OK);
  for (ULONGLONG offset : {0ull, 4000ull}) {
    EXPECT_EQ(pool->MapBlock(offset, 97 + 4096 - offset, &view), E_INVALIDARG);
  }
  EXPECT_EQ(pool->MapBlock(0, 0, &view), E_INVALIDARG);
  EXPECT_EQ(pool->SetFilledSize(4097), E_INVALIDARG);
  EXPECT_EQ(pool->SelectBlock(2), E_INVALIDARG);

  // A buffer that holds no pool, and a pool whose header promises more than
  // its buffer holds.
  CComPtr<IVBuffer> plain = NewBuffer();
  ASSERT_EQ(plain->Create(200000, CComBSTR(L"Plain")), S_OK);
  CComPtr<IRasterBlocks> reader = NewPool();
  EXPECT_EQ(reader->AttachBuffer(plain), E_INVALIDARG);
  CComPtr<IUnknown> holder;
  ASSERT_EQ(pool->GetBuffer(&holder), S_OK);
  CComQIPtr<IVBuffer> pooled(holder);
  ASSERT_EQ(pooled->MapView(0, sizeof(fvbuf::PoolHeader), &view), S_OK);
  reinterpret_cast<fvbuf::PoolHeader*>(view)->blockSize = 1ull << 40;
  EXPECT_EQ(reader->AttachBuffer(pooled), E_INVALIDARG);
  reinterpret_cast<fvbuf::PoolHeader*>(view)->blockSize = 4096;
  EXPECT_EQ(reader->AttachBuffer(pooled), S_OK);
  // The layout was taken when attaching: a later change does not move it.
  reinterpret_cast<fvbuf::PoolHeader*>(view)->blockSize = 1ull << 40;
  ULONGLONG size = 0;
  EXPECT_EQ(reader->GetBlockSize(&size), S_OK);
  EXPECT_EQ(size, 4096u);
  pooled->UnmapView(view);
}

TEST(RasterBlocks, DataPartsAreKeptAndCopiedOut) {
  CComPtr<IRasterBlocks> pool = NewPool();
  const BYTE front[] = {1, 2, 3};
  EXPECT_EQ(pool->PutFrontData(front, 3), S_OK);
  EXPECT_EQ(pool->PutBackData(nullptr, 0), S_OK);
  EXPECT_EQ(pool->PutBackData(nullptr, 4), E_INVALIDARG);
  BYTE* data = nullptr;
  LONG bytes = 0;
  ASSERT_EQ(pool->GetData(0, &data, &bytes), S_OK);
  ASSERT_EQ(bytes, 3);
  EXPECT_EQ(std::memcmp(data, front, 3), 0);
  CoTaskMemFree(data);
  ASSERT_EQ(pool->GetData(1, &data, &bytes), S_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(pool->GetData(2, &data, &bytes), E_INVALIDARG);
}

TEST(RasterBlockDescriptor, CopyFromTakesEveryValueAndTheText) {
  CComPtr<IRasterBlockDescriptor> source = Make<fvbuf::RasterBlockDescriptor, IRasterBlockDescriptor>();
  CComPtr<IRasterBlocks> pool = NewPool();
  ASSERT_EQ(pool->AllocateBlocks(4096, 2), S_OK);
  ASSERT_EQ(pool->NextBlock(), S_OK);
  CComQIPtr<IRasterBlockDescriptor> block(pool);
  using Put = HRESULT (IRasterBlockDescriptor::*)(LONG);
  using Get = HRESULT (IRasterBlockDescriptor::*)(LONG*);
  const std::pair<Put, Get> fields[] = {
      {&IRasterBlockDescriptor::put_Compression, &IRasterBlockDescriptor::get_Compression},
      {&IRasterBlockDescriptor::put_Interleave, &IRasterBlockDescriptor::get_Interleave},
      {&IRasterBlockDescriptor::put_NumberOfLines, &IRasterBlockDescriptor::get_NumberOfLines},
      {&IRasterBlockDescriptor::put_Boundary, &IRasterBlockDescriptor::get_Boundary},
      {&IRasterBlockDescriptor::put_BitsPerPixel, &IRasterBlockDescriptor::get_BitsPerPixel},
      {&IRasterBlockDescriptor::put_LinesPerSide, &IRasterBlockDescriptor::get_LinesPerSide},
      {&IRasterBlockDescriptor::put_SideOrder, &IRasterBlockDescriptor::get_SideOrder},
  };
  LONG value = 100;
  for (const auto& f : fields) EXPECT_EQ((source.p->*f.first)(value++), S_OK);
  EXPECT_EQ(source->SetMetaData(CComBSTR(L"<Result/>")), S_OK);
  ASSERT_EQ(block->CopyFrom(source), S_OK);
  value = 100;
  for (const auto& f : fields) {
    LONG got = 0;
    EXPECT_EQ((block.p->*f.second)(&got), S_OK);
    EXPECT_EQ(got, value++);
  }
  CComBSTR text;
  EXPECT_EQ(block->GetMetaData(&text), S_OK);
  EXPECT_STREQ(text.m_str, L"<Result/>");
  // The values belong to block 1 of the pool.
  ASSERT_EQ(pool->FirstBlock(), S_OK);
  EXPECT_EQ(block->get_Compression(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(block->CopyFrom(nullptr), E_POINTER);
}

TEST(SharedBufferClasses, AreCreatedThroughTheRegistry) {
  ASSERT_EQ(fvbuf::RegisterSharedBufferClasses(), ERROR_SUCCESS);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    CComPtr<IVBuffer> buffer;
    ASSERT_EQ(buffer.CoCreateInstance(CLSID_VBuffer), S_OK);
    EXPECT_EQ(buffer->Create(4096, CComBSTR(L"Com")), S_OK);
    CComPtr<IRasterBlocks> pool;
    ASSERT_EQ(pool.CoCreateInstance(CLSID_RasterBlocks), S_OK);
    CComQIPtr<IRasterBlockDescriptor> current(pool);
    EXPECT_TRUE(current);
    CComPtr<IRasterBlockDescriptor> descriptor;
    ASSERT_EQ(descriptor.CoCreateInstance(CLSID_RasterBlockDescriptor), S_OK);
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
}

}  // namespace
