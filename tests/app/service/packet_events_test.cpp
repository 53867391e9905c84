// Recognition packets become journal events: a scripted visit through the packet processing on a
// real journal file, repeated and corrected packets, board resets, takeout guards, local mode.
#include "packet_fixture.h"

#include "core/ids.h"
#include "delivery/envelope.h"
#include "journal/delivery.h"
#include "journal/queries.h"
#include "journal/recovery.h"
#include "visit/deferred_rounds.h"

namespace orv::service::testing {
namespace {

using journal::Event;

class PacketEvents : public PacketFile {};

TEST_F(PacketEvents, AVisitBecomesThrowsTakeoutBoundaryAndBoardEmpty) {
  process("r1", visit_packets(1));

  EXPECT_EQ(event_rows(), visit_rows("r1", 1));
  // The finished takeout is the visit's boundary, waiting for the next game context.
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0 AND owner='user-42'"), 1);
  EXPECT_EQ(texts("SELECT json_extract(body,'$.payload.data.event') FROM round_boundaries"),
            std::vector<std::string>{"finished"});
  // The client saw the three darts and the empty board; every packet was consumed.
  std::vector<std::string> pushed;
  for (const Event& e : pushed_) pushed.push_back(e.kind + " " + e.dart_id);
  EXPECT_EQ(pushed, (std::vector<std::string>{"dart.observed r1:1:1", "dart.observed r1:1:2", "dart.observed r1:1:3",
                                              "board.empty takeout:r1:1"}));
  EXPECT_EQ(pending_packets(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM recognition_inbox WHERE consumed=1"), 5);
  // The visit is over: nothing of it is left in the loop's visit state.
  EXPECT_FALSE(visit_.binding.visit_context);
  EXPECT_FALSE(visit_.open_takeout);
  EXPECT_FALSE(visit_.physical_round);
}

TEST_F(PacketEvents, TheThrowCarriesItsEnvelopeAndTheTransportIdOfItsIdentity) {
  process("r1", {detection("DART_REFINED", 1, {dart(1, 1, "T20")})});
  auto stored = journal::latest_throw(*journal_, kOwner, kBoard, "r1:1:1");
  ASSERT_TRUE(stored.ok() && *stored);
  const Event& e = **stored;
  // The digest input written out by hand: owner, board, dart id, revision, kind.
  const std::string identity = R"(["user-42","board-1","r1:1:1",1,"orv.throw"])";
  EXPECT_EQ(e.payload["transportId"], core::sha256_hex(identity));
  EXPECT_EQ(e.session, "\"g-7\"");
  EXPECT_EQ(e.payload["gameSessionId"], kGame);
  EXPECT_EQ(e.payload["turnId"], kTurn);
  EXPECT_EQ(e.payload["v"], "1.0");
  EXPECT_EQ(e.payload["ts"], clock_.wall_ms());
  EXPECT_FALSE(e.payload.contains("type"));
  const Json& data = e.payload["data"];
  EXPECT_EQ(data["engineId"], "r1:1:1");
  EXPECT_EQ(data["segment"], "T20");
  EXPECT_EQ(data["points"], 60);
  EXPECT_EQ(data["recognition_timing"]["decision_ms"], 12);
  // The local event carries the observation with the packet's identity.
  auto local = journal::local_dart(*journal_, "r1", "r1:1:1");
  ASSERT_TRUE(local.ok() && *local);
  EXPECT_EQ((*local)->payload["field"], "T20");
  EXPECT_EQ((*local)->payload["scoring_held"], false);
  EXPECT_TRUE((*local)->payload["recognition_packet_id"].is_string());
}

TEST_F(PacketEvents, ARepeatedPacketWritesNothingAndAChangedFieldIsRevisionTwo) {
  const Json first = detection("DART_REFINED", 1, {dart(1, 1, "T20")});
  process("r1", {first});
  const auto rows = event_rows();
  pushed_.clear();

  process("r1", {first, first});
  EXPECT_EQ(event_rows(), rows);
  EXPECT_TRUE(pushed_.empty());

  // Only the observation changes (no field text change): a local correction, no cloud event.
  Json estimated = dart(1, 1, "T20");
  estimated["estimated"] = true;
  process("r1", {detection("DART_REFINED", 1, {estimated})});
  auto rows_after = event_rows();
  ASSERT_EQ(rows_after.size(), rows.size() + 2);
  EXPECT_EQ(rows_after[rows.size()], "dart.corrected 2 r1:1:1 UNASSIGNED_LOCAL local");
  // The cloud data changed too ("estimated" travels): the correction follows in the same write.
  EXPECT_EQ(rows_after[rows.size() + 1], "orv.throw.correction 2 r1:1:1 user-42 pending");

  Json moved = estimated;
  moved["field"] = {{"selected_field", "S20"}};
  process("r1", {detection("DART_CORRECTED", 1, {moved})});
  rows_after = event_rows();
  EXPECT_EQ(rows_after.back(), "orv.throw.correction 3 r1:1:1 user-42 pending");
  EXPECT_EQ(rows_after[rows_after.size() - 2], "dart.corrected 3 r1:1:1 UNASSIGNED_LOCAL local");
  auto latest = journal::latest_throw(*journal_, kOwner, kBoard, "r1:1:1");
  ASSERT_TRUE(latest.ok() && *latest);
  EXPECT_EQ((*latest)->payload["data"]["points"], 20);
  EXPECT_EQ((*latest)->payload["transportId"],
            core::sha256_hex(R"(["user-42","board-1","r1:1:1",3,"orv.throw.correction"])"));
}

TEST_F(PacketEvents, TheDartTablesKeepTheRecentRoundsAndReadEarlierDartsBackFromTheJournal) {
  // A whole evening of visits must not grow the tables.
  const int rounds = static_cast<int>(kRecentRounds) + 12;
  for (int round = 1; round <= rounds; ++round) process("r1", visit_packets(round), "");
  EXPECT_EQ(visit_.darts.throw_cache.size(), kRecentRounds * 3);
  EXPECT_EQ(visit_.darts.dart_contexts.size(), kRecentRounds * 3);
  EXPECT_EQ(visit_.darts.throw_cache.count("r1:" + std::to_string(rounds) + ":3"), 1u);
  EXPECT_EQ(visit_.darts.throw_cache.count("r1:1:1"), 0u);

  // A dart of a forgotten round seen again: the journal's revision counts, as if it was kept.
  const auto rows = event_rows();
  process("r1", {detection("DART_REFINED", 1, {dart(1, 1, "T20")})}, "");
  EXPECT_EQ(event_rows(), rows);
  process("r1", {detection("DART_CORRECTED", 1, {dart(1, 1, "S20")})}, "");
  EXPECT_EQ(event_rows().back(), "dart.corrected 2 r1:1:1 UNASSIGNED_LOCAL local");

  // A new start forgets every dart.
  visit_.darts.forget_darts();
  EXPECT_TRUE(visit_.darts.throw_cache.empty() && visit_.darts.recent_rounds.empty());
}

TEST_F(PacketEvents, ObservationOnlyChangesStayLocalAndCountTheirOwnRevisions) {
  Json plain = dart(1, 1, "T20");
  process("r1", {detection("DART_REFINED", 1, {plain})});
  Json unsure = plain;
  unsure["contact_position_valid"] = true;  // valid either way: the throw data stay equal
  process("r1", {detection("DART_REFINED", 1, {unsure})});
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id='r1:1:1' AND owner='UNASSIGNED_LOCAL'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id='r1:1:1' AND owner='user-42'"), 1);
}

TEST_F(PacketEvents, AnUnresolvedDartHoldsEveryCloudEventOfThePacket) {
  process("r1", {detection("DART_REFINED", 1, {dart(1, 1, "T20"), dart(1, 2, "S1", true)})});
  EXPECT_EQ(event_rows(), (std::vector<std::string>{"dart.observed 1 r1:1:1 UNASSIGNED_LOCAL local",
                                                    "dart.unresolved 1 r1:1:2 UNASSIGNED_LOCAL local"}));
  for (const Event& e : pushed_) EXPECT_EQ(e.payload["scoring_held"], true) << e.dart_id;
}

TEST_F(PacketEvents, WithoutBindingOnlyLocalEventsAndTheVisitStaysUnbound) {
  process("r1", {detection("DART_REFINED", 1, {dart(1, 1, "T20")})}, "");
  EXPECT_TRUE(visit_.binding.binding_missing);
  // A later packet with a binding does not bind the rest of the visit.
  process("r1", {detection("DART_REFINED", 1, {dart(1, 1, "T20"), dart(1, 2, "S3")})});
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE owner<>'UNASSIGNED_LOCAL'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM events"), 2);
}

// The board socket's bell rang only after the whole packet was done, so each throw waited for
// its pushes to the client and the packet's consumption (a commit of its own) before it could
// go to the game. It is told once the throws are in the journal, while the packet is pending.
TEST_F(PacketEvents, TheBoardSocketHearsOfNewThrowsOnceTheyAreInTheJournalBeforeThePacketIsConsumed) {
  struct Heard {
    std::int64_t throws_pending;
    std::int64_t packets_pending;
    std::size_t pushed;
  };
  std::vector<Heard> heard;
  const auto run = [&](const std::vector<Json>& packets) {
    for (const Json& packet : packets) {
      Json stored = store(packet, scope("r1", kOwner, kBoard, visit_.binding.visit_context.has_value()));
      PacketSink s = sink("r1");
      s.throws_recorded = [&] {
        heard.push_back({count("SELECT count(*) FROM events WHERE kind='orv.throw' AND receipt IS NULL"),
                         pending_packets(), pushed_.size()});
      };
      const core::Status done = record_packet_events(s, visit_, stored);
      ASSERT_TRUE(done.ok()) << done.error().full();
    }
  };
  const std::vector<Json> visit = visit_packets(1);
  run(visit);
  // One call per dart packet, none for the hand and the empty board: the n-th throw is
  // committed, its packet not yet consumed, nothing of it pushed yet.
  ASSERT_EQ(heard.size(), 3u);
  for (std::size_t n = 0; n < heard.size(); ++n) {
    EXPECT_EQ(heard[n].throws_pending, static_cast<std::int64_t>(n + 1)) << "dart " << n + 1;
    EXPECT_EQ(heard[n].packets_pending, 1) << "dart " << n + 1;
    EXPECT_EQ(heard[n].pushed, n) << "dart " << n + 1;
  }
  // A packet that records nothing new tells nobody.
  run({visit[2]});
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_EQ(pending_packets(), 0);
}

TEST_F(PacketEvents, ThrowsDuringATakeoutAreBlocked) {
  readiness_.takeout = true;
  ::testing::internal::CaptureStderr();
  process("r1", {detection("DART_REFINED", 1, {dart(1, 1, "T20"), dart(1, 2, "S3")})});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count("SELECT count(*) FROM events"), 0);
  EXPECT_TRUE(pushed_.empty());
  EXPECT_EQ(readiness_.blocked_throws, 2u);
  EXPECT_EQ(readiness_.notice, "2 Wurf/Würfe während Takeout gesperrt (T20, S3)");
  EXPECT_NE(log.find("TAKEOUT-GUARD: 2 Wurf/Würfe während Takeout gesperrt (T20, S3)\n"), std::string::npos) << log;
  EXPECT_EQ(pending_packets(), 0);
}

// A user's reset with darts of the visit in the game's turn ended the visit without a takeout:
// the game's turn stayed open, and the next visit, released into it after the turn hold, was
// numbered 1, 2, 3 again beside the reset visit's darts 1 and 2. The reset (pressed with the board
// empty, as the station asks) now ends the visit's turn as the empty board does: a bound visit's
// takeout finishes with its round boundary, a parked round is closed and is released with its
// takeout. A reset with no dart in the visit ends no turn.
TEST_F(PacketEvents, AUserResetEndsTheTurnOfAVisitWithDartsAndNoneWithout) {
  struct Case {
    const char* name;
    std::vector<Json> before;  // the packets before the reset, live
    bool parked;               // the visit's round waits for a boundary
    std::vector<std::string> takeouts;
  };
  const Json a = dart(1, 1, "T20"), b = dart(1, 2, "S5");
  const std::vector<Case> cases = {
      {"two darts bound", {detection("DART_REFINED", 1, {a}), detection("DART_REFINED", 1, {a, b})}, false,
       {"takeout:RUN:1 2 pending [1,1,1,0]"}},
      {"two darts parked", {detection("DART_REFINED", 1, {a}), detection("DART_REFINED", 1, {a, b})}, true, {}},
      {"no dart", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = std::string("r-") + std::to_string(&c - cases.data());
    visit_ = RecognitionLoopState{};
    pushed_.clear();
    if (c.parked) {
      process("r-earlier", visit_packets(9));  // its boundary waits for the game's next context
      visit_ = RecognitionLoopState{};
    }
    std::vector<Json> packets = c.before;
    packets.push_back(empty_board(2, "USER_RESET_REFERENCE"));
    process(run, packets);
    std::vector<std::string> takeouts;
    for (std::string row : texts("SELECT dart_id||' '||revision||' '||coalesce(receipt,'pending')||' '||"
                                 "json_extract(body,'$.payload.turnId') FROM events WHERE kind='orv.takeout' AND "
                                 "dart_id LIKE 'takeout:" + run + ":%' ORDER BY rowid")) {
      row.replace(row.find(run), run.size(), "RUN");
      takeouts.push_back(row);
    }
    EXPECT_EQ(takeouts, c.takeouts);
    EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE key IN (SELECT json_extract(body,"
                    "'$.payload.transportId') FROM events WHERE kind='orv.takeout' AND dart_id LIKE 'takeout:" + run +
                    ":%')"),
              static_cast<std::int64_t>(c.takeouts.size()));
    EXPECT_EQ(texts("SELECT closed||' '||status FROM deferred_rounds WHERE run='" + run + "'"),
              c.parked ? std::vector<std::string>{"1 waiting"} : std::vector<std::string>{});
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='board.empty' AND session='" + run + "'"), 0);
    ASSERT_FALSE(pushed_.empty());
    EXPECT_EQ(pushed_.back().kind, "board.reset");
    EXPECT_EQ(pushed_.back().dart_id, "reset:" + run + ":2");
    EXPECT_EQ(pushed_.back().payload, Json({{"reason", "USER_RESET_REFERENCE"}, {"round", 2}}));
    EXPECT_FALSE(visit_.binding.visit_context);
    EXPECT_FALSE(visit_.physical_round);
    ASSERT_TRUE(journal_->db().exec("DELETE FROM round_boundaries").ok());
  }
}

// The reset visit's parked round is released with its takeout, and the visit after the reset goes
// to the game's next turn, numbered from 1.
TEST_F(PacketEvents, AfterAResetTheParkedVisitEndsItsTurnAndTheNextVisitHasItsOwn) {
  process("r0", visit_packets(9));  // its boundary waits for the game's next context
  visit_ = RecognitionLoopState{};
  const Json a = dart(1, 1, "T20"), b = dart(1, 2, "S5");
  process("r1", {detection("DART_REFINED", 1, {a}), detection("DART_REFINED", 1, {a, b}),
                 empty_board(2, "USER_RESET_REFERENCE")});
  visit_.last_user_reset_at.reset();  // the cloud's next context came
  ASSERT_TRUE(journal_->db().exec("UPDATE round_boundaries SET context_ready=1").ok());
  process("r1", {detection("DART_REFINED", 2, {dart(2, 1, "S1")})});
  const auto context_in = [&](const Json& turn) {
    delivery::CloudState state = *binding_from_scope(scope("r1"), clock_.now());
    state.turn_id = turn;
    return state;
  };
  // The turn the visit before ended is not the parked visit's: it waits for the game's next turn.
  auto early = process_deferred_rounds(*journal_, context_in(kTurn));
  ASSERT_TRUE(early.ok()) << early.error().full();
  EXPECT_FALSE(*early);
  for (const Json& turn : {Json::array({1, 1, 2, 0}), Json::array({1, 1, 3, 0})}) {
    auto released = process_deferred_rounds(*journal_, context_in(turn));
    ASSERT_TRUE(released.ok() && *released) << (released.ok() ? "nothing released" : released.error().full());
    ASSERT_TRUE(journal_->db().exec("UPDATE round_boundaries SET context_ready=1").ok());  // the game moved on
  }
  EXPECT_EQ(texts("SELECT dart_id||' '||coalesce(json_extract(body,'$.payload.data.dartNumber'),'')||"
                  "coalesce(json_extract(body,'$.payload.data.event'),'')||' '||json_extract(body,'$.payload.turnId')"
                  " FROM events WHERE owner='user-42' AND dart_id NOT LIKE '%r0:%' ORDER BY rowid"),
            (std::vector<std::string>{"r1:1:1 1 [1,1,2,0]", "r1:1:2 2 [1,1,2,0]", "takeout:deferred:r1:1 finished [1,1,2,0]",
                                      "r1:2:1 1 [1,1,3,0]"}));
}

// Regression: the turn hold was set at the end of every visit, and the time of the user's reset
// was written and never read. A signed-in board holds new rounds after a user's reset only: a
// round after an ordinary visit is delivered under its binding, a round after a reset is parked
// with local events only.
TEST_F(PacketEvents, OnlyAUsersResetHoldsTheNextRound) {
  auto cloud = std::make_shared<delivery::SharedCloudState>();
  cloud->with([](delivery::CloudState& s) { s.authenticated = true; });
  auto run = [&](const std::vector<Json>& packets, const std::string& owner) {
    for (const Json& packet : packets) {
      Json stored = store(packet, scope("r1", owner, kBoard, visit_.binding.visit_context.has_value()));
      PacketSink s = sink("r1");
      s.cloud = cloud;
      const core::Status done = record_packet_events(s, visit_, stored);
      ASSERT_TRUE(done.ok()) << done.error().full();
    }
  };
  auto throws_of = [&](int round) {
    return count("SELECT count(*) FROM events WHERE kind='orv.throw' AND dart_id LIKE 'r1:" + std::to_string(round) +
                 ":%'");
  };
  // A visit before the sign-in reached the board (no binding) ends with the empty board.
  run({detection("DART_REFINED", 1, {dart(1, 1, "T20")}), hand(1), empty_board(1)}, "");
  EXPECT_FALSE(visit_.last_user_reset_at);
  // The next round is bound and delivered: no hold after an ordinary visit.
  run({detection("DART_REFINED", 2, {dart(2, 1, "S5")})}, kOwner);
  EXPECT_EQ(throws_of(2), 1);

  // The user resets the board: the next round waits for the cloud's next context.
  run({empty_board(2, "USER_RESET_REFERENCE")}, kOwner);
  EXPECT_TRUE(visit_.last_user_reset_at);
  run({detection("DART_REFINED", 3, {dart(3, 1, "D1")})}, kOwner);
  EXPECT_EQ(throws_of(3), 0);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='dart.observed' AND dart_id='r1:3:1'"), 1);
}

// The cloud out of reach for a while (its context older than 5 s) while the board stays signed in:
// the darts were seen without a binding and stayed on this PC; the game never got them. A round
// seen signed in without a fresh context is parked and goes to the game with the next context.
// So is one seen after the cloud ended the session (the account is known until the user signs in
// again): its darts do not stay on this PC. Without an account, the darts stay local.
TEST_F(PacketEvents, DartsSeenWhileTheCloudIsOutOfReachWaitForItsNextContext) {
  struct Case {
    const char* name;
    bool authenticated;
    bool account_known;
    bool parked;
  };
  for (const Case& c : {Case{"signed in", true, true, true}, Case{"session ended by the cloud", false, true, true},
                        Case{"no account", false, false, false}}) {
    SCOPED_TRACE(c.name);
    const std::string run = std::string("r-") + (c.authenticated ? "in" : c.account_known ? "ended" : "none");
    visit_ = RecognitionLoopState{};
    auto cloud = std::make_shared<delivery::SharedCloudState>();
    cloud->with([&](delivery::CloudState& s) {
      if (c.account_known) s = *binding_from_scope(scope(run), clock_.now());
      s.authenticated = c.authenticated;
      s.connected = c.authenticated;
      s.context_received_at = clock_.now() - std::chrono::seconds(30);
    });
    for (const Json& packet : {detection("DART_REFINED", 1, {dart(1, 1, "T20")}),
                               detection("DART_REFINED", 1, {dart(1, 1, "T20"), dart(1, 2, "S5")}), hand(1),
                               empty_board(2)}) {
      Json stored = store(packet, scope(run, ""));  // seen without a fresh binding
      PacketSink s = sink(run);
      s.cloud = cloud;
      const core::Status done = record_packet_events(s, visit_, stored);
      ASSERT_TRUE(done.ok()) << done.error().full();
    }
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='dart.observed' AND session='" + run + "'"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE owner='user-42' AND dart_id LIKE '%" + run + ":%'"), 0);
    EXPECT_EQ(texts("SELECT closed||' '||status FROM deferred_rounds WHERE run='" + run + "'"),
              c.parked ? std::vector<std::string>{"1 waiting"} : std::vector<std::string>{});
    if (!c.parked) continue;
    // The account's next context (the cloud back, or the user signed in again) takes the round,
    // into a turn of its own (each case's game turn is another).
    delivery::CloudState next = *binding_from_scope(scope(run), clock_.now());
    next.turn_id = Json::array({1, 1, 10 + static_cast<int>(run.size()), 0});
    auto released = process_deferred_rounds(*journal_, next);
    ASSERT_TRUE(released.ok() && *released);
    EXPECT_EQ(texts("SELECT dart_id||' '||coalesce(json_extract(body,'$.payload.data.dartNumber'),"
                    "json_extract(body,'$.payload.data.event')) FROM events WHERE owner='user-42' AND dart_id LIKE '%" +
                    run + ":%' ORDER BY rowid"),
              (std::vector<std::string>{run + ":1:1 1", run + ":1:2 2", "takeout:deferred:" + run + ":1 finished"}));
    ASSERT_TRUE(journal_->db().exec("DELETE FROM round_boundaries").ok());
  }
}

TEST_F(PacketEvents, RoundEndsFollowTheResultStatusAndReason) {
  struct Case {
    std::string status, reason;
    bool reference_reset;
    std::string ends;  // "empty", "reset" or ""
  };
  const std::vector<Case> cases = {
      {"EMPTY_RESET", "TAKEOUT_DONE", false, "empty"},
      {"EMPTY_RESET", "USER_RESET_REFERENCE", false, "reset"},
      {"STARTUP_READY", "USER_RESET_REFERENCE", false, "reset"},
      {"STARTUP_READY", "WATCHDOG_ALL_DARTS_REMOVED", false, "empty"},
      {"STARTUP_READY", "TAKEOUT_CLEAN_REFERENCE", true, ""},
      {"STARTUP_READY", "OTHER", true, "empty"},
      {"STARTUP_READY", "OTHER", false, ""},
  };
  int round = 10;
  for (const Case& c : cases) {
    ++round;
    visit_.reference_reset = c.reference_reset;
    pushed_.clear();
    Json packet = empty_board(round, c.reason);
    packet["result"]["status"] = c.status;
    process("r1", {packet});
    const std::string ended = pushed_.empty() ? "" : pushed_.back().kind == "board.empty" ? "empty" : "reset";
    EXPECT_EQ(ended, c.ends) << c.status << " " << c.reason;
  }
}

TEST_F(PacketEvents, ABoardEmptyProcessedAgainRecordsTheStoredEventsUnchanged) {
  process("r1", visit_packets(1));
  const auto rows = event_rows();
  const auto bodies = texts("SELECT body FROM events ORDER BY rowid");
  // The same visit again, a second later (a packet processed twice): no conflict, nothing new.
  clock_.advance(std::chrono::seconds(1));
  visit_ = RecognitionLoopState{};
  process("r1", {hand(1), empty_board(1)});
  EXPECT_EQ(event_rows(), rows);
  EXPECT_EQ(texts("SELECT body FROM events ORDER BY rowid"), bodies);
  EXPECT_EQ(pushed_.back().kind, "board.empty");
}


// A full disk: the first dart of a visit could not be stored, and was stored only after the
// visit had ended. It used to be recorded into the visit of that moment (and the game got four
// throws 1, 1, 2, 3 in one turn); now it keeps its own game and turn and is held for review once
// the game has moved on.
Json late(Json packet) {
  packet["recognition_inbox"]["stored_late"] = true;
  return packet;
}

const Json kNextTurn = Json::array({1, 1, 2, 0});

Json scope_in_turn(const std::string& run, const Json& turn, bool round_bound) {
  Json s = scope(run, kOwner, kBoard, round_bound);
  s["binding"]["turn"] = turn;
  return s;
}

// A visit thrown while the game's context says another player is on turn is parked, marked as
// thrown on a foreign turn: its darts never go into that player's turn; the packet's scope carries
// the permission for that.
TEST_F(PacketEvents, DartsThrownOnAnotherPlayersTurnAreParked) {
  Json foreign = scope_in_turn("r1", kTurn, false);
  foreign["binding"]["may_throw"] = false;
  PacketSink s = sink("r1");
  const Json a = dart(1, 1, "T20");
  for (const Json& packet : {detection("DART_REFINED", 1, {a}), detection("DART_REFINED", 1, {a, dart(1, 2, "S5")})}) {
    ASSERT_TRUE(record_packet_events(s, visit_, store(packet, foreign)).ok());
  }
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE owner='user-42'"), 0);
  EXPECT_EQ(texts("SELECT status||' '||coalesce(json_extract(body,'$.state.orv_foreign_turn'),'') FROM deferred_rounds"),
            std::vector<std::string>{"waiting 1"});
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='dart.observed' AND session='r1'"), 2);
}

TEST_F(PacketEvents, ALatePacketNeverJoinsTheVisitRecordedNow) {
  // The visit of the next turn is being recorded.
  Json next = store(detection("DART_REFINED", 2, {dart(2, 1, "S5")}), scope_in_turn("r1", kNextTurn, false));
  PacketSink s = sink("r1");
  ASSERT_TRUE(record_packet_events(s, visit_, next).ok());
  ASSERT_TRUE(visit_.binding.visit_context);
  ASSERT_EQ(visit_.binding.visit_context->turn_id, kNextTurn);

  // The dart of the earlier turn arrives, stored late.
  Json stale = late(store(detection("DART_REFINED", 1, {dart(1, 1, "T20")}), scope_in_turn("r1", kTurn, false)));
  ASSERT_TRUE(record_packet_events(s, visit_, stale).ok());
  auto recorded = journal::latest_throw(*journal_, kOwner, kBoard, "r1:1:1");
  ASSERT_TRUE(recorded.ok() && *recorded);
  EXPECT_EQ((*recorded)->payload["turnId"], kTurn);
  // The live visit neither took it nor changed.
  EXPECT_EQ(visit_.binding.visit_context->turn_id, kNextTurn);
  EXPECT_EQ(visit_.darts.dart_contexts.count("r1:1:1"), 0u);
  EXPECT_EQ(pending_packets(), 0);

  // The delivery holds it for review: the game is in the next turn now.
  auto held = journal::hold_on_context_change(*journal_, **recorded, kGame, kNextTurn);
  ASSERT_TRUE(held.ok()) << held.error().full();
  EXPECT_TRUE(*held);
  EXPECT_EQ(texts("SELECT receipt FROM events WHERE kind='orv.throw' AND dart_id='r1:1:1'"),
            std::vector<std::string>{"held_context_changed"});
  // The next turn's own dart goes on.
  auto own = journal::latest_throw(*journal_, kOwner, kBoard, "r1:2:1");
  ASSERT_TRUE(own.ok() && *own);
  auto kept = journal::hold_on_context_change(*journal_, **own, kGame, kNextTurn);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(*kept);
}

// A full disk from the end of a visit on: its takeout and the next visit's darts waited unstored,
// all seen while the game was still in the visit's turn, because the takeout had not reached it.
// Stored late, the next visit's darts went to that turn as its darts 4, 5, 6 and were held, and
// the game never got them. A late round with no dart bound yet is parked as a live one would be
// when its scope's turn was over or a round boundary waits, and goes to the game's next turn,
// numbered from 1.
TEST_F(PacketEvents, ALateVisitSeenInTheTurnThePreviousVisitEndedGoesToTheNextTurn) {
  for (const bool game_took_takeout : {false, true}) {
    SCOPED_TRACE(game_took_takeout ? "the boundary released before" : "the boundary waits");
    const std::string run = game_took_takeout ? "r-taken" : "r-waits";
    visit_ = RecognitionLoopState{};
    // Each case on an empty journal: the game's turns are the same in both.
    ASSERT_TRUE(journal_->db()
                    .exec("DELETE FROM round_boundaries; DELETE FROM events; DELETE FROM delivery_times; "
                          "DELETE FROM deferred_rounds")
                    .ok());
    process(run, visit_packets(1));
    if (game_took_takeout) {
      ASSERT_TRUE(journal_->db().exec("UPDATE round_boundaries SET context_ready=1").ok());
    }
    PacketSink s = sink(run);
    const Json a = dart(2, 1, "S1"), b = dart(2, 2, "S2"), c = dart(2, 3, "S3");
    for (const Json& packet : {detection("DART_REFINED", 2, {a}), detection("DART_REFINED", 2, {a, b}),
                               detection("DART_REFINED", 2, {a, b, c}), hand(2), empty_board(3)}) {
      Json stale = late(store(packet, scope_in_turn(run, kTurn, false)));
      ASSERT_TRUE(record_packet_events(s, visit_, stale).ok());
    }
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE owner='user-42' AND dart_id LIKE '%" + run + ":2%'"), 0);
    EXPECT_EQ(texts("SELECT closed||' '||status FROM deferred_rounds WHERE run='" + run + "'"),
              std::vector<std::string>{"1 waiting"});
    EXPECT_FALSE(visit_.binding.visit_context);
    EXPECT_EQ(pending_packets(), 0);

    ASSERT_TRUE(journal_->db().exec("UPDATE round_boundaries SET context_ready=1").ok());  // the game moved on
    delivery::CloudState next = *binding_from_scope(scope_in_turn(run, kNextTurn, false), clock_.now());
    auto released = process_deferred_rounds(*journal_, next);
    ASSERT_TRUE(released.ok() && *released);
    EXPECT_EQ(texts("SELECT json_extract(body,'$.payload.data.dartNumber')||' '||json_extract(body,'$.payload.turnId')"
                    " FROM events WHERE kind='orv.throw' AND dart_id LIKE '" + run + ":2:%' ORDER BY rowid"),
              (std::vector<std::string>{"1 [1,1,2,0]", "2 [1,1,2,0]", "3 [1,1,2,0]"}));
    ASSERT_TRUE(journal_->db().exec("UPDATE round_boundaries SET context_ready=1").ok());
  }
}

TEST_F(PacketEvents, ALateRoundEndEndsTheVisitRecordedNow) {
  process("r1", {detection("DART_REFINED", 1, {dart(1, 1, "T20")}), hand(1)});
  ASSERT_TRUE(visit_.binding.visit_context);
  Json stale = late(store(empty_board(1), scope("r1", kOwner, kBoard, true)));
  PacketSink s = sink("r1");
  ASSERT_TRUE(record_packet_events(s, visit_, stale).ok());
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='orv.takeout' AND revision=2"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='board.empty'"), 1);
  EXPECT_FALSE(visit_.binding.visit_context);
  EXPECT_FALSE(visit_.open_takeout);
  EXPECT_FALSE(visit_.physical_round);
}


