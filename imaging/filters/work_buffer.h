// A step's work memory: one movable global-memory block, locked for the
// life of the object and freed with it. A step that cannot get it answers 10
// and leaves the page as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pal/globalmem/globalmem.h"

namespace fvimg {

class WorkBuffer {
 public:
  explicit WorkBuffer(std::uint64_t bytes, bool zeroed = false) {
    if (bytes == 0 || bytes > SIZE_MAX / 2) return;
    handle_ = GlobalAlloc(GMEM_MOVEABLE | (zeroed ? GMEM_ZEROINIT : 0u), static_cast<SIZE_T>(bytes));
    if (handle_) data_ = static_cast<std::byte*>(GlobalLock(handle_));
    if (handle_ && !data_) {
      GlobalFree(handle_);
      handle_ = nullptr;
    }
  }
  // Takes over a locked block another step made, so it is freed on every
  // way out, an exception's included.
  struct Adopt {};
  WorkBuffer(Adopt, std::byte* lockedBlock) : handle_(lockedBlock ? GlobalHandle(lockedBlock) : nullptr) {
    if (handle_) data_ = lockedBlock;
  }
  ~WorkBuffer() {
    if (!handle_) return;
    GlobalUnlock(handle_);
    GlobalFree(handle_);
  }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  std::byte* data() const { return data_; }
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(data_);
  }

 private:
  HGLOBAL handle_ = nullptr;
  std::byte* data_ = nullptr;
};

}  // namespace fvimg
