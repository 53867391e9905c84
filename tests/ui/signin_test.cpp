// The sign-in page: the card's place, size and rows at the widths and heights where they change,
// the brand panel, its colours; typing into the fields, when the sign-in button works and what
// it raises, Return in the fields, the pending state, the take-over button and the document
// links.
#include "localization/localization.h"
#include "screen_test_support.h"

#include <QSignalSpy>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// A fresh window shows the sign-in page; a returning user's, with a stored session to check again.
std::unique_ptr<MainWindow> login_at(int width, int height) {
  return window_at(width, height, [](RootState& s) { s.write_session_stored(true); });
}

// Clicks into a field's text input and types `text` as keys.
void type_into(MainWindow& window, const char* input, const QString& text) {
  ASSERT_TRUE(click_item(window, input)) << input;
  type_keys(window, text);
}

TEST(SignInPage, CardRowsAndPanelAtTheThresholds) {
  struct Case {
    int width, height;
    double card_x, card_y, card_height, inset;
    bool brand, tall;
  };
  const Case cases[] = {
      {1000, 650, 512, 20, 564, 32, true, true},
      {999, 650, 271.5, 20, 564, 32, false, true},
      {1000, 649, 512, 20, 563, 20, true, false},
      {1600, 900, 1112, 113, 620, 32, true, true},
      {1280, 480, 792, 20, 400, 20, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    auto window = login_at(c.width, c.height);
    ASSERT_TRUE(window);
    EXPECT_EQ(scene_rect(named(*window, "login_page")), QRectF(0, 54, c.width, c.height - 54));
    EXPECT_EQ(scene_rect(named(*window, "sign_in_card")), QRectF(c.card_x, 54 + c.card_y, 456, c.card_height));
    const double inner = 456 - 2 * c.inset;
    EXPECT_EQ(scene_rect(named(*window, "sign_in_column")).x(), c.card_x + c.inset);
    EXPECT_EQ(scene_rect(named(*window, "sign_in_column")).y(), 54 + c.card_y + c.inset);
    for (const char* field : {"username_field", "password_field"}) {
      const QRectF box = scene_rect(named(*window, field));
      EXPECT_EQ(box.size(), QSizeF(inner, 46)) << field;
      // The input 12 px in, as wide as the box less 24 and 46 high.
      const QRectF input = scene_rect(named(*window, field == std::string("username_field") ? "username_input" : "password_input"));
      EXPECT_EQ(input, QRectF(box.x() + 12, box.y() + 12, inner - 24, 46)) << field;
    }
    EXPECT_EQ(scene_rect(named(*window, "login_status_line")).size(), QSizeF(inner, 44));
    EXPECT_EQ(scene_rect(named(*window, "sign_in_button")).size(), QSizeF(inner, 40));
    EXPECT_EQ(scene_rect(named(*window, "session_recheck_button")).size(), QSizeF(inner, 40));
    EXPECT_EQ(scene_rect(named(*window, "document_links_row")).size(), QSizeF(inner, 18));
    // The rows follow one another at the card's spacing.
    const double gap = c.tall ? 18 : 8;
    const QRectF user = scene_rect(item_named(*window, "username_field"));
    const QRectF password = scene_rect(item_named(*window, "password_field"));
    EXPECT_EQ(password.y(), user.bottom() + gap);
    EXPECT_EQ(scene_rect(item_named(*window, "login_status_line")).y(), password.bottom() + gap);

    EXPECT_EQ(item_named(*window, "access_heading") != nullptr, c.tall);
    EXPECT_EQ(item_named(*window, "login_intro") != nullptr, c.tall);
    EXPECT_EQ(item_named(*window, "session_storage_hint") != nullptr, c.tall);
    if (c.tall) {
      const QRectF heading = scene_rect(item_named(*window, "access_heading"));
      EXPECT_EQ(heading, QRectF(c.card_x + c.inset, 54 + c.card_y + c.inset, inner, 24));
      EXPECT_EQ(scene_rect(item_named(*window, "welcome_heading")).y(), heading.bottom() + gap);
      EXPECT_EQ(scene_rect(item_named(*window, "session_storage_hint")).width(), 392);
    } else {
      // Without the heading the greeting opens the column.
      EXPECT_EQ(scene_rect(item_named(*window, "welcome_heading")).y(), 54 + c.card_y + c.inset);
    }
    QQuickItem* panel = item_named(*window, "brand_panel");
    EXPECT_EQ(panel != nullptr, c.brand);
    if (panel != nullptr) {
      // 32 px in, ending 16 px before the card, 620 high, centred below the title bar.
      EXPECT_EQ(scene_rect(panel), QRectF(32, 54 + (c.height - 54 - 620) / 2.0, c.width - 536, 620));
      EXPECT_EQ(scene_rect(panel).right() + 16, c.card_x);
    }
  }
}

TEST(SignInPage, BrandPanelElementsAtSixteenHundred) {
  auto window = login_at(1600, 900);
  ASSERT_TRUE(window);
  const QRectF panel = scene_rect(named(*window, "brand_panel"));
  EXPECT_EQ(panel, QRectF(32, 54 + 113, 1064, 620));
  EXPECT_EQ(scene_rect(named(*window, "brand_picture")), QRectF(32, panel.y() + 244, 1064, 300));
  EXPECT_EQ(scene_rect(named(*window, "brand_logo")), QRectF(32 + 26, panel.y() + 22, 94, 94));
  EXPECT_EQ(scene_rect(named(*window, "brand_tagline")).topLeft(), QPointF(32 + 30, panel.y() + 560));
  EXPECT_EQ(scene_rect(named(*window, "brand_tagline")).width(), 1004);
  EXPECT_EQ(scene_rect(named(*window, "brand_claim")), QRectF(32 + 30, panel.y() + 146, 1004, 90));
  EXPECT_EQ(named(*window, "brand_claim")->property("font").value<QFont>().family(), "Orbitron");
  EXPECT_EQ(scene_rect(named(*window, "brand_maker_word")).topLeft(), QPointF(32 + 136, panel.y() + 52));
  // The picture is drawn (not the panel's plain fill) in the middle of its box.
  const QImage shot = window->snapshot();
  EXPECT_NE(hex(pixel(shot, 32 + 532, static_cast<int>(panel.y()) + 394)), "#0d1520");
}

TEST(SignInPage, Colours) {
  auto window = login_at(1280, 800);
  ASSERT_TRUE(window);
  const QRectF card = scene_rect(named(*window, "sign_in_card"));
  ASSERT_EQ(card, QRectF(792, 117, 456, 620));
  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 800, 400)), "#141820");          // card fill, left of the column
  EXPECT_EQ(hex(pixel(shot, 792, 400)), "#2b3546");          // its border
  EXPECT_EQ(hex(pixel(shot, 791, 400)), "#0a0d14");          // the window beside it
  EXPECT_EQ(hex(pixel(shot, 40, 400)), "#0d1520");           // brand panel
  EXPECT_EQ(hex(pixel(shot, 32, 400)), "#243249");           // its border
  const QRectF user = scene_rect(named(*window, "username_field"));
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(user.right()) - 4, static_cast<int>(user.center().y()))), "#0c1420");
  EXPECT_EQ(hex(named(*window, "login_status_line")->property("color").value<QColor>()), "#69daff");
  EXPECT_EQ(hex(named(*window, "username_placeholder")->property("color").value<QColor>()), "#b8becd");
}

