// What the OCR manager expects of an OCR engine library: its file name, every
// entry the manager binds (in binding order, with the name looked up and the
// function type) and the callbacks the manager hands over.
//
// Names. The manager looks every entry up under the exact name of the lists
// below (a C++-decorated "?Name@@..." or a stdcall "_Name@N" name) and, when
// the library has no export of that spelling, under its plain name. An engine
// library built here exports the plain extern "C" names: FVOCR_PLAIN below.
// Several plain names are also exports of the manager (MRXSetParameters,
// MRXPostProcUserADD, MRXInitECharRecog, MRXFreeFigInf, ...), so an engine
// library links with -Bsymbolic (fv_deliverable does) and never has its own
// calls bound to the manager's functions.
//
// Files. The platform loader maps the names to our files: "fvmrxjchar.dll"
// is libfvmrxjchar.so. The manager loads them only from the package's library
// folder (the folder of libduriruzarad.so) or, for the Japanese engine, from
// an absolute folder given by MRXSetOCRPath that only its owner can write.
//
// Records come from the shared heap (mrx_records.h). The engine's calls into
// the callbacks happen only during an engine call. Results: 0 success; other
// codes are passed to the manager's caller unchanged.
#pragma once

#include <cstdio>

#include "ocr/manager/public/mrx_records.h"

// ---- engine files -------------------------------------------------------------

#define FVOCR_JCHAR_FILE "fvmrxjchar.dll"   // Japanese engine
#define FVOCR_ECHAR_FILE "echar_ab.dll"     // English engine
#define FVOCR_HAND_FILE "mrxhand.dll"       // handwriting engine
#define FVOCR_FIGURE_FILE "mrxfig.dll"      // figure engine

// ---- callbacks the manager hands to the engines (all plain C calls) -----------

extern "C" {
// 1. Line editing of a recognised list: (list, area, vertical, a, b, kind).
typedef int (*MRX_EditTextLine_fn)(_MRX_CandInf** list, MRX_RECT* area, short vertical, int a, int b, short kind);
// 2. Resets the measured font size.
typedef void (*MRX_ResetFontSize_fn)(void);
// 3. Colours of the characters of a list; light: white-on-dark text.
typedef int (*MRX_SetCharColors_fn)(_MRX_CandInf** list, int light);
// 4. Colour (0x00BBGGRR) of a page box.
typedef int (*MRX_GetBoxColor_fn)(int x, int y, int width, int height, LONG* rgb, int mode);
// 5. Colour of one character.
typedef int (*MRX_SetCandColor_fn)(_MRX_CandInf* candidate, int light);
// 6, 7. Colours of the lines of a horizontal or vertical line table.
typedef int (*MRX_SetLineColors_fn)(MRX_lineTable* table, int light, int index);
// 8. Colours of a table's lines, on the binary page.
typedef int (*MRX_SetTableColors_fn)(MRX_TABLECTL** table, MRX_IMAGE* image, int light);
// 9. Colours of a table's cells.
typedef int (*MRX_SetCellColors_fn)(MRX_TABLECTL** table, int light);
// Figure engine: the colour of the pixels under a mask placed at (x, y).
typedef int (*MRX_ExtractFigureColors_fn)(int x, int y, MRX_IMAGE* mask, unsigned* colour);
// The recognition progress callback a caller hands to MRX2SetRecogCallBack.
typedef int (*MRX_RecogCallBack_fn)(void);
}

