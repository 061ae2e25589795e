/*
 * Checks page composition, quarter turns, free rotation and cutting by comparing results with
 * small models written in the tests themselves. Input is mostly seeded random pages, so a wrong
 * source pixel shows up and a failure repeats. Composition is compared pixel by pixel with a
 * layout model, in-place rotation with a rotation into new memory, and resampling with the
 * fixed-point arithmetic spelled out. Other tests pin down return codes, refused sizes and failed
 * allocations. Result buffers belong to the test and are freed through their handle or address,
 * while input pages keep their own storage.
 */
#include <cmath>
#include <cstring>
#include <array>
#include <random>

#include "geometry_test_support.h"
#include "imaging/filters/steps.h"
#include "imaging/geometry/compose.h"
#include "imaging/geometry/pixels.h"
#include "imaging/geometry/rotate.h"
#include "imaging/testing/page_generator.h"

namespace fvgeo_test {
namespace {

// The angle tables below are in degrees and the rotation calls take radians, so each angle goes
// through this constant.
constexpr double kPi = 3.14159265358979323846;

// A block whose pixels are random, padding zero.
Block random_block(std::uint32_t w, std::uint32_t h, unsigned depth, std::uint32_t seed) {
  // Only pixels are written after this, so padding keeps whatever the new block starts with. The
  // comparisons of whole strides further down include those padding bytes.
  Block b(w, h, depth);
  std::mt19937 gen(seed);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) fvimg::put_sample(b.pixels() + b.stride() * y, depth, x, gen());
  return b;
}

std::uint32_t sample(const QDL_IMG_INF& info, const std::uint8_t* pixels, std::uint32_t x, std::uint32_t y) {
  const std::uint64_t stride = fvimg::dib_stride(info.dwWidth, info.bitsPixel);
  const std::uint32_t line = info.dataUpDown == IMG_FLT_UPDOWN_TURNOVER ? info.dwHeight - 1 - y : y;
  const std::uint32_t v = fvimg::get_sample(pixels + stride * line, info.bitsPixel, x);
  return info.bitsPixel == 24 ? v & 0xFFFFFF : v;
}

// The page pixel that pixel (x, y) of the page turned by `turn` shows.
std::pair<std::uint32_t, std::uint32_t> source_of(std::uint32_t W, std::uint32_t H, int turn, std::uint32_t x,
                                                  std::uint32_t y) {
  // W and H are the sizes before the turn. For a 37 x 21 page and turn 1, the result is 21 x 37
  // and its top-left pixel shows (36, 0), the page's top-right corner, so turn 1 is
  // counter-clockwise. Turn 3 puts (0, 20), the bottom-left corner, there.
  switch (turn) {
    case 1: return {W - 1 - y, x};
    case 2: return {W - 1 - x, H - 1 - y};
    case 3: return {y, H - 1 - x};
    default: return {x, y};
  }
}

// Owns the handle: it locks on construction and frees on destruction, also when a failed ASSERT
// leaves the test early. Pointers from pixels() die with the scope, and a copy of this object
// would free the same handle twice.
struct Locked {
  HGLOBAL handle;
  std::uint8_t* block;
  explicit Locked(HGLOBAL h) : handle(h), block(static_cast<std::uint8_t*>(GlobalLock(h))) {}
  ~Locked() { GlobalFree(handle); }
  std::uint8_t* pixels(unsigned depth) const { return block + fvimg::pixel_offset(depth); }
};

class Compose : public GeometryTest {};

TEST_F(Compose, QuarterTurnsAndCompositionAreExactAtEveryDepth) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    for (int type = 0; type < 4; ++type) {
      for (int t1 = 0; t1 < 4; ++t1) {
        // The second turn is the first plus the type, so the sixteen passes at each depth meet
        // every pair of turns once, while each layout still sees four pairs. Type 1 with a first
        // turn of 3 gives a second turn of 0.
        const int t2 = (t1 + type) % 4;
        Block a = random_block(37, 21, depth, depth * 100 + type * 10 + t1);
        Block b = random_block(13, 29, depth, depth * 100 + type * 10 + t1 + 5);
        // Odd first turns also use the upside-down line order. Only the first page gets it, so the
        // two inputs then differ in orientation, and the result has to take that of the first.
        if (t1 % 2) a.info.dataUpDown = IMG_FLT_UPDOWN_TURNOVER;
        const std::vector<std::byte> before = a.bytes;
        QDL_COMPO_INF compo{};
        compo.type = static_cast<std::uint8_t>(type);
        compo.intvlColor = IMG_FLT_COMP_WHITE;
        compo.rotAngle1 = static_cast<std::uint8_t>(t1);
        compo.rotAngle2 = static_cast<std::uint8_t>(t2);
        QDL_IMG_INF out{};
        ASSERT_EQ(fvimg::ImgFltComposeCore(&a.info, &b.info, &compo, &out), 0);
        EXPECT_EQ(a.bytes, before);
        Locked result(out.hOutBuff);
        EXPECT_EQ(out.outBuffKind, IMG_FLT_MEMAREA_NEW);
        EXPECT_EQ(out.dataUpDown, a.info.dataUpDown);
        // Sizes as they are after the turns: an odd turn swaps width and height, so the 13 x 29
        // page counts as 29 x 13.
        const std::uint32_t aw = t1 % 2 ? 21 : 37, ah = t1 % 2 ? 37 : 21, bw = t2 % 2 ? 29 : 13, bh = t2 % 2 ? 13 : 29;
        const bool side = type < 2;
        ASSERT_EQ(out.dwWidth, side ? aw + bw : std::max(aw, bw));
        ASSERT_EQ(out.dwHeight, side ? std::max(ah, bh) : ah + bh);
        // Types 0 and 1 lie side by side, 2 and 3 one above the other; the even ones put the first
        // page at the origin. With type 1 and turns 0 and 1, the second page covers columns 0 to
        // 28 and the first starts at column 29, for a width of 66.
        const bool firstAtOrigin = type == 0 || type == 2;
        const std::uint32_t ax = firstAtOrigin || !side ? 0 : bw, ay = firstAtOrigin || side ? 0 : bh;
        const std::uint32_t bx = !firstAtOrigin || !side ? 0 : aw, by = !firstAtOrigin || side ? 0 : ah;
        // White is 0 at 1 bit, where a set bit is black, and the highest value at the other
        // depths. It is expected wherever the smaller page leaves the composite uncovered.
        const std::uint32_t white = depth == 1 ? 0 : depth == 4 ? 15 : depth == 8 ? 255 : 0xFFFFFF;
        for (std::uint32_t y = 0; y < out.dwHeight; ++y)
          for (std::uint32_t x = 0; x < out.dwWidth; ++x) {
            std::uint32_t expected = white;
            if (x >= ax && x < ax + aw && y >= ay && y < ay + ah) {
              // Moves the position into the turned page's own coordinates first, then undoes the
              // turn. source_of needs the size before the turn, hence the plain 37 and 21.
              auto [sx, sy] = source_of(37, 21, t1, x - ax, y - ay);
              expected = sample(a.info, a.pixels(), sx, sy);
            } else if (x >= bx && x < bx + bw && y >= by && y < by + bh) {
              auto [sx, sy] = source_of(13, 29, t2, x - bx, y - by);
              expected = sample(b.info, b.pixels(), sx, sy);
            }
            ASSERT_EQ(sample(out, result.pixels(depth), x, y), expected)
                << "depth " << depth << " type " << type << " turns " << t1 << "," << t2 << " at " << x << "," << y;
          }
      }
    }
  }
}

