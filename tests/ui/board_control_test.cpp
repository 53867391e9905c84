// The board control bar of the title bar (place and width at the 1000 px threshold, short and
// long labels, which buttons work in which board state, their colours, what each raises) and the
// reset confirmation (geometry, confirm and cancel, busy, the backdrop that takes every click).
#include "localization/localization.h"
#include "ui_test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <string>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

std::unique_ptr<MainWindow> signed_in_at(int width, int height) {
  auto window = make_window();
  if (!window) return window;
  window->state().write_signed_in(true);
  show_at(*window, width, height);
  QTest::mouseMove(&window->window(), QPoint(width / 2, 300));
  settle(50);
  return window;
}

// The bar ends 242 px before the window's right edge: 540 px wide from W 1000 on, else 330 px;
// its three buttons fill it 8 px apart; the labels are long from 1000 px on.
TEST(BoardControlBar, PlaceWidthAndLabelsAtTheThreshold) {
  struct Case {
    int width;
    double x, bar_width;
    const char* board;
    const char* reset;
    const char* calibrate;
  };
  const Case cases[] = {
      {999, 427, 330, "Start", "Reset", "Kalibrieren"},
      {1000, 218, 540, "Board einrichten", "Reset · neue Referenz", "Schnellkalibrierung"},
      {1280, 498, 540, "Board einrichten", "Reset · neue Referenz", "Schnellkalibrierung"},
      {640, 68, 330, "Start", "Reset", "Kalibrieren"},
  };
  auto window = signed_in_at(1280, 800);
  ASSERT_TRUE(window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    window->window().resize(c.width, 800);
    settle(50);
    QQuickItem* bar = item_named(*window, "board_control_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(scene_rect(bar), QRectF(c.x, 9, c.bar_width, 36));
    QQuickItem* board = item_named(*window, "board_button");
    QQuickItem* reset = item_named(*window, "reset_button");
    QQuickItem* calibrate = item_named(*window, "calibrate_button");
    EXPECT_EQ(board->property("text").toString(), c.board);
    EXPECT_EQ(reset->property("text").toString(), c.reset);
    EXPECT_EQ(calibrate->property("text").toString(), c.calibrate);
    const QRectF b = scene_rect(board), r = scene_rect(reset), k = scene_rect(calibrate);
    EXPECT_DOUBLE_EQ(b.left(), c.x);
    EXPECT_DOUBLE_EQ(r.left(), b.right() + 8);
    EXPECT_DOUBLE_EQ(k.left(), r.right() + 8);
    EXPECT_DOUBLE_EQ(k.right(), c.x + c.bar_width);
    for (const QRectF& button : {b, r, k}) {
      EXPECT_EQ(button.top(), 9);
      EXPECT_EQ(button.height(), 36);
    }
    // The 16 px icon 10 px down in its button, left of the label.
    QQuickItem* icon = child_named(reset, "action_button_icon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(scene_rect(icon).top(), 19);
    EXPECT_EQ(icon->size(), QSizeF(16, 16));
  }
  // The first button's long label is the root's board button text.
  window->window().resize(1000, 800);
  settle(50);
  RootState& s = window->state();
  s.write_config_path("board.json");
  EXPECT_EQ(item_named(*window, "board_button")->property("text").toString(), "Board starten");
  s.write_busy(true);
  EXPECT_EQ(item_named(*window, "board_button")->property("text").toString(), "Wird vorbereitet …");
  s.write_board_running(true);
  EXPECT_EQ(item_named(*window, "board_button")->property("text").toString(), "Board stoppen");
  window->window().resize(999, 800);
  settle(50);
  EXPECT_EQ(item_named(*window, "board_button")->property("text").toString(), "Stopp");
}

// Which buttons work: the board button unless busy, set-up pending or the set-up flow open; reset
// and quick calibration only on a board that runs beyond the preview and not while busy. The
// board button is red while the board is stopped and shows the play or stop icon.
TEST(BoardControlBar, ButtonStatesFollowTheBoard) {
  struct Case {
    bool running, preview, busy, setup, wizard;
    bool board, tools, red;
  };
  const Case cases[] = {
      {false, false, false, false, false, true, false, true},
      {true, false, false, false, false, true, true, false},
      {true, true, false, false, false, true, false, false},
      {true, false, true, false, false, false, false, false},
      {false, false, true, false, false, false, false, true},
      {false, false, false, true, false, false, false, true},
      {true, false, false, false, true, false, true, false},
      {true, false, false, true, false, false, true, false},
  };
  auto window = signed_in_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.running << c.preview << c.busy << c.setup << c.wizard);
    s.write_board_running(c.running);
    s.write_preview_only(c.preview);
    s.write_busy(c.busy);
    s.write_needs_setup(c.setup);
    s.write_setup_wizard_active(c.wizard);
    QQuickItem* board = item_named(*window, "board_button");
    EXPECT_EQ(usable(board), c.board);
    EXPECT_EQ(usable(item_named(*window, "reset_button")), c.tools);
    EXPECT_EQ(usable(item_named(*window, "calibrate_button")), c.tools);
    EXPECT_EQ(board->property("primary").toBool(), c.red);
    EXPECT_EQ(board->property("icon").toUrl().toString().toStdString(),
              c.running ? "qrc:/orv/images/icon_stop.svg" : "qrc:/orv/images/icon_play.svg");
    EXPECT_DOUBLE_EQ(board->opacity(), c.board ? 1.0 : 0.45);
  }
}

