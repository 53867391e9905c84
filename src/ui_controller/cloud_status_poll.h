// The worker's reading of the service's "cloud_status" document (twice a second): the board's
// runtime, remote board commands, the capture review, the delivery lines, the sign-in state
// with its consequences (camera search after a sign-in, everything of the account dropped at a
// sign-out), the automatic board start and the account, correction and update state. Worker
// thread; what it posts runs later on the UI thread.
#pragma once

#include "core/json.h"
#include "ui_controller/worker_state.h"

namespace orv::ui_controller {

// Applies one successful cloud status document to the worker's state and posts what the window
// shows of it.
void apply_cloud_status(const core::json::Json& document, WorkerState& state, const WorkerEnv& env);

}  // namespace orv::ui_controller