// Typed keys reach the root texts; the button is dimmed until both fields hold text; Return in
// the password field signs in, in the user name field it does nothing.
TEST(SignInPage, TypingEnablesSignInAndReturnInThePasswordSignsIn) {
  auto window = login_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy login(&s, &RootState::login);
  QQuickItem* button = named(*window, "sign_in_button");
  EXPECT_FALSE(usable(button));
  EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
  click(*window, centre_of(button));
  EXPECT_EQ(login.count(), 0);

  type_into(*window, "username_input", "anna");
  EXPECT_EQ(s.username_text(), "anna");
  EXPECT_EQ(item_named(*window, "username_placeholder"), nullptr);
  EXPECT_NE(item_named(*window, "password_placeholder"), nullptr);
  EXPECT_FALSE(usable(button));
  QTest::keyClick(&window->window(), Qt::Key_Return);  // in the user name field: nothing
  EXPECT_EQ(login.count(), 0);

  QTest::keyClick(&window->window(), Qt::Key_Tab);  // on to the password field
  type_keys(*window, "geh eim");
  EXPECT_EQ(s.password_text(), "geh eim");
  EXPECT_EQ(item_named(*window, "password_placeholder"), nullptr);
  // The field shows a mask, never the password.
  EXPECT_FALSE(named(*window, "password_input")->property("displayText").toString().contains("geh"));
  EXPECT_TRUE(usable(button));
  EXPECT_DOUBLE_EQ(button->opacity(), 1.0);

  QTest::keyClick(&window->window(), Qt::Key_Return);
  ASSERT_EQ(login.count(), 1);
  EXPECT_EQ(login.at(0).at(0).toString(), "anna");
  EXPECT_EQ(login.at(0).at(1).toString(), "geh eim");

  // The red button, once its colour animation has run.
  settle(300);
  const QRectF b = scene_rect(button);
  EXPECT_EQ(pixel_at(*window, static_cast<int>(b.x()) + 6, static_cast<int>(b.center().y())), "#e5484d");
  click(*window, centre_of(button));
  EXPECT_EQ(login.count(), 2);

  // Emptying a field disables the button again and brings the placeholder back.
  ASSERT_TRUE(click_item(*window, "username_input"));
  QTest::keyClick(&window->window(), Qt::Key_End);
  for (int i = 0; i < 4; ++i) QTest::keyClick(&window->window(), Qt::Key_Backspace);
  EXPECT_EQ(s.username_text(), "");
  EXPECT_NE(item_named(*window, "username_placeholder"), nullptr);
  EXPECT_FALSE(usable(button));
}

