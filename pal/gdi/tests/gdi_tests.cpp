// Memory contexts, fonts by face name, 1-bit text and DIB sections.
#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <vector>

#include "pal/gdi/gdi.h"

namespace {

// A 1-bit DIB section (white at 0, black at 1) selected into its own
// memory context.
struct Canvas {
  Canvas(int width, int height, bool top_down = true) : width(width), height(height) {
    dc = CreateCompatibleDC(nullptr);
    // BITMAPINFO has room for one colour only, and a 1-bit section reads two, so this struct puts
    // the second right behind the first.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[2];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = top_down ? -height : height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    info.colors[0] = {255, 255, 255, 0};
    info.colors[1] = {0, 0, 0, 0};
    bitmap = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    previous = SelectObject(dc, bitmap);
    // Must match the padding CreateDIBSection uses, as ink() finds its lines with it: a width of
    // 60 gives 2 units, 8 bytes.
    stride = ((width + 31) / 32) * 4;
    this->top_down = top_down;
  }
  // The old bitmap goes back in first, because DeleteObject refuses one that is still selected and
  // the section would then leak.
  ~Canvas() {
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // Pixel (x, y) with y counted from the top of the picture.
  bool ink(int x, int y) const {
    const int row = top_down ? y : height - 1 - y;
    return (static_cast<const std::uint8_t*>(bits)[row * stride + x / 8] >> (7 - x % 8)) & 1;
  }
  int count() const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += ink(x, y);
    return n;
  }

  int width, height;
  int stride = 0;
  bool top_down = true;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  void* bits = nullptr;
};

// Always asks for a fixed pitch and a width of 0; a test that needs another width calls
// CreateFontA itself.
HFONT font(int height, int escapement, const char* face, int weight = FW_NORMAL) {
  return CreateFontA(height, 0, escapement, escapement, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, face);
}

SIZE extent(HDC dc, const char* text) {
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size));
  return size;
}

TEST(Gdi, FindsFacesByNameAndFallsBackToTheDocumentedFace) {
  // The name is in lower case on purpose, to show that case doesn't matter in the search.
  HFONT sans = font(30, 0, "dejavu sans");
  ASSERT_NE(sans, nullptr);
  EXPECT_EQ(pal::gdi::font_family(sans), "DejaVu Sans");
  HFONT missing = font(30, 0, "No Such Face At All");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(pal::gdi::font_family(missing), pal::gdi::kFallbackFace);
  HFONT unnamed = font(30, 0, nullptr, FW_BOLD);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(pal::gdi::font_family(unnamed), pal::gdi::kFallbackFace);
  EXPECT_EQ(CreateFontA(30, 5, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 1, "DejaVu Sans"), nullptr) << "widths are not supported";
  // Heights taller than any page are refused before the face is sized (the
  // cell-to-em scaling would overflow for them).
  for (int height : {65536, 5965000, INT_MAX, -65536, INT_MIN}) {
    // Clears the error first, so one left by an earlier call can't make the check pass.
    SetLastError(0);
    EXPECT_EQ(font(height, 0, "DejaVu Sans"), nullptr) << height;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << height;
  }
  // The largest height accepted, one below the first refused value in the loop.
  HFONT tallest = font(65535, 0, "DejaVu Sans");
  EXPECT_NE(tallest, nullptr);
  EXPECT_TRUE(DeleteObject(tallest));
  for (HFONT f : {sans, missing, unnamed}) EXPECT_TRUE(DeleteObject(f));
}

TEST(Gdi, ExtentsAreTheAdvancesByTheCellHeight) {
  Canvas canvas(8, 8);
  HFONT mono = font(50, 900, "DejaVu Sans Mono");
  HFONT bold = font(50, 0, "DejaVu Sans Mono", FW_BOLD);
  HFONT em = font(-40, 0, "DejaVu Sans Mono");
  // The stock font is kept so that it can go back in before the deletes below; a font still
  // selected would be refused.
  const HGDIOBJ stock = SelectObject(canvas.dc, mono);
  const SIZE m = extent(canvas.dc, "M");
  EXPECT_EQ(m.cy, 50) << "the escapement does not turn the extent";
  EXPECT_GT(m.cx, 20);
  EXPECT_EQ(extent(canvas.dc, "il").cx, 2 * m.cx) << "a fixed-pitch face";
  EXPECT_EQ(extent(canvas.dc, "").cx, 0);
  // SelectObject returns what it replaces, which shows that mono was the font in use until now.
  EXPECT_EQ(SelectObject(canvas.dc, bold), mono);
  EXPECT_GE(extent(canvas.dc, "M").cx, m.cx);
  SelectObject(canvas.dc, em);
  EXPECT_GT(extent(canvas.dc, "M").cy, 40) << "a negative height is the em, without the leading";
  SelectObject(canvas.dc, stock);
  for (HFONT f : {mono, bold, em}) EXPECT_TRUE(DeleteObject(f));
  EXPECT_EQ(SelectObject(canvas.dc, bold), nullptr) << "a deleted font is refused";
}

