/*
 * Drives takeouts through the journal and reads back the events and round boundaries they leave. A
 * start is stored as revision 1, a finish as revision 2 with a boundary, and a finish sent again
 * after a restart as revision 3, all under one takeout id. The calls are tied together by the
 * optional id that the caller owns: a start or a finish fills it when it is empty, and the caller
 * clears it. Without a transport context nothing is recorded and the id stays empty. Most tests
 * repeat a call to show that the stored rows, not just the caller's id, prevent duplicates.
 */
#include "transport_recovery/takeout.h"

#include "journal/delivery.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"
#include "journal/recovery.h"

namespace orv::transport_recovery {
namespace {

using journal::testing::kBoard;
using journal::testing::kOwner;

class TakeoutEvents : public journal::testing::JournalFile {
 protected:
  // Returned as an optional because the recording calls take one, with nullopt for no context.
  // Tests that need another turn copy this and change the third number of the turn id.
  std::optional<delivery::TransportContext> binding() {
    delivery::TransportContext c;
    c.owner = kOwner;
    c.board_id = kBoard;
    c.game_session_id = "g-7";
    c.turn_id = Json::array({1, 1, 2, 0});
    return c;
  }
  // Gives one entry per event in insertion order, such as takeout:run-1:3@1 orv.takeout "g-7"
  // started, joined by semicolons. The session keeps its quotes because the column holds JSON
  // text. An empty table gives an empty string, since group_concat would otherwise yield NULL.
  std::string rows() {
    return text(
        "SELECT coalesce(group_concat(dart_id||'@'||revision||' '||kind||' '||session||' '||"
        "json_extract(body,'$.payload.data.event'),'; '),'') FROM (SELECT * FROM events ORDER BY "
        "rowid)");
  }
};

TEST_F(TakeoutEvents, EventDataAndTheResultsThatShowATakeout) {
  // The flag selects start or finish. The engine id is the takeout id with the event name
  // appended, so both events of one takeout have different engine ids.
  EXPECT_EQ(core::json::write_compact(takeout_event_data("takeout:run-1:3", false)),
            R"({"engineId":"takeout:run-1:3:started","event":"started","status":"Takeout",)"
            R"("takeoutId":"takeout:run-1:3"})");
  EXPECT_EQ(core::json::write_compact(takeout_event_data("takeout:x", true)),
            R"({"engineId":"takeout:x:finished","event":"finished","status":"Throw",)"
            R"("takeoutId":"takeout:x"})");

  struct Case {
    Json packet;
    bool takeout;
  };
  const Json takeout_flag = {{"takeout", true}};
  // A confirmed hand counts although the status is not DETECTION, but it must be a real boolean:
  // the string "true" does not count. A removed dart counts under DETECTION and not under READY.
  // EMPTY_RESET wins over the engine's takeout flag, while the same flag turns a DART_REFINED,
  // which alone means no takeout, into one.
  const Case cases[] = {
      {{{"hand_confirmed", true}, {"status", "WAIT_NEW_FRAMES"}}, true},
      {{{"status", "READY"}, {"result", {{"status", "DART_REMOVED"}}}}, false},
      {{{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}, {"engine_flags", takeout_flag}}}},
       false},
      {{{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}, {"engine_flags", takeout_flag}}}},
       true},
      {{{"status", "DETECTION"}, {"result", {{"status", "EMPTY_PENDING"}}}}, true},
      {{{"status", "DETECTION"}, {"result", {{"status", "DART_REMOVED"}}}}, true},
      {{{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}}}}, false},
      {{{"hand_confirmed", "true"}, {"status", "DETECTION"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(takeout_state_from_result(c.packet), c.takeout) << c.packet;
}

TEST_F(TakeoutEvents, StartIsRevisionOneAndIdempotent) {
  std::optional<std::string> open;
  // A missing context is no error: the call succeeds, writes no row and opens no takeout.
  ASSERT_TRUE(record_takeout_event(journal(), std::nullopt, open, "takeout:run-1:3").ok());
  EXPECT_FALSE(open);
  EXPECT_EQ(rows(), "");

  ASSERT_TRUE(record_takeout_event(journal(), binding(), open, "takeout:run-1:3").ok());
  EXPECT_EQ(open, "takeout:run-1:3");
  EXPECT_EQ(rows(), R"(takeout:run-1:3@1 orv.takeout "g-7" started)");
  EXPECT_EQ(text("SELECT json_extract(body,'$.payload.data.engineId') FROM events"),
            "takeout:run-1:3:started");
  EXPECT_EQ(text("SELECT json_extract(body,'$.payload.turnId') FROM events"), "[1,1,2,0]");

  // A second start while one is open records nothing.
  ASSERT_TRUE(record_takeout_event(journal(), binding(), open, "takeout:run-1:4").ok());
  // The id ending in 4 is ignored because the takeout ending in 3 is still open.
  EXPECT_EQ(open, "takeout:run-1:3");
  EXPECT_EQ(count("SELECT count(*) FROM events"), 1);

  // The same start again (a packet processed once more, at another time) reuses the stored
  // event instead of conflicting with it.
  clock_.advance(std::chrono::seconds(3));
  // Clearing the id makes the call look like a first start, so the open id cannot be what stops a
  // duplicate. The stored revision 1 has to be found, although the clock is three seconds further
  // on.
  open.reset();
  ASSERT_TRUE(record_takeout_event(journal(), binding(), open, "takeout:run-1:3").ok());
  EXPECT_EQ(open, "takeout:run-1:3");
  EXPECT_EQ(count("SELECT count(*) FROM events"), 1);
  // A start alone sets no round boundary; that comes with the finish.
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries"), 0);
}

TEST_F(TakeoutEvents, CommandFinishIsRevisionTwoWithItsBoundaryAndIdempotent) {
  std::optional<std::string> open;
  // With no context the command does not make up an id either.
  ASSERT_TRUE(record_command_takeout(journal(), std::nullopt, open).ok());
  EXPECT_FALSE(open);

  ASSERT_TRUE(record_takeout_event(journal(), binding(), open, "takeout:run-1:3").ok());
  ASSERT_TRUE(record_command_takeout(journal(), binding(), open).ok());
  EXPECT_EQ(open, "takeout:run-1:3");  // the caller clears it
  EXPECT_EQ(rows(), R"(takeout:run-1:3@1 orv.takeout "g-7" started; )"
                    R"(takeout:run-1:3@2 orv.takeout "g-7" finished)");
  // The boundary is keyed by the transport id of the finish event, which links the two rows. Its
  // context_ready starts at 0.
  EXPECT_EQ(text("SELECT key||' '||context_ready FROM round_boundaries"),
            text("SELECT json_extract(body,'$.payload.transportId')||' 0' FROM events WHERE "
                 "revision=2"));

  // Repeated, pending or acknowledged: nothing more.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(record_command_takeout(journal(), binding(), open).ok());
  // The first repeat met a finish without a receipt. This marks it as applied, so the next repeat
  // covers the acknowledged case.
  exec("UPDATE events SET receipt='applied' WHERE revision=2");
  ASSERT_TRUE(record_command_takeout(journal(), binding(), open).ok());
  EXPECT_EQ(count("SELECT count(*) FROM events"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries"), 1);

  // Without a start, a board command finishes a takeout of its own.
  open.reset();
  ASSERT_TRUE(record_command_takeout(journal(), binding(), open).ok());
  ASSERT_TRUE(open);
  EXPECT_EQ(open->rfind("takeout:", 0), 0u);
  // The new id is the prefix followed by 36 characters, the length of a UUID in text form.
  EXPECT_EQ(open->size(), std::string("takeout:").size() + 36);
  // The finish is revision 2 even when no revision 1 exists, so the number tells start and finish
  // apart.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id='" + *open + "' AND revision=2"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries"), 2);
}

TEST_F(TakeoutEvents, AFailedFinishKeepsTheNewTakeoutIdOpen) {
  std::optional<std::string> open;
  // The trigger aborts each insert into events with a known message, so the failure happens at the
  // write, after the id has been chosen.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT,'disk full'); END");
  auto failed = record_command_takeout(journal(), binding(), open);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "disk full");
  // The id survives the failed write. A retry then finishes the same takeout instead of inventing
  // a second one.
  ASSERT_TRUE(open);
  const std::string id = *open;

  // A start while that takeout is open is ignored and does not touch the journal.
  ASSERT_TRUE(record_takeout_event(journal(), binding(), open, id).ok());
  // The trigger is still active here, so the successful start above also proves that it did not
  // try to insert an event.
  EXPECT_EQ(count("SELECT count(*) FROM events"), 0);
  exec("DROP TRIGGER refuse");
  ASSERT_TRUE(record_command_takeout(journal(), binding(), open).ok());
  EXPECT_EQ(open, id);
  // The retry stored a single row under the id kept from the failed attempt.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id='" + id + "'"), 1);
}


// A finished takeout still pending when the service was killed was given up by the restart and
// never sent, so the game's turn never moved on.
TEST_F(TakeoutEvents, ATakeoutTheGameStillWaitsForIsSentAgainAfterARestart) {
  std::optional<std::string> open;
  ASSERT_TRUE(record_command_takeout(journal(), binding(), open).ok());
  // The restart gives up the pending finish, and afterwards no boundary is left waiting. This is
  // the state that the resend has to repair.
  ASSERT_TRUE(journal::recover_after_restart(journal()).ok());
  ASSERT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 0);

  // Another turn: the game does not wait for it there.
  delivery::TransportContext elsewhere = *binding();
  elsewhere.turn_id = Json::array({1, 1, 3, 0});
  // A context for another turn yields ok with false: nothing was sent, and that is not a failure.
  auto other = resend_awaited_takeout(journal(), elsewhere);
  ASSERT_TRUE(other.ok()) << other.error().full();
  EXPECT_FALSE(*other);

  // The game's context is still the takeout's turn: the finish goes out again, once.
  auto resent = resend_awaited_takeout(journal(), *binding());
  ASSERT_TRUE(resent.ok()) << resent.error().full();
  EXPECT_TRUE(*resent);
  const std::string id = *open;
  // The given-up revision 2 stays as history, and the resend is stored as revision 3 of the same
  // takeout.
  EXPECT_EQ(rows(), id + "@2 orv.takeout \"g-7\" finished; " + id + "@3 orv.takeout \"g-7\" finished");
  EXPECT_EQ(text("SELECT coalesce(receipt,'pending') FROM events WHERE revision=3"), "pending");
  // The resend also leaves one boundary waiting again, as a first finish would.
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 1);
  // With revision 3 pending, a second call for the same turn sends nothing more.
  auto again = resend_awaited_takeout(journal(), *binding());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);

  // Accepted before the kill: nothing to send.
  delivery::TransportContext fourth = *binding();
  // A turn of its own keeps this case apart from the events recorded above.
  fourth.turn_id = Json::array({1, 1, 4, 0});
  std::optional<std::string> accepted;
  ASSERT_TRUE(record_command_takeout(journal(), fourth, accepted).ok());
  // The receipt must be set before the recovery runs, so that the restart meets an accepted finish
  // and not a pending one.
  ASSERT_TRUE(journal().db().exec("UPDATE events SET receipt='applied' WHERE dart_id='" + *accepted + "'").ok());
  ASSERT_TRUE(journal::recover_after_restart(journal()).ok());
  auto done = resend_awaited_takeout(journal(), fourth);
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(*done);
}

}  // namespace
}  // namespace orv::transport_recovery
