// A station set up by commands, as a user's clicks send them: the real library with three virtual
// cameras replaying a rendered board, the in-process service and the cloud double. The camera
// search lists the three cameras, they are selected, a mode is chosen in the drop-down, the empty
// board is calibrated automatically (each camera's 20 confirmed by a click where the renderer put
// it), the calibration is saved and the board starts by itself; then the cameras see darts and
// the round display shows them. Real time: run alone, not under the sanitizers.
#include "ui_controller/ui_worker.h"

#include "boardsim/boardsim.h"
#include "engine/boundary/rendered_board.h"
#include "service/service_harness.h"
#include "support/scoped_env.h"
#include "ui_test_support.h"
#include "worker_run.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

bool wrote(const RecordingView& view, const char* property, const std::string& text) {
  return std::any_of(view.writes.begin(), view.writes.end(), [&](const auto& w) {
    return w.first == property && std::holds_alternative<std::string>(w.second) && std::get<std::string>(w.second) == text;
  });
}

TEST(UiStationSetup, CamerasSelectedCalibratedSavedAndStartedByCommands) {
  testing::TempFolder folder("orv-ui-setup");
  // The empty board the cameras show while they are set up, and the round they see afterwards.
  sim::SequenceOptions render;
  render.lead_in_frames = 100;
  const sim::Sequence round = sim::make_sequence(sim::SequenceKind::Round, 3, render);
  sim::Sequence empty = round;
  empty.frames.resize(30);
  empty.darts.clear();
  empty.events.clear();
  sim::WriteOptions write;
  write.fps = 30;
  ASSERT_EQ(sim::write_sequence((folder.path() / "cameras").string(), empty, write), "");
  ASSERT_EQ(sim::write_sequence((folder.path() / "round").string(), round, write), "");
  fs::remove(folder.path() / "cameras" / "ground_truth.json");
  testing::ScopedEnv cameras("ORV_VIRTUAL_CAMERAS", (folder.path() / "cameras").c_str());

  testing::LibraryCopy library("orv-ui-setup-library");  // no board model: the colours find the board
  testing::SignInDouble cloud(folder.path() / "cloud");
  cloud.double_server().set_game_context({1001, Json::array({1, 1, 1, 0}), true});
  cloud::CloudSetup setup = cloud.setup();
  setup.clock = std::shared_ptr<const core::Clock>(&core::system_clock(), [](const core::Clock*) {});
  const fs::path data = folder.path() / "data";
  testing::ServiceSlot slot(data, library.library, setup);

  WorkerOptions options;
  options.library = library.library;
  options.data_dir = data;
  options.cloud_setup = setup;
  options.start_service = slot.starter();
  options.launch = [](const std::string&) { return core::Status(); };
  testing::WorkerRun run(std::move(options), nullptr);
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
  for (int c = 1; c <= 3; ++c) {
    const std::string name = "cam" + std::to_string(c) + ".avi";
    fs::copy_file(folder.path() / "round" / name, folder.path() / "cameras" / (name + ".new"));
    fs::rename(folder.path() / "cameras" / (name + ".new"), folder.path() / "cameras" / name);
  }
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
