// The cloud game's context as the board socket learns it (when it is fresh enough to bind an
// event to it is delivery/binding.h). A context goes stale 5 s after the last context message
// and at once when the cloud acknowledges a finished takeout. Both functions change a CloudState
// and are called with its mutex held by the caller (apply_transport_context also writes the
// journal under it, so readers see a context together with the boundaries it released).
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"

namespace orv::cloud {

// Applies a "board_transport_context" message to the locked state: a new game or turn (strict
// JSON equality) clears the accepted proof and proof text and makes the throw permission unknown;
// a bool boardMayThrow is taken; the journal's waiting round boundaries are released against the
// new context; then the context counts as received now and `connected` is set. A journal error is
// returned and leaves `context_received_at` and `connected` untouched.
core::Status apply_transport_context(delivery::CloudState& state, journal::Connection& journal,
                                     const core::json::Json& message, core::SteadyTime now);

// After the cloud acknowledged a finished takeout: the context is stale until the next message.
void mark_context_stale(delivery::CloudState& state, core::SteadyTime now);

}  // namespace orv::cloud
