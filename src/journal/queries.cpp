/*
 * Turns stored events, deferred rounds and boundaries into values for callers, mostly with one SQL
 * statement per question, and makes a few guarded updates to waiting rounds. The larger answers
 * build on the smaller ones: open_visit asks turn_ended_by_takeout, and transport_stats combines
 * its own counts with waiting_darts, count_held_rounds and has_waiting_boundary. No function here
 * opens a transaction, so figures taken by several statements can straddle another thread's commit
 * unless the caller holds one. Updates to a round require the status 'waiting', which settles
 * races between threads inside the statement itself.
 */
#include "journal/queries.h"

#include <fmt/format.h>

#include <algorithm>

#include "delivery/envelope.h"
#include "journal/recovery.h"
#include "journal/statements.h"

namespace orv::journal {
namespace {

using core::Error;
using core::Status;
using core::json::strictly_equal;
using detail::statement;

// Binds the arguments to ?1, ?2 and on in list order and reads the first row only, so the SQL has
// to select the body and put the wanted row first.
Result<std::optional<Event>> one_event(Connection& journal, const std::string& sql,
                                       std::initializer_list<std::string_view> args) {
  auto stmt = statement(journal, sql);
  if (!stmt.ok()) return stmt.error();
  int index = 1;
  for (std::string_view arg : args) (*stmt)->bind(index++, arg);
  return detail::next_event(**stmt);
}

// A round update by run and local round; true when it changed a row.
Result<bool> update_round(Connection& journal, const std::string& sql, std::string_view run,
                          const Json& local_round, std::optional<bool> reset = std::nullopt) {
  // local_round is compared as serialized JSON text, so its type counts: the number 3 is looked up
  // as 3, the string as "3" with its quotes.
  auto stmt = statement(journal, sql);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(1, run).bind(2, json_text(local_round));
  // ?3 is bound only when a reset flag is given; the SQL has to use ?3 exactly in that case.
  if (reset) (*stmt)->bind(3, *reset ? 1 : 0);
  return detail::changed_rows(journal, **stmt);
}

// A missing value becomes JSON null, so the member still appears in the output.
Json optional_json(const std::optional<std::int64_t>& value) {
  return value ? Json(*value) : Json();
}

// Works on its own copy, so the caller's value keeps the member; a value that is not an object
// comes back unchanged.
Json without(Json value, const char* member) {
  if (value.is_object()) value.erase(member);
  return value;
}

}  // namespace

// Ranks by revision and looks at neither session nor receipt: a dart id used in two sessions
// competes across both, and a superseded or discarded revision can be the one returned.
Result<std::optional<Event>> latest_throw(Connection& journal, std::string_view owner,
                                          std::string_view board, std::string_view dart_id) {
  return one_event(journal,
                   "SELECT body FROM events WHERE owner=?1 AND board=?2 AND dart_id=?3 AND kind IN "
                   "('orv.throw','orv.throw.correction') ORDER BY revision DESC LIMIT 1",
                   {owner, board, dart_id});
}

// The newest row stored wins here, not the highest revision. The prefix is compared with substr
// and not LIKE, so '%' and '_' in it have no special meaning. A prefix "r1" also matches a dart id
// "r12-1", so the caller must include the separator; an empty prefix matches every dart.
Result<std::optional<Event>> latest_round_throw(Connection& journal, std::string_view owner,
                                                std::string_view board, std::string_view round_prefix) {
  return one_event(journal,
                   "SELECT body FROM events WHERE owner=?1 AND board=?2 AND kind IN "
                   "('orv.throw','orv.throw.correction') AND substr(dart_id,1,length(?3))=?3 "
                   "ORDER BY rowid DESC LIMIT 1",
                   {owner, board, round_prefix});
}

Result<std::optional<Event>> event_body(Connection& journal, const Event& identity) {
  auto stmt =
      statement(journal, std::string("SELECT body FROM events WHERE ") + detail::kIdentityWhere);
  if (!stmt.ok()) return stmt.error();
  detail::bind_identity(**stmt, identity);
  return detail::next_event(**stmt);
}

// json_extract raises an error on text that is not JSON, and one such body would fail the whole
// query. The CASE gives NULL for it instead, which equals no transport id, so the row is just
// passed over.
Result<std::optional<Event>> event_by_transport_id(Connection& journal, std::string_view owner,
                                                   std::string_view board,
                                                   std::string_view transport_id) {
  return one_event(journal,
                   "SELECT body FROM events WHERE owner=?1 AND board=?2 AND json_extract(CASE WHEN "
                   "json_valid(body) THEN body END,'$.payload.transportId')=?3",
                   {owner, board, transport_id});
}

// Local darts are looked up by session and dart id under the one local owner; the board is not
// compared, unlike in local_preview_dart.
Result<std::optional<Event>> local_dart(Connection& journal, std::string_view session,
                                        std::string_view dart_id) {
  return one_event(journal,
                   "SELECT body FROM events WHERE owner='UNASSIGNED_LOCAL' AND session=?1 AND "
                   "dart_id=?2 AND kind LIKE 'dart.%' ORDER BY revision DESC LIMIT 1",
                   {session, dart_id});
}

// Tells whether this very dart is stored already, comparing every stored revision and not just the
// latest. First the payloads must agree, then the packet. Only the stored payload is stripped of
// "scoring_held", "recognition_timing" and "recognition_packet_id", so the payload passed in must
// come without them.
Result<bool> local_preview_dart(Connection& journal, std::string_view session,
                                std::string_view dart_id, const Json& payload,
                                const Json& recognition_timing, const Json& packet_id) {
  auto stmt =
      statement(journal,
                "SELECT body FROM events WHERE owner='UNASSIGNED_LOCAL' AND "
                "board='local-preview' AND session=?1 AND dart_id=?2 AND kind LIKE 'dart.%'");
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(1, session).bind(2, dart_id);
  // The inbox time is left out on both sides: timings that differ only in durable_inbox_ms, say 4
  // against 9, count as the same.
  const Json given_timing = without(recognition_timing, "durable_inbox_ms");
  while (true) {
    auto stored = detail::next_event(**stmt);
    if (!stored.ok()) return stored.error();
    if (!*stored) return false;
    Json stripped = std::move((*stored)->payload);
    // Both stay JSON null when the stored payload lacks the member. They are copied out before the
    // erase below, which would destroy the values they come from.
    Json stored_timing, stored_packet;
    if (stripped.is_object()) {
      if (auto it = stripped.find("recognition_timing"); it != stripped.end()) stored_timing = *it;
      if (auto it = stripped.find("recognition_packet_id"); it != stripped.end())
        stored_packet = *it;
      for (const char* member : {"scoring_held", "recognition_timing", "recognition_packet_id"}) {
        stripped.erase(member);
      }
    }
    if (!strictly_equal(stripped, payload)) continue;
    // A stored packet id decides alone, even when the timings agree. Only a record without one
    // falls back to the timing, and then the given timing must not be null: two missing timings
    // would otherwise compare equal, and a new dart with the same payload would pass for the
    // stored one.
    const bool same_packet =
        !stored_packet.is_null()
            ? strictly_equal(stored_packet, packet_id)
            : !recognition_timing.is_null() &&
                  strictly_equal(without(stored_timing, "durable_inbox_ms"), given_timing);
    if (same_packet) return true;
  }
}

// The outer optional says whether a boundary waits at all; the JSON inside is the game session id
// from the newest waiting one. Callers have to keep the two apart.
Result<std::optional<Json>> latest_boundary(Connection& journal, std::string_view owner,
                                            std::string_view board) {
  auto stmt =
      detail::board_statement(journal,
                              "SELECT body FROM round_boundaries WHERE owner=?1 AND board=?2 AND "
                              "context_ready=0 ORDER BY rowid DESC LIMIT 1",
                              owner, board);
  if (!stmt.ok()) return stmt.error();
  auto event = detail::next_event(**stmt);
  if (!event.ok()) return event.error();
  if (!*event) return std::optional<Json>();
  return std::optional<Json>(delivery::envelope_member((*event)->payload, delivery::kGameSessionIdKey));
}

// Tests the same condition as latest_boundary but reads no body.
Result<bool> has_waiting_boundary(Connection& journal, std::string_view owner,
                                  std::string_view board) {
  auto exists =
      detail::board_count(journal,
                          "SELECT EXISTS(SELECT 1 FROM round_boundaries WHERE owner=?1 AND "
                          "board=?2 AND context_ready=0)",
                          owner, board);
  if (!exists.ok()) return exists.error();
  return *exists != 0;
}

// Game and turn are passed as JSON text, and json_extract(?,'$') turns them into SQL values of the
// same kind as the stored members: "g1" in quotes becomes the text g1, 7 the integer 7, null
// becomes NULL. IS is needed because = is not true for two NULLs, so a takeout without a turnId
// could not match a null turn. Types count: 7 does not match "7".
Result<bool> turn_ended_by_takeout(Connection& journal, std::string_view owner, std::string_view board,
                                   const Json& game, const Json& turn) {
  // Of the three look-ups of a turn's finished takeout the widest: any the game may still take,
  // held and quarantined ones too (the restart's counts accepted ones only, the resend's any newest).
  auto stmt = detail::board_statement(
      journal,
      "SELECT EXISTS(SELECT 1 FROM events WHERE owner=?1 AND board=?2 AND kind='orv.takeout' AND "
      "json_extract(CASE WHEN json_valid(body) THEN body END,'$.payload.data.event')='finished' AND "
      "COALESCE(receipt,'pending') NOT IN ('superseded_rebound','superseded_reset','discarded_by_user',"
      "'discarded_on_restart','expired','rejected') AND json_extract(CASE WHEN json_valid(body) THEN body "
      "END,'$.payload.gameSessionId') IS json_extract(?3,'$') AND json_extract(CASE WHEN json_valid(body) "
      "THEN body END,'$.payload.turnId') IS json_extract(?4,'$'))",
      owner, board);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(3, json_text(game)).bind(4, json_text(turn));
  auto exists = detail::single_int(**stmt);
  if (!exists.ok()) return exists.error();
  return *exists != 0;
}

// Works back from the newest throw the game holds or is to get: its game and turn name the visit,
// a finished takeout for them means no visit is open, and otherwise the darts of that turn are
// gathered. The same receipt condition serves both queries, so the throw that names the turn is
// also among the darts.
Result<std::optional<OpenVisit>> open_visit(Connection& journal, std::string_view owner, std::string_view board) {
  // Throws the game holds or is to get: pending, accepted, or given up at a restart (the proof of
  // their turn tells which the game took; the others are sent again or held for the review).
  constexpr const char* kHeldByTheGame =
      "COALESCE(e.receipt,'pending') IN ('pending','applied','duplicate','board_only','discarded_on_restart')";
  std::optional<Event> newest;
  {
    // Newest means last stored, so a correction of a dart from an earlier turn makes that earlier
    // turn the one examined.
    auto stmt = detail::board_statement(
        journal,
        std::string("SELECT e.body FROM events e WHERE e.owner=?1 AND e.board=?2 AND e.kind IN "
                    "('orv.throw','orv.throw.correction') AND ") +
            kHeldByTheGame + " ORDER BY e.rowid DESC LIMIT 1",
        owner, board);
    if (!stmt.ok()) return stmt.error();
    auto event = detail::next_event(**stmt);
    if (!event.ok()) return event.error();
    newest = std::move(event).value();
  }
  if (!newest) return std::optional<OpenVisit>();
  OpenVisit visit;
  visit.game = delivery::envelope_member(newest->payload, delivery::kGameSessionIdKey);
  visit.turn = delivery::envelope_member(newest->payload, delivery::kTurnIdKey);
  // This is the dart of the last stored row. After throws A and B and a correction of A it is A,
  // although B was thrown later.
  visit.latest_dart_id = newest->dart_id;
  Result<bool> ended = turn_ended_by_takeout(journal, owner, board, visit.game, visit.turn);
  if (!ended.ok()) return ended.error();
  // An ended turn gives none at once; there is no search for an older turn without a takeout.
  if (*ended) return std::optional<OpenVisit>();
  // Each dart of the turn once, as its latest revision says, in the order first thrown.
  auto stmt = detail::board_statement(
      journal,
      std::string("SELECT e.body FROM events e WHERE e.owner=?1 AND e.board=?2 AND e.kind IN "
                  "('orv.throw','orv.throw.correction') AND ") +
          kHeldByTheGame +
          " AND json_extract(CASE WHEN json_valid(e.body) THEN e.body END,'$.payload.gameSessionId') IS "
          "json_extract(?3,'$') AND json_extract(CASE WHEN json_valid(e.body) THEN e.body END,"
          "'$.payload.turnId') IS json_extract(?4,'$') ORDER BY e.rowid",
      owner, board);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(3, json_text(visit.game)).bind(4, json_text(visit.turn));
  while (true) {
    auto event = detail::next_event(**stmt);
    if (!event.ok()) return event.error();
    if (!*event) break;
    const Json data = delivery::envelope_member((*event)->payload, delivery::kDataKey);
    OpenVisitDart dart{(*event)->dart_id, core::json::member(data, "board_xy_mm"), core::json::member(data, "segment")};
    // Rows for A, B and then a correction of A leave the corrected A first and B second, because
    // the known entry is overwritten in its place. Revisions are not compared: the row stored last
    // wins. A correction whose receipt the query excludes, such as 'rejected', does not appear,
    // and the dart keeps its earlier values.
    auto known = std::find_if(visit.darts.begin(), visit.darts.end(),
                              [&](const OpenVisitDart& d) { return d.dart_id == dart.dart_id; });
    if (known == visit.darts.end()) {
      visit.darts.push_back(std::move(dart));
    } else {
      *known = std::move(dart);
    }
  }
  return std::optional<OpenVisit>(std::move(visit));
}

// since_first_send_ms is not part of this JSON; only callers of delivery_timing see it.
Json DeliveryTiming::to_json() const {
  return Json{{"attempts", attempts},
              {"cloud_ack_ms", optional_json(cloud_ack_ms)},
              {"queue_ms", optional_json(queue_ms)},
              {"waiting_ms", optional_json(waiting_ms)}};
}

// With queued 1000, first send 1200 and ack 1900, queue_ms is 200, cloud_ack_ms 900 and waiting_ms
// stays empty. Without the ack, at time 2500, waiting_ms is 1500 and since_first_send_ms 1300. An
// event without a row in delivery_times gives none, just like one that is not stored.
Result<std::optional<DeliveryTiming>> delivery_timing(Connection& journal, const Event& identity) {
  auto stmt = statement(journal,
                        std::string("SELECT t.queued_ms,t.first_send_ms,t.ack_ms,t.attempts FROM "
                                    "delivery_times t JOIN events e ON e.rowid=t.event_id WHERE ") +
                            detail::kIdentityWhere);
  if (!stmt.ok()) return stmt.error();
  detail::bind_identity(**stmt, identity);
  auto row = (*stmt)->step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<DeliveryTiming>();
  const std::int64_t queued = (*stmt)->int64(0);
  const auto first_send = (*stmt)->optional_int64(1);
  const auto ack = (*stmt)->optional_int64(2);
  // The times are wall-clock readings, and the clock can be set back between two of them; a
  // negative span is reported as 0.
  const auto since_queued = [&](std::int64_t t) { return std::max<std::int64_t>(0, t - queued); };
  DeliveryTiming timing;
  timing.attempts = (*stmt)->int64(3);
  if (ack) timing.cloud_ack_ms = since_queued(*ack);
  if (first_send) timing.queue_ms = since_queued(*first_send);
  if (!ack) timing.waiting_ms = since_queued(journal.now_ms());
  if (!ack && first_send) timing.since_first_send_ms = std::max<std::int64_t>(0, journal.now_ms() - *first_send);
  return std::optional<DeliveryTiming>(timing);
}

// The list must be sorted ascending and percent must lie within 0 to 100, or the index is wrong or
// past the end. Adding 99 rounds the rank up: for 7 values, 50 percent gives (350+99)/100 = 4, the
// fourth value, and 95 percent gives (665+99)/100 = 7, the last. Rank 0, which 0 percent can give,
// reads the first value.
std::optional<std::int64_t> nearest_rank(const std::vector<std::int64_t>& ascending, int percent) {
  if (ascending.empty()) return std::nullopt;
  const std::size_t n = ascending.size();
  const std::size_t rank = (n * static_cast<std::size_t>(percent) + 99) / 100;
  return ascending[rank > 0 ? rank - 1 : 0];
}

Json WaitingDarts::to_json() const {
  return Json{{"given_up", given_up}, {"held", held}, {"on_the_way", on_the_way}, {"parked", parked}};
}

// A revision drops out as soon as a newer one exists, whatever its receipt: a pending revision 1
// beside an applied revision 2 is not waiting. Darts are counted by session and id together, so
// the same id in two sessions counts twice. Deferred rounds add the length of their entries array:
// two waiting rounds with 3 and 2 entries make parked 5. A round whose body is not JSON yields
// NULL, which sum skips.
Result<WaitingDarts> waiting_darts(Connection& journal, std::string_view owner, std::string_view board,
                                   std::int64_t queued_since_ms) {
  // The latest revision of each dart whose receipt still waits, and the rounds that wait.
  auto stmt = detail::board_statement(
      journal,
      "WITH latest AS (SELECT e.session AS session,e.dart_id AS dart_id,e.receipt AS receipt,t.queued_ms AS "
      "queued_ms FROM events e LEFT JOIN delivery_times t ON t.event_id=e.rowid WHERE e.owner=?1 AND e.board=?2 "
      "AND e.kind IN ('orv.throw','orv.throw.correction') AND (e.receipt IS NULL OR e.receipt IN "
      "('held_context_changed','discarded_on_restart')) AND NOT EXISTS(SELECT 1 FROM events n WHERE "
      "n.owner=e.owner AND n.board=e.board AND n.session=e.session AND n.dart_id=e.dart_id AND n.kind IN "
      "('orv.throw','orv.throw.correction') AND n.revision>e.revision)), "
      "rounds AS (SELECT status,CASE WHEN json_valid(body) THEN json_array_length(body,'$.state.entries') END AS "
      "darts FROM deferred_rounds WHERE owner=?1 AND board=?2 AND status IN ('waiting','held_game_changed',"
      "'held_reset_unresolved','held_closed_unresolved','held_foreign_turn')) "
      "SELECT (SELECT count(DISTINCT session||' '||dart_id) FROM latest WHERE receipt IS NULL),"
      "(SELECT coalesce(sum(darts),0) FROM rounds WHERE status='waiting'),"
      "(SELECT count(DISTINCT session||' '||dart_id) FROM latest WHERE receipt='held_context_changed')+"
      "(SELECT coalesce(sum(darts),0) FROM rounds WHERE status<>'waiting'),"
      "(SELECT count(DISTINCT session||' '||dart_id) FROM latest WHERE receipt='discarded_on_restart' AND "
      "queued_ms>=?3)",
      owner, board);
  // The time limit applies to given-up darts only; pending and held ones count at any age. A
  // given-up dart without a delivery_times row has no queued time and is left out.
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(3, queued_since_ms);
  auto row = (*stmt)->step();
  if (!row.ok()) return row.error();
  WaitingDarts darts;
  if (!*row) return darts;
  // The order follows the final SELECT, whose third column already adds held darts and the darts
  // of held rounds.
  darts.on_the_way = (*stmt)->int64(0);
  darts.parked = (*stmt)->int64(1);
  darts.held = (*stmt)->int64(2);
  darts.given_up = (*stmt)->int64(3);
  return darts;
}

// Gives two accounts at most: that of the newest stored throw and then that of the newest deferred
// round, the local owner left out of both. An account found in both appears once, and an empty
// table is skipped.
Result<std::vector<Account>> latest_accounts(Connection& journal) {
  std::vector<Account> accounts;
  for (const char* sql :
       {"SELECT owner,board FROM events WHERE kind IN ('orv.throw','orv.throw.correction') AND owner<>?1 "
        "ORDER BY rowid DESC LIMIT 1",
        "SELECT owner,board FROM deferred_rounds WHERE owner<>?1 ORDER BY rowid DESC LIMIT 1"}) {
    auto stmt = statement(journal, sql);
    if (!stmt.ok()) return stmt.error();
    (*stmt)->bind(1, kLocalOwner);
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) continue;
    Account account{(*stmt)->text(0), (*stmt)->text(1)};
    if (std::find(accounts.begin(), accounts.end(), account) == accounts.end()) accounts.push_back(std::move(account));
  }
  return accounts;
}