// ---- the Japanese engine ("fvmrxjchar.dll") -----------------------------------
//
// X(position, plain name, name looked up, result type, parameter list)
// Position 1 (SetDebugger) is called once right after the binding with the
// manager's debug-log object (MRXDebug*) so that the engine writes to the same
// log. Position 4 is the image contraction entry, which has the type of the
// expansion entry and an export of its own.
#define FVOCR_JCHAR_ENTRIES(X)                                                                                    \
  X(1, SetDebugger, "?SetDebugger@@YAXPAX@Z", void, (void* debug))                                               \
  X(2, MRXSetParameters, "?MRXSetParameters@@YGXPAX@Z", void, (void* parameters))                                \
  X(3, MRX2ImageExpansion, "?MRX2ImageExpansion@@YGHPAUMRX_IMAGE@@PAUMRX_RECT@@H@Z", int,                         \
    (MRX_IMAGE * image, MRX_RECT * rect, int amount))                                                             \
  X(4, MRX2ImageContraction, "?MRX2ImageContraction@@YGHPAUMRX_IMAGE@@PAUMRX_RECT@@H@Z", int,                     \
    (MRX_IMAGE * image, MRX_RECT * rect, int amount))                                                             \
  X(5, MRX2ImageReverseForTopic, "?MRX2ImageReverseForTopic@@YGHPAUMRX_IMAGE@@PAUMRX_RECT@@@Z", int,              \
    (MRX_IMAGE * image, MRX_RECT * rect))                                                                         \
  X(6, MRX2ImageReverseForSironuki, "?MRX2ImageReverseForSironuki@@YGHPAUMRX_IMAGE@@PAUMRX_RECT@@@Z", int,        \
    (MRX_IMAGE * image, MRX_RECT * rect))                                                                         \
  X(7, MRX2TurnImageAutoManual, "?MRX2TurnImageAutoManual@@YGHPAUMRX_IMAGE@@NH@Z", int,                           \
    (MRX_IMAGE * image, double angle, int automatic))                                                             \
  X(8, MRX2GetLastAngle, "?MRX2GetLastAngle@@YGNXZ", double, (void))                                             \
  X(9, MRXE2SjisToAsc, "?MRXE2SjisToAsc@@YGDG@Z", char, (unsigned short code))                                    \
  X(10, MRX2SetSpeedMode, "?MRX2SetSpeedMode@@YGXH@Z", void, (int mode))                                          \
  X(11, MRX2SetCharClass0, "?MRX2SetCharClass0@@YGKK@Z", ULONG, (ULONG char_class))                               \
  X(12, MRX2FreeRegionInf, "?MRX2FreeRegionInf@@YGHPAU_MRX_REGN@@@Z", int, (_MRX_REGN * list))                    \
  X(13, MRX2CreateCandInf, "?MRX2CreateCandInf@@YGPAU_MRX_CandInf@@XZ", _MRX_CandInf*, (void))                    \
  X(14, MRX2FreeCandInf, "?MRX2FreeCandInf@@YGHPAU_MRX_CandInf@@@Z", int, (_MRX_CandInf * list))                  \
  X(15, MRX2FreeTableInf, "?MRX2FreeTableInf@@YGHPAUMRX_TABLECTL@@@Z", int, (MRX_TABLECTL * table))               \
  X(16, MRX2LayoutRecog, "?MRX2LayoutRecog@@YGHPBUMRX_IMAGE@@PAUMRX_RECT@@PAPAU_MRX_REGN@@@Z", int,               \
    (const MRX_IMAGE* image, MRX_RECT* area, _MRX_REGN** out))                                                    \
  X(17, MRXSetDiagBoxDeleteMode, "?MRXSetDiagBoxDeleteMode@@YGXH@Z", void, (int mode))                            \
  X(18, MRX2InitJCharRecog, "?MRX2InitJCharRecog@@YGHPBU_MRX_MODE@@@Z", int, (const _MRX_MODE* mode))             \
  X(19, MRX2InitJPostProc, "?MRX2InitJPostProc@@YGHXZ", int, (void))                                             \
  X(20, MRX2TerminateJPostProc, "?MRX2TerminateJPostProc@@YGHXZ", int, (void))                                   \
  X(21, MRX2TerminateJCharRecog, "?MRX2TerminateJCharRecog@@YGHXZ", int, (void))                                 \
  X(22, MRX2SetPostProcMode0, "?MRX2SetPostProcMode0@@YGHH@Z", int, (int mode))                                   \
  X(23, MRX2PartCharRecog, "?MRX2PartCharRecog@@YGHPBUMRX_IMAGE@@HPAUMRX_RECT@@HPAHPAPAU_MRX_CandInf@@@Z", int,    \
    (const MRX_IMAGE* image, int mode, MRX_RECT* area, int vertical, int* state, _MRX_CandInf** out))            \
  X(24, MRX2PartCharRecog_abort, "?MRX2PartCharRecog_abort@@YGXPAPAU_MRX_CandInf@@@Z", void,                      \
    (_MRX_CandInf * *list))                                                                                       \
  X(25, MRX2TableStructureRecog, "?MRX2TableStructureRecog@@YGHPBUMRX_IMAGE@@PAUMRX_RECT@@PAPAUMRX_TABLECTL@@@Z",  \
    int, (const MRX_IMAGE* image, MRX_RECT* area, MRX_TABLECTL** out))                                            \
  X(26, MRX2CellCharRecog, "?MRX2CellCharRecog@@YGHPBUMRX_IMAGE@@PAUMRX_Cell@@HPAPAU_MRX_CandInf@@@Z", int,        \
    (const MRX_IMAGE* image, MRX_Cell* cell, int value, _MRX_CandInf** out))                                      \
  X(27, MRX2RecogOneChar, "?MRX2RecogOneChar@@YGHPBUMRX_IMAGE@@PAUMRX_RECT@@PAU_MRX_CandInf@@H@Z", int,           \
    (const MRX_IMAGE* image, MRX_RECT* rect, _MRX_CandInf* out, int value))                                       \
  X(28, MRX2RecogOneCharENGNUM, "?MRX2RecogOneCharENGNUM@@YGHPBUMRX_IMAGE@@PAUMRX_RECT@@PAU_MRX_CandInf@@@Z", int, \
    (const MRX_IMAGE* image, MRX_RECT* rect, _MRX_CandInf* out))                                                  \
  X(29, MRX2GetFilterNum, "?MRX2GetFilterNum@@YGHF@Z", int, (short value))                                        \
  X(30, MRX2CalcFilter, "?MRX2CalcFilter@@YGHPBUMRX_IMAGE@@PAUMRX_RECT@@FFF@Z", int,                              \
    (const MRX_IMAGE* image, MRX_RECT* rect, short a, short b, short c))                                          \
  X(31, MRX2GetLastFilterWeight, "?MRX2GetLastFilterWeight@@YGHXZ", int, (void))                                 \
  X(32, MRX2NewspaperRecog, "?MRX2NewspaperRecog@@YGHPAUMRX_IMAGE@@PBU1@PAUMRX_RECT@@HHPAPAU_MRX_CandInf@@H@Z", int, \
    (MRX_IMAGE * copy, const MRX_IMAGE* binary, MRX_RECT* rect, int a, int b, _MRX_CandInf** out, int c))        \
  X(33, MRX2GetMeshFeat49, "?MRX2GetMeshFeat49@@YGHPBUMRX_IMAGE@@HHHHQAE@Z", int,                                 \
    (const MRX_IMAGE* image, int x, int y, int width, int height, unsigned char* features))                      \
  X(34, MRX2GetPeriFeat49, "?MRX2GetPeriFeat49@@YGHPBUMRX_IMAGE@@HHHHQAE@Z", int,                                 \
    (const MRX_IMAGE* image, int x, int y, int width, int height, unsigned char* features))                      \
  X(35, MRX2TBF_InitAllocLINE, "?MRX2TBF_InitAllocLINE@@YGPAXXZ", void*, (void))                                  \
  X(36, MRX2TBF_SetHyoptr, "?MRX2TBF_SetHyoptr@@YGXPAUMRX_TABLECTL@@@Z", void, (MRX_TABLECTL * table))            \
  X(37, MRX2TBF_AllocLINE, "?MRX2TBF_AllocLINE@@YGPAUMRX_line@@XZ", MRX_line*, (void))                            \
  X(38, MRX2TBF_AllocAloneline, "?MRX2TBF_AllocAloneline@@YGPAUMRX_AloneLine@@XZ", MRX_AloneLine*, (void))        \
  X(39, MRX2SetTablePtr, "?MRX2SetTablePtr@@YGXPAUMRX_TABLECTL@@@Z", void, (MRX_TABLECTL * table))                \
  X(40, MRX2AppendTableLine, "?MRX2AppendTableLine@@YGHPAUMRX_TABLECTL@@FFFF@Z", int,                             \
    (MRX_TABLECTL * table, short x1, short y1, short x2, short y2))                                               \
  X(41, MRX2DeleteTableLine, "?MRX2DeleteTableLine@@YGHPAUMRX_TABLECTL@@FFFF@Z", int,                             \
    (MRX_TABLECTL * table, short x1, short y1, short x2, short y2))                                               \
  X(42, MRX2LayoutSetResolution, "?MRX2LayoutSetResolution@@YGXJ@Z", void, (LONG dpi))                            \
  X(43, MRX2LayoutGetResolution, "?MRX2LayoutGetResolution@@YGJXZ", LONG, (void))                                 \
  X(44, MRX2SetTableRectChangeFlag, "?MRX2SetTableRectChangeFlag@@YGXH@Z", void, (int flag))                      \
  X(45, MRXPostProcUserADD, "_MRXPostProcUserADD@20", int, (INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d, INT_PTR e)) \
  X(46, MRXPostProcUserDEL, "_MRXPostProcUserDEL@12", int, (INT_PTR a, INT_PTR b, INT_PTR c))                     \
  X(47, MRXPostProcUserGetRec, "_MRXPostProcUserGetRec@8", int, (INT_PTR a, INT_PTR b))                           \
  X(48, MRXPostProcUserGetRecDate, "_MRXPostProcUserGetRecDate@8", int, (INT_PTR a, INT_PTR b))                   \
  X(49, MRXPostProcUserCHANGE0, "_MRXPostProcUserCHANGE0@4", int, (INT_PTR a))                                    \
  X(50, MRX2CharUserADD, "?MRX2CharUserADD@@YGHPBUMRX_IMAGE@@PAUMRX_RECT@@GHPAH@Z", int,                          \
    (const MRX_IMAGE* image, MRX_RECT* rect, unsigned short code, int a, int* b))                                 \
  X(51, MRX2CharUserDEL, "?MRX2CharUserDEL@@YGHH@Z", int, (int index))                                            \
  X(52, MRX2CharUserGetRec, "?MRX2CharUserGetRec@@YGHPAHPAUMRX_UDICT_Info@@@Z", int,                              \
    (int* count, MRX_UDICT_Info* records))                                                                        \
  X(53, MRX2CharUserGetRecDate, "?MRX2CharUserGetRecDate@@YGHPAHPAUMRX_UDICT_Info@@@Z", int,                      \
    (int* count, MRX_UDICT_Info* records))                                                                        \
  X(54, MRX2CharUserCHANGE, "?MRX2CharUserCHANGE@@YGHPB_W@Z", int, (const wchar_t* path))                         \
  X(55, MRX2ConvertPtrDict, "?MRX2ConvertPtrDict@@YGHPAD@Z", int, (char* text))                                   \
  X(56, MRX2JSetReverseRect, "?MRX2JSetReverseRect@@YGHPAUMRX_BOX_LIST@@@Z", int, (MRX_BOX_LIST * boxes))         \
  X(57, MRX2JSetOriginalImage, "?MRX2JSetOriginalImage@@YGHPADHH@Z", int, (char* dib, int xdpi, int ydpi))        \
  X(58, MRX2SetUserDefineChar, "?MRX2SetUserDefineChar@@YGHPAGH@Z", int, (unsigned short* codes, int count))      \
  X(59, MRX2CheckUserDefineChar, "?MRX2CheckUserDefineChar@@YGHPAGH@Z", int, (unsigned short* codes, int count))  \
  X(60, MRX2JSetFuncPtr,                                                                                          \
    "?MRX2JSetFuncPtr@@YGXP6AHPAPAU_MRX_CandInf@@PAUMRX_RECT@@FHHF@ZP6AXXZP6AH0H@ZP6AHHHHHPAJH@ZP6AHPAU1@H@ZP6AHPAU_"  \
    "MRX_lineTable@@HH@ZP6AH9HH@ZP6AHPAPAUMRX_TABLECTL@@PAUMRX_IMAGE@@H@ZP6AHPAPAU4@H@Z@Z",                         \
    void,                                                                                                         \
    (MRX_EditTextLine_fn edit_text_line, MRX_ResetFontSize_fn reset_font_size, MRX_SetCharColors_fn set_char_colors, \
     MRX_GetBoxColor_fn get_box_color, MRX_SetCandColor_fn set_cand_color, MRX_SetLineColors_fn set_hline_colors, \
     MRX_SetLineColors_fn set_vline_colors, MRX_SetTableColors_fn set_table_colors,                               \
     MRX_SetCellColors_fn set_cell_colors))                                                                       \
  X(61, MRX2InitRotateAuto, "?MRX2InitRotateAuto@@YGXH@Z", void, (int value))                                     \
  X(62, MRX2TermRotateAuto, "?MRX2TermRotateAuto@@YGXXZ", void, (void))                                           \
  X(63, MRXSetSpecialTermDict3, "_MRXSetSpecialTermDict3@8", int, (INT_PTR a, INT_PTR b))                         \
  X(64, MRX2InitENGProc, "?MRX2InitENGProc@@YGXPAX@Z", void, (void* english_module))                              \
  X(65, MRX2TerminateENGProc, "?MRX2TerminateENGProc@@YGXXZ", void, (void))                                       \
  X(66, MRX2SaveTiff, "?MRX2SaveTiff@@YGHPBUMRX_IMAGE@@PBDFFF@Z", int,                                            \
    (const MRX_IMAGE* image, const char* path, short variant, short xdpi, short ydpi))                           \
  X(67, MRX2LoadTiff, "?MRX2LoadTiff@@YGHPAUMRX_IMAGE@@PBDPAF2@Z", int,                                           \
    (MRX_IMAGE * image, const char* path, short* xdpi, short* ydpi))                                              \
  X(68, MRX2LoadTiffEX, "?MRX2LoadTiffEX@@YGHPAUMRX_IMAGE@@PBDPAUMRX_IMGEXTRA@@@Z", int,                          \
    (MRX_IMAGE * image, const char* path, MRX_IMGEXTRA* extra))                                                   \
  X(69, MRX2CreateDIBArea, "?MRX2CreateDIBArea@@YGPADIII@Z", char*, (unsigned width, unsigned height, unsigned bits)) \
  X(70, MRX2CreateDIB2, "?MRX2CreateDIB2@@YGPAUtagBITMAPINFOHEADER@@PBUMRX_IMAGE@@II@Z", BITMAPINFOHEADER*,       \
    (const MRX_IMAGE* image, unsigned xdpi, unsigned ydpi))                                                       \
  X(71, MRX2SetBITMAPFILEHADER, "?MRX2SetBITMAPFILEHADER@@YGXPAUtagBITMAPFILEHEADER@@PAUtagBITMAPINFOHEADER@@@Z",   \
    void, (BITMAPFILEHEADER * file_header, BITMAPINFOHEADER* info))                                               \
  X(72, MRX2WriteBMP, "?MRX2WriteBMP@@YGHPAU_iobuf@@PAUtagBITMAPINFOHEADER@@@Z", int,                             \
    (FILE * file, BITMAPINFOHEADER* dib))                                                                         \
  X(73, MRX2SaveBmp, "?MRX2SaveBmp@@YGHPBUMRX_IMAGE@@PBDII@Z", int,                                               \
    (const MRX_IMAGE* image, const char* path, unsigned xdpi, unsigned ydpi))                                     \
  X(74, MRX2GetColorFilterRect, "?MRX2GetColorFilterRect@@YGHPAUMRX_IMAGE@@PAUMRX_RECT@@PAFPAH3@Z", int,          \
    (MRX_IMAGE * image, MRX_RECT * rect, short* a, int* b, int* c))                                               \
  X(75, MRX2CalcFilterWeight, "?MRX2CalcFilterWeight@@YGHPBUMRX_IMAGE@@FHPAH@Z", int,                             \
    (const MRX_IMAGE* image, short a, int b, int* c))                                                             \
  X(76, MRX2ClearNoise, "?MRX2ClearNoise@@YGHPAUMRX_IMAGE@@PAUMRX_RECT@@F@Z", int,                                \
    (MRX_IMAGE * image, MRX_RECT * rect, short size))                                                             \
  X(77, Ocr2GetRect, "?Ocr2GetRect@@YGHPBEFFFFFPAPAU_OUTBOX@@@Z", int,                                            \
    (const unsigned char* bits, short bytes_per_line, short x0, short y0, short x1, short y1, _OUTBOX** out))     \
  X(78, MRX2CsLabelFree, "?MRX2CsLabelFree@@YGXXZ", void, (void))                                                 \
  X(79, MRX2ImageReverse, "?MRX2ImageReverse@@YGHPAUMRX_IMAGE@@PAUMRX_RECT@@@Z", int,                             \
    (MRX_IMAGE * image, MRX_RECT * rect))                                                                         \
  X(80, MRX2GetBrunImage, "?MRX2GetBrunImage@@YGHPAU_OUTBOX@@PBUMRX_IMAGE@@PAPAU2@PAUMRX_RECT@@@Z", int,          \
    (_OUTBOX * components, const MRX_IMAGE* labelled, MRX_IMAGE** images, MRX_RECT* region))                      \
  X(81, MRX2SetRecogCallBack, "?MRX2SetRecogCallBack@@YGHP6GHXZ@Z", int, (MRX_RecogCallBack_fn callback))         \
  X(82, MRX2SetLocale, "?MRX2SetLocale@@YGHPAI@Z", int, (unsigned* lcid))                                         \
  X(83, MRX2CheckLocale, "?MRX2CheckLocale@@YGHI@Z", int, (unsigned lcid))                                        \
  X(84, MRX2SetDictPath, "?MRX2SetDictPath@@YGHPAD@Z", int, (char* path))

