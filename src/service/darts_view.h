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

// `owner` is the cloud status's "owner" (any JSON value). Errors: the journal's.
core::Result<Json> darts_view(journal::Connection& journal, const Json& last_detection, const std::string& run,
                              const RecognitionLoopState& visit, bool local_test, const Json& owner);

}  // namespace orv::service
