// Automatic recovery: a late service, a dead one (the restore series and its limit), and a
// camera that stops delivering while the board plays.
#include "ui_controller/recovery.h"

#include "scripted_service.h"
#include "support/temp_folder.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedService;

// Two clocks are in play: the tests move `clock` by hand to reach the recovery limits, while the
// scripted service runs on a real thread and needs real time to end.
class UiRecovery : public ::testing::Test, public testing::WorkerFixture {
 protected:
  // A client whose service thread has ended.
  service_client::ServiceClient dead_client() {
    ScriptedService service([](const Json&) { return ScriptedService::Answer{}; });
    auto client = service.start(data_.path());
    EXPECT_TRUE(client.ok());
    // die() only sets a flag. The service thread sees it after its current wait for a request, 5
    // ms at most, then closes both channels, so the client has to be polled until it notices.
    service.die();
    // The deadline uses the real steady clock because the fixture's clock stands still here. A
    // client returned while still alive would count as late, not lost, and fail the callers'
    // expectations.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (client->is_alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return std::move(client).value();
  }
  // A loss `at` after the worker's start.
  std::string lose_service_at(std::chrono::seconds at) {
    clock.advance(at - (clock.now() - start_));
    // A loss drops the client, so every further loss needs a new dead one.
    context.service.emplace(dead_client());
    EXPECT_TRUE(cloud_status_failed(core::Error("Erkennungsdienst antwortet nicht"), state, env));
    EXPECT_FALSE(context.service.has_value());
    return shown().text("play_status_text");
  }

  testing::TempFolder data_{"orv-ui-recovery"};
  core::SteadyTime start_ = clock.now();
};

// The error text is the same as in the loss tests; only the living service thread differs, and
// that alone must keep the client, the board and the session untouched.
TEST_F(UiRecovery, ALateServiceEndsThePassWithoutALoss) {
  ScriptedService service([](const Json&) { return ScriptedService::Answer{}; });
  auto client = service.start(data_.path());
  ASSERT_TRUE(client.ok());
  context.service.emplace(std::move(client).value());
  context.board_running = true;
  EXPECT_FALSE(cloud_status_failed(core::Error("Erkennungsdienst antwortet nicht"), state, env));
  EXPECT_TRUE(context.service.has_value());
  EXPECT_TRUE(context.board_running);
  EXPECT_FALSE(state.restore_due);
  EXPECT_EQ(shown().text("play_status_text"),
            "Boardsteuerung antwortet verzögert: Erkennungsdienst antwortet nicht · Anmeldung bleibt erhalten");
}

TEST_F(UiRecovery, ThreeLossesInARowAreRestoredAndTheFourthAsksForARestart) {
  const std::string restoring =
      "Boardsteuerung unterbrochen (Erkennungsdienst antwortet nicht) · Sitzung wird wiederhergestellt; Anmeldung bleibt "
      "erhalten …";
  // The gaps of 50 s are short enough to keep the losses in one series, so the count climbs to 3.
  for (auto at : {10s, 60s, 110s}) {
    EXPECT_EQ(lose_service_at(at), restoring) << at.count();
    EXPECT_TRUE(state.restore_due);
    EXPECT_TRUE(state.restoring_session);
  }
  EXPECT_EQ(state.service_loss_count, 3u);
  EXPECT_EQ(lose_service_at(150s),
            "Boardsteuerung unterbrochen: Erkennungsdienst antwortet nicht. Bitte Anwendung neu starten. Anmeldung bleibt "
            "gespeichert.");
  // Nothing here runs the due restore, so the flag was still set from the third loss; the fourth
  // has to take it back.
  EXPECT_FALSE(state.restore_due);
  // 270 s is 120 s after the refused loss at 150 s, so even a loss that was not restored is the
  // one the pause is measured from.
  EXPECT_EQ(lose_service_at(270s), restoring) << "120 s after the previous loss a new series starts";
  EXPECT_EQ(state.service_loss_count, 1u);
}

