// The account's road through the real window against the cloud double: a wrong password shows
// the cloud's refusal, the right one leads to the privacy consent and, once accepted, into the
// station; an account open on another board PC offers the take-over, which ends the session
// there and signs in here; signing out returns to the sign-in page and removes the stored
// session.
#include "support/station.h"

#include "preferences/preferences.h"

#include <QSignalSpy>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace fs = std::filesystem;

// The files under `folder` whose bytes contain `text`, by their path inside it.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    auto bytes = core::read_file(entry.path(), 64u << 20);
    if (bytes.ok() && bytes->find(text) != std::string::npos) found.push_back(fs::relative(entry.path(), folder).string());
  }
  return found;
}

class StationAccount : public StationTest {
 protected:
  std::unique_ptr<Station> start() {
    auto station = StationTest::start();
    // The service is up and found no stored session: the sign-in page waits for the user.
    EXPECT_TRUE(station->until([&] {
      return station->has("username_input") && !station->state().login_busy() &&
             station->state().login_message() == "Bitte anmelden";
    })) << station->state().login_message().toStdString();
    return station;
  }
  // Types the user name (unless the field still holds it) and the password into the form.
  static void fill_in(Station& station, const QString& password) {
    if (station.state().username_text() != "anna") station.type_into("username_input", "anna");
    station.type_into("password_input", password);
  }
  fs::path session_file() const { return data_.path() / "session.dpapi"; }
};

TEST_F(StationAccount, WrongPasswordThenRightOneThenConsentThenSignedIn) {
  auto station = start();
  RootState& s = station->state();

  fill_in(*station, "falsch");
  ASSERT_TRUE(station->click("sign_in_button"));
  EXPECT_TRUE(s.login_busy());
  ASSERT_TRUE(station->until([&] {
    return !s.login_busy() && s.login_message().contains("Benutzername oder Passwort falsch");
  })) << s.login_message().toStdString();
  EXPECT_EQ(s.login_message(), "Anmeldung: Benutzername oder Passwort falsch");
  EXPECT_EQ(station->text("login_status_line"), s.login_message());
  EXPECT_FALSE(s.signed_in());
  // Both typed texts stay after the refusal, in the window's own field only: the user corrects
  // one and signs in again.
  EXPECT_EQ(s.username_text(), "anna");
  EXPECT_EQ(s.password_text(), "falsch");
  EXPECT_EQ(station->text("password_input"), "falsch");
  EXPECT_TRUE(usable(named(station->window(), "sign_in_button")));
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_EQ(files_holding(data_.path(), "falsch"), std::vector<std::string>{});

  ASSERT_TRUE(station->click("password_input"));
  QTest::keyClick(&station->window().window(), Qt::Key_A, Qt::ControlModifier);
  type_keys(station->window(), "geheim");
  EXPECT_EQ(s.password_text(), "geheim");
  QTest::keyClick(&station->window().window(), Qt::Key_Return);
  // Signed in, the account has not accepted the privacy terms yet: the consent page. The
  // controller empties the password once the account is signed in.
  ASSERT_TRUE(station->until([&] { return s.signed_in() && station->has("consent_card"); }))
      << s.login_message().toStdString();
  EXPECT_EQ(s.password_text(), "");
  EXPECT_EQ(files_holding(data_.path(), "geheim"), std::vector<std::string>{});
  EXPECT_TRUE(s.consent_required());
  EXPECT_TRUE(fs::exists(session_file()));
  EXPECT_FALSE(usable(named(station->window(), "consent_accept_button")));
  ASSERT_TRUE(station->click("consent_share_card"));  // the voluntary sharing on
  ASSERT_TRUE(station->click("consent_terms_card"));
  ASSERT_TRUE(station->click("consent_accept_button"));
  ASSERT_TRUE(station->until([&] { return !station->has("consent_card") && !s.consent_required(); }));
  EXPECT_TRUE(s.share_calibration_samples());
  EXPECT_TRUE(station->has("main_frame"));

  // The acceptance and the choice are the account's stored preferences.
  ASSERT_TRUE(station->until([&] { return !s.busy(); }));
  auto prefs = preferences::load_preferences(data_.path(), "42");
  ASSERT_TRUE(prefs.ok()) << prefs.error().full();
  EXPECT_TRUE(preferences::legal_terms_accepted(*prefs)) << prefs->dump();
  EXPECT_TRUE(core::json::bool_or(*prefs, "share_calibration_samples", false)) << prefs->dump();

  // A new start of the program restores the session and asks no more.
  station.reset();
  station = StationTest::start();
  ASSERT_TRUE(station->until([&] { return station->state().signed_in() && station->has("main_frame"); }));
  settle(300);
  EXPECT_FALSE(station->state().consent_required());
  EXPECT_FALSE(station->has("consent_card"));
}

