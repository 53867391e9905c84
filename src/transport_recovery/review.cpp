/*
 * Lists the held events and deferred rounds of one owner and board, and decides whether a listed
 * visit may be rebound without the user. review_rows starts from held or rejected events, works
 * out the visit each belongs to, and lets collect_visit read the rest of that visit through
 * Lister; held_rounds runs its own query. Both only read the journal, leave out unreadable bodies
 * and report them in the caller's vector. rebind_decision then needs just a listed visit, the
 * cloud state, the run and the time, and rebind_decision_text turns its code into the text for
 * display.
 */
#include "transport_recovery/review.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <variant>

#include "delivery/envelope.h"
#include "journal/statements.h"

namespace orv::transport_recovery {
namespace {

using core::Error;
using core::json::strictly_equal;
using core::sqlite::Statement;
using core::sqlite::Value;
using journal::QuarantinedRow;

constexpr auto kContextMaxAge = std::chrono::seconds(5);
// Counted from the proof's requested_at, with exactly 2 s still accepted.
constexpr auto kProofMaxAge = std::chrono::seconds(2);

// Every listing reads these columns of an event; a clause follows "WHERE ".
constexpr const char* kRowSelect =
    "SELECT e.rowid,e.body,e.receipt,COALESCE(t.attempts,0),a.reason FROM events e "
    "LEFT JOIN delivery_times t ON t.event_id=e.rowid "
    "LEFT JOIN transport_ack_details a ON a.event_id=e.rowid WHERE ";
// The body as JSON for the SQL JSON functions; a body that is not JSON reads as NULL.
#define ORV_EVENT_JSON "CASE WHEN json_valid(e.body) THEN e.body END"
// The dart ids that begin with ?3 followed by ":".
#define ORV_PREFIX_OF_3 "e.dart_id>=?3||':' AND e.dart_id<?3||';'"
// Receipts that take an event out of every visit.
#define ORV_NOT_SETTLED                                                                \
  "COALESCE(e.receipt,'pending') NOT IN ('superseded_rebound','discarded_by_user'," \
  "'discarded_on_restart','expired','superseded_reset','quarantined')"

// A pending event has no receipt and so cannot start a visit here. It still joins one through
// collect_visit when another event of the same visit is held or rejected.
constexpr const char* kHeldClause =
    "e.owner=?1 AND e.board=?2 AND e.kind LIKE 'orv.%' AND e.receipt IN "
    "('held_context_changed','rejected')";

bool is_throw_kind(std::string_view kind) {
  return kind == journal::kind::kThrow || kind == journal::kind::kCorrection;
}

// NULL is a normal answer and gives an empty optional. Any type other than text is an error that
// ends the whole listing, unlike an unreadable body, which costs only its own row.
core::Result<std::optional<std::string>> optional_text_column(const Statement& stmt, int i) {
  const Value v = stmt.value(i);
  if (std::holds_alternative<std::nullptr_t>(v)) return std::optional<std::string>();
  if (std::holds_alternative<std::string>(v)) {
    return std::optional<std::string>(std::get<std::string>(v));
  }
  return Error(fmt::format("review column {} has an unexpected type", i));
}

core::Result<std::int64_t> int_column(const Statement& stmt, int i) {
  const Value v = stmt.value(i);
  if (std::holds_alternative<std::int64_t>(v)) return std::get<std::int64_t>(v);
  return Error(fmt::format("review column {} has an unexpected type", i));
}

// The rows of a listing query. A body that cannot be read is reported, not returned.
class Lister {
 public:
  // Keeps references to the connection and the state, so both must outlive the lister. With a null
  // `unreadable`, bad rows are skipped without a report.
  Lister(journal::Connection& journal, const delivery::CloudState& state,
         std::vector<QuarantinedRow>* unreadable)
      : journal_(journal), state_(state), unreadable_(unreadable) {}

