// The settings page of the running station: each switch's click reaches the service, which stores
// it in the account's preferences; the window shows what was stored, also after the program
// starts again; a save the service refuses puts the switch back and says why.
#include "support/station.h"

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace fs = std::filesystem;

class StationSettings : public StationTest {
 protected:
  void SetUp() override { profile_ = seed_set_up_account(data_.path(), "42"); }

  // The switch's shown state.
  static bool shown_on(Station& station, const char* row) {
    QQuickItem* item = item_named(station.window(), row);
    EXPECT_NE(item, nullptr) << row;
    return item != nullptr && item->property("checked").toBool();
  }
  core::json::Json stored() const {
    auto prefs = preferences::load_preferences(data_.path(), "42");
    EXPECT_TRUE(prefs.ok());
    return prefs.ok() ? *prefs : core::json::Json::object();
  }

  fs::path profile_;
};

TEST_F(StationSettings, SwitchesReachTheServiceAndSurviveARestart) {
  auto station = start();
  RootState& s = station->state();
  sign_in(*station);
  open_page(*station, "nav_settings", "settings_page");
  ASSERT_TRUE(station->until([&] { return station->has("round_reports_row"); }));  // an account with an id

  // What the account's preferences hold: the defaults and the seeded start behaviour.
  EXPECT_FALSE(shown_on(*station, "autostart_row"));
  EXPECT_TRUE(shown_on(*station, "auto_realign_row"));
  EXPECT_FALSE(shown_on(*station, "share_calibration_row"));
  EXPECT_TRUE(shown_on(*station, "round_reports_row"));
  EXPECT_EQ(s.settle_ms(), 200);

  struct Click {
    const char* item;
    std::function<bool()> shown;  // the window shows the stored value
  };
  const Click clicks[] = {
      {"autostart_row", [&] { return shown_on(*station, "autostart_row"); }},
      {"fast_choice_button", [&] { return s.settle_ms() == 100; }},
      {"auto_realign_row", [&] { return !shown_on(*station, "auto_realign_row"); }},
      {"share_calibration_row", [&] { return shown_on(*station, "share_calibration_row"); }},
      {"round_reports_row", [&] { return !shown_on(*station, "round_reports_row"); }},
  };
  for (const Click& click : clicks) {
    SCOPED_TRACE(click.item);
    ASSERT_TRUE(station->until([&] { return !s.busy(); }));
    station->click_on_page(click.item);
    ASSERT_TRUE(station->until([&] { return click.shown() && !s.busy(); })) << s.engine_detail_text().toStdString();
  }
  EXPECT_EQ(s.play_note_text(), "");  // nothing failed

  const core::json::Json prefs = stored();
  EXPECT_EQ(prefs.value("auto_start", false), true) << prefs.dump();
  EXPECT_EQ(prefs.value("settle_ms", 0), 100) << prefs.dump();
  EXPECT_EQ(prefs.value("auto_realign", true), false) << prefs.dump();
  EXPECT_TRUE(preferences::calibration_sharing_enabled(prefs)) << prefs.dump();
  EXPECT_EQ(prefs.value("record_reports", true), false) << prefs.dump();

  // The program starts again: the stored session signs in and the page shows the stored values.
  station.reset();
  station = start();
  RootState& again = station->state();
  ASSERT_TRUE(station->until([&] { return again.signed_in() && station->has("main_frame") && !again.busy(); }));
  open_page(*station, "nav_settings", "round_reports_row");
  ASSERT_TRUE(station->until([&] { return again.settle_ms() == 100; }));
  EXPECT_TRUE(shown_on(*station, "autostart_row"));
  EXPECT_FALSE(shown_on(*station, "auto_realign_row"));
  EXPECT_TRUE(shown_on(*station, "share_calibration_row"));
  EXPECT_FALSE(shown_on(*station, "round_reports_row"));
  EXPECT_TRUE(named(station->window(), "fast_choice_button")->property("primary").toBool());
}

// A preferences file the service cannot replace: each save is refused, the switch shows the
// stored value again and the page's last line names the error.
TEST_F(StationSettings, ARefusedSaveFlipsTheSwitchBack) {
  auto station = start();
  RootState& s = station->state();
  sign_in(*station);
  open_page(*station, "nav_settings", "round_reports_row");
  ASSERT_TRUE(station->until([&] { return !s.busy(); }));
  // A folder where the file was: reading and replacing it fail.
  fs::remove(profile_ / "preferences.json");
  fs::create_directories(profile_ / "preferences.json" / "x");

  for (const char* row : {"auto_realign_row", "round_reports_row", "autostart_row"}) {
    SCOPED_TRACE(row);
    const bool before = shown_on(*station, row);
    const QString note = s.play_note_text();
    station->click_on_page(row);
    ASSERT_TRUE(station->until([&] { return !s.busy() && s.play_note_text() != note && !s.play_note_text().isEmpty(); }))
        << s.play_note_text().toStdString();
    settle(50);
    EXPECT_EQ(shown_on(*station, row), before);
    EXPECT_EQ(station->text("settings_status_message"), s.play_note_text());
    EXPECT_TRUE(s.play_note_text().contains("preferences.json")) << s.play_note_text().toStdString();
    s.write_play_note_text(QString());  // the next refusal shows afresh
  }
}

}  // namespace
}  // namespace orv::main_window
