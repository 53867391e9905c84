#include "transport_recovery/decision.h"

#include "journal/queries.h"

#include <functional>
#include "transport_recovery/review_fixture.h"

namespace orv::transport_recovery {
namespace {

using namespace std::chrono_literals;
using testing::kGame;

class ReviewApply : public testing::ReviewJournal {
 protected:
  core::Status apply(const std::string& key, bool discard, bool manual = true,
                     const delivery::CloudState* s = nullptr) {
    const delivery::CloudState snapshot = s != nullptr ? *s : state();
    return apply_review(journal(), snapshot, key, discard, manual, "run-1");
  }
  std::string error_of(const core::Status& s) { return s.ok() ? "ok" : s.error().text(); }
  std::string audit() {
    return text(
        "SELECT coalesce(group_concat(reason||' '||event_key||' '||coalesce(current_game,'-'),"
        "'; '),'') FROM (SELECT * FROM transport_audit ORDER BY id)");
  }
  // The pending rows, "dart_id@revision kind session turn data.engineId", in journal order.
  std::string new_rows() {
    return text(
        "SELECT coalesce(group_concat(dart_id||'@'||revision||' '||kind||' '||session||' '||"
        "json_extract(body,'$.payload.turnId')||' '||coalesce(json_extract(body,"
        "'$.payload.data.engineId'),'-'),'; '),'') FROM (SELECT * FROM events WHERE receipt IS "
        "NULL ORDER BY rowid)");
  }
  std::vector<std::string> rebind_keys() {
    auto keys = auto_rebind(journal(), state(), "run-1");
    EXPECT_TRUE(keys.ok()) << keys.error().text();
    return keys.ok() ? *keys : std::vector<std::string>{"<error>"};
  }
  std::string transport_id(const journal::Event& e) {
    return core::json::write_compact(e.payload["transportId"]);
  }
};

TEST_F(ReviewApply, SendRebindsEachDartOnceWithItsLatestRevision) {
  const auto d1 = held(dart("run-1:1:1"));
  const auto d2 = held(dart("run-1:1:2"));
  const auto d3 = rejected(dart("run-1:1:3"), "TURN_CONTEXT_CHANGED_OR_UNKNOWN");
  const auto c2 = held(correction("run-1:1:2", 2));
  clock_.set_wall_ms(1'700'000'999'000);

  ASSERT_EQ(error_of(apply("run-1:1", false)), "ok");
  EXPECT_EQ(events(),
            "run-1:1:1@1 orv.throw superseded_rebound; run-1:1:2@1 orv.throw superseded_rebound; "
            "run-1:1:3@1 orv.throw superseded_rebound; "
            "run-1:1:2@2 orv.throw.correction superseded_rebound; "
            "run-1:1:1@2 orv.throw pending; run-1:1:3@2 orv.throw pending; "
            "run-1:1:2@3 orv.throw pending");
  // Bound to the current game and turn; the corrected dart carries the correction's data (a
  // correction of a dart the cloud never took is sent as a plain throw).
  EXPECT_EQ(new_rows(),
            R"(run-1:1:1@2 orv.throw "g-7" [1,1,2,0] run-1:1:1#1; )"
            R"(run-1:1:3@2 orv.throw "g-7" [1,1,2,0] run-1:1:3#1; )"
            R"(run-1:1:2@3 orv.throw "g-7" [1,1,2,0] run-1:1:2#2)");
  EXPECT_EQ(count("SELECT count(*) FROM delivery_times t JOIN events e ON e.rowid=t.event_id "
                  "WHERE e.receipt IS NULL AND t.queued_ms=1700000999000 AND t.attempts=0"),
            3);
  // Held events keep their reason; the rejected throw is "visit_rebound".
  EXPECT_EQ(audit(), "held_context_changed " + transport_id(d1) + R"( "g-7"; )" +
                         "held_context_changed " + transport_id(d2) + R"( "g-7"; )" +
                         "visit_rebound " + transport_id(d3) + R"( "g-7"; )" +
                         "held_context_changed " + transport_id(c2) + R"( "g-7")");

  // Sent once: the visit is no longer open for review.
  EXPECT_EQ(error_of(apply("run-1:1", false)), review_error::kNotFound);
}

// Darts held with the numbers of the turn they were recorded for (4 to 6: the runtime counted on
// from a visit the game never closed) are numbered as the turn they are sent into counts them,
// after the darts the proof says it holds; sent with their old numbers they were held again.
TEST_F(ReviewApply, ReboundDartsAreNumberedAfterTheDartsTheTurnHolds) {
  for (const std::uint64_t holds : {0u, 1u}) {
    SCOPED_TRACE(holds);
    for (int n = 4; n <= 6; ++n) {
      const std::string id = "run-1:2:" + std::to_string(n);
      held(journal::testing::delivered("orv.throw", id, 1, kGame, Json::array({1, 1, 1, 0}),
                                       Json{{"engineId", id}, {"dartNumber", n}, {"points", 20}}));
    }
    held(takeout("takeout:run-1:2", true));
    delivery::CloudState s = state();
    s.accepted_proof->cloud_darts = holds;
    ASSERT_EQ(error_of(apply("run-1:2", false, true, &s)), "ok");
    const std::string want = holds == 0 ? "1,2,3" : "2,3,4";
    EXPECT_EQ(text("SELECT group_concat(json_extract(body,'$.payload.data.dartNumber')) FROM (SELECT * FROM events "
                   "WHERE receipt IS NULL AND kind='orv.throw' ORDER BY rowid)"),
              want);
    exec("DELETE FROM events; DELETE FROM delivery_times; DELETE FROM transport_audit; DELETE FROM round_boundaries");
  }
}

// A visit the game took in part (dart 1 and the takeout's start), the rest held: sent again, what
// the game took stays recorded as the game's and is not sent twice: none of it becomes
// 'superseded_rebound', and the takeout's start does not go to the game again. A visit that
// is over (end_turn) goes into the turn with a takeout that ends it, unless it brings its own.
TEST_F(ReviewApply, WhatTheGameTookStaysTheGamesAndAVisitThatIsOverEndsItsTurn) {
  struct Case {
    const char* name;
    bool held_finish;  // the visit's finished takeout is among the held events
    bool end_turn;
    const char* sent;  // the new rows
  };
  const Case cases[] = {
      {"the visit's own finish", true, true,
       R"(run-1:1:2@2 orv.throw "g-7" [1,1,2,0] run-1:1:2#1; )"
       R"(takeout:run-1:1@3 orv.takeout "g-7" [1,1,2,0] takeout:run-1:1:finished)"},
      {"no finish, the visit is over", false, true,
       R"(run-1:1:2@2 orv.throw "g-7" [1,1,2,0] run-1:1:2#1; )"
       R"(takeout:run-1:1@3 orv.takeout "g-7" [1,1,2,0] takeout:run-1:1:started; )"
       R"(takeout:run-1:1@4 orv.takeout "g-7" [1,1,2,0] takeout:run-1:1:finished)"},
      {"no finish, the visit goes on", false, false, R"(run-1:1:2@2 orv.throw "g-7" [1,1,2,0] run-1:1:2#1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    applied(dart("run-1:1:1"));
    held(dart("run-1:1:2"));
    applied(takeout("takeout:run-1:1", false));
    if (c.held_finish) held(takeout("takeout:run-1:1", true));
    ASSERT_EQ(error_of(apply_review(journal(), state(), "run-1:1", false, true, "run-1", c.end_turn)), "ok");
    EXPECT_EQ(text("SELECT group_concat(dart_id||'@'||revision||' '||receipt,'; ') FROM (SELECT * FROM events "
                   "WHERE receipt IS NOT NULL ORDER BY rowid)"),
              std::string("run-1:1:1@1 applied; run-1:1:2@1 superseded_rebound; takeout:run-1:1@1 applied") +
                  (c.held_finish ? "; takeout:run-1:1@2 superseded_rebound" : ""));
    EXPECT_EQ(new_rows(), c.sent);
    // Audit rows only for what the review decided.
    EXPECT_EQ(count("SELECT count(*) FROM transport_audit"), c.held_finish ? 2 : 1);
    exec("DELETE FROM events; DELETE FROM delivery_times; DELETE FROM transport_audit; DELETE FROM round_boundaries");
  }
}

TEST_F(ReviewApply, DiscardSettlesEveryEventAndReleasesTheBoundary) {
  // A rejected takeout before the visit's first throw is a visit of its own.
  const auto lone = rejected(takeout("takeout:run-1:0", true));
  const auto d1 = held(dart("run-1:1:1"));
  const auto finish = held(takeout("takeout:run-1:1", true));
  auto no_proof = state();
  no_proof.accepted_proof.reset();
  no_proof.context_received_at.reset();
  ASSERT_EQ(error_of(apply("run-1:1", true, true, &no_proof)), "ok");  // needs no context
  EXPECT_EQ(events(),
            "takeout:run-1:0@2 orv.takeout rejected; run-1:1:1@1 orv.throw discarded_by_user; "
            "takeout:run-1:1@2 orv.takeout discarded_by_user");
  EXPECT_EQ(text("SELECT group_concat(key||'='||context_ready,' ') FROM (SELECT * FROM "
                 "round_boundaries ORDER BY rowid)"),
            lone.payload["transportId"].get<std::string>() + "=0 " +
                finish.payload["transportId"].get<std::string>() + "=1");
  EXPECT_EQ(audit(), "held_context_changed " + transport_id(d1) + R"( "g-7"; held_context_changed )" +
                         transport_id(finish) + R"( "g-7")");

  // The lone rejected takeout: its own visit, kept as "takeout_rejected".
  ASSERT_EQ(error_of(apply("@takeout:takeout:run-1:0", true)), "ok");
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit WHERE reason='takeout_rejected'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 0);
}

// The user discards a dart the game left unanswered while the visit's takeout still waits in the
// queue (it goes once the window has named the dart): in the game's current turn, which holds the
// visit's other darts, the takeout stays on its way and ends that turn; one of a turn the game
// has left goes with the discarded visit, as before.
TEST_F(ReviewApply, ADiscardLeavesTheTakeoutOfTheCurrentTurnOnItsWay) {
  struct Case {
    Json turn;
    const char* takeouts;
  };
  const Case cases[] = {{testing::current_turn(), "pending"}, {Json::array({1, 1, 1, 0}), "discarded_by_user"}};
  int visit = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(core::json::write_compact(c.turn));
    const std::string key = "run-1:" + std::to_string(++visit);
    applied(dart(key + ":1", 1, kGame, c.turn));
    const journal::Event stalled = dart(key + ":2", 1, kGame, c.turn);
    store(stalled);
    sent(stalled);
    set_receipt(stalled, "held_context_changed");
    store(takeout("takeout:" + key, false, kGame, c.turn));
    const journal::Event finished = takeout("takeout:" + key, true, kGame, c.turn);
    store(finished);
    ASSERT_EQ(error_of(apply(key, true)), "ok");
    EXPECT_EQ(text("SELECT group_concat(dart_id||'@'||revision||' '||coalesce(receipt,'pending'),'; ') FROM (SELECT * "
                   "FROM events WHERE dart_id LIKE '%" + key + "%' ORDER BY rowid)"),
              key + ":1@1 applied; " + key + ":2@1 discarded_by_user; takeout:" + key + "@1 " + c.takeouts +
                  "; takeout:" + key + "@2 " + c.takeouts);
    EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0 AND key='" +
                    finished.payload["transportId"].get<std::string>() + "'"),
              std::string(c.takeouts) == "pending" ? 1 : 0);
  }
}

