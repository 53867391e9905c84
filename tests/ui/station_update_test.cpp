// The update road of the running station against the cloud double's release: once signed in the
// offer shows as the dialog while the package downloads with its progress; "Jetzt installieren"
// covers the window with the installing notice, the service verifies the package, the stand-in
// installer starts from it and the window's event loop ends. A package changed after its
// download is refused with its text on the settings page, and the window stays.
#include "support/station.h"

#include "api_updates.h"
#include "support/scoped_env.h"
#include "support/standin_release.h"
#include "update_signing.h"

#include <QTimer>

#include <fstream>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace fs = std::filesystem;
using orv::testing::TempFolder;

class StationUpdate : public StationTest {
 protected:
  void SetUp() override {
    seed_set_up_account(data_.path(), "42");
    auto key = update_signing::generate();
    ASSERT_TRUE(key.ok());
    cloud_.double_server().set_update_release(orv::testing::standin_release(*key));
    fs::create_directories(executable_.parent_path());
    std::ofstream(root_ / "active-version.txt") << "0.55.174";
    options_.update_public_key = key->public_key;
    options_.update_executable = executable_;
  }
  fs::path package() const { return data_.path() / "updates" / "Orvane-Native-0.56.0-Setup.exe"; }

  fs::path root_ = data_.path() / "Kelmora";
  fs::path executable_ = root_ / "versions" / "0.55.174" / "orvane-native";
  fs::path installer_out_ = data_.path() / "installer-args.json";
  orv::testing::ScopedEnv installer_env_{"ORV_STANDIN_INSTALLER_OUT", installer_out_.c_str()};
  StationOptions options_;
};

TEST_F(StationUpdate, OfferDownloadsWithProgressAndInstallsFromTheDialog) {
  auto station = start(options_);
  RootState& s = station->state();
  QStringList statuses;
  QObject::connect(&s, &RootState::update_status_textChanged, &s, [&] { statuses << s.update_status_text(); });
  sign_in(*station);

  ASSERT_TRUE(station->until([&] { return station->has("update_panel"); }));
  EXPECT_EQ(station->text("update_title"), "Update 0.56.0 verfügbar");
  ASSERT_TRUE(station->until([&] { return s.update_downloaded(); })) << s.update_status_text().toStdString();
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const QString& t) {
    return t.startsWith("Update wird geladen · ") && t != "Update wird geladen · 0 %" && t != "Update wird geladen · 100 %";
  })) << statuses.join(" | ").toStdString();
  settle(50);
  EXPECT_EQ(station->text("update_body_text"),
            "Geladen und geprüft. Beende dein Spiel in Ruhe. Das Update wird erst installiert, wenn du auf Jetzt "
            "installieren klickst.");
  EXPECT_EQ(station->text("update_notes"), "Neu: Schnellere Erkennung");
  ASSERT_TRUE(station->until([&] { return usable(named(station->window(), "update_install_button")); }));
  EXPECT_TRUE(fs::exists(package()));

  // The installation ends the window's event loop, as closing the window does: the loop runs
  // from the click on (no event is processed before it, so its end cannot pass unseen).
  QQuickItem* install = named(station->window(), "update_install_button");
  ASSERT_NE(install, nullptr);
  testing::click(station->window(), centre_of(install));
  EXPECT_TRUE(station->has("installing_heading"));
  EXPECT_FALSE(station->has("update_panel"));
  bool timed_out = false;
  QTimer failsafe;
  failsafe.setSingleShot(true);
  QObject::connect(&failsafe, &QTimer::timeout, [&] {
    timed_out = true;
    QCoreApplication::quit();
  });
  failsafe.start(120'000);  // well inside the test's time-out, so that a stuck installation says so
  QCoreApplication::exec();
  ASSERT_FALSE(timed_out) << "the installation did not end the window's event loop in 120 s: "
                          << s.update_status_text().toStdString() << " / " << s.play_note_text().toStdString() << " / "
                          << s.engine_detail_text().toStdString() << " / " << statuses.join(" | ").toStdString()
                          << " installing " << s.update_installing() << " busy " << s.busy();
  ASSERT_TRUE(
      station->until([&] { return fs::exists(installer_out_) && TempFolder::read(installer_out_).size() > 2; }));
  EXPECT_EQ(core::json::parse(TempFolder::read(installer_out_)).value(),
            (core::json::Json{"/DIR=" + root_.string(), "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/ORVAUTOSTART=1"}));
  EXPECT_FALSE(s.board_running());
}

TEST_F(StationUpdate, APackageChangedAfterItsDownloadIsRefusedOnTheSettingsPage) {
  auto station = start(options_);
  RootState& s = station->state();
  sign_in(*station);
  ASSERT_TRUE(station->until([&] { return station->has("update_panel"); }));
  ASSERT_TRUE(station->click("update_keep_playing_button"));  // "Weiterspielen"
  EXPECT_FALSE(station->has("update_panel"));
  open_page(*station, "nav_settings", "install_update_button");
  ASSERT_TRUE(station->until([&] { return s.update_downloaded() && !s.update_busy(); }));
  ASSERT_TRUE(station->until([&] { return usable(named(station->window(), "install_update_button")); }));
  EXPECT_EQ(station->text("install_update_button"), "Jetzt installieren");
  {
    std::fstream file(package(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.put('X');
  }
  station->click_on_page("install_update_button");
  ASSERT_TRUE(station->until([&] { return !s.update_installing(); }));
  // The page's last line names the refusal.
  ASSERT_TRUE(station->until([&] { return s.play_note_text() == "Update-Datei geändert"; }))
      << s.play_note_text().toStdString();
  ASSERT_TRUE(station->until([&] { return station->text("settings_status_message") == "Update-Datei geändert"; }));
  EXPECT_FALSE(station->has("installing_heading"));
  EXPECT_FALSE(fs::exists(installer_out_));
  EXPECT_FALSE(station->worker_ended());

  // A check from the page is answered and the station goes on.
  const std::size_t checks = cloud_.double_server().requests_to("/api/updates/check").size();
  station->click_on_page("check_update_button");
  EXPECT_TRUE(cloud_.double_server().wait_for_requests("/api/updates/check", checks + 1, std::chrono::seconds(60)));
  ASSERT_TRUE(station->until([&] { return s.engine_detail_text() == "Update-Anfrage verarbeitet"; }));
  EXPECT_TRUE(s.signed_in());
}

}  // namespace
}  // namespace orv::main_window
