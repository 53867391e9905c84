// A new empty-board reference in the middle of a visit, with the scripted stand-in as the runtime:
// the darts of the running visit (here only in the service's memory: a local test) are checked
// where they were found before the quick calibration's snapshot or the reset takes a reference,
// and what the board shows decides whether the reference is taken.
#include "service/command_lines.h"

#include "service/reference_guard.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using testing::ServiceCommands;
using namespace std::chrono_literals;

// One dart of round 1 at [10, 99] mm, then nothing new.
Json one_dart_poll() {
  const Json entry = {{"id", 1},
                      {"event", 1},
                      {"round", 1},
                      {"field", {{"selected_field", "T20"}, {"nominal_field", "T20"}}},
                      {"board_xy_nominal_mm", {10.0, 99.0}},
                      {"unresolved_score", false},
                      {"estimated", false}};
  return {{"reply",
           {{"status", "DETECTION"},
            {"result", {{"status", "DART_REFINED"}, {"round", 1}, {"entries", Json::array({entry})}}}}}};
}

Json reading(const char* status, Json in_board = nullptr) {
  return {{"reply", {{"status", status}, {"darts", Json::array({{{"board_xy_mm", {10.0, 99.0}}, {"in_board", in_board}}})}}}};
}

class ReferenceGuard : public ServiceCommands {
 protected:
  // A started local-test board whose visit holds the dart of one_dart_poll (when `dart`), and
  // the runtime's readings of the board.
  void start_visit(const Json& readings, bool dart = true) {
    Json runtime = {{"check_darts", readings},
                    {"quick_snapshot", Json::array({{{"reply", {{"status", "CALIBRATION_FROZEN"}}}, {"times", 100}}})},
                    {"reset_reference", Json::array({{{"reply", {{"status", "RESET_REFERENCE_PENDING"}}}, {"times", 100}}})}};
    if (dart) runtime["poll"] = Json::array({one_dart_poll()});
    start({{"runtime", runtime}});
    result({{"command", "start"}, {"local_test", true}, {"config", start_config()}});
    // The dart's packet is taken in before the next request (the loop drains results first).
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (standin_->calls_of("orv_runtime_call", "poll").size() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
  }
  Json snapshot() { return ask({{"command", "quick_snapshot"}, {"empty_confirmed", true}}); }
  Json reset() { return ask({{"command", "reset_reference"}, {"user_requested", true}}); }
  std::size_t taken(const char* command) const { return runtime_requests(command).size(); }
};

// What each reading of the board does to the quick calibration's snapshot and to the reset.
struct Reading {
  const char* what;
  Json reading;
  Json snapshot;  // the reply to quick_snapshot: ok, and its result's status or its error
  bool snapshot_taken;
  Json reset;  // the reply to reset_reference
  bool reset_taken;
};

class ReferenceReading : public ReferenceGuard, public ::testing::WithParamInterface<Reading> {};

const Json kDartsIn = {{"ok", false}, {"error", kDartsStillInBoard}};

INSTANTIATE_TEST_SUITE_P(
    Board, ReferenceReading,
    ::testing::Values(
        Reading{"DartsStillIn", reading("DARTS_IN_BOARD", true), kDartsIn, false, kDartsIn, false},
        Reading{"BoardEmpty", reading("BOARD_EMPTY", false), {{"ok", true}, {"result", {{"status", "CALIBRATION_FROZEN"}}}},
                true, {{"ok", true}, {"result", {{"status", "RESET_REFERENCE_PENDING"}}}}, true},
        Reading{"OneDartSeenInAnotherNotRead", reading("UNREADABLE", true), kDartsIn, false, kDartsIn, false},
        Reading{"NotStillYet", reading("WAIT_STILL_BOARD"), {{"ok", true}, {"result", {{"status", "WAIT_BOARD_STILL"}}}},
                false, {{"ok", false}, {"error", kReferenceBoardMoving}}, false}),
    [](const ::testing::TestParamInfo<Reading>& info) { return std::string(info.param.what); });

TEST_P(ReferenceReading, TheVisitsDartsAreCheckedBeforeANewReference) {
  const Reading& c = GetParam();
  Json readings = c.reading;
  readings["times"] = 2;
  start_visit(Json::array({readings}));
  const Json snapshot_reply = snapshot();
  const Json reset_reply = reset();
  using core::json::member;
  for (const auto& [reply, want] : {std::pair{snapshot_reply, c.snapshot}, std::pair{reset_reply, c.reset}}) {
    EXPECT_EQ(member(reply, "ok"), member(want, "ok")) << reply;
    EXPECT_EQ(member(reply, "error"), member(want, "error")) << reply;
    EXPECT_EQ(member(member(reply, "result"), "status"), member(member(want, "result"), "status")) << reply;
  }
  EXPECT_EQ(taken("quick_snapshot"), c.snapshot_taken ? 1u : 0u);
  EXPECT_EQ(taken("reset_reference"), c.reset_taken ? 1u : 0u);
  const std::vector<Json> checked = runtime_requests("check_darts");
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[0]["darts"], Json::array({Json::array({10.0, 99.0})}));
  EXPECT_EQ(checked[0]["current"], true);
}