TEST_F(UiRecovery, ALossClearsTheWorkAndResumesOnlyABoardWithAnEmptyRound) {
  context.board_running = true;
  context.last_poll_result = {{"entries", Json::array({{{"id", 1}}, {{"id", 2}}})}};
  context.pending_commands.push_back(command::CalibrateCamera{0});
  context.quick_calibration_open = true;
  context.camera_search_pending = true;
  lose_service_at(30s);
  EXPECT_FALSE(context.resume_board) << "two darts in the round";
  EXPECT_TRUE(context.pending_commands.empty());
  EXPECT_FALSE(context.board_running);
  EXPECT_FALSE(context.quick_calibration_open);
  EXPECT_FALSE(context.camera_search_pending);
  EXPECT_TRUE(context.resume_after_restart);
  EXPECT_TRUE(context.auto_start_check_pending);
  EXPECT_EQ(state.service_loss_count, 1u) << "the series starts with the worker";
  EXPECT_FALSE(window->view.flag("board_running"));

  // The first loss stopped the board, so it is set running again; this time the round is empty and
  // the board may resume.
  context.board_running = true;
  context.last_poll_result = {{"entries", Json::array()}};
  lose_service_at(40s);
  EXPECT_TRUE(context.resume_board);

  struct Case {
    Json poll;
    bool preview;
    bool resumes;
  };
  // Only a missing result or an empty entry list counts as an empty round. A result that lacks its
  // entries leaves the round unknown and does not resume.
  const Case cases[] = {
      {nullptr, false, true},                                  // no detection since the board's start
      {{{"entries", Json::array({{{"id", 1}}})}}, false, false},  // one dart in the round
      {Json::object(), false, false},                          // a result without its entries
      {nullptr, true, false},                                  // the preview is no board
  };
  for (const Case& c : cases) {
    // Cleared each time, or a true left by an earlier case would hide a wrong answer.
    context.resume_board = false;
    context.board_running = true;
    context.preview_mode = c.preview;
    context.last_poll_result = c.poll;
    // 200 s is beyond the 120 s pause, so each case starts a new series. Without it the losses at
    // 30 s and 40 s would count too, and the second case would be the fourth in a row.
    clock.advance(200s);
    context.service.emplace(dead_client());
    EXPECT_TRUE(cloud_status_failed(core::Error("Erkennungsdienst antwortet nicht"), state, env));
    EXPECT_EQ(context.resume_board, c.resumes) << c.poll << " preview " << c.preview;
  }
}

TEST_F(UiRecovery, TheRestoreIsQueuedTwoSecondsAfterTheLoss) {
  lose_service_at(5s);
  clock.advance(1900ms);
  restore_session_when_due(state, env);
  EXPECT_TRUE(context.pending_commands.empty());
  // 1900 ms and 100 ms make exactly two seconds: the limit itself is already due.
  clock.advance(100ms);
  restore_session_when_due(state, env);
  // Stops the test on an empty queue, where front() would be undefined.
  ASSERT_EQ(context.pending_commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::RestoreSession>(context.pending_commands.front()));
  EXPECT_FALSE(state.restore_due);
  EXPECT_TRUE(shown().flag("login_busy"));
  EXPECT_EQ(window->view.text("login_message"),
            "Erkennungsdienst wird neu gestartet · Sitzung wird wiederhergestellt …");
}

TEST_F(UiRecovery, ASilentCameraRestartsTheBoardAfterTenSecondsAtMostOnceAMinute) {
  const Json stalled = Json::array({{{"delivering", true}}, {{"delivering", false}}, {{"delivering", false}}});
  const Json reconnecting =
      Json::array({{{"delivering", true}}, {{"delivering", false}, {"reconnecting", true}}, {{"delivering", true}}});
  context.board_running = true;
  // Nothing takes commands from the queue here, so the count covers every restart since the last
  // clear().
  auto restarts = [&] {
    return std::count_if(context.pending_commands.begin(), context.pending_commands.end(),
                         [](const UiCommand& c) { return std::holds_alternative<command::RestartBoard>(c); });
  };

  // The 31 calls span 30 s, three times the stall limit.
  for (int s = 0; s <= 30; ++s) {
    watch_cameras(reconnecting, state, env);
    clock.advance(1s);
  }
  EXPECT_EQ(restarts(), 0) << "a reconnecting camera is not stalled";

  watch_cameras(stalled, state, env);
  clock.advance(9s);
  watch_cameras(stalled, state, env);
  EXPECT_EQ(restarts(), 0);
  // The snapshot falls due at 9 s and is still pending at 10 s, when the stall limit is reached; a
  // pending snapshot holds the restart back even past its time.
  context.quick_snapshot_due = clock.now();
  clock.advance(1s);
  watch_cameras(stalled, state, env);
  EXPECT_EQ(restarts(), 0) << "the quick calibration waits for its snapshot";
  // The stall kept counting meanwhile: with the snapshot gone, the restart comes at the same clock
  // time, without another ten seconds.
  context.quick_snapshot_due.reset();
  watch_cameras(stalled, state, env);
  EXPECT_EQ(restarts(), 1) << "two stalled cameras, one restart";
  EXPECT_EQ(shown().text("play_status_text"), "Eine Kamera liefert kein Bild · Board wird automatisch neu gestartet …");

  context.pending_commands.clear();
  // The cameras stay silent and the stall passes ten seconds again, so only the minute since the
  // last restart holds the next one back. The loop ends at 59 s; the step after it reaches 60 s.
  for (int s = 0; s < 59; ++s) {
    clock.advance(1s);
    watch_cameras(stalled, state, env);
  }
  EXPECT_EQ(restarts(), 0) << "at most once a minute";
  clock.advance(1s);
  watch_cameras(stalled, state, env);
  EXPECT_EQ(restarts(), 1);

  context.pending_commands.clear();
  context.preview_mode = true;
  watch_cameras(stalled, state, env);
  EXPECT_FALSE(state.camera_stall_since) << "the preview is not watched";
  context.preview_mode = false;
  // The preview step left no stall start, so this shows that a list of two silent cameras does not
  // set one.
  watch_cameras(Json::array({{{"delivering", false}}, {{"delivering", false}}}), state, env);
  EXPECT_FALSE(state.camera_stall_since) << "two cameras are not the board";
}

}  // namespace
}  // namespace orv::ui_controller
