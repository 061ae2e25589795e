/*
 * Sets up a run's private folder, ends the process on a failed check, and turns arbitrary bytes
 * into wide text or separate strings without rejecting input.
 */
#include "fuzz/support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fvfuzz {

void use_fresh_root() {
  if (std::getenv("FV_ROOT")) return;
  std::string base = std::filesystem::temp_directory_path().string() + "/fvfuzz-XXXXXX";
  // Overwrites the X's in base with the name chosen, so FV_ROOT below gets the real folder.
  if (!mkdtemp(base.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  setenv("FV_ROOT", base.c_str(), 1);
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz oracle failed: %s\n", what);
  std::abort();
}

}  // namespace fvfuzz

namespace fvfuzz {

std::wstring widen_loosely(const std::string& bytes) {
  std::wstring out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end falls back to single bytes: E3 81 gives U+00E3, U+0081.
    if (i + n > bytes.size()) n = 1;
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    // Overlong C0 80 also lands here as zero.
    if (cp == 0) cp = 0xFFFD;
    out.push_back(static_cast<wchar_t>(cp));
    i += n;
  }
  return out;
}

std::vector<std::string> split_at_nulls(const uint8_t* data, size_t size) {
  // Empty input still gives one empty part; n nulls give n + 1.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) parts.emplace_back();
    else parts.back().push_back(static_cast<char>(data[i]));
  }
  return parts;
}

}  // namespace fvfuzz