// Return in the password field signs in only with both fields filled.
TEST(SignInPage, ReturnInThePasswordNeedsBothFields) {
  auto window = login_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy login(&s, &RootState::login);
  type_into(*window, "password_input", "geheim");
  QTest::keyClick(&window->window(), Qt::Key_Return);
  EXPECT_EQ(login.count(), 0);
  s.write_username_text("anna");
  QTest::keyClick(&window->window(), Qt::Key_Return);
  EXPECT_EQ(login.count(), 1);
  s.write_password_text("");
  QTest::keyClick(&window->window(), Qt::Key_Return);
  EXPECT_EQ(login.count(), 1);
}

// Blanks count as text and reach the callback untouched; an empty field disables; the
// controller's writes show in the fields.
TEST(SignInPage, FieldsFollowTheRootTextsExactly) {
  auto window = login_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy login(&s, &RootState::login);
  s.write_username_text("   ");
  s.write_password_text("x");
  EXPECT_EQ(named(*window, "username_input")->property("text").toString(), "   ");
  EXPECT_EQ(item_named(*window, "username_placeholder"), nullptr);
  ASSERT_TRUE(click_item(*window, "sign_in_button"));
  ASSERT_EQ(login.count(), 1);
  EXPECT_EQ(login.at(0).at(0).toString(), "   ");
  // The controller empties the password after the sign-in: the field follows.
  s.write_password_text("");
  EXPECT_EQ(named(*window, "password_input")->property("text").toString(), "");
  EXPECT_NE(item_named(*window, "password_placeholder"), nullptr);
  EXPECT_FALSE(usable(named(*window, "sign_in_button")));
}

// While a sign-in or session check is pending nothing can be typed or pressed.
TEST(SignInPage, PendingCheckDisablesFieldsAndButtons) {
  auto window = login_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy login(&s, &RootState::login);
  QSignalSpy restore(&s, &RootState::restore_session);
  s.write_username_text("anna");
  s.write_password_text("geheim");
  ASSERT_TRUE(click_item(*window, "session_recheck_button"));
  EXPECT_EQ(restore.count(), 1);
  // Space on the focused button raises it once more.
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(restore.count(), 2);

  ASSERT_TRUE(click_item(*window, "password_input"));
  s.write_login_busy(true);
  QQuickItem* button = named(*window, "sign_in_button");
  EXPECT_EQ(button->property("text").toString(), "Sitzung wird geprüft …");
  // Regression: a sign-in with the typed password read "Sitzung wird geprüft …" too.
  s.write_login_by_password(true);
  EXPECT_EQ(button->property("text").toString(), "Anmeldung läuft …");
  EXPECT_FALSE(usable(button));
  EXPECT_FALSE(usable(named(*window, "session_recheck_button")));
  EXPECT_FALSE(usable(named(*window, "username_input")));
  EXPECT_FALSE(usable(named(*window, "password_input")));
  QTest::keyClick(&window->window(), Qt::Key_Return);
  type_keys(*window, "zz");
  click(*window, centre_of(button));
  ASSERT_TRUE(click_item(*window, "session_recheck_button"));
  EXPECT_EQ(s.password_text(), "geheim");
  EXPECT_EQ(login.count(), 0);
  EXPECT_EQ(restore.count(), 2);
  EXPECT_DOUBLE_EQ(named(*window, "session_recheck_button")->opacity(), 0.45);
}

