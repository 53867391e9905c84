// The legal page of the running station against the cloud double: the imprint arrives after its
// loading line; the documents open at the cloud's web site and the licences folder beside the
// program, whose components the page lists; the data export and the account deletion reach the
// cloud with the signed-in session and show its answer; the local data deletion removes this
// account's data on this PC, and only that, and signs out.
#include "support/station.h"

#include <fstream>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace fs = std::filesystem;

class StationLegal : public StationTest {
 protected:
  void SetUp() override { profile_ = seed_set_up_account(data_.path(), "42"); }
  fs::path profile_;
};

TEST_F(StationLegal, ImprintDocumentsAndLicences) {
  // The imprint takes a moment: the page shows its loading line first.
  auto reply = cloud_double::CloudDouble::json_reply(
      200, core::json::Json{{"legal_company_name", "Orvane Testbetrieb GmbH"}, {"legal_managing_director", "Erika Muster"}});
  reply.delay = std::chrono::milliseconds(1500);
  cloud_.double_server().script("/api/legal/info", reply);

  auto station = start();
  RootState& s = station->state();
  sign_in(*station);
  open_legal_page(*station);
  EXPECT_EQ(station->text("imprint_text"), "Angaben werden geladen …");
  ASSERT_TRUE(station->until([&] { return station->text("imprint_text") != "Angaben werden geladen …"; }));
  EXPECT_TRUE(station->text("imprint_text").contains("Orvane Testbetrieb GmbH")) << station->text("imprint_text").toStdString();
  EXPECT_TRUE(station->text("imprint_text").contains("Erika Muster"));
  EXPECT_EQ(cloud_.double_server().requests_to("/api/legal/info").size(), 1u);

  for (const char* button : {"imprint_button", "privacy_policy_button", "terms_button", "licenses_button"}) {
    station->click_on_page(button);
  }
  const std::string site = "https://localhost:" + std::to_string(cloud_.double_server().port());
  EXPECT_EQ(station->launched(), (std::vector<std::string>{site + "/impressum.html", site + "/datenschutz.html",
                                                           site + "/agb.html", std::string(ORV_PROGRAM_FOLDER) + "/licenses"}));

  // The open-source notice lists what the build put into the licences folder: the program's own
  // libraries among them.
  const QStringList rows = s.license_rows();
  ASSERT_FALSE(rows.isEmpty());
  for (const char* component : {"qt6-base ", "opencv ", "sqlite3 ", "Space Grotesk"}) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const QString& r) { return r.startsWith(component); }))
        << component << " in " << rows.join(" | ").toStdString();
  }
  QQuickItem* list = named(station->window(), "license_list");
  EXPECT_TRUE(list->isVisible());

  // Opening the page again through the help page fetches the imprint once more.
  open_page(*station, "nav_help", "help_page");
  ASSERT_TRUE(station->has("help_legal_button"));
  station->click_on_page("help_legal_button");
  ASSERT_TRUE(station->until([&] { return station->has("legal_page"); }));
  EXPECT_TRUE(cloud_.double_server().wait_for_requests("/api/legal/info", 2, std::chrono::seconds(30)));
}

TEST_F(StationLegal, DataExportAndAccountDeletionReachTheCloud) {
  // The export's answers as the double gives them, the first a moment late, so that the sending
  // line shows before the answer whatever the machine's speed.
  auto queued = cloud_double::CloudDouble::json_reply(200, core::json::Json{{"status", "queued"}});
  queued.delay = std::chrono::milliseconds(1500);
  cloud_.double_server().script("/api/dsgvo/request-export", queued);
  cloud_.double_server().script("/api/dsgvo/request-export",
                                cloud_double::CloudDouble::json_reply(409, core::json::Json{{"error", "Export läuft bereits"}}));
  auto station = start();
  RootState& s = station->state();
  sign_in(*station);
  open_legal_page(*station);
  const std::vector<std::string> tokens = cloud_.double_server().live_tokens();
  ASSERT_EQ(tokens.size(), 1u);

  station->click_on_page("data_export_button");
  EXPECT_EQ(station->text("legal_request_message"), "Anfrage wird gesendet …");
  ASSERT_TRUE(station->until([&] { return s.data_request_text() != "Anfrage wird gesendet …"; }));
  EXPECT_EQ(s.data_request_text().toStdString(),
            "Datenexport angefordert. Sobald er fertig ist, bekommst du eine Nachricht in deinem Orvane-Postfach "
            "(Web-Portal).");
  EXPECT_EQ(station->text("legal_request_message"), s.data_request_text());
  auto exports = cloud_.double_server().requests_to("/api/dsgvo/request-export");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].bearer(), tokens[0]);

  // Asked again while the first export runs: the cloud's notice.
  station->click_on_page("data_export_button");
  ASSERT_TRUE(station->until([&] { return s.data_request_text().startsWith("Es läuft bereits"); }))
      << s.data_request_text().toStdString();

  // The account deletion asks first; cancelling sends nothing.
  station->click_on_page("account_deletion_button");
  ASSERT_TRUE(station->until([&] { return station->has("account_deletion_dialog"); }));
  ASSERT_TRUE(station->click("confirm_cancel_button"));
  ASSERT_TRUE(station->until([&] { return !station->has("account_deletion_dialog"); }));
  settle(300);
  EXPECT_TRUE(cloud_.double_server().requests_to("/api/dsgvo/request-deletion").empty());

  station->click_on_page("account_deletion_button");
  ASSERT_TRUE(station->until([&] { return station->has("confirm_confirm_button"); }));
  ASSERT_TRUE(station->click("confirm_confirm_button"));
  ASSERT_TRUE(station->until([&] { return s.data_request_text().startsWith("Kontolöschung beantragt für den "); }))
      << s.data_request_text().toStdString();
  EXPECT_TRUE(s.data_request_text().endsWith(". Bis dahin kannst du sie im Web-Portal jederzeit zurücknehmen."));
  auto deletions = cloud_.double_server().requests_to("/api/dsgvo/request-deletion");
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0].bearer(), tokens[0]);
  EXPECT_TRUE(s.signed_in());  // a request, not a sign-out
}

