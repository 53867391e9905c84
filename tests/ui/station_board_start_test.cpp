// The board's start from the title bar on the stand-in library, the in-process service and the
// cloud double: what the camera page's message line says after a refused start and after the
// start that then succeeds, in each language.
#include "support/station.h"

#include "core/ids.h"
#include "localization/localization.h"

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace fs = std::filesystem;
using core::json::Json;

class BoardStart : public StationTest {
 protected:
  void TearDown() override { localization::set_ui_english(false); }

  // The stand-in runtime reports three cameras that deliver fresh pictures at 30 fps, with their
  // rate measured or still being measured, and a recognition ready for a throw.
  void cameras_deliver(bool rate_measured) {
    Json camera = {{"opened", true},          {"running", true},           {"frame_age_ms", 20},
                   {"recent_fps", 30.0},      {"requested_fps", 30},       {"fps_measurement_ready", rate_measured},
                   {"classic_startup_ready", true}, {"capture_uptime_ms", 1500}, {"format_matches_requested", true},
                   {"codec", "MJPG"}};
    std::ofstream(standin_.folder() / "standin.json", std::ios::trunc) << core::json::write_compact(
        Json{{"status", {{"cameras", Json::array({camera, camera, camera})},
                         {"motion_state", {{"ready_for_next_throw", true}}}}}});
  }
  // The bottom bar's cameras item, as its row holds it (German).
  static QString cameras_chip(RootState& s) {
    const auto* rows = static_cast<const RowsModel*>(s.diagnostics_rows_model());
    return rows->count() == 5 ? rows->get(1).value("text").toString() : QString();
  }
  // A station used before, signed in, whose board the title bar started on the play page, its
  // cameras delivering with their rate measured or not.
  std::unique_ptr<Station> started_station(bool rate_measured) {
    cameras_deliver(rate_measured);
    orv::testing::station_used_before(data_.path());
    orv::testing::write_reviewed_calibration(data_.path());
    auto station = start();
    RootState& s = station->state();
    sign_in(*station);
    EXPECT_TRUE(station->until([&] { return station->has("board_button") && !s.config_path().isEmpty(); }));
    EXPECT_TRUE(station->click_when_ready("board_button"));
    EXPECT_TRUE(station->until([&] { return s.board_running() && !s.preview_only() && !s.busy(); }));
    return station;
  }
};

// Regression: right after "Start" the cameras deliver while their rate is still being measured,
// and the bottom bar said "Kameras starten · Bildrate folgt" while the board line said
// "Bereit · wirf!" above "3 von 3 Kameras live" and "Bereit für deinen nächsten Wurf". The window
// is ready only once the cameras are: until then every line says that they start.
TEST_F(BoardStart, WhileTheCamerasStartNoLineSaysReady) {
  auto station = started_station(false);
  ASSERT_FALSE(HasFailure());
  RootState& s = station->state();
  // The recognition says it is ready, the cameras chip that they start.
  ASSERT_TRUE(station->until([&] { return s.recognition_ready() && cameras_chip(s) == "Kameras starten · Bildrate folgt"; }))
      << cameras_chip(s).toStdString() << " / " << s.play_status_text().toStdString();
  settle(300);
  EXPECT_FALSE(s.board_ready());
  EXPECT_EQ(station->text("round_status_line"), "Board wird geprüft …");
  EXPECT_EQ(station->text("board_status_word"), "Board wird geprüft …");
  EXPECT_EQ(station->text("board_status_line"), "0 von 3 Kameras live · Wurfbestätigung sicher");
  EXPECT_EQ(station->text("board_status_detail"), "Kameras starten · gleich wurfbereit");
  station->window().language().set_language(true);
  localization::set_ui_english(true);
  settle(50);
  EXPECT_EQ(station->text("board_status_word"), "Checking board …");
  EXPECT_EQ(station->text("board_status_line"), "0 of 3 cameras live · throw confirmation reliable");
  EXPECT_EQ(station->text("board_status_detail"), "Cameras starting · ready to throw in a moment");
}

