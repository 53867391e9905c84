// The user's review decision on a held visit ("transport_review": send it to the current game or
// discard it) and the service loop's review work: taking the review thread's summaries and the
// periodic refresh, which rebinds a ready visit of the current run by itself. Both rebind the
// service's own record of a visit sent to the current game, so later darts of that visit follow.
// Service thread only.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "service/service_state.h"
#include "visit/visit.h"

#include <string>

namespace orv::service {

// {"retained": true, "action", "queued"} after the decision; REVIEW_KEY_MISSING,
// REVIEW_ACTION_INVALID or the decision's error. `cloud` is the handler's copy of the cloud state.
// A send while the game's turn holds darts or a visit is being thrown waits ("queued": true) and
// goes to the game with the refresh once the turn has ended, into a turn of its own, numbered
// from 1; a visit that is over ends that turn with its takeout.
core::Result<Json> transport_review_command(ServiceState& state, const Json& request, const delivery::CloudState& cloud);

using visit::is_open_visit;

// Takes the review thread's answer, when one is ready: a summary computed for the current run,
// account, board, game and turn becomes the transport review.
void take_review_answer(ServiceState& state);

// The held deliveries `named` are named in the window: into the cloud state, where the board
// socket reads them. The window's status poll calls this with what the status before it carried
// (the window has shown that since), and so does the summary's arrival, with its own, while
// nobody asks for the status.
void publish_review_named(ServiceState& state, const std::set<std::string>& named);

// Rebinds what is ready of the current run and asks the review thread for a new summary. Errors
// are the rebind's.
core::Status refresh_transport_review(ServiceState& state, delivery::CloudState copy);

}  // namespace orv::service
