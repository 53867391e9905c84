// The cloud double's game against the station's board socket: when its turn moves on, what it
// makes of an event lost on its way, and of one it stalls on until the stall ends or until it
// answers it late; and the darts its state shows in the turn, with the corrections it applied
// and the darts it answered late.
#include "board_fixture.h"
#include "played_game.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

namespace orv::cloud {
namespace {

using namespace std::chrono_literals;
using cloud_double::AckMode;
using core::json::Json;
using testing::eventually;

struct TurnCase {
  const char* name;
  AckMode mode;
  const char* event;  // of the takeout
  bool moves;         // the game's turn moves on
  const char* receipt;
};

void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.name; }

class CloudDoubleGameTurn : public testing::BoardSocketFixture, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(CloudDoubleGameTurn, MovesOnForEveryFinishedTakeoutItApplies) {
  const TurnCase& c = GetParam();
  cloud_->set_advance_turn_on_takeout(true);
  cloud_->script_acks({c.mode});
  start();
  const std::string word = c.event;
  const journal::Event takeout =
      record("orv.takeout", "run-1:takeout-1", takeout_data("takeout-1", word), word == "finished" ? 2 : 1);
  ASSERT_TRUE(arrives(takeout));
  if (c.mode == AckMode::Late) {
    clock_->advance(1500ms);  // the board sends it again; the game answers that copy
    ASSERT_TRUE(arrives(takeout, 2));
  }
  ASSERT_TRUE(eventually([&] { return receipt(takeout) == c.receipt; })) << receipt(takeout);
  settle();
  EXPECT_EQ(cloud_->game_context().turn_id, c.moves ? Json::array({1, 1, 2, 0}) : Json::array({1, 1, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Acknowledgements, CloudDoubleGameTurn,
    ::testing::Values(TurnCase{"Applied", AckMode::Applied, "finished", true, "applied"},
                      TurnCase{"AppliedLate", AckMode::Late, "finished", true, "applied"},
                      TurnCase{"StartedAppliedLate", AckMode::Late, "started", false, "applied"},
                      TurnCase{"BoardOnly", AckMode::BoardOnly, "finished", false, "board_only"},
                      TurnCase{"Rejected", AckMode::Rejected, "finished", false, "rejected"},
                      TurnCase{"NeverAcknowledged", AckMode::Never, "finished", false, "pending"}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

class CloudDoubleGame : public testing::BoardSocketFixture {};

TEST_F(CloudDoubleGame, ALostEventIsTakenWhenALaterConnectionSendsIt) {
  cloud_->script_acks({AckMode::Lost});
  start();
  const journal::Event dart = record_throw("run-1:[1]:[1,1]", "S5");
  ASSERT_TRUE(arrives(dart));
  clock_->advance(1500ms);
  ASSERT_TRUE(arrives(dart, 2));  // the board's resend on the same connection is lost as well
  settle();
  EXPECT_EQ(receipt(dart), "pending");
  ASSERT_EQ(cloud_->board_events().size(), 1u);
  EXPECT_EQ(cloud_->board_events()[0].ack_status, "");

  // The connection drops; the board's next one sends the dart again, and the game takes it.
  cloud_->socket_drop("/ws/board");
  (void)ended();
  done_ = false;
  start();
  ASSERT_TRUE(eventually([&] { return receipt(dart) == "applied"; })) << receipt(dart);
  const auto events = cloud_->board_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ack_status, "applied");
  EXPECT_GE(events[0].copies, 3);
}

TEST_F(CloudDoubleGame, AStalledEventIsTakenOnlyAfterTheStallEnded) {
  cloud_->script_acks({AckMode::Applied, AckMode::Stalled});
  start();
  const journal::Event first = record_throw("run-1:[1]:[1,1]", "S5");
  ASSERT_TRUE(eventually([&] { return receipt(first) == "applied"; })) << receipt(first);
  const journal::Event stalled = record_throw("run-1:[1]:[1,2]", "S2");
  ASSERT_TRUE(arrives(stalled));
  clock_->advance(1500ms);
  ASSERT_TRUE(arrives(stalled, 2));  // the board's resend on the same connection: not answered

  // A later connection's copy is not taken either while the game stalls.
  cloud_->socket_drop("/ws/board");
  (void)ended();
  done_ = false;
  start();
  ASSERT_TRUE(arrives(stalled, 3));
  settle();
  EXPECT_EQ(receipt(stalled), "pending");
  ASSERT_EQ(cloud_->board_events().size(), 2u);
  EXPECT_EQ(cloud_->board_events()[1].ack_status, "");

  // The stall ends: the next copy is taken and answered, once.
  cloud_->end_stall();
  clock_->advance(1500ms);
  ASSERT_TRUE(eventually([&] { return receipt(stalled) == "applied"; })) << receipt(stalled);
  const auto events = cloud_->board_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].ack_status, "applied");
  EXPECT_GE(events[1].copies, 4);

  // A new stall holds the next event scripted so until it ends too.
  cloud_->script_acks({AckMode::Stalled});
  const journal::Event later = record_throw("run-1:[1]:[1,3]", "S11");
  ASSERT_TRUE(arrives(later));
  clock_->advance(1500ms);
  ASSERT_TRUE(arrives(later, 2));
  settle();
  EXPECT_EQ(receipt(later), "pending");
  cloud_->end_stall();
  clock_->advance(1500ms);
  ASSERT_TRUE(eventually([&] { return receipt(later) == "applied"; })) << receipt(later);
}

TEST_F(CloudDoubleGame, AStalledEventIsAnsweredLateOnCommandOnTheBoardsCurrentConnection) {
  std::mutex mutex;
  std::vector<cloud_double::BoardEvent> answered;
  cloud_->on_board_event([&](const cloud_double::BoardEvent& event) {
    std::lock_guard lock(mutex);
    answered.push_back(event);
  });
  cloud_->script_acks({AckMode::Applied, AckMode::Stalled});
  start();
  const journal::Event first = record_throw("run-1:[1]:[1,1]", "S5");
  ASSERT_TRUE(eventually([&] { return receipt(first) == "applied"; })) << receipt(first);
  const journal::Event stalled = record_throw("run-1:[1]:[1,2]", "S2");
  ASSERT_TRUE(arrives(stalled));

  // Without a connection of its board the game answers nothing, and the event stays stalled.
  cloud_->socket_drop("/ws/board");
  (void)ended();
  ASSERT_TRUE(cloud_->wait_for_sockets("/ws/board", 0, 20s));
  EXPECT_EQ(cloud_->answer_stall(), 0u);
  done_ = false;
  start();
  ASSERT_TRUE(arrives(stalled, 2));
  settle();
  EXPECT_EQ(receipt(stalled), "pending");
  ASSERT_EQ(cloud_->board_events().size(), 2u);
  EXPECT_EQ(cloud_->board_events()[1].ack_status, "");

  // Answered now, without another copy, on the connection the board has now.
  EXPECT_EQ(cloud_->answer_stall(), 1u);
  ASSERT_TRUE(eventually([&] { return receipt(stalled) == "applied"; })) << receipt(stalled);
  EXPECT_EQ(copies(stalled), 2);
  const auto events = cloud_->board_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].ack_status, "applied");
  EXPECT_TRUE(events[1].late_answer);
  EXPECT_FALSE(events[0].late_answer);
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered.back().envelope["transportId"], stalled.payload["transportId"]);
    EXPECT_EQ(answered.back().ack_status, "applied");
    EXPECT_TRUE(answered.back().late_answer);
  }
  EXPECT_EQ(cloud_->answer_stall(), 0u);  // nothing stalls any more
}

