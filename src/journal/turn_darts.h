// The darts of a game's turn, as far as the station knows them, and the one rule that numbers a
// dart in its turn. Every place that gives a dart its number (the live throw, the release of a
// parked round, the resend after the game-state proof, the review's send) and every place that
// asks whether a turn holds another visit's darts reads the turn through here.
//
// A dart counts in the turn when the game holds it there (a revision of it in the turn was
// accepted), when its latest revision is on its way there (pending), when its latest revision
// there was given up at a restart and is not decided yet, when its latest revision there went to
// the game and was held for the review unanswered (the game may still count it), or when it waits
// in a parked round that continues a visit of the turn. Darts held before they went out,
// superseded, rejected, expired and discarded darts do not.
// A dart's number is the count of darts of other visits that came before it in the turn, plus the
// darts the game holds that the station does not know of, plus its place in its own visit's
// round, and never a number another dart at the game or on its way carries. Single statements on the caller's connection; any thread with its own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "journal/records.h"

namespace orv::journal {

enum class DartPlace : std::uint8_t { at_game, on_its_way, given_up, unanswered, parked };

struct TurnDart {
  std::string dart_id;
  std::string round;                   // run ":" round: the station's round, which is its visit
  DartPlace place = DartPlace::on_its_way;
  std::optional<std::uint64_t> number;  // the number it carries (for a dart at the game, the one the game took)
  Json segment;                         // the field of its latest revision
  std::int64_t thrown = 0;              // the journal row of its first record: the order thrown
};

struct TurnDarts {
  std::vector<TurnDart> darts;  // in the order thrown
  // The visits whose finished takeout, which the game took or is on its way, ended the turn: the
  // takeout id without "takeout:" (and "deferred:"), a command's takeout its own id.
  std::set<std::string> ended_by;

  std::size_t at_game() const;
  const TurnDart* find(std::string_view dart_id) const;
  // Whether the turn belongs to a visit other than the round `round` (and the rounds it continues):
  // it holds a dart of another round, or another visit's takeout ended it.
  bool holds_other_visit(std::string_view round, const std::set<std::string>& continues = {}) const;
};

// The darts the journal knows in the owner's and board's turn `turn` of game `game`.
Result<TurnDarts> turn_darts(Connection& journal, std::string_view owner, std::string_view board, const Json& game,
                             const Json& turn);

// The number of the dart `dart_id` in the turn: the darts of other rounds that came before it
// (all of them, for a dart the turn does not hold yet), plus what `game_holds` (the game-state
// proof's count, 0 without one) exceeds the darts the station knows at the game by, plus
// `number_in_round`; where another dart at the game or on its way carries that number already,
// the number after the highest they carry.
std::uint64_t number_in_turn(const TurnDarts& turn, std::string_view dart_id, std::uint64_t number_in_round,
                             std::uint64_t game_holds = 0);

// The place of the dart in its own round among the turn's darts of that round, counting itself
// (1 for the first); for a dart the turn does not hold, one after them.
std::uint64_t place_in_round(const TurnDarts& turn, std::string_view dart_id);

// The round of a dart id (run ":" round ":" event): run ":" round; the id itself without a colon.
std::string round_of_dart(std::string_view dart_id);

// The visit a takeout ends: its id without "takeout:" (and "deferred:" for a parked round's).
std::string takeout_visit(std::string_view takeout_id);

// The rounds a parked round continues (the member "orv_continues" of its state): the visit it
// goes on with, in whose turn it belongs.
std::set<std::string> continued_rounds(const DeferredRound& round);
// Marks the waiting round `round_key` as continuing `rounds`. False when no waiting round matched.
Result<bool> mark_round_continues(Connection& journal, std::string_view round_key,
                                  const std::set<std::string>& rounds);

}  // namespace orv::journal
