#include "board_fixture.h"
#include "cloud/transport_context.h"
#include "journal/delivery.h"
#include "journal/queries.h"
#include "journal/recovery.h"
#include "journal/transport_event.h"

#include <gtest/gtest.h>

namespace orv::cloud {
namespace {

using namespace std::chrono_literals;
using cloud_double::AckMode;
using cloud_double::BoardAuth;
using cloud_double::BoardAuthPolicy;
using core::json::write_compact;
using testing::eventually;

class CloudBoardSocket : public testing::BoardSocketFixture {
 protected:
  // Dart 1 (T20) of turn [1,1,1,0] of game g-7, which the previous run sent and the restart gave up.
  journal::Event given_up() {
    delivery::CloudState then = state_->snapshot();
    then.game_session_id = "g-7";
    then.turn_id = Json::array({1, 1, 1, 0});
    const journal::Event dart = record("orv.throw", "old-run:1:1", throw_data("T20", "old-run:1:1"), 1, then);
    EXPECT_TRUE(journal::mark_sent(*writer_, dart).ok());
    EXPECT_TRUE(journal::recover_after_restart(*writer_).ok());
    return dart;
  }
};

TEST_F(CloudBoardSocket, AuthenticatesAndDeliversAThrowAsItsExactEnvelope) {
  start();
  const auto auth = cloud_->board_messages("auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(write_compact(auth[0]),
            R"({"appVersion":"0.55.174","token":")" + signed_in_.token +
                R"(","transportCapabilities":["board-service-v1","media-fanout-v1"],"transportOnly":true,)"
                R"("transportOwner":"board","transportSession":")" + transport_session_ + R"(","type":"auth"})");
  EXPECT_EQ(state_->snapshot().state_text, "Mit Web-Spiel verbunden");

  cloud_->expect_event("run-1:[1]:[1,1]", 1);
  cloud_->expect_event("run-1:[1]:[1,1]", 2);
  const journal::Event first = record_throw("run-1:[1]:[1,1]", "T20");
  ASSERT_TRUE(arrives(first));
  ASSERT_TRUE(eventually([&] { return receipt(first) == "applied"; }));
  auto events = cloud_->board_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].raw, write_compact(first.payload));  // the stored envelope, unchanged
  EXPECT_TRUE(events[0].problems.empty()) << events[0].problems.front();
  EXPECT_EQ(events[0].dart_id, "run-1:[1]:[1,1]");
  EXPECT_EQ(events[0].revision, 1u);
  EXPECT_EQ(events[0].ack_status, "applied");

  // A correction is revision 2 with its own transportId.
  const journal::Event corrected = record("orv.throw.correction", "run-1:[1]:[1,1]", throw_data("S20"), 2);
  ASSERT_TRUE(arrives(corrected));
  ASSERT_TRUE(eventually([&] { return state_->snapshot().last_delivery == "orv.throw.correction : applied"; }));
  EXPECT_EQ(receipt(corrected), "applied");
  events = cloud_->board_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].revision, 2u);
  EXPECT_TRUE(events[1].problems.empty());
  EXPECT_NE(events[1].envelope["transportId"], events[0].envelope["transportId"]);

  stop_->store(true);
  EXPECT_TRUE(ended().ok());
  EXPECT_TRUE(cloud_->wait_for_sockets("/ws/board", 0, 20s));
}

