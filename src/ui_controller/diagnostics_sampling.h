// The diagnostics sample, once a second while an account is signed in: this program's CPU load
// (sent to the service with the "diagnostics" request), the machine's CPU and memory load, and
// from the reply the status chips with their advice, the round-report and analysis recording
// lines and the three camera lines; the same reply feeds the lost-camera watch. Worker thread.
#pragma once

#include "ui_controller/worker_state.h"

namespace orv::ui_controller {

void sample_diagnostics(WorkerState& state, const WorkerEnv& env);

}  // namespace orv::ui_controller
