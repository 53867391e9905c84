#include "cloud/transport_context.h"

#include "delivery/envelope.h"
#include "journal/delivery.h"
#include "journal/recovery.h"

#include <cstdio>

namespace orv::cloud {

using core::json::Json;
using core::json::strictly_equal;

ContextChange take_transport_context(delivery::CloudState& state, const Json& message) {
  const Json& game = delivery::envelope_member(message, delivery::kGameSessionIdKey);
  const Json& turn = delivery::envelope_member(message, delivery::kTurnIdKey);
  ContextChange change;
  change.changed = !strictly_equal(game, state.game_session_id) || !strictly_equal(turn, state.turn_id);
  if (change.changed) {
    state.accepted_proof.reset();
    state.proof_text.clear();
    state.board_may_throw.reset();
  }
  state.game_session_id = game;
  state.turn_id = turn;
  if (const Json& may_throw = delivery::envelope_member(message, "boardMayThrow"); may_throw.is_boolean()) {
    state.board_may_throw = may_throw.get<bool>();
  }
  change.owner = state.owner;
  change.board_id = state.board_id;
  change.game = game;
  change.turn = turn;
  change.board_may_throw = state.board_may_throw.value_or(false);
  return change;
}

core::Status settle_transport_context(journal::Connection& journal, const ContextChange& change) {
  if (change.changed) {
    // Takeouts sent just before a restart, of a turn the game has left since, were the game's.
    auto taken = journal::apply_game_context_after_restart(journal, change.owner, change.board_id, change.game,
                                                           change.turn);
    if (!taken.ok()) {
      std::fprintf(stderr, "cloud: takeouts the game took before the restart not recorded: %s\n",
                   taken.error().full().c_str());
    } else if (*taken > 0) {
      std::fprintf(stderr, "cloud: %lld takeouts given up at the restart were taken by the game\n",
                   static_cast<long long>(*taken));
    }
    // Darts given up at the restart in a turn the game has left go to the review.
    auto held = journal::hold_given_up_darts_of_left_turns(journal, change.owner, change.board_id, change.game,
                                                           change.turn, journal.now_ms() - journal::kExpiryMaxAgeMs);
    if (!held.ok()) {
      std::fprintf(stderr, "cloud: given-up darts of a left turn not held: %s\n", held.error().full().c_str());
    } else if (*held > 0) {
      std::fprintf(stderr, "cloud: %lld darts given up at the restart wait for the review\n",
                   static_cast<long long>(*held));
    }
  }
  auto released = journal::release_boundaries(journal, change.owner, change.board_id, change.game, change.turn,
                                              change.board_may_throw);
  if (!released.ok()) return released.error();
  return {};
}

void mark_context_received(delivery::CloudState& state, const ContextChange& change, core::SteadyTime now) {
  if (!strictly_equal(state.game_session_id, change.game) || !strictly_equal(state.turn_id, change.turn)) return;
  state.context_received_at = now;
  state.connected = true;
}

core::Status apply_transport_context(delivery::CloudState& state, journal::Connection& journal,
                                     const Json& message, core::SteadyTime now) {
  const ContextChange change = take_transport_context(state, message);
  if (core::Status settled = settle_transport_context(journal, change); !settled.ok()) return settled;
  mark_context_received(state, change, now);
  return {};
}

void mark_context_stale(delivery::CloudState& state, core::SteadyTime now) {
  state.takeout_ack_at = now;
  ++state.takeout_ack_count;
  state.context_received_at.reset();
  state.accepted_proof.reset();
}

}  // namespace orv::cloud
