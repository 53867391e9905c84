/*
 * Runs the recognition inbox against a real SQLite file in a temporary folder. A packet goes in
 * through store_result, comes back through pending while its consumed column is 0, and leaves that
 * list through consume, which sets 1 and prunes, or through pending itself, which sets 2 on rows
 * it cannot use. Raw SQL on the same connection checks the stored columns and plants rows or
 * triggers that the inbox functions would not produce. The last tests cover what happens when the
 * file is damaged, a store is refused, or a packet was spilled beside the database.
 */
#include "recognition_inbox/recognition_inbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

namespace orv::recognition_inbox {
namespace {

namespace fs = std::filesystem;
using core::sqlite::Database;

// Each test gets its own folder, so the database, its WAL files and any spill files disappear
// together and cannot be picked up by another test's open.
class InboxFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array
    // and not a string literal.
    char pattern[] = "/tmp/orv-inbox-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ / "events.sqlite";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Also used to open the same path again within a test: the first call creates the table, later
  // ones find the rows already there.
  Database open_inbox() {
    auto db = open(path_);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().full());
    return std::move(db).value();
  }
  // Gives the first column of the first row as text, so numbers are compared as strings, such as
  // "32".
  static std::string query_text(Database& db, const std::string& sql) {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.ok());
    auto row = statement->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return statement->text(0);
  }
  fs::path dir_;
  fs::path path_;
};

// The run has to be a string for pending to hand a row out; a scope without one is set aside.
const Json kScope = {{"run", "r1"}, {"binding", nullptr}, {"local_test", false}};

// The event number marks a packet, so a test can recognise it after the round trip through the
// database.
Json candidate(int event) {
  return {{"status", "DETECTION"}, {"result", {{"status", "DART_CANDIDATE"}, {"event", event}, {"round", 1}}}};
}

TEST_F(InboxFile, OpenCreatesTheTableWithTheJournalsPragmasAndIsRepeatable) {
  {
    // The block closes this connection before the second open, which then has to accept an
    // existing table and keep its row.
    Database db = open_inbox();
    EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_text(db, "PRAGMA synchronous"), "2");  // FULL
    EXPECT_EQ(query_text(db, "PRAGMA foreign_keys"), "1");
    // The schema is compared as text, so even a change of spacing in the CREATE statement fails
    // here.
    EXPECT_EQ(query_text(db, "SELECT sql FROM sqlite_master WHERE name='recognition_inbox'"),
              "CREATE TABLE recognition_inbox(id TEXT PRIMARY KEY,scope TEXT NOT NULL,body TEXT NOT NULL,"
              "consumed INTEGER NOT NULL DEFAULT 0)");
    // SQLite makes an index of its own for the TEXT primary key and records it with a null sql;
    // the condition leaves that one out.
    EXPECT_EQ(query_text(db, "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='recognition_inbox' "
                             "AND sql IS NOT NULL"),
              "recognition_inbox_pending");
    Json packet = candidate(1);
    ASSERT_TRUE(store_result(db, kScope, packet).ok());
  }
  Database again = open_inbox();
  auto listed = pending(again);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->packets.size(), 1u);
}