// A restart in the middle of a visit: the new run's runtime counts its darts from 1 again, and the
// game got 1, 2, 1 in one turn. The numbers now continue what the game holds of the turn.
// A full disk in the middle of a visit: the pump kept the darts thrown while the inbox refused
// them and hands them over in the order seen once it takes them again. Each is recorded under the
// turn it was seen in and numbered on from the visit's first dart; the late round end ends the
// visit, so the next round starts a visit of its own.
TEST_F(PacketEvents, TheRestOfAVisitStoredLateKeepsItsTurnAndItsOrder) {
  const Json a = dart(1, 1, "T20"), b = dart(1, 2, "S5"), c = dart(1, 3, "D1");
  process("r1", {detection("DART_REFINED", 1, {a})});
  PacketSink s = sink("r1");
  for (const Json& packet : {detection("DART_REFINED", 1, {a, b}), detection("DART_REFINED", 1, {a, b, c}),
                             hand(1), empty_board(1)}) {
    Json stale = late(store(packet, scope("r1", kOwner, kBoard, true)));
    ASSERT_TRUE(record_packet_events(s, visit_, stale).ok());
  }
  for (const auto& [id, number] : std::vector<std::pair<std::string, int>>{{"r1:1:1", 1}, {"r1:1:2", 2}, {"r1:1:3", 3}}) {
    auto recorded = journal::latest_throw(*journal_, kOwner, kBoard, id);
    ASSERT_TRUE(recorded.ok() && *recorded) << id;
    EXPECT_EQ((**recorded).payload["data"]["dartNumber"], number) << id;
    EXPECT_EQ((**recorded).payload["turnId"], kTurn) << id;
  }
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='orv.throw'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='board.empty'"), 1);
  EXPECT_EQ(pending_packets(), 0);
  EXPECT_FALSE(visit_.binding.visit_context);
}