TEST(SignInPage, TakeOverCardBetweenTheButtons) {
  for (const int height : {800, 649}) {
    SCOPED_TRACE(height);
    auto window = login_at(1280, height);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    QSignalSpy takeover(&s, &RootState::take_over_session);
    QSignalSpy login(&s, &RootState::login);
    EXPECT_EQ(item_named(*window, "takeover_button"), nullptr);
    s.write_takeover_available(true);
    s.write_login_message(
        "Orvane ist noch auf einem anderen Board-PC oder Gerät angemeldet. Du kannst die Sitzung "
        "dort beenden und dich hier anmelden.");
    settle(50);
    QQuickItem* card = named(*window, "takeover_button");
    ASSERT_NE(card, nullptr);
    const double inset = height >= 650 ? 32 : 20;
    const double gap = height >= 650 ? 18 : 8;
    const QRectF sign_in = scene_rect(named(*window, "sign_in_button"));
    const QRectF row = scene_rect(card);
    EXPECT_EQ(row.x(), 792 + inset);
    EXPECT_EQ(row.size(), QSizeF(456 - 2 * inset, 40));
    EXPECT_EQ(row.y(), sign_in.bottom() + gap);
    EXPECT_EQ(scene_rect(named(*window, "session_recheck_button")).y(), row.bottom() + gap);
    // The status line: amber and 60 high.
    QQuickItem* status = named(*window, "login_status_line");
    EXPECT_EQ(status->height(), 60);
    EXPECT_EQ(hex(status->property("color").value<QColor>()), "#f5b54a");

    // With a field empty the button is dimmed and deaf; typing enables it.
    EXPECT_FALSE(usable(card));
    EXPECT_DOUBLE_EQ(card->opacity(), 0.45);
    click(*window, centre_of(card));
    EXPECT_EQ(takeover.count(), 0);
    s.write_username_text("anna");
    type_into(*window, "password_input", "geheim");
    EXPECT_TRUE(usable(card));
    // The sign-in button is enabled but drawn as the secondary one; the take-over one is red.
    settle(300);
    EXPECT_FALSE(named(*window, "sign_in_button")->property("primary").toBool());
    EXPECT_TRUE(usable(named(*window, "sign_in_button")));
    const QImage shot = window->snapshot();
    EXPECT_EQ(hex(pixel(shot, static_cast<int>(sign_in.x()) + 6, static_cast<int>(sign_in.center().y()))), "#161e2d");
    EXPECT_EQ(hex(pixel(shot, static_cast<int>(row.x()) + 6, static_cast<int>(row.center().y()))), "#e5484d");

    click(*window, centre_of(card));
    ASSERT_EQ(takeover.count(), 1);
    EXPECT_EQ(takeover.at(0).at(0).toString(), "anna");
    EXPECT_EQ(takeover.at(0).at(1).toString(), "geheim");
    EXPECT_EQ(login.count(), 0);
    // Return on the focused button raises it again; pending disables it.
    EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
    EXPECT_EQ(takeover.count(), 2);
    s.write_login_busy(true);
    EXPECT_FALSE(usable(card));
    s.write_takeover_available(false);
    settle(50);
    EXPECT_EQ(item_named(*window, "takeover_button"), nullptr);
    EXPECT_EQ(named(*window, "login_status_line")->height(), 44);
  }
}

