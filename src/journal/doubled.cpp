/*
 * Lists darts the game counts against the user's decision and records that the user has taken note
 * of them. Each of the two kinds has a query, a JSON form and a confirm function. The confirm
 * functions open a transaction, run the same lookup as the list, write an audit row for one copy
 * and commit. Nothing is flagged on the events themselves: the queries leave out whatever has a
 * confirming audit row, so that row alone takes an entry off the list.
 */
#include "journal/doubled.h"

#include <algorithm>

#include "journal/audit.h"
#include "journal/statements.h"

namespace orv::journal {
namespace {

using detail::statement;

// None of the dart's applied throw copies is confirmed: a condition on the group e.
constexpr const char* kUnconfirmed =
    "NOT EXISTS(SELECT 1 FROM events c JOIN transport_audit a ON a.owner=c.owner AND a.board=c.board AND "
    "a.reason='double_confirmed' AND a.event_key=json_quote(json_extract(c.body,'$.payload.transportId')) "
    "WHERE c.owner=e.owner AND c.board=e.board AND c.session=e.session AND c.dart_id=e.dart_id AND "
    "c.kind='orv.throw' AND c.receipt='applied' AND json_valid(c.body))";

// Ordered by revision, so back() is the newest copy; doubled_darts takes the field from it and
// confirm_doubled_dart audits it. Corrections and copies answered 'duplicate' are left out.
Result<std::vector<Event>> applied_copies(Connection& journal, std::string_view owner, std::string_view board,
                                          std::string_view session, std::string_view dart_id) {
  auto stmt = detail::board_statement(journal,
                                      "SELECT body FROM events WHERE owner=?1 AND board=?2 AND session=?3 AND "
                                      "dart_id=?4 AND kind='orv.throw' AND receipt='applied' AND json_valid(body) "
                                      "ORDER BY revision",
                                      owner, board);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(3, session).bind(4, dart_id);
  return detail::all_events(**stmt);
}

// The transport id of event e as the audit keys it; a body that is not JSON has none.
#define ORV_AUDIT_KEY_OF_E "json_quote(json_extract(CASE WHEN json_valid(e.body) THEN e.body END,'$.payload.transportId'))"

// The copies of counted_discards; ?3 the limit, ?4 a transport id's audit key or NULL for all.
constexpr const char* kCountedDiscards =
    "SELECT e.body FROM events e JOIN transport_audit a ON a.owner=e.owner AND a.board=e.board AND "
    "a.reason='discard_counted' AND a.event_key=" ORV_AUDIT_KEY_OF_E " WHERE e.owner=?1 AND e.board=?2 AND "
    "e.kind LIKE 'orv.throw%' AND e.receipt IN ('applied','duplicate') AND (?4 IS NULL OR a.event_key=?4) AND "
    "NOT EXISTS(SELECT 1 FROM transport_audit c WHERE c.owner=a.owner AND c.board=a.board AND "
    "c.reason='discard_counted_confirmed' AND c.event_key=a.event_key) ORDER BY a.id DESC LIMIT ?3";

#undef ORV_AUDIT_KEY_OF_E

// With a key the limit applies after the filter, so one named copy is found even when twelve newer
// ones exist. The newest audit row comes first. A copy answered 'duplicate' counts here as well as
// an 'applied' one, and the LIKE pattern lets corrections in.
Result<std::vector<CountedDiscard>> counted_copies(Connection& journal, std::string_view owner,
                                                   std::string_view board, const std::optional<std::string>& key) {
  auto stmt = detail::board_statement(journal, kCountedDiscards, owner, board);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(3, static_cast<std::int64_t>(kMaxDoubledDarts)).bind(4, key);
  auto copies = detail::all_events(**stmt);
  if (!copies.ok()) return copies.error();
  std::vector<CountedDiscard> out;
  for (Event& copy : *copies) {
    // The braces are evaluated left to right: the id and the segment are read from the copy before
    // it is moved away. Moving the event to an earlier member would leave them reading a
    // moved-from object.
    out.push_back({copy.dart_id, delivery::data_member(copy.payload, "segment"), std::move(copy)});
  }
  return out;
}

}  // namespace

Result<std::vector<DoubledDart>> doubled_darts(Connection& journal, std::string_view owner, std::string_view board) {
  // The keys are collected first, and the inner scope ends the grouping statement before the query
  // for each dart runs.
  std::vector<std::pair<std::string, std::string>> doubled;  // session, dart id
  {
    // Grouped by session and dart id, so the same dart id applied once in each of two sessions is
    // not doubled. Two 'applied' rows in one session are; one 'applied' and one 'duplicate' are
    // not.
    auto stmt = detail::board_statement(
        journal,
        std::string("SELECT e.session,e.dart_id FROM events e WHERE e.owner=?1 AND e.board=?2 AND "
                    "e.kind='orv.throw' AND e.receipt='applied' GROUP BY e.session,e.dart_id HAVING count(*)>1 AND ") +
            kUnconfirmed + " ORDER BY max(e.rowid) DESC LIMIT ?3",
        owner, board);
    if (!stmt.ok()) return stmt.error();
    (*stmt)->bind(3, static_cast<std::int64_t>(kMaxDoubledDarts));
    while (true) {
      auto row = (*stmt)->step();
      if (!row.ok()) return row.error();
      if (!*row) break;
      doubled.emplace_back((*stmt)->text(0), (*stmt)->text(1));
    }
  }
  std::vector<DoubledDart> out;
  for (const auto& [session, dart_id] : doubled) {
    auto copies = applied_copies(journal, owner, board, session, dart_id);
    if (!copies.ok()) return copies.error();
    // The grouping query counts rows whose body is not JSON, while applied_copies skips them: a
    // count of 2 can come back as one copy. The check also keeps back() below from meeting an
    // empty vector.
    if (copies->size() < 2) continue;
    DoubledDart dart{dart_id, delivery::data_member(copies->back().payload, "segment"), std::move(copies).value()};
    out.push_back(std::move(dart));
  }
  return out;
}

Json doubled_dart_json(const DoubledDart& dart) {
  Json copies = Json::array();
  for (const Event& copy : dart.copies) {
    copies.push_back({{"transport_id", delivery::envelope_member(copy.payload, delivery::kTransportIdKey)},
                      {"game", delivery::envelope_member(copy.payload, delivery::kGameSessionIdKey)},
                      {"turn", delivery::envelope_member(copy.payload, delivery::kTurnIdKey)},
                      {"dart_number", delivery::data_member(copy.payload, "dartNumber")}});
  }
  return {{"dart_id", dart.dart_id}, {"field", dart.field}, {"copies", std::move(copies)}};
}

Result<bool> confirm_doubled_dart(Connection& journal, std::string_view owner, std::string_view board,
                                  std::string_view dart_id, const delivery::TransportContext& current) {
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  // Looked up inside the transaction, so the check and the audit row belong together. Only the
  // darts doubled_darts returns, at most twelve, can be confirmed.
  auto doubled = doubled_darts(journal, owner, board);
  if (!doubled.ok()) return doubled.error();
  // Matches the dart id alone; if two sessions share it, the one with the most recent applied row
  // is taken.
  const auto found = std::find_if(doubled->begin(), doubled->end(),
                                  [&](const DoubledDart& d) { return d.dart_id == dart_id; });
  if (found == doubled->end()) return false;
  // One row is enough for the whole dart, since kUnconfirmed looks for an audit row of any of its
  // applied copies.
  if (core::Status s = write_audit(journal, found->copies.back(), current, reason::kDoubleConfirmed); !s.ok()) {
    return s.error();
  }
  if (core::Status s = tx.commit(); !s.ok()) return s.error();
  return true;
}

Result<std::vector<CountedDiscard>> counted_discards(Connection& journal, std::string_view owner,
                                                     std::string_view board) {
  // No key binds ?4 as NULL, which switches the transport id condition off.
  return counted_copies(journal, owner, board, std::nullopt);
}

Json counted_discard_json(const CountedDiscard& dart) {
  const Json& payload = dart.copy.payload;
  return {{"dart_id", dart.dart_id},
          {"field", dart.field},
          {"transport_id", delivery::envelope_member(payload, delivery::kTransportIdKey)},
          {"game", delivery::envelope_member(payload, delivery::kGameSessionIdKey)},
          {"turn", delivery::envelope_member(payload, delivery::kTurnIdKey)},
          {"dart_number", delivery::data_member(payload, "dartNumber")}};
}

Result<bool> confirm_counted_discard(Connection& journal, std::string_view owner, std::string_view board,
                                     std::string_view transport_id, const delivery::TransportContext& current) {
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  // The audit keys are JSON text, so the id is quoted the same way before comparing: t1 becomes
  // "t1" with its quotes. The bare id would match nothing.
  auto named = counted_copies(journal, owner, board, json_text(Json(std::string(transport_id))));
  if (!named.ok()) return named.error();
  // Covers an unknown id as well as a copy already confirmed; nothing has been written by then.
  if (named->empty()) return false;
  if (core::Status s = write_audit(journal, named->front().copy, current, reason::kDiscardCountedConfirmed); !s.ok()) {
    return s.error();
  }
  if (core::Status s = tx.commit(); !s.ok()) return s.error();
  return true;
}

}  // namespace orv::journal