Json TransportStats::to_json() const {
  return Json{{"ack_p50_ms", optional_json(ack_p50_ms)},
              {"ack_p95_ms", optional_json(ack_p95_ms)},
              {"held_recent", held_recent},
              {"oldest_pending_ms", optional_json(oldest_pending_ms)},
              {"pending", pending},
              {"round_context_wait", round_context_wait},
              {"samples", samples},
              {"waiting_darts", waiting_darts.to_json()},
              {"waiting_rounds", waiting_rounds}};
}

// Each figure comes from a statement of its own, and they cover different ranges: pending counts
// all open events, while the latencies and the held deliveries look at recent ones only.
Result<TransportStats> transport_stats(Connection& journal, std::string_view owner,
                                       std::string_view board) {
  TransportStats stats;
  {
    // The LEFT JOIN keeps pending events that have no delivery_times row in the count; min ignores
    // their NULL.
    auto stmt = detail::board_statement(
        journal,
        "SELECT count(*),min(t.queued_ms) FROM events e LEFT JOIN delivery_times "
        "t ON e.rowid=t.event_id WHERE owner=?1 AND board=?2 AND receipt IS "
        "NULL AND kind LIKE 'orv.%'",
        owner, board);
    if (!stmt.ok()) return stmt.error();
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    // An aggregate without GROUP BY returns one row even over nothing, so the row is read without
    // a check. With no pending events the count is 0 and the minimum NULL, which leaves
    // oldest_pending_ms empty.
    stats.pending = (*stmt)->int64(0);
    if (auto oldest = (*stmt)->optional_int64(1)) {
      stats.oldest_pending_ms = std::max<std::int64_t>(0, journal.now_ms() - *oldest);
    }
  }
  {
    // max with two arguments is SQLite's scalar function, so it clamps each row's latency at 0 and
    // does not aggregate. The 100 rows are the last stored, not the last acknowledged, and
    // 'board_only' answers are not sampled.
    auto stmt = detail::board_statement(
        journal,
        "SELECT max(0,t.ack_ms-t.queued_ms) FROM events e JOIN delivery_times t "
        "ON e.rowid=t.event_id WHERE owner=?1 AND board=?2 AND kind LIKE "
        "'orv.throw%' AND receipt IN ('applied','duplicate') AND t.ack_ms IS NOT "
        "NULL ORDER BY e.rowid DESC LIMIT 100",
        owner, board);
    if (!stmt.ok()) return stmt.error();
    std::vector<std::int64_t> latencies;
    while (true) {
      auto row = (*stmt)->step();
      if (!row.ok()) return row.error();
      if (!*row) break;
      latencies.push_back((*stmt)->int64(0));
    }
    // The rows arrive by rowid, while nearest_rank needs them by size. With no samples both
    // percentiles stay empty.
    std::sort(latencies.begin(), latencies.end());
    stats.samples = static_cast<std::int64_t>(latencies.size());
    stats.ack_p50_ms = nearest_rank(latencies, 50);
    stats.ack_p95_ms = nearest_rank(latencies, 95);
  }
  auto waiting =
      detail::board_count(journal,
                          "SELECT count(*) FROM deferred_rounds WHERE owner=?1 AND board=?2 AND "
                          "status='waiting'",
                          owner, board);
  if (!waiting.ok()) return waiting.error();
  stats.waiting_rounds = *waiting;
  // The limit applies before the receipt test: the newest 100 deliveries are taken and the held or
  // rejected among them counted, so an old one drops out as newer events arrive.
  auto held_deliveries = detail::board_count(
      journal,
      "SELECT count(*) FROM (SELECT receipt FROM events WHERE owner=?1 AND board=?2 AND kind LIKE "
      "'orv.%' ORDER BY rowid DESC LIMIT 100) WHERE receipt IN ('held_context_changed','rejected')",
      owner, board);
  if (!held_deliveries.ok()) return held_deliveries.error();
  auto held_rounds = count_held_rounds(journal, owner, board);
  if (!held_rounds.ok()) return held_rounds.error();
  // Held rounds count whatever their age, and each counts as one here, unlike in waiting_darts,
  // where a round counts its darts.
  stats.held_recent = *held_rounds + *held_deliveries;
  auto boundary = has_waiting_boundary(journal, owner, board);
  if (!boundary.ok()) return boundary.error();
  stats.round_context_wait = *boundary;
  // Given-up darts queued longer than kExpiryMaxAgeMs ago are not reported as waiting.
  auto darts = waiting_darts(journal, owner, board, journal.now_ms() - kExpiryMaxAgeMs);
  if (!darts.ok()) return darts.error();
  stats.waiting_darts = *darts;
  return stats;
}

