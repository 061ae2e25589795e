// The library as the package installs it: libduriruzarad.so in the package's
// library folder, found by the name the filter library loads, with the
// exports the filter library binds.
#include <gtest/gtest.h>

#include <string>

#include "ocr/manager/public/mrx_records.h"
#include "ocr/segmentation/testing/test_pages.h"
#include "pal/modules/loader.h"

namespace {

// The names follow the 32-bit stdcall form, in which the number after the @ counts the argument
// bytes: @12 on _MRXSetOriginalImage stands for three four-byte arguments. The lookup takes the
// whole string, so the suffix belongs to the exported name and must stay as it is even where
// pointers are wider.
TEST(Library, TheFilterLibrarysNameReachesTheManagerWithItsExports) {
  HMODULE module = LoadLibraryA("duriruzarad.dll");
  // A fatal check, because the lookups below mean nothing without a module.
  ASSERT_NE(module, nullptr);
  for (const char* name : {"_MRXInitJCharRecog@4", "_MRXInitJPostProc@0", "_MRXSetOriginalImage@12",
                           "_MRXTerminateJCharRecog@0", "_MRXTerminateJPostProc@0", "_MRXGetProcMode@4",
                           "_MRXSetProcMode@4", "_MRXCheckLocale@4", "_MRXSetLocale@4", "_MRXSetCharClass@4",
                           "_MRXSetPostProcMode@4", "_MRXSetOCRPath@4", "_MRXColor_RotateImageAuto@16"}) {
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  }
  // Not the stand-in: it has no script record.
  EXPECT_EQ(GetProcAddress(module, "OcrStandinState"), nullptr);
  using CheckLocale = int (*)(unsigned);
  // Calling through the pointer shows that the name leads to working code and not just to a
  // symbol: 1041 is a locale of the engine and 1042 is not, as in the interface tests.
  auto check = reinterpret_cast<CheckLocale>(GetProcAddress(module, "_MRXCheckLocale@4"));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check(1041), 1);
  EXPECT_EQ(check(1042), 0);
  // Gives back the reference taken by the load above. Each test in this file pairs its own load
  // and free, so none relies on the library being left loaded by another.
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Library, EveryExportOfTheFrameIsThere) {
  HMODULE module = LoadLibraryA("duriruzarad.dll");
  ASSERT_NE(module, nullptr);
  // Three forms of name stand side by side. Most are stdcall names with a byte count, a few such
  // as MRXFreeImageCS are plain, and those starting with a question mark are Microsoft C++ names
  // that spell out the signature. In ?MRX2SetPostProcMode@@YGHH@Z, YG is stdcall, the first H the
  // int result and the second H the int parameter. Changing a parameter type, or the tag of a
  // struct it points to, therefore changes the name that callers look up.
  const char* const names[] = {
      // interface
      "_MRXSetLogLevel@4", "_MRXSetLog@12", "_MRXSetLogOutput@4", "_MRXSetLogFile@4", "_MRXCheckLocale@4",
      "_MRXSetLocale@4", "_MRXSetOCRPath@4", "_MRXGetDefaultMode@4", "_MRXGetProcMode@4", "_MRXSetProcMode@4",
      "_MRXSetCharClass@4", "_MRXGetMImagePtr@4", "_MRXGetCopyImagePtr@4", "_MRXGetRotateImagePtr@4",
      "_MRXColorPartCharRecog@20", "_MRXColorCellCharRecog@12", "_MRXColorPartCharRecog_AutoRotateExport@24",
      "_MRX2InitRotateAuto_AutoRotateExport@4", "_MRX2TermRotateAuto_AutoRotateExport@0",
      "_SetCurrentImage_AutoRotateExport@12",
      // orientation and the rotation cache
      "_MRXColor_RotateImageAuto@16", "_MRXInitRotateAuto@4", "_MRXCreateRotImage@4", "_MRXIsValidRegion@0",
      "_MRXIsFixAngle@0", "_MRXTermRotateAuto@0",
      // managed callers
      "_MRXTerminateCS@0", "_MRXInitJCharRecogCS@4", "_MRXColorLayoutRecogCS@4", "_MRXLayoutIteratorCS@12",
      "_MRXColorPartCharRecogCS@16", "_MRXFreeCandInfCS@8", "_MRXColorTableStructureRecogCS@12",
      "_MRXColorTableColCS@16", "_MRXFreeTableInfCS@8", "_MRXColorCellCharRecogCS@28", "_MRXCreateRecogCS@12",
      "_MRXCreateRecogNextCS@12", "_MRXGetnThNominieeCS@16", "MRXSetCharClassCS", "_MRXSetUserDefineCharCS@4",
      "_MRXGetImageRectCS@4", "_MRXSetImageCS@4", "_MRXLoadImageCS@8", "_MRXSaveImageCS@8",
      "_MRXSlopeImageManualCS@8", "_MRXSlopeImageAutoCS@4", "_MRXRotateImageManualCS@4", "_MRXRotateImageAutoCS@4",
      "_MRXClearNoiseCS@8", "MRXFreeImageCS", "MRXGetDefaultModeCS", "MRXGetProcModeCS", "MRXSetProcModeCS",
      // Japanese engine binding
      "_MRXInitJChar@4", "_MRXInitJCharRecog@4", "_MRXInitJPostProc@0", "_MRXTerminateJPostProc@0",
      "_MRXTerminateJCharRecog@0", "_MRXSetPostProcMode@4", "?MRX2SetPostProcMode@@YGHH@Z", "_MRXSetRubyMode@4",
      "?MRXSetParameters@@YGXPAX@Z", "_MRXMemAlloc@4", "_MRXMemReAlloc@8", "_MRXMemFree@4", "_MRXCreateCandInf@0",
      "_MRXFreeRegionInf@4", "_MRXFreeCandInf@4", "_MRXFreeTableInf@4", "_MRXE_SjisToAsc@4", "_MRXSetSpeedMode@4",
      "_MRXSetRecogCallBack@4", "?MRX2SetCharClass@@YGKK@Z", "_MRXColorLayoutRecog@8",
      "?MRX2ColorPartCharRecog@@YGHHPAUMRX_RECT@@HPAHPAPAU_MRX_CandInf@@@Z", "_MRXPartCharRecog_abort@4",
      "?MRX2ColorCellCharRecog@@YGHPAUMRX_Cell@@HPAPAU_MRX_CandInf@@@Z", "_MRXColorRecogOneChar0@12",
      "_MRXColorRecogOneChar@8", "_MRXColorRecogOneCharENGNUM@8", "_MRXColorNewspaperRecog@20",
      "_MRXColorTableStructureRecog@8", "_MRXColorGetMeshFeat49@20", "_MRXColorGetPeriFeat49@20",
      "_MRXGetFilterNum@4", "_MRXColorCalcFilter@16", "_MRXGetLastFilterWeight@0", "_MRXColorGetColorFilterRect@28",
      "_MRXColorCalcFilterWeight@24", "_MRXTBF_InitAllocLINE@0", "_MRXTBF_InitAllocHLINE@0",
      "_MRXTBF_InitAllocVLINE@0", "_MRXTBF_AllocHLINE@0", "_MRXTBF_SetHyoptr@4", "_MRXTBF_AllocAloneline@0",
      "_MRXSetTablePtr@4", "_MRXAppendTableLine@20", "_MRXDeleteTableLine@20", "_MRXSetTableRectChangeFlag@4",
      "_MRXLayoutSetResolution@4", "_MRXLayoutGetResolution@0",
      // current page
      "_MRXSetOriginalImage@12", "_MRXSetResolution@8", "_MRXSetCallBackFunction@4", "_MRXAddRect@8",
      "_MRXDeleteRect@4", "_MRXDeleteAllRect@0", "_MRXGetBgndImage@4",
      // user dictionaries
      "_MRXPostProcUserADD@20", "_MRXPostProcUserDEL@12", "_MRXPostProcUserGetRec@8",
      "_MRXPostProcUserGetRecDate@8", "_MRXPostProcUserCHANGE@4", "_MRXColorCharUserADD@16", "_MRXCharUserDEL@4",
      "_MRXCharUserGetRec@8", "_MRXCharUserGetRecDate@8", "_MRXCharUserCHANGE@4", "_MRXConvertPtrDict@4",
      "_MRXSetUserDefineChar@8", "_MRXCheckUserDefineChar@8", "_MRXSetSpecialTermDict@8",
      "_MRXColorAddOneUserDict@8", "_MRXDeleteAllUserDict@0",
      // binary image operations
      "_MRXColorImageExpansion@8", "_MRXColorImageContraction@8", "_MRXColorImageReverseForTopic@4",
      "_MRXColor_TurnImageAutoManual@12", "_MRXColor_TurnLocalImageAutoManual@16", "_MRX_GetLastAngle@0",
      "_MRXClearNoiseImage@8", "?MRXSetBinaryImage@@YGHPAUMRX_IMAGE@@@Z", "_MRXBinaryImage@8",
      "?MRXSaveBmp@@YAHPBUMRX_IMAGE@@PBDII@Z", "_MRXSaveBinImageFile@4", "_MRXLoadBinImageFile@4",
      "_MRXSaveBlkFile@4", "_MRXLoadBlkFile@4",
      // English, handwriting and figure engines
      "_MRXInitECharRecog@4", "_MRXTerminateECharRecog@0", "_MRXColorCharRecogENG@12",
      "_MRXColorCellCharRecogENG@8", "_MRXInitHandCharRecog@0", "_MRXTerminateHandCharRecog@0",
      "_MRXHANDSetUserDefineChar@8", "_MRXHANDSetCharClass@4", "_MRXHANDResetUserDefineChar@0",
      "_MRXColorPartCharRecogHand@12", "_MRXColorFigRecog@8", "_MRXFreeFigInf@4",
      // PDF-compression preparation
      "_MRXPdfPreProc@12", "_MRXFreeRegionImage@8",
  };
  // The check is not fatal and prints the name, so one run lists all the missing exports instead
  // of stopping at the first.
  for (const char* name : names) EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  EXPECT_TRUE(FreeLibrary(module));
}

