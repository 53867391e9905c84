// The events a restart gave up ('discarded_on_restart', recovery.h) and what becomes of them once
// the game's context or its game-state proof says where they stand: the game's, sent again into
// their turn, or held for the review. Called by the service thread and the board socket, each on
// its own connection; what a call reads and decides it writes in one transaction.
#pragma once

#include <cstdint>
#include <string_view>

#include "journal/journal.h"
#include "journal/records.h"

namespace orv::journal {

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

}  // namespace orv::journal