// The game answers what it stalls on even where the board has stopped sending it: here the
// board held the dart for the review after a minute without an answer.
TEST_F(CloudDoubleGame, AStalledEventTheBoardGaveUpSendingIsAnsweredLate) {
  cloud_->script_acks({AckMode::Stalled});
  start();
  const journal::Event stalled = record_throw("run-1:[1]:[1,1]", "S2");
  // Unanswered, the board renews its connection every 15 s and holds the dart after a minute.
  for (int connection = 1; connection <= 5 && receipt(stalled) != "held_context_changed"; ++connection) {
    if (connection > 1) start();
    ASSERT_TRUE(arrives(stalled, connection)) << "connection " << connection;
    settle();
    clock_->advance(15s);
    ASSERT_TRUE(eventually([&] { return receipt(stalled) == "held_context_changed" || done_.load(); }));
    if (done_) (void)ended();
  }
  ASSERT_EQ(receipt(stalled), "held_context_changed");
  if (done_) start();
  settle();
  const int sent = copies(stalled);

  EXPECT_EQ(cloud_->answer_stall(), 1u);
  ASSERT_TRUE(eventually([&] { return receipt(stalled) == "applied"; })) << receipt(stalled);
  EXPECT_EQ(copies(stalled), sent);
  EXPECT_TRUE(cloud_->board_events()[0].late_answer);
}

