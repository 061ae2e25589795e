/* The records of the image filter library's exported API, its value names,
 * step mask bits and result codes. Usable from C (C11) and C++.
 *
 * Every record is a plain structure in natural alignment. The layout is the
 * 64-bit one, pinned below by static assertions on the size and on every
 * offset of the binary parameter file; reserved fields keep their place and
 * are never read by the library. Explicit padding members (named pad*) stand
 * where natural alignment leaves a gap, so a record can be compared or
 * written byte for byte. */
#ifndef FV_IMAGING_FILTERS_IMG_FLT_RECORDS_H
#define FV_IMAGING_FILTERS_IMG_FLT_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Switches and value names. */
#define IMG_FLT_OFF 0
#define IMG_FLT_ON 1
/* A third state for fields that are more than a plain switch: deskew and crop take it besides off
   and on, so testing them for non-zero alone does not tell the two active modes apart. */
#define IMG_FLT_SPECIFIED 2

/* The values are the bit counts themselves, so they compare directly with bitsPixel.
   ImgFltMergeGlyph accepts these four depths and returns false for any other. */
#define IMG_FLT_BITSPIXEL1 1
#define IMG_FLT_BITSPIXEL4 4
#define IMG_FLT_BITSPIXEL8 8
#define IMG_FLT_BITSPIXEL24 24

#define IMG_FLT_UPDOWN_NORMAL 0
#define IMG_FLT_UPDOWN_TURNOVER 1

#define IMG_FLT_COLOR_RGB 0
#define IMG_FLT_COLOR_BGR 1
#define IMG_FLT_COLOR_YCC 2

#define IMG_FLT_MEM_BNDRY16 16
#define IMG_FLT_MEM_BNDRY32 32

/* Reported in outBuffKind to say where the result lies: still in the caller's own image, or in the
   block whose handle is in hOutBuff. Read outBuffKind before touching hOutBuff. */
#define IMG_FLT_MEMAREA_ORGN 0
#define IMG_FLT_MEMAREA_NEW 1

#define IMG_FLT_FIXED_CENTER 0
#define IMG_FLT_FIXED_LEFT 1
#define IMG_FLT_FIXED_RIGHT 2

#define IMG_FLT_GAMMA_OFF 0
#define IMG_FLT_GAMMA_CSTM 1
#define IMG_FLT_GAMMA_STD 2
#define IMG_FLT_GAMMA_CRT 3

/* Two unrelated sets begin with IMG_FLT_COMP_: this pair names a fill colour, as in rotCrvcColor,
   while the L1R2 group further down names a layout for QDL_COMPO_INF.type. Their numbers overlap,
   so a mix-up compiles without a warning. */
#define IMG_FLT_COMP_BLACK 0
#define IMG_FLT_COMP_WHITE 1

#define IMG_FLT_DETECT_NORMAL 0
#define IMG_FLT_DETECT_ENHANCED 1

#define IMG_FLT_THRESHOLD 0
#define IMG_FLT_HALFTONE 1
#define IMG_FLT_DTH 2
#define IMG_FLT_ASEPARATION 3
/* Zero is IMG_FLT_THRESHOLD, a real mode, so a zero-filled binaryMode does not mean off. Switching
   off takes this value, which stands apart from the run 0 to 3. */
#define IMG_FLT_BINARY_OFF 99

#define IMG_FLT_ERRDFSN 0
#define IMG_FLT_BDITHER64 1
#define IMG_FLT_BDITHER16 2
#define IMG_FLT_DOT45 3
#define IMG_FLT_DOT0 4
#define IMG_FLT_CUSTOM_DITHER 5

#define IMG_FLT_RMVNS_WHITE 0
#define IMG_FLT_RMVNS_BLACK 1

#define IMG_FLT_WLINE_NONE 0
#define IMG_FLT_WLINE_LEFT 1

/* Zero and one are separate values here: OFF and NONE are not synonyms, so a test for non-zero
   does not separate them from the levels that follow. */
#define IMG_FLT_MTF_OFF 0
#define IMG_FLT_MTF_NONE 1
#define IMG_FLT_MTF_LOW 2
#define IMG_FLT_MTF_MEDIUM 3
#define IMG_FLT_MTF_HIGH 4
#define IMG_FLT_MTF_SMOOTH 5

#define IMG_FLT_DROPOUT_WHITE 0
#define IMG_FLT_DROPOUT_RED 1
#define IMG_FLT_DROPOUT_GREEN 2
#define IMG_FLT_DROPOUT_BLUE 3

#define IMG_FLT_BKGD_WHITE 0
#define IMG_FLT_BKGD_BLACK 1
#define IMG_FLT_BKGD_UNKNOWN 2

/* ImgFltMergeGlyph draws HUM as a white rim one pixel wide with the ink on top, and OR as the ink
   alone. Every other value, not only XOR, inverts the page under the glyph. */
