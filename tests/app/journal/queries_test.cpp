/*
 * Checks what the journal's read functions report after events and rounds were written, sent,
 * acknowledged, held or closed. A test builds its state through the recording and delivery
 * functions, uses raw SQL for states it wants to force, and then compares the read result with
 * exact values. Rows pile up within a test, so later expectations depend on the earlier steps, and
 * the order of the stores decides what counts as newest. Spans and age limits come from the manual
 * clock. Many reads return a result around an optional: the first star unwraps the result, the
 * second the value that may be absent.
 */
#include "journal/queries.h"

#include "journal/delivery.h"
#include "journal/recording.h"
#include "journal/recovery.h"
#include "journal_fixture.h"

namespace orv::journal::testing {
namespace {

class JournalQueries : public JournalFile {
 protected:
  // The assertion ends this helper but not the test that called it.
  void store(const Event& e) { ASSERT_TRUE(record_event(journal(), e).ok()); }
  void store(const DeferredRound& r) {
    ASSERT_TRUE(record(journal(), RecordRequest{.round = r}).ok());
  }
  // An open round of game g-7 in session run-1. The entries sit inside the state object, which is
  // where closing and the dart counts find them. Rounds of one test need different keys and, where
  // they are looked up by local round, different local rounds.
  static DeferredRound round(std::string key, Json local_round, Json entries = Json::array()) {
    return DeferredRound{std::move(key),
                         kOwner,
                         kBoard,
                         "g-7",
                         "run-1",
                         std::move(local_round),
                         Json{{"entries", std::move(entries)}},
                         false,
                         "f"};
  }
};

TEST_F(JournalQueries, EventReads) {
  store(throw_event("d1", 1));
  // The kind is changed after the envelope was built, so the payload still names a throw. The
  // comparison below expects exactly this event back.
  Event correction = throw_event("d1", 2, "g-7", nullptr, Json{{"points", 60}});
  correction.kind = kind::kCorrection;
  store(correction);
  store(finished_takeout("d1"));  // another kind, revision 2 as well

  // Revision 2 exists twice for d1, as a correction and as a takeout. The correction has to win:
  // it counts as a newer state of the throw, while the takeout is no throw at all.
  auto latest = latest_throw(journal(), kOwner, kBoard, "d1");
  ASSERT_TRUE(latest.ok() && *latest);
  EXPECT_TRUE(same_content(**latest, correction));
  // No throw on that board is a successful read with an empty optional, not an error.
  EXPECT_FALSE(*latest_throw(journal(), kOwner, "board-2", "d1"));

  auto body = event_body(journal(), throw_event("d1", 1));
  ASSERT_TRUE(body.ok() && *body);
  EXPECT_TRUE(same_content(**body, throw_event("d1", 1)));
  // The body is looked up by the full identity, so revision 3 finds nothing although revisions 1
  // and 2 of the dart exist.
  EXPECT_FALSE(*event_body(journal(), throw_event("d1", 3)));

  Event observed = local_event("d1", Json{{"v", 1}}, "run-1");
  Event corrected = local_event("d1", Json{{"v", 2}}, "run-1");
  corrected.revision = 2;
  corrected.kind = kind::kDartCorrected;
  // A local dart is found by session and dart id. The other board must not hide this correction.
  corrected.board = "elsewhere";
  Event reset = local_event("d1", Json::object(), "run-1");
  // The reset has the highest revision but is not a state of the dart, so the read has to return
  // revision 2 with v equal to 2.
  reset.revision = 3;
  reset.kind = kind::kBoardReset;
  for (const Event& e : {observed, corrected, reset}) store(e);
  auto local = local_dart(journal(), "run-1", "d1");
  ASSERT_TRUE(local.ok() && *local);
  EXPECT_EQ((*local)->payload, (Json{{"v", 2}}));
  EXPECT_FALSE(*local_dart(journal(), "run-2", "d1"));
}

// A stored local dart matches when the remaining payload is equal and either its packet id or its
// timing agrees. The packet id, the timing and scoring_held are set aside before the payloads are
// compared.
TEST_F(JournalQueries, LocalPreviewDartsMatchByPacketOrTiming) {
  const Json dart{{"field", "T20"}, {"x", 1.5}};
  // Dart a is stored with a packet id, b with a timing and c with neither. The cases pass the
  // plain dart, so the added members have to be ignored in the comparison.
  Json with_packet = dart;
  with_packet["recognition_packet_id"] = "p-1";
  with_packet["scoring_held"] = true;
  Json with_timing = dart;
  with_timing["recognition_timing"] = Json{{"durable_inbox_ms", 4}, {"poll_ms", 10}};
  store(local_event("a", with_packet));
  store(local_event("b", with_timing));
  store(local_event("c", dart));

  // The stored timing of b has 4 for durable_inbox_ms and this one has 99, while poll_ms is 10 in
  // both. That still matches; a poll_ms of 11 does not.
  const Json timing{{"durable_inbox_ms", 99}, {"poll_ms", 10}};
  struct Case {
    const char* dart_id;
    Json payload;
    Json timing;
    Json packet;
    bool found;
  };
  // Dart a with packet p-2 fails although a timing is passed, because a has no stored timing to
  // agree with. The extra member y fails although the packet id is right.
  const Case cases[] = {
      {"a", dart, nullptr, "p-1", true},
      {"a", dart, timing, "p-2", false},
      {"a", Json{{"field", "T20"}, {"x", 1.5}, {"y", 0}}, nullptr, "p-1", false},
      {"b", dart, timing, nullptr, true},  // timing differs only in durable_inbox_ms
      {"b", dart, Json{{"poll_ms", 11}}, nullptr, false},
      {"b", dart, nullptr, nullptr, false},
      {"c", dart, nullptr, "p-1", false},  // neither packet id nor timing stored
      {"c", dart, timing, nullptr, false},
  };
  for (const Case& c : cases) {
    auto found = local_preview_dart(journal(), "run-1", c.dart_id, c.payload, c.timing, c.packet);
    ASSERT_TRUE(found.ok()) << found.error().text();
    EXPECT_EQ(*found, c.found) << c.dart_id << " " << c.timing << " " << c.packet;
  }
}

TEST_F(JournalQueries, LatestWaitingBoundary) {
  EXPECT_FALSE(*latest_boundary(journal(), kOwner, kBoard));
  // Recorded without a round, the takeout is still stored as a boundary that waits for release.
  ASSERT_TRUE(record_event_with_round(journal(), finished_takeout("t1", "g-6"), std::nullopt).ok());
  Event no_game = finished_takeout("t2");
  // Without a game id the boundary reads as JSON null. That differs from the empty optional at the
  // start of the test, which means that no boundary waits.
  no_game.payload.erase("gameSessionId");
  ASSERT_TRUE(record_event_with_round(journal(), no_game, std::nullopt).ok());
  auto latest = latest_boundary(journal(), kOwner, kBoard);
  ASSERT_TRUE(latest.ok() && *latest);
  EXPECT_TRUE((*latest)->is_null());
  // Releases the newer boundary by its key prefix, so the read falls back to the older one of game
  // g-6.
  exec("UPDATE round_boundaries SET context_ready=1 WHERE key LIKE 't:t2:%'");
  EXPECT_EQ(**latest_boundary(journal(), kOwner, kBoard), Json("g-6"));
}

TEST_F(JournalQueries, RoundLifeFromWaitingToClosedOrHeld) {
  // An entry without the unresolved_score member counts as scored, just like one where it is
  // false. A single true entry is enough to hold the round.
  const Json scored = Json::array({Json{{"points", 20}}, Json{{"unresolved_score", false}}});
  const Json unscored = Json::array({Json{{"points", 20}}, Json{{"unresolved_score", true}}});
  struct Case {
    const char* name;
    Json entries;
    bool reset;
    const char* status;
  };
  const Case cases[] = {
      {"all scored", scored, false, "waiting"},
      {"all scored, reset", scored, true, "waiting"},
      {"unscored entry", unscored, false, "held_closed_unresolved"},
      {"unscored entry, reset", unscored, true, "held_reset_unresolved"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh local round for each case, [1,"x"], then [2,"x"] and so on, keeps the status read
    // from finding the row of an earlier case.
    const Json local_round = Json::array({++n, "x"});
    store(round("k" + std::to_string(n), local_round, c.entries));
    auto closed = close_round(journal(), "run-1", local_round, c.reset);
    ASSERT_TRUE(closed.ok()) << closed.error().text();
    EXPECT_TRUE(*closed) << c.name;
    auto status = round_status(journal(), "run-1", local_round);
    ASSERT_TRUE(status.ok() && *status);
    EXPECT_EQ(**status, c.status) << c.name;
    // Closing sets the column and leaves the JSON body as it was recorded, so readers have to take
    // the closed state from the column.
    EXPECT_EQ(count("SELECT closed FROM deferred_rounds WHERE key='k" + std::to_string(n) + "'"),
              1);
    EXPECT_EQ(count("SELECT json_extract(body,'$.closed') FROM deferred_rounds WHERE key='k" +
                    std::to_string(n) + "'"),
              0)
        << "the body keeps its own closed member";
    // A second close finds no waiting round only once the round is held.
    EXPECT_EQ(*close_round(journal(), "run-1", local_round, c.reset),
              std::string(c.status) == "waiting");
  }
  // The local round exists in run-1 but not in run-2, so the session is part of the lookup.
  EXPECT_FALSE(*round_status(journal(), "run-2", Json::array({1, "x"})));
  EXPECT_FALSE(*close_round(journal(), "run-1", Json(99), false));

  store(round("h1", 10, scored));
  store(round("h2", 11, unscored));
  // A reset closes a round; only one with an unscored dart is held.
  EXPECT_TRUE(*close_round(journal(), "run-1", 10, true));
  EXPECT_TRUE(*close_round(journal(), "run-1", 11, true));
  EXPECT_EQ(**round_status(journal(), "run-1", 10), "waiting");
  EXPECT_EQ(**round_status(journal(), "run-1", 11), "held_reset_unresolved");
  // Two rounds held by the cases above plus h2. The round h1 was reset too, but it is fully scored
  // and still waits.
  EXPECT_EQ(*count_held_rounds(journal(), kOwner, kBoard), 3);

  // A status can be set while the round waits. After this change h1 is held, so the next call
  // returns false and kHeldForeignTurn stays. An unknown key gives false as well.
  EXPECT_TRUE(*set_round_status(journal(), "h1", deferred_status::kHeldForeignTurn));
  EXPECT_FALSE(*set_round_status(journal(), "h1", deferred_status::kBound));
  EXPECT_FALSE(*set_round_status(journal(), "missing", deferred_status::kBound));
  EXPECT_EQ(**round_status(journal(), "run-1", 10), "held_foreign_turn");
  EXPECT_EQ(*count_held_rounds(journal(), kOwner, kBoard), 4);
}

TEST_F(JournalQueries, FirstWaitingRoundReportsItsClosedColumn) {
  EXPECT_FALSE(*first_waiting_round(journal(), kOwner, kBoard));
  store(round("a", 1));
  store(round("b", 2));
  // Round a was stored first, but it no longer waits, so b is the first waiting round.
  exec("UPDATE deferred_rounds SET status='bound' WHERE key='a'");
  ASSERT_TRUE(*close_round(journal(), "run-1", 2, false));
  auto first = first_waiting_round(journal(), kOwner, kBoard);
  ASSERT_TRUE(first.ok() && *first) << (first.ok() ? "" : first.error().text());
  EXPECT_EQ((*first)->key, "b");
  // The body of b was recorded with closed false. True shows that the value comes from the column
  // that close_round() set.
  EXPECT_TRUE((*first)->closed);
}

TEST_F(JournalQueries, StateMembersAreSetOnceOnWaitingRounds) {
  store(round("k", 1));
  using enum RoundStateKey;
  // A member that was never set reads as an empty optional.
  EXPECT_FALSE(*round_state_value(journal(), "k", ParkedSinceMs));
  EXPECT_TRUE(*set_round_state_once(journal(), "k", ParkedSinceMs, 1000));
  // The second write returns false and 1000 stays, so the parking time is that of the first call.
  EXPECT_FALSE(*set_round_state_once(journal(), "k", ParkedSinceMs, 2000));
  EXPECT_TRUE(*set_round_state_once(journal(), "k", ForeignTurn, 1));
  EXPECT_EQ(**round_state_value(journal(), "k", ParkedSinceMs), 1000);
  EXPECT_EQ(**round_state_value(journal(), "k", ForeignTurn), 1);
  // Reads the members directly to pin their names in the stored body. Joining them with a comma
  // makes SQL return text, which text() needs.
  EXPECT_EQ(text("SELECT json_extract(body,'$.state.orv_parked_since_ms')||','||"
                 "json_extract(body,'$.state.orv_foreign_turn') FROM deferred_rounds"),
            "1000,1");
  EXPECT_FALSE(*round_state_value(journal(), "missing", ForeignTurn));

  store(round("held", 2));
  ASSERT_TRUE(*set_round_status(journal(), "held", deferred_status::kHeldGameChanged));
  // A held round accepts no new state member, and the read after it confirms that nothing was
  // written.
  EXPECT_FALSE(*set_round_state_once(journal(), "held", ForeignTurn, 1));
  EXPECT_FALSE(*round_state_value(journal(), "held", ForeignTurn));

  // SQL can write what the setter refuses on a held round. The fraction must come back as an error
  // that names the member, not as a rounded number.
  exec(
      "UPDATE deferred_rounds SET body=json_set(body,'$.state.orv_foreign_turn',1.5) WHERE "
      "key='held'");
  auto not_integer = round_state_value(journal(), "held", ForeignTurn);
  ASSERT_FALSE(not_integer.ok());
  EXPECT_EQ(not_integer.error().text(), "round state orv_foreign_turn is not an integer");
}

TEST_F(JournalQueries, DeliveryTimingFollowsTheDelivery) {
  const Event e = throw_event("d1");
  // An event that was never stored has no timing, which is an empty optional and not an error.
  EXPECT_FALSE(*delivery_timing(journal(), e));
  store(e);
  clock_.advance(std::chrono::milliseconds(40));
  ASSERT_TRUE(*mark_sent(journal(), e));
  clock_.advance(std::chrono::milliseconds(60));
  // Queued at 0, sent at 40 and read at 100: queue_ms is 40 and waiting_ms is 100, both counted
  // from the moment of queueing.
  auto sent = delivery_timing(journal(), e);
  ASSERT_TRUE(sent.ok() && *sent);
  EXPECT_EQ((*sent)->to_json(),
            Json::parse(R"({"attempts":1,"cloud_ack_ms":null,"queue_ms":40,"waiting_ms":100})"));
  clock_.advance(std::chrono::milliseconds(50));
  EXPECT_EQ((*delivery_timing(journal(), e))->waiting_ms, 150);
  // The acknowledgement arrives at 150, also counted from queueing. From then on cloud_ack_ms
  // holds the span and waiting_ms is null, since nothing waits any more.
  ASSERT_TRUE(*apply_ack(journal(), e, receipt::kApplied, std::nullopt));
  EXPECT_EQ((*delivery_timing(journal(), e))->to_json(),
            Json::parse(R"({"attempts":1,"cloud_ack_ms":150,"queue_ms":40,"waiting_ms":null})"));
  // A wall clock set back never gives negative spans.
  clock_.set_wall_ms(1'000);
  const Event late = throw_event("d2");
  // Queued at 2000 and read at 1500, the span would be -500 and is reported as 0.
  clock_.set_wall_ms(2'000);
  store(late);
  clock_.set_wall_ms(1'500);
  EXPECT_EQ((*delivery_timing(journal(), late))->waiting_ms, 0);
}

TEST_F(JournalQueries, TransportStatisticsOfAnEmptyJournal) {
  auto stats = transport_stats(journal(), kOwner, kBoard);
  ASSERT_TRUE(stats.ok()) << stats.error().text();
  // Compares the written text, so the order of the members is fixed here too. Without samples the
  // percentiles are null and not 0, while the counts are 0.
  EXPECT_EQ(core::json::write_compact(stats->to_json()),
            R"({"ack_p50_ms":null,"ack_p95_ms":null,"held_recent":0,"oldest_pending_ms":null,)"
            R"("pending":0,"round_context_wait":false,"samples":0,)"
            R"("waiting_darts":{"given_up":0,"held":0,"on_the_way":0,"parked":0},"waiting_rounds":0})");
}

// The rank is p percent of the sample count, rounded up and counted from 1. With five samples, p50
// has rank 3 (2.5 rounded up) and p95 has rank 5 (4.75 rounded up). The result is a sample itself,
// never a mean: the p50 of 1 and 2 is 1.
TEST_F(JournalQueries, NearestRankPercentiles) {
  struct Case {
    std::vector<std::int64_t> samples;
    std::optional<std::int64_t> p50;
    std::optional<std::int64_t> p95;
  };
  std::vector<std::int64_t> hundred(100);
  // Each value equals its rank, so the expected percentiles are the ranks 50 and 95 themselves.
  for (int i = 0; i < 100; ++i) hundred[i] = i + 1;
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{7}, 7, 7},
      {{1, 2}, 1, 2},
      {{10, 20, 30, 40}, 20, 40},
      {{1, 2, 3, 4, 5}, 3, 5},
      {hundred, 50, 95},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_rank(c.samples, 50), c.p50) << c.samples.size();
    EXPECT_EQ(nearest_rank(c.samples, 95), c.p95) << c.samples.size();
  }
}

TEST_F(JournalQueries, TransportStatisticsOfABusyBoard) {
  // 101 accepted throws: latencies 1..101 ms in recording order; only the newest 100 count.
  for (int i = 1; i <= 101; ++i) {
    const Event e = throw_event("a" + std::to_string(i));
    store(e);
    // The throw is acknowledged before the next one is stored, so its latency is exactly i
    // milliseconds.
    clock_.advance(std::chrono::milliseconds(i));
    ASSERT_TRUE(
        *apply_ack(journal(), e, i % 2 ? receipt::kApplied : receipt::kDuplicate, std::nullopt));
  }
  // Neither counted as latencies: a rejected throw, a board_only throw, an applied takeout.
  for (const char* r : {"rejected", "board_only"}) {
    const Event e = throw_event(std::string("x-") + r);
    store(e);
    // Far above the other latencies and recorded last: if these two counted, they would push out
    // older samples and move both percentiles.
    clock_.advance(std::chrono::milliseconds(5000));
    ASSERT_TRUE(*apply_ack(journal(), e, r, std::nullopt));
  }
  const Event takeout = finished_takeout("t1");
  ASSERT_TRUE(record_event_with_round(journal(), takeout, std::nullopt).ok());
  clock_.advance(std::chrono::milliseconds(9000));
  ASSERT_TRUE(*apply_ack(journal(), takeout, receipt::kApplied, std::nullopt));

  // Pending deliveries (the oldest queued 300 ms before now), one held, a local event.
  store(throw_event("p1"));
  // The oldest pending throw p1 waits 200 ms here and 100 ms more below, which gives the expected
  // 300.
  clock_.advance(std::chrono::milliseconds(200));
  store(throw_event("p2"));
  const Event held = throw_event("h1", 1, "g-6");
  store(held);
  // The throw belongs to g-6 while the game is now g-7. It moves from pending to held, so pending
  // stays at 2.
  ASSERT_TRUE(*hold_on_context_change(journal(), held, "g-7", Json::array({1, 1, 1, 0})));
  store(local_event("l1"));
  clock_.advance(std::chrono::milliseconds(100));
  // Rounds: one waiting, one held.
  store(round("w", 1));
  store(round("h", 2));
  ASSERT_TRUE(*set_round_status(journal(), "h", deferred_status::kHeldGameChanged));

  auto stats = transport_stats(journal(), kOwner, kBoard);
  ASSERT_TRUE(stats.ok()) << stats.error().text();
  // Latencies 2..101: rank ceil(50) = 50 → 51 ms; rank ceil(95) = 95 → 96 ms.
  EXPECT_EQ(
      stats->to_json(),
      Json::parse(R"({"ack_p50_ms":51,"ack_p95_ms":96,"held_recent":3,"oldest_pending_ms":300,)"
                  R"("pending":2,"round_context_wait":true,"samples":100,)"
                  R"("waiting_darts":{"given_up":0,"held":1,"on_the_way":2,"parked":0},"waiting_rounds":1})"));
  EXPECT_EQ(stats->round_context_wait, true);  // the takeout's boundary has not been released
}

// Every dart that waits for the game, once: on its way, parked, held for the review, or given up
// at a restart within the last twelve hours. The status bar read "3 Würfe warten" from the pending
// events while eight parked rounds waited, and a given-up dart of the open turn was in no count.
TEST_F(JournalQueries, WaitingDartsCountEachDartThatWaitsForTheGame) {
  clock_.set_wall_ms(1'800'000'000'000);
  // Stores the event and then writes the restart receipt directly to that dart and revision,
  // leaving other revisions of the dart alone.
  const auto given_up = [&](const Event& e) {
    store(e);
    exec("UPDATE events SET receipt='discarded_on_restart' WHERE dart_id='" + e.dart_id + "' AND revision=" +
         std::to_string(e.revision));
  };
  given_up(throw_event("old", 1));  // an earlier version's history: queued 13 hours ago
  clock_.advance(std::chrono::hours(13));
  // Now is 13 hours after the dart named old was queued. A bound twelve hours back therefore lies
  // one hour after it and leaves it out.
  clock_.set_wall_ms(1'800'000'000'000 + 13 * 3'600'000);

  store(throw_event("way-1"));  // pending
  store(throw_event("way-2"));  // accepted, its correction pending
  // The accepted first revision no longer waits, but its pending correction does, so the dart
  // counts once as on its way.
  ASSERT_TRUE(*apply_ack(journal(), throw_event("way-2"), receipt::kApplied, std::nullopt));
  Event correction = throw_event("way-2", 2);
  correction.kind = kind::kCorrection;
  store(correction);
  given_up(throw_event("way-3"));  // given up, sent again as its next revision
  // The pending revision 2 outweighs the given-up revision 1. The dart counts as on its way and
  // not as given up too.
  store(throw_event("way-3", 2));
  given_up(throw_event("open-turn"));  // waits for the game-state proof
  given_up(throw_event("taken", 1));   // the proof showed the game took it
  exec("UPDATE events SET receipt='applied' WHERE dart_id='taken'");
  const Event held = throw_event("held", 1, "g-6");
  store(held);
  ASSERT_TRUE(*hold_on_context_change(journal(), held, "g-7", Json::array({1, 1, 1, 0})));
  const Event refused = throw_event("refused");
  store(refused);
  // A refused throw has its final answer and waits for nothing, so it is in none of the four
  // counts.
  ASSERT_TRUE(*apply_ack(journal(), refused, receipt::kRejected, std::nullopt));
  ASSERT_TRUE(record_event_with_round(journal(), finished_takeout("t1"), std::nullopt).ok());  // not a dart
  Event elsewhere = throw_event("elsewhere");
  elsewhere.board = "board-2";
  store(elsewhere);
  const Json dart{{"unresolved_score", false}};
  // Parked darts are counted by entries, not by rounds: 3 here and 2 in the next round make 5.
  store(round("parked-1", 1, Json::array({dart, dart, dart})));
  store(round("parked-2", 2, Json::array({dart, dart})));
  store(round("held-round", 3, Json::array({dart, dart})));
  // Its two entries join the one throw held above, which makes 3 held darts.
  ASSERT_TRUE(*set_round_status(journal(), "held-round", deferred_status::kHeldForeignTurn));
  store(round("released", 4, Json::array({dart})));
  // A bound round is no longer parked, so its entry is not counted.
  ASSERT_TRUE(*set_round_status(journal(), "released", deferred_status::kBound));

  auto darts = waiting_darts(journal(), kOwner, kBoard, journal().now_ms() - kExpiryMaxAgeMs);
  ASSERT_TRUE(darts.ok()) << darts.error().text();
  // On the way are way-1, way-2 and way-3; given up is open-turn. With 3 held and 5 parked the
  // total is 12.
  EXPECT_EQ(darts->to_json(), Json::parse(R"({"given_up":1,"held":3,"on_the_way":3,"parked":5})"));
  EXPECT_EQ(darts->total(), 12);
  auto stats = transport_stats(journal(), kOwner, kBoard);
  ASSERT_TRUE(stats.ok()) << stats.error().text();
  EXPECT_EQ(stats->to_json()["waiting_darts"], darts->to_json());
  // Without the twelve hours' bound the old given-up dart would count as well.
  EXPECT_EQ((*waiting_darts(journal(), kOwner, kBoard, 0)).given_up, 2);
}

// Whose darts a station that is not signed in holds: the account of the newest throw and that of
// the newest parked round, once each; a local test's events and other kinds are nobody's.
TEST_F(JournalQueries, LatestAccountsAreThoseOfTheNewestThrowAndTheNewestParkedRound) {
  // A journal without throws and rounds gives an empty list, not an error.
  auto none = latest_accounts(journal());
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_TRUE(none->empty());

  Event earlier = throw_event("e1");
  // This account's throw is older than d1 below, so it must not appear in the list.
  earlier.owner = "user-7";
  store(earlier);
  store(throw_event("d1"));
  store(local_event("l1"));
  ASSERT_TRUE(record_event_with_round(journal(), finished_takeout("t1"), std::nullopt).ok());
  Event takeout_elsewhere = finished_takeout("t2");
  // This takeout is newer than every throw, and its account must still stay out.
  takeout_elsewhere.owner = "user-9";
  ASSERT_TRUE(record_event_with_round(journal(), takeout_elsewhere, std::nullopt).ok());
  EXPECT_EQ(*latest_accounts(journal()), (std::vector<Account>{{kOwner, kBoard}}));

  // The parked round has the same account as the newest throw, so the list keeps one entry.
  store(round("same", 1));
  EXPECT_EQ(*latest_accounts(journal()), (std::vector<Account>{{kOwner, kBoard}}));
  DeferredRound other = round("other", 2);
  // The newest parked round is now on another board of the same owner. Owner and board together
  // make an account, so it is listed separately, after that of the throw.
  other.board = "board-2";
  store(other);
  EXPECT_EQ(*latest_accounts(journal()), (std::vector<Account>{{kOwner, kBoard}, {kOwner, "board-2"}}));
}

}  // namespace
}  // namespace orv::journal::testing
