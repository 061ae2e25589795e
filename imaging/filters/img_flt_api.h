/* The exported functions of the image filter library libFvImgPro64.so (the
 * image filter host loads it as "FvImgPro"), with C linkage. Records and
 * result codes are in img_flt_records.h. Usable from C and C++.
 *
 * Every export holds the library's one lock for its whole run, so calls from
 * several threads or hosts of one process run one at a time. */
#ifndef FV_IMAGING_FILTERS_IMG_FLT_API_H
#define FV_IMAGING_FILTERS_IMG_FLT_API_H

#include "imaging/filters/img_flt_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FV_IMGPRO_BUILD)
#define FV_IMGPRO_API __attribute__((visibility("default")))
#else
#define FV_IMGPRO_API
#endif

/* Start and end of a host's use of the library. */
FV_IMGPRO_API int ImgFltInitialize(QDL_INIT_INF* info);
FV_IMGPRO_API int ImgFltWaitForFinInit(QDL_INIT_INF* info);
FV_IMGPRO_API int ImgFltTerminate(void);
FV_IMGPRO_API int ImgFltIsSupportDskwCrpEnhMode(void);

/* The parameter check of the pipeline with the caller's step mask. */
FV_IMGPRO_API int ExportCheckParam(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, int stepMask);

/* The execute entry points. */
FV_IMGPRO_API int QDL_ImgFlt_Execute(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
FV_IMGPRO_API int QDL_ImgFlt_Execute_With_Distin_CLBW(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* monoParam,
                                                      QDL_IMG_FILTER_PARAM* colorParam, DISTIN_CLBW* distin,
                                                      DISTIN_CLBW_RESULT* result);
FV_IMGPRO_API int QDL_ImgFlt_Execute_Multi(QDL_IMG_INF* input, QDL_IMG_FILTER_PARAM** params, CIM_INFO** cims,
                                           QDL_IMG_INF* outputs, uint16_t count);

/* Colour to grey, colour dropout and colour calibration. */
typedef struct ColorRangeEntry {
  uint16_t hueFrom; /* 1/256 of 60 degrees, 0 to 1535 */
  uint16_t hueTo;
  uint8_t satMin;
  uint8_t satMax;
  uint8_t valMin;
  uint8_t valMax;
} ColorRangeEntry;

typedef struct AdjustRGBMatrix {
  int32_t m[9];  /* row by row */
  int32_t shift; /* low 5 bits used */
} AdjustRGBMatrix;

FV_IMGPRO_API int ImgFltRGBtoOptGray(QDL_IMG_INF* image, int type);
FV_IMGPRO_API int ImgFltMcdColor2Gray(QDL_IMG_INF* image, int mode, const ColorRangeEntry* table, int threshold);
FV_IMGPRO_API int ImgFltCalibColorLinear(QDL_IMG_INF* image, int index);
FV_IMGPRO_API void QDL_ImgFlt_AdjustRGB(uint8_t* data, int width, int height, int mode, int split,
                                        const AdjustRGBMatrix* matrix1, const AdjustRGBMatrix* matrix2);

/* The black level of tone settings (10 to 245). */
FV_IMGPRO_API int ImgFltConvBlackLevel(int scannerID, int depth, int binaryMode, int gammaKind, int bright,
                                       int contrast, const uint8_t* custom);

/* The HSV range {hue, saturation, value} of an RGB colour with the tolerance
 * of type 2, 3 or any other; returns the low hue. */
FV_IMGPRO_API int RGB2HSVRange(const int32_t* rgb, int32_t* low, int32_t* high, int type);

/* The grey level of the page's paper colour: 1 found, 0 not found or not a
 * 24-bit page. */
FV_IMGPRO_API int ImgFltGetPaperGrayLevel(QDL_IMG_INF* image, uint8_t* level);

/* Single-filter exports: resolution change and smoothing, sharpening, and
 * the scan resolution for a scaled page. */
FV_IMGPRO_API int ImgFltChangeFilterResolution(QDL_IMG_INF* image, uint16_t dpi);
FV_IMGPRO_API int ImgFltSmoothFilter3x3(QDL_IMG_INF* image, uint16_t level);
FV_IMGPRO_API int ImgFltChangeResolutionVerticalScan(QDL_IMG_INF* image, uint16_t dpi, uint16_t mode);
FV_IMGPRO_API int ImgProMTF(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param);
FV_IMGPRO_API int ImgFltGetLcmScanDpi(int scannerID, int dpi, int scale);

/* Colour management: binding the module, releasing it, and converting a
 * 24-bit page from the named device profile (a file of the colour directory)
 * to sRGB. */
FV_IMGPRO_API int QDL_ImgFlt_InitICM(void);
FV_IMGPRO_API void QDL_ImgFlt_TerminateICM(void);
FV_IMGPRO_API int QDL_ImgFlt_TranslateColorICM(QDL_IMG_INF* image, const char* profileName, int flag);

/* Developer exports: the records of a call as a binary parameter file, an
 * image block as a BMP file (block null: the image's current block), and the
 * in-place flip of an image's line order. */
FV_IMGPRO_API int ExportWriteFilterParam(const char* path, QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param,
                                         CIM_INFO* cim);
FV_IMGPRO_API int ExportMyWriteImage(QDL_IMG_INF* image, const char* path, void* block, int reverse);
FV_IMGPRO_API int ImgFltReversUpBottom(QDL_IMG_INF* image);

/* The OCR manager: end recognition and free it; the supported locales among
 * the library's candidates into 20 values (their number). */
FV_IMGPRO_API void ImgFltMrxTerminate(void);
FV_IMGPRO_API int ImgFltMrxGetLcId(int32_t* lcids);

/* The OCR engine proxy: forwarders that pass their first six integer or
 * pointer arguments on unchanged (30 while the proxy function is unbound;
 * ImgFltFreGetLcId 0), the engine's load (mode 1) and unload (mode 0), the
 * availability of function 1, and the proxy file's version. */
FV_IMGPRO_API int TqInitParam(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
FV_IMGPRO_API int TqConvFilePara(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
FV_IMGPRO_API int TqConvFile(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
FV_IMGPRO_API int TqDeleteFreTemp(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
FV_IMGPRO_API int TqZoneOcr(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
FV_IMGPRO_API int ImgFltFreGetLcId(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
FV_IMGPRO_API int TqReInitEngine(int mode);
FV_IMGPRO_API int TqIsAvailableFunc(int number);
FV_IMGPRO_API int TqGetOcrVer(int32_t* major, int32_t* minor);
/* Page decisions: blank or not (0 decided, 13 bad record, 12 unsupported
 * depth, 10 or 6 out of memory), and colour or black-and-white of a 24-bit
 * page (0, or 13). Neither changes the page. */
FV_IMGPRO_API int ImgFlt_Distin_Blank(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, DISTIN_BLANK* distin,
                                      DISTIN_BLANK_RESULT* result);
FV_IMGPRO_API int ImgFlt_Distin_CLBW(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, DISTIN_CLBW* distin,
                                     DISTIN_CLBW_RESULT* result);

/* The number of a control sheet, (first digit << 8) | second digit, or 0
 * for no control sheet; rotKind 0 to 3 tells how the sheet lies on the page
 * (IMG_FLT_ANGLE_*). The page is not changed. */
FV_IMGPRO_API int ImgFltRecognizeControlSheet(QDL_IMG_INF* image, int bMirror, int rotKind, int bInvert);

/* Both pages of a duplex sheet in one call: pages[0] the front, pages[1] the
 * back (either may be null); params[0], params[1] the front's records (first
 * and black-and-white second stage), params[2], params[3] the back's; the
 * decision records per page (null skips a decision); compo null for no
 * composition; one result per page, both required. A blank page is dropped
 * (doneFlags 0x2); the composed image, when made, is the front result's
 * outImage, a NEW block the caller frees. */
FV_IMGPRO_API int ImgFltExecutePluralFunc(QDL_IMG_INF** pages, QDL_IMG_FILTER_PARAM** params, DISTIN_CLBW** clbw,
                                          DISTIN_BLANK** blank, RECOGNIZE_INFO** recog, QDL_COMPO_INF* compo,
                                          PLURAL_RESULT** results, int pairMode);

/* Joins two pages (front and back) side by side or one above the other,
 * each turned by its own quarter turns, into a new image handed to `output`
 * as NEW. 0, 10, 13 or 19. */
FV_IMGPRO_API int ImgFlt_ComposeImg(QDL_IMG_INF* first, QDL_IMG_INF* second, QDL_COMPO_INF* compo,
                                    QDL_IMG_INF* output);

/* The documents found on a scan: one region handle (HRGN) per document, in
 * reading order, in the pixels of the half-size work image (workWidth x
 * workHeight). Set the record to zero before its first use; the library
 * owns the regions and the array until ImgProDeleteMultiCropInf. */
typedef struct MULTI_CROP_INF {
  uint32_t workWidth;
  uint32_t workHeight;
  int32_t rgnNum;
  void** phRgn;
} MULTI_CROP_INF;

/* Finds the documents on the scan: 0 (also with none), 10, 22 when a
 * document could not be traced or drawn, or a code of the edge image. */
FV_IMGPRO_API int ImgProGetMultiCropInf(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param, MULTI_CROP_INF* info);
/* Cuts document `index` out of the scan into a new image (output's pOrgImg,
 * a locked movable global-memory block the caller frees), other documents
 * reaching into its rectangle blackened. 0, 10, 22 or 24 (bad index). */
FV_IMGPRO_API int ImgProCropFromMulti(QDL_IMG_INF* input, QDL_IMG_INF* output, MULTI_CROP_INF* info, int index);
/* Releases the regions and the array; 0, or 22 for a handle this thread's
 * multi-crop did not make. The record is empty afterwards. */
FV_IMGPRO_API int ImgProDeleteMultiCropInf(MULTI_CROP_INF* info);
/* Splits the image: part 1 right half out, 2 left, 3 bottom, 4 top (part 0 a
 * whole copy); the other half stays in the input. The output's pOrgImg is a
 * new block the caller frees. 0, 10 or 23. */
FV_IMGPRO_API int ImgProDivideImage(QDL_IMG_INF* input, QDL_IMG_INF* output, void* unused, int part);

/* The global-memory functions through which a host locks, sizes and frees
 * the blocks the library hands out (hOutBuff of a NEW image, the rectangle
 * lists of multi-crop and colour-index processing), in C linkage. */
void* GlobalLock(void* block);
int32_t GlobalUnlock(void* block);
size_t GlobalSize(void* block);
void* GlobalFree(void* block);
void* GlobalHandle(const void* address);

#ifdef __cplusplus
}
#endif

#endif /* FV_IMAGING_FILTERS_IMG_FLT_API_H */
