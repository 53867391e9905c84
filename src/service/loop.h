// The service loop (service thread only): one pass builds the service context for the pump,
// takes at most one request and answers it, and does the standing work. The loop answers seven
// commands itself (login, logout, preview, shutdown, snapshot, cloud_status, restore_session)
// and hands every other one to the command handler.
//
// A runtime command is sent to the pump without waiting (PumpCall): until its reply arrives the
// loop takes no request (so replies keep the order of the requests) but goes on with its
// standing work in every pass, so a 60-second start never holds up the paced jobs.
#pragma once

#include "core/error.h"
#include "service/service_state.h"

namespace orv::service {

enum class LoopEnd {
  Shutdown,     // a shutdown request was answered (or the closing flag built one)
  QueueClosed,  // no sending end of the request queue is left
};

// Runs passes until the loop ends; an error of a pass ends it with that error.
core::Result<LoopEnd> run_loop(ServiceState& state);

// One pass; none while the loop goes on.
core::Result<std::optional<LoopEnd>> run_pass(ServiceState& state);

// The standing work of one pass (standing_work.cpp).
core::Status standing_work(ServiceState& state, bool shutdown_pending);

// The service context of the loop's state, handed to the pump.
void publish_service_context(ServiceState& state);

}  // namespace orv::service