TEST_F(CloudBoardSocket, TheGameTakesAThrowWithItsRecognitionTimingAndRejectsOtherMembers) {
  start();
  struct Case {
    const char* name;
    Json extra;  // members added to the throw's data
    const char* ack;
    const char* problem;  // the first problem the game names; empty: none
  };
  const Case cases[] = {
      {"timing", Json{{"recognition_timing", {{"core_call_ms", 12.5}}}}, "applied", ""},
      {"no timing", Json{{"recognition_timing", nullptr}}, "applied", ""},
      {"timing not an object", Json{{"recognition_timing", 12.5}}, "rejected", "recognition_timing"},
      {"stray member", Json{{"recognition_timing", Json::object()}, {"score", 60}}, "rejected", "throw data members"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Json data = throw_data("T20", "e-" + std::to_string(i));
    data.update(c.extra);
    const journal::Event thrown = record("orv.throw", "run-1:[1]:[1," + std::to_string(i + 1) + "]", data);
    ASSERT_TRUE(arrives(thrown));
    ASSERT_TRUE(eventually([&] { return receipt(thrown) == c.ack; })) << receipt(thrown);
    const auto events = cloud_->board_events();
    ASSERT_EQ(events.size(), i + 1);
    EXPECT_EQ(events.back().problems.empty() ? std::string() : events.back().problems.front(), c.problem);
  }
}

struct EndCase {
  std::string name;
  std::function<void(cloud_double::CloudDouble&)> before;  // before the connection
  std::function<void(cloud_double::CloudDouble&, core::ManualClock&)> during;  // once it runs
  std::string text;  // empty: any text (the transport's own, which depends on the timing)
};

BoardAuthPolicy policy(BoardAuth auth, std::optional<std::string> reason = std::nullopt) {
  BoardAuthPolicy p;
  p.auth = auth;
  p.error_reason = std::move(reason);
  return p;
}

class CloudBoardSocketEnd : public testing::BoardSocketFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CloudBoardSocketEnd, EndsWithItsText) {
  const EndCase& c = GetParam();
  if (c.before) c.before(*cloud_);
  start(/*connected=*/!c.before);
  if (c.during) {
    ASSERT_TRUE(cloud_->wait_for_board_messages("auth", 1, 20s));
    c.during(*cloud_, *clock_);
  }
  const CloudStatus result = ended();
  ASSERT_FALSE(result.ok());
  if (!c.text.empty()) {
    EXPECT_EQ(result.error().text(), c.text);
  } else {
    EXPECT_FALSE(result.error().text().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CloudBoardSocketEnd,
    ::testing::Values(
        EndCase{"AuthErrorWithReason", [](auto& c) { c.set_board_auth(policy(BoardAuth::Error, "Board gesperrt")); },
                nullptr, "Cloud-Freigabe: Board gesperrt"},
        EndCase{"AuthErrorWithoutReason", [](auto& c) { c.set_board_auth(policy(BoardAuth::Error)); }, nullptr,
                "Cloud-Freigabe: abgelehnt"},
        EndCase{"VersionOnePointZero", [](auto& c) { c.set_board_auth(policy(BoardAuth::WrongVersion)); }, nullptr,
                "Cloud hat diesen Client nicht freigegeben"},
        EndCase{"EmptyGrant", [](auto& c) { c.set_board_auth(policy(BoardAuth::EmptyGrant)); }, nullptr,
                "Cloud hat diesen Client nicht freigegeben"},
        EndCase{"MissingGrant", [](auto& c) { c.set_board_auth(policy(BoardAuth::Silence)); },
                [](auto& c, auto&) { c.socket_send("/ws/board", R"({"type":"auth_ok","boardTransportVersion":1})"); },
                "Cloud hat diesen Client nicht freigegeben"},
        EndCase{"TenSecondsWithoutRelease", [](auto& c) { c.set_board_auth(policy(BoardAuth::Silence)); },
                [](auto& c, auto& clock) {
                  // Other messages do not release the board.
                  c.socket_send("/ws/board", R"({"type":"board_transport_context","gameSessionId":"g-7"})");
                  clock.advance(10s);
                  std::this_thread::sleep_for(200ms);
                  clock.advance(1ms);
                },
                "Cloud-Freigabe fehlt"},
        EndCase{"MessageOverOneMebibyte", nullptr,
                [](auto& c, auto&) { c.socket_send("/ws/board", std::string(1'048'577, 'x')); },
                "Antwort des Servers unverständlich"},
        EndCase{"CloseFrame", nullptr, [](auto& c, auto&) { c.socket_close("/ws/board"); },
                "Cloud-Verbindung geschlossen"},
        EndCase{"DroppedConnection", nullptr, [](auto& c, auto&) { c.socket_drop("/ws/board"); },
                "Cloud-Verbindung unterbrochen · wird neu aufgebaut"},
        EndCase{"TextThatIsNotJson", nullptr, [](auto& c, auto&) { c.socket_send("/ws/board", "{nope"); },
                "Antwort des Servers unverständlich"},
        EndCase{"ThirtySecondsOfSilence", nullptr,
                [](auto& c, auto& clock) {
                  c.set_game_context({"g-7", Json::array({1, 1, 1, 0}), true}, /*answer=*/false);
                  clock.advance(30s + 1ms);
                },
                "Cloud antwortet nicht"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_F(CloudBoardSocket, ResendsEveryOneAndAHalfSecondsAndRenewsAfterFifteen) {
  cloud_->set_ack_mode(AckMode::Never);
  start();
  const journal::Event dart = record_throw("run-1:[1]:[1,1]");
  ASSERT_TRUE(arrives(dart));
  clock_->advance(1400ms);
  settle();
  EXPECT_EQ(copies(dart), 1);
  clock_->advance(100ms);
  ASSERT_TRUE(arrives(dart, 2));
  settle();
  EXPECT_EQ(copies(dart), 2);
  // Counted from when it was taken in flight, not from the last send.
  clock_->advance(13499ms);
  ASSERT_TRUE(arrives(dart, 3));
  settle();
  clock_->advance(1ms);
  EXPECT_EQ(end_text(), "Cloud bestätigt den Wurf nicht · Verbindung wird erneuert");
  EXPECT_EQ(receipt(dart), "pending");
}

// The game received a dart and never answers it: every connection resends it and is renewed after
// 15 s. After a minute without an answer, over four connections, the dart goes to the review with
// its audit row, so that the window names it and the user can send it, and the visit's takeout
// behind it goes on once the window names the dart (never before: the user reads which dart the
// game lacks before the game moves past its turn). An answer that comes after all is the game's
// word: the dart is recorded as applied. It does not stay in flight for good with nothing behind
// it reaching the game.
TEST_F(CloudBoardSocket, ADartTheGameLeavesUnansweredForAMinuteGoesToTheReviewAndTheRestGoesOn) {
  cloud_->set_ack_mode(AckMode::Never);
  start();
  const journal::Event dart = record_throw("run-1:[1]:[1,1]");
  const journal::Event takeout = record("orv.takeout", "run-1:takeout-1", takeout_data("takeout-1", "started"));
  for (int connection = 1; connection <= 3; ++connection) {
    if (connection > 1) start();
    ASSERT_TRUE(arrives(dart, connection)) << "connection " << connection;
    settle();
    EXPECT_EQ(copies(takeout), 0) << "connection " << connection;
    clock_->advance(15s);
    EXPECT_EQ(end_text(), "Cloud bestätigt den Wurf nicht · Verbindung wird erneuert");
    EXPECT_EQ(receipt(dart), "pending");
  }
  // A minute after its first send: the fourth connection holds it, or renews once more and the
  // next one does.
  start();
  ASSERT_TRUE(arrives(dart, 4));
  settle();
  clock_->advance(15s);
  ASSERT_TRUE(eventually([&] { return receipt(dart) == "held_context_changed" || done_.load(); }));
  if (receipt(dart) != "held_context_changed") {
    EXPECT_EQ(end_text(), "Cloud bestätigt den Wurf nicht · Verbindung wird erneuert");
    start();
  }
  // While the window names only another copy, the takeout waits; once it names this one, it goes.
  const std::string id = dart.payload["transportId"].get<std::string>();
  state_->with([](delivery::CloudState& s) { s.review_named = {"another-copy"}; });
  settle();
  EXPECT_EQ(copies(takeout), 0);
  state_->with([&](delivery::CloudState& s) { s.review_named = {"another-copy", id}; });
  ASSERT_TRUE(arrives(takeout));
  EXPECT_EQ(receipt(dart), "held_context_changed");
  EXPECT_GE(copies(dart), 4);
  {
    auto audit = writer_->db().prepare("SELECT count(*) FROM transport_audit WHERE reason='held_context_changed'");
    ASSERT_TRUE(audit.ok() && *audit->step());
    EXPECT_EQ(audit->int64(0), 1);
  }
  ack(dart, "applied");
  EXPECT_TRUE(eventually([&] { return receipt(dart) == "applied"; }));
}

// The game answers a held dart late, after the user or the station decided on it: still held,
// sent again as a new copy, discarded, or given up at a restart. The answer is the game's word for
// the copy it received and is recorded as its receipt, with its 'late_answer' audit row, a refusal
// of the held copy too.
TEST_F(CloudBoardSocket, ALateAnswerIsRecordedWhateverWasDecidedForTheCopyMeanwhile) {
  struct Case {
    const char* decided;
    const char* answer;
    const char* receipt;
    std::int64_t late_audits;
  };
  const Case cases[] = {{"held_context_changed", "applied", "applied", 1},
                        {"superseded_rebound", "applied", "applied", 1},
                        {"discarded_by_user", "duplicate", "duplicate", 1},
                        {"discarded_on_restart", "applied", "applied", 1},
                        {"held_context_changed", "rejected", "rejected", 1}};
  cloud_->set_ack_mode(AckMode::Never);
  start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decided);
    const journal::Event dart = record_throw("run-1:[1]:[" + std::to_string(++n) + ",2]", "S2");
    ASSERT_TRUE(arrives(dart));
    ASSERT_TRUE(eventually([&] { return journal::delivery_timing(*writer_, dart).value()->attempts > 0; }));
    // Unanswered for a minute since its first send: it leaves the delivery for the review.
    auto earlier = writer_->db().prepare("UPDATE delivery_times SET first_send_ms=first_send_ms-60000");
    ASSERT_TRUE(earlier.ok() && earlier->run().ok());
    clock_->advance(1500ms);
    ASSERT_TRUE(eventually([&] { return receipt(dart) == "held_context_changed"; })) << receipt(dart);
    // What the review or the restart decided while the game stayed silent.
    auto decided = writer_->db().prepare("UPDATE events SET receipt=?1 WHERE dart_id=?2");
    ASSERT_TRUE(decided.ok());
    decided->bind(1, std::string(c.decided)).bind(2, dart.dart_id);
    ASSERT_TRUE(decided->run().ok());
    ack(dart, c.answer);
    EXPECT_TRUE(eventually([&] { return receipt(dart) == c.receipt; })) << receipt(dart);
    auto audit = writer_->db().prepare("SELECT count(*) FROM transport_audit WHERE reason='late_answer' AND event_key=?1");
    ASSERT_TRUE(audit.ok());
    audit->bind(1, write_compact(dart.payload["transportId"]));
    ASSERT_TRUE(*audit->step());
    EXPECT_EQ(audit->int64(0), c.late_audits);
  }
}

// A dart the game never answers while the program restarts every 25 s: each run sends it again
// under its transport id, and the minute counts from its first send as the journal has it, so
// it reaches the review instead of starting its wait anew at every start.
TEST_F(CloudBoardSocket, TheMinuteADartWaitsCountsFromItsFirstSendOverRestarts) {
  cloud_->set_ack_mode(AckMode::Never);
  const journal::Event dart = record_throw("run-1:[1]:[1,1]");
  // The previous runs sent it 59 s ago and left it pending again.
  auto earlier = writer_->db().prepare("UPDATE delivery_times SET first_send_ms=?1,last_send_ms=?1,attempts=2");
  ASSERT_TRUE(earlier.ok());
  earlier->bind(1, writer_->now_ms() - 59'000);
  ASSERT_TRUE(earlier->run().ok());
  start();
  ASSERT_TRUE(arrives(dart));
  settle();
  EXPECT_EQ(receipt(dart), "pending");
  clock_->advance(1500ms);
  EXPECT_TRUE(eventually([&] { return receipt(dart) == "held_context_changed"; })) << receipt(dart);
}

TEST_F(CloudBoardSocket, KeepsThreeThrowsOfOneRunGameAndTurnInFlightAndATakeoutAlone) {
  cloud_->set_ack_mode(AckMode::Never);  // the test acknowledges
  start();
  const journal::Event d1 = record_throw("run-1:[1]:[1,1]", "S1");
  ASSERT_TRUE(arrives(d1));
  const journal::Event d2 = record_throw("run-1:[1]:[2,1]", "S2");
  ASSERT_TRUE(arrives(d2));  // joins at once, no resend time needed
  const journal::Event other_run = record_throw("run-2:[1]:[1,1]", "S3");
  const journal::Event takeout = record("orv.takeout", "run-1:takeout-1", takeout_data("takeout-1", "started"));
  settle();
  EXPECT_EQ(copies(other_run), 0) << "another run waits";
  EXPECT_EQ(copies(takeout), 0);

  ack(d1, "applied");
  ack(d2, "accepted");
  ASSERT_TRUE(arrives(other_run));
  ASSERT_TRUE(eventually([&] { return receipt(d1) == "applied" && receipt(d2) == "applied"; }));
  settle();
  EXPECT_EQ(copies(takeout), 0) << "a takeout waits until nothing is in flight";
  ack(other_run, "duplicate");
  ASSERT_TRUE(arrives(takeout));
  const journal::Event d4 = record_throw("run-1:[2]:[1,1]", "S4");
  settle();
  EXPECT_EQ(copies(d4), 0) << "nothing joins a takeout";
  ack(takeout, "board_only");
  ASSERT_TRUE(arrives(d4));
  EXPECT_EQ(receipt(other_run), "duplicate");
  EXPECT_EQ(receipt(takeout), "board_only");
  EXPECT_EQ(state_->snapshot().last_delivery, "orv.takeout started: board_only");

  // Four throws of one run: three in flight, the fourth once one is acknowledged.
  ack(d4, "scored", "late");
  EXPECT_TRUE(eventually([&] { return state_->snapshot().last_delivery == "orv.throw : applied (late)"; }));
  EXPECT_EQ(receipt(d4), "applied");
  std::vector<journal::Event> four;
  for (int i = 1; i <= 4; ++i) four.push_back(record_throw("run-1:[3]:[" + std::to_string(i) + ",1]", "S5"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(arrives(four[i]));
  settle();
  EXPECT_EQ(copies(four[3]), 0);
  ack(four[1], "processed");
  ASSERT_TRUE(arrives(four[3]));

  // A throw of another game or turn does not join either.
  for (int i : {0, 2, 3}) ack(four[i], "applied");
  ASSERT_TRUE(eventually([&] { return receipt(four[3]) == "applied"; }));
  const journal::Event same_turn = record_throw("run-1:[4]:[1,1]", "S6");
  ASSERT_TRUE(arrives(same_turn));
  delivery::CloudState earlier_turn = state_->snapshot();
  earlier_turn.turn_id = Json::array({1, 1, 0, 0});
  const journal::Event older = record("orv.throw", "run-1:[4]:[2,1]", throw_data("S7"), 1, earlier_turn);
  settle();
  EXPECT_EQ(copies(older), 0);
  ack(same_turn, "applied");
  // Never sent and of a turn the game has left: held, with its audit row, never delivered.
  ASSERT_TRUE(eventually([&] { return receipt(older) == "held_context_changed"; }));
  EXPECT_EQ(copies(older), 0);
  auto audit = writer_->db().prepare("SELECT reason,current_turn FROM transport_audit");
  ASSERT_TRUE(audit.ok() && *audit->step());
  EXPECT_EQ(audit->text(0), "held_context_changed");
  EXPECT_EQ(audit->text(1), "[1,1,1,0]");
  audit->reset();
}

TEST_F(CloudBoardSocket, IgnoresForeignAcknowledgementsAndEndsOnOneTheJournalRefuses) {
  cloud_->set_ack_mode(AckMode::Never);
  start();
  const journal::Event dart = record_throw("run-1:[1]:[1,1]");
  ASSERT_TRUE(arrives(dart));
  const journal::Event stranger = journal::build_transport_envelope(state_->snapshot(), dart, throw_data("T20"), "orv.throw.correction");
  ack(stranger, "applied");  // another transportId
  ack(dart, "queued");       // no final status
  journal::Event other_engine = dart;
  other_engine.payload["data"]["engineId"] = "e-2";
  ack(other_engine, "applied");
  settle();
  EXPECT_EQ(receipt(dart), "pending");

  // The row was settled meanwhile by another writer: the ack cannot be stored.
  ASSERT_TRUE(writer_->db().exec("UPDATE events SET receipt='expired'").ok());
  ack(dart, "applied");
  EXPECT_EQ(end_text(), "Cloud-Bestätigung konnte lokal nicht zugeordnet werden");
}

TEST_F(CloudBoardSocket, AFinishedTakeoutMakesTheContextStaleUntilTheNextOne) {
  start();
  cloud_->set_game_context({"g-7", Json::array({1, 1, 1, 0}), true}, /*answer=*/false);
  const std::size_t requests = cloud_->board_messages("board_transport_context").size();
  const journal::Event finished = record("orv.takeout", "run-1:takeout-1", takeout_data("takeout-1", "finished"), 2);
  ASSERT_TRUE(eventually([&] { return receipt(finished) == "applied"; }));
  // The board asks for the next context at once, without waiting for its second.
  ASSERT_TRUE(cloud_->wait_for_board_messages("board_transport_context", requests + 1, 20s));
  const delivery::CloudState stale = state_->snapshot();
  EXPECT_EQ(stale.takeout_ack_count, 1u);
  EXPECT_FALSE(stale.context_received_at);
  EXPECT_EQ(stale.last_delivery, "orv.takeout finished: applied");

  const journal::Event next = record_throw("run-1:[2]:[1,1]");
  settle();
  EXPECT_EQ(copies(next), 0);
  clock_->advance(1ms);  // the next context comes after the acknowledgement
  cloud_->push_game_context();
  ASSERT_TRUE(eventually([&] { return receipt(next) == "applied"; }));
}

TEST_F(CloudBoardSocket, ARejectedTakeoutIsAuditedAndShown) {
  cloud_->script_acks({AckMode::Rejected});
  start();
  const journal::Event takeout = record("orv.takeout", "run-1:takeout-1", takeout_data("takeout-1", "started"));
  ASSERT_TRUE(eventually([&] { return receipt(takeout) == "rejected"; }));
  ASSERT_TRUE(eventually([&] { return state_->snapshot().state_text == "Wurf benötigt Prüfung in der Cloud"; }));
  {
    auto audit = writer_->db().prepare("SELECT reason,current_game FROM transport_audit");
    ASSERT_TRUE(audit.ok() && *audit->step());
    EXPECT_EQ(audit->text(0), "takeout_rejected");
    EXPECT_EQ(audit->text(1), "\"g-7\"");
  }
  EXPECT_EQ(state_->snapshot().last_delivery, "orv.takeout started: rejected");

  // A rejected throw is shown the same way, without an audit row.
  state_->with([](delivery::CloudState& s) { s.state_text.clear(); });
  cloud_->script_acks({AckMode::Rejected});
  const journal::Event dart = record_throw("run-1:[1]:[1,1]", "S3");
  ASSERT_TRUE(eventually([&] { return receipt(dart) == "rejected"; }));
  // The receipt is stored before the status line changes.
  EXPECT_TRUE(eventually([&] { return state_->snapshot().state_text == "Wurf benötigt Prüfung in der Cloud"; }));
  auto rows = writer_->db().prepare("SELECT count(*) FROM transport_audit");
  ASSERT_TRUE(rows.ok() && *rows->step());
  EXPECT_EQ(std::get<std::int64_t>(rows->value(0)), 1);
}

TEST_F(CloudBoardSocket, AContextMessageSetsTheStatusLine) {
  cloud_->set_game_context({nullptr, nullptr, nullptr});
  start();
  delivery::CloudState s = state_->snapshot();
  EXPECT_EQ(s.state_text, "Angemeldet · warte auf Web-Spiel");
  EXPECT_TRUE(s.connected);
  EXPECT_FALSE(s.board_may_throw.has_value());
  cloud_->set_game_context({12, "[1,1,1,0]", false});
  cloud_->push_game_context();
  ASSERT_TRUE(eventually([&] { return state_->snapshot().state_text == "Mit Web-Spiel verbunden"; }));
  s = state_->snapshot();
  EXPECT_EQ(s.game_session_id, 12);
  EXPECT_EQ(s.turn_id, "[1,1,1,0]");
  EXPECT_EQ(s.board_may_throw, false);
}

TEST_F(CloudBoardSocket, PushesTheBoardStateAndAnswersStateRequests) {
  board_state_.replace({Json{{"status", "Stopped"}}, Json{{"isOpened", false}}});
  start();
  ASSERT_TRUE(cloud_->wait_for_board_messages("state", 1, 20s));
  ASSERT_TRUE(cloud_->wait_for_board_messages("cam_state", 1, 20s));
  EXPECT_EQ(write_compact(cloud_->board_messages("state")[0]), R"({"data":{"status":"Stopped"},"type":"state"})");
  EXPECT_EQ(write_compact(cloud_->board_messages("cam_state")[0]), R"({"data":{"isOpened":false},"type":"cam_state"})");

  // Unchanged: once a second, without the camera state.
  auto pushes = [&] { return cloud_->board_messages("state").size(); };
  clock_->advance(999ms);
  const std::size_t before = pushes();
  cloud_->socket_send("/ws/board", R"({"type":"get_statex"})");
  cloud_->socket_send("/ws/board", R"({"type":"GET_STATE"})");
  cloud_->socket_send("/ws/board", R"({"type":"get_cam_state"})");
  ASSERT_TRUE(cloud_->wait_for_board_messages("cam_state", 2, 20s));
  EXPECT_EQ(pushes(), before) << "no push within the second, no answer to an unknown request";
  clock_->advance(1ms);
  ASSERT_TRUE(cloud_->wait_for_board_messages("state", before + 1, 20s));

  // A change goes out in the next round; the camera state only when it changed.
  board_state_.replace({Json{{"status", "Throw"}}, Json{{"isOpened", false}}});
  ASSERT_TRUE(eventually([&] { return cloud_->board_messages("state").back()["data"]["status"] == "Throw"; }));
  board_state_.replace({Json{{"status", "Throw"}}, Json{{"isOpened", true}}});
  ASSERT_TRUE(cloud_->wait_for_board_messages("cam_state", 3, 20s));
  EXPECT_EQ(cloud_->board_messages("cam_state").back()["data"]["isOpened"], true);
  settle();
  EXPECT_EQ(cloud_->board_messages("cam_state").size(), 3u);
}

TEST_F(CloudBoardSocket, AcknowledgesRemoteCommandsAndSendsTheirResultsInOrder) {
  start();
  const std::int64_t expires = clock_->wall_ms() + 60'000;
  for (const char* id : {"c-1", "c-2", "c-1"}) {
    cloud_->socket_send("/ws/board", write_compact(Json{{"type", "engine_stop"}, {"requestId", id}, {"expiresAt", expires}}));
  }
  cloud_->socket_send("/ws/board", write_compact(Json{{"type", "engine_reset"}, {"requestId", "c-3"}, {"expiresAt", expires}}));
  ASSERT_TRUE(cloud_->wait_for_board_messages("board_command_result", 4, 20s));
  std::vector<std::string> answers;
  for (const Json& m : cloud_->board_messages("board_command_result")) {
    answers.push_back(m["requestId"].get<std::string>() + " " + m["status"].get<std::string>() + " " +
                      m["message"].get<std::string>());
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"c-1 accepted Am Board empfangen", "c-2 accepted Am Board empfangen",
                                               "c-1 running Befehl wird ausgeführt",
                                               "c-3 failed EMPTY_BOARD_CONFIRMATION_REQUIRED"}));
  commands_.with([](remote_control::RemoteCommandState& s) {
    ASSERT_EQ(s.queue.size(), 2u);
    EXPECT_EQ(s.queue[0].owner, "42");
  });

  // What the service publishes goes out oldest first and leaves the record.
  commands_.with([](remote_control::RemoteCommandState& s) {
    remote_control::publish_result(s, remote_control::result_message("c-1", "stop", "running", "läuft"));
    remote_control::publish_result(s, remote_control::result_message("c-1", "stop", "completed", "Board gestoppt."));
  });
  ASSERT_TRUE(cloud_->wait_for_board_messages("board_command_result", 6, 20s));
  const auto all = cloud_->board_messages("board_command_result");
  EXPECT_EQ(all[4]["status"], "running");
  EXPECT_EQ(all[5]["message"], "Board gestoppt.");
  EXPECT_TRUE(eventually([&] { return commands_.with([](auto& s) { return s.results.empty(); }); }));
}

// WebRTC workers played by the test: each start makes fresh mailboxes (an inbox of two).
struct TestWorkers {
  using Mailbox = cloud::WorkerHandle::Mailbox;
  struct Worker {
    std::shared_ptr<Mailbox> inbox = std::make_shared<Mailbox>(2);
    std::shared_ptr<Mailbox> outbox = std::make_shared<Mailbox>(cloud::kOutboxCapacity);
  };
  std::mutex mutex;
  std::vector<Worker> started;
  std::atomic<int> stopped{0};
  std::atomic<bool> refuse{false};  // no worker can start
  cloud::WorkerStarter starter() {
    return [this]() -> std::optional<cloud::WorkerHandle> {
      if (refuse) return std::nullopt;
      std::lock_guard<std::mutex> lock(mutex);
      started.emplace_back();
      return cloud::WorkerHandle(started.back().inbox, started.back().outbox, [this] { ++stopped; });
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return started.size();
  }
  Worker at(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return started.at(i);
  }
};

TEST_F(CloudBoardSocket, RelaysWebRtcSignallingToAndFromTheWorker) {
  TestWorkers workers;
  ports_.start_webrtc_worker = workers.starter();
  BoardAuthPolicy auth = policy(BoardAuth::Ok);
  auth.webrtc_version = 1;
  auth.relay_only = true;
  cloud_->set_board_auth(auth);
  start();
  ASSERT_TRUE(cloud_->wait_for_board_messages("rtc_publisher_ready", 1, 20s));
  EXPECT_EQ(write_compact(cloud_->board_messages("rtc_publisher_ready")[0]), R"({"type":"rtc_publisher_ready","version":1})");
  ASSERT_EQ(workers.count(), 1u);
  const auto first = workers.at(0);

  cloud_->socket_send("/ws/board", R"({"type":"rtc_start","sessionId":"s-1","relayOnly":false})");
  cloud_->socket_send("/ws/board", R"({"type":"rtc_ice","sessionId":"s-1","candidate":"c"})");
  cloud_->socket_send("/ws/board", R"({"type":"rtc_offer","sessionId":"s-2"})");  // the inbox is full
  cloud_->socket_send("/ws/board", R"({"type":"rtc_stop"})");
  ASSERT_TRUE(cloud_->wait_for_board_messages("rtc_stop", 2, 20s));
  EXPECT_EQ(write_compact(cloud_->board_messages("rtc_stop")[0]),
            R"({"reason":"native_signaling_backpressure","sessionId":"s-2","type":"rtc_stop"})");
  EXPECT_TRUE(cloud_->board_messages("rtc_stop")[1]["sessionId"].is_null());
  EXPECT_EQ(write_compact(*first.inbox->try_receive()), R"({"relayOnly":true,"sessionId":"s-1","type":"rtc_start"})");
  EXPECT_EQ((*first.inbox->try_receive())["type"], "rtc_ice");

  for (int i = 0; i < 40; ++i) first.outbox->try_send(Json{{"type", "rtc_ice"}, {"sessionId", "s-1"}, {"n", i}});
  ASSERT_TRUE(cloud_->wait_for_board_messages("rtc_ice", 40, 20s));
  EXPECT_EQ(cloud_->board_messages("rtc_ice")[39]["n"], 39);

  // A second auth_ok replaces the worker (the old one stops once the new one runs); without
  // relay-only the cloud's own choice stands, a non-bool counting as false.
  cloud_->socket_send("/ws/board", R"({"type":"auth_ok","boardTransportVersion":1,"boardTransportGrant":"g2","webRTCVersion":1})");
  ASSERT_TRUE(cloud_->wait_for_board_messages("rtc_publisher_ready", 2, 20s));
  ASSERT_EQ(workers.count(), 2u);
  EXPECT_EQ(workers.stopped, 1);
  EXPECT_TRUE(first.inbox->closed());
  const auto second = workers.at(1);
  cloud_->socket_send("/ws/board", R"({"type":"rtc_start","sessionId":"s-3","relayOnly":true})");
  cloud_->socket_send("/ws/board", R"({"type":"rtc_start","sessionId":"s-4","relayOnly":"yes"})");
  ASSERT_TRUE(eventually([&] { return second.inbox->size() == 2; }));
  EXPECT_EQ((*second.inbox->try_receive())["relayOnly"], true);
  EXPECT_EQ((*second.inbox->try_receive())["relayOnly"], false);
  stop_->store(true);
  EXPECT_TRUE(ended().ok());
  EXPECT_EQ(workers.stopped, 2);
}

TEST_F(CloudBoardSocket, WithoutAWorkerSignallingIsIgnored) {
  BoardAuthPolicy auth = policy(BoardAuth::Ok);
  auth.webrtc_version = 1.0;  // not the integer 1
  TestWorkers workers;
  ports_.start_webrtc_worker = workers.starter();
  cloud_->set_board_auth(auth);
  start();
  cloud_->socket_send("/ws/board", R"({"type":"rtc_start","sessionId":"s-1"})");
  settle();
  EXPECT_EQ(workers.count(), 0u);
  EXPECT_TRUE(cloud_->board_messages("rtc_publisher_ready").empty());
  EXPECT_TRUE(cloud_->board_messages("rtc_stop").empty());

  // No worker can start: nothing announced, messages ignored.
  workers.refuse = true;
  cloud_->socket_send("/ws/board", R"({"type":"auth_ok","boardTransportVersion":1,"boardTransportGrant":"g","webRTCVersion":1})");
  cloud_->socket_send("/ws/board", R"({"type":"rtc_offer","sessionId":"s-1"})");
  settle();
  EXPECT_TRUE(cloud_->board_messages("rtc_publisher_ready").empty());
  EXPECT_TRUE(cloud_->board_messages("rtc_stop").empty());
}

// A media uplink played by the test.
struct TestUplink : MediaUplinkHandle {
  explicit TestUplink(std::vector<std::string>& log) : log(log) {}
  ~TestUplink() override { log.push_back("stopped"); }
  void update_token(std::string_view token) override {
    if (log.empty() || log.back() != "token " + std::string(token)) log.push_back("token " + std::string(token));
  }
  std::vector<std::string>& log;
};

TEST_F(CloudBoardSocket, StartsTheMediaUplinkAndHandsItEarlyStreamRequests) {
  std::vector<std::string> log;  // touched by the socket's thread only until it ended
  std::vector<Json> auths;
  std::vector<std::string> requests;
  ports_.start_media_uplink = [&](const Json& auth) {
    auths.push_back(auth);
    log.push_back("started");
    return std::make_unique<TestUplink>(log);
  };
  ports_.handle_stream_request = [&](const Json& message) -> std::optional<Json> {
    const std::string type = message["type"].get<std::string>();
    if (type.find("stream") == std::string::npos) return std::nullopt;
    requests.push_back(type + " " + message["n"].dump());
    return Json{{"type", "stream_reply"}, {"n", message["n"]}};
  };
  cloud_->set_board_auth(policy(BoardAuth::Silence));
  start(/*connected=*/false);
  ASSERT_TRUE(cloud_->wait_for_board_messages("auth", 1, 20s));
  for (int i = 0; i < 33; ++i) {
    cloud_->socket_send("/ws/board", write_compact(Json{{"type", i % 2 ? "start_warped_stream" : "stop_media_stream"}, {"n", i}}));
  }
  cloud_->socket_send("/ws/board", R"({"type":"get_state"})");  // not accepted yet: ignored
  cloud_->socket_send("/ws/board", R"({"type":"auth_ok","boardTransportVersion":1,"boardTransportGrant":"grant-1"})");
  ASSERT_TRUE(cloud_->wait_for_board_messages("stream_reply", 32, 20s));
  cloud_->socket_send("/ws/board", R"({"type":"start_stream","n":99})");
  ASSERT_TRUE(cloud_->wait_for_board_messages("stream_reply", 33, 20s));
  settle();
  stop_->store(true);
  ASSERT_TRUE(ended().ok());

  ASSERT_EQ(requests.size(), 33u);
  EXPECT_EQ(requests[0], "stop_media_stream 0");
  EXPECT_EQ(requests[31], "start_warped_stream 31");
  EXPECT_EQ(requests[32], "start_stream 99");
  EXPECT_EQ(cloud_->board_messages("state").size(), 3u) << "the first push and the two answers of settle()";
  ASSERT_EQ(auths.size(), 1u);
  EXPECT_EQ(write_compact(auths[0]),
            R"({"appVersion":"0.55.174","token":")" + signed_in_.token +
                R"(","transportCapabilities":["board-service-v1","media-fanout-v1"],"transportGrant":"grant-1",)"
                R"("transportOnly":true,"transportOwner":"board","transportSession":")" + transport_session_ +
                R"(","type":"auth"})");
  EXPECT_EQ(log, (std::vector<std::string>{"started", "token " + signed_in_.token, "stopped"}));
}

// A proof fetcher played by the test: it hands each request's channel to the test.
struct TestProofs {
  std::mutex mutex;
  std::vector<std::pair<delivery::CloudState, core::OneshotSender<ProofResult>>> requests;
  ProofFetcher fetcher() {
    return [this](delivery::CloudState snapshot, std::string, core::OneshotSender<ProofResult> result) {
      std::lock_guard<std::mutex> lock(mutex);
      requests.emplace_back(std::move(snapshot), std::move(result));
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests.size();
  }
  delivery::CloudState snapshot(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return requests.at(i).first;
  }
  void answer(std::size_t i, ProofResult result) {
    std::lock_guard<std::mutex> lock(mutex);
    requests[i].second.send(std::move(result));
  }
};

TEST_F(CloudBoardSocket, AsksForGameStateProofsAndTakesOnlyFreshOnes) {
  TestProofs proofs;
  ports_.fetch_game_proof = proofs.fetcher();
  start();
  settle();
  EXPECT_EQ(proofs.count(), 0u) << "no proof while no boundary waits";
  state_->with([](delivery::CloudState& s) { s.boundary_waiting = true; });
  ASSERT_TRUE(eventually([&] { return proofs.count() == 1; }));
  EXPECT_EQ(proofs.snapshot(0).game_session_id, "g-7");

  // An error becomes the proof text; the same context is asked again only after 5 s.
  proofs.answer(0, core::Error("PROOF_GAME_UNKNOWN"));
  ASSERT_TRUE(eventually([&] { return state_->snapshot().proof_text == "PROOF_GAME_UNKNOWN"; }));
  clock_->advance(4999ms);
  settle();
  EXPECT_EQ(proofs.count(), 1u);
  clock_->advance(1ms);
  ASSERT_TRUE(eventually([&] { return proofs.count() == 2; }));

  // An answer older than 2 s is stale.
  proofs.answer(1, delivery::GameProof{.player_id = {}, .requested_at = clock_->now() - 2500ms, .game = "g-7", .turn = Json::array({1, 1, 1, 0}), .own_turn = true});
  ASSERT_TRUE(eventually([&] { return state_->snapshot().proof_text == "PROOF_RESPONSE_STALE"; }));

  // A new turn asks at once; a proof of it is taken.
  cloud_->set_game_context({"g-7", Json::array({1, 1, 2, 0}), nullptr});
  cloud_->push_game_context();
  ASSERT_TRUE(eventually([&] { return proofs.count() == 3; }));
  EXPECT_TRUE(state_->snapshot().proof_text.empty());
  proofs.answer(2, delivery::GameProof{.player_id = {}, .requested_at = clock_->now() - 2s, .game = "g-7", .turn = Json::array({1, 1, 2, 0}), .own_turn = true});
  ASSERT_TRUE(eventually([&] { return state_->snapshot().accepted_proof.has_value(); }));
  EXPECT_EQ(state_->snapshot().board_may_throw, true);

  // A result that arrives after the turn moved on is dropped without a trace.
  clock_->advance(5s);
  ASSERT_TRUE(eventually([&] { return proofs.count() == 4; }));
  cloud_->set_game_context({"g-7", Json::array({1, 1, 3, 0}), nullptr});
  cloud_->push_game_context();
  ASSERT_TRUE(eventually([&] { return state_->snapshot().turn_id == Json::array({1, 1, 3, 0}); }));
  proofs.answer(3, core::Error("PROOF_TURN_CHANGED"));
  // Once the outstanding one is collected, the new turn is asked for at once.
  ASSERT_TRUE(eventually([&] { return proofs.count() == 5; }));
  EXPECT_TRUE(state_->snapshot().proof_text.empty());
  EXPECT_EQ(proofs.snapshot(4).turn_id, Json::array({1, 1, 3, 0}));
}

// A journal that fails while a new context is settled ends the connection, and the context is
// not kept as the game's: the next connection settles it again. The previous run had sent a
// takeout of a turn the game has left since, and the restart gave it up; the journal refuses its
// receipt on the first connection, and the next one records it as the game's.
TEST_F(CloudBoardSocket, AJournalErrorOnANewContextEndsTheConnectionAndTheNextOneSettlesIt) {
  delivery::CloudState then = state_->snapshot();
  then.game_session_id = "g-7";
  then.turn_id = Json::array({1, 1, 0, 0});
  const journal::Event started =
      record("orv.takeout", "takeout:old-run:1", takeout_data("takeout:old-run:1", "started"), 1, then);
  ASSERT_TRUE(*journal::mark_sent(*writer_, started));
  ASSERT_TRUE(journal::recover_after_restart(*writer_).ok());
  ASSERT_TRUE(socket_journal_->db()
                  .exec("CREATE TEMP TRIGGER refuse_receipt BEFORE UPDATE OF receipt ON main.events "
                        "BEGIN SELECT RAISE(ABORT,'database or disk is full'); END")
                  .ok());
  start(false);
  const cloud::CloudStatus failed = ended();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().error().full().find("database or disk is full"), std::string::npos) << failed.error().error().full();
  EXPECT_EQ(receipt(started), "discarded_on_restart");
  ASSERT_TRUE(socket_journal_->db().exec("DROP TRIGGER refuse_receipt").ok());
  start();
  EXPECT_TRUE(eventually([&] { return receipt(started) == "applied"; })) << receipt(started);
}

// A game-state proof is seen only with what the journal recorded of it: where the journal cannot
// record the given-up dart the proof shows as the game's, the connection ends and nothing of the
// proof is seen; the next connection asks again, and its proof is seen with the dart recorded.
TEST_F(CloudBoardSocket, AProofIsSeenOnlyOnceTheJournalRecordedWhatItShows) {
  TestProofs proofs;
  ports_.fetch_game_proof = proofs.fetcher();
  const journal::Event dart = given_up();
  start();
  ASSERT_TRUE(eventually([&] { return proofs.count() == 1; })) << "a turn with a given-up dart asks for its proof";
  const auto proof = [&] {
    return delivery::GameProof{.player_id = {}, .requested_at = clock_->now(), .game = "g-7",
                               .turn = Json::array({1, 1, 1, 0}), .cloud_darts = 1,
                               .round_darts = Json::array({"T20"}), .own_turn = true};
  };
  {
    // The service's connection holds the journal's write lock meanwhile.
    core::sqlite::Transaction locked(writer_->db());
    ASSERT_TRUE(locked.begun().ok());
    proofs.answer(0, proof());
    EXPECT_FALSE(ended().ok());
    EXPECT_FALSE(state_->snapshot().accepted_proof.has_value());
  }
  EXPECT_EQ(receipt(dart), "discarded_on_restart");
  start();
  ASSERT_TRUE(eventually([&] { return proofs.count() == 2; }));
  proofs.answer(1, proof());
  ASSERT_TRUE(eventually([&] { return state_->snapshot().accepted_proof.has_value(); }));
  EXPECT_EQ(receipt(dart), "applied");
}

// The journal fails when the board socket looks up whether the context's turn holds darts given
// up at a restart: the connection ends, as on the rest of the proof's way, and the next one looks
// them up again and asks for the proof.
TEST_F(CloudBoardSocket, AJournalErrorLookingUpGivenUpDartsEndsTheConnectionAndTheNextOneAsks) {
  TestProofs proofs;
  ports_.fetch_game_proof = proofs.fetcher();
  given_up();
  start();
  ASSERT_TRUE(eventually([&] { return proofs.count() == 1; }));
  cloud_->socket_close("/ws/board");
  EXPECT_EQ(end_text(), "Cloud-Verbindung geschlossen");
  // On the socket's connection the name stands for another table: the look-up cannot be read.
  ASSERT_TRUE(socket_journal_->db().exec("CREATE TEMP TABLE delivery_times(event_id INTEGER PRIMARY KEY)").ok());
  start(false);
  const bool ended_by_itself = eventually([&] { return done_.load(); });
  if (!ended_by_itself) stop_->store(true);
  const cloud::CloudStatus failed = ended();
  ASSERT_TRUE(ended_by_itself) << "the look-up's error ends the connection";
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(proofs.count(), 1u);
  ASSERT_TRUE(socket_journal_->db().exec("DROP TABLE temp.delivery_times").ok());
  start();
  EXPECT_TRUE(eventually([&] { return proofs.count() == 2; }));
}

TEST_F(CloudBoardSocket, TheStopFlagEndsTheConnectionWithACloseFrame) {
  start();
  stop_->store(true);
  EXPECT_TRUE(ended().ok());
  EXPECT_TRUE(cloud_->wait_for_sockets("/ws/board", 0, 20s));
}

}  // namespace
}  // namespace orv::cloud
