// Internal helpers of the segmentation runtime shared by its modules: the
// debug log, working buffers, the DIB pixel rule and the box list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "ocr/segmentation/fvmrxvarne.h"

namespace varne {

// ---- debug log --------------------------------------------------------------

// One line through the OCR manager's log object (nothing without one, or while
// its level is 0 or below): the time in seconds, source and line, then the
// message.
void debug_print(const char* source, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// ---- working buffers ----------------------------------------------------------

// A working array of the global heap (not zero-filled unless asked), released
// with the object. Allocation failures leave it empty.
template <typename T>
class WorkBuffer {
 public:
  WorkBuffer() = default;
  explicit WorkBuffer(std::size_t count, bool zero = false) { allocate(count, zero); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  ~WorkBuffer() { reset(); }

  bool allocate(std::size_t count, bool zero = false);
  void reset();
  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  explicit operator bool() const { return data_ != nullptr; }
  std::size_t size() const { return count_; }

 private:
  T* data_ = nullptr;
  std::size_t count_ = 0;
};

void* work_alloc(std::size_t bytes, bool zero);
void work_free(void* p);

template <typename T>
bool WorkBuffer<T>::allocate(std::size_t count, bool zero) {
  reset();
  if (count > (std::size_t{1} << 40) / sizeof(T)) return false;
  data_ = static_cast<T*>(work_alloc(count * sizeof(T), zero));
  count_ = data_ ? count : 0;
  return data_ != nullptr;
}

template <typename T>
void WorkBuffer<T>::reset() {
  if (data_) work_free(data_);
  data_ = nullptr;
  count_ = 0;
}

// A shared-heap block of any size (the size_t form of MRX2MemAlloc).
void* heap_alloc(std::size_t bytes);

// ---- packed DIBs ----------------------------------------------------------------

// Palette entry count: the low 16 bits of biClrUsed, else 2, 16 or 256 for 1,
// 4 and 8 bits, else 0.
unsigned palette_entries(const BITMAPINFOHEADER* dib);

// Bytes from one row to the next for a width and bit count.
inline std::size_t dib_stride(std::int64_t width, unsigned bits) {
  return static_cast<std::size_t>((static_cast<std::int64_t>(bits) * width + 31) / 32 * 4);
}

// The geometry the engine holds for a page, and the pixel rule of the runtime
// for reading it: rows counted from the top, colours as blue, green, red.
struct PageGeometry {
  int height = 0;
  int width = 0;
  int xres = 0;
  int yres = 0;
  int bits = 0;
  int stride = 0;
  int palette_count = 0;
  const unsigned char* colour_table = nullptr;
  unsigned char* pixels = nullptr;

  // A page the procedures can read: positive size, a supported bit count,
  // pixel rows, a colour table where the depth needs one.
  bool usable() const;
  // The row of the pixels counted from the top.
  unsigned char* row(int y) const {
    return pixels + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(stride);
  }
};

// The geometry of a packed DIB (resolutions given).
PageGeometry geometry_of(const BITMAPINFOHEADER* dib, int xres, int yres);

// Structural check of a packed DIB handed to a segmentation entry: positive
// width and height, 1, 4, 8, 16, 24 or 32 bits, uncompressed or with bit masks.
bool dib_acceptable(const BITMAPINFOHEADER* dib);

// Resolution of an image from the pixels-per-metre fields, else the argument.
int resolution_of(LONG pels_per_metre, int fallback);

struct Bgr {
  std::uint8_t b, g, r;
};

// Reads pixels of a page by the runtime's rule: palette colours for 1, 4 and
// 8 bits, 5-5-5 or bit masks for 16 bits, bytes (or masks) for 24 and 32.
class PixelReader {
 public:
  explicit PixelReader(const PageGeometry& page);
  Bgr at(const unsigned char* row, int x) const;
  // The colour of a palette index (1, 4 and 8 bits).
  Bgr palette(unsigned index) const;
  bool masked() const { return masked_; }

 private:
  struct Mask {
    std::uint32_t mask = 0;
    int shift = 0;
    int width = 0;
    std::uint8_t take(std::uint32_t value) const;
  };
  const PageGeometry& page_;
  Bgr palette_[256] = {};
  bool masked_ = false;
  Mask masks_[3];  // red, green, blue
};

// ---- bit counting --------------------------------------------------------------

extern const unsigned char kBitCount[256];
extern const unsigned char kBitReverse[256];

// ---- box lists -------------------------------------------------------------------

// A singly linked list of reserve boxes; each node its own allocation.
class CBox {
 public:
  CBox() = default;
  CBox(const CBox&) = delete;
  CBox& operator=(const CBox&) = delete;
  virtual ~CBox() { RemoveAll(); }

  // Index of the new node (the count before), or -1 without memory.
  int AddTail(int x0, int y0, int x1, int y1, int kind, int flag);
  // 0, or -1 without memory.
  int AddHead(int x0, int y0, int x1, int y1, int kind, int flag);
  int InsertAt(int index, int x0, int y0, int x1, int y1, int kind, int flag);
  int RemoveAt(int index);
  int RemoveHead();
  int RemoveAll();
  RESERVE_BOX* GetAt(int index) const;
  RESERVE_BOX* head() const { return head_; }
  void set_head(RESERVE_BOX* head) { head_ = head; }

 private:
  RESERVE_BOX* head_ = nullptr;
};

// A box clipped to a width x height image: false when nothing of it remains.
struct ClippedBox {
  int x0, y0, x1, y1;
};
bool clip_box(const RESERVE_BOX& box, int width, int height, ClippedBox& out);

// The live box list and the engine (null until VARNE_Initiate).
CBox* live_boxes();

}  // namespace varne

namespace varne {

// The system-version class of tools::GetOSVersion from what the system
// reports.
struct OsFacts {
  int platform;  // 1 the Windows 95 family, 2 NT
  int major;
  int minor;
  int product_type;  // 1 workstation, 2 domain controller, 3 server
  DWORD process_version;
  bool wow64;
};
std::int64_t os_version_class(const OsFacts& facts);

}  // namespace varne