TEST_F(Compose, SizesDepthsAndBands) {
  Block a(100, 200, 8), b(150, 120, 8);
  std::memset(a.pixels(), 10, a.stride() * 200);
  std::memset(b.pixels(), 20, b.stride() * 120);
  QDL_COMPO_INF compo{};
  compo.type = IMG_FLT_COMP_L1R2;
  compo.intvlColor = IMG_FLT_COMP_BLACK;
  compo.interval = 5;
  QDL_IMG_INF out{};
  ASSERT_EQ(fvimg::ImgFltComposeCore(&a.info, &b.info, &compo, &out), 0);
  {
    Locked r(out.hOutBuff);
    // The band is painted over the pages and does not push them apart: 100 + 150 stays 250 with an
    // interval of 5.
    EXPECT_EQ(out.dwWidth, 250u);
    EXPECT_EQ(out.dwHeight, 200u);
    const std::uint8_t* line = r.pixels(8) + fvimg::dib_stride(250, 8) * 10;
    EXPECT_EQ(line[96], 10);
    // The seam is at column 100. Five columns of band take 97 to 99 from the first page and 100
    // and 101 from the second.
    for (int x = 97; x <= 101; ++x) EXPECT_EQ(line[x], 0) << x;
    EXPECT_EQ(line[102], 20);
    EXPECT_EQ((r.pixels(8) + fvimg::dib_stride(250, 8) * 150)[120], 0);  // under the second page
  }
  compo.type = IMG_FLT_COMP_T1B2;
  compo.rotAngle2 = IMG_FLT_ANGLE_90;
  compo.interval = 0;
  ASSERT_EQ(fvimg::ImgFltComposeCore(&a.info, &b.info, &compo, &out), 0);
  GlobalFree(out.hOutBuff);
  // Turned by 90 degrees the second page is 120 x 150. The width is the larger of 100 and 120, the
  // height 200 + 150.
  EXPECT_EQ(out.dwWidth, 120u);
  EXPECT_EQ(out.dwHeight, 350u);

  // 1-bit band sits one column later.
  Block m1(100, 20, 1), m2(50, 20, 1);
  compo = QDL_COMPO_INF{};
  compo.interval = 5;
  compo.intvlColor = IMG_FLT_COMP_BLACK;
  ASSERT_EQ(fvimg::ImgFltComposeCore(&m1.info, &m2.info, &compo, &out), 0);
  {
    Locked r(out.hOutBuff);
    const std::uint8_t* line = r.pixels(1);
    // With the seam again at 100, the 1-bit band covers 98 to 102, and here black is a set bit.
    for (int x = 96; x <= 103; ++x) EXPECT_EQ(fvimg::get_sample(line, 1, x), (x >= 98 && x <= 102) ? 1u : 0u) << x;
  }

  // 1 bit next to 24 bits: black and white in colour.
  Block c(4, 4, 24);
  // Sets just the leftmost pixel. In the 24-bit result it must become black, byte 0, while its
  // clear neighbour, starting at byte 3, becomes white.
  m1.pixels()[0] = 0x80;
  compo = QDL_COMPO_INF{};
  ASSERT_EQ(fvimg::ImgFltComposeCore(&m1.info, &c.info, &compo, &out), 0);
  {
    Locked r(out.hOutBuff);
    EXPECT_EQ(out.bitsPixel, 24);
    EXPECT_EQ(r.pixels(24)[0], 0);
    EXPECT_EQ(r.pixels(24)[3], 255);
  }
  // 8 bits next to 24, 1 next to 8, a bad type, an oversized composite: 19,
  // nothing allocated.
  EXPECT_EQ(fvimg::ImgFltComposeCore(&a.info, &c.info, &compo, &out), IMG_FLT_RC_COMPOSE);
  EXPECT_EQ(fvimg::ImgFltComposeCore(&m1.info, &a.info, &compo, &out), IMG_FLT_RC_COMPOSE);
  // Valid types are 0 to 3, so this is the first value past the end. It has to be set back before
  // the next case, or that would be refused for its type and not for its width.
  compo.type = 4;
  EXPECT_EQ(fvimg::ImgFltComposeCore(&m1.info, &m2.info, &compo, &out), IMG_FLT_RC_COMPOSE);
  // Each page is acceptable alone, but 40000 + 30000 = 70000 columns is more than 65535.
  Block wide1(40000, 1, 1), wide2(30000, 1, 1);
  compo.type = IMG_FLT_COMP_L1R2;
  EXPECT_EQ(fvimg::ImgFltComposeCore(&wide1.info, &wide2.info, &compo, &out), IMG_FLT_RC_COMPOSE);
  // The two 1-bit pages can be composed, so the call gets as far as asking for memory, and the
  // failure must have its own code.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltComposeCore(&m1.info, &m2.info, &compo, &out), IMG_FLT_RC_NO_MEMORY);
}