namespace {

// The oldest waiting round of the owner and board, of the run `run` when one is given.
Result<std::optional<DeferredRound>> oldest_waiting_round(Connection& journal, std::string_view owner,
                                                          std::string_view board,
                                                          std::optional<std::string_view> run) {
  auto stmt = detail::board_statement(
      journal,
      "SELECT body,closed FROM deferred_rounds WHERE owner=?1 AND board=?2 AND status='waiting' AND "
      "(?3 IS NULL OR run=?3) ORDER BY rowid LIMIT 1",
      owner, board);
  if (!stmt.ok()) return stmt.error();
  // NULL in ?3 makes the first half of the condition true and so switches the run filter off; one
  // SQL text serves both callers.
  if (run) {
    (*stmt)->bind(3, *run);
  } else {
    (*stmt)->bind(3, nullptr);
  }
  auto row = (*stmt)->step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<DeferredRound>();
  // A waiting round that cannot be read is returned as an error and not skipped, so it stands
  // before the younger ones until quarantine_unreadable changes its status.
  auto round = read_round((*stmt)->text(0));
  if (!round.ok()) return round.error();
  // The flag is taken from the column because close_round sets only that and leaves the body as it
  // was.
  round->closed = (*stmt)->int64(1) != 0;
  return std::optional<DeferredRound>(std::move(round).value());
}

}  // namespace