// F has to spell out the parameters and the result of the export exactly, since the cast checks
// nothing. A missing name gives null, and the test below calls the result at once, so each name
// used there also has to be in the list above.
template <typename F>
F bound(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

// The filter library's orientation sequence on the installed library, with
// the fake engine in the engine folder, and a layout recognition after it.
TEST(Library, TheFilterLibrarysSequenceRunsAgainstAnEngine) {
  HMODULE module = LoadLibraryA("duriruzarad.dll");
  ASSERT_NE(module, nullptr);
  const std::string folder = std::string(FV_OCR_FAKE_ENGINE_DIR) + "/full";
  // The folder comes before the initialisation, which binds the engine from it.
  ASSERT_EQ(bound<int (*)(const char*)>(module, "_MRXSetOCRPath@4")(folder.c_str()), 0);
  _MRX_MODE mode{};
  // The current mode is read first so that the set below changes flag2 alone. Passing the zeroed
  // record directly would also write zeros over the resolution class and the other fields.
  bound<int (*)(_MRX_MODE*)>(module, "_MRXGetProcMode@4")(&mode);
  mode.flag2 = 0;
  bound<int (*)(_MRX_MODE*)>(module, "_MRXSetProcMode@4")(&mode);
  EXPECT_EQ(bound<int (*)(unsigned)>(module, "_MRXSetLocale@4")(1033), 0);
  EXPECT_EQ(bound<int (*)(int)>(module, "_MRXInitJCharRecog@4")(3), 0);
  // Post-processing is started after the recogniser and ended before it, further down.
  EXPECT_EQ(bound<int (*)()>(module, "_MRXInitJPostProc@0")(), 0);
  EXPECT_EQ(bound<int (*)(int)>(module, "_MRXSetPostProcMode@4")(0), 0);
  // The page stays in scope to the end of the test, so its DIB is still valid for the layout
  // recognition and for both terminations after it is set.
  varne_test::Page page(320, 240, 24);
  page.text_lines(10, 10, 310, 230, 16, 30, varne_test::kBlack, 2);
  EXPECT_EQ(bound<int (*)(BITMAPINFOHEADER*, int, int)>(module, "_MRXSetOriginalImage@12")(page.dib(), 300, 300), 0);
  // The pointer starts as something other than null, so that the null check after the call proves
  // the callee wrote it. If it started as null, a call that left it untouched would pass too. The
  // value 1 is just a marker and is not dereferenced.
  _MRX_REGN* regions = reinterpret_cast<_MRX_REGN*>(1);
  // No area is given, and the test scripts no regions into the fake engine, so the answer is 256
  // with an empty list although the page has text on it. The managed layer turns the case without
  // regions into 0, so the two layers must not be compared by this code.
  EXPECT_EQ(bound<int (*)(MRX_RECT*, _MRX_REGN**)>(module, "_MRXColorLayoutRecog@8")(nullptr, &regions), 256);
  EXPECT_EQ(regions, nullptr);
  EXPECT_EQ(bound<int (*)()>(module, "_MRXTerminateJPostProc@0")(), 0);
  EXPECT_EQ(bound<int (*)()>(module, "_MRXTerminateJCharRecog@0")(), 0);
  // The library is let go after both terminations, while the code they run is still loaded.
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
