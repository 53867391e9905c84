/*
 * Checks how the journal writes events, boundaries and rounds: what it refuses, what it takes as a
 * repeat, and what it leaves unchanged. A recording call returns true for a new event, false for
 * one already stored with the same content, and an error with a fixed text otherwise. The tests
 * look at the result first and then at the tables, because a refused call must leave no rows
 * behind. Raw SQL puts rows into states such as sent, held or released before the next call meets
 * them.
 */
#include "journal/recording.h"

#include "journal_fixture.h"

namespace orv::journal::testing {
namespace {

class JournalRecord : public JournalFile {
 protected:
  std::int64_t events() { return count("SELECT count(*) FROM events"); }
  std::int64_t delivery_rows() { return count("SELECT count(*) FROM delivery_times"); }
  // Compares the whole error text, so these codes cannot change without a failing test.
  void expect_error(const Result<bool>& result, const std::string& text) {
    ASSERT_FALSE(result.ok()) << "expected " << text;
    EXPECT_EQ(result.error().text(), text);
  }
};

TEST_F(JournalRecord, InvalidIdentitiesAreRefused) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, because the lambdas capture nothing. Each one spoils a
    // single member of an otherwise valid event.
    void (*change)(Event&);
  };
  const Case cases[] = {
      {"owner", [](Event& e) { e.owner.clear(); }},
      {"board", [](Event& e) { e.board.clear(); }},
      {"session", [](Event& e) { e.session.clear(); }},
      {"dart id", [](Event& e) { e.dart_id.clear(); }},
      {"kind", [](Event& e) { e.kind.clear(); }},
      {"revision", [](Event& e) { e.revision = kMaxRevision + 1; }},
  };
  for (const Case& c : cases) {
    Event event = throw_event("d1");
    c.change(event);
    expect_error(record_event(journal(), event), "INVALID_EVENT_IDENTITY");
  }
  EXPECT_EQ(events(), 0);
  Event largest = throw_event("d1");
  // The limit is the largest signed 64-bit integer, which is what an SQLite integer column can
  // hold. The revision itself is unsigned, so adding one above does not overflow.
  largest.revision = kMaxRevision;
  auto stored = record_event(journal(), largest);
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  // The cast is needed because text() accepts text values and nothing else.
  EXPECT_EQ(text("SELECT CAST(revision AS TEXT) FROM events"), "9223372036854775807");
}

TEST_F(JournalRecord, SameContentIsANoOpAndOtherContentConflicts) {
  // Fixes the wall time that the delivery row has to show as queued_ms.
  clock_.set_wall_ms(1'700'000'000'123);
  const Event first = throw_event("d1");
  auto inserted = record_event(journal(), first);
  ASSERT_TRUE(inserted.ok());
  // True means that a new row was stored; the repeats below return false.
  EXPECT_TRUE(*inserted);
  EXPECT_EQ(receipt(first), "NULL");
  EXPECT_EQ(count("SELECT queued_ms FROM delivery_times"), 1'700'000'000'123);
  EXPECT_EQ(count("SELECT attempts FROM delivery_times"), 0);
  EXPECT_EQ(text("SELECT body FROM events"), write_event_body(first));

  // The stored body lists the payload's members in another order: still the same content.
  exec("UPDATE events SET body='" + std::string(R"({"owner":"user-42","board":"board-1",)") +
       R"("session":"\"g-7\"","dart_id":"d1","revision":1,"kind":"orv.throw","payload":)" +
       "{\"transportId\":\"t:d1:1:orv.throw\",\"v\":\"1.0\",\"turnId\":[1,1,1,0],"
       "\"ts\":1700000000000,\"kind\":\"orv.throw\",\"gameSessionId\":\"g-7\","
       "\"data\":{\"points\":20,\"engineId\":\"e1\"}}}'");
  struct Case {
    const char* name;
    Json data;
    const char* error;  // null: a no-op returning false
  };
  // Objects are compared by members and not by their order, but number types count: 20 and 20.0
  // are different content. An extra member counts as well, even when its value is null.
  const Case cases[] = {
      {"same", Json{{"engineId", "e1"}, {"points", 20}}, nullptr},
      {"float instead of integer", Json{{"engineId", "e1"}, {"points", 20.0}},
       "REVISION_CONTENT_CONFLICT"},
      {"other value", Json{{"engineId", "e1"}, {"points", 19}}, "REVISION_CONTENT_CONFLICT"},
      {"extra member", Json{{"engineId", "e1"}, {"points", 20}, {"x", nullptr}},
       "REVISION_CONTENT_CONFLICT"},
  };
  for (const Case& c : cases) {
    auto again =
        record_event(journal(), throw_event("d1", 1, "g-7", Json::array({1, 1, 1, 0}), c.data));
    if (c.error == nullptr) {
      ASSERT_TRUE(again.ok()) << c.name << ": " << again.error().text();
      EXPECT_FALSE(*again) << c.name;
    } else {
      expect_error(again, c.error);
    }
  }
  // Neither the repeat nor the conflicts added an event or a second delivery row.
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(delivery_rows(), 1);
}

