// The help page of the running station: the live connection and camera lines come from the
// worker's polls, "Diagnose speichern" has the service write the diagnosis into the account's
// profile and offers its folder, which "Datei im Ordner zeigen" opens; the round reports'
// folder opens from its card.
#include "support/station.h"

#include "core/files.h"
#include "core/version.h"
#include "localization/localization.h"
#include "platform/open_external.h"
#include "support/scoped_env.h"

#include <cstdlib>
#include <fstream>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace fs = std::filesystem;

class StationHelp : public StationTest {
 protected:
  void SetUp() override { profile_ = seed_set_up_account(data_.path(), "42"); }
  fs::path profile_;
};

TEST_F(StationHelp, LiveLinesDiagnosisAndFolders) {
  auto station = start();
  RootState& s = station->state();
  sign_in(*station);
  open_page(*station, "nav_help", "help_page");

  // The live lines: the account's connection and the cameras of a stopped board.
  ASSERT_TRUE(station->until([&] { return !station->text("connection_detail_line").isEmpty(); }));
  EXPECT_EQ(station->text("connection_detail_line"), s.connection_detail());
  EXPECT_FALSE(station->text("connection_line").isEmpty());
  EXPECT_EQ(station->text("about_version").contains(core::kAppVersion), true) << station->text("about_version").toStdString();
  EXPECT_FALSE(station->has("diagnosis_file_row"));

  station->click_on_page("diagnosis_button");
  ASSERT_TRUE(station->until([&] { return station->has("diagnosis_file_row"); })) << s.play_note_text().toStdString();
  const fs::path folder = s.diagnostics_file().toStdString();
  EXPECT_EQ(folder.parent_path(), profile_ / "diagnostics");
  EXPECT_EQ(folder.filename().string().rfind("Orvane-dump-", 0), 0u) << folder;
  auto document = core::json::parse(core::read_file(folder / "diagnosis.json", 16u << 20).value());
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(core::json::member(*document, "schema"), 1) << document->dump().substr(0, 300);
  EXPECT_EQ(station->text("help_page_message"),
            "Diagnoseordner gespeichert: Messwerte, Bewegungsverlauf und aktuelle Kamerabilder. Fehlende Bilder sind je "
            "Kamera begründet.");

  station->click_on_page("diagnosis_file_row");
  ASSERT_TRUE(station->until([&] { return !station->launched().empty(); }));
  EXPECT_EQ(station->launched().back(), folder.string());

  ASSERT_TRUE(station->has("open_round_reports_button"));  // an account with an id
  station->click_on_page("open_round_reports_button");
  ASSERT_TRUE(station->until([&] { return station->launched().size() == 2; })) << s.play_note_text().toStdString();
  EXPECT_EQ(fs::path(station->launched().back()).parent_path(), profile_) << station->launched().back();
}

// Regression: "Rundenberichte öffnen" and "Jetzt spielen · Starten" showed nothing when no file
// manager or browser could open what they asked for (xdg-open found none and ended with status
// 3); only the log said why. The window says it, with the folder's path or the game's address to
// open by hand: under the round reports' button, and on the play page's note line. The desktop's
// opener is the program's own, started on an xdg-open of the test's that opens nothing.
TEST_F(StationHelp, WhatNothingOpenedIsNamedWithItsPathOrAddress) {
  const fs::path bin = data_.path() / "bin";
  fs::create_directories(bin);
  const fs::path opened = data_.path() / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\nexit 3\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  orv::testing::ScopedEnv searched("PATH", path.c_str());
  StationOptions options;
  options.launch = [](const std::string& target, const ui_controller::LaunchFailed& failed) {
    return platform::open_with_desktop(target, failed);
  };
  auto station = start(std::move(options));
  RootState& s = station->state();
  sign_in(*station);
  open_page(*station, "nav_help", "help_page");
  const auto line_shown = [&] {
    QQuickItem* line = item_named(station->window(), "round_reports_open_line");
    return line != nullptr && line->isVisible();
  };
  EXPECT_FALSE(line_shown());
  station->click_on_page("open_round_reports_button");
  ASSERT_TRUE(station->until(line_shown)) << s.play_note_text().toStdString();
  const std::string folder = core::read_file(opened, 4096).value();
  ASSERT_FALSE(folder.empty());
  const QString reports = QString::fromStdString(folder.substr(0, folder.find('\n')));
  EXPECT_EQ(fs::path(reports.toStdString()).parent_path(), profile_);
  EXPECT_EQ(station->text("round_reports_open_line"),
            "Kein Programm hat den Ordner geöffnet · von Hand öffnen: " + reports);
  station->window().language().select_language("en");
  EXPECT_EQ(station->text("round_reports_open_line"), "No program opened the folder · open it by hand: " + reports);
  station->window().language().select_language("de");

  open_page(*station, "nav_play", "play_page");
  ASSERT_TRUE(station->click("play_online_touch"));
  const QString address = QString::fromStdString(cloud_.setup().endpoint.https_url("/games/"));
  ASSERT_TRUE(station->until([&] { return station->has("play_page_note"); }));
  EXPECT_EQ(station->text("play_page_note"), "Kein Browser hat das Spiel geöffnet · von Hand öffnen: " + address);
  station->window().language().select_language("en");
  EXPECT_EQ(station->text("play_page_note"), "No browser opened the game · open it by hand: " + address);
  station->window().language().select_language("de");
  localization::set_ui_english(false);
  // Each was handed to xdg-open as it stands.
  EXPECT_EQ(core::read_file(opened, 4096).value(), folder + address.toStdString() + "\n");
}

// A stored session that the cloud could not confirm at the start stays; "Gespeicherte Sitzung
// erneut prüfen" signs in with it once the cloud answers.
TEST_F(StationHelp, SessionRecheckSignsInWithTheStoredSession) {
  {
    auto station = start();
    sign_in(*station);
  }
  ASSERT_TRUE(fs::exists(data_.path() / "session.dpapi"));
  cloud_.double_server().script("/api/heartbeat", cloud_double::CloudDouble::html_reply(503));
  auto station = start();
  RootState& s = station->state();
  ASSERT_TRUE(station->until([&] { return station->has("session_recheck_button") && !s.login_busy(); }));
  settle(500);
  ASSERT_FALSE(s.signed_in()) << s.login_message().toStdString();
  EXPECT_TRUE(fs::exists(data_.path() / "session.dpapi"));
  ASSERT_EQ(cloud_.double_server().requests_to("/api/heartbeat").size(), 1u);  // the start's restore, refused
  const std::size_t beats = cloud_.double_server().requests_to("/api/heartbeat").size();
  ASSERT_TRUE(station->click("session_recheck_button"));
  ASSERT_TRUE(station->until([&] { return s.signed_in() && station->has("main_frame"); }, std::chrono::seconds(120)))
      << s.login_message().toStdString();
  EXPECT_GT(cloud_.double_server().requests_to("/api/heartbeat").size(), beats);
}

}  // namespace
}  // namespace orv::main_window