TEST_F(ReviewApply, ChangedBetweenListingAndDecisionIsRetried) {
  const auto d1 = store(dart("run-1:1:1"));
  sent(d1);
  held(dart("run-1:1:2"));
  rejected(dart("run-1:1:3"));
  auto listed = review_rows(journal(), state(), std::string("run-1:1"), std::nullopt);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  const std::string before = events();

  // Still in flight as listed.
  EXPECT_EQ(error_of(apply_listed_visit(journal(), state(), listed->front(), true, true, "run-1")),
            review_error::kDeliveryStillInFlight);
  // The cloud thread acknowledges the throw on its own connection meanwhile.
  auto cloud = open_journal();
  ASSERT_TRUE(*journal::apply_ack(cloud, d1, "applied", std::nullopt));
  EXPECT_EQ(error_of(apply_listed_visit(journal(), state(), listed->front(), false, true, "run-1")),
            review_error::kChangedRetry);
  // A resend changes the attempts the same way.
  auto relisted = review_rows(journal(), state(), std::string("run-1:1"), std::nullopt);
  exec("UPDATE delivery_times SET attempts=attempts+1");
  EXPECT_EQ(
      error_of(apply_listed_visit(journal(), state(), relisted->front(), true, true, "run-1")),
      review_error::kChangedRetry);
  EXPECT_EQ(events(), "run-1:1:1@1 orv.throw applied; " + before.substr(before.find("run-1:1:2")));
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit"), 0);
}