  // `bind` binds ?3 onwards.
  template <typename Bind>
  core::Result<std::vector<ReviewEvent>> rows(const std::string& clause, Bind bind) {
    // The owner and board take ?1 and ?2, which is why callers bind from ?3. The column numbers
    // read below follow the order in kRowSelect and must change together with it.
    auto stmt = journal::detail::board_statement(journal_, kRowSelect + clause, state_.owner,
                                                 state_.board_id);
    if (!stmt.ok()) return stmt.error();
    bind(**stmt);
    std::vector<ReviewEvent> out;
    while (true) {
      auto row = (*stmt)->step();
      if (!row.ok()) return row.error();
      if (!*row) return out;
      auto rowid = int_column(**stmt, 0);
      if (!rowid.ok()) return rowid.error();
      auto body = optional_text_column(**stmt, 1);
      if (!body.ok()) return body.error();
      auto receipt = optional_text_column(**stmt, 2);
      if (!receipt.ok()) return receipt.error();
      auto attempts = int_column(**stmt, 3);
      if (!attempts.ok()) return attempts.error();
      auto reason = optional_text_column(**stmt, 4);
      if (!reason.ok()) return reason.error();
      auto event = journal::read_event(body->value_or(""));
      if (!event.ok()) {
        report(*rowid, event.error().text());
        // One bad body must not hide the other rows, so the loop goes on after reporting it.
        continue;
      }
      ReviewEvent listed;
      listed.row_id = *rowid;
      listed.event = std::move(event).value();
      listed.receipt = std::move(*receipt);
      // A negative count is raised to 0 before the cast. Otherwise -1 would become a huge unsigned
      // number, and rebind_decision would take the event for one already tried.
      listed.attempts = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *attempts));
      listed.ack_reason = std::move(*reason);
      out.push_back(std::move(listed));
    }
  }

  // The single integer (or NULL) of an aggregate with ?3 and ?4 bound.
  core::Result<std::optional<std::int64_t>> min_rowid(const char* sql, std::string_view key,
                                                      std::optional<std::int64_t> after) {
    auto stmt =
        journal::detail::board_statement(journal_, sql, state_.owner, state_.board_id);
    if (!stmt.ok()) return stmt.error();
    (*stmt)->bind(3, key);
    // The query for a visit's first throw has no ?4, so the parameter is bound only when the
    // caller passes a row.
    if (after) (*stmt)->bind(4, *after);
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) return std::optional<std::int64_t>();
    // min() over no rows still returns one row, holding NULL; that arrives as an empty optional
    // and means nothing was found.
    return (*stmt)->optional_int64(0);
  }

 private:
  // The same row can be met by several queries of one listing, first among the held events and
  // again in its visit, so a row already reported is not added twice.
  void report(std::int64_t rowid, std::string error) {
    if (unreadable_ == nullptr) return;
    const std::string key = std::to_string(rowid);
    for (const QuarantinedRow& r : *unreadable_) {
      if (r.source == journal::source::kEvents && r.key == key) return;
    }
    unreadable_->push_back({std::string(journal::source::kEvents), key, state_.owner,
                            state_.board_id, std::move(error)});
  }

  journal::Connection& journal_;
  const delivery::CloudState& state_;
  std::vector<QuarantinedRow>* unreadable_;
};