inline constexpr int FVOCR_JCHAR_ENTRY_COUNT = 84;

// ---- the English engine ("echar_ab.dll") ---------------------------------------
//
// MRXESetFuncPtr receives EditTextLine and SetCharColors. The two values of
// MRXCellCharRecogENG are the caller's of MRXColorCellCharRecogENG, passed on
// after the copy image unread.
#define FVOCR_ECHAR_ENTRIES(X)                                                                                    \
  X(1, MRXTerminateECharRecog, "_MRXTerminateECharRecog@0", int, (void))                                         \
  X(2, MRXInitECharRecog, "_MRXInitECharRecog@4", int, (int value))                                               \
  X(3, MRXCharRecogENG, "_MRXCharRecogENG@20", int,                                                               \
    (const MRX_IMAGE* image, MRX_RECT* area, MRX_RECT* rect, _MRX_CandInf** out, int value))                     \
  X(4, MRXCellCharRecogENG, "_MRXCellCharRecogENG@12", int, (const MRX_IMAGE* image, INT_PTR a, INT_PTR b))       \
  X(5, MRXESetOriginalImage, "_MRXESetOriginalImage@12", int, (BITMAPINFOHEADER * dib, int xdpi, int ydpi))       \
  X(6, MRXESetFuncPtr, "_MRXESetFuncPtr@8", void,                                                                 \
    (MRX_EditTextLine_fn edit_text_line, MRX_SetCharColors_fn set_char_colors))                                   \
  X(7, MRXESetReverseRect, "_MRXESetReverseRect@4", int, (MRX_BOX_LIST * boxes))                                  \
  X(8, MRXInitRotateAutoEng, "_MRXInitRotateAutoEng@0", void, (void))                                            \
  X(9, MRXTermRotateAutoEng, "_MRXTermRotateAutoEng@0", void, (void))

