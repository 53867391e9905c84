// The cloud game's context as the board socket learns it (when it is fresh enough to bind an
// event to it is delivery/binding.h). A context goes stale 5 s after the last context message
// and at once when the cloud acknowledges a finished takeout. A context message is taken in three
// steps, so that the journal is never written while the cloud state's mutex is held: its values
// go into the locked state, the journal settles against them without the lock, and then, locked
// again, the context counts as received: a reader sees it fresh only together with the
// boundaries it released.
#pragma once

#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"

namespace orv::cloud {

// What the journal settles against a context message.
struct ContextChange {
  std::string owner;
  std::string board_id;
  core::json::Json game;
  core::json::Json turn;
  bool changed = false;  // another game or turn than before
  bool board_may_throw = false;
};

// Takes a "board_transport_context" message into the locked state: a new game or turn (strict
// JSON equality) clears the accepted proof and proof text and makes the throw permission unknown;
// a bool boardMayThrow is taken.
ContextChange take_transport_context(delivery::CloudState& state, const core::json::Json& message);

// Without the lock: for a new game or turn, takeouts the previous run sent of a turn the game left
// are recorded as the game's and darts given up in such a turn go to the review; then the
// waiting round boundaries are released against the context.
core::Status settle_transport_context(journal::Connection& journal, const ContextChange& change);

// Locked again: the context counts as received now and `connected` is set, when the state still
// holds the context the journal settled against.
void mark_context_received(delivery::CloudState& state, const ContextChange& change, core::SteadyTime now);

// The three steps at once, for a caller that holds the state alone. A journal error is returned
// and leaves `context_received_at` and `connected` untouched.
core::Status apply_transport_context(delivery::CloudState& state, journal::Connection& journal,
                                     const core::json::Json& message, core::SteadyTime now);

// After the cloud acknowledged a finished takeout: the context is stale until the next message.
void mark_context_stale(delivery::CloudState& state, core::SteadyTime now);

}  // namespace orv::cloud
