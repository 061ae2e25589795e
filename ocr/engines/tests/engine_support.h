// Test support of the engine libraries: each library loaded by absolute path
// from the build's bin folder and its entries bound by their plain names, as
// the OCR manager binds them; 1-bit pages of the shared heap drawn by the
// page generator; the code and text helpers the checks need.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/testing/page_generator.h"
#include "imaging/testing/sample_text.h"
#include "ocr/manager/public/mrx_engine.h"
#include "ocr/manager/public/mrx_result.h"
#include "pal/globalmem/globalmem.h"

namespace fvocr_test {

class EngineLibrary {
 public:
  explicit EngineLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
  }
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;
  void* find(const char* name) const { return dlsym(handle_, name); }
  template <typename F>
  F get(const char* name) const {
    void* p = find(name);
    if (!p) throw std::runtime_error(std::string("missing entry ") + name);
    return reinterpret_cast<F>(p);
  }

 private:
  void* handle_;
};

// The libraries stay loaded for the whole test program.
inline EngineLibrary& jchar() {
  static EngineLibrary library(FVOCR_TEST_BIN "/libfvmrxjchar.so");
  return library;
}
inline EngineLibrary& echar() {
  static EngineLibrary library(FVOCR_TEST_BIN "/libechar_ab.so");
  return library;
}
inline EngineLibrary& hand() {
  static EngineLibrary library(FVOCR_TEST_BIN "/libmrxhand.so");
  return library;
}
inline EngineLibrary& figure() {
  static EngineLibrary library(FVOCR_TEST_BIN "/libmrxfig.so");
  return library;
}

// An entry of a library by its plain name, with its contract type.
#define FVOCR_ENTRY(library, name) (library).get<FVOCR_ENTRY_TYPE(name)>(FVOCR_PLAIN(name))
#define JCHAR(name) FVOCR_ENTRY(::fvocr_test::jchar(), name)
#define ECHAR(name) FVOCR_ENTRY(::fvocr_test::echar(), name)

// A 1-bit image in a block of the shared heap, rows of ((width + 15) / 16) x
// 2 bytes as the manager makes them.
struct HeapImage {
  MRX_IMAGE image{};
  HeapImage() = default;
  HeapImage(int width, int height) {
    const int bpl = ((width + 15) / 16) * 2;
    image.data = static_cast<unsigned char*>(MRX2MemAlloc(static_cast<LONG>(bpl) * height));
    image.width = static_cast<short>(width);
    image.height = static_cast<short>(height);
    image.bytes_per_line = static_cast<short>(bpl);
  }
  explicit HeapImage(const fvtest_img::GeneratedPage& page) : HeapImage(static_cast<int>(page.width), static_cast<int>(page.height)) {
    const std::size_t bytes = (page.width + 7) / 8;
    for (std::uint32_t y = 0; y < page.height; ++y) {
      std::memcpy(image.data + static_cast<std::size_t>(y) * image.bytes_per_line, page.pixels() + y * page.stride(), bytes);
    }
  }
  HeapImage(HeapImage&& other) noexcept : image(other.image) { other.image = MRX_IMAGE{}; }
  HeapImage& operator=(HeapImage&& other) noexcept {
    std::swap(image, other.image);
    return *this;
  }
  ~HeapImage() { MRX2MemFree(image.data); }
  bool black(int x, int y) const { return image.data[y * image.bytes_per_line + x / 8] & (0x80 >> (x % 8)); }
  void set(int x, int y) { image.data[y * image.bytes_per_line + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8)); }
};

// A page of paper only, 1 bit, with the blocks drawn on it.
inline fvtest_img::GeneratedPage bilevel_page(int width, int height, std::vector<fvtest_img::TextBlock> blocks,
                                              std::uint32_t dpi = 300) {
  fvtest_img::PageSpec spec = fvtest_img::plain_spec(width, height, dpi, 1);
  spec.blocks = std::move(blocks);
  return fvtest_img::generate_page(spec);
}

inline fvtest_img::TextBlock block(std::u32string text, fvtest_img::Face face, double x, double y,
                                   double sizePt = 10.5, bool vertical = false) {
  fvtest_img::TextBlock b;
  b.text = std::move(text);
  b.face = face;
  b.x = x;
  b.y = y;
  b.sizePt = sizePt;
  b.vertical = vertical;
  return b;
}

inline MRX_RECT rect_of(const RECT& r, int margin = 0) {
  return MRX_RECT{static_cast<short>(r.left - margin), static_cast<short>(r.top - margin),
                  static_cast<short>(r.right - r.left + 2 * margin), static_cast<short>(r.bottom - r.top + 2 * margin)};
}

// The characters of a list as Unicode, without spaces and line feeds.
std::u32string text_of(const _MRX_CandInf* list);
// The characters of a text without spaces and line feeds.
std::u32string letters_of(const std::u32string& text);
// The lines joined without spaces and line feeds.
inline std::u32string letters_of_lines(const std::vector<std::u32string>& lines) {
  std::u32string all;
  for (const std::u32string& l : lines) all += letters_of(l);
  return all;
}
// 1 - (edit distance / length of the truth).
using fvtest_img::character_accuracy;
std::string utf8(const std::u32string& text);

}  // namespace fvocr_test