Result<std::optional<DeferredRound>> first_waiting_round(Connection& journal, std::string_view owner,
                                                         std::string_view board) {
  return oldest_waiting_round(journal, owner, board, std::nullopt);
}

Result<std::optional<DeferredRound>> first_waiting_round_of_run(Connection& journal, std::string_view owner,
                                                                std::string_view board, std::string_view run) {
  return oldest_waiting_round(journal, owner, board, run);
}

// Finds the round in any status; none means no such round is stored.
Result<std::optional<std::string>> round_status(Connection& journal, std::string_view run,
                                                const Json& local_round) {
  auto stmt =
      statement(journal, "SELECT status FROM deferred_rounds WHERE run=?1 AND local_round=?2");
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(1, run).bind(2, json_text(local_round));
  return detail::next_text(**stmt);
}

// The names are joined to '$.state.' to form a JSON path and are stored in the bodies, so a
// renamed key would no longer find values written before. The return after the switch serves only
// a value outside the enumeration.
std::string_view state_key_name(RoundStateKey key) {
  switch (key) {
    case RoundStateKey::ParkedSinceMs: return "orv_parked_since_ms";
    case RoundStateKey::ForeignTurn: return "orv_foreign_turn";
  }
  return "orv_parked_since_ms";
}

// None covers three cases: no such round, no such member, and a member that is JSON null. SQLite
// extracts JSON true as the integer 1, so it passes as 1; text or a fraction is an error.
Result<std::optional<std::int64_t>> round_state_value(Connection& journal,
                                                      std::string_view round_key,
                                                      RoundStateKey key) {
  auto stmt = statement(
      journal, "SELECT json_extract(body,'$.state.'||?2) FROM deferred_rounds WHERE key=?1");
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(1, round_key).bind(2, state_key_name(key));
  auto row = (*stmt)->step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<std::int64_t>();
  const auto value = (*stmt)->value(0);
  if (std::holds_alternative<std::nullptr_t>(value)) return std::optional<std::int64_t>();
  if (!std::holds_alternative<std::int64_t>(value)) {
    return Error(fmt::format("round state {} is not an integer", state_key_name(key)));
  }
  return std::optional<std::int64_t>(std::get<std::int64_t>(value));
}