TEST_F(ReviewApply, ACorrectionOfAnAcceptedDartStaysInItsTurn) {
  applied(dart("run-1:1:1"));
  applied(dart("run-1:1:2", 1, kGame, Json::array({1, 1, 1, 0})));
  held(correction("run-1:1:2", 2, kGame, Json::array({1, 1, 1, 0})));
  held(dart("run-1:1:3"));
  // Partly confirmed: only the user may send it.
  EXPECT_EQ(error_of(apply("run-1:1", false, false)), review_error::kNotAutomatic);
  ASSERT_EQ(error_of(apply("run-1:1", false)), "ok");
  EXPECT_EQ(new_rows(),
            R"(run-1:1:2@3 orv.throw.correction "g-7" [1,1,1,0] run-1:1:2#2; )"
            R"(run-1:1:3@2 orv.throw "g-7" [1,1,2,0] run-1:1:3#1)");
}

TEST_F(ReviewApply, ACorrectionOfAnotherGameIsRefused) {
  applied(dart("run-1:1:1", 1, "g-6"));
  held(correction("run-1:1:1", 2, "g-6"));
  const std::string before = events();
  EXPECT_EQ(error_of(apply("run-1:1", false)), review_error::kCorrectionOtherGame);
  EXPECT_EQ(events(), before);
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit"), 0);
}

