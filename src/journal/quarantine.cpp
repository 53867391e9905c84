/*
 * Works in two phases: collect fills a list of candidates from three tables, and only when those
 * reads are done does store write for each of them, so no table changes while a SELECT still steps
 * over it. A single named row comes in through candidate_of instead and ends in the same store.
 * store saves the original text before it overwrites a body, so its steps must keep their order.
 * Both entry points do their reads and writes within one transaction, their own or the caller's.
 */
#include "journal/quarantine.h"

#include <charconv>
#include <optional>

#include "journal/statements.h"

namespace orv::journal {
namespace {

using core::Error;
using core::Status;
using detail::statement;

// What a body that is not JSON is replaced with: JSON, but no record.
constexpr const char* kPlaceholder = R"({"quarantined":true})";

struct Candidate {
  QuarantinedRow row;
  std::optional<std::string> body;  // the stored text (none for inbox rows)
  bool malformed = false;           // not JSON at all
};

// Binds the arguments to ?1, ?2 and so on in list order, so the numbering in the SQL must match
// the order of the list.
Status run(Connection& journal, const std::string& sql,
           std::initializer_list<core::sqlite::Value> args) {
  auto stmt = statement(journal, sql);
  if (!stmt.ok()) return stmt.error();
  int index = 1;
  for (const auto& arg : args) (*stmt)->bind(index++, arg);
  return (*stmt)->run();
}

// The statements that take the row out of the reading paths, keyed as ?1.
struct SourceUpdates {
  std::string_view source;
  const char* close;
  const char* replace_body;
};

// The conditions on `close` decide which rows change state: an event with the receipt 'applied'
// matches neither NULL nor the list and keeps it, and a row closed before no longer matches.
// `replace_body` has its own test, so a body that is not JSON is replaced even where `close`
// matched nothing.
constexpr SourceUpdates kUpdates[] = {
    {source::kEvents,
     "UPDATE events SET receipt='quarantined' WHERE rowid=?1 AND (receipt IS NULL OR receipt IN "
     "('held_context_changed','rejected'))",
     "UPDATE events SET body=?2 WHERE rowid=?1 AND NOT json_valid(body)"},
    {source::kDeferredRounds,
     "UPDATE deferred_rounds SET status='quarantined' WHERE key=?1 AND (status='waiting' OR "
     "status LIKE 'held_%')",
     "UPDATE deferred_rounds SET body=?2 WHERE key=?1 AND NOT json_valid(body)"},
    {source::kRoundBoundaries, "UPDATE round_boundaries SET context_ready=1 WHERE key=?1",
     "UPDATE round_boundaries SET body=?2 WHERE key=?1 AND NOT json_valid(body)"},
};

// An event's key is its rowid as decimal text and must parse to the last character: "42" gives 42,
// while "42a", an empty key or a number beyond 64 bits is an error. Other tables have text keys,
// which pass unchanged.
core::Result<core::sqlite::Value> source_key(const QuarantinedRow& row) {
  if (row.source != source::kEvents) return core::sqlite::Value(row.key);
  std::int64_t rowid = 0;
  const char* end = row.key.data() + row.key.size();
  auto [at, ec] = std::from_chars(row.key.data(), end, rowid);
  if (ec != std::errc() || at != end) return Error("quarantine: invalid event row id " + row.key);
  return core::sqlite::Value(rowid);
}

// Must run inside a transaction, since the copy, the audit row and the updates belong together.
// Where the first insert collides with a stored copy, IGNORE keeps the older one, so a repeat
// cannot put the placeholder in place of the original text.
Status store(Connection& journal, const Candidate& c) {
  const QuarantinedRow& row = c.row;
  auto key = source_key(row);
  if (!key.ok()) return key.error();
  const std::int64_t now = journal.now_ms();
  // Without text, as for a row candidate_of did not find, the copy holds NULL; the audit row is
  // written all the same.
  core::sqlite::Value body = nullptr;
  if (c.body) body = *c.body;
  if (Status s = run(journal,
                     "INSERT OR IGNORE INTO quarantined_bodies(source,source_key,owner,board,body,"
                     "error,created_ms) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                     {row.source, row.key, row.owner, row.board, body, row.error, now});
      !s.ok()) {
    return s;
  }
  // The event key is a JSON string made of table and key, such as "events:42" with its quotes. The
  // conflict clause leaves one audit row per key and reason however often the row is reported.
  if (Status s = run(journal,
                     "INSERT INTO transport_audit(owner,board,event_key,reason,created_ms) "
                     "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(owner,board,event_key,reason) DO NOTHING",
                     {row.owner, row.board, json_text(Json(row.source + ":" + row.key)),
                      std::string(kUnreadableReason), now});
      !s.ok()) {
    return s;
  }
  // A recognition inbox row matches no entry here, so its own table is not touched. A body that is
  // JSON but not its record stays in place; only its state changes.
  for (const SourceUpdates& updates : kUpdates) {
    if (updates.source != row.source) continue;
    if (Status s = run(journal, updates.close, {*key}); !s.ok()) return s;
    if (c.malformed) {
      if (Status s = run(journal, updates.replace_body, {*key, std::string(kPlaceholder)});
          !s.ok()) {
        return s;
      }
    }
  }
  return {};
}

// The rows of `sql` (key, owner, board, body, json_valid(body)) whose body `read` refuses.
template <typename Reader>
Status collect(Connection& journal, std::string_view source, const std::string& sql, Reader read,
               std::vector<Candidate>& out) {
  auto stmt = statement(journal, sql);
  if (!stmt.ok()) return stmt.error();
  while (true) {
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) return {};
    std::string body = (*stmt)->text(3);
    auto parsed = read(body);
    if (parsed.ok()) continue;
    Candidate c;
    // For an event, column 0 is the integer rowid, which SQLite converts to decimal text, the form
    // source_key parses back.
    c.row = {std::string(source), (*stmt)->text(0), (*stmt)->text(1), (*stmt)->text(2),
             parsed.error().text()};
    c.body = std::move(body);
    c.malformed = (*stmt)->int64(4) == 0;
    out.push_back(std::move(c));
  }
}

// A write transaction of its own unless the caller holds one.
class OwnTransaction {
 public:
  // SQLite does not nest BEGIN, so inside a caller's transaction tx_ stays empty. begun() and
  // commit() then report success without doing anything, and the caller's commit decides whether
  // the quarantine lasts.
  explicit OwnTransaction(core::sqlite::Database& db) {
    if (!db.in_transaction()) tx_.emplace(db);
  }
  Status begun() const { return tx_ ? tx_->begun() : Status(); }
  Status commit() { return tx_ ? tx_->commit() : Status(); }

