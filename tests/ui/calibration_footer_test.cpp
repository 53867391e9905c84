// The calibration page's footers: the save-and-start band of the set-up flow (142 px with the
// wide check list, 196 px with the compact one, switching at the wide-layout threshold), the
// 44 px save-and-start bar of the step-by-step calibration, the two check lists with their rows
// and button: geometry, colours, enabled states, clicks and keys, and the flags they flip.
#include "page_test_support.h"
#include "screen_test_support.h"

#include <QSignalSpy>

#include <string>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// A signed-in window on the calibration page at W × H, in the set-up flow (`wizard`) or not.
std::unique_ptr<MainWindow> footer_window(int width, int height, bool wizard,
                                          const std::function<void(RootState&)>& prepare = {}) {
  return window_at(width, height, [&](RootState& s) {
    s.write_signed_in(true);
    s.write_user_name("demo");
    s.write_update_available(false);
    s.write_page(5);
    s.write_setup_wizard_active(wizard);
    if (prepare) prepare(s);
  });
}

QRectF rect_in(QQuickItem* item, QQuickItem* parent) {
  if (item == nullptr || parent == nullptr) return {};
  return QRectF(item->mapToItem(parent, QPointF(0, 0)), QSizeF(item->width(), item->height()));
}

double content_width(int window_width) { return window_width - (window_width < 900 ? 72 : 216); }

// Everything that enables a save button, set or cleared together.
void all_set(RootState& s, bool on = true) {
  s.write_board_empty_confirmed(on);
  s.write_calibration_checked(on);
  s.write_calibration_running(on);
  s.write_camera_1_calibrated(on);
  s.write_camera_2_calibrated(on);
  s.write_camera_3_calibrated(on);
}