TEST_F(InboxFile, StoredBodyCarriesThePacketIdAndThePacketGetsItsStoreFacts) {
  Database db = open_inbox();
  Json packet = candidate(1);
  // A timing entry that is there beforehand shows that the store adds its own key next to it and
  // does not replace the object.
  packet["result"]["runtime_timing"] = {{"motion_to_result_ms", 12}};
  ASSERT_TRUE(store_result(db, kScope, packet).ok());

  const Json& inbox = packet["recognition_inbox"];
  const std::string id = inbox["id"];
  // A UUID in text form has 36 characters. Index 14 follows 8 digits, a dash, 4 digits and a dash,
  // and holds the version, here 4.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(inbox["scope"], kScope);
  EXPECT_TRUE(inbox["persist_ms"].is_number_float());
  EXPECT_EQ(packet["result"]["recognition_packet_id"], id);
  EXPECT_EQ(packet["result"]["runtime_timing"]["durable_inbox_ms"], inbox["persist_ms"]);
  EXPECT_EQ(packet["result"]["runtime_timing"]["motion_to_result_ms"], 12);

  auto listed = pending(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->packets.size(), 1u);
  const PendingPacket& row = listed->packets[0];
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.scope, kScope);
  // Built afresh, because store_result has already changed packet. The row holds the packet id but
  // not the store's duration, which exists only once the write is done.
  Json expected_body = candidate(1);
  expected_body["result"]["runtime_timing"] = {{"motion_to_result_ms", 12}};
  expected_body["result"]["recognition_packet_id"] = id;
  EXPECT_EQ(row.body, expected_body);  // neither recognition_inbox nor durable_inbox_ms
}

TEST_F(InboxFile, PacketWithoutAResultObjectIsStoredUnchanged) {
  Database db = open_inbox();
  // One packet has no result and the other has a string there, so neither offers an object to put
  // the packet id into.
  for (Json packet : {Json{{"status", "DETECTION"}, {"hand_confirmed", true}},
                      Json{{"status", "DETECTION"}, {"result", "text"}}}) {
    const Json original = packet;
    ASSERT_TRUE(store_result(db, kScope, packet).ok());
    Json without = packet;
    without.erase("recognition_inbox");
    EXPECT_EQ(without, original);
  }
  auto listed = pending(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->packets.size(), 2u);
  EXPECT_EQ(listed->packets[0].body, Json({{"status", "DETECTION"}, {"hand_confirmed", true}}));
}

