/*
 * Sharpens or smooths a page in place: each inner pixel becomes a weighted sum of itself and its
 * neighbours, limited to the pixel's range. ImgProMTF checks the records, has ImgProMTFSetup pick
 * a weight set by scanner, resolution, binarisation and level, and passes it to a 5 x 5 or 5 x 3
 * filter, each with a form for whole-byte channels and one for 4-bit pixels. The filters read
 * neighbours from the page they write to, so new lines wait in a ring buffer until the kernel has
 * moved past them. Pixels too near an edge for a full kernel are left alone.
 */
#include "imaging/filters/mtf.h"

#include <algorithm>
#include <cstring>

#include "imaging/filters/dib.h"
#include "imaging/filters/steps.h"
#include "imaging/filters/vector_clones.h"
#include "imaging/filters/work_buffer.h"

namespace fvimg {

namespace {

// ---- coefficient tables --------------------------------------------------------

// The standard 5 x 5 sets K0-K14 and K16 (c0 ... c7, divisor 16).
enum Set : std::uint8_t { K0, K1, K2, K3, K4, K5, K6, K7, K8, K9, K10, K11, K12, K13, K14, K16, kSetCount };

// The rows stand in the order of enum Set, whose values index them; K16 therefore has index 15.
// With c0 counted once and c1 to c4 twice, every row adds up to the divisor 16, so an even area
// keeps its brightness: K5 gives 28 - 4 - 2 - 4 - 2 = 16. A new row must keep that sum and fit a
// signed byte.
constexpr std::int8_t kSets[kSetCount][8] = {
    {16, 0, 0, 0, 0, 0, 0, 0},           // K0
    {2, 2, 2, 2, 1, 0, 0, 0},            // K1
    {4, 2, 1, 2, 1, 0, 0, 0},            // K2
    {6, 2, 0, 2, 1, 0, 0, 0},            // K3
    {6, 2, 1, 2, 0, 0, 0, 0},            // K4
    {28, -2, -1, -2, -1, 0, 0, 0},       // K5
    {36, -4, -2, -4, 0, 0, 0, 0},        // K6
    {40, -4, -2, -4, -2, 0, 0, 0},       // K7
    {52, -6, -3, -6, -3, 0, 0, 0},       // K8
    {56, -8, -4, -8, 0, 0, 0, 0},        // K9
    {64, -8, -4, -8, -4, 0, 0, 0},       // K10
    {76, -12, -6, -12, 0, 0, 0, 0},      // K11
    {88, -12, -6, -12, -6, 0, 0, 0},     // K12
    {96, -16, -8, -16, 0, 0, 0, 0},      // K13
    {116, -20, -10, -20, 0, 0, 0, 0},    // K14
    {8, 1, 1, 1, 1, 0, 0, 0},            // K16
};

// Byte tables [band][class][level index] of scannerIDs 0, 2-14 and 16.
using ByteTable = Set[3][4][5];

// The level index is the mtf level minus 1. K0 is the identity, so a K0 entry means that this
// combination leaves the page unchanged.
constexpr ByteTable kT0 = {
    {{K0, K6, K11, K14, K4}, {K0, K6, K9, K11, K4}, {K0, K6, K9, K11, K4}, {K0, K6, K9, K11, K4}},
    {{K0, K6, K11, K14, K4}, {K0, K6, K9, K11, K4}, {K0, K6, K9, K11, K4}, {K0, K6, K9, K11, K4}},
    {{K0, K6, K11, K14, K4}, {K6, K9, K11, K13, K0}, {K6, K9, K11, K13, K0}, {K6, K9, K11, K13, K0}},
};
// The default table of byte_table. Its first column is not the identity throughout: K5 in band 0,
// class 0 sharpens slightly even at the lowest level.
constexpr ByteTable kTS = {
    {{K5, K7, K10, K12, K0}, {K3, K0, K5, K8, K2}, {K3, K0, K5, K8, K2}, {K3, K0, K5, K8, K2}},
    {{K0, K7, K10, K12, K2}, {K2, K0, K5, K7, K1}, {K2, K0, K5, K7, K1}, {K2, K0, K5, K7, K1}},
    {{K0, K7, K10, K12, K2}, {K2, K3, K0, K7, K1}, {K2, K3, K0, K7, K1}, {K2, K3, K0, K7, K1}},
};
// Classes 0 and 1 repeat the rows of kT0, classes 2 and 3 those of kTS, so a change to either
// table may have to be carried over here.
constexpr ByteTable kT4 = {
    {{K0, K6, K11, K14, K4}, {K0, K6, K9, K11, K4}, {K3, K0, K5, K8, K2}, {K3, K0, K5, K8, K2}},
    {{K0, K6, K11, K14, K4}, {K0, K6, K9, K11, K4}, {K2, K0, K5, K7, K1}, {K2, K0, K5, K7, K1}},
    {{K0, K6, K11, K14, K4}, {K6, K9, K11, K13, K0}, {K2, K3, K0, K7, K1}, {K2, K3, K0, K7, K1}},
};
// Equal to kTS except for classes 1 to 3 of band 2, which repeat the band 1 row here.
constexpr ByteTable kT5 = {
    {{K5, K7, K10, K12, K0}, {K3, K0, K5, K8, K2}, {K3, K0, K5, K8, K2}, {K3, K0, K5, K8, K2}},
    {{K0, K7, K10, K12, K2}, {K2, K0, K5, K7, K1}, {K2, K0, K5, K7, K1}, {K2, K0, K5, K7, K1}},
    {{K0, K7, K10, K12, K2}, {K2, K0, K5, K7, K1}, {K2, K0, K5, K7, K1}, {K2, K0, K5, K7, K1}},
};
// The one table that refers to K16, the mild smoothing set without a dedicated line routine.
constexpr ByteTable kT10 = {
    {{K0, K5, K8, K10, K16}, {K2, K3, K0, K7, K1}, {K2, K3, K0, K7, K1}, {K2, K3, K0, K7, K1}},
    {{K16, K5, K8, K10, K2}, {K2, K16, K0, K5, K1}, {K2, K16, K0, K5, K1}, {K2, K16, K0, K5, K1}},
    {{K16, K5, K8, K10, K2}, {K2, K3, K16, K5, K1}, {K2, K3, K16, K5, K1}, {K2, K3, K16, K5, K1}},
};

// Word table of scannerID 15 (divisor 128): its nine sets and their rows.
enum WordSet : std::uint8_t { L0, L1, L2, L3, L4, L5, L6, L7, L8 };
// Here c5 and c7 count four times and c6 eight times, and each row adds up to 128: L0 gives 196 -
// 18 - 6 - 8 - 4 - 16 - 16 = 128. L4 is the identity. The values go beyond a signed byte, hence
// the wider type.
constexpr std::int16_t kWordSets[9][8] = {
    {196, -9, -3, -4, -2, -4, -2, 0},        // L0
    {286, -20, -6, -12, -5, -10, -4, 0},     // L1
    {426, -36, -11, -28, -10, -18, -7, 0},   // L2
    {586, -54, -16, -46, -15, -27, -11, 0},  // L3
    {128, 0, 0, 0, 0, 0, 0, 0},              // L4
    {74, 4, 1, 12, 2, 2, 1, 0},              // L5
    {348, -27, -8, -19, -8, -14, -5, 0},     // L6
    {44, 7, 2, 15, 2, 4, 2, 0},              // L7
    {26, 10, 3, 17, 3, 5, 2, 0},             // L8
};
// Indexed like the byte tables, but the entries are rows of kWordSets.
constexpr WordSet kWordTable[3][4][5] = {
    {{L0, L1, L2, L3, L4}, {L5, L4, L0, L6, L7}, {L5, L4, L0, L6, L7}, {L5, L4, L0, L6, L7}},
    {{L4, L1, L2, L3, L7}, {L5, L4, L0, L1, L8}, {L5, L4, L0, L1, L8}, {L5, L4, L0, L1, L8}},
    {{L4, L1, L2, L3, L7}, {L7, L5, L4, L0, L8}, {L7, L5, L4, L0, L8}, {L7, L5, L4, L0, L8}},
};

// Packed table of scannerIDs 1 and 6 (5 x 3 geometry), [band][class 0-2]
// [blue 0-1][level index], seven bytes an entry: byte 0 is 1 for divisor 32
// (16 otherwise), byte 1 holds c0 / 2 in its low six bits, bytes 2-6 hold c1
// to c5 in sign-and-magnitude form (bit 7 negative, bits 0-4 magnitude).
struct Packed {
  // The packing limits the weights: c0 must be even and at most 126, and c1 to c5 may not exceed
  // 31 in magnitude, or unpack returns a different value.
  std::uint8_t b[7];
};
// Sign and magnitude, not two's complement: -6 becomes 0x86, which unpack reads back as magnitude
// 6 with the sign bit set.
constexpr std::uint8_t sm(int v) { return static_cast<std::uint8_t>(v < 0 ? 0x80 | -v : v); }
// Takes the weights in plain form so that the rows below stay readable. In the 5 x 3 geometry c1
// to c3 count twice and c4 and c5 four times; a row has to add up to its divisor, as in 36 - 12 +
// 4 - 12 = 16.
constexpr Packed pk(int divisor, int c0, int c1, int c2, int c3, int c4, int c5) {
  return {{static_cast<std::uint8_t>(divisor == 32 ? 1 : 0), static_cast<std::uint8_t>(c0 / 2), sm(c1), sm(c2), sm(c3),
           sm(c4), sm(c5)}};
}
// Class 0 (fixed threshold, dynamic threshold, automatic separation):
// none, low, medium, high, smooth.
constexpr Packed kP0[5] = {pk(16, 16, 0, 0, 0, 0, 0), pk(16, 36, -6, 2, -6, 0, 0), pk(16, 52, -8, -2, -8, 0, 0),
                           pk(16, 92, -12, -10, -16, 0, 0), pk(16, 12, 0, 1, 1, 0, 0)};
// Class 1 (halftone): one step milder.
constexpr Packed kP1[5] = {pk(16, 16, 0, 0, 0, 0, 0), pk(16, 24, -2, 0, -2, 0, 0), pk(16, 36, -6, 2, -6, 0, 0),
                           pk(16, 52, -8, -2, -8, 0, 0), pk(16, 12, 0, 1, 1, 0, 0)};
// Class 2 (no binarisation, or error diffusion).
constexpr Packed kP2[5] = {pk(32, 24, 1, 0, 1, 1, 0), pk(32, 32, 0, 0, 0, 0, 0), pk(32, 30, 7, 0, 8, -6, -1),
                           pk(32, 34, 11, 0, 16, -12, -2), pk(32, 18, 1, 1, 1, 1, 1)};
// Three classes, not four: ImgProMTFSetup must turn class 3 into class 2 before it indexes this
// array.
constexpr const Packed* kPackedRows[3] = {kP0, kP1, kP2};

// Fixed smoothing sets of the wide variant (divisor 32, unit spacing).
constexpr std::int32_t kWideSmooth5x5[8] = {16, 4, 1, 2, 1, 0, 0, 0};
// Adds up to 32 in the 5 x 3 geometry: 16 + 2 * 4 + 2 * 1 + 2 * 3.
constexpr std::int32_t kWideSmooth5x3[8] = {16, 4, 1, 3, 0, 0, 0, 0};

constexpr int kLevelSmooth = IMG_FLT_MTF_SMOOTH - 1;

// Reverses pk. It cannot fail and returns the success code so that ImgProMTFSetup can pass the
// result straight on.
int unpack(const Packed& e, MtfCoefficients* out) {
  out->divisor = e.b[0] == 1 ? 32 : 16;
  // The mask keeps six bits and the factor 2 undoes the halving: 92 is stored as 46 and comes back
  // as 92.
  out->c[0] = (e.b[1] & 63) * 2;
  for (int i = 0; i < 5; ++i) {
    const int magnitude = e.b[2 + i] & 31;
    out->c[1 + i] = (e.b[2 + i] & 0x80) ? -magnitude : magnitude;
  }
  // The 5 x 3 kernel has no taps for these two weights.
  out->c[6] = out->c[7] = 0;
  return IMG_FLT_RC_OK;
}

// The resolution band, 0 to 2, that indexes the tables. The limits depend on the scanner, so 300
// dpi is band 0 for scannerIDs 0 and 15 but band 1 for scannerID 2.
int band_of(unsigned scanner, std::uint32_t dpi) {
  if (scanner == 0 || scanner == 4 || scanner == 5 || scanner == 11) return dpi < 400 ? 0 : dpi < 500 ? 1 : 2;
  if (scanner == 15) return dpi < 301 ? 0 : dpi < 501 ? 1 : 2;
  return dpi < 300 ? 0 : dpi < 500 ? 1 : 2;
}

// scannerIDs 1, 6 and 15 do not get here, since ImgProMTFSetup serves them from their own tables
// first. scannerID 11 shares its band limits with 0, 4 and 5 but takes the default table.
const ByteTable* byte_table(unsigned scanner) {
  switch (scanner) {
    case 0: return &kT0;
    case 4: return &kT4;
    case 5: return &kT5;
    case 10:
    case 12: return &kT10;
    default: return &kTS;
  }
}

// Compares all eight weights, because the dedicated routines ignore c5 to c7 and would give a
// wrong sum if one of them were set. The divisor is left to the caller.
bool same_weights(const MtfCoefficients& k, const std::int8_t* set) {
  for (int i = 0; i < 8; ++i) {
    if (k.c[i] != set[i]) return false;
  }
  return true;
}

// The shift that stands for the division; a divisor other than 128 or 32 is treated as 16.
int shift_of(std::int32_t divisor) { return divisor == 128 ? 7 : divisor == 32 ? 5 : 4; }

// ---- line kernels ------------------------------------------------------------

inline std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A standard set with c5-c7 zero and divisor 16, the weights built in. The
// sums of these sets lie within 16 bits, so the compiler may work in 16-bit
// lanes; the result is the general routine's.
template <int C0, int C1, int C2, int C3, int C4>
FV_VECTOR_CLONES void line_standard(std::uint8_t* __restrict out, const std::uint8_t* __restrict m2, const std::uint8_t* __restrict m1,
                   const std::uint8_t* __restrict c, const std::uint8_t* __restrict p1,
                   const std::uint8_t* __restrict p2, std::size_t begin, std::size_t end, std::size_t h) {
  // begin must be at least 2 * h and end at most the line length less 2 * h, or the outer taps
  // leave the line. The output must not overlap the input lines, as __restrict promises; the ring
  // buffer sees to that.
  for (std::size_t k = begin; k < end; ++k) {
    int v = C0 * c[k] + C1 * (c[k - h] + c[k + h]) + C3 * (m1[k] + p1[k]);
    if constexpr (C2 != 0) v += C2 * (c[k - 2 * h] + c[k + 2 * h]);
    if constexpr (C4 != 0) v += C4 * (m2[k] + p2[k]);
    // The largest set shows that the cast loses nothing: K14 ranges from -100 * 255 = -25500 to
    // 116 * 255 = 29580. A negative sum stays negative after the shift and is limited to 0.
    out[k] = clamp_byte(static_cast<std::int16_t>(v) >> 4);
  }
}

using StandardLine = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                              const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t, std::size_t);

// The dedicated routine of each standard set K1-K14 (K0 leaves the page as
// it is and needs none).
#define FV_K(set) line_standard<kSets[set][0], kSets[set][1], kSets[set][2], kSets[set][3], kSets[set][4]>
// Indexed by the Set value, so the order must follow the enum. It ends at K14, which leaves K16 to
// the general routine.
constexpr StandardLine kStandardLines[15] = {nullptr, FV_K(K1),  FV_K(K2),  FV_K(K3),  FV_K(K4),
                                             FV_K(K5), FV_K(K6),  FV_K(K7),  FV_K(K8),  FV_K(K9),
                                             FV_K(K10), FV_K(K11), FV_K(K12), FV_K(K13), FV_K(K14)};
#undef FV_K

// Any 5 x 5 set, in one pass: the weights are read once per line, and the
// outer ring of taps (c5 to c7) is left out when all three are 0.
template <bool Outer>
FV_VECTOR_CLONES void line_general5x5(std::uint8_t* __restrict out, const std::uint8_t* __restrict m2,
                                   const std::uint8_t* __restrict m1, const std::uint8_t* __restrict c,
                                   const std::uint8_t* __restrict p1, const std::uint8_t* __restrict p2,
                                   const MtfCoefficients& k, std::size_t h, std::size_t begin, std::size_t end) {
  // Local copies, so that the compiler need not assume that a write to the output changes the
  // weights.
  const std::int32_t w0 = k.c[0], w1 = k.c[1], w2 = k.c[2], w3 = k.c[3], w4 = k.c[4];
  const std::int32_t w5 = k.c[5], w6 = k.c[6], w7 = k.c[7];
  const int shift = shift_of(k.divisor);
  const std::size_t g = 2 * h;
  for (std::size_t i = begin; i < end; ++i) {
    std::int32_t v = w0 * c[i] + w1 * (c[i - h] + c[i + h]) + w2 * (c[i - g] + c[i + g]) + w3 * (m1[i] + p1[i]) +
                     w4 * (m2[i] + p2[i]);
    // The outer taps: c5 weighs the four diagonal neighbours, c7 the four corners of the 5 x 5
    // square, and c6 the eight positions between them.
    if constexpr (Outer) {
      v += w5 * (m1[i - h] + m1[i + h] + p1[i - h] + p1[i + h]) +
           w6 * (m2[i - h] + m2[i + h] + p2[i - h] + p2[i + h] + m1[i - g] + m1[i + g] + p1[i - g] + p1[i + g]) +
           w7 * (m2[i - g] + m2[i + g] + p2[i - g] + p2[i + g]);
    }
    out[i] = clamp_byte(v >> shift);
  }
}

// The three lines of a 5 x 3 output line.
FV_VECTOR_CLONES void line_general5x3(std::uint8_t* __restrict out, const std::uint8_t* __restrict m1,
                                   const std::uint8_t* __restrict c, const std::uint8_t* __restrict p1,
                                   const MtfCoefficients& k, std::size_t h, std::size_t begin, std::size_t end) {
  // c4 and c5 mean something else here than in the 5 x 5 kernel: they weigh the neighbours one and
  // two steps aside in the lines above and below. A set made for one geometry cannot be used in
  // the other.
  const std::int32_t w0 = k.c[0], w1 = k.c[1], w2 = k.c[2], w3 = k.c[3], w4 = k.c[4], w5 = k.c[5];
  const int shift = shift_of(k.divisor);
  const std::size_t g = 2 * h;
  for (std::size_t i = begin; i < end; ++i) {
    const std::int32_t v = w0 * c[i] + w1 * (c[i - h] + c[i + h]) + w2 * (c[i - g] + c[i + g]) +
                           w3 * (m1[i] + p1[i]) + w4 * (m1[i - h] + m1[i + h] + p1[i - h] + p1[i + h]) +
                           w5 * (m1[i - g] + m1[i + g] + p1[i - g] + p1[i + g]);
    out[i] = clamp_byte(v >> shift);
  }
}

// ---- 4-bit pixels ------------------------------------------------------------

inline int nibble(const std::uint8_t* line, std::int64_t x) {
  // The even pixel of a pair lies in the high half of its byte: pixel 2 is the high and pixel 3
  // the low half of byte 1.
  const std::uint8_t b = line[x >> 1];
  return (x & 1) ? (b & 15) : (b >> 4);
}

// Keeps the result within four bits, which nibble_kernel relies on when it joins two pixels into a
// byte.
inline int clamp_nibble(int v) { return v < 0 ? 0 : v > 15 ? 15 : v; }

}  // namespace