TEST_F(JournalRecord, AFailedStepRollsBackTheWholeCall) {
  ASSERT_TRUE(record_event(journal(), throw_event("d1")).ok());
  const DeferredRound stored_round{"r1", kOwner,         kBoard, "g-7", "run-1",
                                   1,    Json::object(), false,  "f"};
  ASSERT_TRUE(record(journal(), RecordRequest{.round = stored_round}).ok());

  Event numeric_id = finished_takeout("takeout:x");
  // A boundary is stored under its transport id, so a number in its place has to be refused.
  numeric_id.payload["transportId"] = 17;
  DeferredRound other_game = stored_round;
  // The same key r1 with another game. A round's key must not move to a different game.
  other_game.game = "g-8";
  struct Case {
    const char* name;
    RecordRequest request;
    const char* error;
  };
  // Every request begins with the valid event new1 and fails at a later step. If that first insert
  // survived, the event count would be 2.
  const Case cases[] = {
      {"conflicting second event",
       {.events = {throw_event("new1"),
                   throw_event("d1", 1, "g-7", Json::array({1, 1, 1, 0}), Json{{"x", 1}})}},
       "REVISION_CONTENT_CONFLICT"},
      {"invalid second event",
       {.events = {throw_event("new1"), Event{}}},
       "INVALID_EVENT_IDENTITY"},
      {"boundary without a string transportId",
       {.events = {throw_event("new1")}, .boundary = numeric_id},
       "BOUNDARY_TRANSPORT_ID_MISSING"},
      {"round of another game",
       {.events = {throw_event("new1")}, .round = other_game},
       "DEFERRED_ROUND_IDENTITY_CONFLICT"},
  };
  for (const Case& c : cases) {
    expect_error(record(journal(), c.request), c.error);
    EXPECT_EQ(events(), 1) << c.name;
    EXPECT_EQ(delivery_rows(), 1) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM round_boundaries"), 0) << c.name;
  }
  // Nothing of a failed call holds the write lock afterwards.
  auto later = record_event(journal(), throw_event("new1"));
  ASSERT_TRUE(later.ok()) << later.error().text();
  // True, and not false for a repeat, shows that none of the failed calls left new1 behind.
  EXPECT_TRUE(*later);
}

TEST_F(JournalRecord, AFullOutboxRefusesNewDeliveriesOnly) {
  ASSERT_TRUE(record_event(journal(), throw_event("stored")).ok());
  // Adds 9999 pending rows to the one above and so reaches 10000. They belong to another owner, so
  // the limit covers the whole journal and not one account.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<9999) "
      "INSERT INTO events(owner,board,session,dart_id,revision,kind,body) "
      "SELECT 'other','b','s','fill'||i,1,'orv.throw','{}' FROM n");
  ASSERT_EQ(count("SELECT count(*) FROM events WHERE receipt IS NULL"), 10000);

  expect_error(record_event(journal(), throw_event("new")), "OUTBOX_FULL_REQUIRES_RECONCILIATION");
  // The content is compared even when the outbox is full: a repeat needs no new row and returns
  // false instead of an error.
  auto repeat = record_event(journal(), throw_event("stored"));
  ASSERT_TRUE(repeat.ok());
  EXPECT_FALSE(*repeat);
  // A local event gets the receipt local at once. It is never pending and takes no place in the
  // outbox.
  auto local = record_event(journal(), local_event("l1"));
  ASSERT_TRUE(local.ok()) << local.error().text();
  EXPECT_TRUE(*local);
  EXPECT_EQ(receipt(local_event("l1")), "local");

  // One answered row brings the pending count down to 9999, and the new throw fits.
  exec("UPDATE events SET receipt='applied' WHERE dart_id='fill1'");
  auto fits = record_event(journal(), throw_event("new"));
  ASSERT_TRUE(fits.ok()) << fits.error().text();
  EXPECT_TRUE(*fits);
}

