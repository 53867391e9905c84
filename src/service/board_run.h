// Starting the board and its camera preview: the configuration the client sent is completed
// (camera lock, devices resolved from their stored keys, the engine settings of the signed-in
// account's preferences, the evidence session and the round-report folder) and checked (known
// camera format, a web connection or local test, the saved camera setup, the empty-board
// references unchanged since their review and inside the account's profile folder, a supported
// lens pipeline). A failed check changes nothing; the service's state follows only a start the
// runtime accepted. Service thread only.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "service/service_state.h"

namespace orv::service {

// The runtime commands the service sends without arguments.
inline const Json kStatusCommand = {{"command", "status"}};
inline const Json kStopCommand = {{"command", "stop"}};

struct StartPlan {
  Json config;              // the completed configuration sent to the runtime
  bool board_start = false; // start (else preview_start)
  bool local_test = false;  // the request's local_test (start only)
};

core::Result<StartPlan> complete_preview_start(ServiceState& state, const Json& request,
                                               const delivery::CloudState& cloud);
core::Result<StartPlan> complete_start(ServiceState& state, const Json& request, const delivery::CloudState& cloud);

// Checks and completions both the local and the remote start use.
// Resolves the configuration's "device_bindings" to the present cameras as its "devices".
core::Status resolve_device_bindings(const ServiceState& state, Json& config);
// Reference images must lie in the account's profile folder.
core::Status check_reference_paths(const Json& config, const std::filesystem::path& profile);
// The references' SHA-256 digests equal "reference_sha256". Errors: REFERENCE_HASHES_INVALID,
// REFERENCE_PATH_MISSING, REFERENCE_CHANGED_AFTER_REVIEW, and for a file that cannot be read the
// camera whose empty-board picture it is (the reader's error goes to the log).
core::Status check_reference_hashes(const Json& config);
// "reference_review" is CONFIRMED_EMPTY and the lens pipeline a supported one.
bool supported_review_and_lens(const Json& config);

// The service's state after the runtime accepted the start or preview start.
void apply_start(ServiceState& state, const StartPlan& plan);

// After the runtime stopped: the service counts the board stopped; the last detection stays, so
// that the cloud status keeps naming the stopped run's darts with their receipts until a start.
void mark_board_stopped(ServiceState& state);

}  // namespace orv::service