// The band follows the wide layout (W ≥ 980 and wider than high): 142 px with the wide check
// list, else 196 px with the compact one; the list 22 px in and 12 px down, the 52 px save button
// 10 px below it, both as wide as the cards above; fill #0d121c under a #1c2433 line across the
// column.
TEST(SaveAndStartFooter, BandFollowsTheWideLayout) {
  struct Case {
    int width, height;
    bool wide;
  };
  const Case cases[] = {{980, 700, true}, {979, 700, false}, {980, 1000, false}, {1280, 800, true}, {700, 900, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    auto window = footer_window(c.width, c.height, true);
    ASSERT_TRUE(window);
    const double column = content_width(c.width);
    QQuickItem* footer = named(*window, "save_and_start_footer_b");
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(item_named(*window, "save_and_start_footer_a"), nullptr);
    EXPECT_EQ(footer->width(), column);
    EXPECT_EQ(footer->height(), c.wide ? 142 : 196);
    EXPECT_EQ(item_named(*window, "calibration_checklist_a") != nullptr, c.wide);
    EXPECT_EQ(item_named(*window, "calibration_checklist_b") != nullptr, !c.wide);
    // Regression: the rows spanned the column less 44 and ended 16 px right of the cards above
    // them (the page area keeps 16 px for its scroll bar); they end where the cards end.
    QQuickItem* cards = named(*window, "page_column");
    QQuickItem* list = named(*window, c.wide ? "calibration_checklist_a" : "calibration_checklist_b");
    EXPECT_EQ(rect_in(list, footer), QRectF(22, 12, column - 16 - 44, c.wide ? 48 : 100));
    EXPECT_EQ(rect_in(named(*window, "footer_b_save_button"), footer),
              QRectF(22, c.wide ? 70 : 122, column - 16 - 44, 52));
    EXPECT_DOUBLE_EQ(scene_rect(named(*window, "footer_b_save_button")).right(), scene_rect(cards).right());
    EXPECT_DOUBLE_EQ(scene_rect(named(*window, "footer_b_save_button")).left(), scene_rect(cards).left());
    // The band ends where the bottom bar starts.
    EXPECT_DOUBLE_EQ(scene_rect(footer).bottom(), scene_rect(named(*window, "bottom_bar")).top());

    const QRectF band = scene_rect(footer);
    const QImage shot = window->snapshot();
    EXPECT_TRUE(near(pixel(shot, int(band.left()) + 8, int(band.top())), "#1c2433"));
    EXPECT_TRUE(near(pixel(shot, int(band.left()) + 8, int(band.top()) + 30), "#0d121c"));
  }

  // Not on the import view; the bar of the step-by-step calibration outside the set-up flow.
  auto window = footer_window(1280, 800, true, [](RootState& s) { s.write_calibration_import_open(true); });
  ASSERT_TRUE(window);
  EXPECT_EQ(item_named(*window, "save_and_start_footer_b"), nullptr);
  EXPECT_EQ(item_named(*window, "save_and_start_footer_a"), nullptr);
}

// The wide list: the 280 px button at the right end, the rows sharing the rest 10 px apart, each
// its label's width plus an equal share (or shrinking alike), every element 48 high at y 0.
// The compact list: the rows 8 px apart in the top 48 px, the 44 px button at y 56 across.
TEST(SaveAndStartFooter, CheckListsShareTheirWidth) {
  for (int width : {980, 1280, 1920, 640}) {
    SCOPED_TRACE(width);
    const bool wide = width >= 980;
    auto window = footer_window(width, 700, true);
    ASSERT_TRUE(window);
    const double s = content_width(width) - 16 - 44;  // the cards' width
    QQuickItem* list = named(*window, wide ? "calibration_checklist_a" : "calibration_checklist_b");
    QQuickItem* first = named(*window, wide ? "checklist_a_empty_row" : "checklist_b_empty_row");
    QQuickItem* second = named(*window, wide ? "checklist_a_wires_row" : "checklist_b_wires_row");
    QQuickItem* button = named(*window, wide ? "checklist_a_button" : "checklist_b_button");
    ASSERT_TRUE(list && first && second && button);
    const double gap = wide ? 10 : 8;
    const double rows = wide ? s - 280 - 20 : s - 8;
    const QRectF a = rect_in(first, list), b = rect_in(second, list);
    EXPECT_EQ(a.topLeft(), QPointF(0, 0));
    EXPECT_NEAR(b.x(), a.width() + gap, 1e-6);
    EXPECT_EQ(a.height(), 48);
    EXPECT_EQ(b.height(), 48);
    EXPECT_NEAR(a.width() + b.width(), rows, 1e-6);
    const double want_a = first->property("natural_width").toDouble();
    const double want_b = second->property("natural_width").toDouble();
    EXPECT_NEAR(a.width() - want_a, b.width() - want_b, 1e-6);  // equal shares either way
    EXPECT_EQ(rect_in(button, list), wide ? QRectF(s - 280, 0, 280, 48) : QRectF(0, 56, s, 44));
    EXPECT_EQ(button->property("borderWidth").toInt(), 2);

    // Inside a row: the 22 px box at (14, 13), the label from 48 to 14 px before the end.
    QQuickItem* square = child_named(first, "check_row_square");
    QQuickItem* label = child_named(first, "check_row_label");
    EXPECT_EQ(rect_in(square, first), QRectF(14, 13, 22, 22));
    EXPECT_EQ(rect_in(label, first), QRectF(48, 0, std::max(0.0, a.width() - 62), 48));
  }
}

// A row shows its root flag and flips it by click, Return or Space while usable; the first row
// rests while a command runs, the second also until all three cameras are recognised; a resting
// row keeps its tick, is drawn at half opacity on #10151f and takes neither clicks nor keys.
TEST(SaveAndStartFooter, CheckRowsFlipTheirFlags) {
  auto window = footer_window(1280, 800, true);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* empty = named(*window, "checklist_a_empty_row");
  QQuickItem* wires = named(*window, "checklist_a_wires_row");
  ASSERT_TRUE(empty && wires);
  QQuickItem* box = child_named(empty, "check_row_box");
  QQuickItem* square = child_named(empty, "check_row_square");

  EXPECT_EQ(child_named(empty, "check_row_label")->property("text").toString(),
            QString::fromUtf8("Board ist leer · keine Pfeile"));
  EXPECT_EQ(child_named(wires, "check_row_label")->property("text").toString(),
            QString::fromUtf8("Spinne und rote 20 geprüft"));
  EXPECT_EQ(hex(box->property("color").value<QColor>()), "#141b28");
  EXPECT_EQ(border_of(box), "#263146");
  EXPECT_EQ(border_of(square), "#5f6b7e");
  EXPECT_EQ(child_named(empty, "check_row_mark"), nullptr);

  click(*window, centre_of(empty));
  settle(250);
  EXPECT_TRUE(s.board_empty_confirmed());
  EXPECT_TRUE(empty->hasActiveFocus());
  EXPECT_NE(child_named(empty, "check_row_mark"), nullptr);
  EXPECT_EQ(border_of(box), "#3ddc97");
  EXPECT_EQ(hex(box->property("color").value<QColor>()), "#123326");  // under the pointer
  EXPECT_EQ(hex(child_named(empty, "check_row_label")->property("color").value<QColor>()), "#dff8ec");
  QTest::mouseMove(&window->window(), QPoint(1280 - 238, 20));
  settle(250);
  EXPECT_EQ(hex(box->property("color").value<QColor>()), "#0f2a20");
  const QRectF sq = scene_rect(square);
  EXPECT_TRUE(near(pixel(window->snapshot(), int(sq.left()) + 4, int(sq.top()) + 4), "#3ddc97"));

  // Keys on the focused row: Return and Space flip it, other keys pass on.
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_FALSE(s.board_empty_confirmed());
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_TRUE(s.board_empty_confirmed());
  EXPECT_FALSE(key_accepted(*window, Qt::Key_A, "a"));
  EXPECT_TRUE(s.board_empty_confirmed());

  // The second row: ticked by the controller but resting until the third camera is recognised.
  s.write_calibration_checked(true);
  s.write_camera_1_calibrated(true);
  s.write_camera_2_calibrated(true);
  settle(250);
  EXPECT_DOUBLE_EQ(wires->opacity(), 0.5);
  EXPECT_EQ(hex(child_named(wires, "check_row_box")->property("color").value<QColor>()), "#10151f");
  EXPECT_EQ(border_of(child_named(wires, "check_row_box")), "#3ddc97");
  EXPECT_NE(child_named(wires, "check_row_mark"), nullptr);
  click(*window, centre_of(wires));
  settle(20);
  EXPECT_TRUE(s.calibration_checked());
  s.write_camera_3_calibrated(true);
  settle(20);
  EXPECT_DOUBLE_EQ(wires->opacity(), 1);
  click(*window, centre_of(wires));
  settle(20);
  EXPECT_FALSE(s.calibration_checked());
  EXPECT_EQ(child_named(wires, "check_row_mark"), nullptr);

  // A command runs: both rows rest, keep their ticks and take nothing.
  s.write_calibration_checked(true);
  s.write_busy(true);
  settle(250);
  for (QQuickItem* row : {empty, wires}) {
    EXPECT_DOUBLE_EQ(row->opacity(), 0.5);
    EXPECT_EQ(hex(child_named(row, "check_row_box")->property("color").value<QColor>()), "#10151f");
    click(*window, centre_of(row));
  }
  settle(20);
  EXPECT_TRUE(s.board_empty_confirmed());
  EXPECT_TRUE(s.calibration_checked());
  empty->forceActiveFocus();
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_TRUE(s.board_empty_confirmed());
}

// A tick survives the switch between the two lists, whose rows read the same flags.
TEST(SaveAndStartFooter, TicksSurviveTheLayoutSwitch) {
  auto window = footer_window(1280, 800, true);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  click(*window, centre_of(named(*window, "checklist_a_empty_row")));
  settle(20);
  ASSERT_TRUE(s.board_empty_confirmed());
  window->window().resize(979, 800);
  settle();
  QQuickItem* row = named(*window, "checklist_b_empty_row");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(item_named(*window, "calibration_checklist_a"), nullptr);
  EXPECT_NE(child_named(row, "check_row_mark"), nullptr);
  EXPECT_EQ(child_named(row, "check_row_label")->property("text").toString(), "Board ist leer");
  EXPECT_EQ(child_named(named(*window, "checklist_b_wires_row"), "check_row_label")->property("text").toString(),
            QString::fromUtf8("Spinne & 20 geprüft"));
  click(*window, centre_of(row));
  settle(20);
  EXPECT_FALSE(s.board_empty_confirmed());
  EXPECT_EQ(named(*window, "save_and_start_footer_b")->height(), 196);
}

// The lists' button: "Erneut automatisch kalibrieren" in #ff9a9e on a red outline while the
// preview runs and nothing else does; "Erkennung läuft …" while busy; it raises
// calibrate_all_cameras.
TEST(SaveAndStartFooter, RecalibrateButton) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "compact");
    auto window = footer_window(wide ? 1280 : 900, 800, true, [](RootState& s) { s.write_preview_only(true); });
    ASSERT_TRUE(window);
    RootState& s = window->state();
    QSignalSpy calibrate(&s, &RootState::calibrate_all_cameras);
    QQuickItem* button = named(*window, wide ? "checklist_a_button" : "checklist_b_button");
    ASSERT_NE(button, nullptr);
    QQuickItem* body = child_named(button, "action_button_body");
    EXPECT_EQ(button->property("text").toString(), "Erneut automatisch kalibrieren");
    EXPECT_EQ(hex(button->property("textColor").value<QColor>()), "#ff9a9e");
    EXPECT_EQ(hex(body->property("color").value<QColor>()), "#1a1117");
    EXPECT_EQ(border_of(body), "#e5484d");
    EXPECT_EQ(body->property("border").value<QObject*>()->property("width").toInt(), 2);
    click(*window, centre_of(button));
    settle(20);
    EXPECT_EQ(calibrate.count(), 1);

    s.write_preview_only(false);
    settle(200);
    EXPECT_FALSE(usable(button));
    EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
    EXPECT_EQ(hex(button->property("textColor").value<QColor>()), "#f3f6fb");
    EXPECT_EQ(hex(body->property("color").value<QColor>()), "#121823");
    click(*window, centre_of(button));
    s.write_preview_only(true);
    s.write_busy(true);
    settle(20);
    EXPECT_EQ(button->property("text").toString(), QString::fromUtf8("Erkennung läuft …"));
    EXPECT_FALSE(usable(button));
    click(*window, centre_of(button));
    settle(20);
    EXPECT_EQ(calibrate.count(), 1);
  }
}

