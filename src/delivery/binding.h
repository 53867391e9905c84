// Which cloud game and turn a new event is bound to: the context of a cloud-state snapshot while
// it is fresh. A context goes stale 5 s after the last context message and at once when the
// cloud acknowledges a finished takeout (cloud/transport_context.h keeps the record's context up
// to date). Pure functions of snapshots; any thread.
#pragma once

#include <chrono>
#include <optional>

#include "core/clock.h"
#include "delivery/cloud_state.h"

namespace orv::delivery {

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

}  // namespace orv::delivery