// Every event of the visit `key` (the throws and corrections under the key, and the takeouts of
// the held event's game between the visit's first throw and the next visit's).
core::Result<std::vector<ReviewEvent>> collect_visit(Lister& lister, const std::string& key,
                                                     const ReviewEvent& held) {
  // A key with this prefix stands for a takeout that no visit could be found for, so all its
  // events share one dart id. The receipts left out here differ from ORV_NOT_SETTLED:
  // 'discarded_on_restart' stays in the list.
  if (key.rfind(kTakeoutKeyPrefix, 0) == 0) {
    return lister.rows(
        "e.owner=?1 AND e.board=?2 AND e.kind='orv.takeout' AND e.dart_id=?3 AND "
        "COALESCE(e.receipt,'pending') NOT IN ('superseded_rebound','discarded_by_user',"
        "'expired','superseded_reset','quarantined') ORDER BY e.rowid",
        [&](Statement& s) { s.bind(3, held.event.dart_id); });
  }
  // ';' directly follows ':' in ASCII, so the range holds exactly the ids starting with the key
  // and a colon: key "r:4" takes "r:4:1" but not "r:40:1". Receipts are not looked at, so a
  // settled first throw still marks where the visit starts.
  auto first = lister.min_rowid(
      "SELECT min(rowid) FROM events WHERE owner=?1 AND board=?2 AND kind LIKE 'orv.throw%' AND "
      "dart_id>=?3||':' AND dart_id<?3||';'",
      key, std::nullopt);
  if (!first.ok()) return first.error();
  if (!*first) return std::vector<ReviewEvent>();
  // Finds where the next visit starts. Only a plain throw of revision 1 under another key counts,
  // so a later revision of some other dart does not cut the window short. With throws in rows 10
  // to 12, a takeout in 13 and the next visit from 14, the window is rows 10 to 13.
  auto next = lister.min_rowid(
      "SELECT min(rowid) FROM events WHERE owner=?1 AND board=?2 AND kind='orv.throw' AND "
      "revision=1 AND rowid>?4 AND NOT(dart_id>=?3||':' AND dart_id<?3||';')",
      key, **first);
  if (!next.ok()) return next.error();
  auto throws = lister.rows("e.owner=?1 AND e.board=?2 AND e.kind LIKE 'orv.throw%' AND " ORV_PREFIX_OF_3
                            " AND " ORV_NOT_SETTLED " ORDER BY e.rowid",
                            [&](Statement& s) { s.bind(3, key); });
  if (!throws.ok()) return throws.error();
  // The game id is passed as JSON text and read by json_extract on the SQL side, so both sides of
  // the comparison have the same form. The number 42 and the text "42" stay different, and a null
  // id matches no takeout.
  const std::string game =
      journal::json_text(delivery::envelope_member(held.event.payload, delivery::kGameSessionIdKey));
  auto takeouts = lister.rows(
      "e.owner=?1 AND e.board=?2 AND e.kind='orv.takeout' AND e.rowid>=?3 AND "
      "e.rowid<COALESCE(?4,9223372036854775807) AND json_extract(" ORV_EVENT_JSON
      ",'$.payload.gameSessionId')=json_extract(?5,'$') AND " ORV_NOT_SETTLED " ORDER BY e.rowid",
      [&](Statement& s) {
        // Without a later visit ?4 is NULL, and COALESCE opens the window up to the largest 64-bit
        // row id.
        s.bind(3, **first).bind(4, *next).bind(5, game);
      });
  if (!takeouts.ok()) return takeouts.error();
  std::vector<ReviewEvent> events = std::move(*throws);
  for (ReviewEvent& e : *takeouts) events.push_back(std::move(e));
  // The takeouts were appended behind all throws; sorting by row id restores the order in which
  // the journal received them.
  std::stable_sort(events.begin(), events.end(),
                   [](const ReviewEvent& a, const ReviewEvent& b) { return a.row_id < b.row_id; });
  return events;
}

bool within(core::SteadyTime since, core::SteadyTime now, std::chrono::nanoseconds limit) {
  return now - since <= limit;
}

bool proof_matches(const delivery::CloudState& state, const delivery::GameProof& proof,
                   core::SteadyTime now) {
  return strictly_equal(proof.game, state.game_session_id) &&
         strictly_equal(proof.turn, state.turn_id) &&
         within(proof.requested_at, now, kProofMaxAge);
}

}  // namespace

