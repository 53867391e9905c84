// The dart status view: for each dart of the latest detection (at most three), how far its
// journal event has got on its way to the web game ("local", "unassigned", "held", "pending",
// its receipt, or its deferred round's status), with its revision, delivery timing and
// observation. Read by the service's "cloud_status" reply. Service thread only.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "journal/journal.h"
#include "service/service_state.h"

#include <string>

namespace orv::service {

// `owner` is the cloud status's "owner" (any JSON value). Each row carries "number", the dart's
// number in its turn as its latest throw says it (null before a throw). Errors: the journal's.
core::Result<Json> darts_view(journal::Connection& journal, const Json& last_detection, const std::string& run,
                              const RecognitionLoopState& visit, bool local_test, const Json& owner);

// The darts of a visit of an earlier start that goes on in its turn, or that waits for the
// decision whether it does: each dart as the turn holds it, in the order thrown, as
// {"dart": dart id, "field": the field as the runtime names it, "number": its number in the turn,
// "status": "applied" (the game holds it), "pending", "discarded_on_restart" or
// "waiting_context"}. Empty while there is no such visit. Errors: the journal's.
core::Result<Json> carried_darts(journal::Connection& journal, const RecognitionLoopState& visit,
                                 const std::string& owner, const std::string& board);

}  // namespace orv::service