 private:
  std::optional<core::sqlite::Transaction> tx_;
};

// The stored text of a row named by a QuarantinedRow, none when the row or the table has none.
core::Result<Candidate> candidate_of(Connection& journal, const QuarantinedRow& row) {
  Candidate c{row, std::nullopt, false};
  const char* sql = nullptr;
  if (row.source == source::kEvents) {
    sql = "SELECT body,json_valid(body) FROM events WHERE rowid=?1";
  } else if (row.source == source::kDeferredRounds) {
    sql = "SELECT body,json_valid(body) FROM deferred_rounds WHERE key=?1";
  } else if (row.source == source::kRoundBoundaries) {
    sql = "SELECT body,json_valid(body) FROM round_boundaries WHERE key=?1";
  } else {
    return c;
  }
  auto key = source_key(row);
  if (!key.ok()) return key.error();
  auto stmt = statement(journal, sql);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(1, *key);
  auto found = (*stmt)->step();
  if (!found.ok()) return found.error();
  // A row that is gone is no error: the candidate keeps no text and is not malformed, so store
  // replaces no body for it.
  if (*found) {
    c.body = (*stmt)->text(0);
    c.malformed = (*stmt)->int64(1) == 0;
  }
  return c;
}

}  // namespace

Json QuarantinedRow::to_json() const {
  return Json{
      {"board", board}, {"error", error}, {"key", key}, {"owner", owner}, {"source", source}};
}

Result<std::vector<QuarantinedRow>> quarantine_unreadable(Connection& journal) {
  OwnTransaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  std::vector<Candidate> found;
  const auto event_reader = [](const std::string& body) { return read_event(body); };
  // Accepted events keep their receipt and, when the body is JSON, their body too, so they would
  // match again at each scan; the NOT EXISTS test against the stored copies stops that. Rounds and
  // boundaries need no such test, because store changes the status or context_ready that selects
  // them.
  if (Status s = collect(journal, source::kEvents,
                         "SELECT rowid,owner,board,body,json_valid(body) FROM events WHERE (NOT "
                         "json_valid(body) OR receipt IS NULL OR receipt IN "
                         "('held_context_changed','rejected','applied','duplicate','board_only')) "
                         "AND NOT EXISTS(SELECT 1 FROM quarantined_bodies q WHERE q.source='events' "
                         "AND q.source_key=CAST(events.rowid AS TEXT))",
                         event_reader, found);
      !s.ok()) {
    return s.error();
  }
  if (Status s = collect(journal, source::kDeferredRounds,
                         "SELECT key,owner,board,body,json_valid(body) FROM deferred_rounds WHERE "
                         "NOT json_valid(body) OR status='waiting' OR status LIKE 'held_%'",
                         [](const std::string& body) { return read_round(body); }, found);
      !s.ok()) {
    return s.error();
  }
  if (Status s = collect(journal, source::kRoundBoundaries,
                         "SELECT key,owner,board,body,json_valid(body) FROM round_boundaries "
                         "WHERE NOT json_valid(body) OR context_ready=0",
                         event_reader, found);
      !s.ok()) {
    return s.error();
  }
  std::vector<QuarantinedRow> rows;
  for (const Candidate& c : found) {
    if (Status s = store(journal, c); !s.ok()) return s.error();
    rows.push_back(c.row);
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return rows;
}

// Takes the caller's word that the row is unreadable and does not run a reader again. The text is
// fetched anew inside the transaction, so the copy holds what the table has at that moment.
Status quarantine(Connection& journal, const QuarantinedRow& row) {
  OwnTransaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun();
  auto c = candidate_of(journal, row);
  if (!c.ok()) return c.error();
  if (Status s = store(journal, *c); !s.ok()) return s;
  return tx.commit();
}

}  // namespace orv::journal
