// The set-up welcome page (picture and tagline from 1000 px, the text column and its button, the
// board ID line, the button's activation) and the camera set-up panel in its two layouts
// (geometry, the drop-downs' choices, no common mode, enabled rules, the next-step button's
// labels and actions, the board start/stop button).
#include "localization/localization.h"
#include "main_window/preview_modes.h"
#include "ui_test_support.h"

#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <string>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// The layout preview's fixture on `page` at W × H, the pointer parked away from everything.
std::unique_ptr<MainWindow> page_at(int page, int width, int height) {
  PreviewOptions options;
  options.width = static_cast<float>(width);
  options.height = static_cast<float>(height);
  options.page = page;
  return preview_window(options, QPoint(width - 20, height - 60), 50);
}

// The label a button shows (its text translated).
QString shown_label(QQuickItem* button) {
  for (QQuickItem* item : all_items(button)) {
    if (item->inherits("QQuickText")) return item->property("text").toString();
  }
  return QString();
}

// The welcome card: 420 px high, as wide as the page; from a window width of 1000 the picture
// (364 px box, 380 px in from the right) and the tagline, and the text column 410 px short of the
// card's right edge; below 1000 neither, and the column 32 px short. While the texts fit, the
// button's top is 348 px into the card.
TEST(SetupIntroPage, PictureTaglineAndColumnAtTheThreshold) {
  struct Case {
    int width;
    bool wide;
  };
  auto window = page_at(8, 1000, 760);
  ASSERT_TRUE(window);
  window->state().write_board_id("brd-7f3a");
  for (const Case c : {Case{1000, true}, Case{999, false}, Case{1280, true}, Case{1000, true}}) {
    SCOPED_TRACE(c.width);
    window->window().resize(c.width, 760);
    settle(50);
    const double card_width = c.width - 216 - 16 - 44;
    const QRectF card = scene_rect(item_named(*window, "setup_intro_page"));
    EXPECT_EQ(card, QRectF(238, 142, card_width, 420));
    QQuickItem* hero = item_named(*window, "setup_hero_image");
    QQuickItem* tagline = item_named(*window, "setup_tagline");
    EXPECT_EQ(hero != nullptr, c.wide);
    EXPECT_EQ(tagline != nullptr, c.wide);
    if (c.wide) {
      EXPECT_EQ(scene_rect(hero), QRectF(card.left() + card_width - 380, card.top() + 12, 364, 364));
      // A 3:2 picture drawn 364 × 242.67, centred in its box.
      EXPECT_EQ(hero->property("implicitWidth").toDouble() / hero->property("implicitHeight").toDouble(), 1.5);
      EXPECT_NEAR(hero->property("paintedHeight").toDouble(), 242.67, 0.5);
      EXPECT_EQ(scene_rect(tagline).topLeft(), QPointF(card.left() + card_width - 360, card.top() + 377));
      EXPECT_EQ(tagline->width(), 320);
      EXPECT_EQ(tagline->property("text").toString(), "DEIN SETUP. DEIN ORVANE.");
    }
    const double column = card_width - 32 - (c.wide ? 410 : 32);
    for (const char* name : {"setup_intro_title", "setup_intro_link", "setup_intro_board_id",
                             "setup_intro_next_steps", "setup_intro_button"}) {
      const QRectF r = scene_rect(item_named(*window, name));
      EXPECT_EQ(r.left(), card.left() + 32) << name;
      EXPECT_EQ(r.width(), column) << name;
    }
    const QRectF button = scene_rect(item_named(*window, "setup_intro_button"));
    const QRectF title = scene_rect(item_named(*window, "setup_intro_title"));
    EXPECT_EQ(title.top(), card.top() + 32);
    EXPECT_EQ(button.height(), 40);
    // The texts' own heights (what they need at the column's width) decide whether the button
    // stands at 348 or further down.
    double needed = 0;
    for (const char* name : {"setup_intro_title", "setup_intro_link", "setup_intro_board_id", "setup_intro_next_steps"}) {
      needed += item_named(*window, name)->property("implicitHeight").toDouble();
    }
    const double natural_top = 32 + needed + 4 * 20;
    EXPECT_EQ(button.top() - card.top(), std::max(348.0, natural_top));
  }
  // At 999 the texts fit: the button stands at 348.
  window->window().resize(999, 760);
  settle(50);
  EXPECT_EQ(scene_rect(item_named(*window, "setup_intro_button")).top(), 142 + 348);
}