TEST_F(StationAccount, TakeOverAnAccountOpenElsewhere) {
  const std::string elsewhere = cloud_.double_server().open_session("anna", "another-board-pc");
  auto station = start();
  RootState& s = station->state();

  fill_in(*station, "geheim");
  ASSERT_TRUE(station->click("sign_in_button"));
  ASSERT_TRUE(station->until([&] { return station->has("takeover_button") && !s.login_busy(); }))
      << s.login_message().toStdString();
  EXPECT_FALSE(s.signed_in());
  EXPECT_EQ(s.login_message().toStdString(),
            "Orvane ist noch auf einem anderen Board-PC oder Gerät angemeldet. Du kannst die Sitzung dort "
            "beenden und dich hier anmelden.");
  // The session elsewhere is untouched so far.
  auto tokens = cloud_.double_server().live_tokens();
  EXPECT_NE(std::find(tokens.begin(), tokens.end(), elsewhere), tokens.end());

  // One click takes the session over with the credentials as typed: both stayed in the form.
  EXPECT_EQ(s.password_text(), "geheim");
  ASSERT_TRUE(usable(named(station->window(), "takeover_button")));
  ASSERT_TRUE(station->click("takeover_button"));
  EXPECT_TRUE(s.login_busy());
  EXPECT_FALSE(s.takeover_available());
  ASSERT_TRUE(station->until([&] { return s.signed_in() && station->has("consent_card"); }))
      << s.login_message().toStdString();
  EXPECT_EQ(s.password_text(), "");
  tokens = cloud_.double_server().live_tokens();
  EXPECT_EQ(std::find(tokens.begin(), tokens.end(), elsewhere), tokens.end()) << "the session there ended";
  EXPECT_EQ(tokens.size(), 1u);
  const auto logins = cloud_.double_server().requests_to("/api/login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_FALSE(core::json::bool_or(*core::json::parse(logins[0].body), "force_desktop_transfer", false));
  EXPECT_TRUE(core::json::bool_or(*core::json::parse(logins[1].body), "force_desktop_transfer", false));
  EXPECT_FALSE(station->has("takeover_button"));
}

// Signing out from the consent page, from the menu during the first set-up and from the
// settings of a set-up station each returns to the sign-in page and removes the stored session.
TEST_F(StationAccount, SignOutReturnsToTheSignInPage) {
  auto station = start();
  RootState& s = station->state();
  // Signs in; a fresh account meets the consent page, an account that accepted the main frame.
  auto sign_in = [&](bool consent) {
    fill_in(*station, "geheim");
    ASSERT_TRUE(station->click("sign_in_button"));
    ASSERT_TRUE(station->until([&] {
      return s.signed_in() && !s.busy() && (consent ? station->has("consent_card") : station->has("main_frame"));
    }));
    ASSERT_TRUE(fs::exists(session_file()));
    ASSERT_TRUE(station->until([&] { return s.session_stored(); }));
  };
  auto signed_out = [&](const char* how) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(station->until([&] { return !s.signed_in() && station->has("username_input"); }));
    EXPECT_FALSE(station->has("main_frame"));
    EXPECT_FALSE(station->has("consent_card"));
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_TRUE(station->until([&] { return s.login_message() == "Bitte anmelden" && !s.login_busy(); }))
        << s.login_message().toStdString();
    // The stored session is gone: nothing to check again, and the page does not say it stays.
    settle(600);  // a cloud status after the sign-out
    EXPECT_FALSE(s.session_stored());
    EXPECT_FALSE(station->has("session_recheck_button"));
    EXPECT_EQ(station->text("session_storage_hint"),
              "Nach der Anmeldung bleiben deine Sitzung und dein Setup auf diesem PC gespeichert.");
  };

  sign_in(true);
  ASSERT_TRUE(station->click("consent_logout_button"));
  signed_out("consent page");

  // Accepted: the first set-up begins; the menu signs out.
  sign_in(true);
  ASSERT_TRUE(station->click("consent_terms_card"));
  ASSERT_TRUE(station->click("consent_accept_button"));
  ASSERT_TRUE(station->until([&] { return station->has("main_frame") && !station->has("consent_card"); }));
  ASSERT_TRUE(station->until([&] { return s.setup_wizard_active(); }));
  ASSERT_TRUE(station->click("account_card_touch"));
  ASSERT_TRUE(station->until([&] { return station->has("menu_logout_entry"); }));
  ASSERT_TRUE(station->click("menu_logout_entry"));
  signed_out("menu");

  // A set-up station: the settings page signs out.
  seed_set_up_account(data_.path(), "42");
  sign_in(false);
  ASSERT_TRUE(station->until([&] { return !s.needs_setup() && !s.setup_wizard_active() && !s.busy(); }, std::chrono::seconds(10)))
      << "needs " << s.needs_setup() << " wizard " << s.setup_wizard_active() << " busy " << s.busy() << " page " << s.page();
  settle(300);
  ASSERT_FALSE(station->has("consent_card"));
  ASSERT_TRUE(station->click("nav_settings"));
  ASSERT_TRUE(station->until([&] { return station->has("sign_out_button"); }))
      << "page " << s.page() << " setup " << s.needs_setup();
  station->click_on_page("sign_out_button");
  signed_out("settings");
}

}  // namespace
}  // namespace orv::main_window
