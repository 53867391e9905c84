// The legal page: its five cards and their buttons, the imprint with its loading line, the
// document, licence and data-request buttons and what they raise or open, the two consents (what
// they raise, what they show, the correction state line between them), the request state line,
// the licences folder's list, a window too narrow for the document row, and the busy rest.
#include "localization/localization.h"
#include "page_test_support.h"

#include <QSignalSpy>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// Five cards, 14 px apart, at x 22 of the page area and 44 px narrower than it; the buttons at
// their fixed widths from the left of their rows; the loading line until the imprint arrives.
TEST(LegalPage, CardsButtonsAndTheImprint) {
  auto window = page_window(9, 1280, 2600);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* page = item_named(*window, "legal_page");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(scene_rect(page).topLeft(), QPointF(238, 54 + 22 + 52 + 14));
  double bottom = scene_rect(page).top() - 14;
  const QImage shot = window->snapshot();
  for (const char* name : {"legal_imprint_card", "legal_privacy_card", "legal_data_card", "legal_local_card",
                           "legal_licenses_card"}) {
    SCOPED_TRACE(name);
    const QRectF r = scene_rect(item_named(*window, name));
    EXPECT_EQ(r, QRectF(238, bottom + 14, 1004, r.height()));
    bottom = r.bottom();
    EXPECT_EQ(hex(pixel(shot, 238, static_cast<int>(r.center().y()))), "#222c3d");
    EXPECT_EQ(hex(pixel(shot, 241, static_cast<int>(r.center().y()))), "#111723");
  }
  struct Button {
    const char* name;
    double x, width;
  };
  for (const Button b : {Button{"imprint_button", 0, 200}, Button{"privacy_policy_button", 0, 260},
                         Button{"terms_button", 272, 220}, Button{"data_export_button", 0, 210},
                         Button{"account_deletion_button", 222, 230}, Button{"local_data_button", 0, 210},
                         Button{"licenses_button", 0, 200}}) {
    const QRectF r = scene_rect(item_named(*window, b.name));
    EXPECT_EQ(r.left(), 258 + b.x) << b.name;
    EXPECT_EQ(r.size(), QSizeF(b.width, 40)) << b.name;
  }
  // The two consents span the card's inner width; nothing between them while corrections are
  // not shared, and no request line.
  const QRectF first = scene_rect(item_named(*window, "correction_consent"));
  const QRectF second = scene_rect(item_named(*window, "calibration_consent"));
  EXPECT_EQ(first.left(), 258);
  EXPECT_EQ(first.width(), 964);
  EXPECT_EQ(second.top(), first.bottom() + 12);
  EXPECT_EQ(item_named(*window, "legal_info_message"), nullptr);
  EXPECT_EQ(item_named(*window, "legal_request_message"), nullptr);

  EXPECT_EQ(shown_text(*window, "imprint_text"), "Angaben werden geladen …");
  const double card = item_named(*window, "legal_imprint_card")->height();
  s.write_legal_info_text("Orvane GmbH\nZeile 2\nZeile 3");
  settle(20);
  EXPECT_EQ(shown_text(*window, "imprint_text"), "Orvane GmbH\nZeile 2\nZeile 3");
  EXPECT_GT(item_named(*window, "legal_imprint_card")->height(), card);
  s.write_legal_info_text("");
  settle(20);
  EXPECT_EQ(shown_text(*window, "imprint_text"), "Angaben werden geladen …");
}