// The card as drawn: its fill and border; the button red once the board ID is known, dimmed
// (#121823 at 45 %) while it is not.
TEST(SetupIntroPage, Colours) {
  auto window = page_at(8, 999, 760);
  ASSERT_TRUE(window);
  settle(200);
  QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 238 + 100, 142 + 10)), "#121a27");
  EXPECT_EQ(hex(pixel(shot, 238 + 100, 142)), "#29344b");
  EXPECT_EQ(hex(pixel(shot, 238, 142 + 200)), "#29344b");
  // Dimmed button 4 px into its left edge: #121823 at 45 % over the card.
  const QColor dim = pixel(shot, 238 + 32 + 4, 142 + 348 + 20);
  EXPECT_NEAR(dim.red(), 0.45 * 0x12 + 0.55 * 0x12, 2);
  EXPECT_NEAR(dim.green(), 0.45 * 0x18 + 0.55 * 0x1a, 2);
  EXPECT_NEAR(dim.blue(), 0.45 * 0x23 + 0.55 * 0x27, 2);
  window->state().write_board_id("brd-7f3a");
  settle(300);
  shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 238 + 32 + 4, 142 + 348 + 20)), "#e5484d");
}

// The board ID line: "Wird geladen …" and a resting button until the ID is known; translated as
// one line.
TEST(SetupIntroPage, BoardIdLineAndButtonState) {
  auto window = page_at(8, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* button = item_named(*window, "setup_intro_button");
  EXPECT_EQ(text_of(*window, "setup_intro_board_id"), "BOARD-ID  ·  Wird geladen …");
  EXPECT_FALSE(usable(button));
  EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
  s.write_board_id("brd-7f3a");
  EXPECT_EQ(text_of(*window, "setup_intro_board_id"), "BOARD-ID  ·  brd-7f3a");
  EXPECT_TRUE(usable(button));
  s.write_busy(true);
  EXPECT_FALSE(usable(button));
  s.write_busy(false);
  window->language().select_language("en");
  EXPECT_EQ(text_of(*window, "setup_intro_board_id"), "BOARD ID  ·  brd-7f3a");
  EXPECT_EQ(shown_label(button), "Next · select cameras");
  EXPECT_EQ(text_of(*window, "setup_intro_title"), "Set up once. Then just play.");
  s.write_board_id("");
  EXPECT_EQ(text_of(*window, "setup_intro_board_id"), "BOARD ID  ·  Loading …");
  // A long ID wraps within the column.
  s.write_board_id(QString(120, QChar('x')));
  QQuickItem* line = item_named(*window, "setup_intro_board_id");
  EXPECT_GT(line->property("lineCount").toInt(), 1);
  EXPECT_EQ(line->width(), 1004 - 32 - 410);
}

// The button moves on to the camera page (set-up step 1) and starts the preview only when the
// camera modes are known and the board is stopped; Return and Space do the same.
TEST(SetupIntroPage, ActivationMovesOnAndStartsThePreview) {
  struct Case {
    bool modes_known, running;
    Qt::Key key;  // Qt::Key_unknown: a click
    bool preview;
  };
  const Case cases[] = {
      {true, false, Qt::Key_unknown, true},
      {true, true, Qt::Key_unknown, false},
      {false, false, Qt::Key_unknown, false},
      {true, false, Qt::Key_Return, true},
      {true, false, Qt::Key_Space, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.modes_known << c.running << c.key);
    auto window = page_at(8, 1280, 800);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_board_id("brd-7f3a");
    s.write_camera_selection_saved(c.modes_known);
    s.write_board_running(c.running);
    s.write_selected_camera_mode(5);
    QSignalSpy preview(&s, &RootState::start_preview);
    QQuickItem* button = item_named(*window, "setup_intro_button");
    if (c.key == Qt::Key_unknown) {
      click(*window, centre_of(button));
    } else {
      button->forceActiveFocus();
      EXPECT_TRUE(key_accepted(*window, c.key, c.key == Qt::Key_Space ? " " : "\r"));
    }
    settle(50);
    EXPECT_EQ(s.page(), 1);
    EXPECT_EQ(s.setup_wizard_step(), 1);
    ASSERT_EQ(preview.count(), c.preview ? 1 : 0);
    if (c.preview) { EXPECT_EQ(preview.at(0).at(0).toInt(), 5); }
    EXPECT_EQ(item_named(*window, "setup_intro_page"), nullptr);
  }
  // While busy the button does nothing.
  auto window = page_at(8, 1280, 800);
  ASSERT_TRUE(window);
  window->state().write_board_id("brd-7f3a");
  window->state().write_busy(true);
  click(*window, centre_of(item_named(*window, "setup_intro_button")));
  settle(20);
  EXPECT_EQ(window->state().page(), 8);
}

// Wide windows (at least 980 px and wider than high) show the wide panel, others the compact one.
TEST(CameraSetupPanel, LayoutFollowsTheWindowShape) {
  struct Case {
    int width, height;
    bool wide;
  };
  auto window = page_at(1, 1280, 800);
  ASSERT_TRUE(window);
  for (const Case c : {Case{979, 700, false}, Case{980, 700, true}, Case{980, 980, false},
                       Case{1200, 1300, false}, Case{1280, 800, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    window->window().resize(c.width, c.height);
    settle(50);
    EXPECT_EQ(item_named(*window, "camera_setup_panel_a") != nullptr, c.wide);
    EXPECT_EQ(item_named(*window, "camera_setup_panel_b") != nullptr, !c.wide);
    // The choices live in the root and survive the switch.
    EXPECT_EQ(item_named(*window, "resolution_field")->property("current_text").toString(), "800 × 600");
  }
}

// The wide panel: one row 12 px in, the resolution field taking what the 135, 170 and 200 px of
// the others leave, 10 px apart, all 40 px high at y 12; without the start/stop button (set-up
// running) the resolution field grows by 180 px.
TEST(CameraSetupPanel, WideGeometry) {
  auto window = page_at(1, 1280, 800);
  ASSERT_TRUE(window);
  const double page = 1280 - 216 - 16 - 44;  // 1004
  const double top = 54 + 22 + 52 + 14;      // below the page header
  EXPECT_EQ(scene_rect(item_named(*window, "camera_setup_panel_a")), QRectF(238, top, page, 64));
  const double resolution = page - 24 - 135 - 170 - 200 - 30;
  EXPECT_EQ(scene_rect(item_named(*window, "resolution_field")), QRectF(250, top + 12, resolution, 40));
  EXPECT_EQ(scene_rect(item_named(*window, "frame_rate_field")), QRectF(250 + resolution + 10, top + 12, 135, 40));
  EXPECT_EQ(scene_rect(item_named(*window, "board_start_stop_button")),
            QRectF(250 + resolution + 155, top + 12, 170, 40));
  EXPECT_EQ(scene_rect(item_named(*window, "setup_next_step_button")), QRectF(238 + page - 212, top + 12, 200, 40));
  window->state().write_setup_wizard_active(true);
  settle(50);
  EXPECT_EQ(item_named(*window, "board_start_stop_button"), nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "resolution_field")).width(), resolution + 180);
  EXPECT_EQ(scene_rect(item_named(*window, "setup_next_step_button")), QRectF(238 + page - 212, top + 12, 200, 40));
  // The chevron w − 28 into each field; the frame-rate field's text 95 px wide.
  EXPECT_EQ(child_named(item_named(*window, "frame_rate_field"), "drop_down_chevron")->x(), 107);
  EXPECT_EQ(child_named(item_named(*window, "frame_rate_field"), "drop_down_text")->width(), 95);

  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 250 + 4, static_cast<int>(top) + 12 + 20)), "#161e2d");   // resolution field
  EXPECT_EQ(hex(pixel(shot, 250, static_cast<int>(top) + 12 + 20)), "#222c3d");       // its border
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(238 + page - 212) + 4, static_cast<int>(top) + 32)), "#e5484d");
  // The panel has no fill of its own: the camera page's card shows between its edge and the field.
  EXPECT_EQ(hex(pixel(shot, 245, static_cast<int>(top) + 32)), "#111723");
}