// A full disk at the end of a visit: its takeout waited unstored while the first dart of the
// next visit was seen, still in the visit's turn. Stored late, that dart went to that turn (as
// its fourth), and once the late takeout moved the game on, the visit's next darts followed it
// there and were held with it. The first dart is parked now, the later ones, live or stored late,
// join its parked round, and the round goes to the next turn whole, numbered 1 to 3.
class LaterDartsOfAVisit : public PacketEvents {
 protected:
  void throw_the_rest(bool stored_late) {
    process("r1", visit_packets(1));
    ASSERT_TRUE(journal_->db().exec("UPDATE events SET receipt='applied' WHERE kind LIKE 'orv.%'").ok());
    const Json a = dart(2, 1, "S1"), b = dart(2, 2, "S2"), c = dart(2, 3, "S3");
    Json first = late(store(detection("DART_REFINED", 2, {a}), scope_in_turn("r1", kTurn, false)));
    PacketSink s = sink("r1");
    ASSERT_TRUE(record_packet_events(s, visit_, first).ok());
    // The game took the takeout: the boundary is released for its next turn.
    ASSERT_TRUE(journal_->db().exec("UPDATE round_boundaries SET context_ready=1").ok());

    for (const Json& packet : {detection("DART_REFINED", 2, {a, b}), detection("DART_REFINED", 2, {a, b, c})}) {
      Json seen = store(packet, scope_in_turn("r1", kNextTurn, false));
      if (stored_late) seen = late(std::move(seen));
      ASSERT_TRUE(record_packet_events(s, visit_, seen).ok());
    }
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind LIKE 'orv.throw%' AND dart_id LIKE 'r1:2:%'"), 0);
    EXPECT_EQ(pending_packets(), 0);
    delivery::CloudState next = *binding_from_scope(scope_in_turn("r1", kNextTurn, false), clock_.now());
    auto released = process_deferred_rounds(*journal_, next);
    ASSERT_TRUE(released.ok() && *released);
    EXPECT_EQ(texts("SELECT dart_id||' '||json_extract(body,'$.payload.data.dartNumber')||' '||"
                    "json_extract(body,'$.payload.turnId') FROM events WHERE kind LIKE 'orv.throw%' AND "
                    "dart_id LIKE 'r1:2:%' ORDER BY rowid"),
              (std::vector<std::string>{"r1:2:1 1 [1,1,2,0]", "r1:2:2 2 [1,1,2,0]", "r1:2:3 3 [1,1,2,0]"}));
  }
};