// Turns the page's resolution and the caller's settings into one weight set, or refuses the
// combination. The top bit of mtf is masked off here; ImgProMTF evaluates it.
int ImgProMTFSetup(const QDL_IMG_INF* image, const QDL_IMG_FILTER_PARAM* param, MtfCoefficients* out) {
  const unsigned scanner = param->scannerID;
  if (scanner > 16) return IMG_FLT_RC_NOT_SUPPORTED;
  // A level without a table entry is refused rather than read past the table.
  const int level = param->mtf & 0x7F;
  // This check keeps the index l below within 0 to 4 for the five columns of the tables.
  if (level < IMG_FLT_MTF_NONE || level > IMG_FLT_MTF_SMOOTH) return IMG_FLT_RC_NOT_SUPPORTED;
  const int l = level - 1;
  // The band depends on the horizontal resolution alone.
  const int band = band_of(scanner, image->imgDpiX);
  int cls;
  // Class 0 is for threshold-like binarisation, 1 for halftone and 3 for none; some scanners move
  // a case to class 2 further down.
  switch (param->binaryMode) {
    case IMG_FLT_THRESHOLD:
    case IMG_FLT_DTH:
    case IMG_FLT_ASEPARATION: cls = 0; break;
    case IMG_FLT_HALFTONE:
      if (param->halftoneKind > 5) return IMG_FLT_RC_NOT_SUPPORTED;
      cls = 1;
      break;
    case IMG_FLT_BINARY_OFF: cls = 3; break;
    default: return IMG_FLT_RC_NOT_SUPPORTED;
  }
  const bool packed = scanner == 1 || scanner == 6;
  if (scanner == 0) {
    // The byte tables currently hold the same row for classes 1 to 3 in kT0, so this choice
    // changes the result only once those rows differ.
    if (param->binaryMode == IMG_FLT_HALFTONE && param->halftoneKind == IMG_FLT_ERRDFSN) cls = 2;
  } else if (packed) {
    // Without this, class 3 would read past the three rows of kPackedRows.
    if (cls == 3) cls = 2;
  } else if (cls == 3 && image->bitsPixel != 24) {
    cls = 2;
  }
  *out = MtfCoefficients{};
  if (packed) {
    // The LED setting is checked although it does not influence which row is taken.
    if (param->led > IMG_FLT_DROPOUT_BLUE) return IMG_FLT_RC_NOT_SUPPORTED;
    // One set of tuning rows serves every band and both LED kinds.
    (void)band;
    return unpack(kPackedRows[cls][l], out);
  }
  // Served before byte_table is consulted, because the entries of this table refer to kWordSets
  // with divisor 128.
  if (scanner == 15) {
    out->divisor = 128;
    const std::int16_t* set = kWordSets[kWordTable[band][cls][l]];
    for (int i = 0; i < 8; ++i) out->c[i] = set[i];
    return IMG_FLT_RC_OK;
  }
  // Two lookups: the table names a set, kSets holds its weights. For scannerID 2 at 300 dpi,
  // threshold mode and mtf 2, kTS with band 1, class 0 and index 1 gives K7, that is 40, -4, -2,
  // -4, -2.
  const std::int8_t* set = kSets[(*byte_table(scanner))[band][cls][l]];
  for (int i = 0; i < 8; ++i) out->c[i] = set[i];
  return IMG_FLT_RC_OK;
}

