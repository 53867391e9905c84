/*
 * Runs the table of board commands against a real SQLite file in a temporary folder, with a clock
 * that the tests set. accept_command either takes on a new command, answers a known one with a
 * message, or refuses it; set_result then fills in the outcome, and recent_commands reads an
 * owner's latest ones. A row without a result stands for a command that was taken on but never
 * finished, which is why a repetition is answered as interrupted and not carried out again.
 */
#include "remote_control/board_commands.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <variant>

namespace orv::remote_control {
namespace {

using core::json::Json;
using testing::TempFolder;

// Wall time in milliseconds since 1970 at which the manual clock starts; expiry times are given
// relative to it.
constexpr std::int64_t kNow = 1'700'000'000'000;

class BoardCommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_commands(file_);
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    db_.emplace(std::move(opened).value());
  }

  static BoardCommand command(std::string owner, std::string id, std::string action, bool empty = false,
                              std::int64_t expires = kNow + 60'000) {
    // The expiry becomes unsigned here, so a negative one would wrap to a time far in the future.
    // The lowest value used below is 0.
    return BoardCommand{std::move(owner), std::move(id), std::move(action), static_cast<std::uint64_t>(expires), empty};
  }
  core::Result<Acceptance> accept(const BoardCommand& c) { return accept_command(*db_, c, clock_); }
  // The message a known command is answered with; null for a new one.
  Json known(const BoardCommand& c) {
    // This is no mere lookup: a new command is taken on by the call and gets its row, so asking
    // twice gives null first and a message the second time.
    auto accepted = accept(c);
    EXPECT_TRUE(accepted.ok()) << accepted.error().full();
    // Any text will do, since a failure must not look like the null of a new command.
    if (!accepted.ok()) return "error";
    if (auto* k = std::get_if<KnownCommand>(&*accepted)) return k->message;
    return nullptr;
  }
  // The stored result column, raw.
  std::optional<std::string> stored(const std::string& owner, const std::string& id) {
    // Reads the column past accept_command, so an open row shows up as an empty optional and not
    // as the interrupted message.
    auto read = db_->prepare("SELECT result FROM board_commands WHERE owner=?1 AND id=?2");
    read->bind(1, owner).bind(2, id);
    EXPECT_TRUE(*read->step());
    return read->optional_text(0);
  }

  // The order of these members matters. file_ is built from temp_, and db_ comes last so that it
  // is destroyed first and the database is closed before its folder object goes.
  TempFolder temp_{"orv-board-commands"};
  std::filesystem::path file_ = temp_.path() / "events.sqlite";
  core::ManualClock clock_{kNow};
  std::optional<core::sqlite::Database> db_;
};

TEST_F(BoardCommandTable, NewThenInterruptedThenTheStoredResult) {
  const BoardCommand stop = command("42", "s-1", "stop");
  EXPECT_TRUE(known(stop).is_null());
  // Taken on and not finished: a repetition is the interrupted failure and the row stays open.
  EXPECT_EQ(known(stop), result_message("s-1", "stop", "failed", kInterruptedText));
  EXPECT_FALSE(stored("42", "s-1").has_value());

  const Json done = result_message("s-1", "stop", "completed", "Board gestoppt. Kalibrierung bleibt gespeichert.");
  ASSERT_TRUE(set_result(*db_, stop, done).ok());
  EXPECT_EQ(stored("42", "s-1"), core::json::write_compact(done));
  // Answered from the table even after its expiry time.
  clock_.advance(std::chrono::minutes(10));
  // The command expired one minute after kNow and the clock is now ten minutes on, so known
  // commands have to be looked up before the expiry is checked.
  EXPECT_EQ(known(stop), done);
  // A later result overwrites; a command without a row is no error.
  const Json again = result_message("s-1", "stop", "failed", "X");
  ASSERT_TRUE(set_result(*db_, stop, again).ok());
  EXPECT_EQ(known(stop), again);
  EXPECT_TRUE(set_result(*db_, command("42", "none", "stop"), again).ok());
}

TEST_F(BoardCommandTable, TheInterruptedAnswerSurvivesReopening) {
  ASSERT_TRUE(known(command("42", "c-1", "calibrate", true)).is_null());
  // Closes the first connection, so the answer below can only come from the file.
  db_.reset();
  auto reopened = open_commands(file_);
  ASSERT_TRUE(reopened.ok());
  db_.emplace(std::move(reopened).value());
  EXPECT_EQ(known(command("42", "c-1", "calibrate", true))["message"],
            "Ausführung unterbrochen. Boardstatus prüfen und bei Bedarf neu auslösen.");
}