#define IMG_FLT_SI_HUM 0
#define IMG_FLT_SI_OR 1
#define IMG_FLT_SI_XOR 2

/* The values count quarter turns. ImgFltImprintEscapement multiplies them by 900 to get tenths of
   a degree, so ANGLE_270 becomes 3 * 900 = 2700. */
#define IMG_FLT_ANGLE_0 0
#define IMG_FLT_ANGLE_90 1
#define IMG_FLT_ANGLE_180 2
#define IMG_FLT_ANGLE_270 3

/* The imprint always advances right or down. For BOTTOM_TO_TOP and RIGHT_TO_LEFT it reverses the
   order of the characters instead, so the given position is the upper left start of the run in all
   four cases. */
#define STR_DIR_TOP_TO_BOTTOM 0
#define STR_DIR_BOTTOM_TO_TOP 1
#define STR_DIR_LEFT_TO_RIGHT 2
#define STR_DIR_RIGHT_TO_LEFT 3

/* These belong to DISTIN_BLANK.toBinKind and are numbered apart from binaryMode: DTH is 1 here,
   but IMG_FLT_DTH is 2. */
#define IMG_FLT_DISTIN_TOBIN_FTH 0
#define IMG_FLT_DISTIN_TOBIN_DTH 1

#define IMG_FLT_COMP_L1R2 0
#define IMG_FLT_COMP_L2R1 1
#define IMG_FLT_COMP_T1B2 2
#define IMG_FLT_COMP_T2B1 3

#define COLOR_NONE 0

/* autoAngle when automatic orientation reached no decision. */
#define IMG_FLT_AUTO_ANGLE_UNDECIDED 65535

/* Bits of QDL_INIT_INF.flags. */
#define QDL_INIT_FLAG_ICM 0x40u        /* colour management bound */
#define QDL_INIT_FLAG_OCR 0x80u        /* OCR manager bound */
#define QDL_INIT_FLAG_OCR_ENGINE 0x100u /* OCR engine ready; also the caller's request to wait for it */

/* Step mask of the pipeline: the steps a call may run. */
#define IMG_FLT_STEP_DESKEW 0x1u
/* Each single step has a bit of its own, so steps are combined with OR: deskew and crop together
   are 0x1 | 0x2 = 0x3. */
#define IMG_FLT_STEP_CROP 0x2u
#define IMG_FLT_STEP_RESOLUTION 0x4u
#define IMG_FLT_STEP_BACK_UNIFORM 0x8u
#define IMG_FLT_STEP_AUTO_BORDER 0x10u
#define IMG_FLT_STEP_WHITE_LEVEL 0x20u
#define IMG_FLT_STEP_SATURATION 0x40u
#define IMG_FLT_STEP_COLOR_TO_GRAY 0x80u
#define IMG_FLT_STEP_MTF 0x100u
/* The value is the sum of five bits: 0x200 + 0x400 + 0x800 + 0x1000 + 0x2000 = 0x3E00. Test it
   with a non-zero AND; comparing the AND for equality with the whole mask would demand all five. */
#define IMG_FLT_STEP_TONE_GROUP 0x3E00u /* any of 0x200 to 0x2000 runs the group */
/* This bit and IMG_FLT_STEP_BINARY_CHECK lie inside the group mask above, so setting either one
   also makes a test for the group succeed. */
#define IMG_FLT_STEP_TONE_CHECK 0x400u
#define IMG_FLT_STEP_BINARY_CHECK 0x2000u
#define IMG_FLT_STEP_NOISE 0x4000u
#define IMG_FLT_STEP_FIXED_MARGINS 0x8000u
#define IMG_FLT_STEP_INVERT 0x10000u
#define IMG_FLT_STEP_MIRROR 0x20000u
#define IMG_FLT_STEP_ROTATION 0x40000u
#define IMG_FLT_STEP_IMPRINT 0x80000u
#define IMG_FLT_STEP_CLBW 0x100000u
#define IMG_FLT_STEP_COLOR_INDEX 0x200000u
#define IMG_FLT_STEP_PUNCH_HOLES 0x400000u
#define IMG_FLT_STEP_AUTO_ORIENT 0x800000u
/* This is bit 27. Bits 24 to 26 (0x1000000 to 0x4000000) have no name here, so the mask is not one
   unbroken run. */
#define IMG_FLT_STEP_OPTIMAL_GRAY 0x8000000u

/* Result codes of every export. */
#define IMG_FLT_RC_OK 0
/* Success is zero, so a result can be tested directly as a condition, as ImgFltSuperImpose does
   with check_image_record. The numbers are not continuous: 15, 21 and 31 have no name, which
   matters to any table indexed by code. */