// Filters in place with taps sx pixels and sy lines apart. A frame of 2 * sx pixels and 2 * sy
// lines keeps its values. With specialised false the general routine does the work, with the same
// result.
int ImgFltMTF5x5(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                 unsigned bytesPerPixel, const MtfCoefficients& k, std::uint32_t sx, std::uint32_t sy,
                 bool specialised) {
  if (bytesPerPixel == 0) return IMG_FLT_RC_OK;
  // A page without a single pixel that has all its neighbours is left alone and counts as success.
  // The check also keeps end and last below from wrapping around; the 64-bit arithmetic keeps 4 *
  // sx from overflowing.
  if (std::uint64_t{width} < 4ull * sx + 1 || std::uint64_t{height} < 4ull * sy + 1) return IMG_FLT_RC_OK;
  StandardLine standard = nullptr;
  // The dedicated routines shift by 4, so they fit divisor 16 alone.
  if (specialised && k.divisor == 16) {
    for (int s = K0; s <= K14; ++s) {
      if (!same_weights(k, kSets[s])) continue;
      if (s == K0) return IMG_FLT_RC_OK;  // the identity: every pixel keeps its value
      standard = kStandardLines[s];
      break;
    }
  }
  // Distance in bytes to the neighbour in the same colour channel: 3 for a 24-bit page with sx =
  // 1. Channels are thus filtered independently.
  const std::size_t h = std::size_t{sx} * bytesPerPixel;
  const std::size_t n = std::size_t{width} * bytesPerPixel;
  const std::size_t begin = 2 * h;
  const std::size_t end = n - 2 * h;
  // One slot for the line being computed and 2 * sy for those still waiting. Line y + 1 reuses the
  // slot of line y - 2 * sy, which has just been copied back.
  const std::size_t ring_lines = 2 * std::size_t{sy} + 1;
  // Rounded up to a multiple of 16: 303 bytes take 304.
  const std::size_t line_bytes = (n + 15) & ~std::size_t{15};
  const bool outer = k.c[5] != 0 || k.c[6] != 0 || k.c[7] != 0;
  WorkBuffer ring(ring_lines * line_bytes);
  if (!ring) return IMG_FLT_RC_NO_MEMORY;
  auto* lines = ring.as<std::uint8_t>();
  auto slot = [&](std::uint32_t y) { return lines + (y % ring_lines) * line_bytes; };
  const std::uint32_t first = 2 * sy;
  const std::uint32_t last = height - 2 * sy;  // exclusive
  // Each output line waits in the ring until no later line reads its
  // unfiltered values (2 * sy lines later).
  for (std::uint32_t y = first; y < last; ++y) {
    // The five input lines come from the page itself and must still hold unfiltered values.
    const std::uint8_t* m2 = pixels + (y - 2 * sy) * stride;
    const std::uint8_t* m1 = pixels + (y - sy) * stride;
    const std::uint8_t* c = pixels + y * stride;
    const std::uint8_t* p1 = pixels + (y + sy) * stride;
    const std::uint8_t* p2 = pixels + (y + 2 * sy) * stride;
    std::uint8_t* out = slot(y);
    if (standard) {
      standard(out, m2, m1, c, p1, p2, begin, end, h);
    } else if (outer) {
      line_general5x5<true>(out, m2, m1, c, p1, p2, k, h, begin, end);
    } else {
      line_general5x5<false>(out, m2, m1, c, p1, p2, k, h, begin, end);
    }
    // Line y was the last to read line y - 2 * sy, so that one can now be overwritten. The copy
    // must follow the kernel call.
    if (y >= first + 2 * sy) {
      const std::uint32_t done = y - 2 * sy;
      // The slot is filled between begin and end only; copying more would put undefined bytes into
      // the left and right margins.
      std::memcpy(pixels + done * stride + begin, slot(done) + begin, end - begin);
    }
  }
  for (std::uint32_t done = std::max(first, last > 2 * sy ? last - 2 * sy : 0); done < last; ++done) {
    std::memcpy(pixels + done * stride + begin, slot(done) + begin, end - begin);
  }
  return IMG_FLT_RC_OK;
}