// Both save buttons ("Speichern & Board starten") work only while the board is confirmed empty,
// the check is set, the pictures are in, all three cameras are recognised and nothing runs.
TEST(SaveAndStartFooter, SaveButtonsNeedEveryCondition) {
  struct Layout {
    bool wizard;
    const char* button;
  };
  const std::pair<const char*, std::function<void(RootState&)>> clears[] = {
      {"board not confirmed empty", [](RootState& s) { s.write_board_empty_confirmed(false); }},
      {"check not set", [](RootState& s) { s.write_calibration_checked(false); }},
      {"no pictures", [](RootState& s) { s.write_calibration_running(false); }},
      {"camera 1", [](RootState& s) { s.write_camera_1_calibrated(false); }},
      {"camera 2", [](RootState& s) { s.write_camera_2_calibrated(false); }},
      {"camera 3", [](RootState& s) { s.write_camera_3_calibrated(false); }},
      {"busy", [](RootState& s) { s.write_busy(true); }},
  };
  for (const Layout& layout : {Layout{true, "footer_b_save_button"}, Layout{false, "footer_a_save_button"}}) {
    SCOPED_TRACE(layout.button);
    auto window = footer_window(1280, 800, layout.wizard);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    QSignalSpy save(&s, &RootState::save_calibration);
    QQuickItem* button = named(*window, layout.button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), "Speichern & Board starten");
    for (const auto& [what, clear] : clears) {
      SCOPED_TRACE(what);
      all_set(s);
      s.write_busy(false);
      clear(s);
      settle(20);
      EXPECT_FALSE(usable(button));
      click(*window, centre_of(button));
      settle(20);
      EXPECT_EQ(save.count(), 0);
    }
    s.write_busy(false);
    all_set(s);
    QTest::mouseMove(&window->window(), QPoint(1280 - 238, 20));
    settle(200);
    EXPECT_TRUE(usable(button));
    EXPECT_EQ(hex(child_named(button, "action_button_body")->property("color").value<QColor>()), "#e5484d");
    click(*window, centre_of(button));
    settle(20);
    EXPECT_EQ(save.count(), 1);
    EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
    EXPECT_EQ(save.count(), 2);
    // Right after its own click the command runs: the button rests and Return does nothing.
    s.write_busy(true);
    settle(200);
    EXPECT_FALSE(key_accepted(*window, Qt::Key_Return, "\r"));
    EXPECT_EQ(save.count(), 2);
  }
}

