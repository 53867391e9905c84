// The manual crossing editor on the whole station, on two roads. The correction of a saved
// calibration: camera 1's active calibration is off by a few millimetres; the editor opens on it,
// the test drags each of the four crossings to where the renderer put the wire crossings and
// finishes the placement with the arrow keys and the nudge pad; the saved correction maps the
// crossings where the renderer has them, the board restarts with it and each dart of the rendered
// round is scored right. The set-up's manual road: the empty pictures taken, the editor on each
// camera in turn, the calibration saved and the board started. Real library, real service, real
// window; real time.
//
// The editor opens through the root callbacks open_calibration_for_correction and
// prepare_manual_calibration / capture_empty_references (the calibration pages' ways into it).
#include "support/station.h"

#include "engine/boundary/rendered_board.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <QMetaObject>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orv::main_window {
namespace {

using namespace std::chrono_literals;
using namespace orv::main_window::testing;

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 1280, kHeight = 720;

// A board point (mm, homography frame) through a 3 × 3 homography given as nested arrays.
QPointF project(const Json& h, double x, double y) {
  const double w = h[2][0].get<double>() * x + h[2][1].get<double>() * y + h[2][2].get<double>();
  return {(h[0][0].get<double>() * x + h[0][1].get<double>() * y + h[0][2].get<double>()) / w,
          (h[1][0].get<double>() * x + h[1][1].get<double>() * y + h[1][2].get<double>()) / w};
}

// The editor's four crossings on the outer double wire: 20/1, 6/10, 3/19, 11/14.
QPointF crossing(int i) {
  const double a = (90.0 * i - 81.0) * kPi / 180.0;
  return {170.0 * std::cos(a), 170.0 * std::sin(a)};
}

// `h` with the board shifted by (dx, dy) mm: h · translate(dx, dy).
Json shifted(const Json& h, double dx, double dy) {
  Json out = h;
  for (int r = 0; r < 3; ++r) {
    out[r][2] = h[r][0].get<double>() * dx + h[r][1].get<double>() * dy + h[r][2].get<double>();
  }
  return out;
}

// Places the open editor's four points where `truth` (the camera's board-to-picture homography)
// puts the crossings, as a user does: each dragged from its marker to the crossing, then the
// arrow keys in whole pixels and the nudge pad in half pixels; every move waits for its spider.
// `shifted_from` > 0: each point must start at least that many pixels away.
void place_crossings(Station& station, const Json& truth, double shifted_from = 0) {
  RootState& s = station.state();
  RowsModel* points = s.rows("manual_points");
  ASSERT_EQ(points->rowCount(), 4);
  const auto placed = [&](int i) {
    const QVariantMap row = points->get(i);
    return QPointF(row["x"].toDouble() * kWidth, row["y"].toDouble() * kHeight);
  };
  // Each move asks for a spider; one that four points out of order cannot give is refused, and
  // the next move asks again.
  const auto wait_for_spider = [&] { return station.until([&] { return !s.busy(); }, 60s); };
  const QRectF area = scene_rect(item_named(station.window(), "board_image_area"));
  const auto on_screen = [&](QPointF p) {
    return QPointF(area.x() + p.x() / kWidth * area.width(), area.y() + p.y() / kHeight * area.height()).toPoint();
  };
  QWindow* window = &station.window().window();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QPointF target = project(truth, crossing(i).x(), crossing(i).y());
    const QPointF start = placed(i);
    if (shifted_from > 0) {
      EXPECT_GT(std::hypot(start.x() - target.x(), start.y() - target.y()), shifted_from);
    }
    QTest::mousePress(window, Qt::LeftButton, {}, on_screen(start));
    QTest::mouseMove(window, on_screen((start + target) / 2));
    QTest::mouseMove(window, on_screen(target));
    QTest::mouseRelease(window, Qt::LeftButton, {}, on_screen(target));
    ASSERT_TRUE(wait_for_spider());
    for (int round = 0; round < 2; ++round) {
      const QPointF off = target - placed(i);
      const double step = round == 0 ? 1.0 : 0.5;
      const int nx = static_cast<int>(std::trunc(off.x() / step)), ny = static_cast<int>(std::trunc(off.y() / step));
      for (int k = 0; k < std::abs(nx) + std::abs(ny); ++k) {
        const bool horizontal = k < std::abs(nx);
        const int sign = horizontal ? (nx > 0 ? 1 : -1) : (ny > 0 ? 1 : -1);
        if (round == 0) {
          QTest::keyClick(window, horizontal ? (sign > 0 ? Qt::Key_Right : Qt::Key_Left) : (sign > 0 ? Qt::Key_Down : Qt::Key_Up));
        } else {
          const char* button = horizontal ? (sign > 0 ? "nudge_right_button" : "nudge_left_button")
                                          : (sign > 0 ? "nudge_down_button" : "nudge_up_button");
          ASSERT_TRUE(station.click_when_ready(button));
        }
        ASSERT_TRUE(wait_for_spider());
      }
    }
    const QPointF end = placed(i);
    EXPECT_LE(std::abs(end.x() - target.x()), 0.5) << end.x() << " " << target.x();
    EXPECT_LE(std::abs(end.y() - target.y()), 0.5) << end.y() << " " << target.y();
  }
  EXPECT_TRUE(s.manual_points_changed()) << s.manual_message().toStdString();
  // "Spinne & 20 stimmen", then save.
  ASSERT_TRUE(station.click_when_ready("confirm_toggle_button"));
  ASSERT_TRUE(station.click_when_ready("save_button"));
}

