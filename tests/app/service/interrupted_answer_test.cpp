// The user's answer to "Aufnahme unterbrochen – stecken die Pfeile noch im Board?", on the
// service's state with a real journal file and the scripted stand-in as the runtime that reads
// the board: only the question asked takes the answer. An answer while the station still reads the
// board decides nothing, one after its decision never comes back as the bare code
// INTERRUPTED_VISIT_NONE, and "in_board" after the game has ended the turn never reads as if the
// visit went on.
#include "service/standin_state.h"

#include "cloud/throw_payload.h"
#include "journal/journal_fixture.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "service/command_handler.h"
#include "service/darts_view.h"
#include "service/interrupted_visit.h"
#include "service/reference_guard.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using core::json::Json;
using namespace std::chrono_literals;

const Json kTurn = Json::array({1, 1, 1, 0});

struct Case {
  const char* what;
  const char* board;     // what the runtime reads: the station decides itself unless UNREADABLE
  bool asked;            // the board was read before the answer (else the station is still checking)
  bool game_moved_on;    // the game left the turn before the answer
  const char* action;
  const char* outcome;
  bool waits_after;      // the visit still waits for its decision after the answer
  bool takeout_ends_it;  // the visit's takeout ended its turn in the journal
  bool goes_on;          // the visit's next darts go to its turn
};

class InterruptedAnswer : public ::testing::TestWithParam<Case> {
 protected:
  // A signed-in board in game 1001's turn [1,1,1,0], whose journal holds dart 1 of that turn
  // with no takeout, started again: the visit waits for its decision.
  void SetUp() override {
    const Case& c = GetParam();
    bed_.emplace(Json{{"runtime", {{"check_darts", Json::array({{{"reply", {{"status", c.board}}}}})}}}});
    bed_->open_journal_and_pump();
    ServiceState& state = bed_->state;
    state.cloud.emplace(cloud::CloudSession::Shared{}, std::make_shared<std::atomic<bool>>(false), bed_->shared_clock);
    context(kTurn);
    const Json entry = {{"id", 1}, {"event", 1}, {"round", 1}, {"field", {{"selected_field", "T20"}}},
                        {"board_xy_nominal_mm", {0.0, 99.0}}, {"contact_position_valid", true}};
    core::Result<Json> data = cloud::throw_payload(entry, "old-run:1:1");
    ASSERT_TRUE(data.ok()) << data.error().full();
    const journal::Event thrown = journal::testing::delivered("orv.throw", "old-run:1:1", 1, "1001", kTurn, *data, "42", "b1");
    ASSERT_TRUE(journal::record_event(*state.journal, thrown).ok());
    ASSERT_TRUE(state.journal->db().exec("UPDATE events SET receipt='applied'").ok());
    state.board_started = true;
    state.run_id = "run-2";
    ASSERT_TRUE(look_for_interrupted_visit(state).ok());
    ASSERT_EQ(interrupted_visit_json(state)["state"], "checking");
  }
  // The game's fresh context of `turn` in game 1001.
  void context(const Json& turn) {
    bed_->state.cloud->state()->with([&](delivery::CloudState& s) {
      s.authenticated = true;
      s.connected = true;
      s.owner = "42";
      s.board_id = "b1";
      s.game_session_id = "1001";
      s.turn_id = turn;
      s.board_may_throw = true;
      s.context_received_at = bed_->clock.now();
    });
  }

  std::optional<testing::StandinServiceState> bed_;
};

