// The program's window on a real station: the window, its handlers and the UI worker as the
// program wires them, the real library on three virtual cameras showing a rendered empty board,
// the in-process service and the cloud double. The board runs on its saved calibration; a click
// on "Schnellkalibrierung" in the title bar opens the quick calibration, which rates the three
// cameras in their cards (a camera whose 20 is unsure gets the click on its 20 in the card's
// picture, then "Speichern & starten"), saves and starts the board again; then a dart on the
// board shows on the play page with its rendered field. Real time: run alone, not under the
// sanitizers.
#include "support/station.h"

#include <chrono>
#include <thread>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace cmd = ui_controller::command;

QQuickItem* card(MainWindow& window, int k) {
  const std::string name = "quick_camera_card_" + std::to_string(k + 1);
  return item_named(window, name.c_str());
}

TEST(WindowStation, QuickCalibrationOfARunningBoardFromTheTitleBar) {
  orv::testing::RenderedStation scene;
  Station station(scene.worker_options());
  ASSERT_TRUE(station.ok());
  MainWindow* window = &station.window();
  RootState& s = station.state();

  // Signed in; the consent given; the cameras and their mode saved; the board started on the
  // calibration saved earlier.
  ASSERT_TRUE(station.send(cmd::Login{"anna", "geheim", false}));
  ASSERT_TRUE(station.until([&] { return s.signed_in(); })) << s.login_message().toStdString();
  ASSERT_TRUE(station.until([&] { return s.camera_device_labels().size() == 4 && s.consent_required(); }))
      << s.camera_message().toStdString();
  ASSERT_TRUE(station.send(cmd::AcceptLegal{false}));
  ASSERT_TRUE(station.until([&] { return !s.consent_required(); }));
  ASSERT_TRUE(station.send(cmd::SelectCameras{1, 2, 3}));
  ASSERT_TRUE(station.until([&] { return s.camera_selection_saved() && !s.busy(); })) << s.play_note_text().toStdString();
  ASSERT_TRUE(station.send(cmd::SaveCameraSetup{s.selected_camera_mode()}));
  ASSERT_TRUE(station.until([&] { return s.camera_message() == QString::fromUtf8("Kameras, Auflösung und FPS gespeichert."); }))
      << s.play_note_text().toStdString();
  const std::filesystem::path saved = scene.saved_calibration();
  ASSERT_TRUE(station.send(cmd::StartBoard{saved.string(), false}));
  ASSERT_TRUE(station.until([&] { return s.board_running() && !s.preview_only() && !s.busy(); }))
      << s.play_note_text().toStdString();

  // "Schnellkalibrierung" in the title bar opens the dialog, which shows each camera's rating.
  QTest::mouseMove(&window->window(), QPoint(640, 400));
  ASSERT_TRUE(station.until([&] {
    QQuickItem* button = item_named(*window, "calibrate_button");
    return button != nullptr && usable(button);
  }));
  click(*window, centre_of(item_named(*window, "calibrate_button")));
  ASSERT_TRUE(station.until([&] { return item_named(*window, "quick_calibration_dialog") != nullptr; }))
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
  ASSERT_TRUE(station.until(
      [&] {
        watch();
        return !s.quick_calibration_open() || (s.calibration_stage() == 3 && !s.busy());
      },
      std::chrono::seconds(300)))
      << s.calibration_message().toStdString() << " / " << s.play_note_text().toStdString();

  if (s.quick_calibration_open()) {
    // The save the service refused names what is missing, as the cards do; not every step a quick
    // calibration needs.
    ASSERT_TRUE(station.until([&] { return !s.busy(); }));
    const QString line = item_named(*window, "quick_status_line")->property("text").toString();
    EXPECT_TRUE(line.startsWith(QString::fromUtf8("Es fehlt nur noch die 20: ")) ||
                line.contains(QString::fromUtf8("Board nicht sicher erkannt")))
        << line.toStdString();
    EXPECT_FALSE(line.contains(QString::fromUtf8("drei gültige automatische Kalibrierungen"))) << line.toStdString();
    // A camera with an unsure 20: the click on the 20 in its card's picture.
    for (int k = 0; k < 3; ++k) {
      const bool recognised = k == 0 ? s.camera_1_calibrated() : k == 1 ? s.camera_2_calibrated() : s.camera_3_calibrated();
      if (recognised) continue;
      ASSERT_TRUE(station.until([&] { return !s.busy(); }));
      QQuickItem* picture = child_named(card(*window, k), "quick_card_picture");
      ASSERT_NE(picture, nullptr);
      const QRectF box = scene_rect(picture);
      const auto [fx, fy] = scene.twenty(k);
      click_exactly(*window, QPointF(box.x() + fx * box.width(), box.y() + fy * box.height()));
      ASSERT_TRUE(station.until([&] {
        watch();
        return k == 0 ? s.camera_1_calibrated() : k == 1 ? s.camera_2_calibrated() : s.camera_3_calibrated();
      })) << s.calibration_message().toStdString();
    }
    // "Speichern & starten" once the check is set.
    if (s.quick_calibration_open()) {
      ASSERT_TRUE(station.until([&] {
        QQuickItem* save = item_named(*window, "quick_save_button");
        return !s.quick_calibration_open() || (save != nullptr && usable(save));
      })) << s.calibration_message().toStdString();
      if (s.quick_calibration_open()) click(*window, centre_of(item_named(*window, "quick_save_button")));
    }
  }

  // Saved and active; the dialog closed; the board scores again.
  ASSERT_TRUE(station.until([&] {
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
  ASSERT_TRUE(station.send(cmd::StopBoard{}));
  ASSERT_TRUE(station.until([&] { return !s.board_running() && !s.busy(); }));
  scene.show_darts();
  ASSERT_TRUE(station.send(cmd::StartBoard{config, false}));
  ASSERT_TRUE(station.until([&] { return s.board_running() && !s.preview_only(); })) << s.play_note_text().toStdString();
  const QString first = QString::fromStdString(scene.first_dart());
  ASSERT_FALSE(first.isEmpty());
  EXPECT_TRUE(station.until([&] { return s.dart_1_label() == first; }))
      << s.dart_1_label().toStdString() << " / " << s.play_status_text().toStdString();
  ASSERT_TRUE(station.send(cmd::StopBoard{}));
  ASSERT_TRUE(station.until([&] { return !s.board_running(); }));
  station.close();
}

}  // namespace
}  // namespace orv::main_window