// ImgFltRotateByDepth is used in two ways here. With a fourth argument of 0 it turns the page
// inside its own buffer and returns 0; with 1 it returns the address of a new block. Both report
// failure as -1, so that is the value to test before using the result as a pointer.
class Rotation : public GeometryTest {};

TEST_F(Rotation, InPlaceEqualsRotationIntoANewPage) {
  struct Case {
    double angleDeg, shearDeg;
    RECT window;
  };
  const Case cases[] = {{3, 0, {10, 12, 150, 110}},   {-3, 0, {0, 0, 160, 120}},  {7.5, 0, {5, 5, 120, 100}},
                        {-20, 0, {20, 0, 160, 100}},  {2, 0.5, {0, 8, 158, 118}}, {-2, -0.5, {3, 3, 150, 117}},
                        {5, 2, {0, 0, 160, 120}},     {-5, -2, {0, 0, 160, 120}}, {0.01, 0, {1, 1, 159, 119}}};
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    for (const Case& c : cases) {
      for (int interpolate : {0, 1}) {
        Block page = random_block(160, 120, depth, depth + unsigned(c.angleDeg * 10));
        const double theta = c.angleDeg * kPi / 180, phi = c.shearDeg * kPi / 180;
        // The copy has to be made first: the in-place turn overwrites the source pixels that the
        // copy is built from.
        const std::intptr_t copy = fvimg::ImgFltRotateWindowCopy(&page.info, theta, phi, interpolate, 1, &c.window);
        ASSERT_NE(copy, -1);
        ASSERT_EQ(fvimg::ImgFltRotateByDepth(&page.info, theta, phi, 0, interpolate, 1, &c.window), 0);
        const std::uint32_t w = c.window.right - c.window.left, h = c.window.bottom - c.window.top;
        const std::uint64_t stride = fvimg::dib_stride(w, depth);
        auto* reference = reinterpret_cast<std::uint8_t*>(copy) + fvimg::pixel_offset(depth);
        // The turned window is packed from the start of the page's pixel area with the stride of
        // the window's width, not the old page's. Whole strides are compared, so padding must
        // agree as well.
        ASSERT_EQ(std::memcmp(page.pixels(), reference, stride * h), 0)
            << "depth " << depth << " angle " << c.angleDeg << " shear " << c.shearDeg << " interpolate " << interpolate;
        // The header inside the page's buffer must be rewritten to the window's size, or a later
        // reader would use the old stride on the new lines.
        const fvimg::DibHeader header = fvimg::read_header(page.bytes.data());
        EXPECT_EQ(header.biWidth, std::int32_t(w));
        EXPECT_EQ(header.biHeight, std::int32_t(h));
        // The call hands back a block address, not a handle, so GlobalHandle is needed to find
        // what GlobalFree takes.
        GlobalFree(GlobalHandle(reinterpret_cast<void*>(copy)));
      }
    }
  }
}

