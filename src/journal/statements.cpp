/*
 * Prepares the journal's SQL statements, binds events and boards to them, and reads their rows
 * back as texts, integers or events. A caller takes a handle from statement or board_statement,
 * binds the remaining parameters and steps or runs it; the reset comes when the handle goes. The
 * readers report the end of the rows as an empty value and a failed step as an error.
 * change_receipt and note_ack begin no transaction, while run_update begins and commits its own.
 */
#include "journal/statements.h"

namespace orv::journal::detail {

void bind_identity(Statement& stmt, const Event& event) {
  // Out of range is no error here: the identity condition then matches no row, so change_receipt
  // returns false.
  const std::int64_t revision =
      event.revision <= kMaxRevision ? static_cast<std::int64_t>(event.revision) : -1;
  stmt.bind(1, event.owner)
      .bind(2, event.board)
      .bind(3, event.session)
      .bind(4, event.dart_id)
      .bind(5, revision)
      .bind(6, event.kind);
}

core::Result<bool> change_receipt(Connection& journal, const Event& event, std::optional<std::string_view> to,
                                  std::optional<std::string_view> from, std::string_view guard,
                                  std::optional<std::string_view> guard_text) {
  // IS rather than =, because a pending row's receipt is NULL and = is never true against NULL.
  std::string sql = std::string("UPDATE events SET receipt=?7 WHERE ") + kIdentityWhere + " AND receipt IS ?8";
  // The guard becomes part of the SQL text, so values belong in ?9. The brackets hold an OR inside
  // it: without them "a OR b" would match rows of other events through b.
  if (!guard.empty()) sql += " AND (" + std::string(guard) + ")";
  auto update = statement(journal, sql);
  if (!update.ok()) return update.error();
  bind_identity(**update, event);
  const auto bind_text = [&](int index, std::optional<std::string_view> text) {
    if (text) {
      (*update)->bind(index, *text);
    } else {
      (*update)->bind(index, nullptr);
    }
  };
  bind_text(7, to);
  bind_text(8, from);
  // Without a guard that names ?9 the statement has eight parameters, and SQLite refuses a bind to
  // a ninth.
  if (guard_text) bind_text(9, guard_text);
  if (core::Status s = (*update)->run(); !s.ok()) return s.error();
  return journal.db().changes() == 1;
}

core::Status note_ack(Connection& journal, const Event& event, const std::optional<std::string>& reason) {
  const std::int64_t now = journal.now_ms();
  // The identity condition ends the text, so the subselect's bracket is closed after it. For an
  // event with no stored row the subselect is NULL and the insert below selects nothing: both
  // succeed without writing.
  auto ack_time = statement(journal, with_identity("UPDATE delivery_times SET ack_ms=?7 WHERE "
                                                   "event_id=(SELECT rowid FROM events WHERE ") +
                                         ")");
  if (!ack_time.ok()) return ack_time.error();
  bind_identity(**ack_time, event);
  (*ack_time)->bind(7, now);
  if (core::Status s = (*ack_time)->run(); !s.ok()) return s;
  auto detail_row = statement(journal, with_identity("INSERT OR REPLACE INTO transport_ack_details("
                                                     "event_id,reason,received_ms) SELECT "
                                                     "rowid,?7,?8 FROM events WHERE "));
  if (!detail_row.ok()) return detail_row.error();
  bind_identity(**detail_row, event);
  (*detail_row)->bind(7, reason).bind(8, now);
  return (*detail_row)->run();
}

core::Result<Cached> statement(Connection& journal, const std::string& sql) {
  auto stmt = journal.db().cached(sql);
  if (!stmt.ok()) return stmt.error();
  return Cached(*stmt);
}

core::Result<Cached> board_statement(Connection& journal, const std::string& sql,
                                     std::string_view owner, std::string_view board) {
  auto stmt = statement(journal, sql);
  if (stmt.ok()) (*stmt)->bind(1, owner).bind(2, board);
  return stmt;
}

core::Result<std::int64_t> board_count(Connection& journal, const std::string& sql,
                                       std::string_view owner, std::string_view board) {
  auto stmt = board_statement(journal, sql, owner, board);
  if (!stmt.ok()) return stmt.error();
  return single_int(**stmt);
}

core::Result<std::optional<std::string>> next_text(Statement& stmt) {
  auto row = stmt.step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.text(0));
}

core::Result<std::int64_t> single_int(Statement& stmt) {
  auto row = stmt.step();
  if (!row.ok()) return row.error();
  // No row reads as 0, which a caller cannot tell from an aggregate of 0.
  return *row ? stmt.int64(0) : 0;
}

core::Result<std::optional<Event>> next_event(Statement& stmt) {
  auto body = next_text(stmt);
  if (!body.ok()) return body.error();
  if (!*body) return std::optional<Event>();
  auto event = read_event(**body);
  if (!event.ok()) return event.error();
  return std::optional<Event>(std::move(event).value());
}

core::Result<std::vector<Event>> all_events(Statement& stmt) {
  std::vector<Event> out;
  while (true) {
    auto event = next_event(stmt);
    // One unreadable body fails the whole read; the events collected before it are dropped.
    if (!event.ok()) return event.error();
    if (!*event) return out;
    out.push_back(std::move(**event));
  }
}

core::Result<std::int64_t> run_update(Connection& journal, Statement& stmt) {
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  if (core::Status s = stmt.run(); !s.ok()) return s.error();
  const std::int64_t changed = journal.db().changes();
  // The count is returned only after the commit succeeded, so a caller never counts rows that were
  // not kept.
  if (core::Status s = tx.commit(); !s.ok()) return s.error();
  return changed;
}

core::Result<bool> changed_rows(Connection& journal, Statement& stmt) {
  auto changed = run_update(journal, stmt);
  if (!changed.ok()) return changed.error();
  return *changed > 0;
}

}  // namespace orv::journal::detail
