/*
 * Decides whether a snapshot's context may still bind an event, each check building on the one
 * before.
 */
#include "delivery/binding.h"

namespace orv::delivery {

bool context_recent(const CloudState& state, core::SteadyTime now) {
  if (!state.context_received_at) return false;
  if (now - *state.context_received_at > kContextFreshFor) return false;
  // Strictly earlier: an acknowledgement at the same instant as the context already ends it.
  return !state.takeout_ack_at || *state.takeout_ack_at < *state.context_received_at;
}

bool context_fresh(const CloudState& state, core::SteadyTime now) {
  return state.authenticated && context_recent(state, now) && !state.game_session_id.is_null() &&
         !state.turn_id.is_null();
}

std::optional<CloudState> fresh_transport_context(const CloudState& state,
                                                  const std::optional<CloudState>& bound,
                                                  bool suppress, core::SteadyTime now) {
  if (suppress || !state.authenticated) return std::nullopt;
  if (bound) {
    if (bound->owner == state.owner && bound->board_id == state.board_id) return bound;
    // A bound context of another owner or board gives none, without falling back to `state`,
    // however fresh that is.
    return std::nullopt;
  }
  if (!context_fresh(state, now)) return std::nullopt;
  return state;
}

}  // namespace orv::delivery