// The compact panel of W = 400 (standalone): the fields row at (12, 12), 376 × 40, the
// resolution field 231 px with a 191 px value text and its chevron at 203, the frame-rate field
// at 241 in the row; the start/stop and next-step buttons at (12, 62) and (12, 112), 376 × 40.
// Without the start/stop button the next-step button moves up to 62 and the panel asks for 114.
TEST(CameraSetupPanel, CompactGeometry) {
  auto window = make_window();
  ASSERT_TRUE(window);
  window->state().write_signed_in(true);
  window->state().write_page(2);
  show_at(*window, 1280, 800);
  QQmlComponent component(&window->engine());
  component.setData("import QtQuick\nimport Orvane.Ui\nCameraSetupPanelB { x: 300; y: 200; width: 400 }",
                    QUrl("qrc:/qt/qml/Orvane/Ui/PanelProbe.qml"));
  std::unique_ptr<QQuickItem> panel(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
      {{"root", QVariant::fromValue<QObject*>(&window->state())}})));
  ASSERT_NE(panel, nullptr) << component.errorString().toStdString();
  panel->setParentItem(window->window().contentItem());
  settle(50);
  auto rect_in_panel = [&](const char* name) {
    QQuickItem* item = child_named(panel.get(), name);
    EXPECT_NE(item, nullptr) << name;
    return item == nullptr ? QRectF() : QRectF(item->mapToItem(panel.get(), QPointF(0, 0)), item->size());
  };
  EXPECT_EQ(rect_in_panel("camera_setup_fields_row"), QRectF(12, 12, 376, 40));
  EXPECT_EQ(rect_in_panel("resolution_field"), QRectF(12, 12, 231, 40));
  EXPECT_EQ(rect_in_panel("frame_rate_field"), QRectF(12 + 241, 12, 135, 40));
  QQuickItem* resolution = child_named(panel.get(), "resolution_field");
  EXPECT_EQ(child_named(resolution, "drop_down_text")->width(), 191);
  EXPECT_EQ(child_named(resolution, "drop_down_chevron")->x(), 203);
  EXPECT_EQ(rect_in_panel("board_start_stop_button"), QRectF(12, 62, 376, 40));
  EXPECT_EQ(rect_in_panel("setup_next_step_button"), QRectF(12, 112, 376, 40));
  EXPECT_EQ(panel->implicitHeight(), 164);
  // The resolution list is as wide as its field, the frame-rate list 135 px.
  EXPECT_EQ(resolution->property("popup_width").toDouble(), 231);
  EXPECT_EQ(child_named(panel.get(), "frame_rate_field")->property("popup_width").toDouble(), 135);
  window->state().write_setup_wizard_active(true);
  settle(50);
  EXPECT_EQ(child_named(panel.get(), "board_start_stop_button"), nullptr);
  EXPECT_EQ(rect_in_panel("setup_next_step_button"), QRectF(12, 62, 376, 40));
  EXPECT_EQ(panel->implicitHeight(), 114);
  EXPECT_EQ(shown_label(child_named(panel.get(), "setup_next_step_button")), "Weiter · kalibrieren");
  // A wider panel widens the resolution field and the buttons only.
  window->state().write_setup_wizard_active(false);
  panel->setWidth(800);
  settle(50);
  EXPECT_EQ(rect_in_panel("resolution_field").width(), 631);
  EXPECT_EQ(rect_in_panel("frame_rate_field"), QRectF(12 + 641, 12, 135, 40));
  EXPECT_EQ(rect_in_panel("board_start_stop_button").width(), 776);
}

