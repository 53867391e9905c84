/*
 * Reads the process's monotonic and wall clocks, and offers both behind one shared Clock object.
 */
#include "core/clock.h"

namespace orv::core {
namespace {

class SystemClock : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t wall_ms() const override { return unix_ms_now(); }
};

}  // namespace

Clock& system_clock() {
  // Built on the first call, once even when threads race for it.
  static SystemClock clock;
  return clock;
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orv::core
