// The rate limit of automatic diagnostic dumps: a noted reason is taken only once the runtime
// has been READY for 3 s (60 s while darts are on the board), and at most once every ten minutes.
// Service thread only, on the service run's trigger record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "recognition_pump/replies.h"

namespace orv::service {

struct DueDump {
  std::string reason;
  std::uint64_t window_s = 0;  // whole seconds since the reason was noted, plus 5
};

// The pending reason and its window when a dump is due (the reason is taken and the take time
// noted); none otherwise, with the record unchanged.
std::optional<DueDump> take_rate_limited_pending(recognition_pump::AutoDumpTrigger& trigger, core::SteadyTime now);

}  // namespace orv::service
