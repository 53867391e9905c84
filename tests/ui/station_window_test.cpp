// The real window on the real station, offscreen: the window's callbacks wired as the program
// wires them, the UI worker through the window's own port, the in-process service on the real
// library replaying a rendered round on three virtual cameras, and the cloud double holding the
// account and the game. The root state follows the station: signed out, then signed in; the board
// started from the window runs; the diagnostics overview fills; the camera page shows the three
// pictures; each rendered dart shows in the round display with its points, the cloud's verdict
// and its explanation; the live status lines change. Real time: run alone, not under the
// sanitizers.
#include "support/station.h"

#include <QQuickItem>

#include <map>
#include <set>

namespace orv::main_window {
namespace {

using namespace std::chrono_literals;
using namespace orv::main_window::testing;
namespace fs = std::filesystem;
using core::json::Json;

TEST(UiStationWindow, TheRootStateFollowsTheRealStation) {
  const orv::testing::RenderedBoard board(3);
  orv::testing::ScopedEnv cameras("ORV_VIRTUAL_CAMERAS", board.dir.c_str());
  orv::testing::TempFolder temp;
  const fs::path data = temp.path() / "data";
  fs::create_directories(data);
  orv::testing::SignInDouble cloud(temp.path() / "cloud");
  cloud.double_server().set_game_context({1001, Json::array({1, 1, 1, 0}), true});
  cloud.double_server().set_advance_turn_on_takeout(true);

  // The program's window and worker; the worker runs through the window's port.
  Station station(data, ORV_LIBRARY_PATH, cloud.real_time_setup());
  ASSERT_TRUE(station.ok());
  RootState& s = station.state();
  // What the live status line and the timing line said, in order of their first appearance.
  std::vector<std::string> status_lines, timing_lines;
  auto remember = [](std::vector<std::string>& lines, const QString& text) {
    if (std::find(lines.begin(), lines.end(), text.toStdString()) == lines.end()) lines.push_back(text.toStdString());
  };
  QObject::connect(&s, &RootState::play_status_textChanged, &s, [&] { remember(status_lines, s.play_status_text()); });
  QObject::connect(&s, &RootState::timing_textChanged, &s, [&] { remember(timing_lines, s.timing_text()); });

  // Signed out: the service answers and nobody is signed in.
  ASSERT_TRUE(station.until([&] { return s.cloud_status_text().length() > 0; })) << s.login_message().toStdString();
  EXPECT_FALSE(s.signed_in());
  EXPECT_EQ(s.user_name(), "");

  // The sign-in form's callback: signed in with the account's name.
  emit s.login(QStringLiteral("anna"), QStringLiteral("geheim"));
  ASSERT_TRUE(station.until([&] { return s.signed_in() && s.user_name() == "Anna"; })) << s.login_message().toStdString();
  EXPECT_EQ(s.password_text(), "");
  ASSERT_TRUE(station.until([&] { return s.consent_required(); }));
  emit s.accept_legal(false);
  ASSERT_TRUE(station.until([&] { return !s.consent_required() && s.cloud_game_connected(); }))
      << s.login_message().toStdString();

  // The board started from the window runs.
  const fs::path config = orv::testing::reviewed_configuration(board.config, data);
  emit s.start_board(QString::fromStdString(config.string()), false);
  ASSERT_TRUE(station.until([&] { return s.board_running() && !s.preview_only(); })) << s.play_status_text().toStdString();
  EXPECT_EQ(s.board_button_text(), "Board stoppen");

  // The diagnostics sample fills the overview's rows model.
  ASSERT_TRUE(station.until([&] {
    const QList<QVariantMap>& rows = s.rows("diagnostics_rows")->rows();
    return rows.size() == 5 && rows[1].value("text").toString().startsWith("Kameras ") &&
           rows[0].value("text").toString().startsWith("Server");
  }));
  EXPECT_TRUE(station.until([&] { return s.camera_1_fps().startsWith("Kamera") && s.camera_3_details().contains("MJPG"); }))
      << s.camera_1_fps().toStdString();

  // The camera page shows the three cameras' pictures.
  s.write_page(1);
  EXPECT_TRUE(station.until([&] {
    for (const char* name : {"camera_image_1", "camera_image_2", "camera_image_3"}) {
      if (s.image(QString::fromLatin1(name)).isNull()) return false;
    }
    return s.camera_image_1().startsWith("image://root/") && s.camera_image_3().startsWith("image://root/");
  }));
  s.write_page(0);

  // Each dart: its rendered field as the label, the round's points, the cloud's verdict and the
  // explanation; remembered as it shows (the takeout clears the round).
  const std::size_t count = std::min<std::size_t>(board.sequence.darts.size(), 3);
  ASSERT_GT(count, 0u);
  std::vector<bool> seen(count, false);
  bool points_right = false;
  const bool all = station.until(
      [&] {
        const QStringList explanations = s.hit_explanations();
        const QString labels[] = {s.dart_1_label(), s.dart_2_label(), s.dart_3_label()};
        const QString statuses[] = {s.dart_1_status(), s.dart_2_status(), s.dart_3_status()};
        int expected_points = 0;
        bool all_labels = true;
        for (std::size_t d = 0; d < count; ++d) {
          const std::string field = board.sequence.darts[d].field;
          const std::string n = std::to_string(d + 1);
          const bool labelled = labels[d].toStdString() == field;
          all_labels = all_labels && labelled;
          expected_points += field_points(field);
          if (labelled && statuses[d] == "Cloud bestätigt" && explanations.size() > static_cast<int>(d) &&
              explanations[static_cast<int>(d)].startsWith(QString::fromStdString("Dart " + n + " · " + field + "\n")) &&
              explanations[static_cast<int>(d)].contains("Cloud-Antwort nach ")) {
            seen[d] = true;
          }
        }
        if (all_labels && s.round_dart_count() == static_cast<int>(count) && s.round_points() == expected_points) {
          points_right = true;
        }
        return points_right && std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
      },
      std::chrono::seconds(static_cast<int>(board.seconds) + 90));
  for (std::size_t d = 0; d < count; ++d) {
    EXPECT_TRUE(seen[d]) << "dart " << d + 1 << " (" << board.sequence.darts[d].field << ")";
  }
  EXPECT_TRUE(points_right) << s.round_points();
  EXPECT_TRUE(all);

  // The live status lines: the engine's start, then ready for the next throw.
  EXPECT_NE(std::find(status_lines.begin(), status_lines.end(), "Bereit für deinen nächsten Wurf"), status_lines.end());
  EXPECT_GE(status_lines.size(), 2u);
  EXPECT_TRUE(std::any_of(timing_lines.begin(), timing_lines.end(),
                          [](const std::string& line) { return line.rfind("Letzte Bildprüfung: ", 0) == 0; }));

  // Stopped from the window.
  emit s.stop_board();
  EXPECT_TRUE(station.until([&] { return !s.board_running(); }));
  EXPECT_NE(s.board_button_text(), "Board stoppen");

  // The window goes first, as at the program's end; the worker ends with the last sender.
  station.close();
  EXPECT_TRUE(station.worker_ended());
}

}  // namespace
}  // namespace orv::main_window
