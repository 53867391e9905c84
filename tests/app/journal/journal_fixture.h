// A journal on a real file in a fresh temporary folder, a manual clock, and builders of the
// events the service and the cloud write.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "delivery/envelope.h"
#include "journal/journal.h"
#include "journal/records.h"
#include "journal/statements.h"

namespace orv::journal::testing {

namespace fs = std::filesystem;
using core::sqlite::Value;

// Defaults shared by the event builders and the tests' queries. A test that needs data of another
// account or board changes these members on the finished event.
inline constexpr const char* kOwner = "user-42";
inline constexpr const char* kBoard = "board-1";

// A delivered event of `kind` bound to `game` and `turn`, its envelope carrying `data`.
inline Event delivered(std::string kind, std::string dart_id, std::uint64_t revision,
                       const Json& game, const Json& turn, Json data = Json::object(),
                       std::string owner = kOwner, std::string board = kBoard) {
  // The game goes in twice: as a JSON value in the envelope and as JSON text in the event's
  // session. The string g-7 therefore becomes a session with its quotes included, and SQL in the
  // tests has to compare with "g-7" in quotes.
  delivery::TransportEnvelope envelope;
  envelope.kind = kind;
  envelope.ts = 1'700'000'000'000;
  envelope.data = std::move(data);
  envelope.turn_id = turn;
  // For dart d1 at revision 1 a throw gets t:d1:1:orv.throw. Tests rely on this form, since
  // boundaries are stored under the transport id.
  envelope.transport_id = "t:" + dart_id + ":" + std::to_string(revision) + ":" + kind;
  envelope.game_session_id = game;
  return Event{std::move(owner), std::move(board), json_text(game),   std::move(dart_id),
               revision,         std::move(kind),  envelope.to_json()};
}

// The default game and turn equal those of finished_takeout(), so a throw and a takeout built with
// the defaults belong to the same visit.
inline Event throw_event(std::string dart_id, std::uint64_t revision = 1, const Json& game = "g-7",
                         const Json& turn = Json::array({1, 1, 1, 0}),
                         Json data = Json{{"engineId", "e1"}, {"points", 20}}) {
  return delivered(std::string(kind::kThrow), std::move(dart_id), revision, game, turn,
                   std::move(data));
}

// A finished takeout, the event that closes a visit.
inline Event finished_takeout(std::string id, const Json& game = "g-7",
                              const Json& turn = Json::array({1, 1, 1, 0})) {
  // The revision is fixed at 2, so a takeout with id t2 has a transport id that starts with
  // t:t2:2.
  return delivered(std::string(kind::kTakeout), std::move(id), 2, game, turn,
                   Json{{"engineId", "takeout:finished"}, {"event", "finished"}});
}

// Unlike in delivered(), the session is the plain run name, not JSON text, and the payload has no
// envelope around it.
inline Event local_event(std::string dart_id, Json payload = Json{{"field", "T20"}},
                         std::string session = "run-1") {
  return Event{std::string(kLocalOwner),
               std::string(kLocalPreviewBoard),
               std::move(session),
               std::move(dart_id),
               1,
               std::string(kind::kDartObserved),
               std::move(payload)};
}

class JournalFile : public ::testing::Test {
 protected:
  // Where the test's folder is made.
  virtual fs::path base_folder() { return fs::temp_directory_path(); }

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string of
    // its own.
    std::string pattern = (base_folder() / "orv-journal-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    path_ = (dir_ / "events.sqlite").string();
    journal_.emplace(open_journal());
  }
  void TearDown() override {
    // The connection closes before the folder goes, so no database file is removed while it is
    // still open.
    journal_.reset();
    fs::remove_all(dir_);
  }

  Connection open_journal() {
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    auto opened = open(path_, clock_);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().full());
    return std::move(opened).value();
  }

  Connection& journal() { return *journal_; }

  // The single value of a query on the test's connection.
  Value query(const std::string& sql) {
    auto stmt = journal().db().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error().text());
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return stmt->value(0);
  }
  // The query has to yield an integer: std::get throws on NULL or text.
  std::int64_t count(const std::string& sql) { return std::get<std::int64_t>(query(sql)); }
  std::string text(const std::string& sql) {
    Value v = query(sql);
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<not text>";
  }
  void exec(const std::string& sql) {
    auto done = journal().db().exec(sql);
    // A failure leaves exec() but not the calling test, which goes on with its next line.
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().text();
  }
  // The receipt column of the identity ("NULL" while pending, "<none>" without a row).
  std::string receipt(const Event& e) {
    // The coalesce keeps a pending row, whose receipt is NULL, apart from an identity that has no
    // row.
    auto stmt = journal().db().prepare(
        "SELECT coalesce(receipt,'NULL') FROM events WHERE owner=?1 AND board=?2 AND session=?3 "
        "AND dart_id=?4 AND revision=?5 AND kind=?6");
    detail::bind_identity(*stmt, e);
    auto row = stmt->step();
    return row.ok() && *row ? stmt->text(0) : "<none>";
  }

  fs::path dir_;
  std::string path_;
  // Time moves when a test moves it, which makes the expected millisecond spans exact.
  core::ManualClock clock_;
  // Declared after the clock it was opened with, so it is destroyed first.
  std::optional<Connection> journal_;
};

}  // namespace orv::journal::testing