// The compact panel on the camera page at 960 × 1000.
TEST(CameraSetupPanel, CompactOnThePage) {
  auto window = page_at(1, 960, 1000);
  ASSERT_TRUE(window);
  const double page = 960 - 216 - 16 - 44;  // 684
  const double top = 54 + 22 + 52 + 14;
  EXPECT_EQ(scene_rect(item_named(*window, "camera_setup_panel_b")), QRectF(238, top, page, 164));
  EXPECT_EQ(scene_rect(item_named(*window, "resolution_field")), QRectF(250, top + 12, page - 169, 40));
  EXPECT_EQ(scene_rect(item_named(*window, "board_start_stop_button")), QRectF(250, top + 62, page - 24, 40));
  EXPECT_EQ(scene_rect(item_named(*window, "setup_next_step_button")), QRectF(250, top + 112, page - 24, 40));
}

// Choosing a row writes the root's index first, then raises choose_resolution or
// choose_frame_rate with it and closes the list; arrow keys step and raise the same. A handler
// that rewrites both lists at once (as the controller's does) leaves the panel sound.
TEST(CameraSetupPanel, ChoicesRaiseTheirCallbacksWithTheNewIndex) {
  auto window = page_at(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_resolution_labels({"640 × 480", "800 × 600", "1280 × 720"});
  s.write_selected_resolution(1);
  QSignalSpy resolution(&s, &RootState::choose_resolution);
  QSignalSpy frame_rate(&s, &RootState::choose_frame_rate);
  int root_index_at_signal = -2;
  QObject::connect(&s, &RootState::choose_resolution, [&](int) {
    root_index_at_signal = s.selected_resolution();
    // The controller's answer: new lists and indexes at once.
    s.write_resolution_labels({"640 × 480", "800 × 600", "1280 × 720", "1920 × 1080"});
    s.write_frame_rate_labels({"30 FPS · MJPG", "60 FPS · MJPG · Test"});
    s.write_selected_frame_rate(0);
  });

  QQuickItem* field = item_named(*window, "resolution_field");
  click(*window, centre_of(field));
  settle(50);
  QQuickItem* row = item_named(*window, "drop_down_row_2");
  ASSERT_NE(row, nullptr);
  click(*window, centre_of(row));
  settle(50);
  ASSERT_EQ(resolution.count(), 1);
  EXPECT_EQ(resolution.at(0).at(0).toInt(), 2);
  EXPECT_EQ(root_index_at_signal, 2);
  EXPECT_EQ(s.selected_resolution(), 2);
  EXPECT_EQ(field->property("current_text").toString(), "1280 × 720");
  EXPECT_EQ(field->property("popup_handle").toInt(), 0);
  EXPECT_EQ(item_named(*window, "drop_down_row_0"), nullptr);
  EXPECT_EQ(item_named(*window, "frame_rate_field")->property("current_text").toString(), "30 FPS · MJPG");

  // The frame-rate field by keys: Down on the last entry stays and still raises.
  QQuickItem* rates = item_named(*window, "frame_rate_field");
  rates->forceActiveFocus();
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Down, QString()));
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Down, QString()));
  ASSERT_EQ(frame_rate.count(), 2);
  EXPECT_EQ(frame_rate.at(0).at(0).toInt(), 1);
  EXPECT_EQ(frame_rate.at(1).at(0).toInt(), 1);
  EXPECT_EQ(s.selected_frame_rate(), 1);
  // The field shows the entry translated: the untested mode's " · Test" stays as it is.
  EXPECT_EQ(rates->property("current_text").toString(), "60 FPS · MJPG · Test");
  // The binding to the root survives the choices: the controller's index shows.
  s.write_selected_resolution(3);
  EXPECT_EQ(field->property("current_text").toString(), "1920 × 1080");
}