TEST_F(Rotation, InPlaceWithShearOverManyWindows) {
  // Windows at the page's top-left, where the in-place turn writes close
  // behind what it reads; a sheared line step moves the reads further back.
  std::mt19937 gen(21);
  for (int round = 0; round < 300; ++round) {
    // Depth repeats every 4 rounds and interpolation every 3, so 12 rounds cover each pairing and
    // 300 rounds run each one 25 times. Angles span -10 to 10 degrees and shears -5 to 5.
    const unsigned depth = std::array<unsigned, 4>{1, 4, 8, 24}[round % 4];
    const std::uint32_t w = 40 + gen() % 60, h = 40 + gen() % 60;
    Block page = random_block(w, h, depth, 1000 + round);
    const double angle = (static_cast<int>(gen() % 2001) - 1000) / 100.0;
    const double shear = (static_cast<int>(gen() % 1001) - 500) / 100.0;
    const LONG left = static_cast<LONG>(gen() % 4), top = static_cast<LONG>(gen() % 4);
    const RECT window{left, top, static_cast<LONG>(w) - static_cast<LONG>(gen() % 4), static_cast<LONG>(h)};
    const double theta = angle * kPi / 180, phi = shear * kPi / 180;
    const std::intptr_t copy = fvimg::ImgFltRotateWindowCopy(&page.info, theta, phi, round % 3 == 0, 1, &window);
    ASSERT_NE(copy, -1);
    ASSERT_EQ(fvimg::ImgFltRotateByDepth(&page.info, theta, phi, 0, round % 3 == 0, 1, &window), 0);
    const std::uint64_t stride = fvimg::dib_stride(window.right - window.left, depth);
    // The result is kept and the copy freed before the assertion, because a failing ASSERT returns
    // from the test at once.
    const int same = std::memcmp(page.pixels(), reinterpret_cast<std::uint8_t*>(copy) + fvimg::pixel_offset(depth),
                                 stride * (window.bottom - window.top));
    GlobalFree(GlobalHandle(reinterpret_cast<void*>(copy)));
    ASSERT_EQ(same, 0) << "round " << round << " depth " << depth << " angle " << angle << " shear " << shear;
  }
  // A long page with a shear that slows the line step: the reads fall
  // behind the writes line by line.
  for (auto [angle, shear] : {std::pair{10.0, 5.0}, {-10.0, -5.0}, {6.0, 3.0}}) {
    // The 3000 lines matter: a small drift between reading and writing positions adds up with each
    // line, and a short page would end before it showed.
    Block page = random_block(64, 3000, 8, 77);
    const RECT window{0, 0, 64, 3000};
    const double theta = angle * kPi / 180, phi = shear * kPi / 180;
    const std::intptr_t copy = fvimg::ImgFltRotateWindowCopy(&page.info, theta, phi, 1, 1, &window);
    ASSERT_NE(copy, -1);
    ASSERT_EQ(fvimg::ImgFltRotateByDepth(&page.info, theta, phi, 0, 1, 1, &window), 0);
    const int same = std::memcmp(page.pixels(), reinterpret_cast<std::uint8_t*>(copy) + fvimg::pixel_offset(8),
                                 page.stride() * 3000);
    GlobalFree(GlobalHandle(reinterpret_cast<void*>(copy)));
    EXPECT_EQ(same, 0) << "angle " << angle << " shear " << shear;
  }
}

