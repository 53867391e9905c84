#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace orv::journal {
namespace {

using core::Error;
using core::Status;
using core::sqlite::Database;
using core::sqlite::Transaction;

// Step 1: the tables and indexes. IF NOT EXISTS, so a file whose tables were made before it
// carried a version is taken over unchanged.
constexpr const char* kTables = R"sql(
CREATE TABLE IF NOT EXISTS events(
  owner TEXT NOT NULL,
  board TEXT NOT NULL,
  session TEXT NOT NULL,
  dart_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  receipt TEXT,
  PRIMARY KEY(owner, board, session, dart_id, revision, kind));
CREATE TABLE IF NOT EXISTS delivery_times(
  event_id INTEGER PRIMARY KEY,
  queued_ms INTEGER NOT NULL,
  first_send_ms INTEGER,
  last_send_ms INTEGER,
  ack_ms INTEGER,
  attempts INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS deferred_rounds(
  key TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  board TEXT NOT NULL,
  game TEXT NOT NULL,
  run TEXT NOT NULL,
  local_round TEXT NOT NULL,
  body TEXT NOT NULL,
  closed INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'waiting');
CREATE INDEX IF NOT EXISTS deferred_waiting ON deferred_rounds(owner, board, status);
CREATE TABLE IF NOT EXISTS round_boundaries(
  key TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  board TEXT NOT NULL,
  body TEXT NOT NULL,
  context_ready INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS boundary_waiting ON round_boundaries(owner, board, context_ready);
CREATE INDEX IF NOT EXISTS events_pending ON events(owner, board, receipt);
CREATE TABLE IF NOT EXISTS transport_ack_details(
  event_id INTEGER PRIMARY KEY,
  reason TEXT,
  received_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS transport_audit(
  id INTEGER PRIMARY KEY,
  owner TEXT NOT NULL,
  board TEXT NOT NULL,
  event_key TEXT NOT NULL,
  reason TEXT NOT NULL,
  bound_game TEXT,
  bound_turn TEXT,
  current_game TEXT,
  current_turn TEXT,
  ack_age_ms INTEGER,
  context_age_ms INTEGER,
  created_ms INTEGER NOT NULL,
  UNIQUE(owner, board, event_key, reason));
CREATE INDEX IF NOT EXISTS transport_audit_owner ON transport_audit(owner, board, reason);
CREATE INDEX IF NOT EXISTS events_board_kind ON events(owner, board, kind);
CREATE INDEX IF NOT EXISTS events_review_open ON events(owner, board, dart_id)
  WHERE receipt IN ('held_context_changed', 'rejected');
CREATE INDEX IF NOT EXISTS events_capture_identity ON events(owner, board, dart_id);
)sql";

// Step 2: the undelivered events alone, so that the outbox count over the whole journal reads
// the pending rows only instead of scanning every event ever recorded.
constexpr const char* kUndeliveredIndex = R"sql(
CREATE INDEX IF NOT EXISTS events_undelivered ON events(receipt) WHERE receipt IS NULL;
)sql";

// Step 3: the original text of bodies that could not be read, taken out of the journal's
// reading paths by quarantine (one row per source row).
constexpr const char* kQuarantine = R"sql(
CREATE TABLE IF NOT EXISTS quarantined_bodies(
  id INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  source_key TEXT NOT NULL,
  owner TEXT NOT NULL,
  board TEXT NOT NULL,
  body TEXT,
  error TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  UNIQUE(source, source_key));
)sql";

constexpr std::array<const char*, kSchemaVersion> kSteps = {kTables, kUndeliveredIndex,
                                                            kQuarantine};

// A body that is not JSON at all reads as NULL here instead of failing the open; quarantine
// takes it out of the journal later.
constexpr const char* kRepairs = R"sql(
UPDATE events SET receipt='local' WHERE owner='UNASSIGNED_LOCAL' AND receipt IS NULL;
INSERT OR IGNORE INTO round_boundaries(key, owner, board, body)
  SELECT transport_id, owner, board, body FROM (
    SELECT json_extract(CASE WHEN json_valid(body) THEN body END, '$.payload.transportId')
             AS transport_id,
           json_extract(CASE WHEN json_valid(body) THEN body END, '$.payload.data.event')
             AS takeout_event,
           owner, board, body
    FROM events WHERE kind='orv.takeout' AND receipt IS NULL)
  WHERE takeout_event='finished' AND transport_id IS NOT NULL;
)sql";