// The ink of a text drawn with an escapement, read back turned to 0.
std::vector<bool> drawn(int turns, const char* text, int cell, int length) {
  // An odd number of quarter turns stands the text upright, so width and height change places.
  // Only turns from 0 to 3 are valid, as they also index the arrays below.
  const int w = turns % 2 ? cell : length;
  const int h = turns % 2 ? length : cell;
  Canvas canvas(w, h);
  HFONT f = font(cell, turns * 900, "DejaVu Sans Mono");
  HGDIOBJ old = SelectObject(canvas.dc, f);
  // The reference point for each turn is the canvas corner from which the turned text exactly
  // fills the canvas: one quarter turn starts at the bottom left and runs upward.
  const int x[4] = {0, 0, w, w};
  const int y[4] = {0, h, h, 0};
  EXPECT_TRUE(TextOutA(canvas.dc, x[turns], y[turns], text, static_cast<int>(std::strlen(text))));
  std::vector<bool> upright(static_cast<std::size_t>(length * cell));
  for (int v = 0; v < cell; ++v) {
    // Here u runs along the text and v down its cell. The extra -1 is there because the reference
    // point is a corner, while pixels are counted from 0: with one turn and a length of 72, u = 0
    // is at py = 71.
    for (int u = 0; u < length; ++u) {
      int px, py;
      switch (turns) {
        case 1: px = v; py = h - u - 1; break;
        case 2: px = w - u - 1; py = h - v - 1; break;
        case 3: px = w - v - 1; py = u; break;
        default: px = u; py = v; break;
      }
      upright[static_cast<std::size_t>(v * length + u)] = canvas.ink(px, py);
    }
  }
  // Until the font is out of the context, DeleteObject would refuse it.
  SelectObject(canvas.dc, old);
  DeleteObject(f);
  return upright;
}

TEST(Gdi, EscapementsTurnTheSameGlyphsByQuarterTurns) {
  // The canvas is only needed for a context to measure in. The measured size then makes each
  // canvas in drawn() fit the text exactly.
  Canvas probe(4, 4);
  HFONT f = font(40, 0, "DejaVu Sans Mono");
  const HGDIOBJ stock = SelectObject(probe.dc, f);
  const SIZE size = extent(probe.dc, "F(g");
  SelectObject(probe.dc, stock);
  DeleteObject(f);
  const std::vector<bool> upright = drawn(0, "F(g", size.cy, size.cx);
  int ink = 0;
  for (bool b : upright) ink += b;
  // Without this, four blank pictures would compare as equal and the test would pass.
  EXPECT_GT(ink, 100);
  for (int turns = 1; turns < 4; ++turns) {
    EXPECT_EQ(drawn(turns, "F(g", size.cy, size.cx), upright) << turns * 900;
  }
}

TEST(Gdi, BottomUpSectionsHoldTheSamePicture) {
  Canvas top(60, 30, true);
  Canvas bottom(60, 30, false);
  HFONT f = font(30, 0, "DejaVu Sans");
  // One font serves both contexts in turn, so the pictures can differ only in the order of their
  // lines.
  for (Canvas* c : {&top, &bottom}) {
    const HGDIOBJ stock = SelectObject(c->dc, f);
    ASSERT_TRUE(TextOutA(c->dc, 2, 0, "Ab", 2));
    SelectObject(c->dc, stock);
  }
  EXPECT_GT(top.count(), 50);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(top.ink(x, y), bottom.ink(x, y)) << x << "," << y;
  // Text off the bitmap is clipped, not written elsewhere.
  Canvas small(10, 10);
  const HGDIOBJ stock = SelectObject(small.dc, f);
  EXPECT_TRUE(TextOutA(small.dc, -200, -200, "Ab", 2));
  EXPECT_EQ(small.count(), 0);
  // Needed for the delete below: the canvases outlive that line, so their destructors would
  // release the font too late.
  SelectObject(small.dc, stock);
  EXPECT_TRUE(DeleteObject(f));
}

TEST(Gdi, HandlesAreChecked) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  HFONT f = font(20, 0, nullptr);
  HGDIOBJ stock = SelectObject(dc, f);
  ASSERT_NE(stock, nullptr);
  EXPECT_FALSE(DeleteObject(f)) << "still selected";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  // Selecting the same font again returns it and leaves its count at 1, so the single deselection
  // on the next line is enough to make it deletable.
  EXPECT_EQ(SelectObject(dc, f), f);
  EXPECT_EQ(SelectObject(dc, stock), f);
  EXPECT_TRUE(DeleteObject(f));
  // The first delete removed the table entry, so the same handle is now unknown.
  EXPECT_FALSE(DeleteObject(f));
  int junk = 0;
  // A valid address that was never a handle: it must be refused by lookup alone, without being
  // read as an object.
  EXPECT_EQ(SelectObject(dc, &junk), nullptr);
  EXPECT_EQ(CreateCompatibleDC(dc), nullptr);
  EXPECT_TRUE(TextOutA(dc, 0, 0, "x", 1)) << "a new context draws on its stock 1 x 1 bitmap";
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  // Drawing through a deleted context has to fail at the lookup, before its font or bitmap is
  // reached.
  EXPECT_FALSE(TextOutA(dc, 0, 0, "x", 1));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 10;
  info.bmiHeader.biHeight = 10;
  // The one field at fault; the size and the zeroed rest would pass, so the refusal comes from the
  // depth.
  info.bmiHeader.biBitCount = 3;
  void* bits = nullptr;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
}

}  // namespace