#define IMG_FLT_RC_GAMMA 1
#define IMG_FLT_RC_WHITE_LEVEL 2
#define IMG_FLT_RC_THRESHOLD 3
#define IMG_FLT_RC_HALFTONE 4
#define IMG_FLT_RC_SUB_AREA 5
#define IMG_FLT_RC_DTH 6
#define IMG_FLT_RC_ASEPARATION 7
#define IMG_FLT_RC_NOISE 8
#define IMG_FLT_RC_INVERT 9
/* Wider than its name: ImgFltSuperImpose also returns it for a depth it cannot merge, for a font
   taller than the page's longer side and for any GDI call that fails. */
#define IMG_FLT_RC_NO_MEMORY 10
#define IMG_FLT_RC_VERSION 11
#define IMG_FLT_RC_NOT_SUPPORTED 12
#define IMG_FLT_RC_RECORD 13
#define IMG_FLT_RC_SATURATION 14
#define IMG_FLT_RC_COLOR_TO_GRAY 16
#define IMG_FLT_RC_ICM 17
#define IMG_FLT_RC_ICM_PROFILE 18
#define IMG_FLT_RC_COMPOSE 19
#define IMG_FLT_RC_RESOLUTION 20
#define IMG_FLT_RC_MULTI_CROP 22
#define IMG_FLT_RC_DIVIDE 23
#define IMG_FLT_RC_MULTI_CROP_INDEX 24
#define IMG_FLT_RC_COLOR_RANGE 25
#define IMG_FLT_RC_BACK_UNIFORM 26
#define IMG_FLT_RC_OCR_UNAVAILABLE 27
#define IMG_FLT_RC_OCR_STATUS1 28
#define IMG_FLT_RC_OCR_OTHER 29
#define IMG_FLT_RC_OCR_PROXY 30
#define IMG_FLT_RC_OCR_PROXY_RELEASE 32

/* Image record. */
typedef struct QDL_IMG_INF {
  /* A packed DIB keeps header, palette and pixels in one continuous block, so the start of the
     pixels has to be worked out from the header and palette size. */
  void* pOrgImg;        /* the caller's packed DIB; in/out */
  uint32_t dwWidth;     /* in/out */
  uint32_t dwHeight;    /* in/out */
  uint8_t bitsPixel;    /* in/out: 1, 4, 8 or 24 */
  uint8_t dataDIB;      /* IMG_FLT_ON: header and palette present */
  uint8_t dataUpDown;   /* IMG_FLT_UPDOWN_* */
  uint8_t orderRGB;     /* IMG_FLT_COLOR_* */
  uint8_t inLineAlign;  /* IMG_FLT_MEM_BNDRY32 */
  uint8_t outLineAlign; /* IMG_FLT_MEM_BNDRY32 */
  uint8_t outBuffKind;  /* out: IMG_FLT_MEMAREA_* */
  /* Seven one-byte fields fill offsets 16 to 22; this byte takes 23 so that the pointer after it
     starts at 24, a multiple of eight. */
  uint8_t pad23;
  /* This is a handle and not an address: a movable block must be locked with GlobalLock before its
     bytes can be read, and unlocked again afterwards. */
  void* hOutBuff;       /* out: movable global-memory block with IMG_FLT_MEMAREA_NEW */
  /* The imprint turns its millimetre positions and its font size into pixels with these two, using
     the low 16 bits of each. Zero here therefore puts the text at position 0 and leaves the
     character height to the font GDI picks. */
  uint32_t imgDpiX;
  uint32_t imgDpiY;
  uint32_t lineLength;  /* bytes per line; filled by the image filter host, not read */
  /* Starts at offset 44 and fills the record up to 44 + 68 = 112 bytes, the size asserted below. */
  uint8_t reserved[68];
} QDL_IMG_INF;

typedef struct IMG_FLT_SIZE {
  int32_t cx;
  int32_t cy;
} IMG_FLT_SIZE;

typedef struct IMG_FLT_POINT {
  int32_t x;
  int32_t y;
} IMG_FLT_POINT;

/* Four corners of a page: topmost, bottommost, leftmost, rightmost. */
typedef struct CropSquarePoints {
  /* The order is by extreme and not around the outline: neighbours in memory are opposite corners.
     To walk the edge of the page, go top, right, bottom, left. */
  IMG_FLT_POINT top;
  IMG_FLT_POINT bottom;
  IMG_FLT_POINT left;
  IMG_FLT_POINT right;
} CropSquarePoints;

typedef struct IMG_FLT_RECT {
  /* Same order and widths as the Win32 RECT: four signed 32-bit values, so edges may be negative. */
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} IMG_FLT_RECT;