core::Result<int> user_version(Database& db) {
  auto stmt = db.cached("PRAGMA user_version");
  if (!stmt.ok()) return stmt.error();
  auto row = (*stmt)->step();
  if (!row.ok()) return row.error();
  const int version = *row ? static_cast<int>((*stmt)->int64(0)) : 0;
  (*stmt)->reset();
  return version;
}

// Runs the steps the file lacks, each in its own transaction that ends by raising the version.
// The version is read again under the write lock, so two connections opening a new file at once
// do not both run a step.
Status migrate(Database& db) {
  auto current = user_version(db);
  if (!current.ok()) return current.error();
  if (*current == kSchemaVersion) return {};
  for (int step = 1; step <= kSchemaVersion; ++step) {
    Transaction tx(db);
    if (!tx.begun().ok()) return tx.begun();
    auto version = user_version(db);
    if (!version.ok()) return version.error();
    if (*version > kSchemaVersion) {
      return Error(kJournalNewer, Error(fmt::format("journal schema version {} is newer than this program's {}",
                                                    *version, kSchemaVersion)));
    }
    if (*version >= step) continue;
    if (Status s = db.exec(kSteps[static_cast<std::size_t>(step - 1)]); !s.ok()) return s;
    if (Status s = db.exec(fmt::format("PRAGMA user_version={}", step)); !s.ok()) return s;
    if (Status s = tx.commit(); !s.ok()) return s;
  }
  return {};
}

// Every table of the file with its columns, in the order SQLite keeps them.
using Tables = std::map<std::string, std::vector<std::string>>;

core::Result<Tables> tables_of(Database& db) {
  auto stmt = db.prepare(
      "SELECT m.name, c.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c "
      "WHERE m.type='table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY m.name, c.cid");
  if (!stmt.ok()) return stmt.error();
  Tables tables;
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    tables[stmt->text(0)].push_back(stmt->text(1));
  }
  return tables;
}

// The tables and columns of a journal at this build's schema version: the steps run once in a
// scratch database in memory, so the check knows whatever the steps create.
const core::Result<Tables>& current_tables() {
  static const core::Result<Tables> tables = []() -> core::Result<Tables> {
    auto scratch = Database::open(":memory:", kBusyTimeoutMs);
    if (!scratch.ok()) return scratch.error();
    for (const char* step : kSteps) {
      if (Status s = scratch->exec(step); !s.ok()) return s.error();
    }
    return tables_of(*scratch);
  }();
  return tables;
}

// After the migration, before anything reads or repairs the file: each table and column of the
// current schema is there. The finding names what is missing ("missing table delivery_times;
// missing column events.receipt"); tables and columns of others sharing the file are no concern.
Status check_tables(Database& db) {
  const core::Result<Tables>& expected = current_tables();
  if (!expected.ok()) return expected.error();
  auto found = tables_of(db);
  if (!found.ok()) return found.error();
  std::string missing;
  auto add = [&](const std::string& what) {
    if (!missing.empty()) missing += "; ";
    missing += what;
  };
  for (const auto& [table, columns] : *expected) {
    const auto have = found->find(table);
    if (have == found->end()) {
      add("missing table " + table);
      continue;
    }
    const std::set<std::string> present(have->second.begin(), have->second.end());
    for (const std::string& column : columns) {
      if (!present.contains(column)) add("missing column " + table + "." + column);
    }
  }
  if (missing.empty()) return {};
  return Error(kJournalIncomplete, Error(missing));
}

}  // namespace

std::int64_t now_unix_ms(const core::Clock& clock) {
  return std::max<std::int64_t>(0, clock.wall_ms());
}

core::Result<Connection> open(const std::string& path, const core::Clock& clock) {
  auto opened = Database::open(path, kBusyTimeoutMs);
  if (!opened.ok()) return opened.error();
  Database db = std::move(opened).value();
  // A connection's page cache stays at 1 MiB (SQLite's default is 2 MiB): the program holds
  // several connections for a whole evening, and a journal that grows would fill each of them.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON",
                             "PRAGMA cache_size=-1024"}) {
    if (Status s = db.exec(pragma); !s.ok()) return s.error();
  }
  if (Status s = migrate(db); !s.ok()) return s.error();
  if (Status s = check_tables(db); !s.ok()) return s.error();
  Transaction tx(db);
  if (!tx.begun().ok()) return tx.begun().error();
  if (Status s = db.exec(kRepairs); !s.ok()) return s.error();
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return Connection(std::move(db), clock);
}

}  // namespace orv::journal