inline constexpr int FVOCR_ECHAR_ENTRY_COUNT = 9;

// ---- the handwriting engine ("mrxhand.dll") ------------------------------------
#define FVOCR_HAND_ENTRIES(X)                                                                                     \
  X(1, MRXHANDInitRecog, "?MRXHANDInitRecog@@YGHXZ", int, (void))                                                \
  X(2, MRXHANDSetCharClass, "?MRXHANDSetCharClass@@YGXF@Z", void, (short char_class))                             \
  X(3, MRXHANDSetUserDefineChar, "?MRXHANDSetUserDefineChar@@YGHPBGH@Z", int,                                     \
    (const unsigned short* codes, int count))                                                                     \
  X(4, MRXHANDResetUserDefineChar, "?MRXHANDResetUserDefineChar@@YGHXZ", int, (void))                            \
  X(5, MRXHANDPartCharRecog, "?MRXHANDPartCharRecog@@YGHPAPAU_MRX_CandInf@@PBUMRX_IMAGE@@PAUMRX_RECT@@_N@Z", int, \
    (_MRX_CandInf * *out, const MRX_IMAGE* image, MRX_RECT* rect, bool horizontal))

inline constexpr int FVOCR_HAND_ENTRY_COUNT = 5;

// ---- the figure engine ("mrxfig.dll") ------------------------------------------
//
// MRXFigRecog's result is the engine's figure result (a pointer-sized value,
// which may be a pointer to the engine's record); the manager hands it to its
// caller unchanged and MRXFreeFigInf takes it back.
#define FVOCR_FIGURE_ENTRIES(X)                                                                                   \
  X(1, MRXFigRecog, "_MRXFigRecog@12", INT_PTR, (MRX_IMAGE * binary, int a, int b))                               \
  X(2, MRXFreeFigInf, "_MRXFreeFigInf@4", int, (INT_PTR figure))                                                  \
  X(3, MRXSetExColorFig, "_MRXSetExColorFig@8", void,                                                             \
    (MRX_ExtractFigureColors_fn extract_figure_colors, MRX_GetBoxColor_fn get_box_color))

