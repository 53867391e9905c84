// Starting the board and its camera preview: the configuration the client sent is completed
// (camera lock, devices resolved from their stored keys, the engine settings of the signed-in
// account's preferences, the evidence session and the round-report folder) and checked (known
// camera format, a web connection or local test, the saved camera setup, the empty-board
// references unchanged since their review and inside the account's profile folder, a supported
// lens pipeline). A failed check changes nothing; the service's state follows only a start the
// runtime accepted. Service thread only.
#pragma once

#include "cloud/state.h"
#include "core/error.h"
#include "core/json.h"
#include "service/service_state.h"

namespace orv::service {

struct StartPlan {
  Json config;              // the completed configuration sent to the runtime
  bool board_start = false; // start (else preview_start)
  bool local_test = false;  // the request's local_test (start only)
};

core::Result<StartPlan> complete_preview_start(ServiceState& state, const Json& request,
                                               const cloud::CloudState& cloud);
core::Result<StartPlan> complete_start(ServiceState& state, const Json& request, const cloud::CloudState& cloud);

// The service's state after the runtime accepted the start or preview start.
void apply_start(ServiceState& state, const StartPlan& plan);

}  // namespace orv::service
