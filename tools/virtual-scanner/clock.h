// The device's time in milliseconds.
//
// Button presses are scheduled on this clock and the panel's button state
// follows it, so a test moves a ManualClock to drive the timing of presses
// instead of sleeping. The program uses a SteadyClock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fvvs {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_ms() const = 0;
};

// Milliseconds since the clock was made.
class SteadyClock final : public Clock {
 public:
  std::uint64_t now_ms() const override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A clock that moves only when told to; it starts at 0.
class ManualClock final : public Clock {
 public:
  std::uint64_t now_ms() const override { return now_.load(); }
  void set(std::uint64_t ms) { now_.store(ms); }
  void advance(std::uint64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<std::uint64_t> now_{0};
};

}  // namespace fvvs
