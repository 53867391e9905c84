/*
 * Runs the SQLite wrapper against real database files, since locking between connections is part
 * of what it checks. Connections that a test opens through the fixture share one file and its
 * table t. A Transaction starts in its constructor, keeps the outcome in begun(), and undoes its
 * work on destruction unless it was committed. The later tests hold a write transaction on one
 * connection and watch whether a second one waits, times out or goes ahead.
 */
#include "core/sqlite.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace orv::core::sqlite {
namespace {

namespace fs = std::filesystem;

class SqliteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orv-sqlite-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = (dir_ / "t.sqlite").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  Database open_db(int busy_ms = 3000) {
    auto db = Database::open(path_, busy_ms);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().text());
    // A test may call this twice for one file, so the table is created only if absent and the rows
    // already there stay.
    EXPECT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(k TEXT PRIMARY KEY, v)").ok());
    return std::move(db).value();
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(SqliteFile, ValuesRoundTripThroughCachedStatements) {
  Database db = open_db();
  auto insert = db.cached("INSERT INTO t(k, v) VALUES (?, ?)");
  ASSERT_TRUE(insert.ok());
  // "Grüße" takes 7 bytes in UTF-8, so a length of 8 takes in the NUL and leaves out the x. The
  // text comes back equal only if it is bound and read by length instead of up to the first NUL.
  const Value values[] = {nullptr, std::int64_t{-5}, 2.5, std::string("Grüße\0x", 8)};
  for (int i = 0; i < 4; ++i) {
    auto stmt = db.cached("INSERT INTO t(k, v) VALUES (?, ?)");
    ASSERT_TRUE((*stmt)->bind(1, std::to_string(i)).bind(2, values[i]).run().ok());
  }
  // Text order of the keys matches insertion order only up to ten rows: "10" would sort before
  // "2".
  auto select = db.cached("SELECT v FROM t ORDER BY k");
  std::vector<Value> got;
  while (true) {
    auto row = (*select)->step();
    ASSERT_TRUE(row.ok());
    if (!*row) break;
    got.push_back((*select)->value(0));
  }
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], values[i]) << i;
}

TEST_F(SqliteFile, ErrorsCarrySqlitesMessage) {
  Database db = open_db();
  auto bad = db.prepare("SELEC nothing");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text().find("syntax error"), std::string::npos);
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1)").ok());
  auto dup = db.prepare("INSERT INTO t VALUES ('a', 2)");
  Status failed = dup->run();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text().find("UNIQUE"), std::string::npos);
}

TEST_F(SqliteFile, TransactionRollsBackUnlessCommitted) {
  Database db = open_db();
  {
    // No commit() here: the destructor at the closing brace has to roll the insert back before the
    // next transaction begins on the same connection.
    Transaction tx(db);
    ASSERT_TRUE(tx.begun().ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('gone', 1)").ok());
  }
  {
    Transaction tx(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('kept', 1)").ok());
    ASSERT_TRUE(tx.commit().ok());
  }
  auto count = db.prepare("SELECT group_concat(k) FROM t");
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->text(0), "kept");
}

TEST_F(SqliteFile, ImmediateTransactionWaitsForAnotherWriterInsteadOfFailing) {
  Database first = open_db();
  Database second = open_db(30000);
  Transaction held(first);
  ASSERT_TRUE(held.begun().ok());
  ASSERT_TRUE(first.exec("INSERT INTO t VALUES ('first', 1)").ok());
  std::atomic<bool> second_begun{false};
  std::thread other([&] {
    Transaction tx(second);
    second_begun = tx.begun().ok();
    if (second_begun) {
      // Under BEGIN IMMEDIATE the write lock is taken up front, so this insert cannot fail
      // with a busy error after reading.
      EXPECT_TRUE(second.exec("INSERT INTO t VALUES ('second', 2)").ok());
      EXPECT_TRUE(tx.commit().ok());
    }
  });
  // Commit before the join: the other thread may be waiting for this lock, and joining first would
  // block until its 30 s ran out.
  ASSERT_TRUE(held.commit().ok());
  other.join();
  EXPECT_TRUE(second_begun);
  auto count = first.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->int64(0), 2);
}

TEST_F(SqliteFile, BusyTimeoutEndsWithABusyError) {
  Database first = open_db();
  Database second = open_db(1);
  Transaction held(first);
  ASSERT_TRUE(held.begun().ok());
  // With 1 ms of patience the begin fails while held is open. The object still exists and keeps
  // its error, and commit() has to fail too, as no transaction was started.
  Transaction blocked(second);
  ASSERT_FALSE(blocked.begun().ok());
  EXPECT_NE(blocked.begun().error().text().find("locked"), std::string::npos);
  EXPECT_FALSE(blocked.commit().ok());
}

TEST_F(SqliteFile, AWriterThatCommitsBackToBackDoesNotStarveAnother) {
  // A writer that commits back to back, each transaction holding the lock for 2 ms (a slow disk):
  // SQLite's lock is free only between its transactions, which another connection polling for it
  // hardly ever hits. With turns the other writer is next as soon as the current one commits.
  Database busy = open_db();
  Database other = open_db(1000);
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread hog([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < give_up) {
      Transaction tx(busy);
      ASSERT_TRUE(tx.begun().ok());
      ASSERT_TRUE(busy.exec("INSERT OR REPLACE INTO t VALUES ('hog', 1)").ok());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_TRUE(tx.commit().ok());
      ++rounds;
    }
  });
  while (rounds < 3) std::this_thread::yield();
  {
    // done is set only after this block, so the begin has to succeed within its 1000 ms while the
    // hog is still competing for the lock.
    Transaction tx(other);
    EXPECT_TRUE(tx.begun().ok()) << tx.begun().error().text();
    if (tx.begun().ok()) {
      EXPECT_TRUE(other.exec("INSERT INTO t VALUES ('other', 2)").ok());
      EXPECT_TRUE(tx.commit().ok());
    }
  }
  done = true;
  hog.join();
}

TEST_F(SqliteFile, TurnsBelongToOneFile) {
  Database first = open_db();
  Transaction held(first);
  ASSERT_TRUE(held.begun().ok());
  auto elsewhere = Database::open((dir_ / "other.sqlite").string(), 1);
  ASSERT_TRUE(elsewhere.ok());
  // A second connection to the first file would time out here after 1 ms, as held is still open; a
  // different file must not wait for that turn.
  Transaction tx(*elsewhere);
  EXPECT_TRUE(tx.begun().ok());
}

}  // namespace
}  // namespace orv::core::sqlite
