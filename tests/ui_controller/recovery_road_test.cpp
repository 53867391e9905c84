// Recovery on the real station: the real library replays an empty board on three virtual
// cameras, the in-process service runs the board, the cloud double holds the account, and the
// recording window takes the worker's posts. A camera that stops delivering shows in the
// diagnostics and restarts the board by itself; a service whose thread ends is started again,
// the session restored and the board resumed. Real time: run alone, not under the sanitizers.
#include "ui_controller/ui_worker.h"

#include "core/files.h"
#include "engine/boundary/rendered_board.h"
#include "preferences/preferences.h"
#include "service/service_harness.h"
#include "support/reviewed_configuration.h"
#include "support/scoped_env.h"
#include "ui_test_support.h"
#include "worker_run.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The chips of the diagnostics overview as (text, level).
std::vector<std::pair<std::string, int>> chips(const RecordingView& view) {
  std::vector<std::pair<std::string, int>> out;
  if (!std::holds_alternative<Rows>(view.get("diagnostics_rows"))) return out;
  for (const Row& row : view.rows("diagnostics_rows")) {
    std::pair<std::string, int> chip{"", -1};
    for (const auto& [role, value] : row.cells) {
      if (role == "text" && std::holds_alternative<std::string>(value)) chip.first = std::get<std::string>(value);
      if (role == "level" && std::holds_alternative<int>(value)) chip.second = std::get<int>(value);
    }
    out.push_back(std::move(chip));
  }
  return out;
}

std::string history(const RecordingView& view) {
  std::string out;
  for (const auto& [name, value] : view.writes) {
    if (std::holds_alternative<std::string>(value)) out += name + ": " + std::get<std::string>(value) + "\n";
    if (std::holds_alternative<bool>(value)) out += name + ": " + (std::get<bool>(value) ? "true\n" : "false\n");
  }
  return out;
}

std::string describe_chips(const RecordingView& view) {
  std::string out;
  for (const auto& [text, level] : chips(view)) out += "[" + text + " | " + std::to_string(level) + "] ";
  return out + "/ " + view.text("diagnostics_warning") + " / " + view.text("play_status_text");
}

// Signed in, the board running on an empty board's short loop.
class UiRecoveryRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_.clock = core::unowned(core::system_clock());
    WorkerOptions options;
    options.library = ORV_LIBRARY_PATH;
    options.data_dir = data_.path();
    options.cloud_setup = setup_;
    options.start_service = slot_.starter();
    options.launch = [](const std::string&, const ui_controller::LaunchFailed&) { return core::Status(); };
    run_.emplace(std::move(options), nullptr);

    ASSERT_TRUE(run_->send(command::Login{"anna", "geheim", false}));
    ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("signed_in"); })) << view().text("login_message");
    ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("consent_required"); }));
    ASSERT_TRUE(run_->send(command::AcceptLegal{false}));
    ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("consent_required"); }));
    config_ = testing::reviewed_configuration(board_.config, data_.path());
    ASSERT_TRUE(run_->send(command::StartBoard{config_.string(), false}));
    ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && !v.flag("preview_only"); }))
        << view().text("play_status_text");
  }
  void TearDown() override {
    if (!run_) return;
    run_->send(command::StopBoard{});
    until([](const RecordingView& v) { return !v.flag("board_running"); }, 30s);
    run_->finish();
  }

  bool until(const std::function<bool(const RecordingView&)>& done, std::chrono::seconds timeout = 120s) {
    return run_->until(done, timeout, 5ms);
  }
  RecordingView& view() { return run_->window->view; }

  // The three cameras deliver and the diagnostics say so.
  static bool healthy(const RecordingView& v) {
    const auto c = chips(v);
    return c.size() == 5 && c[1].second == 0 && c[1].first.rfind("Kameras ", 0) == 0 &&
           v.text("diagnostics_warning").empty() && v.flag("camera_1_live") && v.flag("camera_2_live") &&
           v.flag("camera_3_live") && v.text("camera_2_fps").rfind("Kamera aktiv · ", 0) == 0;
  }

  const testing::RenderedBoard board_{3, 30};
  testing::ScopedEnv cameras_{"ORV_VIRTUAL_CAMERAS", board_.dir.c_str()};
  testing::TempFolder data_{"orv-ui-recovery-road"};
  testing::SignInDouble cloud_{data_.path() / "cloud"};
  cloud::CloudSetup setup_ = cloud_.setup();
  testing::ServiceSlot slot_{data_.path(), ORV_LIBRARY_PATH, setup_};
  fs::path config_;
  std::optional<testing::WorkerRun> run_;
};

