// The calibration pages: the step page (geometry of its column and picture box, the click that
// marks the 20, camera choice, manual editor, the empty-board checks and the capture row), the
// review page (mode card, result tiles in both layouts with their states, hover and click,
// progress, upload hint) and the import page (buttons, path field, pictures, no footer).
#include "localization/localization.h"
#include "main_window/preview_modes.h"
#include "page_test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <ostream>
#include <string>

// Rectangles in failure messages.
static void PrintTo(const QRectF& r, std::ostream* os) {
  *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// The layout preview's fixture at W × H with the given scenario, the pointer parked away.
std::unique_ptr<MainWindow> fixture_window(int width, int height, bool step4, int page = 5) {
  PreviewOptions options;
  options.width = static_cast<float>(width);
  options.height = static_cast<float>(height);
  options.page = page;
  options.step4 = step4;
  return preview_window(options, QPoint(width - 238, 20), 50);
}

QImage solid(const char* colour, int width = 400, int height = 300) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(QColor(colour));
  return picture;
}

// Live pictures grey, captured ones blue, so the tests see which one shows.
void set_pictures(RootState& s) {
  for (const char* name : {"camera_image_1", "camera_image_2", "camera_image_3"}) s.set_image(name, solid("#808080"));
  for (const char* name : {"camera_1_overlay", "camera_2_overlay", "camera_3_overlay"}) {
    s.set_image(name, solid("#2050c0"));
  }
}

QString label_of(QQuickItem* button) {
  for (QQuickItem* item : all_items(button)) {
    if (item->inherits("QQuickText")) return item->property("text").toString();
  }
  return QString();
}

QRectF relative(QQuickItem* item, QQuickItem* to) {
  return QRectF(item->mapToItem(to, QPointF(0, 0)), QSizeF(item->width(), item->height()));
}

// ---------------------------------------------------------------------------------------------
// Step page

// The column from the top, 12 px apart: title row 40, instruction, capture row 40, camera row 40,
// manual button 38, frame 270, status 44 (however long its text), confirmation 40; the picture
// box has the camera's aspect ratio, fits the 270 px frame and is centred in it.
TEST(CalibrationStepPage, ColumnAndPictureBox) {
  struct Case {
    int window_width;
    double aspect;
  };
  for (const Case c : {Case{1280, 4.0 / 3.0}, Case{640, 2.0}, Case{1280, 1.777778}}) {
    SCOPED_TRACE(c.window_width);
    auto window = page_window(5, c.window_width, 1000);
    ASSERT_TRUE(window);
    window->state().write_camera_aspect(c.aspect);
    window->state().write_calibration_message(QString("Sehr lange Statuszeile ").repeated(30));
    settle(50);
    QQuickItem* page = item_named(*window, "calibration_step_page");
    ASSERT_NE(page, nullptr);
    const double W = c.window_width - (c.window_width >= 900 ? 216 : 72) - 16 - 44;
    EXPECT_EQ(page->width(), W);
    const double instruction = item_named(*window, "step_instruction")->height();
    const struct {
      const char* name;
      double y, height;
    } rows[] = {{"step_title_row", 0, 40},
                {"empty_board_capture_row", 64 + instruction, 40},
                {"step_camera_row", 116 + instruction, 40},
                {"step_manual_button", 168 + instruction, 38},
                {"step_image_frame", 218 + instruction, 270},
                {"step_status", 500 + instruction, 44},
                {"step_confirm_button", 556 + instruction, 40}};
    for (const auto& row : rows) {
      const QRectF r = relative(item_named(*window, row.name), page);
      EXPECT_EQ(r, QRectF(0, row.y, W, row.height)) << row.name;
    }
    EXPECT_EQ(relative(item_named(*window, "step_instruction"), page).top(), 52);
    const double w = std::min(W, 270 * c.aspect), h = std::min(270.0, W / c.aspect);
    QQuickItem* frame = item_named(*window, "step_image_frame");
    const QRectF box((W - w) / 2, (270 - h) / 2, w, h);
    EXPECT_EQ(relative(item_named(*window, "step_camera_image"), frame), box);
    EXPECT_EQ(relative(item_named(*window, "step_image_touch"), frame), box);
    // The import button keeps its label whole at the right end of the title row.
    QQuickItem* import_button = item_named(*window, "step_import_button");
    EXPECT_EQ(import_button->width(), std::max(110.0, import_button->property("natural_width").toDouble()));
    EXPECT_EQ(relative(import_button, page).right(), W);
  }
}

