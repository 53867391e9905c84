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

};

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
