// The update offer and the installing notice: the card's place and rows for the window size, the
// four states of the right button and what each click raises, the notes line and the scrolling
// body, and that neither lets a click through to the window beneath.
#include "localization/localization.h"
#include "screen_test_support.h"

#include <QSignalSpy>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// A signed-in window at W × H with version 0.55.33 offered.
std::unique_ptr<MainWindow> offer_at(int width, int height) {
  return window_at(width, height, [](RootState& s) {
    s.write_signed_in(true);
    s.write_update_available(true);
    s.write_update_version("0.55.33");
  });
}

TEST(UpdateDialog, PanelAndRowsFollowTheWindow) {
  struct Case {
    int width, height;
    QRectF panel;
  };
  for (const Case& c : {Case{1280, 800, QRectF(330, 185, 620, 430)}, Case{640, 480, QRectF(12, 25, 616, 430)}}) {
    SCOPED_TRACE(c.width);
    auto window = offer_at(c.width, c.height);
    ASSERT_TRUE(window);
    const QRectF panel = scene_rect(named(*window, "update_panel"));
    EXPECT_EQ(panel, c.panel);
    const double inner = panel.width() - 48;
    const QRectF title = scene_rect(named(*window, "update_title"));
    EXPECT_EQ(title.topLeft(), QPointF(panel.x() + 24, panel.y() + 24));
    EXPECT_EQ(title.width(), inner);
    EXPECT_EQ(named(*window, "update_title")->property("text").toString(), "Update 0.55.33 verfügbar");
    const QRectF row = scene_rect(named(*window, "update_button_row"));
    EXPECT_EQ(row, QRectF(panel.x() + 24, panel.bottom() - 24 - 56, inner, 56));
    const QRectF body = scene_rect(named(*window, "update_body"));
    EXPECT_EQ(body.y(), title.y() + named(*window, "update_title")->property("implicitHeight").toDouble() + 12);
    EXPECT_EQ(body.bottom() + 12, row.y());
    EXPECT_EQ(body.width(), inner);
    // The two buttons share the row: 14 apart, at least 110 each, filling it.
    const QRectF keep = scene_rect(named(*window, "update_keep_playing_button"));
    const QRectF install = scene_rect(named(*window, "update_install_button"));
    EXPECT_EQ(keep.topLeft(), row.topLeft());
    EXPECT_EQ(keep.height(), 40);
    EXPECT_EQ(install.height(), 40);
    EXPECT_EQ(install.x(), keep.right() + 14);
    EXPECT_EQ(install.right(), row.right());
    EXPECT_GE(keep.width(), 110);
    EXPECT_GE(install.width(), 110);

    const QImage shot = window->snapshot();
    EXPECT_EQ(hex(pixel(shot, static_cast<int>(panel.x()), static_cast<int>(panel.center().y()))), "#69daff");
    EXPECT_EQ(hex(pixel(shot, static_cast<int>(panel.x()) + 1, static_cast<int>(panel.center().y()))), "#69daff");
    EXPECT_EQ(hex(pixel(shot, static_cast<int>(panel.x()) + 10, static_cast<int>(panel.center().y()))), "#111723");
    // The title bar is dimmed too: the dialog lies over it.
    EXPECT_NE(hex(pixel(shot, 5, 5)), "#0b0f17");
  }
  // A window lower than 454 and narrower than 644 leaves 12 px around the card.
  auto window = offer_at(1280, 800);
  ASSERT_TRUE(window);
  window->state().set_window_size(500, 400);
  settle(50);
  EXPECT_EQ(scene_rect(named(*window, "update_panel")), QRectF(12, 12, 476, 376));
}

