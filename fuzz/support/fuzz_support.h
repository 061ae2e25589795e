// Helpers shared by the fuzz targets and their replay programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace fvfuzz {

// Gives the process its own FV_ROOT (a new temporary folder) unless one is
// set, so a target that touches the registry or files never shares them with
// another run. Call it from LLVMFuzzerInitialize or the first input.
void use_fresh_root();

// Aborts with a message when an oracle finds the component's answer wrong; the
// fuzzer keeps the input as a finding.
[[noreturn]] void fail(const char* what);

#define FVFUZZ_CHECK(cond) \
  do {                     \
    if (!(cond)) ::fvfuzz::fail(#cond " (" __FILE__ ")"); \
  } while (0)

// Reads values off the front of an input; past its end every value is zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T take() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
    if (n) std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }

  // A value in [lo, hi].
  template <typename T>
  T take_in(T lo, T hi) {
    using U = std::make_unsigned_t<T>;
    U span = static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo));
    U raw = take<U>();
    if (span == static_cast<U>(-1)) return static_cast<T>(raw);
    return static_cast<T>(static_cast<U>(lo) + raw % static_cast<U>(span + 1));
  }

  std::string take_string(size_t max) {
    size_t n = take_in<size_t>(0, max);
    if (n > size_) n = size_;
    std::string s(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return s;
  }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace fvfuzz

namespace fvfuzz {

// The input's bytes as UTF-8 into a wide text, without checks: any sequence
// of up to four bytes gives its code point (surrogates and values beyond
// Unicode included), a stray byte stands for itself. No null comes through.
std::wstring widen_loosely(const std::string& bytes);

// Splits at every null byte.
std::vector<std::string> split_at_nulls(const uint8_t* data, size_t size);

}  // namespace fvfuzz