/* An area binarised with its own settings. */
typedef struct IMG_FLT_SUBAREA {
  uint8_t enable;
  uint8_t pad1[3];
  uint32_t dwLeft;
  uint32_t dwTop;
  uint32_t dwWidth;
  uint32_t dwHeight;
  /* Four bytes wide although a single byte counts: 0x102 acts like 2. The width also puts gamma_s
     at offset 24. */
  uint32_t gamma;        /* low byte read */
  uint8_t gamma_s[256];  /* not used */
  uint8_t binaryMode;    /* IMG_FLT_THRESHOLD or IMG_FLT_HALFTONE */
  uint8_t halftoneKind;
  uint8_t brightness;
  uint8_t threshold;
  /* The four one-byte settings end at offset 283; the pointer needs a multiple of eight, which is
     288. */
  uint8_t pad284[4];
  /* An 8 x 8 matrix of bytes is 64 bytes. The record carries no length for it, so the buffer must
     really hold that many. */
  uint8_t* customDither; /* the area's own 8 x 8 matrix */
  uint8_t reserved[64];
} IMG_FLT_SUBAREA;

typedef struct IMG_FLT_OLDSPEC_INFO {
  /* A full 32 bits despite the w in its name. With the 16-bit width and two bytes of padding the
     record comes to eight bytes. */
  uint32_t wLineLoc;     /* IMG_FLT_WLINE_* (2: right edge) */
  uint16_t wLineWidth;
  uint8_t pad6[2];
} IMG_FLT_OLDSPEC_INFO;

/* Text imprint. */
typedef struct IMG_FLT_SUPERIMPOSE {
  /* An empty string has the same effect as null: ImgFltSuperImpose returns success before it looks
     at the image at all. */
  char* string;          /* null switches the imprint off */
  /* Converted with 254 units to the inch and rounded to the nearest pixel: 100, which is 10 mm, at
     300 dpi gives (30000 + 127) / 254 = 118. */
  int32_t bndRectX;      /* tenths of a millimetre */
  int32_t bndRectY;
  char* fontName;
  /* The order matches the bytes of a 24-bit DIB pixel, so the merge copies them straight across.
     At 1, 4 and 8 bits the colour is ignored and the ink is black. */
  uint8_t fontColor[3];  /* blue, green, red */
  uint8_t pad27;
  /* Tenths of a point, since the imprint divides by 720 to the inch: 120 at 300 dpi gives (36000 +
     360) / 720 = 50 pixels. Zero takes the height from the first character measured. */
  uint16_t fontSize;
  uint8_t drawMode;      /* IMG_FLT_SI_* */
  /* Turns each character about its own cell, while strDir sets how the cells follow one another.
     Brackets, the equals sign, the bar, the underscore and the tilde have rules of their own in
     ImgFltImprintEscapement. */
  uint8_t strAngle;      /* IMG_FLT_ANGLE_* */
  uint8_t strDir;        /* STR_DIR_* */
  /* Exactly 1 selects bold; any other value, even a non-zero one, leaves the weight to GDI. */
  uint8_t bold;
  uint8_t pad34[6];
} IMG_FLT_SUPERIMPOSE;