TEST_F(JournalRecord, ResetSupersedesOnlyNeverSentPlaceholdersInScope) {
  // Either flag, placeholder or unresolved_score, marks a dart without a final score. The scored
  // payload has neither and must survive a reset.
  const Json placeholder{{"engineId", "e"}, {"placeholder", true}};
  const Json unresolved{{"engineId", "e"}, {"unresolved_score", true}};
  const Json scored{{"engineId", "e"}, {"points", 20}};
  struct Case {
    Event event;
    bool sent;
    const char* expected;
  };
  // Right prefix but another board, so the reset must not touch it.
  Event other_board = throw_event("run-1:3:1", 1, "g-7", nullptr, placeholder);
  other_board.board = "board-2";
  Event correction = throw_event("run-1:3:5", 2, "g-7", nullptr, unresolved);
  correction.kind = kind::kCorrection;
  // Same prefix and placeholder flag, but a takeout is not a throw or a correction and stays
  // pending.
  Event takeout = throw_event("run-1:3:6", 1, "g-7", nullptr, placeholder);
  takeout.kind = kind::kTakeout;
  const Case cases[] = {
      {throw_event("run-1:3:0", 1, "g-7", nullptr, placeholder), false, "superseded_reset"},
      {throw_event("run-1:3:2", 1, "g-7", nullptr, unresolved), false, "superseded_reset"},
      {correction, false, "superseded_reset"},
      {throw_event("run-1:3:3", 1, "g-7", nullptr, placeholder), true, "NULL"},
      {throw_event("run-1:3:4", 1, "g-7", nullptr, scored), false, "NULL"},
      {throw_event("run-1:4:0", 1, "g-7", nullptr, placeholder), false, "NULL"},
      {other_board, false, "NULL"},
      {takeout, false, "NULL"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(record_event(journal(), c.event).ok());
    if (c.sent) {
      // One attempt marks the event as sent. The highest row id belongs to the event stored just
      // before, so this has to run inside the loop.
      exec("UPDATE delivery_times SET attempts=1 WHERE event_id=(SELECT max(rowid) FROM events)");
    }
  }
  // The prefix ends with a colon, so run-1:3:0 is in scope and run-1:4:0 is not. A prefix without
  // it would also cover run-1:30:0.
  auto done = record_round_state(journal(), kOwner, kBoard, "run-1:3:");
  ASSERT_TRUE(done.ok()) << done.error().text();
  for (const Case& c : cases) EXPECT_EQ(receipt(c.event), c.expected) << c.event.dart_id;
}

TEST_F(JournalRecord, RoundsAreRefreshedOnlyWhileOpenAndWaiting) {
  DeferredRound round{
      "r1", kOwner,           kBoard, "g-7", "run-1", 3, Json{{"entries", Json::array()}},
      true, "takeout:run-1:3"};
  ASSERT_TRUE(record(journal(), RecordRequest{.round = round}).ok());
  // The game is stored as JSON text, so its quotes show up in the joined string.
  EXPECT_EQ(text("SELECT game || local_round || status || closed FROM deferred_rounds"),
            "\"g-7\"3waiting1");
  // Closed at its first write: the next record leaves it alone, and succeeds.
  round.state["entries"].push_back(Json{{"points", 20}});
  ASSERT_TRUE(record(journal(), RecordRequest{.round = round}).ok());
  // The entry added above is missing from the stored body: the call succeeded without writing.
  EXPECT_EQ(count("SELECT json_array_length(body,'$.state.entries') FROM deferred_rounds"), 0);

  // A round without a game is stored as the JSON text null and not as an SQL NULL, which the game
  // query below confirms.
  DeferredRound open_round{"r2", kOwner, kBoard, nullptr, "run-1", 4, Json::object(), false, "f"};
  ASSERT_TRUE(record(journal(), RecordRequest{.round = open_round}).ok());
  open_round.state["n"] = 1;
  // The refresh writes n into the body, but the closed column keeps its 0. Closing a stored round
  // is a separate step.
  open_round.closed = true;  // a refresh changes the body only
  ASSERT_TRUE(record(journal(), RecordRequest{.round = open_round}).ok());
  EXPECT_EQ(count("SELECT json_extract(body,'$.state.n') FROM deferred_rounds WHERE key='r2'"), 1);
  EXPECT_EQ(count("SELECT closed FROM deferred_rounds WHERE key='r2'"), 0);
  EXPECT_EQ(text("SELECT game FROM deferred_rounds WHERE key='r2'"), "null");

  // Once the round is held, the next record is accepted but the body keeps n at 1 instead of 2.
  exec("UPDATE deferred_rounds SET status='held_game_changed' WHERE key='r2'");
  open_round.state["n"] = 2;
  ASSERT_TRUE(record(journal(), RecordRequest{.round = open_round}).ok());
  EXPECT_EQ(count("SELECT json_extract(body,'$.state.n') FROM deferred_rounds WHERE key='r2'"), 1);
}

TEST_F(JournalRecord, BoundStateStoresEventsBoundaryAndStatus) {
  const DeferredRound round{"r1", kOwner, kBoard, "g-7", "run-1", 1, Json::object(), false, "f"};
  const DeferredRound held{"r2", kOwner, kBoard, "g-7", "run-1", 2, Json::object(), false, "f"};
  ASSERT_TRUE(record(journal(), RecordRequest{.round = round}).ok());
  ASSERT_TRUE(record(journal(), RecordRequest{.round = held}).ok());
  exec("UPDATE deferred_rounds SET status='held_foreign_turn' WHERE key='r2'");

  const Event takeout = finished_takeout("takeout:run-1:1");
  // The takeout is passed twice, as an event to store and as the boundary. The round changes from
  // waiting to bound in the same call.
  auto bound = record_bound_state(journal(), round, {throw_event("run-1:1:0"), takeout}, takeout);
  ASSERT_TRUE(bound.ok()) << bound.error().text();
  EXPECT_TRUE(*bound);
  EXPECT_EQ(text("SELECT status FROM deferred_rounds WHERE key='r1'"), "bound");
  // The key is the takeout's transport id, with its revision 2 and its kind at the end.
  EXPECT_EQ(text("SELECT key FROM round_boundaries"), "t:takeout:run-1:1:2:orv.takeout");
  EXPECT_EQ(text("SELECT body FROM round_boundaries"), write_event_body(takeout));

  // The events of a held round are still stored and the call returns true, but its status does not
  // become bound.
  auto late = record_bound_state(journal(), held, {throw_event("run-1:2:0")}, std::nullopt);
  ASSERT_TRUE(late.ok());
  EXPECT_TRUE(*late);
  EXPECT_EQ(text("SELECT status FROM deferred_rounds WHERE key='r2'"), "held_foreign_turn");
  // The throw and the takeout of the first round plus the throw of the held one.
  EXPECT_EQ(events(), 3);

  // A boundary recorded again keeps its released state.
  exec("UPDATE round_boundaries SET context_ready=1");
  // The event is already stored, so the call returns false. The boundary must not go back to
  // waiting, or a released visit would block again.
  auto again = record_event_with_round(journal(), takeout, std::nullopt);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(count("SELECT context_ready FROM round_boundaries"), 1);
}

TEST_F(JournalRecord, QueueTimeIsZeroForAClockBefore1970) {
  // A wall time before 1970 is negative; the queue time is raised to 0 instead of being stored as
  // -5000.
  clock_.set_wall_ms(-5000);
  ASSERT_TRUE(record_event(journal(), throw_event("d1")).ok());
  EXPECT_EQ(count("SELECT queued_ms FROM delivery_times"), 0);
}

}  // namespace
}  // namespace orv::journal::testing