// The band's save button: 17 px bold label with the play icon, drawn at 0.45 on #121823 while it
// rests.
TEST(SaveAndStartFooter, BandSaveButtonLook) {
  auto window = footer_window(1280, 800, true);
  ASSERT_TRUE(window);
  QQuickItem* button = named(*window, "footer_b_save_button");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->property("fontSize").toInt(), 17);
  QQuickItem* icon = child_named(button, "action_button_icon");
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->isVisible());
  EXPECT_EQ(icon->width(), 16);
  EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
  const QRectF r = scene_rect(button);
  EXPECT_TRUE(near_colour(pixel(window->snapshot(), int(r.left()) + 6, int(r.center().y())),
                          blended("#121823", 0.45, "#0d121c")));
}

// The bar of the step-by-step calibration: 44 px across the column, two 40 px buttons as wide as
// the cards above together and 10 px apart, each its label's width (at least 110) plus an equal share; the check button
// flips the check once all three cameras are recognised, its label "○  "/"✓  " before "Spinne und
// rote 20 geprüft".
TEST(SaveAndStartFooter, BarOfTheStepByStepCalibration) {
  for (int width : {1280, 900, 400}) {
    SCOPED_TRACE(width);
    auto window = footer_window(width, 800, false);
    ASSERT_TRUE(window);
    QQuickItem* bar = named(*window, "save_and_start_footer_a");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(item_named(*window, "save_and_start_footer_b"), nullptr);
    const double column = content_width(width);
    EXPECT_EQ(bar->height(), 44);
    EXPECT_EQ(bar->width(), column);
    QQuickItem* check = named(*window, "footer_a_check_button");
    QQuickItem* save = named(*window, "footer_a_save_button");
    const QRectF a = rect_in(check, bar), b = rect_in(save, bar);
    EXPECT_EQ(a.topLeft(), QPointF(22, 0));
    EXPECT_EQ(a.height(), 40);
    EXPECT_EQ(b.height(), 40);
    EXPECT_NEAR(b.x(), a.right() + 10, 1e-6);
    EXPECT_GE(a.width(), 110 - 1e-6);
    EXPECT_GE(b.width(), 110 - 1e-6);
    // The buttons end where the cards above them end, not 16 px further right.
    const QRectF cards = scene_rect(named(*window, "page_column"));
    EXPECT_DOUBLE_EQ(scene_rect(check).left(), cards.left());
    if (column - 16 >= 274) { EXPECT_NEAR(scene_rect(save).right(), cards.right(), 1e-6); }
    const double want_a = std::max(110.0, check->property("natural_width").toDouble());
    const double want_b = std::max(110.0, save->property("natural_width").toDouble());
    if (column - 16 - 54 >= want_a + want_b) { EXPECT_NEAR(a.width() - want_a, b.width() - want_b, 1e-6); }
  }

  auto window = footer_window(1280, 800, false);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* check = named(*window, "footer_a_check_button");
  auto label = [&] { return check->property("text").toString(); };
  EXPECT_EQ(label(), QString::fromUtf8("○  Spinne und rote 20 geprüft"));
  s.write_calibration_checked(true);
  settle(20);
  EXPECT_EQ(label(), QString::fromUtf8("✓  Spinne und rote 20 geprüft"));
  EXPECT_FALSE(usable(check));  // ticked, but not all cameras recognised
  click(*window, centre_of(check));
  settle(20);
  EXPECT_TRUE(s.calibration_checked());
  s.write_camera_1_calibrated(true);
  s.write_camera_2_calibrated(true);
  s.write_camera_3_calibrated(true);
  settle(20);
  click(*window, centre_of(check));
  settle(20);
  EXPECT_FALSE(s.calibration_checked());
  EXPECT_EQ(label(), QString::fromUtf8("○  Spinne und rote 20 geprüft"));
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_TRUE(s.calibration_checked());
}