TEST_F(LaterDartsOfAVisit, SeenLiveGoWithItsFirstDartStoredLateToTheNextTurn) { throw_the_rest(false); }

TEST_F(LaterDartsOfAVisit, StoredLateGoWithItsFirstDartToTheNextTurn) { throw_the_rest(true); }

// A full disk during a visit: its darts, its hand, its empty board or several of them waited
// unstored and reached the service late, in the order seen. The empty board reports the
// runtime's next round, so a late finish took that round's takeout id: the visit's takeout
// started as one id and finished as the next round's, whose own finish then found its identity
// taken and was never sent. With the darts late, the visit had no binding and its takeout, seen
// live, never went to the game at all. Either way the game's turn stayed and every later visit
// was numbered on into it and held. Each takeout now starts and finishes under its own id in the
// turn of its darts, and the next visit's takeout is a new one.
TEST_F(PacketEvents, ATakeoutStoredLateStartsAndFinishesUnderItsOwnId) {
  struct Case {
    const char* name;
    bool darts_late;
    bool hand_late;
    bool empty_late;
  };
  int turn_number = 0;
  for (const Case c : {Case{"the takeout late", false, true, true}, Case{"the start late", false, true, false},
                       Case{"the finish late", false, false, true}, Case{"the darts late", true, false, false},
                       Case{"everything late", true, true, true}}) {
    SCOPED_TRACE(c.name);
    // Each case's visit is in a turn of its own, the next visit in the turn after it.
    Json turn = Json::array({1, 1, ++turn_number, 0});
    const std::string visit_turn = core::json::write_compact(turn);
    const std::string next_turn = core::json::write_compact(Json::array({1, 1, ++turn_number, 0}));
    const std::string run = std::string("r-") + (c.darts_late ? "d" : "") + (c.hand_late ? "h" : "") +
                            (c.empty_late ? "e" : "");
    PacketSink s = sink(run);
    visit_ = RecognitionLoopState{};
    // The game took the takeouts before and moved on: no round boundary waits.
    const auto game_moved_on = [&] { ASSERT_TRUE(journal_->db().exec("UPDATE round_boundaries SET context_ready=1").ok()); };
    game_moved_on();
    // Packets seen together are stored with the service's state of that moment, then processed.
    const auto feed = [&](const std::vector<Json>& seen_together, bool stored_late) {
      std::vector<Json> stored;
      for (const Json& packet : seen_together) {
        Json seen = scope_in_turn(run, turn, visit_.binding.visit_context.has_value());
        if (visit_.open_takeout) seen["takeout_id"] = *visit_.open_takeout;
        stored.push_back(store(packet, seen));
        if (stored_late) stored.back() = late(std::move(stored.back()));
      }
      for (const Json& packet : stored) {
        const core::Status done = record_packet_events(s, visit_, packet);
        ASSERT_TRUE(done.ok()) << done.error().full();
      }
    };
    std::vector<Json> visit = {detection("DART_REFINED", 2, {dart(2, 1, "T20")}),
                               detection("DART_REFINED", 2, {dart(2, 1, "T20"), dart(2, 2, "S5")}), hand(2),
                               empty_board(3)};
    // The packets seen while the disk was full are stored together once it is free.
    const std::vector<bool> seen_late = {c.darts_late, c.darts_late, c.hand_late, c.empty_late};
    for (std::size_t i = 0; i < visit.size();) {
      std::size_t end = i + 1;
      while (seen_late[i] && end < visit.size() && seen_late[end]) ++end;
      feed(std::vector<Json>(visit.begin() + i, visit.begin() + end), seen_late[i]);
      i = end;
    }
    EXPECT_FALSE(visit_.open_takeout);
    // The next visit, live.
    game_moved_on();
    turn = Json::array({1, 1, turn_number, 0});
    for (const Json& packet : {detection("DART_REFINED", 3, {dart(3, 1, "S1")}), hand(3), empty_board(4)}) {
      feed({packet}, false);
    }
    const std::string takeout = "takeout:" + run + ":";
    EXPECT_EQ(texts("SELECT dart_id||' '||revision||' '||coalesce(receipt,'pending')||' '||"
                    "json_extract(body,'$.payload.turnId') FROM events WHERE kind='orv.takeout' AND dart_id LIKE '" +
                    takeout + "%' ORDER BY rowid"),
              (std::vector<std::string>{takeout + "2 1 pending " + visit_turn, takeout + "2 2 pending " + visit_turn,
                                        takeout + "3 1 pending " + next_turn, takeout + "3 2 pending " + next_turn}));
    EXPECT_EQ(texts("SELECT dart_id FROM events WHERE kind='board.empty' AND session='" + run + "' ORDER BY rowid"),
              (std::vector<std::string>{takeout + "2", takeout + "3"}));
    EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE key IN (SELECT json_extract(body,"
                    "'$.payload.transportId') FROM events WHERE kind='orv.takeout' AND revision=2 AND dart_id LIKE '" +
                    takeout + "%')"),
              2);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='orv.throw' AND dart_id LIKE '" + run + ":%'"), 3);
    EXPECT_EQ(pending_packets(), 0);
  }
}