TEST_F(ReviewApply, NewRevisionsAndTheReboundTakeoutBoundary) {
  store(dart("run-1:1:1", 1));
  store(correction("run-1:1:1", 2));
  store(correction("run-1:1:1", 3));
  exec("UPDATE events SET receipt='superseded_reset'");
  held(correction("run-1:1:1", 4));
  held(dart("run-1:1:2"));
  held(takeout("takeout:run-1:1", false));
  held(takeout("takeout:run-1:1", true));
  ASSERT_EQ(error_of(apply("run-1:1", false)), "ok");
  // Throws first, then the takeout start, then its finish.
  EXPECT_EQ(new_rows(),
            R"(run-1:1:1@5 orv.throw "g-7" [1,1,2,0] run-1:1:1#4; )"
            R"(run-1:1:2@2 orv.throw "g-7" [1,1,2,0] run-1:1:2#1; )"
            R"(takeout:run-1:1@3 orv.takeout "g-7" [1,1,2,0] takeout:run-1:1:started; )"
            R"(takeout:run-1:1@4 orv.takeout "g-7" [1,1,2,0] takeout:run-1:1:finished)");
  // The old boundary is released, the new finish waits under its new transportId.
  EXPECT_EQ(text("SELECT group_concat(context_ready,' ') FROM (SELECT * FROM round_boundaries "
                 "ORDER BY rowid)"),
            "1 0");
  EXPECT_EQ(text("SELECT key FROM round_boundaries WHERE context_ready=0"),
            text("SELECT json_extract(body,'$.payload.transportId') FROM events WHERE "
                 "dart_id='takeout:run-1:1' AND revision=4"));
}