/* Filter parameters. */
typedef struct QDL_IMG_FILTER_PARAM {
  /* The record has one size whatever the number says. The number decides which of the fields
     marked with a verNo below count, so raising it also brings those fields into play and they
     must hold sensible values by then. */
  uint16_t verNo;
  uint8_t deskew;               /* IMG_FLT_OFF, IMG_FLT_ON, IMG_FLT_SPECIFIED */
  uint8_t smoothing;
  IMG_FLT_SIZE fixedSize;
  /* Closes the gap between fixedSize, which ends at offset 11, and the double, which must start at
     16. */
  uint8_t pad12[4];
  /* Written back as well as read, so a record reused for the next page carries the value of the
     last one unless it is set again. The unit differs from rotAngle, which is an integer. */
  double deskewAngle;           /* in/out, radians */
  uint8_t crop;                 /* IMG_FLT_OFF, IMG_FLT_ON, IMG_FLT_SPECIFIED (3 like 2) */
  uint8_t fixedPosition;        /* IMG_FLT_FIXED_*; from verNo 2 */
  uint16_t rotAngle;            /* 0 to 35999; from verNo 5 */
  /* Also written back: the corners a caller put in may not be the ones found there after a call. */
  CropSquarePoints cropSquare;  /* in/out */
  uint8_t gamma;                /* IMG_FLT_GAMMA_* */
  uint8_t rotCut;
  uint8_t rotCrvcColor;         /* IMG_FLT_COMP_BLACK or IMG_FLT_COMP_WHITE */
  uint8_t detectionLevel;       /* not read */
  /* Each of the three tables has 256 entries, one for every value of an 8-bit sample. */
  uint8_t gamma_r[256];
  uint8_t gamma_g[256];
  uint8_t gamma_b[256];
  uint8_t whiteLevel;
  uint8_t binaryMode;           /* IMG_FLT_THRESHOLD ... IMG_FLT_BINARY_OFF */
  uint8_t bright;
  uint8_t threshold;
  uint8_t contrast;             /* from verNo 2 */
  uint8_t halftoneKind;
  uint8_t dth_level;
  uint8_t dth_mode;             /* not used */
  /* The three areas lie back to back, 360 bytes each, at 840, 1200 and 1560. Any change to the
     size of IMG_FLT_SUBAREA therefore moves everything from noise_matrix on. */
  IMG_FLT_SUBAREA subArea1;
  IMG_FLT_SUBAREA subArea2;
  IMG_FLT_SUBAREA subArea3;
  uint16_t noise_matrix;
  uint8_t noise_kind;
  uint8_t flip_H;
  uint8_t flip_V;               /* not used */
  /* This field and borderInterval count for records below verNo 9, autoBorder and the abrLimit
     fields from verNo 9 on. One record thus never uses both sets. */
  uint8_t autoBdrRmvl;          /* below verNo 9 */
  uint8_t invert;
  uint8_t blackLevel;
  uint16_t borderInterval;      /* below verNo 9 */
  uint8_t saturation;
  uint8_t scannerID;
  uint8_t pad1932[4];
  IMG_FLT_OLDSPEC_INFO oldSpecInfo;
  uint8_t mtf;
  uint8_t led;
  uint8_t colortoGray;
  uint8_t sRGB;
  uint8_t backUniform;          /* from verNo 6; bit value 4 from verNo 9 */
  uint8_t bkgdColor;            /* not used */
  uint16_t chgResolution;       /* from verNo 6 */
  IMG_FLT_SUPERIMPOSE SuperImpose; /* from verNo 7 */
  uint8_t reserved1992[8];
  /* Five entries of eight bytes make 40 bytes. No length goes with the pointer, so a shorter table
     would be read past its end. */
  uint8_t* pDthPrmTbl;          /* five 8-byte entries: clamp, m, n */
  uint16_t abrFromBottom;
  uint8_t holeRemoval;          /* from verNo 7 */
  uint8_t reserved2011;
  int32_t cropMargin;           /* from verNo 8 */
  uint8_t* customDither;
  uint32_t marginLeft;          /* from verNo 9 */
  uint32_t marginTop;
  uint32_t marginRight;
  uint32_t marginBottom;
  uint32_t abrLimitLeft;        /* from verNo 9 */
  uint32_t abrLimitTop;
  uint32_t abrLimitRight;
  uint32_t abrLimitBottom;
  uint8_t reserved2056[32];
  uint8_t autoBorder;           /* from verNo 9 */
  uint8_t fixedMargin;          /* from verNo 9 */
  uint8_t autoOrient;           /* from verNo 9 */
  uint8_t reserved2091;
  uint32_t ocrLcId;             /* from verNo 9 */
  /* The undecided value 65535 is the largest a 16-bit field can hold; compare with it before
     treating the field as an angle. */
  uint16_t autoAngle;           /* out, from verNo 9 */
  uint8_t reserved2098;
  uint8_t optimalGray;          /* from verNo 10 */
  int32_t ocrError;             /* out, from verNo 9 */
  uint8_t reserved2104[2];
  uint16_t multiCropGap;        /* from verNo 11 */
  uint8_t pad2108[4];
  double deskewShear;           /* in/out, radians */
  void* reserved2120[2];
} QDL_IMG_FILTER_PARAM;

/* Argument of ImgFltInitialize and ImgFltWaitForFinInit. */
typedef struct QDL_INIT_INF {
  uint16_t verNo;
  uint8_t useICM;
  uint8_t pad3;
  uint32_t reserved;
  /* Independent bits in both directions, so test them with AND and not for equality: with all
     three set the field reads 0x40 + 0x80 + 0x100 = 0x1C0. */
  uint32_t flags;               /* in/out: QDL_INIT_FLAG_* */
} QDL_INIT_INF;

typedef struct DISTIN_CLBW {
  /* The upper limit of 5000 hundredths of a percent is 50 percent; 100 stands for 1 percent. */
  uint16_t colorRatio;          /* 1 to 5000, hundredths of a percent */
  uint16_t ignWidth;
  uint8_t backDistin;
  uint8_t endDistin;
} DISTIN_CLBW;

typedef struct DISTIN_CLBW_RESULT {
  int32_t isMono;
  /* Keeps the double on a multiple of eight; the same gap follows notBlank in DISTIN_BLANK_RESULT. */
  uint8_t pad4[4];
  double colorRatio;
} DISTIN_CLBW_RESULT;

typedef struct DISTIN_BLANK {
  uint8_t toBinKind;            /* IMG_FLT_DISTIN_TOBIN_* */
  uint8_t threshold;
  uint16_t ratio;
  uint16_t ignWidth;
  uint8_t reserved[30];
} DISTIN_BLANK;

