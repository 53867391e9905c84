/*
 * Stores one row per event and reason for a delivery that left the normal path, prints the
 * matching log line, and counts and renders stored rows. The key and the bound game and turn come
 * from the event's payload; the current ones and the two ages come from the transport context,
 * measured against the connection's clock. No function here begins a transaction, so a caller that
 * needs the row to commit with its own change opens one first.
 */
#include "journal/audit.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <optional>
#include <variant>

#include "journal/statements.h"

namespace orv::journal {
namespace {

using core::Error;
using core::sqlite::Value;
using journal::json_text;

// Milliseconds since `since` on the monotonic clock, never negative.
std::optional<std::int64_t> age_ms(const core::Clock& clock,
                                   const std::optional<core::SteadyTime>& since) {
  // An unknown time stays an empty value instead of 0, because 0 already means that it happened
  // just now.
  if (!since) return std::nullopt;
  const auto elapsed = clock.now() - *since;
  // A time at or after the clock's reading counts as 0; otherwise the cast cuts the fraction, so
  // 1.9 ms gives 1.
  if (elapsed <= std::chrono::nanoseconds::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

Json age_json(const std::optional<std::int64_t>& age) { return age ? Json(*age) : Json(); }

// Column `i` as JSON: text as a JSON string holding the stored text, integer as a number, NULL
// as null; any other type is an error.
core::Result<Json> column(const core::sqlite::Statement& row, int i, bool integer) {
  // NULL is accepted before the wanted type is looked at, so a caller that needs a value has to
  // check for it itself, as audit_row_json does.
  const Value value = row.value(i);
  if (std::holds_alternative<std::nullptr_t>(value)) return Json();
  if (integer && std::holds_alternative<std::int64_t>(value))
    return Json(std::get<std::int64_t>(value));
  if (!integer && std::holds_alternative<std::string>(value))
    return Json(std::get<std::string>(value));
  return Error(fmt::format("audit column {} has an unexpected type", i));
}

}  // namespace

core::Status write_audit(journal::Connection& journal, const journal::Event& event,
                         const delivery::TransportContext& state, std::string_view reason) {
  // The conflict target needs a unique index on these four columns, or SQLite refuses the
  // statement. With COALESCE a known new age wins: after a stored 500, a second write with 900
  // gives 900, and one without an age leaves 500.
  auto stmt = journal::detail::statement(
      journal,
      "INSERT INTO transport_audit(owner,board,event_key,reason,bound_game,bound_turn,"
      "current_game,current_turn,ack_age_ms,context_age_ms,created_ms)\n"
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11) ON CONFLICT(owner,board,event_key,reason) DO "
      "UPDATE SET current_game=excluded.current_game,current_turn=excluded.current_turn,"
      "ack_age_ms=COALESCE(excluded.ack_age_ms,transport_audit.ack_age_ms),"
      "context_age_ms=COALESCE(excluded.context_age_ms,transport_audit.context_age_ms)");
  if (!stmt.ok()) return stmt.error();
  // Parameter 3 is JSON text, so the string id a1 is stored with its quotes; audit_counts applies
  // json_quote to the ids in events to get the same form.
  const auto& payload = event.payload;
  (*stmt)
      ->bind(1, event.owner)
      .bind(2, event.board)
      .bind(3, json_text(delivery::envelope_member(payload, delivery::kTransportIdKey)))
      .bind(4, reason)
      .bind(5, json_text(delivery::envelope_member(payload, delivery::kGameSessionIdKey)))
      .bind(6, json_text(delivery::envelope_member(payload, delivery::kTurnIdKey)))
      .bind(7, json_text(state.game_session_id))
      .bind(8, json_text(state.turn_id))
      .bind(9, age_ms(journal.clock(), state.takeout_ack_at))
      .bind(10, age_ms(journal.clock(), state.context_received_at))
      .bind(11, journal.now_ms());
  return (*stmt)->run();
}

core::Status record_context_hold(journal::Connection& journal, const journal::Event& event,
                                 const delivery::TransportContext& state, std::string_view reason) {
  return record_context_hold(journal, event, state, reason, std::cerr);
}

void log_context_hold(journal::Connection& journal, const journal::Event& event,
                      const delivery::TransportContext& state, std::string_view reason) {
  log_context_hold(journal, event, state, reason, std::cerr);
}

void log_context_hold(journal::Connection& journal, const journal::Event& event,
                      const delivery::TransportContext& state, std::string_view reason,
                      std::ostream& log) {
  const Json line{
      {"bound_game", delivery::envelope_member(event.payload, delivery::kGameSessionIdKey)},
      {"bound_turn", delivery::envelope_member(event.payload, delivery::kTurnIdKey)},
      {"current_game", state.game_session_id},
      {"current_turn", state.turn_id},
      {"reason", reason},
      {"since_context_ms", age_json(age_ms(journal.clock(), state.context_received_at))},
      {"since_takeout_ack_ms", age_json(age_ms(journal.clock(), state.takeout_ack_at))}};
  log << "transport_hold " << core::json::write_compact(line) << '\n';
  log.flush();
}

core::Status record_context_hold(journal::Connection& journal, const journal::Event& event,
                                 const delivery::TransportContext& state, std::string_view reason,
                                 std::ostream& log) {
  // The row goes first: when it cannot be written, the error returns and no line reports the hold.
  if (core::Status s = write_audit(journal, event, state, reason); !s.ok()) return s;
  log_context_hold(journal, event, state, reason, log);
  return {};
}

Json AuditCounts::to_json() const {
  return Json{{"held_context_changed_open", held_context_changed_open},
              {"held_context_changed_total", held_context_changed_total},
              {"rejected_takeouts_total", rejected_takeouts_total}};
}

core::Result<AuditCounts> audit_counts(journal::Connection& journal, std::string_view owner,
                                       std::string_view board) {
  AuditCounts counts;
  // UNION drops duplicates, so an id found both in the audit and among the held events counts
  // once: audit a and b with events b and c give 3.
  auto held_total = journal::detail::board_count(
      journal,
      "SELECT count(*) FROM (SELECT event_key FROM transport_audit WHERE owner=?1 AND board=?2 "
      "AND reason='held_context_changed' UNION SELECT "
      "json_quote(json_extract(body,'$.payload.transportId')) FROM events WHERE owner=?1 AND "
      "board=?2 AND receipt='held_context_changed')",
      owner, board);
  if (!held_total.ok()) return held_total.error();
  counts.held_context_changed_total = *held_total;
  // The events half also finds takeouts rejected without a context, for which apply_ack writes no
  // audit row.
  auto rejected = journal::detail::board_count(
      journal,
      "SELECT count(*) FROM (SELECT event_key FROM transport_audit WHERE owner=?1 AND board=?2 "
      "AND reason='takeout_rejected' UNION SELECT "
      "json_quote(json_extract(body,'$.payload.transportId')) FROM events WHERE owner=?1 AND "
      "board=?2 AND kind='orv.takeout' AND receipt='rejected')",
      owner, board);
  if (!rejected.ok()) return rejected.error();
  counts.rejected_takeouts_total = *rejected;
  // This reads only the present receipts, so it falls when a held event gets another receipt,
  // while the total above still has its audit row.
  auto open =
      journal::detail::board_count(journal,
                                   "SELECT count(*) FROM events WHERE owner=?1 AND board=?2 AND "
                                   "receipt='held_context_changed'",
                                   owner, board);
  if (!open.ok()) return open.error();
  counts.held_context_changed_open = *open;
  return counts;
}

core::Result<Json> audit_row_json(const core::sqlite::Statement& row) {
  struct Column {
    const char* key;
    int index;
    bool integer;
  };
  // The indexes follow the column order of the query that feeds this function; reordering its
  // SELECT list means changing them too.
  static constexpr Column kColumns[] = {
      {"reason", 0, false},          {"bound_game", 1, false},   {"bound_turn", 2, false},
      {"current_game", 3, false},    {"current_turn", 4, false}, {"since_takeout_ack_ms", 5, true},
      {"since_context_ms", 6, true}, {"created_ms", 7, true}};
  Json out = Json::object();
  for (const Column& c : kColumns) {
    auto value = column(row, c.index, c.integer);
    if (!value.ok()) return value.error();
    out[c.key] = std::move(value).value();
  }
  // column() lets NULL through, which is fine for an unknown game, turn or age, but a row without
  // a reason or creation time is refused.
  if (!out["reason"].is_string()) return Error("audit column 0 has an unexpected type");
  if (!out["created_ms"].is_number()) return Error("audit column 7 has an unexpected type");
  return out;
}

}  // namespace orv::journal
