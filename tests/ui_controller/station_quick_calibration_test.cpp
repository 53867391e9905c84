// The quick calibration of a running board, by the commands the title bar and the quick
// calibration dialog send: the real library with three virtual cameras replaying a rendered
// empty board, the in-process service and the cloud double. The board runs on a saved
// calibration; the quick calibration takes fresh pictures, rates each camera (a camera whose 20
// is unsure gets the click where the renderer put it), saves the result as the active calibration
// and starts the board again; then the cameras see darts and the round display scores them with
// the new calibration. Real time: run alone, not under the sanitizers.
#include "ui_controller/ui_worker.h"

#include "support/station.h"
#include "ui_test_support.h"
#include "worker_run.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(UiStationQuickCalibration, ARunningBoardIsRecalibratedRatedAndScoresAgain) {
  testing::RenderedStation station;
  testing::WorkerRun run(station.worker_options(), nullptr);
  RecordingView& view = run.window->view;
  auto until = [&](const std::function<bool(const RecordingView&)>& done, std::chrono::seconds timeout = 120s) {
    return run.until(done, timeout, 5ms);
  };

  ASSERT_TRUE(run.send(command::Login{"anna", "geheim", false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("signed_in"); })) << view.text("login_message");

  // The three cameras and their mode chosen when the board was set up, and the board running on
  // the calibration saved then (the renderer's own, reviewed, for these cameras).
  ASSERT_TRUE(until([](const RecordingView& v) { return v.list("camera_device_labels").size() == 4; }))
      << view.text("camera_message");
  ASSERT_TRUE(view.flag("consent_required"));
  ASSERT_TRUE(run.send(command::AcceptLegal{false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("consent_required"); }));
  ASSERT_TRUE(run.send(command::SelectCameras{1, 2, 3}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("camera_selection_saved"); })) << view.text("play_note_text");
  ASSERT_TRUE(run.send(command::SaveCameraSetup{view.number("selected_camera_mode")}));
  ASSERT_TRUE(until([](const RecordingView& v) {
    return v.text("camera_message") == "Kameras, Auflösung und FPS gespeichert.";
  })) << view.text("play_note_text");
  const fs::path saved = station.saved_calibration();
  ASSERT_TRUE(run.send(command::StartBoard{saved.string(), false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && !v.flag("preview_only"); }))
      << view.text("play_note_text");

  // "Schnellkalibrierung" in the title bar: fresh pictures, the three cameras rated one by one.
  ASSERT_TRUE(run.send(command::StartQuickCalibration{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("quick_calibration_open"); }))
      << view.text("play_note_text");
  ASSERT_TRUE(until([](const RecordingView& v) { return v.number("calibration_stage") == 3; }, 300s))
      << view.text("calibration_message") << " / " << view.text("play_note_text");
  // The dialog showed the new pictures.
  EXPECT_TRUE(std::any_of(view.writes.begin(), view.writes.end(), [](const auto& w) {
    return w.first == "calibration_running" && std::holds_alternative<bool>(w.second) && std::get<bool>(w.second);
  }));
  EXPECT_NEAR(view.real("camera_aspect"), 1280.0 / 720.0, 1e-6);

  // A camera whose 20 is unsure: the user's click on the 20 in its card, where the renderer put
  // it; then "Speichern & starten" (when the automatic save could not take the unsure result).
  bool marked = false;
  for (int c = 0; c < 3; ++c) {
    const std::string n = std::to_string(c + 1);
    if (view.flag("camera_" + n + "_calibrated")) continue;
    marked = true;
    const auto [x, y] = station.twenty(c);
    ASSERT_TRUE(run.send(command::MarkTwenty{c, static_cast<float>(x), static_cast<float>(y)}));
    ASSERT_TRUE(until([&](const RecordingView& v) { return v.flag("camera_" + n + "_calibrated"); }))
        << view.text("calibration_message");
  }
  if (marked && view.flag("quick_calibration_open")) {
    ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("busy"); }));
    if (view.flag("quick_calibration_open")) { ASSERT_TRUE(run.send(command::SaveCalibration{})); }
  }

  // Saved as the active calibration; the dialog closes and the board scores again.
  ASSERT_TRUE(until([&](const RecordingView& v) {
    return !v.flag("quick_calibration_open") && !v.text("config_path").empty() && v.text("config_path") != saved.string();
  })) << view.text("play_note_text") << " / " << view.text("calibration_message");
  const std::string config = view.text("config_path");
  EXPECT_TRUE(fs::exists(config));
  for (int c = 1; c <= 3; ++c) {
    const std::string n = std::to_string(c);
    EXPECT_TRUE(view.flag("camera_" + n + "_calibrated")) << n;
    EXPECT_EQ(view.text("camera_" + n + "_result"), "Spinne & 20 erkannt") << n;
  }
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && !v.flag("preview_only"); }))
      << view.text("play_note_text") << " / " << view.text("play_status_text");

  // The cameras now see darts: stopped, the clips changed, started again on the new calibration.
  ASSERT_TRUE(run.send(command::StopBoard{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("board_running"); }));
  station.show_darts();
  ASSERT_TRUE(run.send(command::StartBoard{config, false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && !v.flag("preview_only"); }))
      << view.text("play_note_text");
  ASSERT_FALSE(station.round.darts.empty());
  const std::string first = station.round.darts[0].field;
  EXPECT_TRUE(until([&](const RecordingView& v) { return wrote(v, "dart_1_label", first); }, 120s))
      << view.text("dart_1_label") << " / " << view.text("play_status_text");
  ASSERT_TRUE(run.send(command::StopBoard{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("board_running"); }));
  run.finish();
}

}  // namespace
}  // namespace orv::ui_controller
