#include <thread>

#include "core/files.h"
#include "journal/recording.h"
#include "journal/start_check.h"
#include "journal_fixture.h"
#include "support/temp_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orv::journal::testing {
namespace {

class JournalOpen : public JournalFile {
 protected:
  std::string schema() {
    auto stmt = journal().db().prepare(
        "SELECT group_concat(type || ' ' || name, ', ') FROM "
        "(SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name)");
    EXPECT_TRUE(*stmt->step());
    return stmt->text(0);
  }
  std::string plan(const std::string& sql) {
    auto stmt = journal().db().prepare("EXPLAIN QUERY PLAN " + sql);
    std::string out;
    while (*stmt->step()) out += stmt->text(3) + "; ";
    return out;
  }
};

TEST_F(JournalOpen, NewFileGetsEveryTableAndIndexAndReopeningChangesNothing) {
  const std::string expected =
      "table delivery_times, index deferred_waiting, table deferred_rounds, index "
      "boundary_waiting, table events, index events_board_kind, index events_capture_identity, "
      "index events_pending, index events_review_open, index events_undelivered, table "
      "quarantined_bodies, table round_boundaries, table transport_ack_details, table transport_audit, index "
      "transport_audit_owner";
  auto sorted = [](std::string s) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at != std::string::npos;) {
      std::size_t next = s.find(", ", at);
      parts.push_back(s.substr(at, next == std::string::npos ? next : next - at));
      at = next == std::string::npos ? next : next + 2;
    }
    std::sort(parts.begin(), parts.end());
    return parts;
  };
  EXPECT_EQ(sorted(schema()), sorted(expected));
  EXPECT_EQ(count("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count("PRAGMA synchronous"), 2);  // FULL

  const std::string before = schema();
  journal_.reset();
  journal_.emplace(open_journal());
  EXPECT_EQ(schema(), before);
}

TEST_F(JournalOpen, MigratesAnOlderFileAndRefusesANewerOne) {
  // A file of the first schema step: without the index of undelivered events.
  exec("DROP INDEX events_undelivered; DROP TABLE quarantined_bodies; PRAGMA user_version=1");
  ASSERT_TRUE(record_event(journal(), throw_event("d1")).ok());
  journal_.reset();
  journal_.emplace(open_journal());
  EXPECT_EQ(count("PRAGMA user_version"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='events_undelivered'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='quarantined_bodies'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM events"), 1);

  exec("PRAGMA user_version=4");
  auto newer = open(path_, clock_);
  ASSERT_FALSE(newer.ok());
  EXPECT_EQ(newer.error().text(), kJournalNewer);
  EXPECT_EQ(newer.error().full(), std::string(kJournalNewer) + ": journal schema version 4 is newer than this program's 3");
}

TEST_F(JournalOpen, PendingEventsAreFoundWithoutScanningTheJournal) {
  const std::string outbox = plan("SELECT count(*) FROM events WHERE receipt IS NULL");
  EXPECT_NE(outbox.find("SEARCH events USING COVERING INDEX events_undelivered"), std::string::npos)
      << outbox;
  const std::string batch = plan(
      "SELECT body FROM events WHERE owner='o' AND board='b' AND receipt IS NULL AND kind LIKE "
      "'orv.%' ORDER BY rowid LIMIT 4");
  EXPECT_NE(batch.find("SEARCH events USING INDEX"), std::string::npos) << batch;
  EXPECT_EQ(batch.find("TEMP B-TREE"), std::string::npos) << batch;
}

TEST_F(JournalOpen, RepairsRunAtEveryOpen) {
  const Event pending_local = local_event("l1");
  const Event with_id = finished_takeout("takeout:a");
  Event without_id = finished_takeout("takeout:b");
  without_id.payload.erase("transportId");
  const Event acknowledged = finished_takeout("takeout:c");
  const Event started =
      delivered("orv.takeout", "takeout:d", 1, "g-7", nullptr, Json{{"event", "started"}});
  const Event kept = finished_takeout("takeout:e");
  const Event other_pending = throw_event("d1");
  // Rows as an earlier program may have left them: straight into the tables.
  auto insert = [&](const Event& e, const char* receipt) {
    auto stmt = journal().db().prepare(
        "INSERT INTO events(owner,board,session,dart_id,revision,kind,body,receipt) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
    detail::bind_identity(*stmt, e);
    stmt->bind(7, write_event_body(e));
    if (receipt != nullptr) stmt->bind(8, receipt);
    ASSERT_TRUE(stmt->run().ok());
  };
  insert(pending_local, nullptr);
  insert(other_pending, nullptr);
  insert(with_id, nullptr);
  insert(without_id, nullptr);
  insert(acknowledged, "applied");
  insert(started, nullptr);
  insert(kept, nullptr);
  exec(
      "INSERT INTO round_boundaries(key,owner,board,body,context_ready) VALUES('t:takeout:e:2:"
      "orv.takeout','user-42','board-1','{}',1)");

  journal_.reset();
  journal_.emplace(open_journal());
  EXPECT_EQ(receipt(pending_local), "local");
  EXPECT_EQ(receipt(other_pending), "NULL");
  struct Case {
    const char* key;
    std::int64_t rows;
    std::int64_t ready;
  };
  const Case cases[] = {
      {"t:takeout:a:2:orv.takeout", 1, 0},  // rebuilt
      {"t:takeout:c:2:orv.takeout", 0, 0},  // acknowledged already
      {"t:takeout:d:1:orv.takeout", 0, 0},  // not finished
      {"t:takeout:e:2:orv.takeout", 1, 1},  // existing boundary keeps its state
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM round_boundaries WHERE key='") + c.key + "'"),
              c.rows)
        << c.key;
    if (c.rows > 0) {
      EXPECT_EQ(count(std::string("SELECT context_ready FROM round_boundaries WHERE key='") +
                      c.key + "'"),
                c.ready)
          << c.key;
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries"), 2);  // none without a transportId
}

TEST_F(JournalOpen, AWriterWaitsForALockHeldBriefly) {
  Connection other = open_journal();
  ASSERT_TRUE(other.db().exec("BEGIN IMMEDIATE").ok());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(other.db().exec("COMMIT").ok());
  });
  auto recorded = record_event(journal(), throw_event("d1"));
  release.join();
  ASSERT_TRUE(recorded.ok()) << recorded.error().text();
  EXPECT_TRUE(*recorded);
}

TEST_F(JournalOpen, OpeningAFolderFails) {
  auto opened = open(dir_.string(), clock_);
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().text().empty());
}

}  // namespace
}  // namespace orv::journal::testing

