// The privacy consent page: its card and rows for the window size, what the check box, the
// calibration-picture switch and the buttons do, when "Zustimmen & weiter" works, and that the
// message bar lies over the page.
#include "localization/localization.h"
#include "screen_test_support.h"

#include <QSignalSpy>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

std::unique_ptr<MainWindow> consent_at(int width, int height) {
  return window_at(width, height, [](RootState& s) {
    s.write_signed_in(true);
    s.write_consent_required(true);
  });
}

TEST(ConsentPage, CardAndRowsFollowTheWindow) {
  struct Case {
    int width, height;
    QRectF card;
    bool fits;  // all rows inside the card
  };
  const Case cases[] = {
      {1280, 800, QRectF(260, 54 + 53, 760, 640), true},
      {700, 600, QRectF(24, 54 + 16, 652, 514), true},
      {700, 500, QRectF(24, 54 + 16, 652, 414), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    auto window = consent_at(c.width, c.height);
    ASSERT_TRUE(window);
    EXPECT_EQ(scene_rect(named(*window, "consent_page")), QRectF(0, 54, c.width, c.height - 54));
    const QRectF card = scene_rect(named(*window, "consent_card"));
    EXPECT_EQ(card, c.card);
    const double content = c.card.width() - 48;
    const QRectF title = scene_rect(named(*window, "consent_title"));
    EXPECT_EQ(title.topLeft(), QPointF(card.x() + 24, card.y() + 24));
    const QRectF summary = scene_rect(named(*window, "consent_summary_scroll"));
    EXPECT_EQ(summary.width(), content);
    EXPECT_GE(summary.height(), 50);
    EXPECT_EQ(scene_rect(named(*window, "consent_summary")).x(), card.x() + 24 + 8);
    EXPECT_EQ(scene_rect(named(*window, "consent_summary")).width(), content - 16);
    const QRectF links = scene_rect(named(*window, "consent_document_links"));
    EXPECT_EQ(links.y(), summary.bottom() + 12);
    EXPECT_EQ(links.height(), 36);
    EXPECT_EQ(scene_rect(named(*window, "consent_privacy_button")), QRectF(links.x(), links.y(), 220, 40));
    EXPECT_EQ(scene_rect(named(*window, "consent_terms_button")), QRectF(links.x() + 232, links.y(), 150, 40));
    EXPECT_EQ(scene_rect(named(*window, "consent_imprint_button")), QRectF(links.x() + 394, links.y(), 150, 40));
    const QRectF share = scene_rect(named(*window, "consent_share_card"));
    EXPECT_EQ(share.y(), links.bottom() + 12);
    const QRectF terms = scene_rect(named(*window, "consent_terms_card"));
    EXPECT_EQ(terms, QRectF(card.x() + 24, share.bottom() + 12, content, 48));
    const QRectF footer = scene_rect(named(*window, "consent_footer"));
    EXPECT_EQ(footer, QRectF(card.x() + 24, terms.bottom() + 12, content, 44));
    EXPECT_EQ(scene_rect(named(*window, "consent_logout_button")), QRectF(footer.x(), footer.y(), 150, 40));
    EXPECT_EQ(scene_rect(named(*window, "consent_accept_button")), QRectF(footer.right() - 220, footer.y(), 220, 40));
    if (c.fits) {
      // Only the summary stretches: the footer ends at the card's padding.
      EXPECT_EQ(footer.bottom(), card.bottom() - 24);
    } else {
      EXPECT_EQ(summary.height(), 50);
      EXPECT_GT(footer.bottom(), card.bottom() - 24);
    }
  }
}

TEST(ConsentPage, Colours) {
  auto window = consent_at(1280, 800);
  ASSERT_TRUE(window);
  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 270, 400)), "#111723");  // card, left of the rows
  EXPECT_EQ(hex(pixel(shot, 260, 400)), "#2a3548");  // its border
  EXPECT_EQ(hex(pixel(shot, 5, 5)), "#0b0f17");      // the title bar stays uncovered
  const QColor backdrop = named(*window, "consent_page")->property("color").value<QColor>();
  EXPECT_EQ(hex(backdrop), "#05070d");
  EXPECT_EQ(backdrop.alpha(), 0xf2);
  // Beside the card the window is dimmed almost to black.
  EXPECT_LT(pixel(shot, 100, 400).lightness(), 12);
  const QRectF terms = scene_rect(named(*window, "consent_terms_card"));
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(terms.right()) - 6, static_cast<int>(terms.center().y()))), "#141b28");
  const QRectF track = scene_rect(named(*window, "consent_share_card_track"));
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(track.right()) - 8, static_cast<int>(track.center().y()))), "#3a4456");
}

