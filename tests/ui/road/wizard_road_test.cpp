// The program's window with its UI worker, as the program runs them, on the real library with
// three virtual cameras replaying a rendered board and the cloud double: a new user signs in,
// accepts the privacy notice, chooses the three cameras and a mode, and the guided set-up
// calibrates the empty board by itself; the review page shows the result tiles; a camera whose 20
// is not sure is corrected by a click on the red 20 in the calibration step's picture; the
// calibration is saved and the board starts; then the cameras see darts and the round shows them.
// Real time: run alone, not under the sanitizers.
// The service's headers name a function "emit": they come before Qt's, which make it a keyword.
#include "service/service_harness.h"

#include "boardsim/boardsim.h"
#include "engine/boundary/rendered_board.h"
#include "main_window/callback_wiring.h"
#include "support/scoped_env.h"
#include "ui/page_test_support.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/ui_worker.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace orv::main_window {
namespace {

using namespace std::chrono_literals;
using namespace orv::main_window::testing;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

QString label_of_button(MainWindow& window, const char* name) {
  for (QQuickItem* item : all_items(item_named(window, name))) {
    if (item->inherits("QQuickText")) return item->property("text").toString();
  }
  return QString();
}

// The window, its worker thread and the wiring of its callbacks, as the program sets them up.
class ProgramWindow {
 public:
  explicit ProgramWindow(ui_controller::WorkerOptions options) {
    window = make_window();
    if (!window) return;
    show_at(*window, 1280, 840);
    window->wire_window_controls();
    worker_ = std::thread([port = window->port(), commands = commands_, options = std::move(options)]() mutable {
      ui_controller::run_ui_worker(port, commands, std::move(options));
    });
    wire_command_callbacks(window->state(), *sender_);
    UiThreadHandlers handlers;
    handlers.runtime = &window->handlers();
    wire_ui_thread_callbacks(window->state(), *sender_, handlers);
  }
  ~ProgramWindow() {
    window.reset();
    sender_.reset();
    if (worker_.joinable()) worker_.join();
  }