typedef struct DISTIN_BLANK_RESULT {
  int32_t notBlank;
  uint8_t pad4[4];
  double blackRatio;
  double whiteRatio;
} DISTIN_BLANK_RESULT;

typedef struct RECOGNIZE_INFO {
  int32_t bMirror;
  /* With only the low byte counting, 0x101 acts like 1, which is IMG_FLT_ANGLE_90. */
  uint32_t rotKind;             /* IMG_FLT_ANGLE_*; low byte read */
  int32_t bInvert;
} RECOGNIZE_INFO;

typedef struct QDL_COMPO_INF {
  uint8_t type;                 /* IMG_FLT_COMP_L1R2 ... */
  uint8_t intvlColor;
  uint16_t interval;
  uint8_t rotAngle1;
  uint8_t rotAngle2;
  uint16_t maxWidth;
  uint16_t maxHeight;
  uint8_t bySize;
  uint8_t pad11;
} QDL_COMPO_INF;

/* Colour-index processing of one output. */
typedef struct CIM_CLR_INDEX_INFO {
  /* srcClrIndexNo below has room for eight entries, so a count above 8 would point past the array. */
  uint8_t srcClrIndexNum;
  uint8_t dstClrIndexNo;
  uint8_t reserved2[2];
  uint8_t srcClrIndexNo[8];
  uint8_t reserved12[16];
} CIM_CLR_INDEX_INFO;

typedef struct CIM_SRC_COLOR {
  /* A colour range given by its lower and upper ends. Hue has 16 bits where the other two have 8,
     so the record packs into eight bytes without padding. */
  uint16_t hueFrom;
  uint8_t satFrom;
  uint8_t valFrom;
  uint16_t hueTo;
  uint8_t satTo;
  uint8_t valTo;
} CIM_SRC_COLOR;

typedef struct CIM_DST_COLOR {
  uint16_t hue;
  uint8_t sat;
  uint8_t val;
} CIM_DST_COLOR;

typedef struct CIM_AREA_REC_INFO {
  uint32_t minWidth;
  uint32_t minHeight;
  uint32_t precision;
  int32_t offsetVer;
  int32_t offsetHor;
  uint8_t reserved[16];
} CIM_AREA_REC_INFO;

typedef struct CIM_INFO {
  uint8_t mngKind;
  uint8_t pad1;
  int16_t outJudgedClNo;        /* out */
  uint8_t dstClrIndexInfoNum;   /* at most 8 */
  uint8_t pad5[3];
  /* Only the first dstClrIndexInfoNum entries are in use, but all eight take up space: 8 + 8 * 28
     = 232, where jdgClrIndexNo begins. */
  CIM_CLR_INDEX_INFO dstClrIndexInfo[8];
  uint8_t jdgClrIndexNo[8];
  uint8_t reserved240[16];
  CIM_SRC_COLOR srcColor[8];
  CIM_DST_COLOR dstColor[3];
  IMG_FLT_RECT exceptRect;
  IMG_FLT_RECT judgeRect;
  CIM_AREA_REC_INFO areaRecInfo;
  int32_t jdgValidPixel;
  int32_t jdgDiffPixel1st2nd;
  int32_t outRectNum;           /* out */
  uint8_t pad412[4];
  /* An address, unlike hOutBuff, which is a handle. GlobalHandle recovers the handle from it, and
     GlobalUnlock and GlobalFree need that handle. */
  IMG_FLT_RECT* pOutRect;       /* out: locked movable global-memory block */
  uint8_t reserved424[64];
} CIM_INFO;

/* Per page result of the front/back entry point. */
typedef struct PLURAL_RESULT {
  DISTIN_CLBW_RESULT clbw;
  DISTIN_BLANK_RESULT blank;
  int32_t sheetCode;
  uint8_t pad44[4];
  /* Embedded by value and starting at offset 48. It contains pointers, so it needs eight-byte
     alignment, which is what pad44 provides. */
  QDL_IMG_INF outImage;
  uint32_t doneFlags;
  uint8_t pad164[4];
} PLURAL_RESULT;

#ifdef __cplusplus
#define IMG_FLT_STATIC_ASSERT(cond) static_assert(cond, #cond)
#else
/* C11 spells the check _Static_assert and C++ spells it static_assert; the condition's own text
   becomes the message. This macro stays defined for code that includes the header, while
   IMG_FLT_AT is undefined at the end. */
#define IMG_FLT_STATIC_ASSERT(cond) _Static_assert(cond, #cond)
#endif
/* The field may be a nested member such as fixedSize.cx, which lets the inner records be checked
   at their place in the outer one. */
#define IMG_FLT_AT(type, field, offset) IMG_FLT_STATIC_ASSERT(offsetof(type, field) == (offset))

/* With four-byte pointers dwWidth would move from offset 8 to 4 and every later offset with it, so
   a 32-bit build stops here. */