// Every output pixel of a turn against the fixed-point rules written out
// plainly: positions in 1/8192 pixel, nearest or bilinear sampling, fill
// outside.
TEST_F(Rotation, EveryPixelFollowsTheFixedPointRules) {
  for (unsigned depth : {1u, 4u, 8u, 24u}) {
    for (int interpolate : {0, 1}) {
      for (double angle : {7.5, -13.0}) {
        Block page = random_block(53, 41, depth, depth * 7 + interpolate);
        const double theta = angle * kPi / 180, phi = 0.01;
        fvimg::RotationSetup s;
        // The setup is made with the same angles and no window, so its size, start and steps
        // describe the output of the turn below. The model takes them from here and recomputes
        // only C and S.
        ASSERT_TRUE(fvimg::ImgFltSetupRotation(&page.info, theta, phi, 1, nullptr, &s));
        // For 7.5 degrees C is 8122 and S is -1069: one pixel to the right in the output moves
        // that many 1/8192 steps in the source.
        EXPECT_EQ(s.C, std::lround(std::cos(theta) * 8192));
        EXPECT_EQ(s.S, std::lround(-std::sin(theta) * 8192));
        const std::intptr_t out = fvimg::ImgFltRotateByDepth(&page.info, theta, phi, 1, interpolate, 0, nullptr);
        ASSERT_NE(out, -1);
        const auto* px = reinterpret_cast<const std::uint8_t*>(out) + fvimg::pixel_offset(depth);
        const std::uint64_t os = fvimg::dib_stride(s.width, depth);
        const unsigned samples = depth == 24 ? 3 : 1;
        // 1-bit pages use the nearest pixel even when interpolation is asked for.
        const bool bilinear = interpolate && depth != 1;
        for (std::uint32_t v = 0; v < s.height; ++v) {
          for (std::uint32_t u = 0; u < s.width; ++u) {
            const std::int64_t X = s.startX + std::int64_t{v} * s.rowDx + std::int64_t{u} * s.C;
            const std::int64_t Y = s.startY + std::int64_t{v} * s.rowDy + std::int64_t{u} * s.S;
            // The shift rounds down, so a position of -1 gives pixel -1 and counts as outside. A
            // division would round it to 0 and pull it onto the page.
            const std::int64_t x = X >> 13, y = Y >> 13;
            // Bilinear sampling also reads the pixel to the right and the line below, so the last
            // column and line cannot be a starting pixel; positions there get fill.
            const std::int64_t limX = bilinear ? 52 : 53, limY = bilinear ? 40 : 41;
            const bool inside = x >= 0 && x < limX && y >= 0 && y < limY;
            for (unsigned c = 0; c < samples; ++c) {
              auto at = [&](std::int64_t sx, std::int64_t sy) -> std::uint32_t {
                const std::uint8_t* line = page.pixels() + page.stride() * sy;
                return depth == 24 ? line[3 * sx + c] : fvimg::get_sample(line, depth, sx);
              };
              std::uint32_t expected;
              if (!inside) {
                expected = depth == 1 ? 0 : depth == 4 ? 15 : 255;
              } else if (!bilinear) {
                expected = at(x, y);
              } else if (depth == 24) {
                // Colour uses 10-bit fractions, so the four weights add up to 1024 x 1024, which
                // the shift by 20 removes. The added 1024 is far less than half a unit: halfway
                // between 10 and 11 gives 10, not 11.
                const std::uint32_t fx = (X >> 3) & 1023, fy = (Y >> 3) & 1023;
                expected = (at(x + 1, y + 1) * fx * fy + at(x, y + 1) * (1024 - fx) * fy + at(x + 1, y) * fx * (1024 - fy) +
                            1024 + at(x, y) * (1024 - fx) * (1024 - fy)) >> 20;
              } else {
                // Here the full 13-bit fractions are used and every product is rounded by itself,
                // so a sum can pass the top value. Two pixels of 255 at fx = 4096 give 128 + 128 =
                // 256, which the limit brings back to 255; at 4 bits, 8 + 8 = 16 becomes 15.
                const std::uint32_t fx = X & 8191, fy = Y & 8191, top_limit = depth == 4 ? 15 : 255;
                const std::uint32_t top = ((at(x + 1, y) * fx + 4096) >> 13) + ((at(x, y) * (8192 - fx) + 4096) >> 13);
                const std::uint32_t bottom = ((at(x + 1, y + 1) * fx + 4096) >> 13) + ((at(x, y + 1) * (8192 - fx) + 4096) >> 13);
                expected = std::min(((top * (8192 - fy) + 4096) >> 13) + ((bottom * fy + 4096) >> 13), top_limit);
              }
              const std::uint8_t* line = px + os * v;
              const std::uint32_t got = depth == 24 ? line[3 * u + c] : fvimg::get_sample(line, depth, u);
              ASSERT_EQ(got, expected) << "depth " << depth << " interpolate " << interpolate << " angle " << angle
                                       << " at " << u << "," << v;
            }
          }
        }
        GlobalFree(GlobalHandle(reinterpret_cast<void*>(out)));
      }
    }
  }
}

