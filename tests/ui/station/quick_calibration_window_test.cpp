// The program's window on a real station: the window, its handlers and the UI worker as the
// program wires them, the real library on three virtual cameras showing a rendered empty board,
// the in-process service and the cloud double. The board runs on its saved calibration; a click
// on "Schnellkalibrierung" in the title bar opens the quick calibration, which rates the three
// cameras in their cards (a camera whose 20 is unsure gets the click on its 20 in the card's
// picture, then "Speichern & starten"), saves and starts the board again; then a dart on the
// board shows on the play page with its rendered field. Real time: run alone, not under the
// sanitizers.
#include "main_window/callback_wiring.h"
#include "screen_test_support.h"
#include "station/station.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace cmd = ui_controller::command;

// Runs the UI thread's events until `done` holds or `timeout` passed.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

QQuickItem* card(MainWindow& window, int k) {
  const std::string name = "quick_camera_card_" + std::to_string(k + 1);
  return item_named(window, name.c_str());
}

TEST(WindowStation, QuickCalibrationOfARunningBoardFromTheTitleBar) {
  orv::testing::Station station;
  auto window = make_window();
  ASSERT_TRUE(window);
  RootState& s = window->state();
  show_at(*window, 1280, 800);

  // Wired as the program wires them.
  auto commands = std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots);
  std::optional<ui_controller::UiCommandSender> sender(std::in_place, commands);
  std::thread worker([port = window->port(), commands, options = station.worker_options()]() mutable {
    ui_controller::run_ui_worker(port, commands, std::move(options));
  });
  wire_command_callbacks(s, *sender);
  UiThreadHandlers handlers;
  handlers.runtime = &window->handlers();
  wire_ui_thread_callbacks(s, *sender, handlers);
  auto send = [&](ui_controller::UiCommand command) {
    return wait_for([&] { return sender->try_send(command) == ui_controller::UiCommandChannel::SendResult::Sent; },
                    std::chrono::seconds(30));
  };
  auto finish = [&] {
    window.reset();  // its handlers hold senders too
    sender.reset();
    worker.join();
  };

  // Signed in; the consent given; the cameras and their mode saved; the board started on the
  // calibration saved earlier.
  ASSERT_TRUE(send(cmd::Login{"anna", "geheim", false}));
  ASSERT_TRUE(wait_for([&] { return s.signed_in(); })) << s.login_message().toStdString();
  ASSERT_TRUE(wait_for([&] { return s.camera_device_labels().size() == 4 && s.consent_required(); }))
      << s.camera_message().toStdString();
  ASSERT_TRUE(send(cmd::AcceptLegal{false}));
  ASSERT_TRUE(wait_for([&] { return !s.consent_required(); }));
  ASSERT_TRUE(send(cmd::SelectCameras{1, 2, 3}));
  ASSERT_TRUE(wait_for([&] { return s.camera_selection_saved() && !s.busy(); })) << s.play_note_text().toStdString();
  ASSERT_TRUE(send(cmd::SaveCameraSetup{s.selected_camera_mode()}));
  ASSERT_TRUE(wait_for([&] { return s.camera_message() == QString::fromUtf8("Kameras, Auflösung und FPS gespeichert."); }))
      << s.play_note_text().toStdString();
  const std::filesystem::path saved = station.saved_calibration();
  ASSERT_TRUE(send(cmd::StartBoard{saved.string(), false}));
  ASSERT_TRUE(wait_for([&] { return s.board_running() && !s.preview_only() && !s.busy(); }))
      << s.play_note_text().toStdString();

  // "Schnellkalibrierung" in the title bar opens the dialog, which shows each camera's rating.
  QTest::mouseMove(&window->window(), QPoint(640, 400));
  ASSERT_TRUE(wait_for([&] {
    QQuickItem* button = item_named(*window, "calibrate_button");
    return button != nullptr && usable(button);
  }));
  click(*window, centre_of(item_named(*window, "calibrate_button")));
  ASSERT_TRUE(wait_for([&] { return item_named(*window, "quick_calibration_dialog") != nullptr; }))
      << s.play_note_text().toStdString();

  // While it runs: each card turns "✓ ERKANNT" as its camera is rated (or stays "● PRÜFUNG" for a
  // camera whose 20 needs the click); the dialog saves by itself when all three are recognised.
  std::array<bool, 3> seen_recognised{};
  const auto watch = [&] {
    for (int k = 0; k < 3; ++k) {
      QQuickItem* c = card(*window, k);
      QQuickItem* badge = c == nullptr ? nullptr : child_named(c, "quick_card_badge");
      if (badge != nullptr && badge->property("text").toString() == QString::fromUtf8("✓ ERKANNT")) {
        seen_recognised[static_cast<std::size_t>(k)] = true;
      }
    }
  };
  ASSERT_TRUE(wait_for(
      [&] {
        watch();
        return !s.quick_calibration_open() || (s.calibration_stage() == 3 && !s.busy());
      },
      std::chrono::seconds(300)))
      << s.calibration_message().toStdString() << " / " << s.play_note_text().toStdString();

  if (s.quick_calibration_open()) {
    // A camera with an unsure 20: the click on the 20 in its card's picture.
    for (int k = 0; k < 3; ++k) {
      const bool recognised = k == 0 ? s.camera_1_calibrated() : k == 1 ? s.camera_2_calibrated() : s.camera_3_calibrated();
      if (recognised) continue;
      ASSERT_TRUE(wait_for([&] { return !s.busy(); }));
      QQuickItem* picture = child_named(card(*window, k), "quick_card_picture");
      ASSERT_NE(picture, nullptr);
      const QRectF box = scene_rect(picture);
      const auto [fx, fy] = station.twenty(k);
      click_exactly(*window, QPointF(box.x() + fx * box.width(), box.y() + fy * box.height()));
      ASSERT_TRUE(wait_for([&] {
        watch();
        return k == 0 ? s.camera_1_calibrated() : k == 1 ? s.camera_2_calibrated() : s.camera_3_calibrated();
      })) << s.calibration_message().toStdString();
    }
    // "Speichern & starten" once the check is set.
    if (s.quick_calibration_open()) {
      ASSERT_TRUE(wait_for([&] {
        QQuickItem* save = item_named(*window, "quick_save_button");
        return !s.quick_calibration_open() || (save != nullptr && usable(save));
      })) << s.calibration_message().toStdString();
      if (s.quick_calibration_open()) click(*window, centre_of(item_named(*window, "quick_save_button")));
    }
  }

  // Saved and active; the dialog closed; the board scores again.
  ASSERT_TRUE(wait_for([&] {
    return item_named(*window, "quick_calibration_dialog") == nullptr && !s.config_path().isEmpty() &&
           s.config_path().toStdString() != saved.string() && s.board_running() && !s.preview_only();
  })) << s.play_note_text().toStdString() << " / " << s.calibration_message().toStdString();
  EXPECT_TRUE(s.camera_1_calibrated() && s.camera_2_calibrated() && s.camera_3_calibrated());
  // The cards of the first two cameras showed their rating while the third was being rated (the
  // third's may last only until the save closes the dialog).
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(seen_recognised[static_cast<std::size_t>(k)]) << "card " << k + 1;
  const std::string config = s.config_path().toStdString();

  // A dart on the board: the cameras now see the round (the board restarted on the new
  // calibration); the play page shows the first dart's rendered field.
  ASSERT_TRUE(send(cmd::StopBoard{}));
  ASSERT_TRUE(wait_for([&] { return !s.board_running() && !s.busy(); }));
  station.show_darts();
  ASSERT_TRUE(send(cmd::StartBoard{config, false}));
  ASSERT_TRUE(wait_for([&] { return s.board_running() && !s.preview_only(); })) << s.play_note_text().toStdString();
  const QString first = QString::fromStdString(station.first_dart());
  ASSERT_FALSE(first.isEmpty());
  EXPECT_TRUE(wait_for([&] { return s.dart_1_label() == first; }))
      << s.dart_1_label().toStdString() << " / " << s.play_status_text().toStdString();
  ASSERT_TRUE(send(cmd::StopBoard{}));
  ASSERT_TRUE(wait_for([&] { return !s.board_running(); }));
  finish();
}

}  // namespace
}  // namespace orv::main_window