// The document and licence buttons open their names; the export writes its state line, then
// asks; the deletions only open their confirmations. While a command runs the export and the
// deletions rest (the account deletion also for the administrator), the documents never.
TEST(LegalPage, ButtonsRaiseTheirActions) {
  struct Case {
    bool busy, admin;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.busy ? "busy" : "idle") + (c.admin ? " admin" : ""));
    auto window = page_window(9, 1280, 2600);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_busy(c.busy);
    s.write_admin_account(c.admin);
    settle(300);

    QSignalSpy documents(&s, &RootState::open_document);
    for (const char* name : {"imprint_button", "privacy_policy_button", "terms_button", "licenses_button"}) {
      click_on(*window, name);
    }
    ASSERT_EQ(documents.count(), 4);
    EXPECT_EQ(documents.at(0).at(0).toString(), "impressum.html");
    EXPECT_EQ(documents.at(1).at(0).toString(), "datenschutz.html");
    EXPECT_EQ(documents.at(2).at(0).toString(), "agb.html");
    EXPECT_EQ(documents.at(3).at(0).toString(), "licenses");

    QStringList status_at_request;
    QObject::connect(&s, &RootState::data_request, &s,
                     [&](const QString& kind) { status_at_request << kind + " | " + s.data_request_text(); });
    click_on(*window, "data_export_button");
    click_on(*window, "account_deletion_button");
    const bool account_dialog = s.account_deletion_dialog_open();
    s.write_account_deletion_dialog_open(false);  // the confirmation lies over the page
    click_on(*window, "local_data_button");
    if (c.busy) {
      EXPECT_TRUE(status_at_request.isEmpty());
      EXPECT_EQ(s.data_request_text(), "");
    } else {
      EXPECT_EQ(status_at_request, QStringList{"export | Anfrage wird gesendet …"});
    }
    EXPECT_EQ(account_dialog, !c.busy && !c.admin);
    EXPECT_EQ(s.local_data_dialog_open(), !c.busy);
    for (const char* name : {"data_export_button", "account_deletion_button", "local_data_button"}) {
      const bool rests = c.busy || (c.admin && std::string(name) == "account_deletion_button");
      EXPECT_DOUBLE_EQ(item_named(*window, name)->opacity(), rests ? 0.45 : 1.0) << name;
    }
  }
}

// A consent shows its root flag and raises its callback with the wished value, which the
// controller writes back once saved; sharing corrections puts their state line between the
// switches and moves the second one down by the line's height and a gap.
TEST(LegalPage, ConsentsAndTheCorrectionLine) {
  auto window = page_window(9, 1280, 2600);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy corrections(&s, &RootState::set_share_correction_samples);
  QSignalSpy calibration(&s, &RootState::set_share_calibration_samples);
  click_on(*window, "correction_consent");
  click_on(*window, "calibration_consent");
  ASSERT_EQ(corrections.count(), 1);
  ASSERT_EQ(calibration.count(), 1);
  EXPECT_TRUE(corrections.at(0).at(0).toBool());
  EXPECT_TRUE(calibration.at(0).at(0).toBool());
  EXPECT_FALSE(s.share_correction_samples());
  EXPECT_EQ(shown_text(*window, "correction_consent_state"), "AUS");
  EXPECT_EQ(shown_text(*window, "correction_consent_description"),
            "Keine automatische Übertragung von Korrekturbildern. Lokale Diagnose bleibt verfügbar.");

  const double second_top = scene_rect(item_named(*window, "calibration_consent")).top();
  s.write_share_correction_samples(true);
  s.write_correction_text("Noch keine Web-Korrektur empfangen");
  settle(300);
  QQuickItem* line = item_named(*window, "legal_info_message");
  ASSERT_NE(line, nullptr);
  const QRectF r = scene_rect(line);
  EXPECT_EQ(r.top(), scene_rect(item_named(*window, "correction_consent")).bottom() + 12);
  EXPECT_EQ(r.left(), 258);
  EXPECT_EQ(r.width(), 964);
  EXPECT_EQ(line->property("text").toString(), "Noch keine Web-Korrektur empfangen");
  EXPECT_EQ(colour_property(*window, "legal_info_message"), "#8ba7bd");
  EXPECT_EQ(scene_rect(item_named(*window, "calibration_consent")).top(), r.bottom() + 12);
  EXPECT_GT(r.bottom() + 12, second_top);
  EXPECT_EQ(shown_text(*window, "correction_consent_state"), "AN");
  EXPECT_EQ(item_named(*window, "correction_consent_knob")->x(), 27);

  // Now on: a click asks for off.
  click_on(*window, "correction_consent");
  ASSERT_EQ(corrections.count(), 2);
  EXPECT_FALSE(corrections.at(1).at(0).toBool());
  s.write_share_correction_samples(false);
  settle(300);
  EXPECT_EQ(item_named(*window, "legal_info_message"), nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "calibration_consent")).top(), second_top);

  s.write_busy(true);
  settle(300);
  EXPECT_DOUBLE_EQ(item_named(*window, "correction_consent")->opacity(), 0.55);
  click_on(*window, "calibration_consent");
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(calibration.count(), 1);
}