TEST_F(Rotation, TurnAndTurnBackComesClose) {
  for (unsigned depth : {8u, 24u}) {
    // A smooth picture, so that two bilinear turns lose little.
    Block page(160, 120, depth);
    const unsigned bpp = depth / 8;
    for (std::uint32_t y = 0; y < 120; ++y)
      for (std::uint32_t x = 0; x < 160; ++x)
        for (unsigned c = 0; c < bpp; ++c)
          page.pixels()[page.stride() * y + x * bpp + c] =
              static_cast<std::uint8_t>(128 + 100 * std::sin(x / 9.0 + c) * std::cos(y / 13.0));
    const double theta = 7.5 * kPi / 180;
    const std::intptr_t turned = fvimg::ImgFltRotateByDepth(&page.info, theta, 0, 1, 1, 1, nullptr);
    ASSERT_NE(turned, -1);
    // The second turn reads the first one's output, so the record needs the new address and the
    // larger size from its header. The turned block must stay allocated until that call is done.
    QDL_IMG_INF mid = page.info;
    mid.pOrgImg = reinterpret_cast<void*>(turned);
    const fvimg::DibHeader h = fvimg::read_header(mid.pOrgImg);
    mid.dwWidth = h.biWidth;
    mid.dwHeight = h.biHeight;
    const std::intptr_t back = fvimg::ImgFltRotateByDepth(&mid, -theta, 0, 1, 1, 1, nullptr);
    ASSERT_NE(back, -1);
    const fvimg::DibHeader hb = fvimg::read_header(reinterpret_cast<void*>(back));
    // Each turn enlarges the page around its centre, so the original sits in the middle of the
    // result, shifted by half the growth on each axis.
    const int ox = (hb.biWidth - 160) / 2, oy = (hb.biHeight - 120) / 2;
    const auto* out = reinterpret_cast<const std::uint8_t*>(back) + fvimg::pixel_offset(depth);
    const std::uint64_t os = fvimg::dib_stride(hb.biWidth, depth);
    double sum = 0;
    int worst = 0;
    std::uint64_t n = 0;
    // Only the central 80 x 60 pixels are compared, well away from edges where fill has been
    // blended in or the page cut short.
    for (std::uint32_t y = 30; y < 90; ++y)
      for (std::uint32_t x = 40; x < 120; ++x) {
        const int a = page.pixels()[page.stride() * y + x * bpp];
        const int b = out[os * (y + oy) + (x + ox) * bpp];
        sum += std::abs(a - b);
        worst = std::max(worst, std::abs(a - b));
        ++n;
      }
    EXPECT_LT(sum / n, 4.0) << depth;
    EXPECT_LT(worst, 24) << depth;
    GlobalFree(GlobalHandle(reinterpret_cast<void*>(turned)));
    GlobalFree(GlobalHandle(reinterpret_cast<void*>(back)));
  }
}

