// A set-up station played through the window: signed in on the login page, the board started
// from the title bar, each dart of a rendered round shown on the play page as the cloud double's
// game acknowledges it (field, verdict, round total), the takeout emptying the round, the
// reference reset from the title bar, the board stopped again. Real library, real service, real
// window; real time.
#include "support/station.h"

#include "engine/boundary/rendered_board.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::main_window {
namespace {

using namespace std::chrono_literals;
using namespace orv::main_window::testing;

TEST(WindowStationRound, TheTitleBarStartsTheBoardAndThePlayPageShowsEachDartAsTheGameAcknowledgesIt) {
  const orv::testing::RenderedBoard board(3);
  orv::testing::ScopedEnv cameras("ORV_VIRTUAL_CAMERAS", board.dir.c_str());
  orv::testing::TempFolder data("orv-window-round");
  orv::testing::ScopedEnv data_dir("ORVANE_NATIVE_DATA_DIR", data.path().c_str());
  orv::testing::SignInDouble cloud(data.path() / "cloud");
  cloud.double_server().set_game_context({1001, Json::array({1, 1, 1, 0}), true});
  cloud.double_server().set_advance_turn_on_takeout(true);

  // A station set up before: its calibration active, the terms accepted, no start by itself.
  const fs::path config = station_used_before(data.path(), board.config);
  ASSERT_FALSE(::testing::Test::HasFailure());

  Station station(data.path(), ORV_LIBRARY_PATH, cloud.real_time_setup(), {.height = 840});
  ASSERT_TRUE(station);
  RootState& s = station.state();
  ASSERT_TRUE(station.sign_in()) << s.login_message().toStdString();
  ASSERT_TRUE(station.until([&] { return s.config_path().toStdString() == config.string() && !s.busy(); }, 60s))
      << s.config_path().toStdString() << " / " << s.camera_message().toStdString() << " / "
      << s.engine_detail_text().toStdString() << " / " << s.play_status_text().toStdString();
  EXPECT_FALSE(s.needs_setup());
  EXPECT_EQ(s.page(), 0);
  ASSERT_TRUE(station.until([&] { return s.cloud_game_connected(); }));
  EXPECT_EQ(station.shown("board_button"), "Board starten");
  EXPECT_FALSE(s.board_running());

  // The title bar's board button starts the board with the active calibration.
  ASSERT_TRUE(station.click_when_ready("board_button"));
  ASSERT_TRUE(station.until([&] { return s.board_running() && !s.busy(); }, 90s)) << s.play_status_text().toStdString();
  EXPECT_FALSE(s.preview_only());
  EXPECT_EQ(station.shown("board_button"), "Board stoppen");

  // Each dart on its card with the game's verdict, the round's points beside the heading.
  const std::size_t count = std::min<std::size_t>(board.sequence.darts.size(), 3);
  ASSERT_GT(count, 0u);
  std::vector<bool> seen(count, false);
  const bool all = station.until(
      [&] {
        int points = 0;
        for (std::size_t d = 0; d < count; ++d) {
          const std::string n = std::to_string(d + 1);
          const std::string& field = board.sequence.darts[d].field;
          if (station.shown(("dart_score_" + n).c_str()) != field ||
              station.shown(("dart_status_" + n).c_str()) != "Cloud bestätigt") {
            break;
          }
          points += field_points(field);
          const std::string next = d + 1 < 3 ? station.shown(("dart_score_" + std::to_string(d + 2)).c_str()) : "—";
          if (next == "—" && station.shown("round_points_figure") == std::to_string(points)) seen[d] = true;
        }
        return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
      },
      std::chrono::seconds(static_cast<int>(board.seconds) + 90));
  for (std::size_t d = 0; d < count; ++d) {
    const std::string n = std::to_string(d + 1);
    EXPECT_TRUE(seen[d]) << "dart " << n << " (" << board.sequence.darts[d].field << "): card "
                         << station.shown(("dart_score_" + n).c_str()) << " · "
                         << station.shown(("dart_status_" + n).c_str()) << ", round "
                         << station.shown("round_points_figure");
  }
  ASSERT_TRUE(all);
  // The window's picture: the first card thrown (its red border) with the game's green dot.
  const QImage shot = station.window().snapshot();
  const QRectF card = scene_rect(item_named(station.window(), "dart_card_1"));
  EXPECT_TRUE(near(pixel(shot, static_cast<int>(card.left()) + 1, static_cast<int>(card.center().y())), "#e5484d", 12));
  const QPoint dot = centre_of(item_named(station.window(), "verdict_dot_1"));
  EXPECT_TRUE(near(pixel(shot, dot.x(), dot.y()), "#3ddc97", 12));

  // The first card opens its explanation: the rendered field and the cloud's answer.
  ASSERT_TRUE(station.click_when_ready("dart_touch_1"));
  ASSERT_TRUE(station.until([&] { return s.explained_dart() == 0 && item_named(station.window(), "hit_explanation_dialog"); }, 10s));
  const QStringList explanations = s.hit_explanations();
  ASSERT_FALSE(explanations.isEmpty());
  EXPECT_TRUE(explanations[0].startsWith(QString::fromStdString("Dart 1 · " + board.sequence.darts[0].field + "\n")))
      << explanations[0].toStdString();
  s.write_explained_dart(-1);

  // The takeout empties the round: three waiting cards, no points.
  ASSERT_TRUE(station.until(
      [&] {
        return station.shown("dart_score_1") == "—" && station.shown("dart_score_2") == "—" &&
               station.shown("dart_score_3") == "—" && station.shown("round_points_figure").empty();
      },
      60s))
      << station.shown("dart_score_1") << " " << station.shown("round_points_figure");
  EXPECT_EQ(station.shown("dart_status_1"), "wartet auf Wurf");

  // "Reset · neue Referenz" reaches the service: the reference is taken anew.
  // (The poll's status line follows the command's result at once: every line is recorded.)
  QStringList details;
  QObject::connect(&s, &RootState::engine_detail_textChanged, &s, [&] { details.append(s.engine_detail_text()); });
  ASSERT_TRUE(station.click_when_ready("reset_button"));
  ASSERT_TRUE(station.until(
      [&] { return !s.busy() && details.contains("Reset · aktuelle Kamerabilder werden als neue Referenz übernommen"); },
      60s))
      << details.join(" | ").toStdString();
  EXPECT_TRUE(s.board_running());

  // The board button stops the board.
  ASSERT_TRUE(station.click_when_ready("board_button"));
  ASSERT_TRUE(station.until([&] { return !s.board_running() && !s.busy(); }, 90s));
  EXPECT_EQ(station.shown("board_button"), "Board starten");
  station.close();
}

}  // namespace
}  // namespace orv::main_window
