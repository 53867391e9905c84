// The English window on the stand-in library, the in-process service and the cloud double: what
// reaches it from outside the window's own texts (the cloud's refusal of a sign-in, the
// refusal of an imported file, a damaged file at start, the library's answer to a calibration of
// the quick calibration's retry) is English and in plain words: no German word, no parser's or
// database's internals.
#include "support/station.h"

#include "localization/localization.h"
#include "preferences/preferences.h"

#include <cctype>
#include <set>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace cmd = ui_controller::command;
namespace fs = std::filesystem;

// What a text shown in the English window holds that it must not: German words or letters, and
// the messages of the JSON reader, SQLite and the file layer.
std::vector<std::string> faults_of(const QString& shown) {
  static const std::set<std::string> kGerman = {
      "der",     "die",     "das",      "und",      "nicht",     "bitte",       "oder",   "ist",
      "wird",    "kamera",  "anmeldung", "sitzung", "datei",     "einmal",      "unsicher", "klicken",
      "passwort", "falsch", "benutzername", "gesperrt", "zuerst", "speichern",   "fehlt",  "auf",
      "mit",     "von",     "abgemeldet", "beschädigt", "übernommen", "einstellungsdatei", "kalibrierung"};
  static const char* const kInternals[] = {"json.exception", "parse error", "syntax error", "last read",
                                           "no such column", "no such table", "file too large", "SQLITE_",
                                           "what():"};
  std::vector<std::string> faults;
  const std::string text = shown.toStdString();
  for (const QChar c : shown) {
    if (QString("äöüÄÖÜß").contains(c)) {
      faults.push_back("German letter in \"" + text + "\"");
      break;
    }
  }
  std::string word;
  auto end_word = [&] {
    if (kGerman.count(word) != 0) faults.push_back("German word \"" + word + "\" in \"" + text + "\"");
    word.clear();
  };
  for (const QChar c : shown.toLower()) {
    if (c.isLetter()) {
      word += QString(c).toStdString();
    } else {
      end_word();
    }
  }
  end_word();
  for (const char* internal : kInternals) {
    if (text.find(internal) != std::string::npos) faults.push_back(std::string(internal) + " in \"" + text + "\"");
  }
  return faults;
}

class EnglishWindow : public StationTest {
 protected:
  void TearDown() override { localization::set_ui_english(false); }

  // The station with its window in English, as a start in an English environment sets it.
  std::unique_ptr<Station> start_english() {
    auto station = start();
    station->window().language().set_language(true);
    localization::set_ui_english(true);
    return station;
  }
  // Shows the calibration import page as "Kalibrierung importieren" opens it.
  static void open_import_page(Station& station) {
    station.state().write_page(5);
    station.state().write_calibration_import_open(true);
    ASSERT_TRUE(station.until([&] { return station.has("import_file_button"); })) << station.state().page();
  }
  fs::path profile() const { return *preferences::profile_dir(data_.path(), orv::testing::kAccount); }
};

TEST_F(EnglishWindow, ARefusedSignInAndARefusedImportSayWhatIsWrong) {
  seed_set_up_account(data_.path(), orv::testing::kAccount);
  auto station = start_english();
  RootState& s = station->state();
  ASSERT_TRUE(station->until([&] { return station->has("username_input") && !s.login_busy(); }));

  // A wrong password: the program's own text, not the cloud's German words.
  station->type_into("username_input", "anna");
  station->type_into("password_input", "falsch");
  ASSERT_TRUE(station->click("sign_in_button"));
  ASSERT_TRUE(station->until([&] { return !s.login_busy() && s.login_message() != "Bitte anmelden"; }))
      << s.login_message().toStdString();
  EXPECT_EQ(station->text("login_status_line"), "Sign-in: Wrong user name or password");
  EXPECT_EQ(faults_of(station->text("login_status_line")), std::vector<std::string>{});

  ASSERT_TRUE(station->click("password_input"));
  QTest::keyClick(&station->window().window(), Qt::Key_A, Qt::ControlModifier);
  type_keys(station->window(), "geheim");
  QTest::keyClick(&station->window().window(), Qt::Key_Return);
  ASSERT_TRUE(station->until([&] { return s.signed_in() && station->has("main_frame") && !s.busy(); }))
      << s.login_message().toStdString();

  // A file that is no calibration: the refusal shows on the import page itself, at once.
  open_import_page(*station);
  const QString hint = station->text("import_path_hint");
  const fs::path chosen = data_.path() / "notes.json";
  std::ofstream(chosen) << "no calibration";
  s.write_import_path(QString::fromStdString(chosen.string()));
  ASSERT_TRUE(station->click("import_file_button"));
  ASSERT_TRUE(station->until([&] { return station->text("import_path_hint") != hint && !s.busy(); }))
      << s.calibration_message().toStdString();
  EXPECT_EQ(station->text("import_path_hint"),
            "The chosen file is not a calibration file. Please choose the profile file of the earlier Orvane app.");
  EXPECT_EQ(faults_of(station->text("import_path_hint")), std::vector<std::string>{});
  EXPECT_TRUE(station->has("calibration_import_page"));
  EXPECT_FALSE(s.calibration_imported());
}