// A damaged row of the visit is quarantined (receipt, audit row, original text kept); the
// decision and automatic rebinding go on with the readable rows.
TEST_F(ReviewApply, UnreadableRowsAreQuarantinedAndTheRestIsDecided) {
  held(dart("run-1:1:1"));
  held(dart("run-1:1:2"));
  held(dart("run-1:2:1"));
  held(dart("run-1:2:2"));
  exec("UPDATE events SET body='{\"owner\":' WHERE dart_id IN ('run-1:1:2','run-1:2:2')");

  ASSERT_EQ(error_of(apply("run-1:1", true)), "ok");
  ASSERT_EQ(rebind_keys(), std::vector<std::string>{"run-1:2"});
  EXPECT_EQ(events(),
            "run-1:1:1@1 orv.throw discarded_by_user; run-1:1:2@1 orv.throw quarantined; "
            "run-1:2:1@1 orv.throw superseded_rebound; run-1:2:2@1 orv.throw quarantined; "
            "run-1:2:1@2 orv.throw pending");
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit WHERE reason='body_unreadable'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM quarantined_bodies WHERE source='events' AND "
                  "body='{\"owner\":'"),
            2);
}

TEST_F(ReviewApply, RefusalsWriteNothing) {
  held(dart("run-1:1:1"));
  held(dart("run-0:1:1"));
  const std::string before = events();
  struct Case {
    const char* name;
    std::string key;
    bool discard;
    bool manual;
    std::function<void(delivery::CloudState&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"signed out", "run-1:1", true, true, [](auto& s) { s.owner.clear(); },
       review_error::kAuthRequired},
      {"no board", "run-1:1", true, true, [](auto& s) { s.board_id.clear(); },
       review_error::kAuthRequired},
      {"unknown visit", "run-1:9", true, true, [](auto&) {}, review_error::kNotFound},
      {"part of a key", "run-1", true, true, [](auto&) {}, review_error::kNotFound},
      {"proof older than 2 s", "run-1:1", false, true,
       [&](auto& s) { s.accepted_proof->requested_at = clock_.now() - 2001ms; },
       review_error::kWaitForOwnFreshTurn},
      {"other player's turn", "run-1:1", false, true,
       [](auto& s) { s.accepted_proof->own_turn = false; }, review_error::kWaitForOwnFreshTurn},
      {"stale context", "run-1:1", false, true,
       [&](auto& s) { s.context_received_at = clock_.now() - 6s; },
       review_error::kWaitForOwnFreshTurn},
      {"automatic for an earlier run", "run-0:1", false, false, [](auto&) {},
       review_error::kNotAutomatic},
      {"automatic for a round", "@deferred:r1", true, false, [](auto&) {},
       review_error::kNotAutomatic},
      {"unknown round", "@deferred:r9", true, true, [](auto&) {}, review_error::kNotFound},
  };
  for (const Case& c : cases) {
    delivery::CloudState s = state();
    c.change(s);
    EXPECT_EQ(error_of(apply(c.key, c.discard, c.manual, &s)), c.error) << c.name;
  }
  EXPECT_EQ(events(), before);
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit"), 0);
  // The user may send a visit of an earlier run, which the service never does by itself.
  EXPECT_EQ(error_of(apply("run-0:1", false)), "ok");
}