// A click on the captured picture marks the 20 there: the chosen camera and the place as
// fractions of the picture's box; nothing before the pictures exist or while a command runs.
TEST(CalibrationStepPage, ClickOnThePictureMarksTheTwenty) {
  auto window = page_window(5, 1280, 1000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  set_pictures(s);
  s.write_camera_aspect(4.0 / 3.0);
  s.write_preview_only(true);
  QSignalSpy marks(&s, &RootState::mark_twenty);
  settle(50);
  QQuickItem* touch = item_named(*window, "step_image_touch");
  const QRectF box = scene_rect(touch);
  ASSERT_EQ(box.size(), QSizeF(360, 270));

  // Live pictures only: the click does nothing.
  click(*window, box.center().toPoint());
  settle(20);
  EXPECT_EQ(marks.count(), 0);

  s.write_calibration_running(true);
  s.write_manual_camera(2);
  settle(20);
  click(*window, box.center().toPoint());
  click(*window, (box.topLeft() + QPointF(10, 20)).toPoint());
  ASSERT_EQ(marks.count(), 2);
  EXPECT_EQ(marks[0][0].toInt(), 2);
  EXPECT_DOUBLE_EQ(marks[0][1].toDouble(), 0.5);
  EXPECT_DOUBLE_EQ(marks[0][2].toDouble(), 0.5);
  EXPECT_DOUBLE_EQ(marks[1][1].toDouble(), 10.0 / 360);
  EXPECT_DOUBLE_EQ(marks[1][2].toDouble(), 20.0 / 270);

  s.write_busy(true);
  settle(20);
  click(*window, box.center().toPoint());
  settle(20);
  EXPECT_EQ(marks.count(), 2);

  // The captured picture shows: blue in the middle of the box, the frame's fill beside it.
  s.write_busy(false);
  settle(100);
  const QImage shot = window->snapshot();
  EXPECT_TRUE(near(pixel(shot, box.center().x(), box.center().y()), "#2050c0"));
  EXPECT_TRUE(near(pixel(shot, box.left() - 20, box.center().y()), "#101923"));
}

// The camera buttons choose the picture, the number in the manual button and the camera the
// manual editor opens for; " ✓" follows a calibrated camera's name.
TEST(CalibrationStepPage, CameraChoiceAndManualEditor) {
  auto window = page_window(5, 1280, 1000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  set_pictures(s);
  s.set_image("camera_2_overlay", solid("#c02020"));
  s.write_calibration_running(true);
  s.write_camera_2_calibrated(true);
  QSignalSpy editor(&s, &RootState::open_manual_editor);
  settle(50);
  EXPECT_EQ(label_of(item_named(*window, "step_camera_button_1")), "Kamera 1");
  EXPECT_EQ(label_of(item_named(*window, "step_camera_button_2")), "Kamera 2 ✓");
  EXPECT_EQ(label_of(item_named(*window, "step_camera_button_3")), "Kamera 3");
  EXPECT_EQ(label_of(item_named(*window, "step_manual_button")), "Vier Punkte manuell nachstellen · Kamera 1");

  click_on(*window, "step_camera_button_2");
  EXPECT_EQ(s.manual_camera(), 1);
  EXPECT_EQ(item_named(*window, "step_camera_image")->property("source").toString(), s.camera_2_overlay());
  EXPECT_EQ(label_of(item_named(*window, "step_manual_button")), "Vier Punkte manuell nachstellen · Kamera 2");
  click_on(*window, "step_manual_button");
  ASSERT_EQ(editor.count(), 1);
  EXPECT_EQ(editor[0][0].toInt(), 1);

  click_on(*window, "step_camera_button_3");
  EXPECT_EQ(s.manual_camera(), 2);
  click_on(*window, "step_manual_button");
  ASSERT_EQ(editor.count(), 2);
  EXPECT_EQ(editor[1][0].toInt(), 2);

  // Before the captured pictures: the live picture, the manual button dimmed and deaf.
  s.write_calibration_running(false);
  settle(20);
  EXPECT_EQ(item_named(*window, "step_camera_image")->property("source").toString(), s.camera_image_3());
  EXPECT_DOUBLE_EQ(item_named(*window, "step_manual_button")->opacity(), 0.45);
  click_on(*window, "step_manual_button");
  EXPECT_EQ(editor.count(), 2);

  window->language().select_language("en");
  settle(20);
  EXPECT_EQ(label_of(item_named(*window, "step_manual_button")), "Adjust four points manually · camera 3");
  EXPECT_EQ(label_of(item_named(*window, "step_camera_button_2")), "Camera 2 ✓");
}

// The title and instruction of the two flows, the import button (not while the board runs), the
// empty-board confirmation (only with the captured pictures and no command), and the hint to
// start the preview first, centred in the frame while neither preview nor pictures exist.
TEST(CalibrationStepPage, TitleImportConfirmationAndPreviewHint) {
  auto window = page_window(5, 1280, 1000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  EXPECT_EQ(text_of(*window, "step_title"), "Spinne kalibrieren");
  EXPECT_TRUE(text_of(*window, "step_instruction").startsWith("Spinne und rote 20 prüfen."));
  s.write_manual_calibration_mode(true);
  EXPECT_EQ(text_of(*window, "step_title"), "Spinne manuell kalibrieren");
  EXPECT_TRUE(text_of(*window, "step_instruction").startsWith("Alle Pfeile entfernen und ein Leerbild aufnehmen."));

  QQuickItem* hint = item_named(*window, "preview_first_hint");
  ASSERT_NE(hint, nullptr);
  const QRectF frame = scene_rect(item_named(*window, "step_image_frame"));
  const QRectF h = scene_rect(hint);
  EXPECT_EQ(h.center(), frame.center());
  EXPECT_EQ(hint->property("text").toString(), "Zuerst Kameras auswählen und die Vorschau starten");
  s.write_preview_only(true);
  EXPECT_EQ(item_named(*window, "preview_first_hint"), nullptr);
  s.write_preview_only(false);
  s.write_calibration_running(true);
  EXPECT_EQ(item_named(*window, "preview_first_hint"), nullptr);

  // The confirmation flips with each activation.
  QQuickItem* confirm = item_named(*window, "step_confirm_button");
  EXPECT_EQ(label_of(confirm), "○  Board ist leer · keine Pfeile auf den gespeicherten Bildern");
  click_on(*window, "step_confirm_button");
  EXPECT_TRUE(s.board_empty_confirmed());
  EXPECT_EQ(label_of(confirm), "✓  Board ist leer · keine Pfeile auf den gespeicherten Bildern");
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_FALSE(s.board_empty_confirmed());
  s.write_busy(true);
  settle(20);
  click_on(*window, "step_confirm_button");
  EXPECT_FALSE(s.board_empty_confirmed());
  s.write_busy(false);

  // The import button opens the import page; dimmed and deaf while the board runs.
  s.write_board_running(true);
  settle(20);
  EXPECT_DOUBLE_EQ(item_named(*window, "step_import_button")->opacity(), 0.45);
  EXPECT_TRUE(usable(item_named(*window, "step_camera_button_1")));
  click_on(*window, "step_import_button");
  EXPECT_FALSE(s.calibration_import_open());
  s.write_board_running(false);
  settle(20);
  click_on(*window, "step_import_button");
  EXPECT_TRUE(s.calibration_import_open());
  settle(50);
  EXPECT_EQ(item_named(*window, "calibration_step_page"), nullptr);
  EXPECT_NE(item_named(*window, "calibration_import_page"), nullptr);
}

// The hint to start the preview comes with the way to it: under the hint stands the set-up's step
// to the camera page, which starts the preview when the cameras are chosen and the board is
// stopped; both go once the preview runs.
TEST(CalibrationStepPage, ThePreviewHintShowsTheWayToThePreview) {
  auto window = page_window(5, 1280, 1000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy preview(&s, &RootState::start_preview);
  QQuickItem* button = item_named(*window, "preview_first_button");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(label_of(button), "Weiter · Kameras auswählen");
  const QRectF frame = scene_rect(item_named(*window, "step_image_frame"));
  const QRectF hint = scene_rect(item_named(*window, "preview_first_hint"));
  const QRectF b = scene_rect(button);
  EXPECT_EQ(hint.center(), frame.center()) << "the hint keeps its place";
  EXPECT_GE(b.top(), hint.bottom());
  EXPECT_LE(b.bottom(), frame.bottom());
  EXPECT_DOUBLE_EQ(b.center().x(), frame.center().x());
  EXPECT_GE(b.width(), 110);

  // No cameras chosen yet: the camera page, where they are chosen, and no preview.
  click_on(*window, "preview_first_button");
  EXPECT_EQ(s.page(), 1);
  EXPECT_EQ(preview.count(), 0);

  // The board runs: only the page; the cameras chosen and the board stopped: the preview too.
  s.write_camera_selection_saved(true);
  s.write_selected_camera_mode(2);
  for (const bool running : {true, false}) {
    s.write_board_running(running);
    s.write_page(5);
    settle(50);
    click_on(*window, "preview_first_button");
    EXPECT_EQ(s.page(), 1) << running;
  }
  ASSERT_EQ(preview.count(), 1);
  EXPECT_EQ(preview.at(0).at(0).toInt(), 2);

  // Busy: dimmed and deaf.
  s.write_page(5);
  s.write_busy(true);
  settle(50);
  click_on(*window, "preview_first_button");
  EXPECT_EQ(s.page(), 5);
  s.write_busy(false);

  // Once the preview runs, hint and button are gone.
  s.write_preview_only(true);
  settle(20);
  EXPECT_EQ(item_named(*window, "preview_first_hint"), nullptr);
  EXPECT_EQ(item_named(*window, "preview_first_button"), nullptr);

  s.write_preview_only(false);
  window->language().select_language("en");
  settle(20);
  EXPECT_EQ(label_of(item_named(*window, "preview_first_button")), "Next · select cameras");
  EXPECT_EQ(text_of(*window, "preview_first_hint"), "Choose cameras and start the preview first");
  window->language().select_language("de");
  localization::set_ui_english(false);
}

// Regression: the hint lay light grey straight on the last camera picture (a bright board, a
// hand) and could not be read. It lies on a dark plate in both languages; the picture stays
// around it.
TEST(CalibrationStepPage, ThePreviewHintIsReadableOverThePicture) {
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "en" : "de");
    auto window = page_window(5, 1280, 1000);
    ASSERT_TRUE(window);
    use_language(*window, english);
    RootState& s = window->state();
    for (const char* name : {"camera_image_1", "camera_image_2", "camera_image_3"}) {
      s.set_image(name, solid("#f4f4f0", 1280, 720));
    }
    settle(100);
    QQuickItem* hint = item_named(*window, "preview_first_hint");
    ASSERT_NE(hint, nullptr);
    const QRectF h = scene_rect(hint);
    const QRectF picture = scene_rect(item_named(*window, "step_camera_image"));
    ASSERT_TRUE(picture.contains(h.adjusted(-20, -10, 20, 10))) << "the picture lies under the hint";
    const QImage shot = window->snapshot();
    // Beside and between the letters: the plate; beyond it: the picture.
    for (const QPointF p : {QPointF(h.left() - 6, h.center().y()), QPointF(h.right() + 6, h.center().y()),
                            QPointF(h.center().x(), h.top() - 4), QPointF(h.center().x(), h.bottom() + 4)}) {
      EXPECT_TRUE(near(pixel(shot, int(p.x()), int(p.y())), "#0a0d14")) << p.x() << ", " << p.y();
    }
    EXPECT_TRUE(near(pixel(shot, int(h.left()) - 20, int(h.center().y())), "#f4f4f0"));
    EXPECT_EQ(hex(hint->property("color").value<QColor>()), "#c4c9d8");
  }
  localization::set_ui_english(false);
}

// The capture row: both buttons need the running preview and no command; the second also the
// confirmed empty board. The second button captures the empty-board pictures in the manual
// calibration and calibrates automatically otherwise. The step page's check shows the same flag.
TEST(EmptyBoardCaptureRow, EnabledRulesLabelsAndActions) {
  auto window = page_window(5, 1280, 1000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy automatic(&s, &RootState::calibrate_all_cameras);
  QSignalSpy capture(&s, &RootState::capture_empty_references);
  QQuickItem* check = item_named(*window, "darts_removed_check_button");
  QQuickItem* second = item_named(*window, "empty_capture_button");
  ASSERT_NE(check, nullptr);
  ASSERT_NE(second, nullptr);
  // Two buttons 10 px apart sharing the page width.
  const QRectF row = scene_rect(item_named(*window, "empty_board_capture_row"));
  EXPECT_EQ(scene_rect(check).left(), row.left());
  EXPECT_EQ(scene_rect(second).right(), row.right());
  EXPECT_EQ(scene_rect(second).left() - scene_rect(check).right(), 10);

  s.write_board_empty_confirmed(true);
  EXPECT_FALSE(usable(check));
  EXPECT_FALSE(usable(second));
  s.write_board_empty_confirmed(false);
  s.write_preview_only(true);
  EXPECT_TRUE(usable(check));
  EXPECT_FALSE(usable(second));
  EXPECT_EQ(label_of(check), "○  Alle Pfeile entfernt");
  EXPECT_EQ(label_of(second), "Automatisch kalibrieren");

  click_on(*window, "darts_removed_check_button");
  EXPECT_TRUE(s.board_empty_confirmed());
  EXPECT_EQ(label_of(check), "✓  Alle Pfeile entfernt");
  EXPECT_EQ(label_of(item_named(*window, "step_confirm_button")),
            "✓  Board ist leer · keine Pfeile auf den gespeicherten Bildern");
  EXPECT_TRUE(usable(second));
  click_on(*window, "empty_capture_button");
  EXPECT_EQ(automatic.count(), 1);
  EXPECT_EQ(capture.count(), 0);

  s.write_manual_calibration_mode(true);
  EXPECT_EQ(label_of(second), "Leerbilder aufnehmen");
  click_on(*window, "empty_capture_button");
  EXPECT_EQ(automatic.count(), 1);
  EXPECT_EQ(capture.count(), 1);

  s.write_busy(true);
  settle(20);
  click_on(*window, "empty_capture_button");
  click_on(*window, "darts_removed_check_button");
  EXPECT_EQ(capture.count(), 1);
  EXPECT_TRUE(s.board_empty_confirmed());
  EXPECT_DOUBLE_EQ(check->opacity(), 0.45);

  window->language().select_language("en");
  settle(20);
  EXPECT_EQ(label_of(check), "✓  All darts removed");
  EXPECT_EQ(label_of(second), "Capture empty images");
}

// ---------------------------------------------------------------------------------------------
// Review page

// Which result tiles show: the side-by-side ones while the window is at least 980 wide and wider
// than high, the stacked ones otherwise.
TEST(CalibrationReviewPage, TileLayoutFollowsTheWindowShape) {
  auto window = fixture_window(980, 600, true);
  ASSERT_TRUE(window);
  struct Case {
    int width, height;
    bool wide;
  };
  for (const Case c : {Case{980, 600, true}, Case{979, 600, false}, Case{1000, 1000, false}, Case{1280, 800, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    window->window().resize(c.width, c.height);
    settle(50);
    EXPECT_EQ(item_named(*window, "result_tiles_a") != nullptr, c.wide);
    EXPECT_EQ(item_named(*window, "result_tiles_b") != nullptr, !c.wide);
  }
}

// The --step4 fixture in the wide layout: the mode card, cameras 1–2 recognised and camera 3 to
// check (texts, colours, pixels), tiles 14 px apart over the page width, the picture fitted into
// each frame, the progress fill by thirds.
TEST(CalibrationReviewPage, WideTilesOfTheStep4Fixture) {
  auto window = fixture_window(1280, 800, true);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  set_pictures(s);
  settle(300);
  QQuickItem* page = item_named(*window, "calibration_review_page");
  ASSERT_NE(page, nullptr);
  const double W = 1280 - 216 - 16 - 44;
  EXPECT_EQ(page->width(), W);

  // Mode card: label at 12, the resolution field after it, the 135 px frame-rate field at W − 147.
  QQuickItem* card = item_named(*window, "review_mode_card");
  EXPECT_EQ(relative(card, page), QRectF(0, 0, W, 64));
  QQuickItem* label = item_named(*window, "review_mode_label");
  const double L = label->width();
  EXPECT_EQ(relative(item_named(*window, "review_resolution_field"), card), QRectF(L + 24, 12, W - L - 183, 40));
  EXPECT_EQ(relative(item_named(*window, "review_frame_rate_field"), card), QRectF(W - 147, 12, 135, 40));
  EXPECT_EQ(text_of(*window, "review_instruction"),
            "Prüfe Spinne und rote 20 in allen drei Kameras. Stimmt etwas nicht, klicke auf das Bild und korrigiere "
            "die Kamera.");
  EXPECT_EQ(text_of(*window, "review_status"), "Kamera 3: 20 nicht sicher erkannt · Bild anklicken und korrigieren.");

  QQuickItem* tiles = item_named(*window, "result_tiles_a");
  ASSERT_NE(tiles, nullptr);
  EXPECT_GE(tiles->height(), 320);
  QRectF t[3];
  for (int n = 1; n <= 3; ++n) t[n - 1] = relative(item_named(*window, ("result_tile_" + std::to_string(n)).c_str()), tiles);
  EXPECT_EQ(t[0].left(), 0);
  EXPECT_EQ(t[1].left(), t[0].right() + 14);
  EXPECT_EQ(t[2].left(), t[1].right() + 14);
  EXPECT_NEAR(t[2].right(), W, 1e-6);
  // The badge "✓ erkannt" is wider than "prüfen": its tiles keep that much more width.
  const double b1 = item_named(*window, "result_tile_badge_1")->width();
  const double b3 = item_named(*window, "result_tile_badge_3")->width();
  EXPECT_GT(b1, b3);
  const double m1 = item_named(*window, "result_tile_1")->property("minimum_width").toDouble();
  const double m3 = item_named(*window, "result_tile_3")->property("minimum_width").toDouble();
  ASSERT_GT(m3, 100);
  EXPECT_NEAR(t[0].width() - t[2].width(), m1 - m3, 1e-6);

  const struct {
    const char *title, *badge, *badge_colour, *badge_fill, *detail, *detail_colour, *border;
  } want[] = {{"Kamera 01", "✓ erkannt", "#3ddc97", "#0f3a2c", "Spinne & 20 erkannt", "#87e3b1", "#2f7a5c"},
              {"Kamera 02", "✓ erkannt", "#3ddc97", "#0f3a2c", "Spinne & 20 erkannt", "#87e3b1", "#2f7a5c"},
              {"Kamera 03", "prüfen", "#f5b54a", "#3a2a10", "20 nicht sicher · Bild anklicken und korrigieren", "#e3bd7d",
               "#3a3320"}};
  const QImage shot = window->snapshot();
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const auto& w = want[n - 1];
    const std::string k = std::to_string(n);
    EXPECT_EQ(text_of(*window, ("result_tile_title_" + k).c_str()), w.title);
    EXPECT_EQ(text_of(*window, ("result_tile_badge_text_" + k).c_str()), w.badge);
    EXPECT_EQ(colour_property(*window, ("result_tile_badge_text_" + k).c_str()), w.badge_colour);
    EXPECT_EQ(text_of(*window, ("result_tile_detail_" + k).c_str()), w.detail);
    EXPECT_EQ(colour_property(*window, ("result_tile_detail_" + k).c_str()), w.detail_colour);
    QQuickItem* tile = item_named(*window, ("result_tile_" + k).c_str());
    const QRectF r = scene_rect(tile);
    // The 2 px border at the middle of the tile's left edge, the fill inside it, the badge's fill
    // just inside its left end.
    EXPECT_TRUE(near(pixel(shot, r.left() + 1, r.center().y()), w.border));
    EXPECT_TRUE(near(pixel(shot, r.left() + 6, r.center().y()), "#111723"));
    const QRectF badge = scene_rect(item_named(*window, ("result_tile_badge_" + k).c_str()));
    EXPECT_EQ(badge.right(), r.right() - 12);
    EXPECT_EQ(badge.top(), r.top() + 12);
    EXPECT_EQ(badge.height(), 22);
    EXPECT_TRUE(near(pixel(shot, badge.left() + 3, badge.center().y()), w.badge_fill));
    // Frame at (12, 46) and the tile's height less 86; the result line 30 px above the bottom.
    const QRectF frame = scene_rect(item_named(*window, ("result_tile_frame_" + k).c_str()));
    EXPECT_EQ(frame, QRectF(r.left() + 12, r.top() + 46, r.width() - 24, r.height() - 86));
    EXPECT_EQ(scene_rect(item_named(*window, ("result_tile_detail_" + k).c_str())),
              QRectF(r.left() + 12, r.bottom() - 30, r.width() - 24, 18));
    // The captured picture (blue) fitted with the camera's 16:9 into the frame and centred.
    const double pw = std::min(frame.width(), frame.height() * 1.777778);
    const double ph = std::min(frame.height(), frame.width() / 1.777778);
    const QRectF picture = scene_rect(item_named(*window, ("result_tile_picture_" + k).c_str()));
    EXPECT_NEAR(picture.width(), pw, 1e-3);
    EXPECT_NEAR(picture.height(), ph, 1e-3);
    EXPECT_NEAR(picture.center().x(), frame.center().x(), 1e-3);
    EXPECT_NEAR(picture.center().y(), frame.center().y(), 1e-3);
    EXPECT_TRUE(near(pixel(shot, picture.center().x(), picture.center().y()), "#2050c0"));
    EXPECT_TRUE(near(pixel(shot, frame.center().x(), frame.top() + 2), "#07090e"));
  }

  // Progress: a third of the track per finished camera.
  QQuickItem* fill = item_named(*window, "review_progress_fill");
  for (int stage : {1, 3, 0}) {
    s.write_calibration_stage(stage);
    settle(400);
    EXPECT_NEAR(fill->width(), W * stage / 3, 1e-6) << stage;
  }
  EXPECT_EQ(colour_property(*window, "review_progress_fill"), "#3ddc97");
  EXPECT_EQ(colour_property(*window, "review_progress_track"), "#263b51");
}

// Hovering a picture that can be corrected: the border turns blue, the picture darkens and the
// hint shows centred in the frame; a click asks for the manual editor of that camera. Not while
// a command runs nor before the captured pictures exist (the live pictures show then).
TEST(CalibrationReviewPage, HoverHintAndClickOpenTheManualEditor) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    const int width = wide ? 1280 : 960, height = wide ? 800 : 1000;
    auto window = fixture_window(width, height, true);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    set_pictures(s);
    QSignalSpy editor(&s, &RootState::open_manual_editor);
    settle(300);
    for (int n : {3, 2, 1}) {
      SCOPED_TRACE(n);
      const std::string k = std::to_string(n);
      scroll_to_item(*window, ("result_tile_" + k).c_str());
      QQuickItem* frame = item_named(*window, ("result_tile_frame_" + k).c_str());
      const QPoint inside = (scene_rect(frame).topLeft() + QPointF(30, 30)).toPoint();
      QTest::mouseMove(&window->window(), inside);
      settle(300);
      EXPECT_EQ(border_of(item_named(*window, ("result_tile_" + k).c_str())), "#3ec6ff");
      QQuickItem* hint = item_named(*window, "correction_hint");
      ASSERT_NE(hint, nullptr);
      EXPECT_EQ(hint->property("text").toString(), "Klicken zum Korrigieren");
      EXPECT_NEAR(scene_rect(hint).center().x(), scene_rect(frame).center().x(), 0.51);
      EXPECT_NEAR(scene_rect(hint).center().y(), scene_rect(frame).center().y(), 0.51);
      // The frame's empty band darkened: #07090e under #0a0d14 at 176/255.
      const QImage shot = window->snapshot();
      const double a = 176.0 / 255;
      const QColor dark(std::lround(0x0a * a + 0x07 * (1 - a)), std::lround(0x0d * a + 0x09 * (1 - a)),
                        std::lround(0x14 * a + 0x0e * (1 - a)));
      const QColor picture_dark(std::lround(0x0a * a + 0x20 * (1 - a)), std::lround(0x0d * a + 0x50 * (1 - a)),
                                std::lround(0x14 * a + 0xc0 * (1 - a)));
      const QRectF pic = scene_rect(item_named(*window, ("result_tile_picture_" + k).c_str()));
      // The 4:3 picture shows in the middle of its 16:9 box, the frame's fill beside it.
      EXPECT_TRUE(near_colour(pixel(shot, pic.center().x(), pic.top() + 10), picture_dark, 3));
      EXPECT_TRUE(near_colour(pixel(shot, pic.left() + 4, pic.top() + 10), dark, 3));
      QTest::mouseClick(&window->window(), Qt::LeftButton, {}, inside);
      settle(20);
      ASSERT_FALSE(editor.isEmpty());
      EXPECT_EQ(editor.takeLast()[0].toInt(), n - 1);
      // Only one hint while the pointer is over one picture; none while a command runs.
      s.write_busy(true);
      settle(200);
      EXPECT_EQ(item_named(*window, "correction_hint"), nullptr);
      EXPECT_NE(border_of(item_named(*window, ("result_tile_" + k).c_str())), "#3ec6ff");
      QTest::mouseClick(&window->window(), Qt::LeftButton, {}, inside);
      settle(20);
      EXPECT_TRUE(editor.isEmpty());
      s.write_busy(false);
      settle(50);
      QTest::mouseMove(&window->window(), QPoint(width - 238, 20));
      settle(50);
      EXPECT_EQ(item_named(*window, "correction_hint"), nullptr);
    }
    // Before the captured pictures: live pictures, no hint, no click.
    s.write_calibration_running(false);
    settle(50);
    scroll_to_item(*window, "result_tile_1");
    QQuickItem* frame = item_named(*window, "result_tile_frame_1");
    EXPECT_EQ(item_named(*window, "result_tile_picture_1")->property("source").toString(), s.camera_image_1());
    const QPoint inside = (scene_rect(frame).topLeft() + QPointF(30, 30)).toPoint();
    QTest::mouseMove(&window->window(), inside);
    settle(200);
    EXPECT_EQ(item_named(*window, "correction_hint"), nullptr);
    QTest::mouseClick(&window->window(), Qt::LeftButton, {}, inside);
    settle(20);
    EXPECT_TRUE(editor.isEmpty());
  }
}

// The stacked tiles: each as wide as the page, a third of the component's height less the gaps,
// at least 300 px; tile 2 carries camera 2's values only.
TEST(CalibrationReviewPage, StackedTilesOfTheNarrowLayout) {
  auto window = fixture_window(960, 1000, true);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_camera_2_result("Manuell ausgerichtet");
  s.write_camera_2_calibrated(true);
  s.write_camera_1_calibrated(false);
  s.write_camera_1_result("Board nicht sicher erkannt");
  settle(300);
  QQuickItem* tiles = item_named(*window, "result_tiles_b");
  ASSERT_NE(tiles, nullptr);
  const double W = 960 - 216 - 16 - 44;
  EXPECT_EQ(tiles->width(), W);
  EXPECT_GE(tiles->height(), 924);
  const double T = (tiles->height() - 24) / 3;
  for (int n = 1; n <= 3; ++n) {
    const QRectF r = relative(item_named(*window, ("result_tile_" + std::to_string(n)).c_str()), tiles);
    EXPECT_EQ(r, QRectF(0, (n - 1) * (T + 12), W, T)) << n;
  }
  EXPECT_EQ(text_of(*window, "result_tile_detail_2"), "Manuell ausgerichtet");
  EXPECT_EQ(text_of(*window, "result_tile_badge_text_2"), "✓ erkannt");
  EXPECT_EQ(text_of(*window, "result_tile_badge_text_1"), "prüfen");
  EXPECT_EQ(border_of(item_named(*window, "result_tile_1")), "#3a3320");
  EXPECT_EQ(border_of(item_named(*window, "result_tile_2")), "#2f7a5c");

  window->language().select_language("en");
  settle(50);
  EXPECT_EQ(text_of(*window, "result_tile_title_1"), "Camera 01");
  EXPECT_EQ(text_of(*window, "result_tile_badge_text_2"), "✓ detected");
  EXPECT_EQ(text_of(*window, "result_tile_badge_text_3"), "check");
  EXPECT_EQ(text_of(*window, "result_tile_detail_1"), "Board not reliably detected");
  EXPECT_EQ(text_of(*window, "result_tile_detail_2"), "Aligned manually");
  EXPECT_EQ(text_of(*window, "result_tile_detail_3"), "20 orientation uncertain · click image to adjust");
  EXPECT_EQ(text_of(*window, "review_mode_label"), "Resolution");
}

// The instruction before the captured pictures, the upload hint while pictures are shared, and
// the mode drop-downs' callbacks (Down arrow on the focused field).
TEST(CalibrationReviewPage, InstructionUploadHintAndModeChoice) {
  auto window = fixture_window(1280, 800, true);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_calibration_running(false);
  EXPECT_EQ(text_of(*window, "review_instruction"),
            "Board leer lassen · die drei Kameras werden jetzt automatisch kalibriert …");
  EXPECT_EQ(item_named(*window, "improvement_upload_hint"), nullptr);
  const double without = item_named(*window, "calibration_review_page")->implicitHeight();
  s.write_share_calibration_samples(true);
  settle(50);
  QQuickItem* hint = item_named(*window, "improvement_upload_hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->property("font").value<QFont>().pixelSize(), 11);
  EXPECT_EQ(colour_property(*window, "improvement_upload_hint"), "#6f7d92");
  const QRectF status = scene_rect(item_named(*window, "review_status"));
  EXPECT_EQ(scene_rect(hint).top(), status.bottom() + 14);
  EXPECT_EQ(hint->width(), 1280 - 276);
  EXPECT_GE(item_named(*window, "calibration_review_page")->implicitHeight(), without);

  QSignalSpy resolution(&s, &RootState::choose_resolution);
  QSignalSpy rate(&s, &RootState::choose_frame_rate);
  s.write_selected_resolution(0);
  click_on(*window, "review_resolution_field");
  // The list opened on the click; close it and use the keys.
  QTest::keyClick(&window->window(), Qt::Key_Escape);
  settle(50);
  item_named(*window, "review_resolution_field")->forceActiveFocus();
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Down, QString()));
  ASSERT_EQ(resolution.count(), 1);
  EXPECT_EQ(resolution[0][0].toInt(), 1);
  item_named(*window, "review_frame_rate_field")->forceActiveFocus();
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Up, QString()));
  ASSERT_EQ(rate.count(), 1);
  EXPECT_EQ(rate[0][0].toInt(), 0);
  s.write_busy(true);
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Up, QString()));
  EXPECT_EQ(rate.count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Import page

// Page 5 with the import open: the import page in place of the step and review pages, no
// save-and-start footer; its column 18 px apart from the back button to the 54 px note.
TEST(CalibrationImportPage, ReplacesTheCalibrationPagesWithoutFooter) {
  for (const bool wizard : {false, true}) {
    SCOPED_TRACE(wizard);
    auto window = fixture_window(1280, 800, wizard);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_calibration_import_open(true);
    settle(50);
    QQuickItem* page = item_named(*window, "calibration_import_page");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(item_named(*window, "calibration_step_page"), nullptr);
    EXPECT_EQ(item_named(*window, "calibration_review_page"), nullptr);
    EXPECT_EQ(item_named(*window, "slot_save_and_start_footer_a")->height(), 0);
    EXPECT_EQ(item_named(*window, "slot_save_and_start_footer_b")->height(), 0);
    const double W = 1280 - 276;
    double y = 0;
    for (const char* name : {"import_back_button", "import_title", "import_path_hint", "import_path_field",
                             "import_choose_button", "import_file_button", "import_reference_row",
                             "import_reference_caption", "import_references_check_button", "import_confirm_button",
                             "import_note"}) {
      const QRectF r = relative(item_named(*window, name), page);
      EXPECT_EQ(r.left(), 0) << name;
      EXPECT_EQ(r.width(), W) << name;
      EXPECT_EQ(r.top(), y) << name;
      y = r.bottom() + 18;
      // The step-4 fixture's preview runs: the line saying why the buttons are off lies 10 px
      // under the import button, the pictures 18 px under it.
      if (std::string(name) == "import_file_button") {
        QQuickItem* reason = item_named(*window, "import_stopped_reason");
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(reason->isVisible(), wizard);
        if (!wizard) continue;
        const QRectF line = relative(reason, page);
        EXPECT_EQ(line.top(), r.bottom() + 10);
        y = line.bottom() + 18;
      }
    }
    EXPECT_EQ(item_named(*window, "import_note")->height(), 54);
    EXPECT_EQ(item_named(*window, "import_reference_row")->height(), 180);
    EXPECT_EQ(item_named(*window, "import_path_field")->height(), 42);
    click_on(*window, "import_back_button");
    EXPECT_FALSE(s.calibration_import_open());
    settle(50);
    EXPECT_NE(item_named(*window, wizard ? "calibration_review_page" : "calibration_step_page"), nullptr);
  }
}

// The buttons' rules and callbacks: the path as it stands goes to the import and the
// confirmation; the check flips after an import; the board running leaves only the back button.
TEST(CalibrationImportPage, ButtonsPathAndReferenceCheck) {
  auto window = page_window(5, 1280, 1000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_calibration_import_open(true);
  settle(50);
  QSignalSpy choose(&s, &RootState::choose_calibration_file);
  QSignalSpy imports(&s, &RootState::import_calibration);
  QSignalSpy confirms(&s, &RootState::confirm_imported_calibration);
  QQuickItem* check = item_named(*window, "import_references_check_button");
  QQuickItem* confirm = item_named(*window, "import_confirm_button");

  // An empty path goes to the import unchanged; before an import the check and confirm are deaf.
  click_on(*window, "import_file_button");
  ASSERT_EQ(imports.count(), 1);
  EXPECT_EQ(imports[0][0].toString(), "");
  s.write_import_references_confirmed(true);
  EXPECT_FALSE(usable(check));
  EXPECT_FALSE(usable(confirm));
  s.write_import_references_confirmed(false);

  // Typing writes the import's path at once; the board's calibration stays.
  click_on(*window, "import_path_input");
  for (const QChar c : QString("/tmp/orvanecali.json")) QTest::keyClick(&window->window(), c.toLatin1());
  EXPECT_EQ(s.import_path(), "/tmp/orvanecali.json");
  EXPECT_EQ(s.config_path(), "");
  QTest::keyClick(&window->window(), Qt::Key_Return);
  EXPECT_EQ(imports.count(), 1);
  click_on(*window, "import_file_button");
  ASSERT_EQ(imports.count(), 2);
  EXPECT_EQ(imports[1][0].toString(), "/tmp/orvanecali.json");
  click_on(*window, "import_choose_button");
  EXPECT_EQ(choose.count(), 1);

  // Regression: before an import (every import refused) the row showed another calibration's
  // pictures, a quick calibration's, as the saved reference images. It shows none.
  for (const char* name : {"camera_1_overlay", "camera_2_overlay", "camera_3_overlay"}) s.set_image(name, solid("#2050c0"));
  settle(100);
  for (const char* name : {"import_reference_1", "import_reference_2", "import_reference_3"}) {
    EXPECT_EQ(item_named(*window, name)->property("source").toString(), "") << name;
  }
  // After an import: the pictures, the check with its circle, the confirmation once ticked.
  s.write_import_path("/data/import-1/native-config.json");
  s.write_calibration_imported(true);
  settle(100);
  EXPECT_EQ(text_of(*window, "import_path_input"), "/data/import-1/native-config.json");
  EXPECT_TRUE(usable(check));
  EXPECT_FALSE(usable(confirm));
  EXPECT_EQ(label_of(check), "○  Alle drei Referenzbilder geprüft: keine steckenden Pfeile");
  click_on(*window, "import_references_check_button");
  EXPECT_TRUE(s.import_references_confirmed());
  EXPECT_EQ(label_of(check), "✓  Alle drei Referenzbilder geprüft: keine steckenden Pfeile");
  EXPECT_TRUE(usable(confirm));
  // The three pictures side by side, each 180 high, 12 px apart.
  const QRectF row = scene_rect(item_named(*window, "import_reference_row"));
  const QRectF p1 = scene_rect(item_named(*window, "import_reference_1"));
  const QRectF p2 = scene_rect(item_named(*window, "import_reference_2"));
  const QRectF p3 = scene_rect(item_named(*window, "import_reference_3"));
  EXPECT_EQ(p1.left(), row.left());
  EXPECT_NEAR(p2.left(), p1.right() + 12, 1e-6);
  EXPECT_NEAR(p3.left(), p2.right() + 12, 1e-6);
  EXPECT_NEAR(p3.right(), row.right(), 1e-6);
  EXPECT_NEAR(p1.width(), (row.width() - 24) / 3, 1e-6);
  scroll_to_item(*window, "import_confirm_button");
  settle(250);
  QImage shot = window->snapshot();
  EXPECT_TRUE(near(pixel(shot, scene_rect(item_named(*window, "import_reference_2")).center().x(),
                         scene_rect(item_named(*window, "import_reference_2")).center().y()),
                   "#2050c0"));
  // The confirmation's accent fill.
  EXPECT_TRUE(near(pixel(shot, scene_rect(confirm).left() + 6, scene_rect(confirm).center().y()), "#e5484d"));
  click_on(*window, "import_confirm_button");
  ASSERT_EQ(confirms.count(), 1);
  EXPECT_EQ(confirms[0][0].toString(), "/data/import-1/native-config.json");

  // Busy stops only the file dialog; the running board all but the back button.
  s.write_busy(true);
  settle(20);
  EXPECT_FALSE(usable(item_named(*window, "import_choose_button")));
  EXPECT_TRUE(usable(item_named(*window, "import_file_button")));
  s.write_busy(false);
  s.write_board_running(true);
  settle(20);
  for (const char* name : {"import_choose_button", "import_file_button", "import_references_check_button",
                           "import_confirm_button"}) {
    EXPECT_DOUBLE_EQ(item_named(*window, name)->opacity(), 0.45) << name;
  }
  click_on(*window, "import_confirm_button");
  EXPECT_EQ(confirms.count(), 1);
  EXPECT_DOUBLE_EQ(item_named(*window, "import_back_button")->opacity(), 1.0);

  window->language().select_language("en");
  settle(20);
  EXPECT_EQ(label_of(check), "✓  All three reference images checked: no darts stuck");
  EXPECT_EQ(text_of(*window, "import_title"), "Take over your calibration");
}

// Regression: while the cameras ran the page's choose and import buttons were grey without a
// word. A line under "Kalibrierung importieren" says why, in the window's language; the pictures
// move down by it and come back when the cameras stop.
TEST(CalibrationImportPage, OffButtonsSayWhy) {
  auto window = page_window(5, 1280, 1000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_calibration_import_open(true);
  settle(50);
  const double pictures_top = scene_rect(item_named(*window, "import_reference_row")).top();
  for (const CamerasRunning& c : cameras_running_cases()) {
    SCOPED_TRACE(c.state);
    show_cameras_running(*window, c);
    EXPECT_EQ(usable(item_named(*window, "import_file_button")), !c.running);
    EXPECT_EQ(usable(item_named(*window, "import_choose_button")), !c.running);
    QQuickItem* line = item_named(*window, "import_stopped_reason");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->isVisible(), c.running);
    EXPECT_EQ(line->property("text").toString(), c.reason);
    const QRectF button = scene_rect(item_named(*window, "import_file_button"));
    const QRectF pictures = scene_rect(item_named(*window, "import_reference_row"));
    if (c.running) {
      EXPECT_EQ(scene_rect(line).top(), button.bottom() + 10);
      EXPECT_EQ(pictures.top(), scene_rect(line).bottom() + 18);
    } else {
      EXPECT_EQ(pictures.top(), pictures_top);
    }
  }
  use_language(*window, false);
}

// Regression: the path field wrote the board's calibration at every edit, so after a refused
// import ("missing.json") the title bar's start used that file and failed until the program was
// restarted. The field edits the import's path; the start keeps the calibration in use, and
// reopening the page shows what was typed.
TEST(CalibrationImportPage, ARefusedImportLeavesTheBoardsStart) {
  auto window = page_window(5, 1280, 1000);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_config_path("/data/calibrations/active/native-config.json");
  s.write_calibration_import_open(true);
  settle(50);
  EXPECT_EQ(text_of(*window, "import_path_input"), "/data/calibrations/active/native-config.json");
  QSignalSpy imports(&s, &RootState::import_calibration);
  QSignalSpy starts(&s, &RootState::start_board);
  click_on(*window, "import_path_input");
  QTest::keySequence(&window->window(), QKeySequence::SelectAll);
  for (const QChar c : QString("/tmp/missing.json")) QTest::keyClick(&window->window(), c.toLatin1());
  click_on(*window, "import_file_button");
  ASSERT_EQ(imports.count(), 1);
  EXPECT_EQ(imports[0][0].toString(), "/tmp/missing.json");
  s.write_import_message("Datei nicht gefunden");
  for (int attempt = 0; attempt < 2; ++attempt) {
    click_on(*window, "board_button");
    settle(20);
  }
  ASSERT_EQ(starts.count(), 2);
  for (const QList<QVariant>& start : starts) {
    EXPECT_EQ(start[0].toString(), "/data/calibrations/active/native-config.json");
  }
  click_on(*window, "import_back_button");
  s.write_calibration_import_open(true);
  settle(50);
  EXPECT_EQ(text_of(*window, "import_path_input"), "/tmp/missing.json");
}

}  // namespace
}  // namespace orv::main_window
