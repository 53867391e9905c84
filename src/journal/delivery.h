// Delivery bookkeeping: what the board socket does with the journal, on the cloud thread's own
// connection while the service records on another. Take the oldest pending events, note each
// send, hold back never-sent events whose game or turn moved on, release round boundaries once
// the cloud's context moved past them, and store an acknowledgement as the event's receipt. Every
// conditional update carries its guard in the statement ("receipt IS NULL", "attempts=0",
// "body=?"), so neither thread overwrites the other's decision. The game's answer for a copy no
// longer in flight is in late_answer.h; what becomes of the events a restart gave up, in
// given_up.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "journal/records.h"

namespace orv::delivery {
struct TransportContext;
}

namespace orv::journal {

inline constexpr int kBatchSize = 4;
inline constexpr int kBoundariesPerRelease = 256;

// At most four pending events of a delivered kind ("orv.") of the owner and board, oldest first.
// A body that cannot be read is quarantined (quarantine.h) and the next event takes its place.
Result<std::vector<Event>> next_pending_batch(Connection& journal, std::string_view owner,
                                              std::string_view board);

// Notes a send on the delivery row (first send kept, last send, attempts + 1). True when the
// event was still pending and its row changed.
Result<bool> mark_sent(Connection& journal, const Event& event);

// Holds a never-sent throw, correction or takeout whose game or turn is no longer the current
// one ('held_context_changed', with an audit row). A correction of a throw the cloud already took
// in the current game is never held; a takeout is held while darts of its visit are held and
// its turn holds no dart, so it never ends a turn empty that the visit's darts are not in. True
// when the event was held now.
Result<bool> hold_on_context_change(Connection& journal, const Event& event,
                                    const Json& current_game, const Json& current_turn);

// Holds a throw or correction that was sent and that the game has left unanswered for long
// ('held_context_changed', with an audit row naming `current`), so that the review names it. True
// when it was still pending and is held now.
Result<bool> hold_unanswered(Connection& journal, const Event& event, const delivery::TransportContext& current);

// The transport ids of the throws and corrections of the takeout's game and turn that are held for
// the review ('held_context_changed'), in journal order: the window is to name them before the
// takeout ends their turn.
Result<std::vector<std::string>> held_darts_of_turn(Connection& journal, const Event& takeout);

// Releases the waiting round boundaries (at most 256, oldest first, in one transaction) whose
// takeout the cloud finally acknowledged and whose turn the cloud's context has left, unless the
// turn passed to another player of the same game while the board may not throw. Returns how
// many were released. A boundary whose takeout is held for review is released whatever the turn:
// the game's context cannot move past a takeout it never gets. A boundary whose body cannot be
// read is quarantined, which releases it.
Result<int> release_boundaries(Connection& journal, std::string_view owner, std::string_view board,
                               const Json& current_game, const Json& current_turn,
                               bool board_may_throw);

// Stores a final acknowledgement ('applied', 'rejected', 'duplicate' or 'board_only') on the
// still-pending, unchanged event, with its ack time and detail. Given the cloud game's context,
// a rejected takeout's "takeout_rejected" audit row commits with its receipt. False when no
// pending row of equal content matched (nothing written). Errors: INVALID_EVENT_REVISION,
// NON_FINAL_ACK before any database access, or SQLite's message (the transaction is rolled back).
Result<bool> apply_ack(Connection& journal, const Event& event, std::string_view receipt,
                       const std::optional<std::string>& reason,
                       const delivery::TransportContext* context = nullptr);

// The receipt of the identity ("pending" while none), or none when it is not stored.
Result<std::optional<std::string>> receipt_of(Connection& journal, const Event& identity);

}  // namespace orv::journal