// No mode common to the three cameras: the fields were blank; the resolution field shows the
// list's one row dimmed, the frame-rate field its placeholder (and, while the three cameras are
// not all chosen, the resolution field its own); the resolution list holds the one row the
// controller wrote, the frame-rate list is an empty 8 px frame.
TEST(CameraSetupPanel, NoCommonMode) {
  auto window = page_at(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_resolution_labels({"Kein gemeinsamer Kameramodus ab 640 × 480"});
  s.write_frame_rate_labels({});
  s.write_selected_resolution(-1);
  s.write_selected_frame_rate(-1);
  QQuickItem* field = item_named(*window, "resolution_field");
  QQuickItem* rates = item_named(*window, "frame_rate_field");
  EXPECT_EQ(child_named(field, "drop_down_text")->property("text").toString(), "Formate laden");
  EXPECT_EQ(child_named(rates, "drop_down_text")->property("text").toString(), "FPS laden");
  s.write_camera_choice_1(1);
  s.write_camera_choice_2(2);
  s.write_camera_choice_3(2);
  EXPECT_EQ(child_named(field, "drop_down_text")->property("text").toString(), "Formate laden") << "two alike";
  s.write_camera_choice_3(4);
  EXPECT_EQ(child_named(field, "drop_down_text")->property("text").toString(),
            "Kein gemeinsamer Kameramodus ab 640 × 480");
  EXPECT_EQ(hex(child_named(field, "drop_down_text")->property("color").value<QColor>()), "#7c8799");
  EXPECT_EQ(child_named(rates, "drop_down_text")->property("text").toString(), "FPS laden");
  click(*window, centre_of(field));
  settle(50);
  QQuickItem* row = item_named(*window, "drop_down_row_0");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(child_named(row, "drop_down_row_label")->property("text").toString(),
            "Kein gemeinsamer Kameramodus ab 640 × 480");
  EXPECT_EQ(item_named(*window, "drop_down_row_1"), nullptr);
  window->language().select_language("en");
  EXPECT_EQ(child_named(row, "drop_down_row_label")->property("text").toString(),
            "No common camera mode from 640 × 480");
  window->language().select_language("de");
  click(*window, centre_of(rates));
  settle(50);
  QQuickItem* frame = nullptr;
  for (QQuickItem* item : all_items(window->window().contentItem())) {
    if (item->objectName() == QLatin1String("drop_down_popup_frame") && item->isVisible()) frame = item;
  }
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->size(), QSizeF(135, 8));
  EXPECT_EQ(item_named(*window, "drop_down_row_0"), nullptr);
}