// Only a waiting round can change, so of two threads that decide on the same round the first one
// wins and the other gets false.
Result<bool> set_round_status(Connection& journal, std::string_view round_key,
                              std::string_view status) {
  auto stmt =
      statement(journal, "UPDATE deferred_rounds SET status=?2 WHERE key=?1 AND status='waiting'");
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(1, round_key).bind(2, status);
  return detail::changed_rows(journal, **stmt);
}

// The test and the write are one UPDATE, so two threads cannot both set the value. With 1000
// stored, a call with 2000 returns false and 1000 stays. A member that is JSON null counts as
// unset.
Result<bool> set_round_state_once(Connection& journal, std::string_view round_key,
                                  RoundStateKey key, std::int64_t value) {
  auto stmt =
      statement(journal,
                "UPDATE deferred_rounds SET body=json_set(body,'$.state.'||?2,?3) WHERE "
                "key=?1 AND status='waiting' AND json_extract(body,'$.state.'||?2) IS NULL");
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(1, round_key).bind(2, state_key_name(key)).bind(3, value);
  return detail::changed_rows(journal, **stmt);
}

// One entry whose unresolved_score is true, which SQLite extracts as 1, is enough to hold the
// round; `reset` picks which of the two held statuses it gets. Otherwise the round stays 'waiting'
// with closed=1 and first_waiting_round still finds it. A held round no longer matches a second
// call, which returns false, whereas one left waiting matches again.
Result<bool> close_round(Connection& journal, std::string_view run, const Json& local_round,
                         bool reset) {
  return update_round(
      journal,
      "UPDATE deferred_rounds SET closed=1,status=CASE WHEN EXISTS(SELECT 1 FROM "
      "json_each(body,'$.state.entries') e WHERE json_extract(e.value,'$.unresolved_score')=1) "
      "THEN CASE WHEN ?3 THEN 'held_reset_unresolved' ELSE 'held_closed_unresolved' END ELSE "
      "status END WHERE run=?1 AND local_round=?2 AND status='waiting'",
      run, local_round, reset);
}

// The same four statuses are spelled out in waiting_darts, so a new held status has to be added in
// both places. Quarantined rounds are not counted.
Result<std::int64_t> count_held_rounds(Connection& journal, std::string_view owner,
                                       std::string_view board) {
  return detail::board_count(
      journal,
      "SELECT count(*) FROM deferred_rounds WHERE owner=?1 AND board=?2 AND status IN "
      "('held_game_changed','held_reset_unresolved','held_closed_unresolved',"
      "'held_foreign_turn')",
      owner, board);
}

}  // namespace orv::journal