// The request state line follows the data buttons 12 px below, in #79efb6, while there is one.
TEST(LegalPage, RequestStateLine) {
  auto window = page_window(9, 1280, 2600);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  const double card = item_named(*window, "legal_data_card")->height();
  s.write_data_request_text("Datenexport angefordert");
  settle(50);
  QQuickItem* line = item_named(*window, "legal_request_message");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(scene_rect(line).top(), scene_rect(item_named(*window, "data_export_button")).bottom() + 12);
  EXPECT_EQ(colour_property(*window, "legal_request_message"), "#79efb6");
  EXPECT_EQ(item_named(*window, "legal_data_card")->height(), card + 12 + line->height());
  s.write_data_request_text("");
  settle(50);
  EXPECT_EQ(item_named(*window, "legal_request_message"), nullptr);
  EXPECT_EQ(item_named(*window, "legal_data_card")->height(), card);
}

// The licences card lists the folder's components under the notice, one a line.
TEST(LegalPage, LicenceList) {
  auto window = page_window(9, 1280, 2600);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  EXPECT_FALSE(item_named(*window, "license_list")->isVisible());
  const double card = item_named(*window, "legal_licenses_card")->height();
  s.write_license_rows({"qt6-base 6.4.2+dfsg-10 · LGPL-3 or GPL-2", "Orbitron · OFL-1.1"});
  settle(50);
  QQuickItem* list = item_named(*window, "license_list");
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->property("text").toString(), "qt6-base 6.4.2+dfsg-10 · LGPL-3 or GPL-2\nOrbitron · OFL-1.1");
  EXPECT_EQ(scene_rect(list).top(), scene_rect(item_named(*window, "open_source_notice")).bottom() + 12);
  EXPECT_EQ(scene_rect(item_named(*window, "licenses_button")).top(), scene_rect(list).bottom() + 12);
  EXPECT_EQ(item_named(*window, "legal_licenses_card")->height(), card + list->height() + 12);
}

// In a window too narrow for the document row the buttons keep their widths and places, the
// second reaching past the card's inner edge; the texts wrap and the cards grow.
TEST(LegalPage, NarrowWindowKeepsTheButtons) {
  auto window = page_window(9, 640, 2600);
  ASSERT_TRUE(window);
  QQuickItem* page = item_named(*window, "legal_page");
  EXPECT_EQ(page->width(), 640 - 72 - 16 - 44);
  const QRectF terms = scene_rect(item_named(*window, "terms_button"));
  EXPECT_EQ(terms.left(), 72 + 22 + 20 + 272);
  EXPECT_EQ(terms.width(), 220);
  EXPECT_GT(terms.right(), 72 + 22 + page->width() - 20);
  auto wide = page_window(9, 1280, 2600);
  EXPECT_GT(item_named(*window, "legal_privacy_card")->height(), item_named(*wide, "legal_privacy_card")->height());
}

// English: headings and the loading line from the catalogue.
TEST(LegalPage, EnglishTexts) {
  auto window = page_window(9, 1280, 2600);
  ASSERT_TRUE(window);
  window->language().select_language("en");
  settle(50);
  EXPECT_EQ(shown_text(*window, "imprint_text"), "Loading details …");
  EXPECT_EQ(shown_text(*window, "correction_consent_state"), "OFF");
  EXPECT_EQ(item_named(*window, "licenses_button")->property("shown").toString(), "Show licences");
  window->language().select_language("de");
  localization::set_ui_english(false);
}

}  // namespace
}  // namespace orv::main_window
