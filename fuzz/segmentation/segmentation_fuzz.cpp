// The segmentation runtime from outside: its DIB entries (image info, text,
// local text and colour segmentation) on pages whose header fields come from
// the input, in blocks exactly as large as the header says; its bit-image
// entries (a 1-bit DIB made a bit image, parts cut out, turned, inverted);
// and the CP932 text conversions.
//
// Oracles: a part image fits its source and has no negative size; four
// quarter turns, two half turns and two inversions each give the image back;
// a conversion into a caller's buffer ends within its capacity.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "ocr/segmentation/fvmrxvarne.h"

namespace {

using fvfuzz::Input;

// A DIB in a block exactly as large as its header says: header (biSize
// bytes), colour table, lines.
struct Dib {
  std::uint8_t* block = nullptr;
  std::size_t size = 0;
  BITMAPINFOHEADER* header() const { return reinterpret_cast<BITMAPINFOHEADER*>(block); }
  ~Dib() { std::free(block); }
};

bool make_dib(Input& in, Dib& dib, bool oneBit) {
  static constexpr std::uint16_t kDepths[] = {1, 4, 8, 16, 24, 32};
  BITMAPINFOHEADER h{};
  h.biSize = 40 + in.take_in<std::uint32_t>(0, 3) * 4;
  h.biWidth = in.take_in<std::int32_t>(1, 160);
  h.biHeight = in.take_in<std::int32_t>(1, 160);
  h.biPlanes = 1;
  h.biBitCount = oneBit ? 1 : kDepths[in.take_in<unsigned>(0, 5)];
  const std::uint8_t switches = in.take<std::uint8_t>();
  if (switches & 1) h.biCompression = 3;
  if (switches & 2) h.biClrUsed = in.take_in<std::uint32_t>(0, 300);
  h.biXPelsPerMeter = (switches & 4) ? in.take<std::int32_t>() : 11811;
  h.biYPelsPerMeter = (switches & 8) ? in.take<std::int32_t>() : 11811;
  unsigned entries = h.biClrUsed & 0xFFFF;
  if (!entries) entries = h.biBitCount == 1 ? 2 : h.biBitCount == 4 ? 16 : h.biBitCount == 8 ? 256 : 0;
  const std::size_t stride = (static_cast<std::size_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  dib.size = h.biSize + 4u * entries + stride * static_cast<std::size_t>(h.biHeight);
  dib.block = static_cast<std::uint8_t*>(std::malloc(dib.size));
  if (!dib.block) return false;
  std::memset(dib.block, 0, h.biSize);
  std::memcpy(dib.block, &h, sizeof h);
  const std::uint8_t* rest = in.data();
  const std::size_t n = in.size();
  for (std::size_t i = h.biSize; i < dib.size; ++i) dib.block[i] = n ? rest[(i - h.biSize) % n] : static_cast<std::uint8_t>(i);
  return true;
}

void segment(Input& in) {
  // Colour segmentation takes about half a second a page under the
  // sanitizers: one input in eight goes there.
  const int pick = in.take_in<int>(0, 7);
  const int entry = pick < 3 ? pick : pick == 7 ? 3 : 1 + pick % 2;
  const int xdpi = in.take_in<int>(-1, 1200), ydpi = in.take_in<int>(-1, 1200);
  const int bpl = in.take_in<int>(-1, 80);
  Dib dib;
  if (!make_dib(in, dib, false)) return;
  BITMAPINFOHEADER* h = dib.header();
  switch (entry) {
    case 0:
      VARNE_SetImageInfo(h, nullptr, xdpi, ydpi);
      break;
    case 1:
    case 2: {
      std::vector<char> out(bpl > 0 ? static_cast<std::size_t>(bpl) * h->biHeight : 1);
      if (entry == 1) VARNE_TextSegmentation(h, out.data(), bpl, nullptr, xdpi, ydpi);
      else VARNE_LocalTextSegmentation(h, out.data(), bpl, nullptr, xdpi, ydpi);
      break;
    }
    default:
      VARNE_ColorSegmentation(h, nullptr, xdpi, ydpi);
      break;
  }
  VARNE_GetReserveBox();
  VARNE_RemoveAll();
}

bool same(const MRX_IMAGE& a, const MRX_IMAGE& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const bool pa = (a.data[y * a.bytes_per_line + x / 8] >> (7 - x % 8)) & 1;
      const bool pb = (b.data[y * b.bytes_per_line + x / 8] >> (7 - x % 8)) & 1;
      if (pa != pb) return false;
    }
  return true;
}

void bit_images(Input& in) {
  MRX_RECT rect{in.take<short>(), in.take<short>(), in.take<short>(), in.take<short>()};
  const int align = in.take_in<int>(-1, 8);
  const std::uint8_t turns = in.take<std::uint8_t>();
  Dib dib;
  if (!make_dib(in, dib, true)) return;
  MRX_IMAGE src{};
  if (!MrxGetImageFromDIB(dib.header(), &src)) return;
  MRX_IMAGE part{};
  const MRX_RECT asked = rect;
  MRX_RECT out{};
  if (MRXGetPartImage(&part, &src, &rect, align, &out) == 0) {
    FVFUZZ_CHECK(part.width >= 0 && part.height >= 0);
    FVFUZZ_CHECK(asked.x >= 0 && asked.y >= 0);
    FVFUZZ_CHECK(asked.x + part.width <= src.width && asked.y + part.height <= src.height);
    FVFUZZ_CHECK(part.bytes_per_line * 8 >= part.width);
    FVFUZZ_CHECK(out.width == part.width && out.height == part.height);
    // Turns and inversions give the image back.
    MRX_IMAGE copy{};
    MRX_RECT whole{0, 0, part.width, part.height};
    if (part.width > 0 && part.height > 0 && MRXGetPartImage(&copy, &part, &whole, 2, nullptr) == 0) {
      int (*turn)(MRX_IMAGE*) = (turns & 3) == 0 ? MRXRot90 : (turns & 3) == 1 ? MRXRot180 : MRXRot270;
      const int times = (turns & 3) == 1 ? 2 : 4;
      bool turned = true;
      for (int i = 0; i < times && turned; ++i) turned = turn(&copy) == 0;
      if (turned) FVFUZZ_CHECK(same(copy, part));
      MrxReverseBit(&copy);
      MrxReverseBit(&copy);
      if (turned) FVFUZZ_CHECK(same(copy, part));
      MRX2MemFree(copy.data);
    }
    MRX2MemFree(part.data);
  }
  MRX2MemFree(src.data);
}

void texts(Input& in) {
  const unsigned max = in.take_in<unsigned>(0, 64);
  const std::string bytes = in.take_string(256);
  const std::string text(bytes.c_str());  // up to its first null
  if (max) {
    std::vector<wchar_t> wide(max, L'\x7F');
    if (tools_unicode(wide.data(), text.c_str(), max)) FVFUZZ_CHECK(std::wmemchr(wide.data(), L'\0', max) != nullptr);
    std::vector<char> narrow(max, '\x7F');
    const std::wstring w = fvfuzz::widen_loosely(text);
    if (tools_sjis(narrow.data(), w.c_str(), max)) FVFUZZ_CHECK(std::memchr(narrow.data(), '\0', max) != nullptr);
  }
  if (wchar_t* w = tools_unicode_new(text.c_str(), max)) {
    if (char* back = tools_sjis_new(w, 0)) tools_Delete(back);
    tools_DeleteW(w);
  }
  static constexpr const char* kLocales[] = {"Japanese", "japanese", "English", "", "C", "ja_JP.SJIS"};
  const char* from = kLocales[in.take_in<unsigned>(0, 5)];
  const char* to = kLocales[in.take_in<unsigned>(0, 5)];
  const unsigned size = in.take_in<unsigned>(0, 96);
  std::vector<char> buffer(size ? size : 1, '\x7F');
  // Into the buffer when there is one, else into a new text.
  auto check = [&](char* made) {
    if (!made) return;
    if (size) FVFUZZ_CHECK(made == buffer.data() && std::memchr(buffer.data(), '\0', size) != nullptr);
    else tools_Delete(made);
  };
  char* into = size ? buffer.data() : nullptr;
  check(tools_nkf(into, size, to, text.c_str(), from, max));
  check(tools_fromLocale(into, size, text.c_str(), from, max));
  check(tools_toLocale(into, size, text.c_str(), to, max));
  for (char* made : {tools_fromSJIS(text.c_str(), max), tools_toSJIS(text.c_str(), max),
                     tools_fromLocale_new(text.c_str(), from, max), tools_toLocale_new(text.c_str(), to, max)}) {
    if (made) tools_Delete(made);
  }
  tools_unicode_code(in.take<unsigned short>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fvfuzz::use_fresh_root();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: segment(in); break;
    case 1: bit_images(in); break;
    default: texts(in); break;
  }
  return 0;
}
