// Automatic diagnostic dumps from the recognition packets. The rate limit: a noted reason is
// taken only once the runtime has been READY for 3 s (60 s while darts are on the board), and at
// most once every ten minutes. A taken reason becomes a dump of the signed-in account
// (diagnostic_bundle/auto_dump.h). Service thread only, on the service run's trigger record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "recognition_pump/replies.h"

namespace orv::service {

struct ServiceState;

struct DueDump {
  std::string reason;
  std::uint64_t window_s = 0;  // whole seconds since the reason was noted, plus 5
};

// The pending reason and its window when a dump is due (the reason is taken and the take time
// noted); none otherwise, with the record unchanged.
std::optional<DueDump> take_rate_limited_pending(recognition_pump::AutoDumpTrigger& trigger, core::SteadyTime now);

// After a recognition packet: the trigger brought up to date with it and, when a dump is due and
// an account is signed in, the dump started with the diagnosis of the moment. The outcome is one
// line on standard error; nothing here fails the packet's processing.
void auto_dump_after_packet(ServiceState& state, const core::json::Json& packet);

}  // namespace orv::service
