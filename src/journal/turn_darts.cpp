/*
 * Rebuilds from stored events which darts a game's turn holds, and numbers darts within it.
 * turn_darts groups the stored revisions by dart, lets classify decide where each dart stands,
 * adds the darts of waiting rounds through add_parked, sorts them all by their first row id and
 * then collects the visits whose takeout ended the turn. The numbering functions work on that
 * result alone and do not read the database. mark_round_continues writes the mark by which
 * add_parked later finds a waiting round.
 */
#include "journal/turn_darts.h"

#include <algorithm>
#include <limits>
#include <map>

#include "journal/statements.h"

namespace orv::journal {
namespace {

using core::Status;
using detail::statement;

// The SQL in add_parked and mark_round_continues spells this key out again; the three must stay
// the same.
constexpr const char* kContinues = "orv_continues";

// One stored revision of a dart that has a revision in the turn.
struct Revision {
  std::string dart_id;
  std::uint64_t revision = 0;
  // None while the event is pending.
  std::optional<std::string> receipt;
  // Whether this revision's payload names the game and turn asked for; other revisions of the dart
  // may name another turn.
  bool in_turn = false;
  std::optional<std::uint64_t> number;
  Json segment;
  // The lowest row id found for the dart, used as its place in the order of throwing; equal in all
  // its revisions.
  std::int64_t thrown = 0;
  // At least one delivery was attempted, whatever came of it.
  bool sent = false;
};

// A number below 1 counts as absent: 0 gives none, 3 gives 3.
std::optional<std::uint64_t> positive(std::optional<std::int64_t> value) {
  if (!value || *value < 1) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

// The dart as the turn holds it, from its revisions in ascending order; none when it does not
// count there.
std::optional<TurnDart> classify(const std::vector<Revision>& revisions) {
  // The list must not be empty; turn_darts creates a dart's list only when it adds a revision to
  // it.
  const Revision& latest = revisions.back();
  TurnDart dart;
  dart.dart_id = latest.dart_id;
  dart.round = round_of_dart(latest.dart_id);
  dart.thrown = revisions.front().thrown;
  // The game holds the dart where it took a revision of it; a correction keeps its turn.
  const Revision* taken = nullptr;
  for (const Revision& r : revisions) {
    // No break: the revisions ascend, so the last accepted one in this turn wins.
    if (r.in_turn && r.receipt && receipt::is_accepted(*r.receipt)) taken = &r;
  }
  if (taken != nullptr) {
    dart.place = DartPlace::at_game;
    dart.number = taken->number;
    // The number stays the one the game took, while the segment follows a newer correction in this
    // turn. With revision 1 accepted as number 2 and revision 2 pending, the dart keeps number 2
    // but shows the segment of revision 2. If the latest revision names another turn, the accepted
    // segment stands.
    dart.segment = latest.in_turn ? latest.segment : taken->segment;
    return dart;
  }
  // From here on the game has accepted no revision of the dart in this turn, so the latest one
  // alone decides.
  if (!latest.in_turn) return std::nullopt;
  if (!latest.receipt) {
    dart.place = DartPlace::on_its_way;
  } else if (*latest.receipt == receipt::kDiscardedOnRestart) {
    dart.place = DartPlace::given_up;
  } else if (*latest.receipt == receipt::kHeldContextChanged && latest.sent) {
    // An attempt was made, so the game may hold the dart, and number_in_turn keeps its number
    // reserved. Held without an attempt, it falls through and does not count.
    dart.place = DartPlace::unanswered;
  } else {
    return std::nullopt;
  }
  dart.number = latest.number;
  dart.segment = latest.segment;
  return dart;
}

// The darts of waiting rounds that continue a round of the turn, in the order thrown.
Status add_parked(Connection& journal, std::string_view owner, std::string_view board, TurnDarts& turn) {
  std::set<std::string> rounds;
  // Collected before any parked dart is added, so a round that continues only another parked round
  // is not picked up.
  for (const TurnDart& dart : turn.darts) rounds.insert(dart.round);
  if (rounds.empty()) return {};
  auto stmt = detail::board_statement(
      journal,
      "SELECT body FROM deferred_rounds WHERE owner=?1 AND board=?2 AND status='waiting' AND "
      "json_valid(body) AND json_type(body,'$.state.orv_continues')='array' ORDER BY rowid",
      owner, board);
  if (!stmt.ok()) return stmt.error();
  std::vector<DeferredRound> parked;
  while (true) {
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    auto round = read_round((*stmt)->text(0));
    // A round that cannot be read is passed over, whereas a failed step ends the whole call.
    if (round.ok()) parked.push_back(std::move(round).value());
  }
  for (const DeferredRound& round : parked) {
    const std::set<std::string> continues = continued_rounds(round);
    if (std::none_of(continues.begin(), continues.end(), [&](const std::string& r) { return rounds.contains(r); })) {
      continue;
    }
    const Json& entries = core::json::member(round.state, "entries");
    if (!entries.is_array()) continue;
    for (const Json& entry : entries) {
      TurnDart dart;
      // Run "r1" with the JSON numbers 4 and 2 gives "r1:4:2", the form round_of_dart takes apart.
      dart.dart_id = round.run + ":" + json_text(core::json::member(entry, "round")) + ":" +
                     json_text(core::json::member(entry, "event"));
      // A dart already held, from its events or from an earlier waiting round, keeps that entry
      // and is not counted twice.
      if (turn.find(dart.dart_id) != nullptr) continue;
      dart.round = round.key;
      dart.place = DartPlace::parked;
      dart.segment = core::json::member(core::json::member(entry, "field"), "selected_field");
      auto first = statement(journal,
                             "SELECT min(rowid) FROM events WHERE owner='UNASSIGNED_LOCAL' AND session=?1 AND "
                             "dart_id=?2 AND kind LIKE 'dart.%'");
      if (!first.ok()) return first.error();
      (*first)->bind(1, round.run).bind(2, dart.dart_id);
      auto row = (*first)->step();
      if (!row.ok()) return row.error();
      // min() returns a row even when nothing matches, with NULL in it. Such a dart gets the
      // largest value and sorts after the darts with a known row.
      dart.thrown = *row ? (*first)->optional_int64(0).value_or(std::numeric_limits<std::int64_t>::max())
                         : std::numeric_limits<std::int64_t>::max();
      turn.darts.push_back(std::move(dart));
    }
  }
  return {};
}

}  // namespace

std::string takeout_visit(std::string_view takeout_id) {
  // The longer head is tried first: "takeout:deferred:r1:4" gives "r1:4", where the shorter one
  // would leave "deferred:r1:4". An id with neither head is returned whole.
  for (std::string_view head : {std::string_view("takeout:deferred:"), std::string_view("takeout:")}) {
    if (takeout_id.rfind(head, 0) == 0) return std::string(takeout_id.substr(head.size()));
  }
  return std::string(takeout_id);
}

std::string round_of_dart(std::string_view dart_id) {
  // Cuts at the last colon, so "r1:4:2" gives "r1:4"; an id without a colon is its own round.
  const std::size_t colon = dart_id.rfind(':');
  return std::string(colon == std::string_view::npos ? dart_id : dart_id.substr(0, colon));
}

std::size_t TurnDarts::at_game() const {
  return static_cast<std::size_t>(
      std::count_if(darts.begin(), darts.end(), [](const TurnDart& d) { return d.place == DartPlace::at_game; }));
}

// The pointer leads into darts and is valid only until that vector grows or is reordered.
const TurnDart* TurnDarts::find(std::string_view dart_id) const {
  const auto found = std::find_if(darts.begin(), darts.end(), [&](const TurnDart& d) { return d.dart_id == dart_id; });
  return found == darts.end() ? nullptr : &*found;
}

// With round "r1:4" continuing "r1:3", a dart or ending takeout of "r1:2" gives true. An empty
// turn gives false.
bool TurnDarts::holds_other_visit(std::string_view round, const std::set<std::string>& continues) const {
  const auto other = [&](const std::string& visit) { return visit != round && !continues.contains(visit); };
  return std::any_of(ended_by.begin(), ended_by.end(), other) ||
         std::any_of(darts.begin(), darts.end(), [&](const TurnDart& d) { return other(d.round); });
}

Result<TurnDarts> turn_darts(Connection& journal, std::string_view owner, std::string_view board, const Json& game,
                             const Json& turn) {
  TurnDarts out;
  // A JSON null would become SQL NULL in the queries below, and IS would then match every event
  // that lacks the field.
  if (game.is_null() || turn.is_null()) return out;
  // Every revision of the darts that have one in the turn: a dart whose latest revision went into
  // another turn (the review sent it there) no longer counts here.
  auto stmt = detail::board_statement(
      journal,
      "SELECT e.dart_id,e.revision,e.receipt,"
      "json_extract(e.body,'$.payload.gameSessionId') IS json_extract(?3,'$') AND "
      "json_extract(e.body,'$.payload.turnId') IS json_extract(?4,'$'),"
      "CASE WHEN json_type(e.body,'$.payload.data.dartNumber')='integer' THEN "
      "json_extract(e.body,'$.payload.data.dartNumber') END,"
      "json_extract(e.body,'$.payload.data.segment'),"
      "COALESCE((SELECT min(l.rowid) FROM events l WHERE l.owner='UNASSIGNED_LOCAL' AND l.dart_id=e.dart_id AND "
      "l.kind LIKE 'dart.%'),(SELECT min(f.rowid) FROM events f WHERE f.owner=e.owner AND f.board=e.board AND "
      "f.dart_id=e.dart_id)),"
      "EXISTS(SELECT 1 FROM delivery_times s WHERE s.event_id=e.rowid AND s.attempts>0) "
      "FROM events e WHERE e.owner=?1 AND e.board=?2 AND e.kind IN ('orv.throw','orv.throw.correction') AND "
      "json_valid(e.body) AND e.dart_id IN (SELECT t.dart_id FROM events t WHERE t.owner=?1 AND t.board=?2 AND "
      "t.kind IN ('orv.throw','orv.throw.correction') AND json_valid(t.body) AND "
      "json_extract(t.body,'$.payload.gameSessionId') IS json_extract(?3,'$') AND "
      "json_extract(t.body,'$.payload.turnId') IS json_extract(?4,'$')) "
      "ORDER BY e.dart_id,e.revision",
      owner, board);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(3, json_text(game)).bind(4, json_text(turn));
  std::map<std::string, std::vector<Revision>> by_dart;
  while (true) {
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    Revision r;
    r.dart_id = (*stmt)->text(0);
    // Clamped before the cast, since a negative value would turn into a huge unsigned revision.
    r.revision = static_cast<std::uint64_t>(std::max<std::int64_t>(0, (*stmt)->int64(1)));
    r.receipt = (*stmt)->optional_text(2);
    r.in_turn = (*stmt)->int64(3) != 0;
    r.number = positive((*stmt)->optional_int64(4));
    if (const std::optional<std::string> segment = (*stmt)->optional_text(5)) r.segment = *segment;
    r.thrown = (*stmt)->int64(6);
    r.sent = (*stmt)->int64(7) != 0;
    by_dart[r.dart_id].push_back(std::move(r));
  }
  for (const auto& [id, revisions] : by_dart) {
    if (std::optional<TurnDart> dart = classify(revisions)) out.darts.push_back(std::move(*dart));
  }
  // Must follow the loop above, whose darts name the rounds to look for, and precede the sort,
  // which puts parked darts among the others.
  if (Status s = add_parked(journal, owner, board, out); !s.ok()) return s.error();
  // Stable, so parked darts without a stored row, which share the largest value, keep the order of
  // their entries.
  std::stable_sort(out.darts.begin(), out.darts.end(),
                   [](const TurnDart& a, const TurnDart& b) { return a.thrown < b.thrown; });
  // A finished takeout that the game has or is on its way ends the turn. A held one does not: the
  // game never got it, and its visit waits in the review.
  auto ended = detail::board_statement(
      journal,
      "SELECT DISTINCT dart_id FROM events WHERE owner=?1 AND board=?2 AND kind='orv.takeout' AND json_valid(body) AND "
      "json_extract(body,'$.payload.data.event')='finished' AND (receipt IS NULL OR receipt IN "
      "('applied','duplicate','board_only')) AND "
      "json_extract(body,'$.payload.gameSessionId') IS json_extract(?3,'$') AND "
      "json_extract(body,'$.payload.turnId') IS json_extract(?4,'$')",
      owner, board);
  if (!ended.ok()) return ended.error();
  (*ended)->bind(3, json_text(game)).bind(4, json_text(turn));
  while (true) {
    auto row = (*ended)->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    // The plain and the deferred takeout of one visit reduce to the same entry.
    out.ended_by.insert(takeout_visit((*ended)->text(0)));
  }
  return out;
}

// Example: the game holds 2 darts, the turn knows 1 of them, from an earlier round, and the dart
// is first in its round: 1 before + 1 unknown + 1 = 3. If a dart of the same round on its way
// already carries 3 and none carries more, the result is 4.
std::uint64_t number_in_turn(const TurnDarts& turn, std::string_view dart_id, std::uint64_t number_in_round,
                             std::uint64_t game_holds) {
  const TurnDart* self = turn.find(dart_id);
  const std::string round = round_of_dart(dart_id);
  std::uint64_t before = 0;
  for (const TurnDart& dart : turn.darts) {
    // Darts of the same round are already counted in number_in_round.
    if (dart.round == round) continue;
    // A dart the turn does not hold yet is taken as thrown after all the others.
    if (self == nullptr || dart.thrown < self->thrown) ++before;
  }
  const std::uint64_t known = turn.at_game();
  // Darts the game holds beyond those known here. The comparison keeps the unsigned subtraction
  // from wrapping: 2 held and 3 known gives 0.
  const std::uint64_t unknown = game_holds > known ? game_holds - known : 0;
  const std::uint64_t number = before + unknown + number_in_round;
  // A number that a dart at the game or on its way carries already is not given twice: the dart
  // comes after them.
  std::uint64_t highest = 0;
  bool taken = false;
  for (const TurnDart& dart : turn.darts) {
    // The dart's own earlier number does not block it; comparing addresses works because find
    // points into this same vector. Parked and given-up darts reserve no number.
    if (&dart == self || !dart.number ||
        (dart.place != DartPlace::at_game && dart.place != DartPlace::on_its_way && dart.place != DartPlace::unanswered)) {
      continue;
    }
    highest = std::max(highest, *dart.number);
    taken = taken || *dart.number == number;
  }
  // The highest covers every reserved number, so one more is free even when the numbers have gaps.
  return taken ? highest + 1 : number;
}

std::uint64_t place_in_round(const TurnDarts& turn, std::string_view dart_id) {
  const TurnDart* self = turn.find(dart_id);
  const std::string round = round_of_dart(dart_id);
  // Counts from 1: in a round whose darts have thrown 10, 12 and 15, the last is at place 3, and a
  // dart not yet held gets 4.
  std::uint64_t place = 1;
  for (const TurnDart& dart : turn.darts) {
    if (dart.round == round && dart.dart_id != dart_id && (self == nullptr || dart.thrown < self->thrown)) ++place;
  }
  return place;
}

std::set<std::string> continued_rounds(const DeferredRound& round) {
  std::set<std::string> out;
  const Json& marked = core::json::member(round.state, kContinues);
  // A missing or malformed mark means the round continues nothing; entries that are not strings
  // are skipped.
  if (!marked.is_array()) return out;
  for (const Json& key : marked) {
    if (key.is_string()) out.insert(key.get<std::string>());
  }
  return out;
}

Result<bool> mark_round_continues(Connection& journal, std::string_view round_key,
                                  const std::set<std::string>& rounds) {
  Json keys = Json::array();
  for (const std::string& r : rounds) keys.push_back(r);
  // json() stores the keys as an array; bound as plain text they would become a string, which
  // add_parked's type test passes over. The set replaces an earlier mark, an empty one writes [],
  // and the result is false when no waiting round has the key.
  auto stmt = statement(journal,
                        "UPDATE deferred_rounds SET body=json_set(body,'$.state.orv_continues',json(?2)) WHERE "
                        "key=?1 AND status='waiting'");
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(1, round_key).bind(2, json_text(keys));
  return detail::changed_rows(journal, **stmt);
}

}  // namespace orv::journal