namespace orv::journal::testing {
namespace {

namespace fs = std::filesystem;

// Regression: the journal, its -wal and -shm took their mode from the umask alone (0644 under
// the usual 022). A new journal is 0600 and SQLite gives its companions the file's mode; it is
// made whole under a temporary name, so no crash leaves an empty events.sqlite behind.
TEST(JournalStart, ANewJournalIsWholeAndTheUsersAlone) {
  orv::testing::TempFolder dir("orv-journal-start");
  const fs::path file = dir.path() / "events.sqlite";
  const mode_t before = ::umask(022);
  const core::Status prepared = prepare_for_start(file);
  core::Result<Connection> journal = open(file.string());
  const bool recorded = journal.ok() && record_event(*journal, throw_event("d1")).ok();
  ::umask(before);
  ASSERT_TRUE(prepared.ok()) << prepared.error().full();
  ASSERT_TRUE(recorded);
  for (const char* name : {"events.sqlite", "events.sqlite-wal", "events.sqlite-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"events.sqlite", "events.sqlite-shm", "events.sqlite-wal"}));
  EXPECT_TRUE(check_pages(*journal).ok());
  // An existing journal is left as it is.
  EXPECT_TRUE(prepare_for_start(file).ok());
}

// The page check reads every table of the file, not only the journal's own.
TEST(JournalStart, ThePageCheckFindsGarbledPagesOfAnyTable) {
  orv::testing::TempFolder dir("orv-journal-start");
  const fs::path file = dir.path() / "events.sqlite";
  std::int64_t root = 0;
  {
    auto journal = open(file.string());
    ASSERT_TRUE(journal.ok());
    ASSERT_TRUE(journal->db().exec("CREATE TABLE other(owner TEXT NOT NULL, id TEXT NOT NULL, body TEXT, "
                                   "PRIMARY KEY(owner, id))").ok());
    for (int i = 0; i < 120; ++i) {
      ASSERT_TRUE(journal->db().exec("INSERT INTO other VALUES('42','c" + std::to_string(i) + "','" +
                                     std::string(300, 'z') + "')").ok());
    }
    EXPECT_TRUE(check_pages(*journal).ok());
    auto stmt = journal->db().prepare("SELECT rootpage FROM sqlite_master WHERE name='other'");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    root = stmt->int64(0);
    stmt->reset();
    ASSERT_TRUE(journal->db().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  }
  std::FILE* f = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  const std::string garbage(4096, '\x5a');
  ASSERT_EQ(std::fseek(f, static_cast<long>((root - 1) * 4096), SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(garbage.data(), 1, garbage.size(), f), garbage.size());
  std::fclose(f);
  auto journal = open(file.string());
  ASSERT_TRUE(journal.ok()) << journal.error().full();
  const core::Status checked = check_pages(*journal);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().text(), kJournalPagesDamaged);
  EXPECT_NE(checked.error().full().find("Page " + std::to_string(root)), std::string::npos) << checked.error().full();
}

// Regression: a journal without its delivery_times table (or another table or column the program
// reads only later) opened without a word; the start then hung with "no such table:
// delivery_times" in the log. Every table and every column of a new journal is taken away in
// turn from a journal with a row in each table: the open refuses it, names what is missing, and
// leaves the file as it was.
TEST(JournalStart, AJournalLackingAnyTableOrColumnOfTheSchemaIsRefusedAndKept) {
  orv::testing::TempFolder dir("orv-journal-start");
  const fs::path file = dir.path() / "events.sqlite";
  // Every table of a new journal with its columns, and with the indexes on it.
  struct Table {
    std::string name;
    std::vector<std::string> columns;
  };
  std::vector<Table> tables;
  auto rows_of = [](Connection& journal, const std::string& sql) {
    std::vector<std::string> rows;
    auto stmt = journal.db().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (stmt.ok() && *stmt->step()) rows.push_back(stmt->text(0));
    return rows;
  };
  {
    auto journal = open(file.string());
    ASSERT_TRUE(journal.ok()) << journal.error().full();
    for (const std::string& name :
         rows_of(*journal, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%' ORDER BY name")) {
      tables.push_back({name, rows_of(*journal, "SELECT name FROM pragma_table_info('" + name + "') ORDER BY cid")});
    }
  }
  fs::remove(file);
  auto names = [&] {
    std::vector<std::string> all;
    for (const Table& t : tables) {
      all.push_back(t.name);
      for (const std::string& c : t.columns) all.push_back(t.name + "." + c);
    }
    return all;
  }();
  // The schema as it is today, so that the loop below cannot pass over an empty list.
  for (const char* known : {"events", "events.receipt", "delivery_times", "delivery_times.ack_ms", "deferred_rounds.status",
                            "round_boundaries.context_ready", "transport_ack_details", "transport_audit.created_ms",
                            "quarantined_bodies.source_key"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), known), names.end()) << known;
  }

  struct Case {
    std::string table;
    std::string column;  // empty: the whole table is dropped
  };
  std::vector<Case> cases;
  for (const Table& t : tables) {
    cases.push_back({t.name, ""});
    for (const std::string& c : t.columns) cases.push_back({t.name, c});
  }
  for (const Case& c : cases) {
    const std::string missing = c.column.empty() ? "missing table " + c.table : "missing column " + c.table + "." + c.column;
    SCOPED_TRACE(missing);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    {
      auto journal = open(file.string());
      ASSERT_TRUE(journal.ok()) << journal.error().full();
      // A row in every table: the value 1 fits each column's type and constraint.
      for (const Table& t : tables) {
        std::string values;
        for (std::size_t i = 0; i < t.columns.size(); ++i) values += i == 0 ? "1" : ", 1";
        ASSERT_TRUE(journal->db().exec("INSERT INTO " + t.name + " VALUES(" + values + ")").ok())
            << t.name << ": " << journal->db().last_error();
      }
      std::string change = "DROP TABLE " + c.table;
      if (!c.column.empty()) {
        // SQLite drops no column of a key or an index: the table is made again without it.
        std::string kept;
        for (const Table& t : tables) {
          if (t.name != c.table) continue;
          for (const std::string& column : t.columns) {
            if (column != c.column) kept += (kept.empty() ? "" : ", ") + column;
          }
        }
        change = "CREATE TABLE rebuilt AS SELECT " + kept + " FROM " + c.table + "; DROP TABLE " + c.table +
                 "; ALTER TABLE rebuilt RENAME TO " + c.table;
      }
      ASSERT_TRUE(journal->db().exec(change).ok()) << change << ": " << journal->db().last_error();
      ASSERT_TRUE(journal->db().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    }
    const auto before = core::read_file(file, 64u << 20);
    ASSERT_TRUE(before.ok());

    ASSERT_TRUE(prepare_for_start(file).ok());
    auto refused = open(file.string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), kJournalIncomplete);
    EXPECT_EQ(refused.error().full(), std::string(kJournalIncomplete) + ": " + missing);
    EXPECT_TRUE(*core::read_file(file, 64u << 20) == *before) << "the file stays as it was";
    // Not made good on a later try either.
    auto again = open(file.string());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().full(), std::string(kJournalIncomplete) + ": " + missing);
  }
  EXPECT_GE(cases.size(), 50u);
}

// The log's header is whole as SQLite writes it; any byte changed is found.
TEST(JournalStart, ALogHeaderWithAnyByteChangedIsNotWhole) {
  orv::testing::TempFolder dir("orv-journal-start");
  const fs::path file = dir.path() / "events.sqlite";
  auto journal = open(file.string());
  ASSERT_TRUE(journal.ok());
  ASSERT_TRUE(record_event(*journal, throw_event("d1")).ok());
  const auto log = core::read_file(file.string() + "-wal", 64u << 20);
  ASSERT_TRUE(log.ok());
  ASSERT_GE(log->size(), 32u);
  unsigned char header[32];
  std::memcpy(header, log->data(), sizeof header);
  EXPECT_TRUE(log_header_whole(header));
  for (std::size_t at = 0; at < sizeof header; ++at) {
    unsigned char changed[32];
    std::memcpy(changed, header, sizeof header);
    changed[at] ^= 0x10;
    EXPECT_FALSE(log_header_whole(changed)) << "byte " << at;
  }
}

}  // namespace
}  // namespace orv::journal::testing