// "Zustimmen & weiter" works only while the box is ticked and no command runs, and sends the
// switch's state at that moment.
TEST(ConsentPage, AcceptOnlyWhenTickedAndNotBusy) {
  auto window = consent_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy accepted(&s, &RootState::accept_legal);
  QQuickItem* accept = named(*window, "consent_accept_button");
  EXPECT_FALSE(usable(accept));
  EXPECT_DOUBLE_EQ(accept->opacity(), 0.45);
  ASSERT_TRUE(click_item(*window, "consent_accept_button"));
  EXPECT_EQ(accepted.count(), 0);

  // A click on the card ticks the box; the mark appears; the button works at once.
  ASSERT_TRUE(click_item(*window, "consent_terms_card"));
  EXPECT_TRUE(s.consent_checked());
  EXPECT_NE(child_named(named(*window, "consent_terms_card"), "check_row_mark"), nullptr);
  EXPECT_TRUE(usable(accept));
  // Unticked and ticked again by keys on the focused card.
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_FALSE(s.consent_checked());
  EXPECT_EQ(child_named(named(*window, "consent_terms_card"), "check_row_mark"), nullptr);
  EXPECT_FALSE(usable(accept));
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Escape, QString()));
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_TRUE(s.consent_checked());

  s.write_busy(true);
  EXPECT_FALSE(usable(accept));
  ASSERT_TRUE(click_item(*window, "consent_accept_button"));
  EXPECT_EQ(accepted.count(), 0);
  s.write_busy(false);
  EXPECT_TRUE(usable(accept));
  ASSERT_TRUE(click_item(*window, "consent_accept_button"));
  ASSERT_EQ(accepted.count(), 1);
  EXPECT_FALSE(accepted.at(0).at(0).toBool());  // the switch never touched
  // Return on the focused button accepts too; while busy the key is not taken.
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_EQ(accepted.count(), 2);
  s.write_busy(true);
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(accepted.count(), 2);
}

TEST(ConsentPage, TheSwitchFlipsAndItsLastStateIsSent) {
  auto window = consent_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy accepted(&s, &RootState::accept_legal);
  s.write_consent_checked(true);
  QQuickItem* knob = named(*window, "consent_share_card_knob");
  QQuickItem* state_label = named(*window, "consent_share_card_state");
  EXPECT_EQ(state_label->property("text").toString(), "AUS");
  ASSERT_TRUE(click_item(*window, "consent_share_card"));  // on
  settle(300);
  EXPECT_TRUE(s.consent_share_calibration());
  EXPECT_EQ(knob->x(), 27);
  EXPECT_EQ(state_label->property("text").toString(), "AN");
  EXPECT_EQ(hex(state_label->property("color").value<QColor>()), "#3ddc97");
  const QRectF track = scene_rect(named(*window, "consent_share_card_track"));
  // The focused card's border is the focus colour, whatever the state.
  const QRectF card = scene_rect(named(*window, "consent_share_card"));
  QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(track.x()) + 4, static_cast<int>(track.center().y()))), "#2fb47c");
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(card.x()), static_cast<int>(card.center().y()))), "#3ec6ff");
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));  // off
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Escape, QString()));
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));  // on
  EXPECT_TRUE(s.consent_share_calibration());
  EXPECT_EQ(accepted.count(), 0);  // flipping raises nothing
  window->language().set_language(true);
  settle(50);
  EXPECT_EQ(state_label->property("text").toString(), "ON");
  window->language().set_language(false);
  ASSERT_TRUE(click_item(*window, "consent_accept_button"));
  ASSERT_EQ(accepted.count(), 1);
  EXPECT_TRUE(accepted.at(0).at(0).toBool());
  settle(300);
  EXPECT_EQ(knob->x(), 27);
}

TEST(ConsentPage, DocumentButtonsAndSignOut) {
  auto window = consent_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy opened(&s, &RootState::open_document);
  QSignalSpy logout(&s, &RootState::logout);
  for (const char* button : {"consent_privacy_button", "consent_terms_button", "consent_imprint_button"}) {
    ASSERT_TRUE(click_item(*window, button));
  }
  ASSERT_EQ(opened.count(), 3);
  EXPECT_EQ(opened.at(0).at(0).toString(), "datenschutz.html");
  EXPECT_EQ(opened.at(1).at(0).toString(), "agb.html");
  EXPECT_EQ(opened.at(2).at(0).toString(), "impressum.html");
  ASSERT_TRUE(click_item(*window, "consent_logout_button"));
  EXPECT_EQ(logout.count(), 1);
  // The page stays until the controller signs out.
  EXPECT_NE(item_named(*window, "consent_card"), nullptr);
  s.write_signed_in(false);
  settle(50);
  EXPECT_EQ(item_named(*window, "consent_card"), nullptr);
}

// Nothing beneath the page takes a click; the message bar lies over it and takes its own.
TEST(ConsentPage, BlocksTheFrameAndLiesUnderTheMessageBar) {
  auto window = consent_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy loads(&s, &RootState::load_saved_calibrations);
  click(*window, QPoint(100, 54 + 60 + 22));  // where "Einrichten" lies beneath
  EXPECT_EQ(s.page(), 0);
  EXPECT_EQ(loads.count(), 0);
  EXPECT_FALSE(s.consent_checked());

  s.write_message_text("Datenschutzhinweise bestätigt");
  settle(50);
  QQuickItem* bar = named(*window, "message_bar");
  const QRectF r = scene_rect(bar);
  ASSERT_TRUE(r.intersects(scene_rect(named(*window, "consent_card"))));
  // Inside both the bar and the card, the bar's fill shows.
  EXPECT_EQ(pixel_at(*window, static_cast<int>(r.x()) + 6, static_cast<int>(r.bottom()) - 6), "#10331f");
  ASSERT_TRUE(click_item(*window, "message_ok_button"));
  EXPECT_EQ(s.message_text(), "");
}

}  // namespace
}  // namespace orv::main_window
