// Automatic recovery: a cloud status request that fails while the service lives (the line says
// so and the pass ends), a service that has died (its client is dropped, the signed-in session
// is restored 2 s later by a new service, at most three times while each loss follows the
// previous one within 120 s), and a camera that stops delivering while the board plays (the
// board restarts after 10 s, at most once a minute). Worker thread.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "ui_controller/worker_state.h"

namespace orv::ui_controller {

// A failed cloud status request. True when the service has died (the pass goes on without it),
// false when it only answered late (the pass ends here).
bool cloud_status_failed(const core::Error& error, WorkerState& state, const WorkerEnv& env);

// Queues the session restore once 2 s have passed since a service loss armed it.
void restore_session_when_due(WorkerState& state, const WorkerEnv& env);

// The lost-camera watch over the diagnostics reply's camera entries.
void watch_cameras(const core::json::Json& cameras, WorkerState& state, const WorkerEnv& env);

}  // namespace orv::ui_controller