TEST_F(StationLegal, LocalDataDeletionRemovesThisAccountsDataAndSignsOut) {
  // Another account's data on this PC, and this account's reports, diagnoses and caches.
  const fs::path other = seed_set_up_account(data_.path(), "7");
  std::ofstream(profile_ / "diagnostics" / "x.json") << "{}";
  fs::create_directories(profile_ / "round-reports" / "r1");
  fs::create_directories(profile_ / "cache" / "calibration-view");

  auto station = start();
  RootState& s = station->state();
  sign_in(*station);
  open_legal_page(*station);
  ASSERT_TRUE(fs::exists(data_.path() / "session.dpapi"));

  // Cancelled first: nothing goes.
  station->click_on_page("local_data_button");
  ASSERT_TRUE(station->until([&] { return station->has("local_data_delete_dialog"); }));
  ASSERT_TRUE(station->click("confirm_cancel_button"));
  ASSERT_TRUE(station->until([&] { return !station->has("local_data_delete_dialog"); }));
  settle(300);
  EXPECT_TRUE(fs::exists(profile_ / "preferences.json"));
  EXPECT_TRUE(s.signed_in());

  station->click_on_page("local_data_button");
  ASSERT_TRUE(station->until([&] { return station->has("confirm_confirm_button"); }));
  ASSERT_TRUE(station->click("confirm_confirm_button"));
  ASSERT_TRUE(station->until([&] { return !s.signed_in() && station->has("username_input"); }));
  ASSERT_TRUE(station->until([&] { return s.engine_detail_text() == "Lokale Daten gelöscht und abgemeldet"; }))
      << s.engine_detail_text().toStdString();
  EXPECT_FALSE(fs::exists(profile_)) << "calibrations, settings, reports, diagnoses and caches of the account";
  EXPECT_FALSE(fs::exists(data_.path() / "session.dpapi")) << "the sign-in";
  EXPECT_TRUE(fs::exists(other / "preferences.json")) << "another account's data stays";
  EXPECT_TRUE(fs::exists(data_.path() / "events.sqlite"));
  EXPECT_EQ(s.page(), 0);

  // The next start finds no session: the sign-in page waits.
  station.reset();
  station = start();
  ASSERT_TRUE(station->until([&] { return station->has("username_input") && !station->state().login_busy(); }));
  settle(500);
  EXPECT_FALSE(station->state().signed_in());
}

// Regression: a deletion that could not remove the stored sign-in was reported as "Lokale Daten
// gelöscht und abgemeldet". The sign-in page says what stayed on the PC, and keeps saying it
// until the next sign-in; the rest is deleted all the same.
TEST_F(StationLegal, AnIncompleteLocalDeletionSaysWhatStayed) {
  auto station = start();
  RootState& s = station->state();
  sign_in(*station);
  open_legal_page(*station);
  // Something that is no file stands where the stored sign-in is: it cannot be deleted.
  const fs::path session = data_.path() / "session.dpapi";
  fs::remove(session);
  fs::create_directories(session / "inside");

  station->click_on_page("local_data_button");
  ASSERT_TRUE(station->until([&] { return station->has("confirm_confirm_button"); }));
  ASSERT_TRUE(station->click("confirm_confirm_button"));
  ASSERT_TRUE(station->until([&] { return !s.signed_in() && station->has("username_input"); }));
  const QString expected = "Abgemeldet, aber die gespeicherte Anmeldung blieb auf diesem PC: " +
                           QString::fromStdString(session.string());
  ASSERT_TRUE(station->until([&] { return s.login_message() == expected; })) << s.login_message().toStdString();
  EXPECT_NE(s.engine_detail_text(), "Lokale Daten gelöscht und abgemeldet");
  EXPECT_FALSE(fs::exists(profile_)) << "the account's settings and calibrations are gone all the same";
  settle(1500);  // the cloud status keeps it
  EXPECT_EQ(s.login_message(), expected);
  EXPECT_EQ(station->text("login_status_line"), expected);
}

}  // namespace
}  // namespace orv::main_window
