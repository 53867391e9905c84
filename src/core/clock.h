// Clocks: the monotonic clock for ages, time-outs and intervals, and wall-clock Unix
// milliseconds for stored and transmitted times. Code that waits or dates takes a Clock& so
// that tests drive time with ManualClock. Any thread may read a clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace orv::core {

using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual std::int64_t wall_ms() const = 0;
};

// The real clocks of the process.
Clock& system_clock();
std::int64_t unix_ms_now();

// A shared handle on a clock that outlives every holder of the handle (the process's clock, a
// test's clock); the handle does not own the clock.
inline std::shared_ptr<const Clock> unowned(const Clock& clock) {
  return std::shared_ptr<const Clock>(&clock, [](const Clock*) {});
}

// A clock that moves only when a test moves it. Starts at an arbitrary steady point and at
// the given wall time.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::int64_t wall_ms = 1'700'000'000'000) : wall_ms_(wall_ms) {}
  SteadyTime now() const override { return SteadyTime(std::chrono::nanoseconds(steady_ns_.load())); }
  std::int64_t wall_ms() const override { return wall_ms_.load(); }
  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds by) {
    steady_ns_ += by.count();
    wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(by).count();
  }
  // Sets the wall clock alone (a jump of the system time).
  void set_wall_ms(std::int64_t ms) { wall_ms_ = ms; }

 private:
  std::atomic<std::int64_t> steady_ns_{1'000'000'000'000};
  std::atomic<std::int64_t> wall_ms_;
};

}  // namespace orv::core