TEST_F(Rotation, IdentityTurnCopiesAndOversizeIsRefused) {
  Block page = random_block(50, 30, 8, 4);
  const std::intptr_t copy = fvimg::ImgFltRotateByDepth(&page.info, 0, 0, 1, 0, 1, nullptr);
  ASSERT_NE(copy, -1);
  EXPECT_EQ(std::memcmp(reinterpret_cast<std::uint8_t*>(copy) + fvimg::pixel_offset(8), page.pixels(), page.stride() * 30), 0);
  GlobalFree(GlobalHandle(reinterpret_cast<void*>(copy)));

  // A turned page over 65535 pixels wide is refused before anything is read.
  QDL_IMG_INF huge = page.info;
  // The record claims 50000 x 50000 while the buffer still holds 50 x 30, so the size check must
  // come before any pixel access. At 45 degrees the width would be 100000 x 0.7071, about 70711.
  huge.dwWidth = huge.dwHeight = 50000;
  EXPECT_EQ(fvimg::ImgFltRotateByDepth(&huge, 45 * kPi / 180, 0, 1, 0, 1, nullptr), -1);
  // This failure has to last for both calls that follow, the new page and then the working memory
  // of the in-place turn.
  pal::global_fail_allocations_after(0);
  EXPECT_EQ(fvimg::ImgFltRotateByDepth(&page.info, 0.3, 0, 1, 0, 1, nullptr), -1);
  // In place with a ring that cannot be had: nothing written, header included.
  const std::vector<std::byte> before = page.bytes;
  const RECT window{0, 0, 50, 30};
  EXPECT_EQ(fvimg::ImgFltRotateByDepth(&page.info, -0.3, 0.05, 0, 0, 1, &window), -1);
  EXPECT_EQ(page.bytes, before);
}

TEST_F(Rotation, StepTurnsByQuarterTurnsAndAngles) {
  Block page = random_block(30, 20, 4, 7);
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 11;
  // The step takes hundredths of a degree, so 9000 is a quarter turn.
  p.rotAngle = 9000;
  ASSERT_EQ(fvimg::ImgFltRotate(&page.info, &p), 0);
  {
    Locked r(page.info.hOutBuff);
    EXPECT_EQ(page.info.dwWidth, 20u);
    EXPECT_EQ(page.info.dwHeight, 30u);
    EXPECT_EQ(fvimg::get_sample(r.pixels(4), 4, 0), fvimg::get_sample(page.pixels(), 4, 29));  // right column on top
  }
  // 35999 plus an automatic 9000 is 8999: resampled.
  Block page2 = random_block(30, 20, 8, 8);
  p.rotAngle = 35999;
  p.autoOrient = 1;
  p.autoAngle = 9000;
  ASSERT_EQ(fvimg::ImgFltRotate(&page2.info, &p), 0);
  {
    Locked r(page2.info.hOutBuff);
    // At 89.99 degrees the sides work out at about 20.005 and 30.003 pixels, so the size matches a
    // quarter turn although the pixels are resampled.
    EXPECT_EQ(page2.info.dwWidth, 20u);
    EXPECT_EQ(page2.info.dwHeight, 30u);
  }
  // 45 degrees with and without the cut; YCC corners are 128.
  fvtest_img::GeneratedPage sheet = fvtest_img::generate_page(fvtest_img::sheet_spec(30, 40, 100, 24, 0));
  QDL_IMG_INF info = sheet.info();
  info.orderRGB = IMG_FLT_COLOR_YCC;
  p = QDL_IMG_FILTER_PARAM{};
  p.verNo = 11;
  p.rotAngle = 4500;
  ASSERT_EQ(fvimg::ImgFltRotate(&info, &p), 0);
  {
    Locked r(info.hOutBuff);
    // At 45 degrees both sides add their length times 0.7071; the tolerance of 2 leaves room for
    // rounding the size.
    EXPECT_NEAR(info.dwWidth, (sheet.width + sheet.height) * 0.7071, 2);
    EXPECT_EQ(r.pixels(24)[0], 128);
  }
  // With the cut the page keeps its size; from 45 degrees on its sides
  // trade places.
  p.rotCut = 1;
  p.rotCrvcColor = IMG_FLT_COMP_WHITE;
  for (std::uint16_t angle : {3000, 4500}) {
    // The step writes its result into the record, so each angle starts from a fresh one. Otherwise
    // the second pass would describe the first pass's output.
    info = sheet.info();
    p.rotAngle = angle;
    ASSERT_EQ(fvimg::ImgFltRotate(&info, &p), 0);
    Locked r(info.hOutBuff);
    EXPECT_EQ(info.dwWidth, angle < 4500 ? sheet.width : sheet.height);
    EXPECT_EQ(info.dwHeight, angle < 4500 ? sheet.height : sheet.width);
    EXPECT_EQ(r.pixels(24)[0], 255);
  }
}

