// Delivery bookkeeping: what the board socket does with the journal, on the cloud thread's own
// connection while the service records on another. Take the oldest pending events, note each
// send, hold back never-sent events whose game or turn moved on, release round boundaries once
// the cloud's context moved past them, and store an acknowledgement as the event's receipt. Every
// conditional update carries its guard in the statement ("receipt IS NULL", "attempts=0",
// "body=?"), so neither thread overwrites the other's decision.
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

// Whether darts of the game and turn wait as 'discarded_on_restart' (the latest revision of a
// throw or a correction given up at a restart).
Result<bool> has_given_up_turn_darts(Connection& journal, std::string_view owner, std::string_view board,
                                     const Json& game, const Json& turn);
// The game-state proof of a game and turn lists the darts the game holds in it, in order. A dart
// of that game and turn that the restart recovery gave up ('discarded_on_restart') was taken by
// the game just before the previous run ended when the proof shows that very dart: its segment at
// its dart number, where no other dart the station knows in the turn (at the game or on its way,
// of any visit) carries that number and no other given-up dart alike is; for a correction of a
// dart the game took, the correction's segment at the dart's number. That revision becomes
// 'applied' (reason "GAME_STATE_PROOF", with its ack time). Returns how many were recorded.
Result<std::int64_t> apply_game_darts_after_restart(Connection& journal, std::string_view owner,
                                                    std::string_view board, const Json& game,
                                                    const Json& turn, const Json& round_darts);

// After the game-state proof of the game's current turn, once the darts it shows are recorded as
// the game's: each dart of that turn whose latest revision the restart recovery gave up, and
// that the game does not hold, goes to the game again in its turn, in the order thrown, numbered
// by the turn's one rule (turn_darts.h) with the proof's `game_darts`. Where its number stays what
// it was (and for a correction of a dart the game took) the given-up revision itself is pending
// again, so a game that had it after all knows its transport id. A dart none of whose revisions
// went out goes under another number as a new revision of "orv.throw" (the given-up revisions
// become 'superseded_rebound'); one of which a revision went out goes to the review instead
// ('held_context_changed', with an audit row): the game may still count that copy, and only the
// user sends a second one. Read and written in one transaction. Returns how many go again.
Result<std::int64_t> resend_given_up_turn_darts(Connection& journal, std::string_view owner, std::string_view board,
                                                const Json& game, const Json& turn, std::uint64_t game_darts);

// The game's fresh context shows the turn still open, the player's at this board: each given-up
// dart of that turn that can go as the same copy goes again now, without waiting for the
// game-state proof: a dart whose number stays by the darts the station knows in the turn (a game
// that holds the copy answers it as a duplicate, one that does not applies it in its turn), and a
// correction of a dart the game took. The given-up revision is pending again, under its transport
// id. Whatever else is given up waits for the proof (resend_given_up_turn_darts). Read and written
// in one transaction. Returns how many go again.
Result<std::int64_t> resume_given_up_turn_darts(Connection& journal, std::string_view owner, std::string_view board,
                                                const Json& game, const Json& turn);

// The game's fresh context is another game or a later turn: the darts of a turn it left whose
// latest revision the restart recovery gave up go to the review ('held_context_changed', with an
// audit row), so that the window names them and the user can send them. The game's own answer for
// a dart is the only word that it took it (a later event of its turn the game took may be one this
// run sent after giving the dart up, or the dart may have gone unanswered while later ones were
// answered). A given-up correction of a dart the game took goes again in that game (a correction
// is delivered whatever the turn), to the review in another. Only darts queued at or after
// `queued_since_ms` (older ones would have expired). Returns how many were held.
Result<std::int64_t> hold_given_up_darts_of_left_turns(Connection& journal, std::string_view owner,
                                                       std::string_view board, const Json& current_game,
                                                       const Json& current_turn, std::int64_t queued_since_ms);

// The game's context shows that it left a turn of its game: a takeout of that turn that the
// restart recovery gave up ('discarded_on_restart') after the previous run had sent it was
// taken by the game. Its start, and its finish unless another finish of that turn was accepted
// or waits for delivery, become 'applied' (reason "GAME_CONTEXT", with their ack time). Returns how many were recorded.
Result<std::int64_t> apply_game_context_after_restart(Connection& journal, std::string_view owner,
                                                      std::string_view board, const Json& game, const Json& turn);

// Stores the game's answer for a copy that is not in flight: one sent before the previous run
// ended, one held for the review after the game left it unanswered, one sent on an earlier
// connection, or one the station or the user decided on meanwhile (superseded by a new revision,
// discarded, expired). The game received that copy, so its answer is recorded whenever it comes:
// an acceptance becomes the copy's receipt whatever was decided for it (an answer already
// recorded stays), and the dart's newer throw revisions that never went out become
// 'superseded_rebound', so the game does not get the dart twice; a refusal becomes the receipt of
// a copy pending, held or given up, and is kept only as the ack detail of a copy the station had
// replaced or given up (the game holds nothing of it either way). A copy held, given up or
// decided on meanwhile gets an audit row 'late_answer'; a throw or correction the user had
// discarded that the game counts ('applied', 'duplicate') gets one 'discard_counted' as well,
// which names it in the window until the user takes note (doubled.h). One transaction; false
// when the identity is not stored, was never sent, or holds the game's answer already (nothing
// written).
Result<bool> apply_late_ack(Connection& journal, const Event& event, std::string_view receipt,
                            const std::optional<std::string>& reason, const delivery::TransportContext& context);

// The receipt of the identity ("pending" while none), or none when it is not stored.
Result<std::optional<std::string>> receipt_of(Connection& journal, const Event& identity);

}  // namespace orv::journal
