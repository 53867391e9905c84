// The cloud game's context as the board socket learns it, and when it is fresh enough to bind an
// event to it. A context goes stale 5 s after the last context message and at once when the
// cloud acknowledges a finished takeout. The functions that change a CloudState are called with
// its mutex held by the caller (apply_transport_context also writes the journal under it, so
// readers see a context together with the boundaries it released); the others read snapshots.
#pragma once

#include <optional>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "journal/journal.h"
#include "journal/transport/cloud_state.h"

namespace orv::cloud {

// How long a context message keeps the context fresh (exactly 5 s still counts).
inline constexpr auto kContextFreshFor = std::chrono::seconds(5);

// The last context arrived at most 5 s before `now` and after the last finished-takeout
// acknowledgement. The board socket delivers events only while this holds.
bool context_recent(const CloudState& state, core::SteadyTime now);

// context_recent, signed in, and game and turn known: the rule that binds new events, asks for
// game-state proofs and shows "game_connected".
bool context_fresh(const CloudState& state, core::SteadyTime now);

// The context to bind a new event to, or none: none when `suppress` is set or the account is not
// signed in; the bound context of the visit when it is given and names the same owner and board
// (its age is not checked); otherwise a copy of `state` when context_fresh holds.
std::optional<CloudState> fresh_transport_context(const CloudState& state,
                                                  const std::optional<CloudState>& bound,
                                                  bool suppress, core::SteadyTime now);

// Applies a "board_transport_context" message to the locked state: a new game or turn (strict
// JSON equality) clears the accepted proof and proof text and makes the throw permission unknown;
// a bool boardMayThrow is taken; the journal's waiting round boundaries are released against the
// new context; then the context counts as received now and `connected` is set. A journal error is
// returned and leaves `context_received_at` and `connected` untouched.
core::Status apply_transport_context(CloudState& state, journal::Connection& journal,
                                     const core::json::Json& message, core::SteadyTime now);

// After the cloud acknowledged a finished takeout: the context is stale until the next message.
void mark_context_stale(CloudState& state, core::SteadyTime now);

}  // namespace orv::cloud