// Angles outside 0..35999 are refused, and so is a turn whose output would be
// mostly fill: a long, thin page turned far. Refused turns leave the record
// as it was; a long page still turns by a little.
TEST_F(Rotation, AnglesOutOfRangeAndOutputsOfMostlyFillAreRefused) {
  Block page = random_block(30, 20, 8, 9);
  const QDL_IMG_INF before = page.info;
  struct Case {
    // The first three cases leave the automatic angle undecided, so the page angle alone must
    // cause the refusal. In the last two the page angle is valid and the automatic one is not.
    std::uint16_t rotAngle, autoAngle;
  } cases[] = {{36000, IMG_FLT_AUTO_ANGLE_UNDECIDED}, {40000, IMG_FLT_AUTO_ANGLE_UNDECIDED},
               {65534, IMG_FLT_AUTO_ANGLE_UNDECIDED}, {100, 36000}, {0, 50000}};
  for (const Case& c : cases) {
    QDL_IMG_FILTER_PARAM p{};
    p.verNo = 11;
    p.rotAngle = c.rotAngle;
    p.autoOrient = 1;
    p.autoAngle = c.autoAngle;
    EXPECT_EQ(fvimg::ImgFltRotate(&page.info, &p), 10) << c.rotAngle << " + " << c.autoAngle;
    EXPECT_EQ(std::memcmp(&page.info, &before, sizeof before), 0);
  }

  // 786 kilobytes of page, 65535 x 4 at 24 bits: at 45 degrees the output
  // would take 6.4 gigabytes.
  Block strip(65535, 4, 24);
  const QDL_IMG_INF strip_before = strip.info;
  QDL_IMG_FILTER_PARAM p{};
  p.verNo = 11;
  // The turned strip would be about 46343 pixels on each side. That is under the 65535 limit, so
  // the width check does not catch it and the share of fill has to.
  p.rotAngle = 4500;
  EXPECT_EQ(fvimg::ImgFltRotate(&strip.info, &p), 10);
  EXPECT_EQ(std::memcmp(&strip.info, &strip_before, sizeof strip_before), 0);
  // Cutting does not get round the refusal, even though the cut page would be no larger than the
  // strip.
  p.rotCut = 1;
  EXPECT_EQ(fvimg::ImgFltRotate(&strip.info, &p), 10);
  EXPECT_EQ(fvimg::ImgFltRotateByDepth(&strip.info, 45 * kPi / 180, 0, 1, 0, 1, nullptr), -1);
  p.rotCut = 0;
  // A hundredth of a degree lifts the far end by about 11 lines over 65535 columns. With the
  // strip's own 4 lines that makes some 15, hence the bound of 20.
  p.rotAngle = 1;
  ASSERT_EQ(fvimg::ImgFltRotate(&strip.info, &p), 0);
  EXPECT_EQ(strip.info.dwWidth, 65535u);
  EXPECT_LT(strip.info.dwHeight, 20u);
  GlobalFree(strip.info.hOutBuff);
}

TEST_F(Rotation, CutWithANegativeTopKeepsEverySourceLine) {
  Block page = random_block(40, 30, 8, 11);
  const std::vector<std::byte> before = page.bytes;
  fvimg::ImgFltCutInPlace(&page.info, RECT{-3, -6, 33, 20}, false);
  ASSERT_EQ(page.info.dwWidth, 36u);
  ASSERT_EQ(page.info.dwHeight, 26u);
  // The output is packed at its own, narrower stride, so old and new lines start at different
  // offsets. Expected values come from the snapshot because the page's buffer has been
  // overwritten.
  const std::uint64_t os = fvimg::dib_stride(36, 8), is = fvimg::dib_stride(40, 8);
  const auto* old = reinterpret_cast<const std::uint8_t*>(before.data()) + fvimg::pixel_offset(8);
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 36; ++x) {
      const int sx = x - 3, sy = y - 6;
      const int expected = (sx < 0 || sy < 0) ? 255 : old[is * sy + sx];
      ASSERT_EQ(page.pixels()[os * y + x], expected) << x << "," << y;
    }
}

}  // namespace
}  // namespace fvgeo_test