INSTANTIATE_TEST_SUITE_P(
    Answers, InterruptedAnswer,
    ::testing::Values(
        Case{"DartsStillInWhileAsked", "UNREADABLE", true, false, "in_board", "goes_on", false, false, true},
        Case{"BoardEmptyWhileAsked", "UNREADABLE", true, false, "empty", "ended", false, true, false},
        Case{"WhileTheStationStillChecks", "UNREADABLE", false, false, "empty", "still_checking", true, false, false},
        Case{"AfterTheStationDecided", "BOARD_EMPTY", true, false, "in_board", "already_decided", false, true, false},
        Case{"DartsStillInAfterTheGameEndedTheTurn", "UNREADABLE", true, true, "in_board", "ended_by_game", false, false,
             false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

// The cards show the visit's darts as the game has them while its decision waits and while it goes
// on (numbered as the game numbered them), and the next dart's row carries its number in the turn;
// a visit that ended carries nothing on. The window showed the visit's darts nowhere.
TEST_P(InterruptedAnswer, TheVisitsDartsAreCarriedWhileItWaitsAndGoesOn) {
  const Case& c = GetParam();
  ServiceState& state = bed_->state;
  const Json carried_before = {
      {{"dart", "old-run:1:1"}, {"field", "T20"}, {"number", 1}, {"status", "applied"}}};
  core::Result<Json> waiting = carried_darts(*state.journal, state.visit, "42", "b1");
  ASSERT_TRUE(waiting.ok()) << waiting.error().full();
  EXPECT_EQ(*waiting, carried_before);
  if (c.asked) {
    ASSERT_TRUE(follow_interrupted_visit(state).ok());
  }
  if (c.game_moved_on) context(Json::array({1, 1, 2, 0}));
  ASSERT_TRUE(answer_interrupted_visit(state, {{"action", c.action}}).ok());
  core::Result<Json> after = carried_darts(*state.journal, state.visit, "42", "b1");
  ASSERT_TRUE(after.ok()) << after.error().full();
  EXPECT_EQ(*after, c.goes_on || c.waits_after ? carried_before : Json::array()) << *after;
  if (!c.goes_on) return;

  // The next dart, thrown in this start, goes into the visit's turn as the game's dart 2.
  const Json entry = {{"id", 1}, {"event", 1}, {"round", 1}, {"field", {{"selected_field", "S5"}}},
                      {"board_xy_nominal_mm", {10.0, 50.0}}, {"contact_position_valid", true}};
  core::Result<Json> data = cloud::throw_payload(entry, "run-2:1:1");
  ASSERT_TRUE(data.ok());
  (*data)["dartNumber"] = 2;
  ASSERT_TRUE(journal::record_event(
                  *state.journal, journal::testing::delivered("orv.throw", "run-2:1:1", 1, "1001", kTurn, *data, "42", "b1"))
                  .ok());
  state.visit.darts.dart_contexts["run-2:1:1"] = state.visit.binding.visit_context;
  core::Result<Json> rows =
      darts_view(*state.journal, {{"entries", Json::array({entry})}}, "run-2", state.visit, false, "42");
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["number"], 2) << *rows;
  core::Result<Json> going_on = carried_darts(*state.journal, state.visit, "42", "b1");
  ASSERT_TRUE(going_on.ok());
  EXPECT_EQ(*going_on, carried_before) << "the dart of this start is the round's, not carried";
}

TEST_P(InterruptedAnswer, OnlyTheQuestionAskedTakesTheAnswer) {
  const Case& c = GetParam();
  ServiceState& state = bed_->state;
  if (c.asked) {
    ASSERT_TRUE(follow_interrupted_visit(state).ok());
    EXPECT_EQ(interrupted_visit_json(state).is_null(), c.board != std::string("UNREADABLE"));
  }
  if (c.game_moved_on) context(Json::array({1, 1, 2, 0}));
  const Json before = interrupted_visit_json(state);

  core::Result<Json> reply = answer_interrupted_visit(state, {{"action", c.action}});
  ASSERT_TRUE(reply.ok()) << reply.error().full();
  EXPECT_EQ((*reply)["outcome"], c.outcome) << *reply;
  EXPECT_EQ((*reply)["interrupted_visit"], interrupted_visit_json(state));
  EXPECT_EQ(state.visit.interrupted.has_value(), c.waits_after);
  if (c.waits_after) {
    EXPECT_EQ(interrupted_visit_json(state), before);
  }
  core::Result<bool> ended = journal::turn_ended_by_takeout(*state.journal, "42", "b1", "1001", kTurn);
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(*ended, c.takeout_ends_it);
  EXPECT_EQ(state.visit.binding.visit_context.has_value(), c.goes_on);
}

// Regression: "Reset · neue Referenz" while the question stood did nothing and said nothing. While
// the user is asked, the reset waits for the answer and says so, and the board is not read for it;
// while the station still reads the board, or once it decided, the reset goes its usual way.
TEST_P(InterruptedAnswer, AResetWhileTheQuestionStandsWaitsForTheAnswer) {
  const Case& c = GetParam();
  ServiceState& state = bed_->state;
  if (c.asked) {
    ASSERT_TRUE(follow_interrupted_visit(state).ok());
  }
  const bool asked = core::json::member(interrupted_visit_json(state), "state") == "ask";
  const auto checks = [&] { return bed_->standin.calls_of("orv_runtime_call", "check_darts").size(); };
  const std::size_t before = checks();
  CommandOutcome reset = handle_command(state, "reset_reference", {{"command", "reset_reference"}, {"user_requested", true}});
  const auto* refused = std::get_if<core::Result<Json>>(&reset);
  const bool waits = refused != nullptr && !refused->ok() && refused->error().full() == kAnswerBeforeReset;
  EXPECT_EQ(waits, asked);
  if (!asked) return;
  EXPECT_EQ(checks(), before) << "the board is not read for a reset that waits";
  EXPECT_EQ(interrupted_visit_json(state)["state"], "ask") << "the question still stands";
}

}  // namespace
}  // namespace orv::service
