// The quick calibration dialog on the stand-in library, the in-process service and the cloud
// double, while its snapshot waits for a still board that does not come (the runtime answers
// "WAIT_BOARD_STILL" to every look): the dialog says so, and "Schließen" closes it all the same.
#include "support/station.h"

#include "core/ids.h"

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace fs = std::filesystem;
using core::json::Json;

class QuickCalibrationClose : public StationTest {};

TEST_F(QuickCalibrationClose, TheDialogClosesWhileItWaitsForAStillBoard) {
  // Something moves in front of the board for good.
  std::ofstream(standin_.folder() / "standin.json", std::ios::trunc) << core::json::write_compact(
      Json{{"runtime", {{"quick_snapshot", Json::array({{{"reply", {{"status", "WAIT_BOARD_STILL"}, {"stable_steps", 0},
                                                                     {"hand", true}}},
                                                         {"times", -1}}})}}}});
  orv::testing::station_used_before(data_.path());
  ASSERT_NO_FATAL_FAILURE(orv::testing::write_reviewed_calibration(data_.path()));
  auto station = start();
  RootState& s = station->state();
  ASSERT_NO_FATAL_FAILURE(sign_in(*station));
  ASSERT_TRUE(station->until([&] { return station->has("board_button") && !s.config_path().isEmpty(); }));
  ASSERT_TRUE(station->click_when_ready("board_button"));
  ASSERT_TRUE(station->until([&] { return s.board_running() && !s.preview_only() && !s.busy(); }))
      << station->shown("camera_search_message_text");

  ASSERT_TRUE(station->click_when_ready("calibrate_button"));
  const QString moving = QString::fromUtf8("Vor dem Board bewegt sich etwas · Leerbilder erst, wenn das Board still ist");
  ASSERT_TRUE(station->until([&] { return s.quick_calibration_open() && s.calibration_message() == moving; }))
      << s.calibration_message().toStdString();
  // The station keeps looking: the snapshot is asked for again and again.
  const auto looks = [&] {
    int n = 0;
    for (const Json& call : standin_.calls()) n += call.value("command", "") == "quick_snapshot" ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(station->until([&] { return looks() >= 5; }));
  EXPECT_EQ(s.calibration_message(), moving);

  ASSERT_TRUE(station->click_when_ready("quick_close_button", std::chrono::seconds(20)))
      << "the close button stays dimmed while the snapshot waits";
  ASSERT_TRUE(station->until([&] { return !station->has("quick_calibration_dialog"); }));
  EXPECT_FALSE(s.quick_calibration_open());
  EXPECT_EQ(s.calibration_message(), "Schnellkalibrierung geschlossen. Gespeicherte Kalibrierung bleibt erhalten.");
  // It stops looking once closed, and the board runs on.
  const int closed_at = looks();
  ASSERT_TRUE(station->until([&] { return !s.busy(); }));
  settle(500);
  EXPECT_EQ(looks(), closed_at);
  EXPECT_TRUE(s.board_running());
  EXPECT_FALSE(s.preview_only());
}

}  // namespace
}  // namespace orv::main_window
