// The settings page: its cards in one column on pages 4 and 6, the switches (what they show,
// what they raise, what a refused save shows), the throw confirmation, the round-report section,
// the update buttons in every update state, the account lines and sign-out, the status line of a
// failed command, and the English texts.
#include "localization/localization.h"
#include "page_test_support.h"

#include <QSignalSpy>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// Pages 4 and 6 show one page: the cards in the page column (x 22, 44 px narrower than the page
// area), 14 px apart, each a #111723 panel with a #222c3d border; switching between them keeps
// the page.
TEST(SettingsPage, CardsInOneColumnOnPagesFourAndSix) {
  auto window = page_window(4, 1280, 2000);
  ASSERT_TRUE(window);
  QQuickItem* page = item_named(*window, "settings_page");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(scene_rect(page).topLeft(), QPointF(216 + 22, 54 + 22 + 52 + 14));
  EXPECT_EQ(page->width(), 1280 - 216 - 16 - 44);
  const char* cards[] = {"settings_game_card", "settings_detection_card", "settings_privacy_card",
                         "settings_updates_card", "settings_account_card"};
  double bottom = scene_rect(page).top() - 14;
  const QImage shot = window->snapshot();
  for (const char* name : cards) {
    SCOPED_TRACE(name);
    const QRectF r = scene_rect(item_named(*window, name));
    EXPECT_EQ(r.top(), bottom + 14);
    EXPECT_EQ(r.left(), 238);
    EXPECT_EQ(r.width(), 1004);
    bottom = r.bottom();
    const int mid = static_cast<int>(r.center().y());
    EXPECT_EQ(hex(pixel(shot, 238, mid)), "#222c3d");
    EXPECT_EQ(hex(pixel(shot, 241, mid)), "#111723");
  }
  // Nothing follows the last card while no command failed.
  EXPECT_FALSE(item_named(*window, "slot_settings_status_message")->property("active").toBool());
  EXPECT_EQ(page->height(), bottom - scene_rect(page).top());

  window->state().write_page(6);
  settle(50);
  EXPECT_EQ(item_named(*window, "settings_page"), page);
  window->state().write_page(2);
  settle(50);
  EXPECT_EQ(item_named(*window, "settings_page"), nullptr);
}

// A switch shows the root's value: "AN", the green track with the knob at 27 and the on text, or
// "AUS", the grey track, the knob at 3 and the off text.
void expect_switch(MainWindow& window, const std::string& row, bool on, const char* description) {
  SCOPED_TRACE(row + (on ? " on" : " off"));
  EXPECT_EQ(shown_text(window, (row + "_state").c_str()), on ? "AN" : "AUS");
  EXPECT_EQ(colour_property(window, (row + "_state").c_str()), on ? "#3ddc97" : "#8a96a8");
  EXPECT_EQ(item_named(window, (row + "_knob").c_str())->x(), on ? 27 : 3);
  EXPECT_EQ(shown_text(window, (row + "_description").c_str()), QString::fromUtf8(description));
  const QRectF track = scene_rect(item_named(window, (row + "_track").c_str()));
  EXPECT_EQ(track.size(), QSizeF(52, 28));
  const QImage shot = window.snapshot();
  const int x = static_cast<int>(on ? track.left() + 8 : track.right() - 8);
  EXPECT_EQ(hex(pixel(shot, x, static_cast<int>(track.center().y()))), on ? "#2fb47c" : "#3a4456");
}