IMG_FLT_STATIC_ASSERT(sizeof(void*) == 8);

/* Size and offsets are both needed: the size alone would miss two fields of equal width that
   changed places, and the offsets alone would miss growth at the end. */
IMG_FLT_STATIC_ASSERT(sizeof(QDL_IMG_INF) == 112);
IMG_FLT_AT(QDL_IMG_INF, pOrgImg, 0);
IMG_FLT_AT(QDL_IMG_INF, dwWidth, 8);
IMG_FLT_AT(QDL_IMG_INF, dwHeight, 12);
IMG_FLT_AT(QDL_IMG_INF, bitsPixel, 16);
IMG_FLT_AT(QDL_IMG_INF, dataDIB, 17);
IMG_FLT_AT(QDL_IMG_INF, dataUpDown, 18);
IMG_FLT_AT(QDL_IMG_INF, orderRGB, 19);
IMG_FLT_AT(QDL_IMG_INF, inLineAlign, 20);
IMG_FLT_AT(QDL_IMG_INF, outLineAlign, 21);
IMG_FLT_AT(QDL_IMG_INF, outBuffKind, 22);
IMG_FLT_AT(QDL_IMG_INF, hOutBuff, 24);
IMG_FLT_AT(QDL_IMG_INF, imgDpiX, 32);
IMG_FLT_AT(QDL_IMG_INF, imgDpiY, 36);
IMG_FLT_AT(QDL_IMG_INF, lineLength, 40);
IMG_FLT_AT(QDL_IMG_INF, reserved, 44);

IMG_FLT_STATIC_ASSERT(sizeof(IMG_FLT_SUBAREA) == 360);
IMG_FLT_AT(IMG_FLT_SUBAREA, enable, 0);
IMG_FLT_AT(IMG_FLT_SUBAREA, dwLeft, 4);
IMG_FLT_AT(IMG_FLT_SUBAREA, dwTop, 8);
IMG_FLT_AT(IMG_FLT_SUBAREA, dwWidth, 12);
IMG_FLT_AT(IMG_FLT_SUBAREA, dwHeight, 16);
IMG_FLT_AT(IMG_FLT_SUBAREA, gamma, 20);
IMG_FLT_AT(IMG_FLT_SUBAREA, gamma_s, 24);
IMG_FLT_AT(IMG_FLT_SUBAREA, binaryMode, 280);
IMG_FLT_AT(IMG_FLT_SUBAREA, halftoneKind, 281);
IMG_FLT_AT(IMG_FLT_SUBAREA, brightness, 282);
IMG_FLT_AT(IMG_FLT_SUBAREA, threshold, 283);
IMG_FLT_AT(IMG_FLT_SUBAREA, customDither, 288);
IMG_FLT_AT(IMG_FLT_SUBAREA, reserved, 296);

/* The last member starts at 2120 and holds two pointers: 2120 + 16 = 2136. A new field has to come
   out of reserved bytes, or this line fails. */
IMG_FLT_STATIC_ASSERT(sizeof(QDL_IMG_FILTER_PARAM) == 2136);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, verNo, 0);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, deskew, 2);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, smoothing, 3);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, fixedSize.cx, 4);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, fixedSize.cy, 8);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, deskewAngle, 16);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, crop, 24);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, fixedPosition, 25);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, rotAngle, 26);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, cropSquare.top.x, 28);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, cropSquare.top.y, 32);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, cropSquare.bottom.x, 36);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, cropSquare.bottom.y, 40);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, cropSquare.left.x, 44);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, cropSquare.left.y, 48);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, cropSquare.right.x, 52);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, cropSquare.right.y, 56);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, gamma, 60);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, rotCut, 61);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, rotCrvcColor, 62);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, detectionLevel, 63);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, gamma_r, 64);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, gamma_g, 320);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, gamma_b, 576);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, whiteLevel, 832);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, binaryMode, 833);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, bright, 834);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, threshold, 835);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, contrast, 836);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, halftoneKind, 837);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, dth_level, 838);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, dth_mode, 839);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, subArea1, 840);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, subArea2, 1200);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, subArea3, 1560);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, noise_matrix, 1920);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, noise_kind, 1922);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, flip_H, 1923);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, flip_V, 1924);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, autoBdrRmvl, 1925);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, invert, 1926);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, blackLevel, 1927);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, borderInterval, 1928);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, saturation, 1930);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, scannerID, 1931);
/* IMG_FLT_OLDSPEC_INFO has no assertions of its own; it is pinned here through its place in the
   parameter record, as IMG_FLT_SUPERIMPOSE is further down. */
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, oldSpecInfo.wLineLoc, 1936);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, oldSpecInfo.wLineWidth, 1940);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, mtf, 1944);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, led, 1945);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, colortoGray, 1946);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, sRGB, 1947);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, backUniform, 1948);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, bkgdColor, 1949);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, chgResolution, 1950);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.string, 1952);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.bndRectX, 1960);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.bndRectY, 1964);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.fontName, 1968);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.fontColor, 1976);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.fontSize, 1980);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.drawMode, 1982);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.strAngle, 1983);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.strDir, 1984);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, SuperImpose.bold, 1985);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, reserved1992, 1992);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, pDthPrmTbl, 2000);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, abrFromBottom, 2008);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, holeRemoval, 2010);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, reserved2011, 2011);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, cropMargin, 2012);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, customDither, 2016);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, marginLeft, 2024);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, marginTop, 2028);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, marginRight, 2032);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, marginBottom, 2036);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, abrLimitLeft, 2040);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, abrLimitTop, 2044);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, abrLimitRight, 2048);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, abrLimitBottom, 2052);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, reserved2056, 2056);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, autoBorder, 2088);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, fixedMargin, 2089);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, autoOrient, 2090);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, reserved2091, 2091);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, ocrLcId, 2092);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, autoAngle, 2096);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, reserved2098, 2098);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, optimalGray, 2099);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, ocrError, 2100);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, reserved2104, 2104);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, multiCropGap, 2106);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, deskewShear, 2112);
IMG_FLT_AT(QDL_IMG_FILTER_PARAM, reserved2120, 2120);