// Once the rates are known, every line says ready together with the cameras chip's rates.
TEST_F(BoardStart, OnceTheCamerasRatesAreKnownTheBoardIsReady) {
  auto station = started_station(true);
  ASSERT_FALSE(HasFailure());
  RootState& s = station->state();
  ASSERT_TRUE(station->until([&] { return s.board_ready(); }))
      << cameras_chip(s).toStdString() << " / " << s.play_status_text().toStdString();
  ASSERT_TRUE(station->until([&] { return s.play_status_text() == "Bereit für deinen nächsten Wurf"; }))
      << s.play_status_text().toStdString();
  EXPECT_EQ(cameras_chip(s), "Kameras 30 · 30 · 30 fps");
  EXPECT_EQ(station->text("round_status_line"), "Bereit · wirf!");
  EXPECT_EQ(station->text("board_status_line"), "3 von 3 Kameras live · Wurfbestätigung sicher");
  EXPECT_EQ(station->text("board_status_detail"), "Bereit für deinen nächsten Wurf");
}

// Regression: the camera page's line went on showing the refusal of a start ("Ein Leerbild wurde
// geändert …") while the board, started since, ran.
TEST_F(BoardStart, AStartThatSucceedsReplacesTheRefusalOfTheStartBefore) {
  orv::testing::station_used_before(data_.path());
  fs::path folder;
  ASSERT_NO_FATAL_FAILURE(orv::testing::write_reviewed_calibration(data_.path(), &folder));
  const fs::path picture = folder / "CAM_2.png";
  auto station = start();
  RootState& s = station->state();
  sign_in(*station);
  s.write_page(1);
  ASSERT_TRUE(station->until([&] { return station->has("board_button") && !s.config_path().isEmpty(); }));

  const struct {
    bool english;
    QString refused, running, stopped;
  } cases[] = {
      {false,
       "Ein Leerbild wurde geändert, nachdem es als leer bestätigt wurde. Bitte unter Einrichten neu kalibrieren "
       "oder die Kalibrierung erneut importieren und die Leerbilder bestätigen.",
       "Kalibrierung gespeichert · Board läuft.", "Board gestoppt. Kalibrierung bleibt gespeichert."},
      {true,
       "An empty-board picture was changed after it was confirmed as empty. Please calibrate again under Set up, "
       "or import the calibration again and confirm its empty-board pictures.",
       "Calibration saved · the board is running.", "Board stopped. Calibration stays saved."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english ? "English" : "German");
    station->window().language().set_language(c.english);
    localization::set_ui_english(c.english);
    // A picture changed after its review: the start is refused and the line says why.
    std::ofstream(picture, std::ios::trunc) << "a dart in the picture";
    ASSERT_TRUE(station->click("board_button"));
    ASSERT_TRUE(station->until([&] { return station->text("camera_search_message_text") == c.refused && !s.busy(); }))
        << station->shown("camera_search_message_text");
    EXPECT_FALSE(s.board_running());
    // The picture as reviewed: the start succeeds and the refusal goes.
    std::ofstream(picture, std::ios::trunc) << "empty board 2";
    ASSERT_TRUE(station->click("board_button"));
    ASSERT_TRUE(station->until([&] { return s.board_running() && !s.preview_only() && !s.busy(); }))
        << station->shown("camera_search_message_text");
    EXPECT_EQ(station->text("camera_search_message_text"), c.running);
    EXPECT_EQ(s.calibration_message(), "Kalibrierung gespeichert · Board läuft.");
    ASSERT_TRUE(station->click("board_button"));
    ASSERT_TRUE(station->until([&] { return !s.board_running() && !s.busy(); }));
    EXPECT_EQ(station->text("camera_search_message_text"), c.stopped);
  }
}

}  // namespace
}  // namespace orv::main_window