inline constexpr int FVOCR_FIGURE_ENTRY_COUNT = 3;

// ---- function types and the plain names ----------------------------------------

// The function type of each entry: FVOCR_ENTRY_TYPE(MRX2LayoutRecog) is
// int (*)(const MRX_IMAGE*, MRX_RECT*, _MRX_REGN**).
#define FVOCR_ENTRY_TYPE(name) fvocr_##name##_fn
#define FVOCR_DECLARE_ENTRY_TYPE(position, name, lookup, result, params) \
  extern "C" {                                                           \
  typedef result(*FVOCR_ENTRY_TYPE(name)) params;                        \
  }
FVOCR_JCHAR_ENTRIES(FVOCR_DECLARE_ENTRY_TYPE)
FVOCR_ECHAR_ENTRIES(FVOCR_DECLARE_ENTRY_TYPE)
FVOCR_HAND_ENTRIES(FVOCR_DECLARE_ENTRY_TYPE)
FVOCR_FIGURE_ENTRIES(FVOCR_DECLARE_ENTRY_TYPE)

// The plain extern "C" name an engine library exports for an entry.
#define FVOCR_PLAIN(name) #name

// Declares every entry of a list as an exported C function of the including
// library, e.g. FVOCR_JCHAR_ENTRIES(FVOCR_DECLARE_ENGINE_EXPORT) in an
// engine's source.
#define FVOCR_ENGINE_API extern "C" __attribute__((visibility("default")))
#define FVOCR_DECLARE_ENGINE_EXPORT(position, name, lookup, result, params) FVOCR_ENGINE_API result name params;
