// The library as the OCR manager links it: every export by its plain name
// through the public header, the data cells shared, memory freed across.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "ocr/segmentation/fvmrxvarne.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "pal/globalmem/globalmem.h"

namespace {

TEST(Linked, ExportsArePlainNames) {
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so this also
  // proves that the test is linked against it. The handle still counts as a reference, which
  // dlclose gives back.
  void* self = dlopen("libfvmrxvarne.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  const char* names[] = {
      "MRX2MemAlloc", "MRX2MemCalloc", "MRX2MemReAlloc", "MRX2MemFree", "MRX2MemInfo", "MRX2GetMRX_DICT_DIR",
      "IMRXConst_GetInstance", "g_pDebug", "g_pConst", "m_pdfBkgFlag", "g_table_flag", "call_alloc", "call_free",
      "MRX_add_table", "MRX_bit", "MRX_mask_bit", "tools_LOCALE", "tools_DEFAULT_LANG", "FindDIBBits",
      "MrxReverseBit", "MrxGetImageFromDIB", "MRXGetPartImage", "MRXGetPartImageC", "MRXRot90", "MRXRot180",
      "MRXRot270", "VARNE_Initiate", "VARNE_Terminate", "VARNE_SetImageInfo", "VARNE_TextSegmentation",
      "VARNE_LocalTextSegmentation", "VARNE_ColorSegmentation", "VARNE_SetRegion", "VARNE_AddToHead",
      "VARNE_AddToTail", "VARNE_RemoveBoxAt", "VARNE_RemoveAll", "VARNE_SetReserveBox", "VARNE_GetReserveBox",
      "GetBlockPtr", "JudgeReverse", "VARNE_ReverseRect", "VARNE_BackgroundRecovery", "tools_GetLang",
      "tools_unicode", "tools_unicode_new", "tools_sjis", "tools_sjis_new", "tools_nkf", "tools_fromLocale",
      "tools_fromLocale_new", "tools_toLocale", "tools_toLocale_new", "tools_fromSJIS", "tools_toSJIS",
      "tools_Delete", "tools_DeleteW", "tools_unicode_code", "tools_HanbetsuThreshold", "tools_GetHomePath",
      "tools_GetOSVersion", "tools_BitPosL", "tools_BitPosH"};
  for (const char* name : names) EXPECT_NE(dlsym(self, name), nullptr) << name;
  EXPECT_EQ(dlsym(self, "_ZN5varne9CVARNE_CS16TextBinarisationEPNS_4CBoxEPhi"), nullptr);  // internals stay inside
  dlclose(self);
}

TEST(Linked, APageThroughTheCallersRoad) {
  // As the OCR manager does per page: set the image, segment the colours,
  // save the boxes, make the binary image, end.
  const std::size_t before = pal::global_live_block_count();
  varne_test::Page page(1240, 1754, 24);
  page.text_lines(100, 100, 1100, 600, 18, 30, varne_test::kBlack, 1);
  // There is no VARNE_Initiate on this road; the page entries have to work without it.
  ASSERT_EQ(VARNE_RemoveAll(), VARNE_OK);
  ASSERT_EQ(VARNE_SetImageInfo(page.dib(), nullptr, 300, 300), 1);
  ASSERT_EQ(VARNE_ColorSegmentation(page.dib(), nullptr, 300, 300), VARNE_OK);
  ASSERT_EQ(VARNE_SetReserveBox(), VARNE_OK);
  ASSERT_NE(VARNE_GetReserveBox(), nullptr);
  // Rows are padded to whole 16-bit words: 1240 pixels fill 155 bytes, and (1240 + 15) / 16 * 2
  // gives 156.
  const int bpl = (1240 + 15) / 16 * 2;
  auto* bits = static_cast<char*>(MRX2MemAlloc(bpl * 1754));
  ASSERT_EQ(VARNE_TextSegmentation(page.dib(), bits, bpl, nullptr, 300, 300), VARNE_OK);
  MRX_IMAGE image{reinterpret_cast<unsigned char*>(bits), 1240, 1754, static_cast<short>(bpl), 0};
  // The list still holds the boxes of the colour segmentation, because the text segmentation
  // leaves the global lists alone. Each box judged white-on-black is inverted in the binary image.
  for (RESERVE_BOX* box = GetBlockPtr(); box; box = box->next) {
    if (JudgeReverse(&image, box)) VARNE_ReverseRect(&image, box);
  }
  ASSERT_EQ(MRXRot90(&image), 0);
  // Freed through the image record rather than bits, since the rotation was given the record to
  // change. The block count below holds only if this one call releases everything left with the
  // caller.
  MRX2MemFree(image.data);
  // Ends the runtime before the count is compared, so that blocks it holds for itself are not
  // taken for leaks.
  VARNE_Terminate();
  EXPECT_EQ(pal::global_live_block_count(), before);
  // The mode object can still be used after the runtime has ended.
  IMRXConst* mode = IMRXConst::GetInstance();
  EXPECT_EQ(mode->GetDefaultMode()->last, 2);
  // The conversion needs no running runtime either. Its result belongs to the caller and goes back
  // through tools::Delete.
  wchar_t* text = tools::unicode("\x82\xA0", 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], L'\u3042');
  tools::Delete(text);
}

}  // namespace