// Regression: once the pictures were in, "Spinne und rote 20 geprüft" could not be ticked until
// all three cameras were calibrated (in the manual flow: aligned in the editor), and nothing said
// so. Each check list and the step's bar say it under the check, naming the cameras still open,
// in the window's language; the line goes once the last camera is calibrated, and the band or bar
// grows by it and shrinks back.
TEST(SaveAndStartFooter, TheWaitingCheckSaysWhichCamerasAreOpen) {
  struct Layout {
    const char* name;
    int width, height;
    bool wizard;
    const char* holder;  // the item the line lies in
    const char* check;
    const char* footer;
    double height_without;
  };
  const Layout layouts[] = {
      {"wide band", 1280, 800, true, "calibration_checklist_a", "checklist_a_wires_row", "save_and_start_footer_b", 142},
      {"compact band", 800, 900, true, "calibration_checklist_b", "checklist_b_wires_row", "save_and_start_footer_b", 196},
      {"step bar", 1280, 800, false, "save_and_start_footer_a", "footer_a_check_button", "save_and_start_footer_a", 44},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    auto window = footer_window(l.width, l.height, l.wizard, [](RootState& s) { s.write_calibration_running(true); });
    ASSERT_TRUE(window);
    RootState& s = window->state();
    const struct {
      bool first, second, third, english;
      QString reason;
    } steps[] = {
        {false, false, false, false,
         "Abhaken erst, wenn alle drei Kameras kalibriert sind · noch offen: Kameras 1, 2, 3 · im Editor ausrichten"},
        {true, false, true, false,
         "Abhaken erst, wenn alle drei Kameras kalibriert sind · noch offen: Kamera 2 · im Editor ausrichten"},
        {true, false, true, true,
         "Can be ticked once all three cameras are calibrated · still open: camera 2 · align it in the editor"},
        {false, true, false, true,
         "Can be ticked once all three cameras are calibrated · still open: cameras 1, 3 · align them in the editor"},
        {true, true, true, false, QString()},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.reason.toStdString());
      use_language(*window, step.english);
      s.write_camera_1_calibrated(step.first);
      s.write_camera_2_calibrated(step.second);
      s.write_camera_3_calibrated(step.third);
      settle(30);
      QQuickItem* holder = item_named(*window, l.holder);
      ASSERT_NE(holder, nullptr);
      QQuickItem* line = nullptr;
      for (QQuickItem* item : all_items(holder)) {
        if (item->objectName() == QLatin1String("calibration_check_reason")) line = item;
      }
      ASSERT_NE(line, nullptr);
      const bool waits = !step.reason.isEmpty();
      EXPECT_EQ(usable(item_named(*window, l.check)), !waits);
      EXPECT_EQ(line->isVisible(), waits);
      EXPECT_EQ(line->property("text").toString(), step.reason);
      QQuickItem* footer = named(*window, l.footer);
      if (!waits) {
        EXPECT_EQ(footer->height(), l.height_without);
        continue;
      }
      // Under the check, inside the footer, and the footer still ends on the bottom bar.
      EXPECT_GE(scene_rect(line).top(), scene_rect(item_named(*window, l.check)).bottom());
      EXPECT_LE(scene_rect(line).bottom(), scene_rect(footer).bottom());
      EXPECT_GT(footer->height(), l.height_without);
      EXPECT_DOUBLE_EQ(scene_rect(footer).bottom(), scene_rect(named(*window, "bottom_bar")).top());
    }
    // Before the pictures the check waits for them, not for a camera: no line.
    s.write_camera_2_calibrated(false);
    s.write_calibration_running(false);
    settle(30);
    EXPECT_EQ(named(*window, l.footer)->height(), l.height_without);
    use_language(*window, false);
  }
}

