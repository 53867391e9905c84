/*
 * Joins the visit state kept in memory with the journal to tell how far each dart has got.
 * darts_view walks the latest detection and picks a status per dart from the local-test flag, from
 * the context the dart was bound to and its latest throw, or else from its round. carried_darts
 * needs no detection: it takes rounds, game and turn from an interrupted or continued visit and
 * lists the darts the journal holds for them. In both, a journal error is returned in place of a
 * partial list.
 */
#include "service/darts_view.h"

#include "board_status/throw_summary.h"
#include "delivery/envelope.h"
#include "journal/delivery.h"
#include "journal/queries.h"
#include "journal/turn_darts.h"

#include <cctype>
#include <set>
#include <string>

namespace orv::service {
namespace {

using core::Result;

// The field of a throw's segment as the runtime names it ("D25" is "BULL", "Miss" is "MISS").
bool is_miss(const Json& segment) {
  if (!segment.is_string()) return false;
  std::string text = segment.get<std::string>();
  // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII text,
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text == "miss";
}

// Other text passes unchanged, so "T20" stays "T20"; a segment that is not a string, such as null,
// becomes a dash.
Json field_of_segment(const Json& segment) {
  if (segment == "D25") return "BULL";
  if (is_miss(segment)) return "MISS";
  return segment.is_string() ? segment : Json("—");
}

const char* place_status(journal::DartPlace place) {
  switch (place) {
    case journal::DartPlace::at_game: return "applied";
    case journal::DartPlace::on_its_way: return "pending";
    case journal::DartPlace::given_up: return "discarded_on_restart";
    case journal::DartPlace::unanswered: return "held_context_changed";
    case journal::DartPlace::parked: return "waiting_context";
  }
  // The switch has no default, so a compiler that checks enum switches can report a new place;
  // this line serves values outside the enumeration.
  return "pending";
}

// The number a throw's payload gives its dart, null without one.
Json dart_number(const journal::Event& thrown) {
  // Only integers count: 3 is kept, while 3.0 or "3" gives null.
  const Json& number = core::json::member(delivery::envelope_member(thrown.payload, delivery::kDataKey), "dartNumber");
  return number.is_number_unsigned() || number.is_number_integer() ? number : Json(nullptr);
}

}  // namespace

Result<Json> carried_darts(journal::Connection& journal, const RecognitionLoopState& visit, const std::string& owner,
                           const std::string& board) {
  Json out = Json::array();
  if (owner.empty() || board.empty()) return out;
  std::set<std::string> rounds;
  Json game;
  Json turn;
  // An interrupted visit takes precedence over continued rounds; with neither, the list stays
  // empty.
  if (visit.interrupted) {
    const journal::OpenVisit& open = visit.interrupted->visit;
    if (visit.interrupted->parked) {
      // A parked round has no turn yet: its darts in the order of the round.
      std::uint64_t number = 0;
      // The increment comes before the value is used, so the darts are numbered from 1.
      for (const journal::OpenVisitDart& dart : open.darts) {
        out.push_back({{"dart", dart.dart_id},
                       {"field", field_of_segment(dart.segment)},
                       {"number", ++number},
                       {"status", "waiting_context"}});
      }
      return out;
    }
    // Darts of the same round collapse into one entry of the set, which later selects the darts of
    // the turn.
    for (const journal::OpenVisitDart& dart : open.darts) rounds.insert(journal::round_of_dart(dart.dart_id));
    game = open.game;
    turn = open.turn;
  } else if (!visit.continues.empty()) {
    rounds = visit.continues;
    if (visit.binding.visit_context) {
      game = visit.binding.visit_context->game_session_id;
      turn = visit.binding.visit_context->turn_id;
    } else {
      // Without a bound context the journal's open visit supplies game and turn. If it has none
      // either, there is no turn to list and the result is empty, not an error.
      Result<std::optional<journal::OpenVisit>> open = journal::open_visit(journal, owner, board);
      if (!open.ok()) return open.error();
      if (!*open) return out;
      game = (*open)->game;
      turn = (*open)->turn;
    }
  } else {
    return out;
  }
  Result<journal::TurnDarts> held = journal::turn_darts(journal, owner, board, game, turn);
  if (!held.ok()) return held.error();
  for (const journal::TurnDart& dart : held->darts) {
    // The turn is read whole, but only darts of the carried rounds are listed.
    if (!rounds.contains(dart.round)) continue;
    // A number recorded with the dart wins. Otherwise it is worked out from the dart's place in
    // its round, using the unfiltered turn, so darts skipped above are still available to the
    // count.
    const std::uint64_t number =
        dart.number ? *dart.number : journal::number_in_turn(*held, dart.dart_id, journal::place_in_round(*held, dart.dart_id));
    out.push_back({{"dart", dart.dart_id},
                   {"field", field_of_segment(dart.segment)},
                   {"number", number},
                   {"status", place_status(dart.place)}});
  }
  return out;
}

Result<Json> darts_view(journal::Connection& journal, const Json& last_detection, const std::string& run,
                        const RecognitionLoopState& visit, bool local_test, const Json& owner) {
  Json view = Json::array();
  const Json& entries = core::json::member(last_detection, "entries");
  if (!entries.is_array()) return view;
  // Comparing with true instead of converting makes a missing or non-boolean value count as false.
  const bool review_required = core::json::member(last_detection, "score_review_required") == true;
  for (std::size_t i = 0; i < entries.size() && i < 3; ++i) {
    const Json& entry = entries[i];
    const std::string id = visit::dart_id(run, entry);
    const auto revision = visit.darts.throw_cache.find(id);
    const auto bound = visit.darts.dart_contexts.find(id);
    // A dart missing from the map and one stored with an empty context are treated alike: both are
    // unbound and get their status from the round.
    const delivery::CloudState* binding =
        bound != visit.darts.dart_contexts.end() && bound->second ? &*bound->second : nullptr;

    std::optional<journal::Event> latest;
    if (binding != nullptr) {
      // The search uses the owner and board the dart was bound to, not those signed in now.
      Result<std::optional<journal::Event>> found = journal::latest_throw(journal, binding->owner, binding->board_id, id);
      if (!found.ok()) return found.error();
      latest = std::move(found).value();
    }

    std::string status;
    if (local_test) {
      status = "local";
    } else if (binding != nullptr) {
      // A dart bound to another account stays "unassigned" here, even if a throw was found for it.
      if (!owner.is_string() || owner.get_ref<const std::string&>() != binding->owner) {
        status = "unassigned";
      } else if (!latest) {
        // The condition groups as (unresolved or review required), then the choice. One review
        // flag on the detection therefore holds each of its darts that has no throw yet, not just
        // the unresolved one.
        status = core::json::member(entry, "unresolved_score") == true || review_required ? "held" : "unassigned";
      } else {
        Result<std::optional<std::string>> receipt = journal::receipt_of(journal, *latest);
        if (!receipt.ok()) return receipt.error();
        status = receipt->value_or("pending");
      }
    } else {
      // An unbound dart has no owner or board to search by, so the run and its round are the key.
      // Only the waiting status is renamed; other round statuses pass through as stored.
      Result<std::optional<std::string>> round = journal::round_status(journal, run, core::json::member(entry, "round"));
      if (!round.ok()) return round.error();
      if (!*round) {
        status = "unassigned";
      } else if (**round == journal::deferred_status::kWaiting) {
        status = "waiting_context";
      } else {
        status = **round;
      }
    }

    Json timing = nullptr;
    // Timing depends on the throw alone, not on the status chosen above, so a dart shown as
    // "local" or "unassigned" can still carry it.
    if (binding != nullptr && latest) {
      Result<std::optional<journal::DeliveryTiming>> found = journal::delivery_timing(journal, *latest);
      if (!found.ok()) return found.error();
      if (*found) timing = (*found)->to_json();
    }
    // "dart" is the entry's own id, not the run-based id used for the lookups above. A dart the
    // throw cache does not know gets revision 1.
    view.push_back({{"dart", core::json::member(entry, "id")},
                    {"event", core::json::member(entry, "event")},
                    {"number", latest ? dart_number(*latest) : Json(nullptr)},
                    {"observation", board_status::throw_summary(entry)},
                    {"revision", revision != visit.darts.throw_cache.end() ? revision->second.revision : 1},
                    {"round", core::json::member(entry, "round")},
                    {"status", std::move(status)},
                    {"timing", std::move(timing)}});
  }
  return view;
}

}  // namespace orv::service