// Works like ImgFltMTF5x5 but reaches only sy lines up and down, so the frame is 2 * sx pixels
// wide and sy lines high. It has no shortcut for the identity set, which simply reproduces the
// page.
int ImgFltMTF5x3(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                 unsigned bytesPerPixel, const MtfCoefficients& k, std::uint32_t sx, std::uint32_t sy) {
  if (bytesPerPixel == 0) return IMG_FLT_RC_OK;
  if (std::uint64_t{width} < 4ull * sx + 1 || std::uint64_t{height} < 2ull * sy + 1) return IMG_FLT_RC_OK;
  const std::size_t h = std::size_t{sx} * bytesPerPixel;
  const std::size_t n = std::size_t{width} * bytesPerPixel;
  const std::size_t begin = 2 * h;
  const std::size_t end = n - 2 * h;
  // Smaller than in the 5 x 5 filter, as a line is last read sy lines later.
  const std::size_t ring_lines = std::size_t{sy} + 1;
  const std::size_t line_bytes = (n + 15) & ~std::size_t{15};
  WorkBuffer ring(ring_lines * line_bytes);
  if (!ring) return IMG_FLT_RC_NO_MEMORY;
  auto* lines = ring.as<std::uint8_t>();
  auto slot = [&](std::uint32_t y) { return lines + (y % ring_lines) * line_bytes; };
  const std::uint32_t first = sy;
  const std::uint32_t last = height - sy;
  for (std::uint32_t y = first; y < last; ++y) {
    line_general5x3(slot(y), pixels + (y - sy) * stride, pixels + y * stride, pixels + (y + sy) * stride, k, h,
                    begin, end);
    if (y >= first + sy) {
      const std::uint32_t done = y - sy;
      std::memcpy(pixels + done * stride + begin, slot(done) + begin, end - begin);
    }
  }
  for (std::uint32_t done = std::max(first, last > sy ? last - sy : 0); done < last; ++done) {
    std::memcpy(pixels + done * stride + begin, slot(done) + begin, end - begin);
  }
  return IMG_FLT_RC_OK;
}