// Each switch raises its callback with the wished value. Only the automatic start is written at
// once (its callback carries the stored pair); the others keep showing the root's value until
// the controller writes the stored one back, so a refused save never shows as saved.
TEST(SettingsPage, SwitchesRaiseTheirCallbacksAndShowTheRootsValue) {
  auto window = page_window(4, 1280, 2000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_local_test(true);
  settle(50);

  QSignalSpy start(&s, &RootState::save_start_behaviour);
  expect_switch(*window, "autostart_row", true,
                "Das Board startet beim Öffnen der App von selbst, sobald die Web-Verbindung steht.");
  click_on(*window, "autostart_row");
  ASSERT_EQ(start.count(), 1);
  EXPECT_EQ(start.at(0), (QVariantList{false, true}));  // the new value and local_test unchanged
  EXPECT_FALSE(s.auto_start_board());
  settle(300);
  expect_switch(*window, "autostart_row", false,
                "Das Board startet erst, wenn du oben auf „Board starten“ drückst.");
  EXPECT_EQ(border_colour(*window, "autostart_row_box"), "#3ec6ff");  // focus

  // Return and Space toggle the focused switch once each; other keys pass on.
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_FALSE(key_accepted(*window, Qt::Key_A, "a"));
  ASSERT_EQ(start.count(), 3);
  EXPECT_EQ(start.at(1).at(0).toBool(), true);
  EXPECT_EQ(start.at(2).at(0).toBool(), false);

  QSignalSpy realign(&s, &RootState::set_auto_realign);
  click_on(*window, "auto_realign_row");
  ASSERT_EQ(realign.count(), 1);
  EXPECT_FALSE(realign.at(0).at(0).toBool());
  EXPECT_TRUE(s.auto_realign());  // not saved yet: still on
  settle(300);
  expect_switch(*window, "auto_realign_row", true,
                "Wird eine Kamera angestoßen, richtet die App sie selbst am Board neu aus und spielt weiter · "
                "keine Neukalibrierung nötig. Wirkt sofort.");
  s.write_auto_realign(false);  // the controller's write-back after the save
  settle(300);
  expect_switch(*window, "auto_realign_row", false,
                "Wird eine Kamera angestoßen, spielt die App mit der alten Kalibrierung weiter und zeigt nur "
                "einen Hinweis. Treffer können dann danebenliegen · dann Schnellkalibrierung drücken. Wirkt "
                "sofort.");

  QSignalSpy share(&s, &RootState::set_share_calibration_samples);
  click_on(*window, "share_calibration_row");
  click_on(*window, "share_calibration_row");
  ASSERT_EQ(share.count(), 2);
  EXPECT_TRUE(share.at(0).at(0).toBool());  // a refused save leaves the root off: both ask for on
  EXPECT_TRUE(share.at(1).at(0).toBool());
  settle(300);
  expect_switch(*window, "share_calibration_row", false,
                "Es werden keine Kalibrierbilder gesendet. Die Kalibrierung funktioniert genauso.");
}

// While a command runs the switches are dimmed to 55 %, take no clicks and let keys pass on, yet
// keep a focus they had.
TEST(SettingsPage, SwitchesRestWhileBusy) {
  auto window = page_window(4, 1280, 2000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy realign(&s, &RootState::set_auto_realign);
  click_on(*window, "auto_realign_row");
  ASSERT_EQ(realign.count(), 1);
  s.write_busy(true);
  settle(300);
  for (const char* row : {"autostart_row", "auto_realign_row", "share_calibration_row"}) {
    EXPECT_DOUBLE_EQ(item_named(*window, row)->opacity(), 0.55) << row;
  }
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Space, " "));
  click_on(*window, "auto_realign_row");
  click_on(*window, "autostart_row");
  EXPECT_EQ(realign.count(), 1);
  EXPECT_TRUE(s.auto_start_board());
  EXPECT_EQ(border_colour(*window, "auto_realign_row_box"), "#3ec6ff");
  // The hover light stays off.
  EXPECT_EQ(colour_property(*window, "autostart_row_box"), "#131a27");
  s.write_busy(false);
  settle(50);
  EXPECT_DOUBLE_EQ(item_named(*window, "auto_realign_row")->opacity(), 1.0);
}