// The right button in the four states: its label, whether it works and what it raises.
TEST(UpdateDialog, RightButtonByState) {
  struct Case {
    const char* name;
    bool downloaded, busy, dart_in_round;
    const char* label;
    bool enabled, hint, downloaded_text;
  };
  const Case cases[] = {
      {"downloading", false, true, false, "Wird geladen …", false, false, false},
      {"not downloaded", false, false, false, "Erneut laden", true, false, false},
      {"install blocked", true, false, true, "Jetzt installieren", false, true, true},
      {"ready", true, false, false, "Jetzt installieren", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = offer_at(1280, 800);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_update_status_text("Update wird geladen · 40 %");
    s.write_update_downloaded(c.downloaded);
    s.write_update_busy(c.busy);
    s.write_round_dart_count(c.dart_in_round ? 1 : 0);
    settle(50);
    QSignalSpy download(&s, &RootState::download_update);
    QSignalSpy install(&s, &RootState::install_update);
    QQuickItem* button = named(*window, "update_install_button");
    EXPECT_EQ(button->property("text").toString(), c.label);
    EXPECT_EQ(usable(button), c.enabled);
    EXPECT_DOUBLE_EQ(button->opacity(), c.enabled ? 1.0 : 0.45);
    EXPECT_EQ(item_named(*window, "update_install_hint") != nullptr, c.hint);
    EXPECT_EQ(named(*window, "update_body_text")->property("text").toString(),
              c.downloaded_text ? "Geladen und geprüft. Beende dein Spiel in Ruhe. Das Update wird erst "
                                  "installiert, wenn du auf Jetzt installieren klickst."
                                : "Update wird geladen · 40 %");
    ASSERT_TRUE(click_item(*window, "update_install_button"));
    settle(50);
    const bool downloads = c.enabled && !c.downloaded;
    const bool installs = c.enabled && c.downloaded;
    EXPECT_EQ(download.count(), downloads ? 1 : 0);
    EXPECT_EQ(install.count(), installs ? 1 : 0);
    EXPECT_EQ(s.update_installing(), installs);
    // An installation replaces the dialog by the installing notice at once.
    EXPECT_EQ(item_named(*window, "update_panel") == nullptr, installs);
    EXPECT_EQ(item_named(*window, "installing_heading") != nullptr, installs);
    if (c.hint) {
      // Once the round is cleared the hint goes and the button works, with nothing else changed.
      s.write_round_dart_count(0);
      settle(50);
      EXPECT_EQ(item_named(*window, "update_install_hint"), nullptr);
      EXPECT_TRUE(usable(button));
    }
  }
}

TEST(UpdateDialog, KeepPlayingDismissesUntilAnotherVersion) {
  auto window = offer_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  ASSERT_TRUE(click_item(*window, "update_keep_playing_button"));
  settle(50);
  EXPECT_TRUE(s.update_dialog_dismissed());
  EXPECT_EQ(item_named(*window, "update_panel"), nullptr);
  s.write_update_dialog_dismissed(false);  // the controller, on a new version
  settle(50);
  EXPECT_NE(item_named(*window, "update_panel"), nullptr);
}

// The notes line comes and goes with the notes; a long note scrolls the body while the title and
// buttons stay where they are.
TEST(UpdateDialog, NotesLineAndScrollingBody) {
  auto window = offer_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  EXPECT_EQ(item_named(*window, "update_notes"), nullptr);
  const QRectF keep_note = scene_rect(named(*window, "update_keep_note"));
  const QRectF title = scene_rect(named(*window, "update_title"));
  const QRectF row = scene_rect(named(*window, "update_button_row"));
  s.write_update_notes("Schnellere Erkennung");
  settle(50);
  QQuickItem* notes = named(*window, "update_notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->property("text").toString(), "Neu: Schnellere Erkennung");
  const QRectF moved = scene_rect(named(*window, "update_keep_note"));
  EXPECT_EQ(moved.y(), keep_note.y() + notes->height() + 12);
  EXPECT_FALSE(named(*window, "update_body")->property("scrollable").toBool());

  QString long_note;
  for (int i = 0; i < 60; ++i) long_note += "Verbesserte Erkennung bei schwachem Licht. ";
  s.write_update_notes(long_note);
  settle(50);
  EXPECT_TRUE(named(*window, "update_body")->property("scrollable").toBool());
  EXPECT_EQ(scene_rect(named(*window, "update_title")), title);
  EXPECT_EQ(scene_rect(named(*window, "update_button_row")), row);
  EXPECT_NE(item_named(*window, "scroll_bar"), nullptr);
}

// Clicks beside the card and keys never close it nor reach the window beneath; the language
// switch above it stays usable and retranslates it.
TEST(UpdateDialog, ModalOverTheWindow) {
  auto window = offer_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy close(&s, &RootState::close_window);
  click(*window, QPoint(100, 54 + 60 + 22));  // "Einrichten" beneath
  click(*window, QPoint(1280 - 18, 27));       // the close button beneath
  QTest::keyClick(&window->window(), Qt::Key_Escape);
  settle(50);
  EXPECT_EQ(s.page(), 0);
  EXPECT_EQ(close.count(), 0);
  EXPECT_NE(item_named(*window, "update_panel"), nullptr);
  click(*window, QPoint(1280 - 234 + 40 + 17, 27));  // English
  settle(50);
  EXPECT_EQ(named(*window, "update_title")->property("text").toString(), "Update 0.55.33 available");
  EXPECT_EQ(named(*window, "update_keep_note")->property("text").toString(),
            "Your sign-in and calibration are retained.");
  window->language().set_language(false);
  localization::set_ui_english(false);
}

TEST(UpdateInstallingOverlay, CentredBlockThatSwallowsClicks) {
  for (const int width : {1280, 640}) {
    SCOPED_TRACE(width);
    auto window = make_window();
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_update_installing(true);  // also before any sign-in
    s.write_session_stored(true);
    show_at(*window, width, 700);
    QSignalSpy close(&s, &RootState::close_window);
    QSignalSpy login(&s, &RootState::restore_session);
    const QRectF heading = scene_rect(named(*window, "installing_heading"));
    const QRectF text = scene_rect(named(*window, "installing_explanation"));
    EXPECT_EQ(heading.x(), 40);
    EXPECT_EQ(heading.width(), width - 80);
    EXPECT_EQ(text.width(), width - 80);
    EXPECT_EQ(text.y(), heading.bottom() + 16);
    EXPECT_NEAR((heading.top() + text.bottom()) / 2, 350, 0.51);
    const double line = named(*window, "installing_heading")->property("implicitHeight").toDouble();
    EXPECT_EQ(heading.height(), line);  // one line
    if (width == 640) { EXPECT_GT(text.height(), 40); }  // the sentence wraps
    click(*window, QPoint(width - 18, 27));
    click(*window, centre_of(item_named(*window, "session_recheck_button")));
    EXPECT_EQ(close.count(), 0);
    EXPECT_EQ(login.count(), 0);
    EXPECT_EQ(hex(named(*window, "installing_heading")->property("color").value<QColor>()), "#69daff");
    s.write_update_installing(false);
    settle(50);
    EXPECT_EQ(item_named(*window, "installing_heading"), nullptr);
  }
}

}  // namespace
}  // namespace orv::main_window
