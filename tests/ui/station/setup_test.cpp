// A station set up through the window: the cameras chosen, resolution and frame rate chosen in
// the camera page's drop-downs (the camera preview starts with them and the account's camera
// set-up keeps them), the choice shown again after the window was closed and opened, a camera
// that shares no mode with the others, and the reset confirmation: "Abbrechen" leaves the set-up
// alone, "Jetzt zurücksetzen" resets it in the service. Real library, real service, real window;
// real time.
#include "support/station.h"

#include "engine/boundary/rendered_board.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <QMetaObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orv::main_window {
namespace {

using namespace std::chrono_literals;
using namespace orv::main_window::testing;

std::string list_text(const QStringList& list) { return list.join(" | ").toStdString(); }

// The account's stored camera set-up.
Json stored_cameras(const fs::path& data_dir) {
  auto prefs = preferences::load_preferences(data_dir, kAccount);
  EXPECT_TRUE(prefs.ok());
  return prefs.ok() ? core::json::member(*prefs, "cameras") : Json();
}

// Opens the drop-down named `field` and clicks the row that shows `label`.
bool choose_in(Station& station, const char* field, const QString& label) {
  if (!station.click_when_ready(field)) return false;
  for (int row = 0; row < 12; ++row) {
    const std::string name = "drop_down_row_" + std::to_string(row);
    QQuickItem* item = nullptr;
    if (!station.until([&] { return (item = item_named(station.window(), name.c_str())) != nullptr; }, 5s)) return false;
    QQuickItem* text = child_named(item, "drop_down_row_label");
    if (text != nullptr && text->property("text").toString() == label) {
      click(station.window(), centre_of(item));
      QCoreApplication::processEvents();
      return true;
    }
  }
  return false;
}

// The three cameras chosen and confirmed as the camera tiles' choice lists do it (the root's
// choices, then its confirm_camera_selection).
void choose_cameras(RootState& s, int a, int b, int c) {
  s.write_camera_choice_1(a);
  s.write_camera_choice_2(b);
  s.write_camera_choice_3(c);
  QMetaObject::invokeMethod(&s, "confirm_camera_selection");
}

TEST(WindowStationSetup, ModeDropDownsReachTheServiceTheChoiceSurvivesAndResetOnlyAfterConfirm) {
  const orv::testing::RenderedBoard board(5, 30);  // an empty board, replayed in a loop
  orv::testing::ScopedEnv cameras("ORV_VIRTUAL_CAMERAS", board.dir.c_str());
  orv::testing::TempFolder data("orv-window-setup");
  orv::testing::ScopedEnv data_dir("ORVANE_NATIVE_DATA_DIR", data.path().c_str());
  // The reset of everything is the administrator's.
  orv::testing::ScopedEnv admin("ORVANE_ADMIN_ACCOUNT_ID", kAccount);
  orv::testing::SignInDouble cloud(data.path() / "cloud");
  station_used_before(data.path());
  ASSERT_FALSE(::testing::Test::HasFailure());

  {
    Station station(data.path(), ORV_LIBRARY_PATH, cloud.real_time_setup(), {.height = 840});
    ASSERT_TRUE(station);
    RootState& s = station.state();
    ASSERT_TRUE(station.sign_in()) << s.login_message().toStdString();
    ASSERT_TRUE(station.until([&] { return s.camera_device_labels().size() == 4 && !s.busy(); }, 60s))
        << list_text(s.camera_device_labels()) << " / " << s.camera_message().toStdString();
    EXPECT_TRUE(s.needs_setup());
    EXPECT_EQ(s.page(), 8);
    EXPECT_FALSE(usable(item_named(station.window(), "board_button")));

    choose_cameras(s, 1, 2, 3);
    ASSERT_TRUE(station.until([&] { return s.camera_selection_saved() && !s.busy(); }, 60s))
        << s.camera_message().toStdString();
    EXPECT_EQ(list_text(s.frame_rate_labels()), "20 FPS · MJPG | 25 FPS · MJPG | 30 FPS · MJPG");
    EXPECT_TRUE(stored_cameras(data.path()).is_null());

    // The intro's button opens the camera page and starts the preview with the shown mode.
    ASSERT_TRUE(station.click_when_ready("setup_intro_button"));
    ASSERT_TRUE(station.until([&] { return s.page() == 1 && s.board_running() && s.preview_only() && !s.busy(); }, 90s))
        << s.engine_detail_text().toStdString();

    // Each choice in a drop-down restarts the preview with its mode and stores it as the
    // account's camera set-up.
    struct Choice {
      const char* field;
      const char* label;
      const char* rate;
      int fps;
    };
    QSignalSpy previews(&s, &RootState::start_preview);
    for (const Choice& c : {Choice{"resolution_field", "1280 × 720", "30 FPS · MJPG", 30},
                            Choice{"frame_rate_field", "20 FPS · MJPG", "20 FPS · MJPG", 20},
                            Choice{"frame_rate_field", "25 FPS · MJPG", "25 FPS · MJPG", 25},
                            Choice{"frame_rate_field", "20 FPS · MJPG", "20 FPS · MJPG", 20}}) {
      SCOPED_TRACE(c.label);
      const int before = static_cast<int>(previews.count());
      ASSERT_TRUE(choose_in(station, c.field, c.label));
      ASSERT_EQ(previews.count(), before + 1);
      const int mode = previews.takeLast().at(0).toInt();
      EXPECT_EQ(s.camera_mode_labels().value(mode).toStdString(), std::string("1280 × 720 · ") + c.rate);
      ASSERT_TRUE(station.until(
          [&] {
            const Json stored = stored_cameras(data.path());
            return !s.busy() && s.board_running() && s.preview_only() && core::json::member(stored, "fps") == c.fps &&
                   core::json::member(stored, "width") == 1280;
          },
          90s))
          << s.engine_detail_text().toStdString() << " / " << core::json::write_compact(stored_cameras(data.path()));
      previews.clear();
      EXPECT_EQ(child_named(item_named(station.window(), "resolution_field"), "drop_down_text")->property("text").toString(),
                "1280 × 720");
    }
    EXPECT_EQ(s.selected_frame_rate(), 0);
    station.close();
  }

  // A fourth camera that shares no mode with the others (1024 × 576).
  const orv::testing::RenderedBoard other(6, 30, cv::Size(1024, 576));
  fs::copy_file(other.dir / "cam1.avi", board.dir / "cam4.avi");

  Station station(data.path(), ORV_LIBRARY_PATH, cloud.real_time_setup(), {.height = 840});
  ASSERT_TRUE(station);
  RootState& s = station.state();
  // The stored session signs in by itself.
  ASSERT_TRUE(station.until([&] { return s.signed_in(); }, 60s)) << s.login_message().toStdString();
  ASSERT_TRUE(station.until([&] { return s.camera_device_labels().size() == 5 && s.camera_selection_saved() && !s.busy(); }, 60s))
      << list_text(s.camera_device_labels()) << " / " << s.camera_message().toStdString();
  // The choice survived: the cameras, the resolution and the frame rate.
  EXPECT_EQ(s.camera_choice_1(), 1);
  EXPECT_EQ(s.camera_choice_2(), 2);
  EXPECT_EQ(s.camera_choice_3(), 3);
  EXPECT_EQ(s.resolution_labels().value(s.selected_resolution()), "1280 × 720");
  EXPECT_EQ(s.frame_rate_labels().value(s.selected_frame_rate()), "20 FPS · MJPG");
  EXPECT_EQ(s.camera_message(), "Gespeicherte Kameras und Einstellungen geladen.");
  s.write_page(1);
  ASSERT_TRUE(station.until([&] { return item_named(station.window(), "frame_rate_field") != nullptr; }, 10s));
  EXPECT_EQ(child_named(item_named(station.window(), "frame_rate_field"), "drop_down_text")->property("text").toString(),
            "20 FPS · MJPG");

  // Cameras without a common mode: the drop-down says so.
  choose_cameras(s, 1, 2, 4);
  ASSERT_TRUE(station.until([&] { return !s.camera_selection_saved() && !s.busy(); }, 60s));
  EXPECT_EQ(list_text(s.resolution_labels()), "Kein gemeinsamer Kameramodus ab 640 × 480");
  EXPECT_TRUE(s.frame_rate_labels().isEmpty());
  EXPECT_EQ(s.selected_resolution(), -1);
  EXPECT_EQ(child_named(item_named(station.window(), "resolution_field"), "drop_down_text")->property("text").toString(),
            "Kein gemeinsamer Kameramodus ab 640 × 480");
  EXPECT_FALSE(usable(item_named(station.window(), "resolution_field")));

  // The reset confirmation from the settings page: "Abbrechen" changes nothing.
  EXPECT_TRUE(s.admin_account());
  const fs::path profile = *preferences::profile_dir(data.path(), kAccount);
  const auto backups = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(profile)) n += entry.path().filename().string().rfind("reset-backup-", 0) == 0;
    return n;
  };
  s.write_page(4);
  // Scrolled into view once the page has its height.
  ASSERT_TRUE(station.until(
      [&] {
        if (item_named(station.window(), "reset_all_button") == nullptr) return false;
        scroll_to_item(station.window(), "reset_all_button");
        const QRectF r = scene_rect(item_named(station.window(), "reset_all_button"));
        return r.bottom() < station.window().window().height() && r.top() > 54;
      },
      10s));
  ASSERT_TRUE(station.click_when_ready("reset_all_button"));
  ASSERT_TRUE(station.click_when_ready("confirm_cancel_button"));
  EXPECT_FALSE(s.reset_dialog_open());
  station.until([] { return false; }, 2s);
  EXPECT_EQ(core::json::member(stored_cameras(data.path()), "fps"), 20);
  EXPECT_EQ(backups(), 0);

  // "Jetzt zurücksetzen": the service moves the set-up into a backup; the window sets up anew.
  ASSERT_TRUE(station.click_when_ready("reset_all_button"));
  ASSERT_TRUE(station.click_when_ready("confirm_confirm_button"));
  EXPECT_FALSE(s.reset_dialog_open());
  ASSERT_TRUE(station.until([&] { return s.needs_setup() && s.page() == 8 && !s.busy(); }, 60s))
      << s.engine_detail_text().toStdString();
  EXPECT_TRUE(stored_cameras(data.path()).is_null());
  EXPECT_EQ(backups(), 1);
  EXPECT_TRUE(s.config_path().isEmpty());
  EXPECT_EQ(s.camera_choice_1(), 0);
  station.close();
}

}  // namespace
}  // namespace orv::main_window