// Regression: after a sign-out the page still offered "Gespeicherte Sitzung erneut prüfen" and said
// that the session stays stored, while the sign-out had deleted it. The button is there only
// while a session is stored (the rows below move up into its place), and the hint says what is
// true: that the session stays stored, or, without one, that it will once the user signs in. Both
// languages, at a tall and a low window.
TEST(SignInPage, TheStoredSessionIsOfferedOnlyWhileThereIsOne) {
  for (const int height : {800, 649}) {
    SCOPED_TRACE(height);
    auto window = login_at(1280, height);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    const double gap = height >= 650 ? 18 : 8;
    const QRectF sign_in = scene_rect(named(*window, "sign_in_button"));
    ASSERT_NE(item_named(*window, "session_recheck_button"), nullptr);
    const QRectF recheck = scene_rect(named(*window, "session_recheck_button"));
    EXPECT_EQ(recheck.y(), sign_in.bottom() + gap);
    EXPECT_EQ(scene_rect(named(*window, "document_links_row")).y(), recheck.bottom() + gap);
    if (height >= 650) {
      EXPECT_EQ(text_of(*window, "session_storage_hint"), "Deine Sitzung und dein Setup bleiben auf diesem PC gespeichert.");
    }

    s.write_session_stored(false);  // the sign-out deleted it
    settle(50);
    EXPECT_EQ(item_named(*window, "session_recheck_button"), nullptr);
    // The links follow the sign-in button; the card shares the row's room out among its texts.
    EXPECT_EQ(scene_rect(named(*window, "document_links_row")).y(),
              scene_rect(named(*window, "sign_in_button")).bottom() + gap);
    if (height >= 650) {
      EXPECT_EQ(text_of(*window, "session_storage_hint"),
                "Nach der Anmeldung bleiben deine Sitzung und dein Setup auf diesem PC gespeichert.");
      window->language().set_language(true);
      settle(50);
      EXPECT_EQ(text_of(*window, "session_storage_hint"), "Once you sign in, your session and setup stay saved on this PC.");
      window->language().set_language(false);
    }
    // Every row stays inside the card.
    const QRectF card = scene_rect(named(*window, "sign_in_card"));
    EXPECT_LE(scene_rect(named(*window, "document_links_row")).bottom(), card.bottom());

    s.write_session_stored(true);
    settle(50);
    ASSERT_NE(item_named(*window, "session_recheck_button"), nullptr);
    EXPECT_EQ(scene_rect(named(*window, "session_recheck_button")), recheck);
  }
}

// Each link opens the document of its place in the row, in either language.
TEST(SignInPage, DocumentLinksOpenByPlace) {
  auto window = login_at(1280, 800);
  ASSERT_TRUE(window);
  QSignalSpy opened(&window->state(), &RootState::open_document);
  const QRectF row = scene_rect(named(*window, "document_links_row"));
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "en" : "de");
    window->language().set_language(english);
    settle(50);
    opened.clear();
    double left = 1e9, right = -1e9;
    for (const char* link : {"legal_link_0", "legal_link_1", "legal_link_2"}) {
      const QRectF r = scene_rect(named(*window, link));
      EXPECT_EQ(r.height(), 18);
      left = std::min(left, r.left());
      right = std::max(right, r.right());
      ASSERT_TRUE(click_item(*window, link));
    }
    ASSERT_EQ(opened.count(), 3);
    EXPECT_EQ(opened.at(0).at(0).toString(), "impressum.html");
    EXPECT_EQ(opened.at(1).at(0).toString(), "datenschutz.html");
    EXPECT_EQ(opened.at(2).at(0).toString(), "agb.html");
    // The group is centred in the row.
    EXPECT_NEAR(left - row.left(), row.right() - right, 1.0);
    EXPECT_EQ(named(*window, "legal_link_0")->property("text").toString(), english ? "Legal notice" : "Impressum");
  }
  window->language().set_language(false);
}

// The page's texts follow the language at once.
TEST(SignInPage, TextsFollowTheLanguage) {
  auto window = login_at(1280, 800);
  ASSERT_TRUE(window);
  window->language().set_language(true);
  settle(50);
  EXPECT_EQ(named(*window, "welcome_heading")->property("text").toString(), "Welcome back.");
  EXPECT_EQ(named(*window, "login_status_line")->property("text").toString(), "Not signed in");
  EXPECT_EQ(named(*window, "username_placeholder")->property("text").toString(), "Username or email");
  window->language().set_language(false);
}

// A low window scrolls the page by the wheel, never by dragging.
TEST(SignInPage, LowWindowScrollsByTheWheel) {
  auto window = login_at(1280, 480);
  ASSERT_TRUE(window);
  QQuickItem* scroll = named(*window, "login_scroll");
  EXPECT_EQ(scroll->property("contentHeight").toDouble(), 440);
  EXPECT_TRUE(scroll->property("scrollable").toBool());
  QTest::mousePress(&window->window(), Qt::LeftButton, {}, QPoint(100, 300));
  QTest::mouseMove(&window->window(), QPoint(100, 200));
  QTest::mouseRelease(&window->window(), Qt::LeftButton, {}, QPoint(100, 200));
  EXPECT_EQ(scroll->property("contentY").toDouble(), 0);
  QWheelEvent wheel(QPointF(600, 300), QPointF(600, 300), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&window->window(), &wheel);
  EXPECT_EQ(scroll->property("contentY").toDouble(), 14);  // 440 − 426: the end
}

}  // namespace
}  // namespace orv::main_window