TEST_F(BoardCommandTable, ConflictsExpiryAndOwners) {
  ASSERT_TRUE(known(command("42", "r-1", "reset", true)).is_null());
  struct Case {
    BoardCommand command;
    std::string error;
  };
  // An id belongs to one action and one empty flag; the same id with either of them changed is a
  // conflict, not a repetition. The third command is new and one millisecond too late.
  const std::vector<Case> refused = {
      {command("42", "r-1", "stop", true), "COMMAND_ID_CONFLICT"},
      {command("42", "r-1", "reset", false), "COMMAND_ID_CONFLICT"},
      {command("42", "late", "stop", false, kNow - 1), "COMMAND_EXPIRED"},
  };
  for (const Case& c : refused) {
    auto accepted = accept(c.command);
    ASSERT_FALSE(accepted.ok()) << c.command.id;
    EXPECT_EQ(accepted.error().text(), c.error);
  }
  // The stored row is unchanged by the conflicts; the expired command left none.
  EXPECT_EQ(known(command("42", "r-1", "reset", true))["status"], "failed");
  auto rows = db_->prepare("SELECT count(*) FROM board_commands");
  ASSERT_TRUE(*rows->step());
  EXPECT_EQ(rows->int64(0), 1);
  // Expiring at the current millisecond is still accepted; another account's id is its own.
  EXPECT_TRUE(known(command("42", "edge", "stop", false, kNow)).is_null());
  EXPECT_TRUE(known(command("7", "r-1", "start")).is_null());
  // A clock before 1970 skips the check.
  clock_.set_wall_ms(-5);
  EXPECT_TRUE(known(command("42", "old", "stop", false, 0)).is_null());
}

// Regression: a damaged stored result or a table of another shape answered the web game with the
// parser's or SQLite's own text ("no such column: action").
TEST_F(BoardCommandTable, ADamagedTableIsAnErrorInPlainWords) {
  ASSERT_TRUE(known(command("42", "x", "stop")).is_null());
  // The text is not valid JSON, so the command is known but its answer cannot be read. Comparing
  // full() makes sure that no parser detail is attached to the message.
  ASSERT_TRUE(db_->exec("UPDATE board_commands SET result='{nope' WHERE id='x'").ok());
  auto damaged_result = accept(command("42", "x", "stop"));
  ASSERT_FALSE(damaged_result.ok());
  EXPECT_EQ(damaged_result.error().full(), kCommandsDamaged);

  ASSERT_TRUE(db_->exec("DROP TABLE board_commands; CREATE TABLE board_commands(owner TEXT, id TEXT)").ok());
  // Reopened with the plain Database::open, not open_commands, so that accept_command and
  // set_result themselves meet the table that lacks most columns.
  db_.reset();
  auto reopened = core::sqlite::Database::open(file_.string(), 3000);
  ASSERT_TRUE(reopened.ok());
  db_.emplace(std::move(reopened).value());
  const BoardCommand start = command("42", "y", "start");
  auto other_shape = accept(start);
  ASSERT_FALSE(other_shape.ok());
  EXPECT_EQ(other_shape.error().full(), kCommandsDamaged);
  auto unstored = set_result(*db_, start, result_message("y", "start", "completed", "ok"));
  ASSERT_FALSE(unstored.ok());
  EXPECT_EQ(unstored.error().full(), kCommandsDamaged);
}

// The clock stands still for all thirteen commands and they share one expiry, so newest first has
// to follow from the order in which they were taken on.
TEST_F(BoardCommandTable, RecentCommandsNewestFirstTwelveOfTheOwner) {
  for (int i = 0; i < 13; ++i) {
    const BoardCommand c = command("42", "id-" + std::to_string(i), i % 2 ? "start" : "stop");
    ASSERT_TRUE(known(c).is_null());
    if (i >= 11) { ASSERT_TRUE(set_result(*db_, c, result_message(c.id, c.action, "completed", "ok " + std::to_string(i))).ok()); }
  }
  ASSERT_TRUE(known(command("7", "other", "stop")).is_null());
  // Wrong types, an array and broken JSON in the result are listed as unfinished with an empty
  // message, just like rows with no result. One bad row must not cost the owner the whole list,
  // whereas accept_command reports unreadable JSON as an error.
  ASSERT_TRUE(db_->exec("UPDATE board_commands SET result='{\"status\":5,\"message\":[]}' WHERE id='id-10'").ok());
  ASSERT_TRUE(db_->exec("UPDATE board_commands SET result='[1]' WHERE id='id-9'").ok());
  ASSERT_TRUE(db_->exec("UPDATE board_commands SET result='{bad' WHERE id='id-8'").ok());

  auto recent = recent_commands(*db_, "42");
  ASSERT_TRUE(recent.ok()) << recent.error().full();
  ASSERT_EQ(recent->size(), 12u);
  EXPECT_EQ((*recent)[0].to_json(), (Json{{"action", "stop"}, {"message", "ok 12"}, {"status", "completed"}}));
  EXPECT_EQ((*recent)[1].to_json(), (Json{{"action", "start"}, {"message", "ok 11"}, {"status", "completed"}}));
  // Index i holds id-(12 - i): the three damaged rows are at 2 to 4, and the ones never given a
  // result follow up to id-1 at 11.
  for (std::size_t i = 2; i < 12; ++i) {
    EXPECT_EQ((*recent)[i].status, "unfinished") << i;
    EXPECT_EQ((*recent)[i].message, "") << i;
  }
  // id-0 (the oldest) is left out.
  EXPECT_EQ((*recent)[11].action, "start");  // id-1
  EXPECT_EQ(recent_commands(*db_, "7")->size(), 1u);
  EXPECT_TRUE(recent_commands(*db_, "nobody")->empty());
}

}  // namespace
}  // namespace orv::remote_control