// "Schnell" raises set_settle_time(100), "Sicher (empfohlen)" 200; the chosen one raises nothing.
// The filled circle, the red fill and the hint follow settle_ms as the controller writes it.
TEST(SettingsPage, ThrowConfirmationChoices) {
  auto window = page_window(4, 1280, 2000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy settle_time(&s, &RootState::set_settle_time);

  auto check_shown = [&](int ms) {
    SCOPED_TRACE(ms);
    settle(300);
    EXPECT_EQ(item_named(*window, "safe_choice_button")->property("shown").toString(), ms == 200 ? "● Sicher (empfohlen)" : "○ Sicher (empfohlen)");
    EXPECT_EQ(item_named(*window, "fast_choice_button")->property("shown").toString(), ms == 100 ? "● Schnell" : "○ Schnell");
    EXPECT_TRUE(shown_text(*window, "settle_hint").startsWith(ms == 200 ? "Sicher ist gewählt" : "Schnell ist gewählt"));
    const QImage shot = window->snapshot();
    for (const char* name : {"safe_choice_button", "fast_choice_button"}) {
      const QRectF r = scene_rect(item_named(*window, name));
      const bool chosen = (ms == 200) == (std::string(name) == "safe_choice_button") && (ms == 200 || ms == 100);
      EXPECT_EQ(hex(pixel(shot, static_cast<int>(r.left()) + 6, static_cast<int>(r.center().y()))),
                chosen ? "#e5484d" : "#161e2d")
          << name;
    }
  };
  check_shown(200);
  click_on(*window, "safe_choice_button");
  EXPECT_EQ(settle_time.count(), 0);
  click_on(*window, "fast_choice_button");
  ASSERT_EQ(settle_time.count(), 1);
  EXPECT_EQ(settle_time.at(0).at(0).toInt(), 100);
  EXPECT_EQ(s.settle_ms(), 200);  // the controller writes the stored value back
  QTest::mouseMove(&window->window(), QPoint(640, 20));
  check_shown(200);
  s.write_settle_ms(100);
  check_shown(100);
  click_on(*window, "safe_choice_button");
  ASSERT_EQ(settle_time.count(), 2);
  EXPECT_EQ(settle_time.at(1).at(0).toInt(), 200);
  // Another value selects neither and shows the second hint.
  QTest::mouseMove(&window->window(), QPoint(640, 20));
  s.write_settle_ms(150);
  check_shown(150);

  // The row: each its label's width (at least 110) plus half of what is left, 12 px apart.
  const QRectF safe = scene_rect(item_named(*window, "safe_choice_button"));
  const QRectF fast = scene_rect(item_named(*window, "fast_choice_button"));
  EXPECT_EQ(safe.left(), 258);
  EXPECT_EQ(fast.left(), safe.right() + 12);
  EXPECT_DOUBLE_EQ(fast.right(), 258 + 964);
  EXPECT_EQ(safe.height(), 40);

  s.write_busy(true);
  settle(300);
  EXPECT_DOUBLE_EQ(item_named(*window, "fast_choice_button")->opacity(), 0.45);
  click_on(*window, "fast_choice_button");
  EXPECT_EQ(settle_time.count(), 2);
}

// The round-report section stands between the re-alignment switch and the scaling note, 12 px
// from each, only for accounts with an account id; its switch writes record_reports at once.
TEST(SettingsPage, RoundReportSection) {
  auto window = page_window(4, 1280, 2000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  auto gap_below_realign = [&] {
    return scene_rect(item_named(*window, "scaling_note")).top() -
           scene_rect(item_named(*window, "auto_realign_row")).bottom();
  };
  EXPECT_EQ(item_named(*window, "round_reports_setting"), nullptr);
  EXPECT_EQ(gap_below_realign(), 12);

  s.write_record_reports(false);
  s.write_account_id_present(true);
  settle(300);
  QQuickItem* section = item_named(*window, "round_reports_setting");
  ASSERT_NE(section, nullptr);
  const QRectF r = scene_rect(section);
  EXPECT_EQ(r.top(), scene_rect(item_named(*window, "auto_realign_row")).bottom() + 12);
  EXPECT_EQ(scene_rect(item_named(*window, "scaling_note")).top(), r.bottom() + 12);
  EXPECT_EQ(r.left(), 258);
  EXPECT_EQ(r.width(), 964);
  EXPECT_EQ(scene_rect(item_named(*window, "round_reports_row")), QRectF(272, r.top() + 14 + item_named(*window, "round_reports_heading")->height() + 10, 936, item_named(*window, "round_reports_row")->height()));
  EXPECT_EQ(hex(pixel(window->snapshot(), 262, static_cast<int>(r.top()) + 20)), "#16202c");
  expect_switch(*window, "round_reports_row", false,
                "Es werden keine Rundenberichte gespeichert. Gilt ab dem nächsten Boardstart.");

  QSignalSpy record(&s, &RootState::set_record_reports);
  click_on(*window, "round_reports_row");
  ASSERT_EQ(record.count(), 1);
  EXPECT_TRUE(record.at(0).at(0).toBool());
  EXPECT_TRUE(s.record_reports());
  settle(300);
  QTest::mouseMove(&window->window(), QPoint(640, 20));
  expect_switch(*window, "round_reports_row", true,
                "Zu jedem Pfeil und jedem Status werden Kamerabilder und Messwerte lokal auf diesem PC gespeichert "
                "(Hilfe › Rundenberichte öffnen). Gilt ab dem nächsten Boardstart.");

  s.write_account_id_present(false);
  settle(50);
  EXPECT_EQ(item_named(*window, "round_reports_setting"), nullptr);
  EXPECT_EQ(gap_below_realign(), 12);
}

// The update buttons in each update state: the install button's text, whether it works and what
// it raises; "Jetzt prüfen" rests only while a check or download runs.
TEST(SettingsPage, UpdateButtons) {
  struct Case {
    bool available, downloaded, update_busy, busy;
    const char* text;
    bool install_enabled, check_enabled;
    const char* raises;  // nullptr: nothing
  };
  const Case cases[] = {
      {false, false, false, false, "Update laden", false, true, nullptr},
      {true, false, false, false, "Update laden", true, true, "download_update"},
      {true, false, true, false, "Update laden", false, false, nullptr},
      {true, false, false, true, "Update laden", false, true, nullptr},
      {true, true, false, false, "Jetzt installieren", true, true, "install_update"},
      {true, true, false, true, "Jetzt installieren", false, true, nullptr},  // not allowed while busy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.available ? " available" : "") + (c.update_busy ? " checking" : "") +
                 (c.busy ? " busy" : ""));
    auto window = page_window(4, 1280, 2000);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_update_available(c.available);
    s.write_update_dialog_dismissed(true);  // the offer's dialog would lie over the page
    s.write_update_downloaded(c.downloaded);
    s.write_update_busy(c.update_busy);
    s.write_busy(c.busy);
    settle(300);
    QQuickItem* install = item_named(*window, "install_update_button");
    QQuickItem* check = item_named(*window, "check_update_button");
    EXPECT_EQ(install->property("text").toString(), QString::fromUtf8(c.text));
    EXPECT_EQ(usable(install), c.install_enabled);
    EXPECT_EQ(usable(check), c.check_enabled);
    EXPECT_DOUBLE_EQ(install->opacity(), c.install_enabled ? 1.0 : 0.45);
    const QRectF r = scene_rect(install);
    EXPECT_TRUE(near_colour(pixel(window->snapshot(), static_cast<int>(r.left()) + 6, static_cast<int>(r.center().y())),
                            c.install_enabled ? QColor("#e5484d") : blended("#121823", 0.45, "#111723")));
    EXPECT_GE(r.width(), 110);
    EXPECT_EQ(r.left(), scene_rect(check).right() + 12);

    QSignalSpy download(&s, &RootState::download_update);
    QSignalSpy installing(&s, &RootState::install_update);
    QSignalSpy checking(&s, &RootState::check_for_update);
    click_on(*window, "check_update_button");
    click_on(*window, "install_update_button");  // an installation covers the window with its notice
    EXPECT_EQ(download.count(), c.raises != nullptr && std::string(c.raises) == "download_update" ? 1 : 0);
    EXPECT_EQ(installing.count(), c.raises != nullptr && std::string(c.raises) == "install_update" ? 1 : 0);
    EXPECT_EQ(checking.count(), c.check_enabled ? 1 : 0);
  }
}

// The account card: the signed-in line, the cloud line, the last delivery (or its stand-in) and
// the 160 px sign-out button, which rests while a command runs.
TEST(SettingsPage, AccountCardAndSignOut) {
  auto window = page_window(4, 1280, 2000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  EXPECT_EQ(shown_text(*window, "signed_in_line"), "Angemeldet als demo");
  EXPECT_EQ(shown_text(*window, "account_detail_text"), "Verbindung wird geprüft …");
  EXPECT_EQ(shown_text(*window, "delivery_line"), "Noch keine Übertragungsbestätigung in dieser Sitzung");
  s.write_last_delivery_text(" ");
  s.write_cloud_status_text("Bitte anmelden");
  settle(20);
  EXPECT_EQ(shown_text(*window, "delivery_line"), " ");
  EXPECT_EQ(shown_text(*window, "account_detail_text"), "Bitte anmelden");

  QQuickItem* sign_out = item_named(*window, "sign_out_button");
  EXPECT_EQ(sign_out->width(), 160);
  EXPECT_EQ(sign_out->height(), 40);
  QSignalSpy logout(&s, &RootState::logout);
  click_on(*window, "sign_out_button");
  EXPECT_EQ(logout.count(), 1);
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(logout.count(), 2);
  s.write_busy(true);
  settle(300);
  EXPECT_DOUBLE_EQ(sign_out->opacity(), 0.45);
  click_on(*window, "sign_out_button");
  EXPECT_EQ(logout.count(), 2);
}

// For the administrator, "Alles zurücksetzen …" beside sign-out opens the reset confirmation (and
// raises nothing itself); it rests while a command runs.
TEST(SettingsPage, ResetAllOpensTheConfirmation) {
  auto window = page_window(4, 1280, 2000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* button = item_named(*window, "reset_all_button");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isVisible());
  click(*window, centre_of(button));
  EXPECT_FALSE(s.reset_dialog_open());
  s.write_admin_account(true);
  settle(20);
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(scene_rect(button).left(), scene_rect(item_named(*window, "sign_out_button")).right() + 12);
  EXPECT_EQ(button->height(), 40);
  QSignalSpy reset(&s, &RootState::reset_all);
  s.write_busy(true);
  click_on(*window, "reset_all_button");
  EXPECT_FALSE(s.reset_dialog_open());
  s.write_busy(false);
  click_on(*window, "reset_all_button");
  EXPECT_TRUE(s.reset_dialog_open());
  settle(50);
  EXPECT_NE(item_named(*window, "reset_dialog"), nullptr);
  EXPECT_EQ(reset.count(), 0);
}

// The last failed command's note follows the account card 14 px below, in #ff949f, and goes
// without a gap when the note is emptied.
TEST(SettingsPage, StatusLineOfAFailedCommand) {
  auto window = page_window(4, 1280, 2000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* page = item_named(*window, "settings_page");
  const double height = page->height();
  s.write_play_note_text(" ");
  settle(50);
  QQuickItem* message = item_named(*window, "settings_status_message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(scene_rect(message).top(), scene_rect(item_named(*window, "settings_account_card")).bottom() + 14);
  EXPECT_EQ(scene_rect(message).width(), 1004);
  EXPECT_EQ(colour_property(*window, "settings_status_message"), "#ff949f");
  EXPECT_EQ(page->height(), height + 14 + message->height());
  s.write_play_note_text("");
  settle(50);
  EXPECT_EQ(item_named(*window, "settings_status_message"), nullptr);
  EXPECT_EQ(page->height(), height);
}

// Regression: at 1280 × 840 a refusal that came while the page stood at its end showed at the end
// of the page half below the fold, beside the bottom bar. A new note comes into view whole,
// wherever the page stood; the page keeps where it stands while the note does not change.
TEST(SettingsPage, ANewNoteComesIntoViewWhole) {
  for (const bool at_end : {true, false}) {
    SCOPED_TRACE(at_end ? "scrolled to the end" : "at the top");
    auto window = page_window(4, 1280, 840);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    QQuickItem* area = item_named(*window, "page_scroll");
    ASSERT_NE(area, nullptr);
    const double end = area->property("contentHeight").toDouble() - area->height();
    ASSERT_GT(end, 0) << "the page is taller than its area";
    area->setProperty("contentY", at_end ? end : 0.0);
    settle(20);
    s.write_play_note_text("Speichern fehlgeschlagen: Die Einstellungsdatei ist schreibgeschützt. Bitte die Rechte des "
                           "Datenordners prüfen und erneut versuchen.");
    settle(100);
    QQuickItem* message = item_named(*window, "settings_status_message");
    ASSERT_NE(message, nullptr);
    const QRectF shown = scene_rect(item_named(*window, "page_area"));
    const QRectF note = scene_rect(message);
    EXPECT_GE(note.top(), shown.top()) << note.top() << " above " << shown.top();
    EXPECT_LE(note.bottom(), shown.bottom()) << note.bottom() << " below " << shown.bottom();
    // Scrolled back up, the page stays there while the same note stands.
    area->setProperty("contentY", 0.0);
    settle(100);
    EXPECT_EQ(area->property("contentY").toDouble(), 0.0);
  }
}

// English: headings, switch words and choices from the catalogue; the signed-in line by pattern.
TEST(SettingsPage, EnglishTexts) {
  auto window = page_window(4, 1280, 2000);
  ASSERT_TRUE(window);
  window->language().select_language("en");
  settle(50);
  EXPECT_EQ(shown_text(*window, "signed_in_line"), "Signed in as demo");
  EXPECT_EQ(shown_text(*window, "autostart_row_state"), "ON");
  EXPECT_EQ(shown_text(*window, "share_calibration_row_state"), "OFF");
  EXPECT_EQ(item_named(*window, "safe_choice_button")->property("shown").toString(), "● Reliable (recommended)");
  EXPECT_EQ(item_named(*window, "fast_choice_button")->property("shown").toString(), "○ Fast");
  EXPECT_EQ(shown_text(*window, "delivery_line"), "No delivery confirmation in this session yet");
  window->state().write_user_name("");
  settle(20);
  EXPECT_EQ(shown_text(*window, "signed_in_line"), "Signed in as ");
  window->language().select_language("de");
  localization::set_ui_english(false);
}

}  // namespace
}  // namespace orv::main_window
