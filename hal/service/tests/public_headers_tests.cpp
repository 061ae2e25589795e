// The public headers that clients of the HAL service build against: the
// interface registers itself as remotable, the identifiers and the metadata
// record are as the peers expect them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/public/meta_buffer.h"
#include "pal/sharedbuffers/shared_buffers.h"

namespace {

// Pins the binary contract of the HAL and shared-buffer headers by comparing what they yield at
// run time with literals written out here. Identifiers, packed control words, record offsets and
// virtual table slots are each checked on their own, with no scanner or server started and no
// state shared between tests. The record tests use a pair of functions, one that builds a record
// and one that validates it against a view size. The slot test goes through a helper that turns a
// member pointer into a table index. A mismatch means that separately built peers would disagree
// with these headers.
TEST(HalPublicHeaders, InterfacesAreRemotableWithTheirMethodTables) {
  EXPECT_EQ(IID_IKPXHAL, pal::com::make_guid(L"{7844D642-12BB-435B-B110-636EBA93D706}"));
  pal::com::InterfaceEntry entry{};
  ASSERT_TRUE(pal::com::find_interface(IID_IKPXHAL, entry));
  // Counts only the interface's own methods, which take slots 7 to 10 after the seven of IUnknown
  // and IDispatch.
  EXPECT_EQ(entry.method_count, 4u);
  EXPECT_TRUE(entry.dispatch);
  ASSERT_TRUE(pal::com::find_interface(DIID_IKPXHALEvents, entry));
  EXPECT_EQ(entry.method_count, 0u);
}

TEST(HalPublicHeaders, ClassTableHoldsTenDistinctClassesAndAppIds) {
  // Position matters as well as value: the program tests pick a class from this table by the digit
  // in the executable's name, so reordering entries would activate another class.
  EXPECT_EQ(kpxhal::kHalClasses[0].clsid, pal::com::make_guid(L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}"));
  EXPECT_STREQ(kpxhal::kHalClasses[7].appidText, L"{67C4924B-C6D3-4e7b-86D1-6608C5E62108}");
  for (int i = 0; i < kpxhal::kHalClassCount; ++i)
    for (int j = i + 1; j < kpxhal::kHalClassCount; ++j) {
      EXPECT_NE(kpxhal::kHalClasses[i].clsid, kpxhal::kHalClasses[j].clsid);
      EXPECT_NE(kpxhal::kHalClasses[i].appid, kpxhal::kHalClasses[j].appid);
    }
}

TEST(HalPublicHeaders, ControlWordKeepsCodeValueAndFlagsApart) {
  // The code sits in the low byte and the value starts at bit 8: 5 << 8 plus code 4 gives 0x0504.
  EXPECT_EQ(KPXHAL_CONTROL_WORD(KPXHAL_CC_INFO, 5), 0x0504);
  EXPECT_EQ(KPXHAL_CONTROL_WORD(KPXHAL_CC_OPEN_SCANNER, 0, 0x7F), 0x7F00000E);
  // Even with each field at its maximum, the nonstandard mask must stay clear in the packed word.
  EXPECT_EQ(static_cast<DWORD>(KPXHAL_CONTROL_WORD(0xFF, 0xFFFF, 0xFF)) & KPXHAL_CC_NONSTANDARD, 0u);
}

TEST(HalPublicHeaders, MetaBufferRecordOfNinetyNineCharacters) {
  const kpxhal::MetaBufferRecord r = kpxhal::MakeMetaBufferRecord(99, 0);
  EXPECT_EQ(r.xmlOffset, 40u);
  // The terminator is counted: (99 + 1) two-byte units make 200 bytes, so data starts at 40 + 200
  // = 240.
  EXPECT_EQ(r.xmlBytes, 200u);
  EXPECT_EQ(r.dataOffset, 240u);
  EXPECT_EQ(r.dataBytes, 0u);
  EXPECT_EQ(r.dataKind, 2u);
}

TEST(HalPublicHeaders, MetaBufferRecordIsCheckedAgainstTheView) {
  struct Case {
    kpxhal::MetaBufferRecord record;
    std::uint64_t view;
    bool ok;
  };
  // The first case ends exactly at the view, 240 + 10 = 250, and passes. In the wrapping cases a
  // plain sum would look small, as 42 + (2^64 - 1) gives 41, so the reader has to compare without
  // overflowing.
  const Case cases[] = {
      {kpxhal::MakeMetaBufferRecord(99, 10), 250, true},
      {kpxhal::MakeMetaBufferRecord(99, 11), 250, false},          // data past the view
      {kpxhal::MakeMetaBufferRecord(99, 0), 239, false},           // text past the view
      {{40, 2, 42, ~0ull, 2}, 1 << 20, false},                     // data size wraps
      {{~0ull - 1, 4, 40, 0, 2}, 1 << 20, false},                  // text offset wraps
      {{8, 2, 40, 0, 2}, 1 << 20, false},                          // text inside the record
      {{40, 3, 43, 0, 2}, 1 << 20, false},                         // odd text size
  };
  for (const Case& c : cases) {
    kpxhal::MetaBufferRecord out{};
    // Only the record itself is backed by memory here, while the view size claims more, so the
    // check must decide from the fields and not touch the text or data.
    EXPECT_EQ(kpxhal::ReadMetaBufferRecord(&c.record, c.view, out), c.ok)
        << c.record.xmlOffset << " " << c.record.xmlBytes << " " << c.record.dataBytes;
  }
  kpxhal::MetaBufferRecord out{};
  EXPECT_FALSE(kpxhal::ReadMetaBufferRecord(nullptr, 100, out));
}

TEST(HalPublicHeaders, SharedBufferIdentifiers) {
  EXPECT_EQ(pal::com::uuid_of<IVBuffer>(), pal::com::make_guid(L"{9CE93572-5035-42B7-8CA1-167896CFF395}"));
  EXPECT_EQ(pal::com::uuid_of<INamedBuffer>(), pal::com::make_guid(L"{27A951DB-DDA0-4EC8-9CA7-B5A1D444897D}"));
  EXPECT_EQ(pal::com::uuid_of<IRasterBlocks>(), pal::com::make_guid(L"{2F15DFE8-4E39-42D9-9EEA-9B3E2811EF50}"));
  EXPECT_EQ(pal::com::uuid_of<IRasterBlockDescriptor>(),
            pal::com::make_guid(L"{74C40AE0-274B-49AF-99BA-F3DFCC744A8D}"));
  EXPECT_NE(CLSID_VBuffer, CLSID_RasterBlocks);
  EXPECT_NE(CLSID_RasterBlocks, CLSID_RasterBlockDescriptor);
}

// The slot of a virtual method in its table (the Itanium C++ ABI stores a
// pointer to a virtual member as 1 + the byte offset of its slot).
template <class F>
std::size_t Slot(F method) {
  std::uintptr_t raw = 0;
  static_assert(sizeof(F) >= sizeof raw);
  // Copies just the first word of the member pointer. For slot 7 with 8-byte pointers it holds 1 +
  // 56 = 57, and (57 - 1) / 8 gives 7 again.
  std::memcpy(&raw, &method, sizeof raw);
  return (raw - 1) / sizeof(void*);
}

TEST(HalPublicHeaders, SharedBufferMethodsKeepTheirSlots) {
  // Slots 0 to 6 belong to IUnknown and IDispatch, so an interface's own methods start at 7.
  // Inserting or moving a method shifts those after it, and callers built earlier would then call
  // the wrong one.
  EXPECT_EQ(Slot(&IVBuffer::GetName), 7u);
  EXPECT_EQ(Slot(&IVBuffer::PutName), 8u);
  EXPECT_EQ(Slot(&IVBuffer::Create), 9u);
  EXPECT_EQ(Slot(&IVBuffer::MapView), 11u);
  EXPECT_EQ(Slot(&IVBuffer::UnmapView), 12u);
  EXPECT_EQ(Slot(&IVBuffer::GetSize), 13u);
  EXPECT_EQ(Slot(&IRasterBlocks::AllocateBlocks), 7u);
  EXPECT_EQ(Slot(&IRasterBlocks::GetBuffer), 14u);
  EXPECT_EQ(Slot(&IRasterBlocks::SetSessionStatus), 20u);
  EXPECT_EQ(Slot(&IRasterBlocks::PutFrontData), 23u);
  EXPECT_EQ(Slot(&IRasterBlocks::SetBlockStatus), 25u);
  EXPECT_EQ(Slot(&IRasterBlocks::PutBackData), 26u);
  EXPECT_EQ(Slot(&IRasterBlockDescriptor::get_Compression), 7u);
  EXPECT_EQ(Slot(&IRasterBlockDescriptor::put_Boundary), 50u);
  EXPECT_EQ(Slot(&IRasterBlockDescriptor::CopyFrom), 51u);
  EXPECT_EQ(Slot(&IRasterBlockDescriptor::SetMetaData), 56u);
  EXPECT_EQ(Slot(&IKPXHAL::LockScanner), 7u);
  EXPECT_EQ(Slot(&IKPXHAL::Read), 10u);
}

}  // namespace