  // Runs the window's events until `done` holds for its state, for up to `timeout`.
  bool until(const std::function<bool(RootState&)>& done, std::chrono::seconds timeout = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (done(window->state())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done(window->state());
  }

  std::unique_ptr<MainWindow> window;

 private:
  std::shared_ptr<ui_controller::UiCommandChannel> commands_ =
      std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots);
  std::optional<ui_controller::UiCommandSender> sender_{std::in_place, commands_};
  std::thread worker_;
};

TEST(WindowRoad, WizardCalibratesTheBoardAndADartIsScored) {
  orv::testing::TempFolder folder("orv-window-road");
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
  orv::testing::ScopedEnv cameras("ORV_VIRTUAL_CAMERAS", (folder.path() / "cameras").c_str());

  orv::testing::LibraryCopy library("orv-window-road-library");  // no board model: the colours find the board
  orv::testing::SignInDouble cloud(folder.path() / "cloud");
  cloud.double_server().set_game_context({1001, core::json::Json::array({1, 1, 1, 0}), true});
  cloud::CloudSetup setup = cloud.setup();
  setup.clock = std::shared_ptr<const core::Clock>(&core::system_clock(), [](const core::Clock*) {});

  ui_controller::WorkerOptions options;
  options.library = library.library;
  options.data_dir = folder.path() / "data";
  options.cloud_setup = setup;
  options.launch = [](const std::string&) { return core::Status(); };
  ProgramWindow program(std::move(options));
  ASSERT_TRUE(program.window);
  MainWindow& window = *program.window;
  RootState& s = window.state();

  // Sign in with the form, accept the privacy notice.
  ASSERT_TRUE(program.until([](RootState& r) { return !r.login_busy(); }));
  ASSERT_NE(item_named(window, "sign_in_button"), nullptr);
  s.write_username_text("anna");
  s.write_password_text("geheim");
  settle(50);
  click(window, centre_of(item_named(window, "sign_in_button")));
  ASSERT_TRUE(program.until([](RootState& r) { return r.signed_in(); })) << s.login_message().toStdString();
  ASSERT_TRUE(program.until([](RootState& r) { return r.consent_required(); }));
  settle(100);
  s.write_consent_checked(true);
  settle(50);
  click(window, centre_of(item_named(window, "consent_accept_button")));
  ASSERT_TRUE(program.until([](RootState& r) { return !r.consent_required(); }));

  // The camera search lists the three cameras; they are chosen and saved as the camera page's
  // drop-downs and its button do; the guided set-up's camera step starts the preview.
  ASSERT_TRUE(program.until([](RootState& r) { return r.camera_device_labels().size() == 4; }))
      << s.camera_message().toStdString();
  EXPECT_TRUE(s.needs_setup());
  s.write_setup_wizard_active(true);
  s.write_setup_wizard_step(1);
  s.write_page(1);
  s.write_camera_choice_1(1);
  s.write_camera_choice_2(2);
  s.write_camera_choice_3(3);
  s.confirm_camera_selection();
  ASSERT_TRUE(program.until([](RootState& r) { return r.camera_selection_saved(); })) << s.play_note_text().toStdString();
  const QStringList resolutions = s.resolution_labels();
  const int row = static_cast<int>(resolutions.indexOf("1280 × 720"));
  ASSERT_GE(row, 0) << resolutions.join(" | ").toStdString();
  if (!s.preview_only()) s.choose_resolution(row);
  ASSERT_TRUE(program.until([](RootState& r) { return r.preview_only() && r.board_running(); }))
      << s.play_note_text().toStdString();

  // "Weiter · kalibrieren": the review page of the guided set-up calibrates by itself.
  s.prepare_setup_cameras(s.selected_camera_mode());
  ASSERT_TRUE(program.until([](RootState& r) { return r.page() == 5 && r.setup_wizard_active(); }));
  ASSERT_TRUE(program.until([](RootState& r) { return r.calibration_stage() == 3 && !r.busy(); }, 600s))
      << s.calibration_message().toStdString();
  settle(300);
  ASSERT_NE(item_named(window, "calibration_review_page"), nullptr);
  ASSERT_NE(item_named(window, "result_tiles_a"), nullptr);
  for (int n = 1; n <= 3; ++n) {
    const std::string k = std::to_string(n);
    const bool calibrated = n == 1 ? s.camera_1_calibrated() : n == 2 ? s.camera_2_calibrated() : s.camera_3_calibrated();
    EXPECT_EQ(text_of(window, ("result_tile_badge_text_" + k).c_str()), calibrated ? "✓ erkannt" : "prüfen") << n;
    EXPECT_FALSE(item_named(window, ("result_tile_picture_" + k).c_str())->property("source").toString().isEmpty());
  }
  EXPECT_NEAR(item_named(window, "review_progress_fill")->width(), item_named(window, "review_progress_track")->width(),
              1e-6);

  // Each camera whose 20 is not sure: its picture on the calibration step, a click on the red 20.
  int corrected = 0;
  for (int c = 0; c < 3; ++c) {
    auto calibrated = [c](RootState& r) {
      return c == 0 ? r.camera_1_calibrated() : c == 1 ? r.camera_2_calibrated() : r.camera_3_calibrated();
    };
    if (calibrated(s)) continue;
    s.write_setup_wizard_active(false);
    settle(100);
    ASSERT_NE(item_named(window, "calibration_step_page"), nullptr);
    const std::string button = "step_camera_button_" + std::to_string(c + 1);
    click_on(window, button.c_str());
    ASSERT_EQ(s.manual_camera(), c);
    scroll_to_item(window, "step_image_frame");
    QQuickItem* touch = item_named(window, "step_image_touch");
    ASSERT_TRUE(touch->isEnabled());
    const cv::Point2d twenty = sim::project(round.cameras[static_cast<std::size_t>(c)], {0, 130, 0});
    const QRectF box = scene_rect(touch);
    const QPointF at(box.left() + box.width() * twenty.x / 1280, box.top() + box.height() * twenty.y / 720);
    click(window, at.toPoint());
    ASSERT_TRUE(program.until([&](RootState& r) { return calibrated(r) && !r.busy(); }, 120s))
        << s.calibration_message().toStdString();
    ++corrected;
  }
  RecordProperty("cameras_corrected_by_a_click", corrected);
  if (!s.setup_wizard_active()) {
    EXPECT_EQ(label_of_button(window, "step_camera_button_1"), "Kamera 1 ✓");
  }

  // Saved (the save-and-start footer's callback): the board starts with the new calibration.
  s.save_calibration();
  ASSERT_TRUE(program.until([](RootState& r) { return !r.config_path().isEmpty() && r.page() == 0; }))
      << s.play_note_text().toStdString();
  const std::string config = s.config_path().toStdString();
  EXPECT_EQ(fs::path(config).filename(), "native-config.json");
  ASSERT_TRUE(program.until([](RootState& r) { return r.board_running() && !r.preview_only(); }))
      << s.play_note_text().toStdString();

  // The cameras now see darts: stopped and started again from the title bar's button.
  s.toggle_board();
  ASSERT_TRUE(program.until([](RootState& r) { return !r.board_running(); }));
  for (int c = 1; c <= 3; ++c) {
    const std::string name = "cam" + std::to_string(c) + ".avi";
    fs::copy_file(folder.path() / "round" / name, folder.path() / "cameras" / (name + ".new"));
    fs::rename(folder.path() / "cameras" / (name + ".new"), folder.path() / "cameras" / name);
  }
  s.toggle_board();
  ASSERT_TRUE(program.until([](RootState& r) { return r.board_running() && !r.preview_only(); }))
      << s.play_note_text().toStdString();
  ASSERT_FALSE(round.darts.empty());
  const QString first = QString::fromStdString(round.darts[0].field);
  std::set<std::string> seen;
  EXPECT_TRUE(program.until(
      [&](RootState& r) {
        seen.insert(r.dart_1_label().toStdString());
        return r.dart_1_label() == first;
      },
      180s))
      << "seen: " << ::testing::PrintToString(seen) << " / " << s.play_status_text().toStdString();
  s.toggle_board();
  ASSERT_TRUE(program.until([](RootState& r) { return !r.board_running(); }));
}

}  // namespace
}  // namespace orv::main_window