TEST(WindowStationManual, TheEditorsCrossingsCalibrateACameraAndItsDartsScoreRight) {
  const orv::testing::RenderedBoard board(8);
  orv::testing::ScopedEnv cameras("ORV_VIRTUAL_CAMERAS", board.dir.c_str());
  orv::testing::TempFolder data("orv-window-manual");
  orv::testing::ScopedEnv data_dir("ORVANE_NATIVE_DATA_DIR", data.path().c_str());
  orv::testing::SignInDouble cloud(data.path() / "cloud");
  cloud.double_server().set_game_context({1001, Json::array({1, 1, 1, 0}), true});

  // Camera 1's saved calibration sees the board 9 mm to the side and 7 mm down of where it is.
  const Json truth = board.config["calibrations"][0];
  Json rendered = board.config;
  rendered["calibrations"][0] = shifted(truth, 9, -7);
  const fs::path config = station_used_before(data.path(), rendered);
  ASSERT_FALSE(::testing::Test::HasFailure());

  Station station(data.path(), ORV_LIBRARY_PATH, cloud.real_time_setup(), {.height = 840});
  ASSERT_TRUE(station);
  RootState& s = station.state();
  ASSERT_TRUE(station.sign_in()) << s.login_message().toStdString();
  ASSERT_TRUE(station.until([&] { return s.config_path().toStdString() == config.string() && !s.busy(); }, 60s));

  // Opened on camera 1 as the correction of the saved calibration; its first spider comes.
  emit s.open_calibration_for_correction(0);
  ASSERT_TRUE(station.until([&] { return s.manual_editor_open() && s.manual_points_changed() && !s.busy(); }, 60s))
      << s.manual_message().toStdString() << " / " << s.play_note_text().toStdString();
  ASSERT_EQ(s.manual_image_width(), kWidth);
  ASSERT_EQ(s.manual_image_height(), kHeight);
  EXPECT_TRUE(s.manual_correction_active());
  ASSERT_NO_FATAL_FAILURE(place_crossings(station, truth, 8.0));

  // Saved: the correction becomes the active calibration.
  ASSERT_TRUE(station.until(
      [&] { return !s.manual_editor_open() && !s.config_path().isEmpty() && s.config_path().toStdString() != config.string(); },
      60s))
      << s.manual_message().toStdString() << " / " << s.play_note_text().toStdString();
  const std::string saved_path = s.config_path().toStdString();
  auto saved_text = core::read_file(saved_path, 64u << 20);
  ASSERT_TRUE(saved_text.ok());
  const Json saved = Json::parse(*saved_text);
  ASSERT_TRUE(saved.contains("calibrations")) << saved.dump().substr(0, 400);
  for (int i = 0; i < 4; ++i) {
    const QPointF want = project(truth, crossing(i).x(), crossing(i).y());
    const QPointF got = project(saved["calibrations"][0], crossing(i).x(), crossing(i).y());
    EXPECT_LE(std::hypot(got.x() - want.x(), got.y() - want.y()), 1.0) << i;
  }
  auto active = preferences::load_preferences(data.path(), kAccount);
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(core::json::member(*active, "active_config"), saved_path);

  // The board restarts with it; on the play page each rendered dart shows with its field.
  ASSERT_TRUE(station.until([&] { return s.board_running() && !s.preview_only() && !s.busy(); }, 90s))
      << s.play_note_text().toStdString();
  EXPECT_EQ(s.page(), 1);
  QQuickItem* play = item_named(station.window(), "nav_play");
  ASSERT_NE(play, nullptr);
  click(station.window(), centre_of(play));
  ASSERT_TRUE(station.until([&] { return s.page() == 0 && item_named(station.window(), "dart_score_1"); }, 10s));
  const std::size_t count = std::min<std::size_t>(board.sequence.darts.size(), 3);
  ASSERT_GT(count, 0u);
  std::vector<bool> seen(count, false);
  station.until(
      [&] {
        for (std::size_t d = 0; d < count; ++d) {
          if (station.shown(("dart_score_" + std::to_string(d + 1)).c_str()) == board.sequence.darts[d].field) seen[d] = true;
        }
        return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
      },
      std::chrono::seconds(static_cast<int>(board.seconds) + 90));
  for (std::size_t d = 0; d < count; ++d) {
    EXPECT_TRUE(seen[d]) << "dart " << d + 1 << " (" << board.sequence.darts[d].field << "): card "
                         << station.shown(("dart_score_" + std::to_string(d + 1)).c_str());
  }
  // The camera page's own board button stops it.
  s.write_page(1);
  ASSERT_TRUE(station.click_when_ready("board_start_stop_button"));
  ASSERT_TRUE(station.until([&] { return !s.board_running() && !s.busy(); }, 90s));
  EXPECT_EQ(station.shown("board_start_stop_button"), "Board starten");
  station.close();
}