// A board that cannot be read refuses once and says why; the next attempt for the same visit is
// the user's word that the darts are out, and goes ahead.
TEST_F(ReferenceGuard, AnUnreadableBoardRefusesOnceAndTheNextAttemptGoesAhead) {
  Json unreadable = reading("UNREADABLE");
  unreadable["times"] = 4;
  start_visit(Json::array({unreadable}));
  const Json refused = snapshot();
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], kDartsNotReadable);
  EXPECT_EQ(taken("quick_snapshot"), 0u);
  EXPECT_EQ(snapshot()["result"]["status"], "CALIBRATION_FROZEN");
  EXPECT_EQ(taken("quick_snapshot"), 1u);
  EXPECT_EQ(reset()["error"], kDartsNotReadable);
  EXPECT_EQ(reset()["result"]["status"], "RESET_REFERENCE_PENDING");
  EXPECT_EQ(taken("reset_reference"), 1u);
}

// A board halted by its recognition fault (a full disk, failing polls: no frame is taken) cannot be read and
// never stands still; the reset is its way out and goes ahead: refused as a board in motion, the
// halted board could not be brought back.
TEST_F(ReferenceGuard, AHaltedBoardTakesTheResetWithoutReadingTheDarts) {
  Json runtime = {{"check_darts", Json::array({{{"reply", {{"status", "WAIT_STILL_BOARD"}}}, {"times", 100}}})},
                  {"reset_reference", Json::array({{{"reply", {{"status", "RESET_REFERENCE_PENDING"}}}, {"times", 100}}})},
                  // The polls after the dart fail: the third failure halts the board until a reset.
                  {"poll", Json::array({one_dart_poll(), {{"reply", {{"error", "Runtime: poll failed"}}}, {"times", 1000}}})}};
  start({{"runtime", runtime}});
  result({{"command", "start"}, {"local_test", true}, {"config", start_config()}});
  const auto until = std::chrono::steady_clock::now() + 30s;
  Json status;
  while (std::chrono::steady_clock::now() < until) {
    status = ask({{"command", "status"}});
    if (status["result"]["recognition_health"]["fault"]["requires_reset"] == true) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(status["result"]["recognition_health"]["fault"]["requires_reset"], true) << status;
  const Json reply = reset();
  EXPECT_EQ(reply["result"]["status"], "RESET_REFERENCE_PENDING") << reply;
  EXPECT_EQ(taken("reset_reference"), 1u);
  EXPECT_TRUE(runtime_requests("check_darts").empty());
}

// Without darts in the visit nothing is read and both go ahead as before.
TEST_F(ReferenceGuard, WithoutDartsNothingIsReadAndTheReferenceIsTaken) {
  start_visit(Json::array(), false);
  EXPECT_EQ(snapshot()["result"]["status"], "CALIBRATION_FROZEN");
  EXPECT_EQ(reset()["result"]["status"], "RESET_REFERENCE_PENDING");
  EXPECT_TRUE(runtime_requests("check_darts").empty());
}

}  // namespace
}  // namespace orv::service
