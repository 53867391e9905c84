// A station set up by commands, as a user's clicks send them: the real library with three virtual
// cameras replaying a rendered board, the in-process service and the cloud double. The camera
// search lists the three cameras, they are selected, a mode is chosen in the drop-down, the empty
// board is calibrated automatically (each camera's 20 confirmed by a click where the renderer put
// it), the calibration is saved and the board starts by itself; then the cameras see darts and
// the round display shows them. Real time: run alone, not under the sanitizers.
#include "ui_controller/ui_worker.h"

#include "support/station.h"

#include "boardsim/boardsim.h"
#include "ui_test_support.h"
#include "worker_run.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

TEST(UiStationSetup, CamerasSelectedCalibratedSavedAndStartedByCommands) {
  // The empty board the cameras show while they are set up, and the round they see afterwards.
  testing::RenderedStation station;
  const sim::Sequence& round = station.round;
  testing::WorkerRun run(station.worker_options(), nullptr);
  RecordingView& view = run.window->view;
  auto until = [&](const std::function<bool(const RecordingView&)>& done, std::chrono::seconds timeout = 120s) {
    return run.until(done, timeout, 5ms);
  };

  // Sign in: the camera search follows by itself and lists the three virtual cameras.
  ASSERT_TRUE(run.send(command::Login{"anna", "geheim", false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("signed_in"); })) << view.text("login_message");
  ASSERT_TRUE(until([](const RecordingView& v) { return v.list("camera_device_labels").size() == 4; }))
      << view.text("camera_message");
  EXPECT_EQ(view.text("camera_message"), "3 Kameras gefunden. Ordne drei verschiedene Kameras zu und speichere die Auswahl.");
  EXPECT_EQ(view.list("camera_device_labels")[0], "Kamera auswählen …");
  EXPECT_TRUE(view.flag("needs_setup"));
  EXPECT_EQ(view.number("page"), 8);
  EXPECT_TRUE(view.flag("consent_required"));
  ASSERT_TRUE(run.send(command::AcceptLegal{false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("consent_required"); }));

  // The three drop-downs, then the mode: 1280 × 720 at 30 FPS, as the panel's drop-down raises it.
  ASSERT_TRUE(run.send(command::SelectCameras{1, 2, 3}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("camera_selection_saved"); })) << view.text("play_note_text");
  const StringList resolutions = view.list("resolution_labels");
  const auto row = std::find(resolutions.begin(), resolutions.end(), "1280 × 720");
  ASSERT_NE(row, resolutions.end()) << testing::describe(view.get("resolution_labels"));
  view.set("setup_wizard_active", true);
  view.set("setup_wizard_step", 1);
  ASSERT_TRUE(view.raise("choose_resolution", {static_cast<int>(row - resolutions.begin())}));
  ASSERT_EQ(view.invoked.size(), 1u);
  ASSERT_EQ(view.invoked[0].first, "start_preview");
  const int mode = std::get<int>(view.invoked[0].second[0]);
  ASSERT_TRUE(run.send(command::StartPreview{mode}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("preview_only") && v.flag("board_running"); }))
      << view.text("play_note_text");

  // "Weiter · kalibrieren": the cameras calibrate by themselves once the preview is quiet.
  ASSERT_TRUE(run.send(command::PrepareSetupCameras{mode}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.number("calibration_stage") == 3; }, 300s))
      << view.text("calibration_message");
  for (int c = 0; c < 3; ++c) {
    const std::string n = std::to_string(c + 1);
    if (view.flag("camera_" + n + "_calibrated")) continue;
    const cv::Point2d twenty = sim::project(round.cameras[static_cast<std::size_t>(c)], {0, 130, 0});
    ASSERT_TRUE(run.send(command::MarkTwenty{c, static_cast<float>(twenty.x / 1280), static_cast<float>(twenty.y / 720)}));
    ASSERT_TRUE(until([&](const RecordingView& v) { return v.flag("camera_" + n + "_calibrated"); }, 120s))
        << view.text("calibration_message");
  }
  EXPECT_TRUE(view.flag("calibration_checked"));
  EXPECT_EQ(view.text("calibration_message"),
            "Alle drei Kameras sicher erkannt. Kurz prüfen, dann Speichern & Board starten.");

  // Saved: the board starts by itself with the new calibration.
  ASSERT_TRUE(run.send(command::SaveCalibration{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.text("config_path").empty() && v.number("page") == 0; }))
      << view.text("play_note_text");
  const std::string config = view.text("config_path");
  EXPECT_EQ(fs::path(config).filename(), "native-config.json");
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && !v.flag("preview_only"); }))
      << view.text("play_note_text");

  // The board is used: the cameras now see darts. Stopped and started again from the title bar.
  ASSERT_TRUE(run.send(command::StopBoard{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("board_running"); }));
  station.show_darts();
  ASSERT_TRUE(run.send(command::StartBoard{config, false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && !v.flag("preview_only"); }))
      << view.text("play_note_text");
  ASSERT_FALSE(round.darts.empty());
  const std::string first = round.darts[0].field;
  EXPECT_TRUE(until([&](const RecordingView& v) { return wrote(v, "dart_1_label", first); }, 120s))
      << view.text("dart_1_label") << " / " << view.text("play_status_text");
  ASSERT_TRUE(run.send(command::StopBoard{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("board_running"); }));
  run.finish();
}

}  // namespace
}  // namespace orv::ui_controller