// Cuts the last part off the dart id: "r:4:2" belongs to visit "r:4". Takeouts give no key even if
// their id has a colon, as their visit is found through the journal instead.
std::optional<std::string> visit_key(const journal::Event& event) {
  if (!is_throw_kind(event.kind)) return std::nullopt;
  const auto colon = event.dart_id.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  return event.dart_id.substr(0, colon);
}

core::Result<std::vector<ReviewVisit>> review_rows(
    journal::Connection& journal, const delivery::CloudState& state,
    const std::optional<std::string>& visit_filter, const std::optional<std::string>& run_filter,
    std::vector<QuarantinedRow>* unreadable) {
  Lister lister(journal, state, unreadable);
  std::string clause = kHeldClause;
  std::optional<std::string> bound;
  if (visit_filter && visit_filter->rfind(kTakeoutKeyPrefix, 0) == 0) {
    clause += " AND e.dart_id=?3 ORDER BY e.rowid DESC LIMIT 72";
    bound = visit_filter->substr(kTakeoutKeyPrefix.size());
  } else if (visit_filter || run_filter) {
    // The same prefix test serves both filters: a visit key selects the darts of that visit, a run
    // id those of all visits in the run. If both are given, the visit filter wins.
    clause += " AND " ORV_PREFIX_OF_3 " ORDER BY e.rowid DESC LIMIT 72";
    bound = visit_filter ? *visit_filter : *run_filter;
  } else {
    clause += " ORDER BY e.rowid DESC LIMIT 72";
  }
  auto held = lister.rows(clause, [&](Statement& s) {
    // The clause without a filter has no ?3, so nothing may be bound for it.
    if (bound) s.bind(3, *bound);
  });
  if (!held.ok()) return held.error();

  std::vector<ReviewVisit> visits;
  std::set<std::string> seen;
  // The held events come newest first, so the visits are ordered by their newest held event. The
  // query's limit counts events while kMaxVisits counts visits: three held darts of one visit use
  // three rows but give one entry.
  for (const ReviewEvent& event : *held) {
    if (visits.size() >= kMaxVisits) break;
    std::optional<std::string> key = visit_key(event.event);
    if (!key) {
      // The visit of the latest plain throw of the same game before it.
      const std::string game =
          journal::json_text(delivery::envelope_member(event.event.payload, delivery::kGameSessionIdKey));
      // For a held takeout in row 13 after throws in rows 10 to 12, this finds row 12 and thereby
      // its visit. The receipt is not tested, so a throw that is already settled can still name
      // the visit.
      auto before = lister.rows(
          "e.owner=?1 AND e.board=?2 AND json_extract(" ORV_EVENT_JSON
          ",'$.payload.gameSessionId')=json_extract(?3,'$') AND e.rowid<?4 AND "
          "e.kind='orv.throw' ORDER BY e.rowid DESC LIMIT 1",
          [&](Statement& s) { s.bind(3, game).bind(4, event.row_id); });
      if (!before.ok()) return before.error();
      if (!before->empty()) key = visit_key(before->front().event);
    }
    // Without a usable earlier throw the takeout becomes an entry of its own; review_rows and
    // collect_visit both recognise the prefix when the key comes back as a filter.
    if (!key) key = std::string(kTakeoutKeyPrefix) + event.event.dart_id;
    // Several held events can lead to one key, as a dart and its takeout do. The first one
    // collects the whole visit and the others are skipped.
    if (!seen.insert(*key).second) continue;
    auto events = collect_visit(lister, *key, event);
    if (!events.ok()) return events.error();
    if (events->empty()) continue;
    visits.push_back({*key, std::move(events).value()});
  }
  return visits;
}