// A restart in the middle of a visit: the game applied dart 1, dart 2 was on its way and was given
// up. A visit that goes on in the board numbers its next dart after both (the given-up dart is
// still the turn's, decided by the game-state proof), never 2 beside the given-up dart 2. Another visit does not go into that turn at all: it is parked for a turn of
// its own. A dart of another turn counts from 1.
TEST_F(PacketEvents, AfterARestartMidVisitTheDartNumbersContinueTheTurn) {
  const Json a = dart(1, 1, "T20"), b = dart(1, 2, "S5");
  process("r1", {detection("DART_REFINED", 1, {a}), detection("DART_REFINED", 1, {a, b})});
  ASSERT_TRUE(journal_->db().exec("UPDATE events SET receipt='applied' WHERE kind='orv.throw' AND dart_id='r1:1:1'").ok());
  ASSERT_TRUE(journal::recover_after_restart(*journal_).ok());
  const auto number = [&](const std::string& id) {
    auto stored = journal::latest_throw(*journal_, kOwner, kBoard, id);
    return stored.ok() && *stored ? (**stored).payload["data"]["dartNumber"] : Json();
  };

  // The visit goes on in the board: its next dart is the turn's third.
  visit_ = RecognitionLoopState{};
  auto open = journal::open_visit(*journal_, kOwner, kBoard);
  ASSERT_TRUE(open.ok() && *open);
  visit::InterruptedVisit interrupted;
  interrupted.visit = **open;
  visit_.found_interrupted(std::move(interrupted));
  ASSERT_TRUE(visit_.goes_on(*journal_, *binding_from_scope(scope("r3"), clock_.now()), std::nullopt).ok());
  process("r3", {detection("DART_REFINED", 1, {dart(1, 1, "D1")})});
  EXPECT_EQ(number("r3:1:1"), 3);
  EXPECT_EQ(number("r1:1:1"), 1);
  EXPECT_EQ(number("r1:1:2"), 2);

  // A dart of another turn counts from 1.
  visit_ = RecognitionLoopState{};
  Json next = store(detection("DART_REFINED", 2, {dart(2, 1, "S1")}), scope_in_turn("r3", kNextTurn, false));
  PacketSink s = sink("r3");
  ASSERT_TRUE(record_packet_events(s, visit_, next).ok());
  EXPECT_EQ(number("r3:2:1"), 1);

  // Another visit in the first turn: parked, nothing numbered into it.
  visit_ = RecognitionLoopState{};
  process("r4", {detection("DART_REFINED", 1, {dart(1, 1, "S20")})});
  EXPECT_EQ(number("r4:1:1"), Json());
  EXPECT_EQ(texts("SELECT status FROM deferred_rounds WHERE run='r4'"), std::vector<std::string>{"waiting"});
}

}  // namespace
}  // namespace orv::service::testing
