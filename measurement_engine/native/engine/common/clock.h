// The one clock of capture and detection: steady-clock milliseconds with sub-millisecond
// fraction. Frozen at 0.0 for the whole process when ORV_EXPERIMENT_FROZEN_CLOCK exists at
// the first call. Any thread may call it.
#pragma once

namespace orv::classic {

double monotonic_ms();

}  // namespace orv::classic