// "Reset · neue Referenz" and "Schnellkalibrierung" say why they are off: one line right under
// the bar's right end, between the title bar and the page, whole, in German and English; none
// while they work or while a command runs.
// Regression: "Reset · neue Referenz" while the interrupted visit's question stood did nothing and
// said nothing (the service's refusal stood on the note line below the fold). The reset rests until
// the answer and the line under the bar says so; the quick calibration stays usable.
TEST(BoardControlBar, ToolsThatAreOffSayWhy) {
  struct Case {
    bool running, preview, busy;
    const char* config;
    const char* german;
    const char* english;
    bool question = false;  // the interrupted visit's question stands
  };
  const Case cases[] = {
      {false, false, false, "", "Erst das Board einrichten", "Set up the board first"},
      {false, false, false, "board.json", "Erst das Board starten", "Start the board first"},
      {true, true, false, "board.json", "Nicht während die Kameravorschau läuft", "Not while the camera preview runs"},
      {true, false, false, "board.json", nullptr, nullptr},
      {false, false, true, "board.json", nullptr, nullptr},
      {true, false, false, "board.json", "»Reset« erst nach der Antwort auf die Frage oben",
       "“Reset” only after answering the question above", true},
  };
  for (const int width : {1280, 901, 640}) {
    auto window = signed_in_at(width, width == 640 ? 480 : 651);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    for (const bool english : {false, true}) {
      window->language().select_language(english ? "en" : "de");
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << width << (english ? " en " : " de ") << c.running << c.preview << c.busy
                                          << c.config);
        s.write_board_running(c.running);
        s.write_preview_only(c.preview);
        s.write_busy(c.busy);
        s.write_config_path(c.config);
        s.write_interrupted_visit_text(c.question ? "Vor der Unterbrechung: 2 Pfeil(e) im Zug (S6, S13)." : "");
        settle(20);
        EXPECT_EQ(usable(item_named(*window, "calibrate_button")), c.running && !c.preview && !c.busy);
        QQuickItem* line = item_named(*window, "board_tools_reason");
        QQuickItem* text = item_named(*window, "board_tools_reason_text");
        ASSERT_NE(line, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(usable(item_named(*window, "reset_button")), c.german == nullptr && !c.busy);
        if (c.german == nullptr) {
          EXPECT_FALSE(line->isVisible());
          continue;
        }
        ASSERT_TRUE(line->isVisible());
        EXPECT_EQ(text->property("text").toString(), english ? c.english : c.german);
        EXPECT_FALSE(text->property("truncated").toBool());
        const QRectF r = scene_rect(line);
        const QRectF bar = scene_rect(item_named(*window, "board_control_bar"));
        EXPECT_DOUBLE_EQ(r.right(), bar.right());
        EXPECT_GE(r.left(), 0);
        EXPECT_GE(r.top(), 54);
        EXPECT_LE(r.bottom(), 54 + 22);  // above the page column
        EXPECT_GE(scene_rect(text).width(), text->property("implicitWidth").toDouble() - 1e-9);
      }
    }
    window->language().select_language("de");
  }
}