namespace {

// The 4-bit forms: a byte (two pixels) at a time, starting with the byte of
// pixels 2 and 3; v = sum / divisor (truncating), limited to 0-15. `reach` is
// the number of lines above and below a line that its kernel reads.
template <class PixelValue>
int nibble_kernel(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height, unsigned reach,
                  PixelValue value) {
  // Also keeps width - 4 and the subtractions from height below from wrapping around.
  if (width < 5 || height < 2 * reach + 1) return IMG_FLT_RC_OK;
  // The width - 4 inner pixels, rounded up to whole bytes. Width 8 gives 2: bytes 1 and 2 hold
  // pixels 2 to 5, while bytes 0 and 3 stay as they are.
  const std::size_t bytes = (width - 4 + 1) / 2;
  const std::size_t ring_lines = reach + 1;
  WorkBuffer ring(ring_lines * stride);
  if (!ring) return IMG_FLT_RC_NO_MEMORY;
  auto* lines = ring.as<std::uint8_t>();
  auto slot = [&](std::uint32_t y) { return lines + (y % ring_lines) * stride; };
  for (std::uint32_t y = reach; y + reach < height; ++y) {
    std::uint8_t* out = slot(y);
    for (std::size_t j = 1; j <= bytes; ++j) {
      const int hi = value(pixels, y, static_cast<std::int64_t>(2 * j));
      const int lo = value(pixels, y, static_cast<std::int64_t>(2 * j + 1));
      // Needs both values within 0 to 15, or the low pixel would spill into the high one.
      out[j] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // The first computed line is reach, so the first line to store is ready at y = 2 * reach.
    if (y >= 2 * reach) {
      const std::uint32_t done = y - reach;
      std::memcpy(pixels + done * stride + 1, slot(done) + 1, bytes);
    }
  }
  // last - reach cannot wrap, since the height is at least 2 * reach + 1.
  const std::uint32_t last = height - reach;
  for (std::uint32_t done = std::max<std::uint32_t>(reach, last - reach); done < last; ++done) {
    std::memcpy(pixels + done * stride + 1, slot(done) + 1, bytes);
  }
  return IMG_FLT_RC_OK;
}

}  // namespace

// The 4-bit counterpart of ImgFltMTF5x5 with unit spacing and the same meaning of the weights.
int ImgFltMTFNibble5x5(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       const MtfCoefficients& k) {
  const std::int32_t* c = k.c;
  return nibble_kernel(pixels, stride, width, height, 2, [&](const std::uint8_t* p, std::uint32_t y, std::int64_t x) {
    const std::uint8_t* m2 = p + (y - 2) * stride;
    const std::uint8_t* m1 = p + (y - 1) * stride;
    const std::uint8_t* l = p + y * stride;
    const std::uint8_t* p1 = p + (y + 1) * stride;
    const std::uint8_t* p2 = p + (y + 2) * stride;
    int v = c[0] * nibble(l, x) + c[1] * (nibble(l, x - 1) + nibble(l, x + 1)) +
            c[2] * (nibble(l, x - 2) + nibble(l, x + 2)) + c[3] * (nibble(m1, x) + nibble(p1, x)) +
            c[4] * (nibble(m2, x) + nibble(p2, x)) +
            c[5] * (nibble(m1, x - 1) + nibble(m1, x + 1) + nibble(p1, x - 1) + nibble(p1, x + 1)) +
            c[6] * (nibble(m2, x - 1) + nibble(m2, x + 1) + nibble(p2, x - 1) + nibble(p2, x + 1) +
                    nibble(m1, x - 2) + nibble(m1, x + 2) + nibble(p1, x - 2) + nibble(p1, x + 2)) +
            c[7] * (nibble(m2, x - 2) + nibble(m2, x + 2) + nibble(p2, x - 2) + nibble(p2, x + 2));
    // Example with K6: a pixel of 0 among neighbours of 15 gives -300 / 16 = -18, limited to 0; a
    // pixel of 15 among zeros gives 540 / 16 = 33, limited to 15.
    return clamp_nibble(v / k.divisor);
  });
}

// The 4-bit counterpart of ImgFltMTF5x3, again with unit spacing; c4 and c5 belong to the two
// adjacent lines.
int ImgFltMTFNibble5x3(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       const MtfCoefficients& k) {
  const std::int32_t* c = k.c;
  return nibble_kernel(pixels, stride, width, height, 1, [&](const std::uint8_t* p, std::uint32_t y, std::int64_t x) {
    const std::uint8_t* m1 = p + (y - 1) * stride;
    const std::uint8_t* l = p + y * stride;
    const std::uint8_t* p1 = p + (y + 1) * stride;
    int v = c[0] * nibble(l, x) + c[1] * (nibble(l, x - 1) + nibble(l, x + 1)) +
            c[2] * (nibble(l, x - 2) + nibble(l, x + 2)) + c[3] * (nibble(m1, x) + nibble(p1, x)) +
            c[4] * (nibble(m1, x - 1) + nibble(m1, x + 1) + nibble(p1, x - 1) + nibble(p1, x + 1)) +
            c[5] * (nibble(m1, x - 2) + nibble(m1, x + 2) + nibble(p1, x - 2) + nibble(p1, x + 2));
    return clamp_nibble(v / k.divisor);
  });
}

int ImgProMTF(QDL_IMG_INF* image, QDL_IMG_FILTER_PARAM* param) {
  if (int rc = check_image_record(image)) return rc;
  if (!param) return IMG_FLT_RC_RECORD;
  // Comes before the scanner check, so a tiny page succeeds unchanged whatever the scannerID.
  if (image->dwWidth <= 4 || image->dwHeight <= 4) return IMG_FLT_RC_OK;
  const unsigned scanner = param->scannerID;
  const unsigned depth = image->bitsPixel;
  if (scanner > 16) return IMG_FLT_RC_NOT_SUPPORTED;
  const bool packed = scanner == 1 || scanner == 6;
  if (scanner == 0 && depth != 4 && depth != 8 && depth != 24) return IMG_FLT_RC_NOT_SUPPORTED;
  if (packed && depth != 4 && depth != 8 && depth != 24) return IMG_FLT_RC_NOT_SUPPORTED;
  MtfCoefficients k;
  if (int rc = ImgProMTFSetup(image, param, &k)) return rc;
  // The top bit of mtf selects the wide variant, the low seven bits the level.
  const bool wide = (param->mtf & 0x80) != 0;
  const bool smooth = (param->mtf & 0x7F) == IMG_FLT_MTF_SMOOTH;
  CurrentImage current(*image);
  auto* pixels = reinterpret_cast<std::uint8_t*>(current.pixels());
  const std::size_t stride = current.stride();
  const std::uint32_t w = image->dwWidth;
  const std::uint32_t hgt = image->dwHeight;
  // Other scanners with 4-bit pages fall through and end in ImgFltMTF5x5, where 0 bytes per pixel
  // leaves the page unchanged. Wide spacing is not applied to 4-bit pages.
  if (depth == 4) {
    if (scanner == 0) return ImgFltMTFNibble5x5(pixels, stride, w, hgt, k);
    if (packed) {
      if (wide && smooth) {
        k.divisor = 32;
        std::copy_n(kWideSmooth5x3, 8, k.c);
      }
      return ImgFltMTFNibble5x3(pixels, stride, w, hgt, k);
    }
  }
  std::uint32_t sx = 1;
  std::uint32_t sy = 1;
  // Smoothing in the wide variant swaps the set chosen above for a fixed one and keeps the spacing
  // at 1.
  if (wide && smooth) {
    k.divisor = 32;
    std::copy_n(packed ? kWideSmooth5x3 : kWideSmooth5x5, 8, k.c);
  } else if (wide) {
    // The spacing grows with the resolution: 300 dpi gives (9000 + 127) / 254 = 35, plus 1 makes
    // 36, so the page must be at least 145 pixels wide to be filtered. Adding 127 rounds to
    // nearest, and the maximum makes 3 the smallest spacing, even for a resolution of 0.
    sx = static_cast<std::uint32_t>(std::max<std::uint64_t>(2, (std::uint64_t{image->imgDpiX} * 30 + 127) / 254) + 1);
    sy = static_cast<std::uint32_t>(std::max<std::uint64_t>(2, (std::uint64_t{image->imgDpiY} * 30 + 127) / 254) + 1);
  }
  const unsigned bpp = depth / 8;  // 0 for 1 and 4 bits: a pixel is less than a byte
  if (packed) return ImgFltMTF5x3(pixels, stride, w, hgt, bpp, k, sx, sy);
  return ImgFltMTF5x5(pixels, stride, w, hgt, bpp, k, sx, sy);
}

}  // namespace fvimg
