/*
 * Applies the game and turn named by the cloud, and the proofs about them, to the session state
 * and the delivery journal. Both flows have the same shape: a take step checks the input against
 * the state and gathers what the journal needs, a settle step works on the journal alone, and a
 * mark step publishes the result. The mark steps compare game and turn again, because the state
 * may have moved on while the journal was busy. Functions that take the state do not lock it; for
 * a shared record the caller must hold its mutex.
 */
#include "cloud/transport_context.h"

#include "delivery/binding.h"
#include "delivery/envelope.h"
#include "journal/delivery.h"
#include "journal/given_up.h"
#include "journal/recovery.h"

#include <cstdio>

namespace orv::cloud {

using core::json::Json;
using core::json::strictly_equal;

// Stores the new ids at once but not the freshness, which mark_context_received sets after the
// journal work. Until then a changed context counts as not received.
ContextChange take_transport_context(delivery::CloudState& state, const Json& message) {
  const Json& game = delivery::envelope_member(message, delivery::kGameSessionIdKey);
  const Json& turn = delivery::envelope_member(message, delivery::kTurnIdKey);
  ContextChange change;
  change.changed = !strictly_equal(game, state.game_session_id) || !strictly_equal(turn, state.turn_id);
  if (change.changed) {
    // Not fresh until the journal settled against it.
    state.context_received_at.reset();
    state.accepted_proof.reset();
    state.proof_text.clear();
    state.board_may_throw.reset();
  }
  state.game_session_id = game;
  state.turn_id = turn;
  // The earlier answer is carried over for the same game and turn when the message has no boolean
  // "boardMayThrow". For a changed context it was reset above, so it stays unknown.
  change.may_throw = state.board_may_throw;
  if (const Json& may_throw = delivery::envelope_member(message, "boardMayThrow"); may_throw.is_boolean()) {
    change.may_throw = may_throw.get<bool>();
  }
  change.owner = state.owner;
  change.board_id = state.board_id;
  change.game = game;
  change.turn = turn;
  // The journal needs a plain yes or no, so unknown counts as no. The state later gets may_throw,
  // which keeps the difference.
  change.board_may_throw = change.may_throw.value_or(false);
  return change;
}

// The two restart steps run for a changed context, the release of boundaries for every message.
// The first failing step ends the function, so the release does not run after a failed restart
// step.
core::Status settle_transport_context(journal::Connection& journal, const ContextChange& change) {
  if (change.changed) {
    // Takeouts sent just before a restart, of a turn the game has left since, were the game's.
    auto taken = journal::apply_game_context_after_restart(journal, change.owner, change.board_id, change.game,
                                                           change.turn);
    if (!taken.ok()) return taken.error();
    if (*taken > 0) {
      std::fprintf(stderr, "cloud: %lld takeouts given up at the restart were taken by the game\n",
                   static_cast<long long>(*taken));
    }
    // Darts given up at the restart in a turn the game has left go to the review.
    auto held = journal::hold_given_up_darts_of_left_turns(journal, change.owner, change.board_id, change.game,
                                                           change.turn, journal.now_ms() - journal::kExpiryMaxAgeMs);
    if (!held.ok()) return held.error();
    if (*held > 0) {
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
  // Another message may have replaced the context during the journal work; its freshness must not
  // come from this older one.
  if (!strictly_equal(state.game_session_id, change.game) || !strictly_equal(state.turn_id, change.turn)) return;
  state.context_received_at = now;
  state.board_may_throw = change.may_throw;
  state.connected = true;
}

// Clears the ids after a failed settle. Otherwise the same message sent again would look
// unchanged, and the restart steps that failed would be skipped. With the ids at null, a repeated
// game and turn counts as changed and is settled again.
void forget_unsettled_context(delivery::CloudState& state, const ContextChange& change) {
  // A newer context that arrived meanwhile is left alone, and so is one that had not changed.
  if (!change.changed || !strictly_equal(state.game_session_id, change.game) ||
      !strictly_equal(state.turn_id, change.turn)) {
    return;
  }
  state.game_session_id = nullptr;
  state.turn_id = nullptr;
}

// Runs all steps in one go on one state reference. For a shared record this means that its mutex
// is held during the journal work; a caller that wants to avoid that has to call the steps itself.
core::Status apply_transport_context(delivery::CloudState& state, journal::Connection& journal,
                                     const Json& message, core::SteadyTime now) {
  const ContextChange change = take_transport_context(state, message);
  if (core::Status settled = settle_transport_context(journal, change); !settled.ok()) {
    forget_unsettled_context(state, change);
    return settled;
  }
  mark_context_received(state, change, now);
  return {};
}

// `game`, `turn` and `takeout_ack_count` are the values from the time of the request. If one of
// them differs from the state now, the answer is dropped without a status text, even when it is an
// error.
std::optional<ProofTaken> take_game_proof(delivery::CloudState& state, const core::Result<delivery::GameProof>& result,
                                          const Json& game, const Json& turn, std::uint64_t takeout_ack_count,
                                          core::SteadyTime now, std::chrono::milliseconds max_age) {
  if (!strictly_equal(state.game_session_id, game) || !strictly_equal(state.turn_id, turn) ||
      state.takeout_ack_count != takeout_ack_count) {
    return std::nullopt;  // the context changed since the request
  }
  if (!result.ok()) {
    state.proof_text = result.error().text();
    return std::nullopt;
  }
  const delivery::GameProof& proof = result.value();
  // This time the ids inside the proof are compared. Its age runs from the request, so the network
  // time counts: with a max_age of 2 s, a proof requested 2.5 s ago is stale, one requested
  // exactly 2 s ago is not.
  if (!strictly_equal(proof.game, state.game_session_id) || !strictly_equal(proof.turn, state.turn_id) ||
      now - proof.requested_at > max_age || !delivery::context_fresh(state, now)) {
    state.proof_text = "PROOF_RESPONSE_STALE";
    return std::nullopt;
  }
  // The count travels with the proof so that mark_proof_accepted can tell whether a takeout was
  // acknowledged during the journal work.
  return ProofTaken{state.owner, state.board_id, proof, takeout_ack_count};
}

// Works on the journal alone and needs no state lock. Darts are sent again only if
// `given_up_darts` is set and the proof says the turn is the player's own.
core::Status settle_game_proof(journal::Connection& journal, const ProofTaken& taken, bool given_up_darts) {
  const delivery::GameProof& proof = taken.proof;
  auto released =
      journal::release_boundaries(journal, taken.owner, taken.board_id, proof.game, proof.turn, proof.own_turn);
  if (!released.ok()) return released.error();
  // Darts the game took just before a restart, which the recovery gave up, are recorded as the
  // game's, so that the numbering of the turn continues after them.
  auto held = journal::apply_game_darts_after_restart(journal, taken.owner, taken.board_id, proof.game, proof.turn,
                                                      proof.round_darts);
  if (!held.ok()) return held.error();
  if (*held > 0) {
    std::fprintf(stderr, "cloud: %lld darts given up at the restart are held by the game\n",
                 static_cast<long long>(*held));
  }
  // The turn is still the player's at this board: the given-up darts the game does not hold go
  // into it, numbered by the turn's rule, before anything ends the turn.
  if (!given_up_darts || !proof.own_turn) return {};
  auto resent = journal::resend_given_up_turn_darts(journal, taken.owner, taken.board_id, proof.game, proof.turn,
                                                    proof.cloud_darts);
  if (!resent.ok()) return resent.error();
  if (*resent > 0) {
    std::fprintf(stderr, "cloud: %lld darts given up at the restart go into the game's turn again\n",
                 static_cast<long long>(*resent));
  }
  return {};
}

void mark_proof_accepted(delivery::CloudState& state, const ProofTaken& taken) {
  // Game and turn alone would not be enough: if the proof was taken at count 3 and
  // mark_context_stale has since raised it to 4, the proof predates that takeout and is dropped.
  if (!strictly_equal(state.game_session_id, taken.proof.game) || !strictly_equal(state.turn_id, taken.proof.turn) ||
      state.takeout_ack_count != taken.takeout_ack_count) {
    return;
  }
  state.board_may_throw = taken.proof.own_turn;
  state.accepted_proof = taken.proof;
}

// Makes the context stale without forgetting its game and turn. The next message with the same ids
// is therefore no change and makes it fresh again, while proofs requested before this call fail
// the count comparison.
void mark_context_stale(delivery::CloudState& state, core::SteadyTime now) {
  state.takeout_ack_at = now;
  ++state.takeout_ack_count;
  state.context_received_at.reset();
  state.accepted_proof.reset();
}

}  // namespace orv::cloud