TEST_F(InboxFile, ConsumeKeepsTheNewest32ConsumedRowsAndEveryPendingOne) {
  Database db = open_inbox();
  std::vector<std::string> ids;
  for (int i = 0; i < 45; ++i) {
    Json packet = candidate(i);
    ASSERT_TRUE(store_result(db, kScope, packet).ok());
    ids.push_back(packet["recognition_inbox"]["id"]);
  }
  // Of the 45 packets, events 0 to 39 are consumed and 40 to 44 stay pending. Keeping 32 consumed
  // rows removes events 0 to 7, so the lowest one left is 8.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(consume(db, ids[i]).ok());
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM recognition_inbox WHERE consumed=1"), "32");
  EXPECT_EQ(query_text(db, "SELECT min(json_extract(body,'$.result.event')) FROM recognition_inbox WHERE consumed=1"),
            "8");
  auto listed = pending(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->packets.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(listed->packets[i].id, ids[40 + i]);
  // An unknown id is no error and still prunes.
  ASSERT_TRUE(db.exec("UPDATE recognition_inbox SET consumed=1 WHERE json_extract(body,'$.result.event')=40").ok());
  // The direct update made event 40 the 33rd consumed row without pruning; this call matches no
  // row, yet brings the count back to 32.
  ASSERT_TRUE(consume(db, "no-such-id").ok());
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM recognition_inbox WHERE consumed=1"), "32");
}

TEST_F(InboxFile, PendingComesInStoringOrderWhateverTheIds) {
  Database db = open_inbox();
  // The ids are neither ascending nor descending, so sorting by id in either direction would give
  // a different order from the inserts.
  const char* ids[] = {"ffffffff-0000-4000-8000-000000000000", "00000000-0000-4000-8000-000000000000",
                       "77777777-0000-4000-8000-000000000000"};
  for (int i = 0; i < 3; ++i) {
    // Inserted by hand because store_result picks the id itself; consumed is left to its default
    // of 0, which makes the rows pending.
    auto insert = db.prepare("INSERT INTO recognition_inbox(id,scope,body) VALUES(?1,'{\"run\":\"r1\"}',?2)");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(insert->bind(1, ids[i]).bind(2, candidate(i).dump()).run().ok());
  }
  auto listed = pending(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->packets.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(listed->packets[i].id, ids[i]);
}

// An unreadable row used to fail every pending list, and with it every later service start.
TEST_F(InboxFile, UnreadableRowIsSetAsideOnceAndNoLongerBlocksThePendingList) {
  Database db = open_inbox();
  // One good packet goes in before the bad rows and one after, so the list must carry on past
  // them.
  Json first = candidate(1);
  ASSERT_TRUE(store_result(db, kScope, first).ok());
  // The first row has cut-off JSON as its body and a scope without a run, and is reported for its
  // body. The second has a valid body and a scope that is not JSON.
  ASSERT_TRUE(db.exec("INSERT INTO recognition_inbox(id,scope,body) VALUES('bad-body','{}','{\"status\":'),"
                      "('bad-scope','nope','{}')").ok());
  Json last = candidate(2);
  ASSERT_TRUE(store_result(db, kScope, last).ok());

  auto listed = pending(db);
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  ASSERT_EQ(listed->packets.size(), 2u);
  EXPECT_EQ(listed->packets[0].body["result"]["event"], 1);
  EXPECT_EQ(listed->packets[1].body["result"]["event"], 2);
  ASSERT_EQ(listed->set_aside.size(), 2u);
  EXPECT_EQ(listed->set_aside[0].id, "bad-body");
  // rfind from position 0 is a starts-with test; the parser's own wording after the prefix is left
  // open.
  EXPECT_EQ(listed->set_aside[0].error.rfind("body: ", 0), 0u) << listed->set_aside[0].error;
  EXPECT_EQ(listed->set_aside[1].id, "bad-scope");
  EXPECT_EQ(listed->set_aside[1].error.rfind("scope: ", 0), 0u);

  // Kept for diagnosis, out of the pending list, never pruned with the consumed rows.
  EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM recognition_inbox WHERE consumed=2"), "bad-body,bad-scope");
  ASSERT_TRUE(consume(db, listed->packets[0].id).ok());
  // One of the two good packets is consumed by now, and the bad rows are not reported a second
  // time.
  auto again = pending(db);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->packets.size(), 1u);
  EXPECT_TRUE(again->set_aside.empty());
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM recognition_inbox WHERE consumed=2"), "2");
}

// A scope that is JSON but names no run used to reach the replay, which then failed every start.
TEST_F(InboxFile, RowWhoseScopeNamesNoRunIsSetAsideWithTheScopesOwner) {
  Database db = open_inbox();
  // Three scopes that parse as JSON but give no usable run: an object without the key, a run that
  // is a number, and an array.
  ASSERT_TRUE(db.exec("INSERT INTO recognition_inbox(id,scope,body) VALUES"
                      "('no-run','{\"binding\":{\"owner\":\"user-9\",\"board\":\"b\"}}','{}'),"
                      "('number-run','{\"run\":3}','{}'),('array-scope','[]','{}')").ok());
  Json kept = candidate(1);
  ASSERT_TRUE(store_result(db, kScope, kept).ok());
  auto listed = pending(db);
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  ASSERT_EQ(listed->packets.size(), 1u);
  EXPECT_EQ(listed->packets[0].scope["run"], "r1");
  ASSERT_EQ(listed->set_aside.size(), 3u);
  // The owner comes from the scope's binding, so it is filled only for the first row and empty for
  // the other two.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"no-run", "user-9"}, {"number-run", ""}, {"array-scope", ""}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(listed->set_aside[i].id, expected[i].first);
    EXPECT_EQ(listed->set_aside[i].error, "scope: INBOX_ORIGINAL_RUN_MISSING");
    EXPECT_EQ(listed->set_aside[i].owner, expected[i].second);
  }
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM recognition_inbox WHERE consumed=2"), "3");
}