// The manual road of the set-up: the cameras' empty pictures taken, then the editor opens on
// each camera in turn; the crossings placed by the test are saved as the calibration, which
// maps them where the renderer has them, and the board starts with it.
TEST(WindowStationManual, TheSetUpsManualRoadCalibratesAllThreeCameras) {
  const orv::testing::RenderedBoard board(8, 30);  // the empty board, replayed in a loop
  orv::testing::ScopedEnv cameras("ORV_VIRTUAL_CAMERAS", board.dir.c_str());
  orv::testing::TempFolder data("orv-window-manual-setup");
  orv::testing::ScopedEnv data_dir("ORVANE_NATIVE_DATA_DIR", data.path().c_str());
  orv::testing::SignInDouble cloud(data.path() / "cloud");
  station_used_before(data.path());
  ASSERT_FALSE(::testing::Test::HasFailure());

  Station station(data.path(), ORV_LIBRARY_PATH, cloud.real_time_setup(), {.height = 840});
  ASSERT_TRUE(station);
  RootState& s = station.state();
  ASSERT_TRUE(station.sign_in()) << s.login_message().toStdString();
  ASSERT_TRUE(station.until([&] { return s.camera_device_labels().size() == 4 && !s.busy(); }, 60s));
  s.write_camera_choice_1(1);
  s.write_camera_choice_2(2);
  s.write_camera_choice_3(3);
  QMetaObject::invokeMethod(&s, "confirm_camera_selection");
  ASSERT_TRUE(station.until([&] { return s.camera_selection_saved() && !s.busy(); }, 60s));

  // The manual road: the preview, the empty pictures, then the editor on camera 1.
  emit s.prepare_manual_calibration(s.selected_camera_mode());
  ASSERT_TRUE(station.until([&] { return s.board_running() && s.preview_only() && !s.busy(); }, 90s))
      << s.calibration_message().toStdString();
  // Until the cameras deliver, the snapshot asks to wait and try again; the user does.
  for (int attempt = 0; attempt < 30 && !s.manual_editor_open(); ++attempt) {
    emit s.capture_empty_references();
    station.until([&] { return s.manual_editor_open() || (!s.busy() && !s.calibration_message().isEmpty()); }, 60s);
    if (!s.manual_editor_open()) station.until([] { return false; }, 1s);
  }
  for (int camera = 0; camera < 3; ++camera) {
    SCOPED_TRACE(camera);
    ASSERT_TRUE(station.until(
        [&] { return s.manual_editor_open() && s.manual_editor_camera() == camera && s.manual_points_changed() && !s.busy(); },
        90s))
        << s.calibration_message().toStdString() << " / " << s.manual_message().toStdString();
    EXPECT_FALSE(s.manual_correction_active());
    ASSERT_NO_FATAL_FAILURE(place_crossings(station, board.config["calibrations"][camera]));
  }
  ASSERT_TRUE(station.until([&] { return !s.manual_editor_open() && !s.busy(); }, 60s)) << s.manual_message().toStdString();

  emit s.save_calibration();
  ASSERT_TRUE(station.until([&] { return !s.config_path().isEmpty() && !s.needs_setup() && !s.busy(); }, 90s))
      << s.calibration_message().toStdString();
  auto saved_text = core::read_file(s.config_path().toStdString(), 64u << 20);
  ASSERT_TRUE(saved_text.ok());
  const Json saved = Json::parse(*saved_text);
  for (int camera = 0; camera < 3; ++camera) {
    for (int i = 0; i < 4; ++i) {
      const QPointF want = project(board.config["calibrations"][camera], crossing(i).x(), crossing(i).y());
      const QPointF got = project(saved["calibrations"][camera], crossing(i).x(), crossing(i).y());
      EXPECT_LE(std::hypot(got.x() - want.x(), got.y() - want.y()), 1.0) << camera << " " << i;
    }
  }
  ASSERT_TRUE(station.until([&] { return s.board_running() && !s.preview_only() && !s.busy(); }, 90s))
      << s.play_note_text().toStdString();
  ASSERT_TRUE(station.click_when_ready("board_button"));
  ASSERT_TRUE(station.until([&] { return !s.board_running() && !s.busy(); }, 90s));
  station.close();
}

}  // namespace
}  // namespace orv::main_window