// The game refuses what it stalls on, late: "rejected" with its reason, on the board's current
// connection, and takes nothing of it (a refused finished takeout would not end the turn); the
// board records the refusal as the copy's receipt.
TEST_F(CloudDoubleGame, AStalledEventIsRefusedLateOnCommand) {
  cloud_->script_acks({AckMode::Stalled});
  start();
  const journal::Event stalled = record_throw("run-1:[1]:[1,1]", "S2");
  ASSERT_TRUE(arrives(stalled));
  settle();
  EXPECT_EQ(cloud_->answer_stall(true), 1u);
  ASSERT_TRUE(eventually([&] { return receipt(stalled) == "rejected"; })) << receipt(stalled);
  const auto events = cloud_->board_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ack_status, "rejected");
  EXPECT_TRUE(events[0].late_answer);
  auto detail = writer_->db().prepare("SELECT reason FROM transport_ack_details");
  ASSERT_TRUE(detail.ok() && *detail->step());
  EXPECT_EQ(detail->text(0), cloud_double::kLateRefusalReason);
  EXPECT_EQ(cloud_->answer_stall(true), 0u);  // nothing stalls any more
  EXPECT_EQ(cloud_->answer_stall(), 0u);
}

// A finished takeout answered late ends the game's turn where it is the turn it names; one of a
// turn the game has left by itself meanwhile moves nothing.
class CloudDoubleGameLateTakeout : public testing::BoardSocketFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CloudDoubleGameLateTakeout, EndsTheTurnItNames) {
  const bool game_moved_on = GetParam();
  cloud_->set_advance_turn_on_takeout(true);
  cloud_->script_acks({AckMode::Stalled});
  start();
  const journal::Event ends = record("orv.takeout", "run-1:takeout-1", takeout_data("takeout-1", "finished"), 2);
  ASSERT_TRUE(arrives(ends));
  if (game_moved_on) cloud_->set_game_context({"g-7", Json::array({1, 1, 5, 0}), true});
  EXPECT_EQ(cloud_->answer_stall(), 1u);
  EXPECT_EQ(cloud_->game_context().turn_id, game_moved_on ? Json::array({1, 1, 5, 0}) : Json::array({1, 1, 2, 0}));
  ASSERT_TRUE(eventually([&] { return receipt(ends) == "applied"; })) << receipt(ends);
}

INSTANTIATE_TEST_SUITE_P(Turns, CloudDoubleGameLateTakeout, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("GameMovedOnMeanwhile") : std::string("TurnItNames");
                         });