// As drawn at W 1000: a stopped board's button red, the two others dimmed over the title bar; a
// running board's button dark and the others lit.
TEST(BoardControlBar, Colours) {
  auto window = signed_in_at(1000, 760);
  ASSERT_TRUE(window);
  settle(200);
  QImage shot = window->snapshot();
  // Board button at x 218, the reset button right of it; 4 px into each from the top left.
  const QRectF reset = scene_rect(item_named(*window, "reset_button"));
  EXPECT_EQ(hex(pixel(shot, 222, 27)), "#e5484d");
  EXPECT_EQ(hex(pixel(shot, 218, 27)), "#e5484d");  // border
  // #121823 at 45 % over the title bar's #0b0f17.
  EXPECT_TRUE(near(pixel(shot, static_cast<int>(reset.left()) + 4, 27), "#0e131c"));
  window->state().write_board_running(true);
  settle(300);
  shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 222, 27)), "#161e2d");
  EXPECT_EQ(hex(pixel(shot, 218, 27)), "#222c3d");
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(reset.left()) + 4, 27)), "#161e2d");
}

// Clicks and keys: the board button goes through toggle_board (the set-up page when no
// configuration exists, start with the configuration, stop while running); reset raises
// reset_reference, the quick calibration start_quick_calibration; disabled buttons raise nothing.
TEST(BoardControlBar, ButtonsRaiseTheirActions) {
  auto window = signed_in_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy start(&s, &RootState::start_board);
  QSignalSpy stop(&s, &RootState::stop_board);
  QSignalSpy reset(&s, &RootState::reset_reference);
  QSignalSpy quick(&s, &RootState::start_quick_calibration);
  auto press = [&](const char* name) {
    click(*window, centre_of(item_named(*window, name)));
    settle(20);
  };

  // No configuration: the set-up page opens, nothing is raised; the flag then rests the button.
  press("board_button");
  EXPECT_EQ(s.page(), 8);
  EXPECT_TRUE(s.setup_wizard_active());
  EXPECT_EQ(s.setup_wizard_step(), 0);
  EXPECT_EQ(start.count() + stop.count(), 0);
  EXPECT_FALSE(usable(item_named(*window, "board_button")));
  press("board_button");
  EXPECT_EQ(start.count() + stop.count(), 0);

  s.write_setup_wizard_active(false);
  s.write_config_path("C:/orvane/board.json");
  s.write_local_test(true);
  press("reset_button");
  press("calibrate_button");
  EXPECT_EQ(reset.count() + quick.count(), 0);
  press("board_button");
  ASSERT_EQ(start.count(), 1);
  EXPECT_EQ(start.at(0).at(0).toString(), "C:/orvane/board.json");
  EXPECT_EQ(start.at(0).at(1).toBool(), true);

  s.write_board_running(true);
  press("reset_button");
  EXPECT_EQ(reset.count(), 1);
  press("calibrate_button");
  EXPECT_EQ(quick.count(), 1);
  press("board_button");
  EXPECT_EQ(stop.count(), 1);
  // The clicked button has the focus: Return and Space act as a click, other keys pass on.
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_FALSE(key_accepted(*window, Qt::Key_A, "a"));
  EXPECT_EQ(stop.count(), 3);
  s.write_busy(true);
  press("reset_button");
  press("board_button");
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(stop.count(), 3);
  EXPECT_EQ(start.count(), 1);
}

// The bar exists while signed in and no consent is pending.
TEST(BoardControlBar, ExistsSignedInWithoutPendingConsent) {
  auto window = make_window();
  ASSERT_TRUE(window);
  show_at(*window, 1280, 800);
  RootState& s = window->state();
  EXPECT_EQ(item_named(*window, "board_control_bar"), nullptr);
  s.write_signed_in(true);
  EXPECT_NE(item_named(*window, "board_control_bar"), nullptr);
  s.write_consent_required(true);
  EXPECT_EQ(item_named(*window, "board_control_bar"), nullptr);
  s.write_consent_required(false);
  EXPECT_NE(item_named(*window, "board_control_bar"), nullptr);
  s.write_signed_in(false);
  EXPECT_EQ(item_named(*window, "board_control_bar"), nullptr);
}

// English labels in both lengths.
TEST(BoardControlBar, EnglishLabels) {
  auto window = signed_in_at(1000, 760);
  ASSERT_TRUE(window);
  window->language().select_language("en");
  auto label = [&](const char* name) {
    QQuickItem* button = item_named(*window, name);
    for (QQuickItem* item : all_items(button)) {
      if (item->inherits("QQuickText")) return item->property("text").toString();
    }
    return QString();
  };
  EXPECT_EQ(label("board_button"), "Set up board");
  EXPECT_EQ(label("reset_button"), "Reset · new reference");
  EXPECT_EQ(label("calibrate_button"), "Quick calibration");
  window->window().resize(999, 760);
  settle(50);
  EXPECT_EQ(label("board_button"), "Start");
  EXPECT_EQ(label("calibrate_button"), "Calibrate");
  window->state().write_board_running(true);
  EXPECT_EQ(label("board_button"), "Stop");
}