// English: the rows, the buttons and the prefixed check label follow a language switch in place.
TEST(SaveAndStartFooter, TextsFollowTheLanguage) {
  auto window = footer_window(1280, 800, true, [](RootState& s) { s.write_busy(true); });
  ASSERT_TRUE(window);
  window->language().select_language("en");
  settle(50);
  auto shown = [&](QQuickItem* row) { return child_named(row, "check_row_label")->property("text").toString(); };
  EXPECT_EQ(shown(named(*window, "checklist_a_empty_row")), QString::fromUtf8("Board is empty · no darts"));
  EXPECT_EQ(shown(named(*window, "checklist_a_wires_row")), "Spider and red 20 checked");
  auto button_label = [&](const char* name) {
    for (QQuickItem* item : all_items(named(*window, name))) {
      if (item->inherits("QQuickText")) return item->property("text").toString();
    }
    return QString();
  };
  EXPECT_EQ(button_label("checklist_a_button"), QString::fromUtf8("Detection running …"));
  EXPECT_EQ(button_label("footer_b_save_button"), "Save & start board");
  window->state().write_setup_wizard_active(false);
  settle(50);
  EXPECT_EQ(button_label("footer_a_check_button"), QString::fromUtf8("○  Spider and red 20 checked"));
}

}  // namespace
}  // namespace orv::main_window
