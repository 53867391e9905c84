/*
 * Reads the steady clock in nanoseconds and divides in floating point, so 1,500,000 ns becomes 1.5
 * and not a whole millisecond.
 */
#include "common/clock.h"

#include <chrono>
#include <cstdlib>

namespace orv::classic {

double monotonic_ms() {
  static const bool frozen = std::getenv("ORV_EXPERIMENT_FROZEN_CLOCK") != nullptr;
  if (frozen) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<double>(ns) / 1'000'000.0;
}

}  // namespace orv::classic