// Enabled rules: the fields while the modes are known and nothing runs; the next-step button
// while nothing runs and the board runs or the modes are known; the start/stop button unless
// busy. Dimmed to 0.5 (fields) and 0.45 (buttons).
TEST(CameraSetupPanel, EnabledRules) {
  struct Case {
    bool busy, running, modes;
    bool fields, next, board;
  };
  const Case cases[] = {
      {false, false, true, true, true, true},   {false, false, false, false, false, true},
      {false, true, false, false, true, true},  {true, true, true, false, false, false},
      {true, false, true, false, false, false},
  };
  auto window = page_at(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.busy << c.running << c.modes);
    s.write_busy(c.busy);
    s.write_board_running(c.running);
    s.write_camera_selection_saved(c.modes);
    for (const char* name : {"resolution_field", "frame_rate_field"}) {
      EXPECT_EQ(usable(item_named(*window, name)), c.fields) << name;
      EXPECT_DOUBLE_EQ(item_named(*window, name)->opacity(), c.fields ? 1.0 : 0.5) << name;
    }
    EXPECT_EQ(usable(item_named(*window, "setup_next_step_button")), c.next);
    EXPECT_DOUBLE_EQ(item_named(*window, "setup_next_step_button")->opacity(), c.next ? 1.0 : 0.45);
    EXPECT_EQ(usable(item_named(*window, "board_start_stop_button")), c.board);
  }
  // A disabled field opens nothing and its keys do nothing.
  s.write_busy(true);
  QSignalSpy resolution(&s, &RootState::choose_resolution);
  click(*window, centre_of(item_named(*window, "resolution_field")));
  settle(50);
  EXPECT_EQ(item_named(*window, "drop_down_row_0"), nullptr);
  key_accepted(*window, Qt::Key_Down, QString());
  EXPECT_EQ(resolution.count(), 0);
}