core::Result<std::vector<HeldRound>> held_rounds(journal::Connection& journal,
                                                 const delivery::CloudState& state,
                                                 std::vector<QuarantinedRow>* unreadable) {
  // A waiting round is listed only if it belongs to another game or its body marks a foreign turn;
  // a waiting round of the current game's own turn is left out. The CASE turns a body that is not
  // JSON into NULL, because json_extract would otherwise fail the whole query.
  auto stmt = journal::detail::board_statement(
      journal,
      "SELECT key,body,closed FROM deferred_rounds WHERE owner=?1 AND board=?2 AND "
      "(status LIKE 'held_%' OR(status='waiting' AND(game<>?3 OR json_extract(CASE WHEN "
      "json_valid(body) THEN body END,'$.state.orv_foreign_turn')=1))) ORDER BY rowid DESC "
      "LIMIT 12",
      state.owner, state.board_id);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(3, journal::json_text(state.game_session_id));
  std::vector<HeldRound> rounds;
  while (true) {
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) return rounds;
    auto key = optional_text_column(**stmt, 0);
    if (!key.ok()) return key.error();
    auto body = optional_text_column(**stmt, 1);
    if (!body.ok()) return body.error();
    auto closed = int_column(**stmt, 2);
    if (!closed.ok()) return closed.error();
    auto round = journal::read_round(body->value_or(""));
    if (!round.ok()) {
      if (unreadable != nullptr) {
        unreadable->push_back({std::string(journal::source::kDeferredRounds), key->value_or(""),
                               state.owner, state.board_id, round.error().text()});
      }
      continue;
    }
    rounds.push_back({std::move(round).value(), *closed != 0});
  }
}

// The context's age alone is not enough: a state received a moment ago is refused once the
// connection is down.
bool fresh_for_sending(const delivery::CloudState& state, core::SteadyTime now) {
  return state.connected && context_fresh(state, now);
}

// Gives the accepted proof only while it fits the current game and turn and is recent, so callers
// may rely on its dart count. An empty result means the count is unknown, not zero.
std::optional<delivery::GameProof> current_proof(const delivery::CloudState& state,
                                              core::SteadyTime now) {
  if (!state.accepted_proof || !proof_matches(state, *state.accepted_proof, now)) {
    return std::nullopt;
  }
  return state.accepted_proof;
}

// Ignores the proof's age, unlike current_proof. A proof from 10 s ago still answers here as long
// as game and turn are the same, since only the player matters and not the dart count.
bool proof_known_own_turn(const delivery::CloudState& state) {
  return state.accepted_proof && strictly_equal(state.accepted_proof->game, state.game_session_id) &&
         strictly_equal(state.accepted_proof->turn, state.turn_id) && state.accepted_proof->own_turn;
}

// Judges the proof handed in, which need not be the accepted one in the state.
bool proof_says_own_turn(const delivery::CloudState& state, const delivery::GameProof& proof,
                         core::SteadyTime now) {
  return proof_matches(state, proof, now) && proof.own_turn;
}

bool has_cloud_rejection(const std::vector<ReviewEvent>& events) {
  return std::any_of(events.begin(), events.end(), [](const ReviewEvent& e) {
    // A rejection because the turn context had changed does not count, since new binding is what a
    // rebind provides. A rejected event without any stored reason does count, because an empty
    // optional differs from the text.
    return e.receipt == journal::receipt::kRejected &&
           e.ack_reason != std::optional<std::string>("TURN_CONTEXT_CHANGED_OR_UNKNOWN");
  });
}