class DeferredReview : public testing::ReviewJournal {
 protected:
  static Json entry(int event, bool scored = true) {
    Json e{{"round", 4}, {"event", event}, {"id", event}};
    if (scored) {
      e["field"] = {{"selected_field", "T20"}};
    } else {
      e["unresolved_score"] = true;
    }
    return e;
  }
  void store_round(const std::string& key, Json entries, bool closed,
                   const std::string& status = "held_game_changed") {
    journal::DeferredRound round;
    round.key = key;
    round.owner = testing::kOwner;
    round.board = testing::kBoard;
    round.game = "g-6";
    round.run = "run-1";
    round.round = 4;
    round.state = Json{{"entries", std::move(entries)}};
    round.closed = closed;
    round.finish_id = "takeout:run-1:4";
    journal::RecordRequest request;
    request.round = round;
    ASSERT_TRUE(journal::record(journal(), request).ok());
    exec("UPDATE deferred_rounds SET status='" + status + "' WHERE key='" + key + "'");
  }
  std::string error_of(const core::Status& s) { return s.ok() ? "ok" : s.error().text(); }
  std::string decide(const std::string& key, bool discard) {
    return error_of(apply_review(journal(), state(), "@deferred:" + key, discard, true, "run-1"));
  }
};

TEST_F(DeferredReview, BindingWritesTheDartsTheCloudLacksAndTheTakeout) {
  store_round("r1", Json::array({entry(1), entry(2), entry(3)}), true);
  applied(dart("run-1:4:2"));
  ASSERT_EQ(decide("r1", false), "ok");
  EXPECT_EQ(text("SELECT status FROM deferred_rounds"), "manually_bound");
  EXPECT_EQ(events(),
            "run-1:4:2@1 orv.throw applied; run-1:4:1@1 orv.throw pending; "
            "run-1:4:3@1 orv.throw pending; takeout:run-1:4@3 orv.takeout pending; "
            "takeout:run-1:4@4 orv.takeout pending");
  EXPECT_EQ(text("SELECT json_extract(body,'$.payload.data.segment')||' '||"
                 "json_extract(body,'$.payload.data.engineId')||' '||session FROM events WHERE "
                 "dart_id='run-1:4:1'"),
            R"(T20 run-1:4:1 "g-7")");
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 1);
  EXPECT_EQ(decide("r1", false), review_error::kNotFound);
}

TEST_F(DeferredReview, AllAcceptedWritesOnlyTheTakeoutAndDiscardWritesNothing) {
  store_round("r1", Json::array({entry(1)}), true);
  applied(dart("run-1:4:1"));
  ASSERT_EQ(decide("r1", false), "ok");
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='orv.throw'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='orv.takeout'"), 2);

  store_round("r2", Json::array({entry(1, false)}), false, "waiting");
  const std::string before = events();
  ASSERT_EQ(decide("r2", true), "ok");
  EXPECT_EQ(text("SELECT status FROM deferred_rounds WHERE key='r2'"), "discarded_by_user");
  EXPECT_EQ(events(), before);
}