// The next-step button's label and action: a board running beyond the preview starts the quick
// calibration (even while the label reads "Weiter · kalibrieren"); otherwise the set-up flow
// starts and the cameras are prepared with the chosen mode.
TEST(CameraSetupPanel, NextStepLabelAndAction) {
  struct Case {
    bool wizard, running, preview;
    const char* label;
    bool quick;
  };
  const Case cases[] = {
      {false, false, false, "Board kalibrieren", false},
      {false, true, false, "Schnellkalibrierung", true},
      {false, true, true, "Board kalibrieren", false},
      {true, true, false, "Weiter · kalibrieren", true},
      {true, false, false, "Weiter · kalibrieren", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto window = page_at(1, 1280, 800);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_setup_wizard_active(c.wizard);
    s.write_board_running(c.running);
    s.write_preview_only(c.preview);
    s.write_selected_camera_mode(4);
    QSignalSpy quick(&s, &RootState::start_quick_calibration);
    QSignalSpy prepare(&s, &RootState::prepare_setup_cameras);
    QQuickItem* button = item_named(*window, "setup_next_step_button");
    EXPECT_EQ(button->property("text").toString(), c.label);
    click(*window, centre_of(button));
    settle(50);
    EXPECT_EQ(quick.count(), c.quick ? 1 : 0);
    ASSERT_EQ(prepare.count(), c.quick ? 0 : 1);
    if (!c.quick) {
      EXPECT_EQ(prepare.at(0).at(0).toInt(), 4);
      EXPECT_TRUE(s.setup_wizard_active());
      EXPECT_EQ(item_named(*window, "board_start_stop_button"), nullptr);
      EXPECT_EQ(item_named(*window, "setup_next_step_button")->property("text").toString(), "Weiter · kalibrieren");
    }
  }
}

// The start/stop button: the root's board button text, play or stop icon, and toggle_board on a
// click or Return/Space.
TEST(CameraSetupPanel, BoardStartStopButton) {
  auto window = page_at(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy start(&s, &RootState::start_board);
  QSignalSpy stop(&s, &RootState::stop_board);
  QQuickItem* button = item_named(*window, "board_start_stop_button");
  EXPECT_EQ(button->property("text").toString(), "Board einrichten");
  EXPECT_EQ(button->property("icon").toUrl().toString(), "qrc:/orv/images/icon_play.svg");
  s.write_config_path("board.json");
  EXPECT_EQ(button->property("text").toString(), "Board starten");
  click(*window, centre_of(button));
  settle(20);
  ASSERT_EQ(start.count(), 1);
  EXPECT_EQ(start.at(0).at(0).toString(), "board.json");
  EXPECT_FALSE(start.at(0).at(1).toBool());
  s.write_board_running(true);
  EXPECT_EQ(button->property("text").toString(), "Board stoppen");
  EXPECT_EQ(button->property("icon").toUrl().toString(), "qrc:/orv/images/icon_stop.svg");
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(stop.count(), 1);
  s.write_busy(true);
  EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
  click(*window, centre_of(button));
  settle(20);
  EXPECT_EQ(stop.count(), 1);
  // Without a configuration the set-up page opens instead, and nothing is raised.
  s.write_busy(false);
  s.write_board_running(false);
  s.write_config_path("");
  click(*window, centre_of(button));
  settle(20);
  EXPECT_EQ(start.count(), 1);
  EXPECT_EQ(s.page(), 8);
  EXPECT_TRUE(s.setup_wizard_active());
}

}  // namespace
}  // namespace orv::main_window