// The game's state (what the game-state proof reads) after the events the game answered.
TEST(CloudDoublePlayedGame, TheStateShowsTheTurnsDartsWithTheCorrectionsTheGameApplied) {
  const Json t1 = Json::array({1, 1, 1, 0});
  const Json t2 = Json::array({1, 1, 2, 0});
  const auto event = [&](const char* kind, const char* dart, const char* segment, const Json& turn = nullptr) {
    return Json{{"kind", kind},
                {"turnId", turn.is_null() ? t1 : turn},
                {"data", {{"engineId", dart}, {"dartNumber", 1}, {"segment", segment}}}};
  };
  const Json takeout{{"kind", "orv.takeout"}, {"data", {{"event", "finished"}, {"takeoutId", "takeout:r:1"}}}};
  struct Step {
    Json turn;  // the game's turn after the event
    Json envelope;
    const char* ack;
    bool late = false;  // answered late: applied in the turn the envelope names
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> fields;
    Json turn;
  };
  const std::vector<Case> cases = {
      {"throws applied",
       {{t1, event("orv.throw", "a", "S5"), "applied"}, {t1, event("orv.throw", "b", "S2"), "applied"}},
       {"S5", "S2"},
       t1},
      {"throws not applied are no darts",
       {{t1, event("orv.throw", "a", "S5"), ""}, {t1, event("orv.throw", "b", "S2"), "rejected"},
        {t1, event("orv.throw", "c", "S11"), "applied"}},
       {"S11"}, t1},
      {"a correction applied changes its dart's field",
       {{t1, event("orv.throw", "a", "S5"), "applied"}, {t1, event("orv.throw", "b", "S2"), "applied"},
        {t1, event("orv.throw.correction", "a", "T20"), "applied"}},
       {"T20", "S2"}, t1},
      {"a correction not answered or refused changes nothing",
       {{t1, event("orv.throw", "a", "S5"), "applied"}, {t1, event("orv.throw.correction", "a", "T20"), ""},
        {t1, event("orv.throw.correction", "a", "D1"), "rejected"}},
       {"S5"}, t1},
      {"a correction of a dart the turn does not hold",
       {{t1, event("orv.throw", "a", "S5"), "applied"}, {t2, takeout, "applied"},
        {t2, event("orv.throw", "b", "S2"), "applied"}, {t2, event("orv.throw.correction", "a", "T20"), "applied"}},
       {"S2"}, t2},
      {"a finished takeout ends the turn",
       {{t1, event("orv.throw", "a", "S5"), "applied"}, {t2, takeout, "applied"}}, {}, t2},
      {"a late answer applies its dart in the turn it names",
       {{t1, event("orv.throw", "a", "S5"), "applied"}, {t1, event("orv.throw", "b", "S2", t1), "applied", true}},
       {"S5", "S2"}, t1},
      {"a late answer of a dart of an earlier turn leaves the turn's darts",
       {{t1, event("orv.throw", "a", "S5"), "applied"}, {t2, takeout, "applied"},
        {t2, event("orv.throw", "c", "S11", t2), "applied"}, {t2, event("orv.throw", "b", "S2", t1), "applied", true}},
       {"S11"}, t2},
      {"an answer in time goes into the game's turn",
       {{t2, takeout, "applied"}, {t2, event("orv.throw", "b", "S2", t1), "applied"}}, {"S2"}, t2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_double::PlayedGame game(Json(42));
    for (const Step& step : c.steps) game.follow(step.turn, step.envelope, step.ack, step.late);
    EXPECT_EQ(game.fields(), c.fields);
    EXPECT_EQ(game.turn(), c.turn);
    const Json state = game.document()["game"]["state"];
    EXPECT_EQ(state["round"], c.turn[2]);
    EXPECT_EQ(state["dartNum"], c.fields.size());
    Json round_darts = Json::array();
    for (const std::string& field : c.fields) round_darts.push_back(field);
    EXPECT_EQ(state["players"][0]["roundDarts"], round_darts);
    EXPECT_EQ(state["players"][0]["id"], 42);
  }
  // The game moves on by itself: the new turn starts without darts.
  cloud_double::PlayedGame game(Json(42));
  game.follow(t1, event("orv.throw", "a", "S5"), "applied");
  game.new_turn(Json::array({1, 1, 1, 1}));
  EXPECT_TRUE(game.fields().empty());
  EXPECT_EQ(game.turn(), Json::array({1, 1, 1, 1}));
}

}  // namespace
}  // namespace orv::cloud