// The reset confirmation: a 250 px card at most 520 px wide in the middle of the dimmed window,
// "Abbrechen" and "Jetzt zurücksetzen" at its bottom right.
TEST(ResetDialog, Geometry) {
  struct Case {
    int width, height;
  };
  auto window = signed_in_at(1280, 840);
  ASSERT_TRUE(window);
  window->state().write_reset_dialog_open(true);
  settle(50);
  for (const Case c : {Case{1280, 840}, Case{640, 600}}) {
    SCOPED_TRACE(c.width);
    window->window().resize(c.width, c.height);
    settle(50);
    const double card = std::min(c.width - 48.0, 520.0);
    const double x = (c.width - card) / 2, y = (c.height - 250) / 2.0;
    EXPECT_EQ(scene_rect(item_named(*window, "confirm_panel")), QRectF(x, y, card, 250));
    EXPECT_EQ(scene_rect(item_named(*window, "confirm_title")).topLeft(), QPointF(x + 24, y + 24));
    EXPECT_EQ(scene_rect(item_named(*window, "confirm_cancel_button")), QRectF(x + 24 + 130, y + 186, 140, 40));
    EXPECT_EQ(scene_rect(item_named(*window, "confirm_confirm_button")), QRectF(x + 24 + 282, y + 186, 190, 40));
    QQuickItem* body = item_named(*window, "confirm_message");
    EXPECT_EQ(body->width(), card - 48);
    EXPECT_LE(body->y() + body->height(), 186 - 14);
  }
  window->window().resize(1280, 840);
  settle(200);
  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 380 + 10, 295 + 125)), "#111723");  // card
  EXPECT_EQ(hex(pixel(shot, 380, 295 + 125)), "#4a1f25");       // its border
  EXPECT_EQ(hex(pixel(shot, 686 + 4, 295 + 186 + 20)), "#e5484d");  // confirm button
  // The backdrop: #05070d at 90 % over the page.
  EXPECT_TRUE(near(pixel(shot, 100, 700), "#05070d", 3));
  EXPECT_EQ(item_named(*window, "confirm_title")->property("text").toString(), "Alles zurücksetzen?");
}

// Confirm closes the dialog first, then raises reset_all once; cancel only closes; while busy the
// confirm button rests (click and key) and cancel still works; the backdrop takes clicks.
TEST(ResetDialog, ConfirmCancelBusyAndBackdrop) {
  auto window = signed_in_at(1280, 840);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy reset_all(&s, &RootState::reset_all);
  QSignalSpy reset_reference(&s, &RootState::reset_reference);
  bool open_at_signal = true;
  QObject::connect(&s, &RootState::reset_all, [&] { open_at_signal = s.reset_dialog_open(); });

  s.write_reset_dialog_open(true);
  settle(50);
  click(*window, centre_of(item_named(*window, "confirm_cancel_button")));
  settle(20);
  EXPECT_FALSE(s.reset_dialog_open());
  EXPECT_EQ(reset_all.count(), 0);

  s.write_reset_dialog_open(true);
  settle(50);
  // A click beside the card (over the navigation's help entry) changes nothing.
  click(*window, QPoint(60, 54 + 156 + 20));
  settle(20);
  EXPECT_TRUE(s.reset_dialog_open());
  EXPECT_EQ(s.page(), 0);

  s.write_busy(true);
  click(*window, centre_of(item_named(*window, "confirm_confirm_button")));
  settle(20);
  EXPECT_TRUE(s.reset_dialog_open());
  EXPECT_DOUBLE_EQ(item_named(*window, "confirm_confirm_button")->opacity(), 0.45);
  item_named(*window, "confirm_cancel_button")->forceActiveFocus();
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_FALSE(s.reset_dialog_open());
  EXPECT_EQ(reset_all.count(), 0);

  s.write_busy(false);
  s.write_reset_dialog_open(true);
  settle(50);
  click(*window, centre_of(item_named(*window, "confirm_confirm_button")));
  settle(20);
  EXPECT_FALSE(s.reset_dialog_open());
  EXPECT_EQ(reset_all.count(), 1);
  EXPECT_FALSE(open_at_signal);
  EXPECT_EQ(reset_reference.count(), 0);
  EXPECT_EQ(item_named(*window, "reset_dialog"), nullptr);
}

}  // namespace
}  // namespace orv::main_window