TEST_F(DeferredReview, RefusalsBeforeAndInsideTheTransaction) {
  store_round("unscored", Json::array({entry(1), entry(2, false)}), false);
  store_round("no-entries", Json::object(), false);
  store_round("fine", Json::array({entry(1)}), false);
  EXPECT_EQ(decide("unscored", false), review_error::kUnresolvedScore);
  EXPECT_EQ(decide("no-entries", true), review_error::kEntriesMissing);

  applied(takeout("takeout:run-1:3", true));  // its boundary still waits for the next context
  EXPECT_EQ(decide("fine", false), review_error::kPreviousTakeoutPending);
  exec("UPDATE round_boundaries SET context_ready=1");

  // The round changed after it was listed, or was closed by the service meanwhile.
  auto listed = held_rounds(journal(), state());
  ASSERT_TRUE(listed.ok());
  const HeldRound fine = listed->front();
  ASSERT_EQ(fine.round.key, "fine");
  exec("UPDATE deferred_rounds SET body=json_set(body,'$.state.orv_parked_since_ms',5) WHERE "
       "key='fine'");
  EXPECT_EQ(error_of(apply_listed_round(journal(), state(), fine, false)),
            review_error::kChangedRetry);
  exec("UPDATE deferred_rounds SET status='bound' WHERE key='fine'");
  EXPECT_EQ(error_of(apply_listed_round(journal(), state(), fine, true)),
            review_error::kChangedRetry);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='orv.throw'"), 0);
}

class AutoRebind : public ReviewApply {
 protected:
  std::vector<std::string> rebind() { return rebind_keys(); }
};

TEST_F(AutoRebind, OneReadyVisitOfTheRunPerCallNewestFirst) {
  held(dart("run-1:1:1"));
  held(dart("run-0:2:1"));  // an earlier run: never by itself
  held(dart("run-1:3:1"));
  // An event of the current game and turn is being delivered: nothing is rebound into it.
  store(dart("run-1:9:1", 1, kGame, testing::current_turn()));
  EXPECT_TRUE(rebind().empty());
  exec("UPDATE events SET receipt='applied' WHERE dart_id='run-1:9:1'");

  EXPECT_EQ(rebind(), std::vector<std::string>{"run-1:3"});
  // The rebound visit's new revision is pending in the current turn now.
  EXPECT_TRUE(rebind().empty());
  exec("UPDATE events SET receipt='applied' WHERE receipt IS NULL");
  EXPECT_EQ(rebind(), std::vector<std::string>{"run-1:1"});
  exec("UPDATE events SET receipt='applied' WHERE receipt IS NULL");
  EXPECT_TRUE(rebind().empty());
  EXPECT_EQ(text("SELECT receipt FROM events WHERE dart_id='run-0:2:1'"), "held_context_changed");
}

}  // namespace
}  // namespace orv::transport_recovery

namespace orv::transport_recovery {
namespace {

// A held dart the game received and never answered may still be counted by the game: the station
// sends no second copy of it by itself (the automatic rebind leaves it, its decision says a
// transmission still waits for its answer), while the user's send makes the new revision.
TEST_F(AutoRebind, ADartTheGameReceivedWithoutAnsweringWaitsForTheUsersWord) {
  const journal::Event stalled = store(dart("run-1:1:2"));
  sent(stalled);
  set_receipt(stalled, "held_context_changed");
  auto listed = review_rows(journal(), state(), std::nullopt, std::nullopt);
  ASSERT_TRUE(listed.ok() && listed->size() == 1u);
  EXPECT_EQ(rebind_decision(listed->front(), state(), "run-1", journal().clock().now()),
            decision::kDeliveryStillInFlight);
  EXPECT_TRUE(rebind().empty());
  EXPECT_EQ(error_of(apply("run-1:1", false, /*manual=*/false)), review_error::kNotAutomatic);
  EXPECT_EQ(events(), "run-1:1:2@1 orv.throw held_context_changed");

  // The same dart held before it ever went out is rebound by itself.
  held(dart("run-1:2:1"));
  EXPECT_EQ(rebind(), std::vector<std::string>{"run-1:2"});

  exec("UPDATE events SET receipt='applied' WHERE receipt IS NULL");
  ASSERT_TRUE(apply("run-1:1", false).ok());
  EXPECT_EQ(text("SELECT group_concat(revision||' '||coalesce(receipt,'pending'),'; ') FROM events WHERE "
                 "dart_id='run-1:1:2' ORDER BY revision"),
            "1 superseded_rebound; 2 pending");
}

}  // namespace
}  // namespace orv::transport_recovery