/* The size is the only thing checked for this record, so exchanging two members of equal width
   would not be noticed. */
IMG_FLT_STATIC_ASSERT(sizeof(DISTIN_BLANK) == 36);

IMG_FLT_STATIC_ASSERT(sizeof(CIM_CLR_INDEX_INFO) == 28);
IMG_FLT_AT(CIM_CLR_INDEX_INFO, srcClrIndexNum, 0);
IMG_FLT_AT(CIM_CLR_INDEX_INFO, dstClrIndexNo, 1);
IMG_FLT_AT(CIM_CLR_INDEX_INFO, srcClrIndexNo, 4);
IMG_FLT_STATIC_ASSERT(sizeof(CIM_SRC_COLOR) == 8);
IMG_FLT_AT(CIM_SRC_COLOR, hueFrom, 0);
IMG_FLT_AT(CIM_SRC_COLOR, satFrom, 2);
IMG_FLT_AT(CIM_SRC_COLOR, valFrom, 3);
IMG_FLT_AT(CIM_SRC_COLOR, hueTo, 4);
IMG_FLT_AT(CIM_SRC_COLOR, satTo, 6);
IMG_FLT_AT(CIM_SRC_COLOR, valTo, 7);
IMG_FLT_STATIC_ASSERT(sizeof(CIM_DST_COLOR) == 4);
IMG_FLT_AT(CIM_DST_COLOR, hue, 0);
IMG_FLT_AT(CIM_DST_COLOR, sat, 2);
IMG_FLT_AT(CIM_DST_COLOR, val, 3);
/* Adds up as 424 for the start of the last reserved block plus its 64 bytes. */
IMG_FLT_STATIC_ASSERT(sizeof(CIM_INFO) == 488);
IMG_FLT_AT(CIM_INFO, mngKind, 0);
IMG_FLT_AT(CIM_INFO, outJudgedClNo, 2);
IMG_FLT_AT(CIM_INFO, dstClrIndexInfoNum, 4);
IMG_FLT_AT(CIM_INFO, dstClrIndexInfo, 8);
IMG_FLT_AT(CIM_INFO, jdgClrIndexNo, 232);
IMG_FLT_AT(CIM_INFO, srcColor, 256);
IMG_FLT_AT(CIM_INFO, dstColor, 320);
IMG_FLT_AT(CIM_INFO, exceptRect, 332);
IMG_FLT_AT(CIM_INFO, judgeRect, 348);
IMG_FLT_AT(CIM_INFO, areaRecInfo.minWidth, 364);
IMG_FLT_AT(CIM_INFO, areaRecInfo.minHeight, 368);
IMG_FLT_AT(CIM_INFO, areaRecInfo.precision, 372);
IMG_FLT_AT(CIM_INFO, areaRecInfo.offsetVer, 376);
IMG_FLT_AT(CIM_INFO, areaRecInfo.offsetHor, 380);
IMG_FLT_AT(CIM_INFO, jdgValidPixel, 400);
IMG_FLT_AT(CIM_INFO, jdgDiffPixel1st2nd, 404);
IMG_FLT_AT(CIM_INFO, outRectNum, 408);
IMG_FLT_AT(CIM_INFO, pOutRect, 416);
IMG_FLT_AT(CIM_INFO, reserved424, 424);

#undef IMG_FLT_AT

#ifdef __cplusplus
}
#endif

#endif /* FV_IMAGING_FILTERS_IMG_FLT_RECORDS_H */
