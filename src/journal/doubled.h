// Darts the game counts against what the user decided, which the window names until the user
// takes note: a dart the game holds twice (the station sent a dart the game had received but not
// answered as a second copy, which only the user's "Trotzdem senden" does, and the game answered
// both copies 'applied'; the journal keeps both as the game's; noted with an audit row
// 'double_confirmed'), and a dart the user discarded that the game counted after all by its late
// answer (its audit row 'discard_counted'; noted with 'discard_counted_confirmed'). Stateless
// functions on the caller's connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "delivery/envelope.h"
#include "journal/journal.h"
#include "journal/records.h"

namespace orv::journal {

struct DoubledDart {
  std::string dart_id;
  Json field;                 // the segment the copies carry ("S2"), or null
  std::vector<Event> copies;  // the 'applied' throw revisions, oldest first
};

inline constexpr std::size_t kMaxDoubledDarts = 12;

// The owner's and board's darts with two or more throw revisions the game applied and no
// 'double_confirmed' audit row of any of them, at most 12, the newest first.
Result<std::vector<DoubledDart>> doubled_darts(Connection& journal, std::string_view owner, std::string_view board);

// {"dart_id", "field", "copies": [{"transport_id", "game", "turn", "dart_number"}, ...]}.
Json doubled_dart_json(const DoubledDart& dart);

// The user took note that the game holds the dart twice: an audit row 'double_confirmed' for its
// newest applied copy, naming `current`. False when the dart is not held twice or was confirmed.
Result<bool> confirm_doubled_dart(Connection& journal, std::string_view owner, std::string_view board,
                                  std::string_view dart_id, const delivery::TransportContext& current);

// A throw or correction the user discarded that the game counted by its late answer: the copy,
// its dart id and field.
struct CountedDiscard {
  std::string dart_id;
  Json field;  // the segment the copy carries ("S2"), or null
  Event copy;
};

// The owner's and board's copies with a 'discard_counted' audit row that the game still counts
// and the user has not taken note of, at most 12, the newest first.
Result<std::vector<CountedDiscard>> counted_discards(Connection& journal, std::string_view owner,
                                                     std::string_view board);

// {"dart_id", "field", "transport_id", "game", "turn", "dart_number"}.
Json counted_discard_json(const CountedDiscard& dart);

// The user took note that the game counts the discarded copy `transport_id`: an audit row
// 'discard_counted_confirmed' for it, naming `current`. False when the copy is not named (any
// more).
Result<bool> confirm_counted_discard(Connection& journal, std::string_view owner, std::string_view board,
                                     std::string_view transport_id, const delivery::TransportContext& current);

}  // namespace orv::journal