// The first check that fails gives the code, so their order decides what the user reads. The
// checks on the journal's events come before those that need a proof, and only a visit that passes
// all of them is ready. A visit without events ends at kTakeoutWithoutDarts if the context is
// fresh.
std::string_view rebind_decision(const ReviewVisit& visit, const delivery::CloudState& state,
                                 std::string_view run_id, core::SteadyTime now) {
  const auto& events = visit.events;
  const auto any = [&](auto predicate) {
    return std::any_of(events.begin(), events.end(), predicate);
  };
  if (!fresh_for_sending(state, now)) return decision::kContextNotFresh;
  // One event of another game stops the whole visit, as its events are rebound together. The
  // comparison is strict, so 42 and "42" count as different games.
  if (any([&](const ReviewEvent& e) {
        return !strictly_equal(delivery::envelope_member(e.event.payload, delivery::kGameSessionIdKey),
                               state.game_session_id);
      })) {
    return decision::kGameChanged;
  }
  // A takeout the game took ended the visit in its own turn (the game moved on with it): the
  // visit's held darts are not sent into the turn after it.
  if (any([](const ReviewEvent& e) {
        return (is_throw_kind(e.event.kind) || e.event.kind == journal::kind::kTakeout) && e.receipt &&
               journal::receipt::is_accepted(*e.receipt);
      })) {
    return decision::kVisitPartlyConfirmed;
  }
  // A dart the game received and left unanswered may still be counted: the station sends no
  // second copy of it by itself, only the user does.
  if (any([](const ReviewEvent& e) { return e.attempts > 0 && (!e.receipt || board_status::received_unanswered(e)); })) {
    return decision::kDeliveryStillInFlight;
  }
  // Corrections do not satisfy this check; at least one plain throw is needed.
  if (!any([](const ReviewEvent& e) { return e.event.kind == journal::kind::kThrow; })) {
    return decision::kTakeoutWithoutDarts;
  }
  // The colon keeps run "r1" from claiming visit "r12:4". An empty run id is refused first, as it
  // could not tell one run from another.
  if (run_id.empty() || visit.key.rfind(std::string(run_id) + ":", 0) != 0) {
    return decision::kEarlierSession;
  }
  const auto proof = current_proof(state, now);
  if (!proof) return decision::kCloudDartCountUnknown;
  // The id is compared as well as own_turn. In a local game the turn of a player with id -3 is
  // proven as own, yet the visit is not rebound automatically for that player.
  if (!proof->own_turn || proof->player_id != state.owner) return decision::kOpponentOrOtherPlayer;
  // Even one dart counted in the turn stops the automatic rebind, because it may be one of this
  // visit's darts entered by other means.
  if (proof->cloud_darts > 0) return decision::kCloudAlreadyHasDarts;
  if (has_cloud_rejection(events)) return decision::kCloudRejection;
  return decision::kReadyToRebind;
}

std::string_view rebind_decision_text(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {decision::kContextNotFresh, "Warte auf einen frischen Spielzug"},
      {decision::kGameChanged, "Das Spiel hat gewechselt"},
      {decision::kVisitPartlyConfirmed, "Ein Teil der Aufnahme ist bereits bestätigt"},
      {decision::kDeliveryStillInFlight, "Eine Übertragung wartet noch auf Bestätigung"},
      {decision::kTakeoutWithoutDarts, "Entnahme ohne eindeutig zugeordnete Würfe"},
      {decision::kEarlierSession, "Ältere Aufnahme – möglicherweise bereits manuell nachgetragen"},
      {decision::kCloudDartCountUnknown, "Der aktuelle Cloud-Spielstand wird geprüft"},
      {decision::kOpponentOrOtherPlayer, "Ein anderer Spieler ist am Zug"},
      {decision::kCloudAlreadyHasDarts, "Im aktuellen Zug wurden bereits Würfe gewertet"},
      {decision::kCloudRejection, "Die Cloud hat eine Übertragung abgelehnt"},
      {decision::kReadyToRebind, "Die Aufnahme wird neu zugeordnet"},
  };
  // Codes are compared by content, not by pointer. A decision code without a row in the table
  // falls through to the general text below, so a new code needs a row to get wording of its own.
  for (const auto& [known, text] : kTexts) {
    if (known == code) return text;
  }
  return "Die Aufnahme bleibt zur Prüfung gespeichert";
}

}  // namespace orv::transport_recovery

#undef ORV_EVENT_JSON
#undef ORV_PREFIX_OF_3
#undef ORV_NOT_SETTLED