// A damaged inbox page used to surface only when the first dart was stored.
TEST_F(InboxFile, OpenReportsADamagedInboxTableClearly) {
  {
    Database db = open_inbox();
    // The padding alone comes to 200 times 400, or 80,000 bytes, which spreads the table over many
    // pages and turns its root into an interior page.
    for (int i = 0; i < 200; ++i) {
      Json packet = candidate(i);
      packet["result"]["padding"] = std::string(400, 'x');
      ASSERT_TRUE(store_result(db, kScope, packet).ok());
    }
    // Moves the rows from the WAL into the main file. Otherwise the pages overwritten below might
    // not be the ones SQLite reads.
    ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  }
  // Overwrite one leaf page of the inbox table in the middle of the file.
  std::int64_t root = 0;
  {
    // Closed again before the file is written to directly, so no open connection holds cached
    // pages.
    Database db = open_inbox();
    root = std::stoll(query_text(db, "SELECT rootpage FROM sqlite_master WHERE name='recognition_inbox'"));
  }
  const auto size = fs::file_size(path_);
  // Makes sure the file is long enough for the overwritten pages to lie inside it and not extend
  // it.
  ASSERT_GT(size, 20u * 4096u);
  {
    std::FILE* file = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    const std::string garbage(4096, '\x5a');
    // The root page is an interior page once the table has grown; damage it and a leaf after it.
    for (std::int64_t page : {root, root + 5}) {
      // SQLite numbers pages from 1, so page 2 begins at byte 4096.
      ASSERT_EQ(std::fseek(file, static_cast<long>((page - 1) * 4096), SEEK_SET), 0);
      ASSERT_EQ(std::fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
    }
    std::fclose(file);
  }
  // Calls open directly, since open_inbox would count the expected error as a test failure.
  auto reopened = open(path_);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().text(), "recognition inbox damaged") << reopened.error().full();
}

TEST_F(InboxFile, StoreFailureLeavesNoRowAndReturnsSqlitesError) {
  Database db = open_inbox();
  // The trigger aborts every insert, and its message becomes SQLite's error text, which
  // store_result must pass on unaltered.
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON recognition_inbox "
                      "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END").ok());
  Json packet = candidate(1);
  core::Status stored = store_result(db, kScope, packet);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().full(), "disk on fire");
  // After a refused store the packet must not claim an inbox entry or a store time.
  EXPECT_FALSE(packet.contains("recognition_inbox"));
  EXPECT_FALSE(packet["result"].contains("runtime_timing"));
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM recognition_inbox"), "0");
}

TEST_F(InboxFile, SpilledPacketIsTakenInByTheNextOpen) {
  Json packet = candidate(7);
  // No database exists yet at this point: spill needs only the path, and writes its file into the
  // same folder.
  auto spilled = spill(path_, kScope, packet);
  ASSERT_TRUE(spilled.ok()) << spilled.error().full();
  EXPECT_EQ(spilled->parent_path(), dir_);
  // The file name starts with the database's own name, which sets it apart from the spill of
  // other.sqlite below.
  EXPECT_EQ(spilled->filename().string().rfind("events.sqlite.inbox-spill-", 0), 0u);
  // Another journal's spill file in the same folder stays where it is.
  auto foreign = spill(dir_ / "other.sqlite", kScope, candidate(8));
  ASSERT_TRUE(foreign.ok());

  Database db = open_inbox();
  // The spill file is gone once its packet is in the table, so a further open cannot take it in
  // twice.
  EXPECT_FALSE(fs::exists(*spilled));
  EXPECT_TRUE(fs::exists(*foreign));
  auto listed = pending(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->packets.size(), 1u);
  EXPECT_EQ(listed->packets[0].scope, kScope);
  EXPECT_EQ(listed->packets[0].body["result"]["event"], 7);
  // A packet that came by way of a spill keeps the same rule as a stored one: the id in its body
  // is the id of its row.
  EXPECT_EQ(listed->packets[0].body["result"]["recognition_packet_id"], listed->packets[0].id);
}

}  // namespace
}  // namespace orv::recognition_inbox