// A damaged journal stops the service at start; a damaged or oversized preferences.json refuses
// what the signed-in account reads from it.
TEST_F(EnglishWindow, ADamagedFileAtStartSaysWhichFileAndWhatToDo) {
  {
    std::ofstream(data_.path() / "events.sqlite") << std::string(8192, 'x');
    auto station = start_english();
    RootState& s = station->state();
    ASSERT_TRUE(station->until([&] { return s.login_message().contains("events.sqlite"); }))
        << s.login_message().toStdString();
    const QString shown = station->text("login_status_line");
    EXPECT_TRUE(shown.startsWith("The service could not be started: The event journal ")) << shown.toStdString();
    EXPECT_EQ(faults_of(shown), std::vector<std::string>{});
  }
  fs::remove(data_.path() / "events.sqlite");

  ASSERT_TRUE(preferences::accept_legal(data_.path(), orv::testing::kAccount, false).ok());
  const fs::path file = profile() / "preferences.json";
  const std::string damaged = "{\"legal_accepted_version\": \"2026-10-01\", broken";
  std::ofstream(file, std::ios::trunc) << damaged;
  auto station = start_english();
  RootState& s = station->state();
  ASSERT_TRUE(station->sign_in()) << s.login_message().toStdString();
  ASSERT_TRUE(station->until([&] {
    return station->text("play_page_note").contains("preferences.json") && !s.busy();
  })) << s.play_note_text().toStdString();
  const QString shown = station->text("play_page_note");
  EXPECT_TRUE(shown.startsWith("The settings file preferences.json is damaged")) << shown.toStdString();
  EXPECT_EQ(faults_of(shown), std::vector<std::string>{});
  // Too large to be read: the same in plain words, not "file too large: <path>".
  station.reset();
  std::ofstream(file, std::ios::trunc) << "{}";
  fs::resize_file(file, preferences::kMaxPreferencesBytes + 1);
  station = start_english();
  RootState& again = station->state();
  ASSERT_TRUE(station->sign_in()) << again.login_message().toStdString();
  ASSERT_TRUE(station->until([&] {
    return station->text("play_page_note").contains("preferences.json") && !again.busy();
  })) << again.play_note_text().toStdString();
  EXPECT_TRUE(station->text("play_page_note").startsWith("The settings file preferences.json cannot be read"))
      << station->text("play_page_note").toStdString();
  EXPECT_EQ(faults_of(station->text("play_page_note")), std::vector<std::string>{});
}

// "Erneut kalibrieren" calibrates the three cameras again; the library's refusal of camera 3 shows
// in the dialog's status line in English.
TEST_F(EnglishWindow, TheLibrarysRefusalInTheQuickCalibrationIsEnglish) {
  std::ofstream(standin_.folder() / "standin.json", std::ios::trunc) << core::json::write_compact(core::json::Json{
      {"runtime",
       {{"calibrate",
         {{{"reply",
            {{"camera", 2},
             {"calibration",
              {{"accepted", false},
               {"orientation_required", true},
               {"rejection", "20 unsicher: einmal auf das 20er-Feld klicken"}}}}}}}}}}});
  seed_set_up_account(data_.path(), orv::testing::kAccount);
  auto station = start_english();
  RootState& s = station->state();
  sign_in(*station);
  s.write_quick_calibration_open(true);
  ASSERT_TRUE(station->until([&] { return station->has("quick_status_line"); }));
  ASSERT_TRUE(station->send(cmd::CalibrateCamera{2}));
  ASSERT_TRUE(station->until([&] { return s.calibration_message().startsWith("Kamera 3") && !s.busy(); }))
      << s.calibration_message().toStdString();
  const QString shown = station->text("quick_status_line");
  EXPECT_EQ(shown.toStdString(), "Camera 3: 20 uncertain: click the 20 segment once");
  EXPECT_EQ(faults_of(shown), std::vector<std::string>{});
}

}  // namespace
}  // namespace orv::main_window
