// The help page of the running station: the live connection and camera lines come from the
// worker's polls, "Diagnose speichern" has the service write the diagnosis into the account's
// profile and offers its folder, which "Datei im Ordner zeigen" opens; the round reports'
// folder opens from its card.
#include "support/station.h"

#include "core/version.h"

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
