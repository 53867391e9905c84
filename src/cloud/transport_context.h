// The cloud game's context as the board socket learns it (when it is fresh enough to bind an
// event to it is delivery/binding.h). A context goes stale 5 s after the last context message
// and at once when the cloud acknowledges a finished takeout. A context message is taken in three
// steps, so that the journal is never written while the cloud state's mutex is held: its values
// go into the locked state, the journal settles against them without the lock, and then, locked
// again, the context counts as received: a reader sees it fresh only together with the
// boundaries it released, and a new game or turn is not fresh before. A game-state proof is taken
// in the same three steps: a reader sees the proof and the throw permission it gives only
// together with what the journal recorded of it.
#pragma once

#include <chrono>
#include <optional>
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
  bool board_may_throw = false;    // the permission the journal settles against
  std::optional<bool> may_throw;  // the permission the state takes once received (none: unknown)
};

// Takes a "board_transport_context" message into the locked state: a new game or turn (strict
// JSON equality) clears the accepted proof and proof text, makes the throw permission unknown and
// the context not fresh; a bool boardMayThrow is taken once the context is received.
ContextChange take_transport_context(delivery::CloudState& state, const core::json::Json& message);

// Without the lock: for a new game or turn, takeouts the previous run sent of a turn the game left
// are recorded as the game's and darts given up in such a turn go to the review; then the
// waiting round boundaries are released against the context. The first journal error is returned.
core::Status settle_transport_context(journal::Connection& journal, const ContextChange& change);

// Locked again: the context counts as received now, its throw permission is taken and `connected`
// is set, when the state still holds the context the journal settled against.
void mark_context_received(delivery::CloudState& state, const ContextChange& change, core::SteadyTime now);

// Locked again after the journal failed to settle a new game or turn: the state forgets it, when
// it still holds it, so that the next context message is settled as a new one.
void forget_unsettled_context(delivery::CloudState& state, const ContextChange& change);

// The three steps at once, for a caller that holds the state alone. A journal error is returned
// and leaves `context_received_at` and `connected` untouched (and a new game or turn forgotten).
core::Status apply_transport_context(delivery::CloudState& state, journal::Connection& journal,
                                     const core::json::Json& message, core::SteadyTime now);

// A game-state proof, as the journal records it.
struct ProofTaken {
  std::string owner;
  std::string board_id;
  delivery::GameProof proof;
  std::uint64_t takeout_ack_count = 0;
};

// Locked: the proof `result`, asked for while the state held game `game`, turn `turn` and
// `takeout_ack_count`, is taken when the state still holds that context, fresh, and the proof is
// of it and at most `max_age` old; otherwise none, and an error or a stale proof becomes the proof
// text. The state is not changed otherwise.
std::optional<ProofTaken> take_game_proof(delivery::CloudState& state, const core::Result<delivery::GameProof>& result,
                                          const core::json::Json& game, const core::json::Json& turn,
                                          std::uint64_t takeout_ack_count, core::SteadyTime now,
                                          std::chrono::milliseconds max_age);

// Without the lock: the waiting round boundaries are released against the proof and the darts
// given up at a restart that the game shows are recorded as the game's; with `given_up_darts` and
// the player's own turn, the given-up darts it does not show go into the turn again. The first
// journal error is returned.
core::Status settle_game_proof(journal::Connection& journal, const ProofTaken& taken, bool given_up_darts);

// Locked again: when the state still holds the proof's context, the proof is accepted and the
// throw permission it gives is taken.
void mark_proof_accepted(delivery::CloudState& state, const ProofTaken& taken);

// After the cloud acknowledged a finished takeout: the context is stale until the next message.
void mark_context_stale(delivery::CloudState& state, core::SteadyTime now);

}  // namespace orv::cloud