TEST_F(UiRecoveryRoad, ASilentCameraIsShownAndTheBoardRestartsItself) {
  // The diagnostics sample of the running station fills the overview.
  ASSERT_TRUE(until([](const RecordingView& v) {
    const auto c = chips(v);
    return healthy(v) && c[0].first.rfind("Server ", 0) == 0 && c[2].first.rfind("Erkennung ", 0) == 0 &&
           c[4].first.rfind("PC · CPU ", 0) == 0 && c[4].second == 0;
  })) << describe_chips(view());

  // Camera 2's clip is cut off: its reader finds nothing more to read.
  const fs::path clip = board_.dir / "cam2.avi";
  const std::string content = *core::read_file(clip, 256u << 20);
  fs::resize_file(clip, 0);
  ASSERT_TRUE(until([](const RecordingView& v) {
    const auto c = chips(v);
    return c.size() == 5 && c[1].second == 2 && !v.flag("camera_2_live") &&
           v.text("diagnostics_warning") == "Kamera 2 liefert kein Bild · Kabel und USB-Anschluss prüfen.";
  })) << describe_chips(view());
  EXPECT_TRUE(view().flag("board_running")) << "the board keeps running on two cameras";
  EXPECT_NE(view().text("camera_2_fps").rfind("Kamera aktiv", 0), 0u) << view().text("camera_2_fps");

  // The camera is back before the watch's ten seconds are over: the restart brings it in again.
  ASSERT_TRUE(core::write_file_atomic(clip, content).ok());
  ASSERT_TRUE(until([](const RecordingView& v) {
    return wrote(v, "play_status_text", "Eine Kamera liefert kein Bild · Board wird automatisch neu gestartet …");
  })) << describe_chips(view());
  view().forget();
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && healthy(v); }))
      << describe_chips(view());
  EXPECT_FALSE(wrote(view(), "play_status_text", "Eine Kamera liefert kein Bild · Board wird automatisch neu gestartet …"))
      << "one restart for one loss";
  EXPECT_EQ(slot_.starts(), 1) << "the service itself was not restarted";
}

TEST_F(UiRecoveryRoad, AServiceThatDiesIsStartedAgainAndTheSessionAndBoardRestored) {
  ASSERT_TRUE(until(healthy)) << describe_chips(view());
  // The engine is ready and the round empty: a board to resume after the restart.
  ASSERT_TRUE(until([](const RecordingView& v) { return v.text("play_status_text") == "Bereit für deinen nächsten Wurf"; }))
      << view().text("play_status_text");
  ASSERT_EQ(slot_.starts(), 1);
  // The board's calibration is the account's active one, as after its set-up.
  ASSERT_TRUE(preferences::write_active_config(data_.path(), "42", config_.string()).ok());
  view().forget();

  slot_.kill();
  ASSERT_TRUE(until([](const RecordingView& v) {
    const std::string text = v.text("play_status_text");
    return text.rfind("Boardsteuerung unterbrochen (", 0) == 0 &&
           text.find(") · Sitzung wird wiederhergestellt; Anmeldung bleibt erhalten …") != std::string::npos;
  })) << view().text("play_status_text");
  EXPECT_FALSE(view().flag("board_running"));
  EXPECT_FALSE(view().flag("recognition_ready"));
  EXPECT_TRUE(view().flag("signed_in")) << "the account stays signed in";

  // Two seconds later a new service restores the session and the board resumes: its round was empty.
  ASSERT_TRUE(until([](const RecordingView& v) {
    return wrote(v, "login_message", "Erkennungsdienst wird neu gestartet · Sitzung wird wiederhergestellt …");
  })) << view().text("login_message");
  ASSERT_TRUE(until([&](const RecordingView& v) { return slot_.starts() == 2 && v.flag("board_running"); }))
      << history(view());
  EXPECT_TRUE(view().flag("signed_in"));
  EXPECT_EQ(view().text("user_name"), "Anna");
  view().forget();
  ASSERT_TRUE(until(healthy)) << describe_chips(view());
  EXPECT_EQ(slot_.starts(), 2);
}

}  // namespace
}  // namespace orv::ui_controller
