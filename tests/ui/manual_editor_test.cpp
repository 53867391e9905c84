// The manual crossing editor in its dialog: the regions' geometry at the sizes where it changes,
// the colours, the magnifier's pixel-exact 5× view, the point markers and buttons, and the
// behaviour of the pointer, the keys, the nudge pad and the buttons with the window's real
// handlers: every move goes through move_manual_point (limited to the picture, the spider marked
// stale), a finished edit asks for a new spider, and the window stays busy until it arrives.
#include "localization/localization.h"
#include "main_window/callback_wiring.h"
#include "screen_test_support.h"

#include <QSignalSpy>

#include <cmath>
#include <string>
#include <variant>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace cmd = ui_controller::command;

// A picture whose neighbouring pixels all differ.
QImage pattern_picture(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.setPixel(x, y, qRgb((x * 53 + y * 19) % 256, (x * 29 + y * 71) % 256, (x * 7 + y * 13 + 40) % 256));
    }
  }
  return picture;
}

QList<QVariantMap> rows(std::initializer_list<std::tuple<const char*, double, double>> points) {
  QList<QVariantMap> out;
  for (const auto& [label, x, y] : points) out.push_back({{"label", QString::fromUtf8(label)}, {"x", x}, {"y", y}});
  return out;
}

// The four crossings where the controller puts them for a fresh edit.
QList<QVariantMap> four_points() {
  return rows({{"20/1", 0.5, 0.2}, {"6/10", 0.8, 0.5}, {"3/19", 0.5, 0.8}, {"11/14", 0.2, 0.5}});
}

// A signed-in window on the play page with the editor open for a 1280 × 720 picture, the
// window's real handlers wired to a command channel; `prepare` changes the state before the
// editor opens.
struct Editor {
  std::shared_ptr<ui_controller::UiCommandChannel> channel =
      std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots);
  std::unique_ptr<MainWindow> window;
  QImage picture;

  RootState& state() { return window->state(); }
  QQuickItem* editor() { return item_named(*window, "manual_crossing_editor"); }
  QVariant get(const char* property) { return editor()->property(property); }
  QVariantMap row(int index) { return state().rows("manual_points")->get(index); }
  QRectF area() { return scene_rect(item_named(*window, "board_image_area")); }
  // The window position of a picture position (normalised).
  QPoint at(double x, double y) {
    const QRectF a = area();
    return QPointF(a.x() + x * a.width(), a.y() + y * a.height()).toPoint();
  }
  std::optional<ui_controller::UiCommand> next_command() { return channel->try_receive(); }
  // The controller's answer to a preview: the spider for the current points, then idle.
  void preview_arrives() {
    while (next_command()) {
    }
    QImage spider(picture.size(), QImage::Format_RGB32);
    spider.fill(QColor("#ff00ff"));
    state().set_image("manual_overlay_image", spider);
    state().write_manual_message(QStringLiteral("Spinne aktualisiert."));
    state().write_manual_points_changed(true);
    state().write_busy(false);
  }
};

std::unique_ptr<Editor> open_editor(int width, int height, const std::function<void(RootState&)>& prepare = {}) {
  auto e = std::make_unique<Editor>();
  e->window = make_window();
  if (!e->window) return nullptr;
  RootState& s = e->state();
  const ui_controller::UiCommandSender sender(e->channel);
  wire_ui_thread_callbacks(s, sender, {});
  wire_command_callbacks(s, sender);
  e->picture = pattern_picture(1280, 720);
  s.write_signed_in(true);
  s.write_manual_image_width(1280);
  s.write_manual_image_height(720);
  s.set_image("manual_image", e->picture);
  s.write_manual_message(QStringLiteral("Punkte auf die Drahtkreuzungen setzen."));
  s.rows("manual_points")->set_rows(four_points());
  if (prepare) prepare(s);
  s.write_manual_editor_open(true);
  show_at(*e->window, width, height);
  QTest::mouseMove(&e->window->window(), QPoint(width / 2, 20));
  settle(50);
  return e;
}

// The first item named `name` inside `parent`.
QQuickItem* child_named(QQuickItem* parent, const char* name) {
  if (parent == nullptr) return nullptr;
  for (QQuickItem* item : all_items(parent)) {
    if (item->objectName() == QLatin1String(name)) return item;
  }
  return nullptr;
}

// The label an editor button shows.
QString label_of(MainWindow& window, const char* name) {
  QQuickItem* item = named(window, name);
  return item == nullptr ? QString() : item->property("shown").toString();
}

// The regions follow the window: the editor below the title bar row, header, body and footer
// 16 px in; the side panel 302 or 272 px wide (W ≥ 1000 or not); the magnifier from 144 px
// (editor ≤ 694 px high) to 238 px (≥ 788); point and nudge buttons sharing the panel's width;
// the vertical scroll bar only below an editor height of 590.
TEST(ManualEditor, RegionsFollowTheWindowSize) {
  struct Case {
    int width, height;
    int side, lens;
    bool scrolls;
  };
  const Case cases[] = {
      {1280, 800, 302, 196, false}, {1000, 842, 302, 238, false}, {999, 843, 272, 238, false},
      {1280, 754, 302, 150, false}, {1280, 748, 302, 144, false}, {1280, 644, 302, 144, false},
      {1280, 643, 302, 144, true},  {800, 480, 272, 144, true},
  };
  auto e = open_editor(1280, 800);
  ASSERT_TRUE(e);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    e->window->window().resize(c.width, c.height);
    settle(30);
    const double W = c.width, H = c.height - 54, P = c.side - 32;
    EXPECT_EQ(scene_rect(e->editor()), QRectF(0, 54, W, H));
    EXPECT_EQ(scene_rect(named(*e->window, "editor_header")), QRectF(16, 54 + 16, W - 32, 48));
    EXPECT_EQ(scene_rect(named(*e->window, "cancel_button")), QRectF(W - 126, 54 + 16, 110, 38));
    EXPECT_EQ(scene_rect(named(*e->window, "body_scroll_view")), QRectF(16, 54 + 76, W - 32, H - 160));
    EXPECT_EQ(scene_rect(named(*e->window, "editor_footer")), QRectF(16, 54 + H - 72, W - 32, 56));
    EXPECT_EQ(scene_rect(named(*e->window, "footer_status_text")).width(), W - 484);
    EXPECT_EQ(scene_rect(named(*e->window, "confirm_toggle_button")), QRectF(W - 452, 54 + H - 72, 204, 38));
    EXPECT_EQ(scene_rect(named(*e->window, "save_button")), QRectF(W - 232, 54 + H - 72, 216, 38));
    // Content W − 48 wide and at least 430 high; the two panels side by side, 18 px apart.
    const double content = std::max(H - 160, 430.0);
    const QRectF body = scene_rect(named(*e->window, "body_content"));
    EXPECT_EQ(body.size(), QSizeF(W - 48, content));
    EXPECT_EQ(scene_rect(named(*e->window, "board_view_panel")), QRectF(body.x(), body.y(), W - 66 - c.side, content));
    const QRectF side = scene_rect(named(*e->window, "side_panel"));
    EXPECT_EQ(side, QRectF(16 + W - 48 - c.side, body.y(), c.side, content));
    EXPECT_EQ(scene_rect(named(*e->window, "magnifier_frame")), QRectF(side.x() + 16, side.y() + 48, P, c.lens));
    EXPECT_EQ(scene_rect(named(*e->window, "point_chooser_row")), QRectF(side.x() + 16, side.y() + 58 + c.lens, P, 38));
    EXPECT_EQ(named(*e->window, "point_button_3")->width(), (P - 18) / 4);
    EXPECT_EQ(named(*e->window, "nudge_right_button")->width(), (P - 18) / 4);
    EXPECT_EQ(scene_rect(named(*e->window, "nudge_left_button")).topLeft(), QPointF(side.x() + 16, side.y() + 146 + c.lens));
    EXPECT_EQ(named(*e->window, "selected_point_description")->width(), P);
    EXPECT_EQ(scene_rect(named(*e->window, "key_help_text")).y(), side.y() + 194 + c.lens);
    EXPECT_EQ(named(*e->window, "magnifier_crosshair_v")->x(), P / 2);
    EXPECT_EQ(named(*e->window, "magnifier_ring")->x(), P / 2 - 9);
    EXPECT_EQ(child_named(named(*e->window, "body_scroll_view"), "scroll_bar")->isVisible(), c.scrolls);
  }
}

// The picture keeps its aspect ratio, centred in the frame: limited by the frame's width at
// 1280 × 840, by its height at 1280 × 600; the markers follow the picture's size.
TEST(ManualEditor, PictureFitsTheFrameAndMarkersFollowIt) {
  struct Case {
    int width, height;
    QRectF area;  // relative to the frame
  };
  // Frame 884 wide; 514 high at 840 (picture 884 × 497.25), 318 at 600 (565.33 × 318).
  const Case cases[] = {{1280, 840, QRectF(0, 8.375, 884, 497.25)},
                        {1280, 600, QRectF((884 - 318 * 16.0 / 9) / 2, 0, 318 * 16.0 / 9, 318)}};
  auto e = open_editor(1280, 840);
  ASSERT_TRUE(e);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height));
    e->window->window().resize(c.width, c.height);
    settle(30);
    const QRectF frame = scene_rect(named(*e->window, "board_image_frame"));
    const QRectF area = e->area();
    EXPECT_NEAR(area.x() - frame.x(), c.area.x(), 1e-6);
    EXPECT_NEAR(area.y() - frame.y(), c.area.y(), 1e-6);
    EXPECT_NEAR(area.width(), c.area.width(), 1e-6);
    EXPECT_NEAR(area.height(), c.area.height(), 1e-6);
    // Ring 20 × 20 centred on the point; the badge 19 px right of its left edge, 16 above.
    const QRectF ring = scene_rect(named(*e->window, "point_ring_1"));
    EXPECT_NEAR(ring.center().x(), area.x() + 0.8 * area.width(), 1e-6);
    EXPECT_NEAR(ring.center().y(), area.y() + 0.5 * area.height(), 1e-6);
    EXPECT_EQ(ring.size(), QSizeF(20, 20));
    EXPECT_EQ(scene_rect(named(*e->window, "point_badge_1")), QRectF(ring.x() + 19, ring.y() - 16, 26, 24));
  }
  // Beside a narrow picture the frame's own fill shows.
  const QRectF frame = scene_rect(named(*e->window, "board_image_frame"));
  EXPECT_TRUE(near(e->window->snapshot().pixelColor(frame.x() + 20, frame.center().y()), "#080b10"));
}

// Colours: the editor's background, the panels, the spider toggle red while on, the selected
// point's button red and its marker yellow (the others dark and light cyan), a busy window's
// dimmed buttons.
TEST(ManualEditor, Colours) {
  auto e = open_editor(1280, 840);
  ASSERT_TRUE(e);
  MainWindow& w = *e->window;
  const QImage shot = w.snapshot();
  EXPECT_TRUE(near(shot.pixelColor(600, 54 + 8), "#0c0e14"));
  const QRectF board = scene_rect(named(w, "board_view_panel"));
  const QRectF side = scene_rect(named(w, "side_panel"));
  EXPECT_TRUE(near(shot.pixelColor(board.x() + 6, board.center().y()), "#151923"));
  EXPECT_TRUE(near(shot.pixelColor(side.x() + 6, side.center().y()), "#151923"));
  const QRectF toggle = scene_rect(named(w, "spider_toggle_button"));
  EXPECT_TRUE(near(shot.pixelColor(toggle.x() + 6, toggle.center().y()), "#bb2935"));
  const QRectF p1 = scene_rect(named(w, "point_button_0"));
  const QRectF p2 = scene_rect(named(w, "point_button_1"));
  EXPECT_TRUE(near(shot.pixelColor(p1.x() + 6, p1.center().y()), "#bb2935"));
  EXPECT_TRUE(near(shot.pixelColor(p2.x() + 6, p2.center().y()), "#222632"));
  // Marker colour at the badge's left edge, clear of its number.
  for (int i = 0; i < 4; ++i) {
    const std::string badge = "point_badge_" + std::to_string(i);
    const QRectF b = scene_rect(named(w, badge.c_str()));
    EXPECT_TRUE(near(shot.pixelColor(b.x() + 3, b.center().y()), i == 0 ? "#ffe680" : "#6be5ff")) << i;
  }
  // The footer's buttons: confirmation and save dimmed (no current spider), cancel not.
  EXPECT_DOUBLE_EQ(named(w, "confirm_toggle_button")->opacity(), 0.4);
  EXPECT_DOUBLE_EQ(named(w, "save_button")->opacity(), 0.4);
  const QRectF cancel = scene_rect(named(w, "cancel_button"));
  EXPECT_TRUE(near(shot.pixelColor(cancel.x() + 6, cancel.center().y()), "#222632"));

  // Busy: cancel, point and nudge buttons at 0.4 over the background; the toggle stays bright.
  e->state().write_busy(true);
  settle(30);
  const QImage busy = w.snapshot();
  EXPECT_TRUE(near(busy.pixelColor(cancel.x() + 6, cancel.center().y()), "#151820"));
  EXPECT_TRUE(near(busy.pixelColor(toggle.x() + 6, toggle.center().y()), "#bb2935"));
  EXPECT_DOUBLE_EQ(named(w, "point_button_2")->opacity(), 0.4);
  EXPECT_DOUBLE_EQ(named(w, "nudge_up_button")->opacity(), 0.4);
  EXPECT_EQ(colour_of(w, "footer_status_text"), "#efb88b");
}

// The magnifier shows the plain picture around the selected point at 5×, each picture pixel a
// sharp 5 × 5 block, the point's pixel starting at the crosshair's crossing; at the picture's
// edges the frame's fill shows beyond it.
TEST(ManualEditor, MagnifierIsAPixelExactFiveFoldView) {
  auto e = open_editor(1280, 842);  // editor 788 high: magnifier 270 × 238, crossing (135, 119)
  ASSERT_TRUE(e);
  MainWindow& w = *e->window;
  const QRectF frame = scene_rect(named(w, "magnifier_frame"));
  ASSERT_EQ(frame.size(), QSizeF(270, 238));
  // The spider is never magnified: show one on the board.
  e->preview_arrives();
  settle(30);
  struct Case {
    double x, y;  // picture pixels of the selected point
    int left_x, top_y;  // picture pixel at the magnifier's (0, 0) block (−1: the frame's fill)
  };
  auto pixel = [&](const QImage& shot, int mx, int my) { return shot.pixelColor(frame.x() + mx, frame.y() + my); };
  auto move_to = [&](double x, double y) {
    e->state().rows("manual_points")->set_cell(0, "x", x / 1280);
    e->state().rows("manual_points")->set_cell(0, "y", y / 720);
    settle(30);
  };

  // Inside the picture: pixel (640, 360) at 135 … 139 × 119 … 123, so column 640 starts on the
  // vertical line (x 135) and column 639 ends just left of it.
  move_to(640, 360);
  QImage shot = w.snapshot();
  for (int x = 136; x < 140; ++x) EXPECT_TRUE(near(pixel(shot, x, 150), e->picture.pixelColor(640, 366), 1)) << x;
  EXPECT_TRUE(near(pixel(shot, 134, 150), e->picture.pixelColor(639, 366), 1));
  EXPECT_TRUE(near(pixel(shot, 150, 117), e->picture.pixelColor(643, 359), 1));
  EXPECT_TRUE(near(pixel(shot, 150, 120), e->picture.pixelColor(643, 360), 1));
  for (const auto& [sx, sy] : {std::pair{641, 366}, std::pair{620, 340}, std::pair{655, 370}, std::pair{614, 337}}) {
    const int bx = 135 + 5 * (sx - 640), by = 119 + 5 * (sy - 360);
    SCOPED_TRACE(std::to_string(sx) + ", " + std::to_string(sy));
    for (int k = 0; k < 5; ++k) {
      EXPECT_TRUE(near(pixel(shot, bx + k, by + (k * 3) % 5), e->picture.pixelColor(sx, sy), 1)) << k;
    }
    EXPECT_TRUE(near(pixel(shot, bx + 5, by + 1), e->picture.pixelColor(sx + 1, sy), 1));
  }
  // The ring around the crossing.
  EXPECT_TRUE(near(pixel(shot, 127, 119), "#ffe680", 12));

  // A point at (0, 0): the picture's top-left pixel from the crossing on; left and above the fill.
  move_to(0, 0);
  shot = w.snapshot();
  EXPECT_TRUE(near(pixel(shot, 137, 150), e->picture.pixelColor(0, 6), 1));
  EXPECT_TRUE(near(pixel(shot, 200, 180), e->picture.pixelColor(13, 12), 1));
  EXPECT_TRUE(near(pixel(shot, 60, 60), "#080b10"));
  EXPECT_TRUE(near(pixel(shot, 60, 180), "#080b10"));
  EXPECT_TRUE(near(pixel(shot, 200, 60), "#080b10"));

  // The last column: the picture ends 5 px right of the vertical line.
  move_to(1279, 300);
  shot = w.snapshot();
  EXPECT_TRUE(near(pixel(shot, 138, 60), e->picture.pixelColor(1279, 300 - 12), 1));
  EXPECT_TRUE(near(pixel(shot, 142, 60), "#080b10"));
  EXPECT_TRUE(near(pixel(shot, 250, 200), "#080b10"));
  EXPECT_TRUE(near(pixel(shot, 20, 60), e->picture.pixelColor(1279 - 23, 300 - 12), 1));

  // A narrower window: 240 px wide, crossing at 120.
  w.window().resize(999, 842);
  move_to(640, 360);
  const QRectF narrow = scene_rect(named(w, "magnifier_frame"));
  shot = w.snapshot();
  EXPECT_EQ(narrow.width(), 240);
  EXPECT_TRUE(near(shot.pixelColor(narrow.x() + 122, narrow.y() + 150), e->picture.pixelColor(640, 366), 1));
  EXPECT_TRUE(near(shot.pixelColor(narrow.x() + 117, narrow.y() + 150), e->picture.pixelColor(639, 366), 1));
}

// Sets point `index` so that it lies (dx, dy) picture-area pixels from the window position
// `at` (the pointer then is that far from it).
void place_near(Editor& e, int index, QPoint at, double dx, double dy) {
  const QRectF a = e.area();
  e.state().rows("manual_points")->set_cell(index, "x", (at.x() - dx - a.x()) / a.width());
  e.state().rows("manual_points")->set_cell(index, "y", (at.y() - dy - a.y()) / a.height());
}

// Presses and releases the left button at `at` without moving.
void press_release(MainWindow& w, QPoint at) {
  QTest::mousePress(&w.window(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(&w.window(), Qt::LeftButton, {}, at);
}

// A press within 18 px of a point (each axis, strictly) selects it and moves nothing; a press
// farther away moves the selected point there and asks for a spider at the release; of two
// points in reach the lower index wins.
TEST(ManualEditor, PressSelectsWithin18PixelsElseMoves) {
  struct Case {
    const char* name;
    double dx, dy;  // of point 2 from the press
    bool near_point_1;  // point 1 also within reach
    int selected;
    bool moves;
  };
  const Case cases[] = {
      {"17.9 px in both axes", 17.9, -17.9, false, 2, false},
      {"18 px in x", 18, 0, false, 0, true},
      {"18 px in y", 0, -18, false, 0, true},
      {"two in reach", 5, 5, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = open_editor(1280, 840);
    ASSERT_TRUE(e);
    const QPoint press = e->at(0.4, 0.4);
    place_near(*e, 2, press, c.dx, c.dy);
    if (c.near_point_1) place_near(*e, 1, press, -10, 3);
    QSignalSpy moves(&e->state(), &RootState::move_manual_point);
    QSignalSpy previews(&e->state(), &RootState::preview_manual_points);
    press_release(*e->window, press);
    EXPECT_EQ(e->get("selected").toInt(), c.selected);
    EXPECT_EQ(moves.count(), c.moves ? 1 : 0);
    EXPECT_EQ(previews.count(), c.moves ? 1 : 0);
    if (c.moves) {
      const QRectF a = e->area();
      EXPECT_NEAR(e->row(0).value("x").toDouble(), (press.x() - a.x()) / a.width(), 1e-9);
      EXPECT_NEAR(e->row(0).value("y").toDouble(), (press.y() - a.y()) / a.height(), 1e-9);
      EXPECT_TRUE(e->state().busy());  // until the spider arrives
    }
  }
}

// A drag: the point follows the pointer itself (a press 10 px left of it and one pixel to the
// right puts it 9 px left of where it was); each move raises move_manual_point, whose handler
// stores it and marks the spider stale; the release asks for the spider once, with the stored
// points, and the window is busy until it arrives. Beyond the picture's edge the point stays
// on its last pixel. The marker under the pointer is the same item throughout.
TEST(ManualEditor, DragMovesThePointUnderThePointer) {
  auto e = open_editor(1280, 840);
  ASSERT_TRUE(e);
  MainWindow& w = *e->window;
  QQuickItem* ring = named(w, "point_ring_1");
  const QRectF a = e->area();
  const QPoint press = e->at(0.8, 0.5);
  place_near(*e, 1, press, -10, 0);  // the point 10 px right of the press
  const double old_x = press.x() - a.x() + 10;
  QSignalSpy moves(&e->state(), &RootState::move_manual_point);
  QSignalSpy previews(&e->state(), &RootState::preview_manual_points);
  std::vector<bool> stale_after_move;
  QObject::connect(&e->state(), &RootState::move_manual_point, &e->state(),
                   [&] { stale_after_move.push_back(!e->state().manual_points_changed()); });
  double stored_at_preview = -1;
  QObject::connect(&e->state(), &RootState::preview_manual_points, &e->state(),
                   [&] { stored_at_preview = e->row(1).value("x").toDouble(); });
  e->state().write_manual_points_changed(true);

  QTest::mousePress(&w.window(), Qt::LeftButton, {}, press);
  EXPECT_EQ(e->get("selected").toInt(), 1);
  EXPECT_EQ(moves.count(), 0);
  QTest::mouseMove(&w.window(), press + QPoint(1, 0));
  ASSERT_EQ(moves.count(), 1);
  EXPECT_EQ(moves.at(0).at(0).toInt(), 1);
  EXPECT_NEAR(e->row(1).value("x").toDouble() * a.width(), old_x - 9, 1e-6);
  EXPECT_NEAR(ring->x() + 10, old_x - 9, 1e-6);
  QTest::mouseMove(&w.window(), press + QPoint(40, 30));
  QTest::mouseMove(&w.window(), QPoint(1275, 835));  // beyond the picture's right and bottom edges
  EXPECT_EQ(moves.count(), 3);
  EXPECT_GT(moves.at(2).at(1).toDouble(), 1.0);
  EXPECT_EQ(previews.count(), 0);
  EXPECT_DOUBLE_EQ(e->row(1).value("x").toDouble(), 1.0 - 1.0 / 1280);
  EXPECT_DOUBLE_EQ(e->row(1).value("y").toDouble(), 1.0 - 1.0 / 720);
  EXPECT_EQ(stale_after_move, std::vector<bool>(3, true));
  QTest::mouseRelease(&w.window(), Qt::LeftButton, {}, QPoint(1275, 835));
  EXPECT_EQ(previews.count(), 1);
  EXPECT_DOUBLE_EQ(stored_at_preview, 1.0 - 1.0 / 1280);
  EXPECT_EQ(named(w, "point_ring_1"), ring);
  EXPECT_EQ(e->row(1).value("label").toString(), "6/10");

  // The preview request carries the stored points; the window is busy until the spider arrives,
  // and meanwhile the board takes no pointer input.
  auto command = e->next_command();
  ASSERT_TRUE(command);
  const auto* preview = std::get_if<cmd::PreviewManualPoints>(&*command);
  ASSERT_NE(preview, nullptr);
  ASSERT_EQ(preview->points.size(), 4u);
  EXPECT_DOUBLE_EQ(preview->points[1][0].get<double>(), 1.0 - 1.0 / 1280);
  EXPECT_TRUE(e->state().busy());
  press_release(w, e->at(0.3, 0.3));
  EXPECT_EQ(moves.count(), 3);
  EXPECT_EQ(previews.count(), 1);
  e->preview_arrives();
  press_release(w, e->at(0.3, 0.3));
  EXPECT_EQ(moves.count(), 4);
  EXPECT_EQ(previews.count(), 2);
}

// Keys: nothing until the board, a point button or a nudge button was clicked; then 1–4 select
// (also the selected point again), other characters pass on, an arrow moves the selected point
// by one picture pixel and asks for a spider; while the window is busy every key passes on, so a
// held arrow moves one pixel per arrived spider.
TEST(ManualEditor, KeysSelectAndMoveByOnePixel) {
  auto e = open_editor(1280, 840);
  ASSERT_TRUE(e);
  MainWindow& w = *e->window;
  QSignalSpy moves(&e->state(), &RootState::move_manual_point);
  QSignalSpy previews(&e->state(), &RootState::preview_manual_points);
  EXPECT_FALSE(key_accepted(w, Qt::Key_2, "2"));
  EXPECT_FALSE(key_accepted(w, Qt::Key_Right, ""));
  EXPECT_EQ(e->get("selected").toInt(), 0);
  EXPECT_EQ(moves.count(), 0);

  press_release(w, e->at(0.5, 0.2));  // on point 1: selects it and takes the keys
  struct Key {
    Qt::Key key;
    const char* text;
    bool accepted;
    int selected;
  };
  for (const Key k : {Key{Qt::Key_3, "3", true, 2}, Key{Qt::Key_3, "3", true, 2}, Key{Qt::Key_4, "4", true, 3},
                      Key{Qt::Key_5, "5", false, 3}, Key{Qt::Key_0, "0", false, 3}, Key{Qt::Key_A, "a", false, 3},
                      Key{Qt::Key_2, "2", true, 1}, Key{Qt::Key_1, "1", true, 0}}) {
    EXPECT_EQ(key_accepted(w, k.key, k.text), k.accepted) << k.text;
    EXPECT_EQ(e->get("selected").toInt(), k.selected) << k.text;
  }
  EXPECT_EQ(moves.count(), 0);

  struct Arrow {
    Qt::Key key;
    double dx, dy;
  };
  for (const Arrow a : {Arrow{Qt::Key_Right, 1, 0}, Arrow{Qt::Key_Left, -1, 0}, Arrow{Qt::Key_Up, 0, -1},
                        Arrow{Qt::Key_Down, 0, 1}}) {
    const double x = e->row(0).value("x").toDouble(), y = e->row(0).value("y").toDouble();
    const int before = moves.count();
    EXPECT_TRUE(key_accepted(w, a.key, ""));
    ASSERT_EQ(moves.count(), before + 1);
    EXPECT_NEAR(e->row(0).value("x").toDouble(), x + a.dx / 1280, 1e-12);
    EXPECT_NEAR(e->row(0).value("y").toDouble(), y + a.dy / 720, 1e-12);
    EXPECT_EQ(previews.count(), before + 1);
    // Busy until the spider arrives: a repeated arrow and "2" pass on.
    EXPECT_TRUE(e->state().busy());
    EXPECT_FALSE(key_accepted(w, a.key, ""));
    EXPECT_FALSE(key_accepted(w, Qt::Key_2, "2"));
    EXPECT_EQ(moves.count(), before + 1);
    EXPECT_EQ(e->get("selected").toInt(), 0);
    e->preview_arrives();
  }

  // At the left edge the raised x lies just outside the picture; the stored one stays 0.
  e->state().rows("manual_points")->set_cell(0, "x", 0.0);
  EXPECT_TRUE(key_accepted(w, Qt::Key_Left, ""));
  EXPECT_DOUBLE_EQ(moves.last().at(1).toDouble(), -1.0 / 1280);
  EXPECT_EQ(e->row(0).value("x").toDouble(), 0.0);
}

// The nudge pad moves by half a picture pixel, first the point, then the spider request; it is
// inert while busy; a click hands the keys to the editor; a nudge at the edge still withdraws the
// confirmation.
TEST(ManualEditor, NudgePadMovesByHalfAPixel) {
  auto e = open_editor(1280, 840);
  ASSERT_TRUE(e);
  MainWindow& w = *e->window;
  QSignalSpy moves(&e->state(), &RootState::move_manual_point);
  QSignalSpy previews(&e->state(), &RootState::preview_manual_points);
  e->state().rows("manual_points")->set_cell(0, "x", 100.0 / 1280);
  e->state().rows("manual_points")->set_cell(0, "y", 200.0 / 720);

  ASSERT_TRUE(click_item(w, "nudge_right_button"));
  EXPECT_NEAR(e->row(0).value("x").toDouble(), 100.5 / 1280, 1e-12);
  EXPECT_EQ(previews.count(), 1);
  ASSERT_TRUE(click_item(w, "nudge_right_button"));  // busy: nothing
  EXPECT_EQ(moves.count(), 1);
  e->preview_arrives();
  EXPECT_TRUE(key_accepted(w, Qt::Key_Right, ""));  // the keys work after a click on the pad
  EXPECT_NEAR(e->row(0).value("x").toDouble(), 101.5 / 1280, 1e-12);
  e->preview_arrives();

  struct Nudge {
    const char* button;
    double dx, dy;
  };
  for (const Nudge n : {Nudge{"nudge_up_button", 0, -0.5}, Nudge{"nudge_down_button", 0, 0.5},
                        Nudge{"nudge_left_button", -0.5, 0}}) {
    const double x = e->row(0).value("x").toDouble(), y = e->row(0).value("y").toDouble();
    ASSERT_TRUE(click_item(w, n.button));
    EXPECT_NEAR(e->row(0).value("x").toDouble(), x + n.dx / 1280, 1e-12) << n.button;
    EXPECT_NEAR(e->row(0).value("y").toDouble(), y + n.dy / 720, 1e-12) << n.button;
    e->preview_arrives();
  }
  EXPECT_EQ(moves.count(), 5);
  EXPECT_EQ(previews.count(), 5);

  // At x = 0 with the confirmation given: the point stays, the mark goes back to "○".
  e->state().rows("manual_points")->set_cell(0, "x", 0.0);
  ASSERT_TRUE(click_item(w, "confirm_toggle_button"));
  EXPECT_EQ(label_of(w, "confirm_toggle_button"), "✓  Spinne & 20 stimmen");
  ASSERT_TRUE(click_item(w, "nudge_left_button"));
  EXPECT_EQ(e->row(0).value("x").toDouble(), 0.0);
  EXPECT_EQ(label_of(w, "confirm_toggle_button"), "○  Spinne & 20 stimmen");
  e->preview_arrives();
  EXPECT_TRUE(key_accepted(w, Qt::Key_2, "2"));
  EXPECT_EQ(e->get("selected").toInt(), 1);
}

// Saving needs the current spider, the confirmation and an idle window; cancelling only an idle
// window. The spider toggle works also while busy and chooses the picture together with the
// spider's state: after a move the plain picture shows until the new spider arrives.
TEST(ManualEditor, ButtonsDecideWhenTheEditEnds) {
  auto e = open_editor(1280, 840, [](RootState& s) {
    s.write_manual_calibration_mode(true);
    s.write_manual_editor_camera(1);
  });
  ASSERT_TRUE(e);
  MainWindow& w = *e->window;
  QSignalSpy finishes(&e->state(), &RootState::finish_manual_edit);
  QQuickItem* board = named(w, "board_image");
  const QString plain = e->state().manual_image();

  // No current spider: the plain picture; confirmation and save inert.
  EXPECT_EQ(board->property("source").toUrl().toString(), plain);
  ASSERT_TRUE(click_item(w, "confirm_toggle_button"));
  EXPECT_EQ(label_of(w, "confirm_toggle_button"), "○  Spinne & 20 stimmen");
  ASSERT_TRUE(click_item(w, "save_button"));
  EXPECT_EQ(finishes.count(), 0);

  e->preview_arrives();
  EXPECT_EQ(board->property("source").toUrl().toString(), e->state().manual_overlay_image());
  EXPECT_DOUBLE_EQ(named(w, "save_button")->opacity(), 0.4);  // not yet confirmed
  ASSERT_TRUE(click_item(w, "confirm_toggle_button"));
  EXPECT_EQ(label_of(w, "confirm_toggle_button"), "✓  Spinne & 20 stimmen");
  EXPECT_DOUBLE_EQ(named(w, "save_button")->opacity(), 1.0);
  ASSERT_TRUE(click_item(w, "confirm_toggle_button"));  // withdrawn: save inert again
  ASSERT_TRUE(click_item(w, "save_button"));
  EXPECT_EQ(finishes.count(), 0);
  ASSERT_TRUE(click_item(w, "confirm_toggle_button"));

  // The spider toggle, also while busy.
  e->state().write_busy(true);
  ASSERT_TRUE(click_item(w, "spider_toggle_button"));
  EXPECT_EQ(label_of(w, "spider_toggle_button"), "Spinne anzeigen");
  EXPECT_EQ(board->property("source").toUrl().toString(), plain);
  ASSERT_TRUE(click_item(w, "spider_toggle_button"));
  EXPECT_EQ(label_of(w, "spider_toggle_button"), "Spinne sichtbar");
  EXPECT_EQ(board->property("source").toUrl().toString(), e->state().manual_overlay_image());
  ASSERT_TRUE(click_item(w, "save_button"));  // busy: inert
  ASSERT_TRUE(click_item(w, "cancel_button"));
  EXPECT_EQ(finishes.count(), 0);
  e->state().write_busy(false);

  // Save: the finish with commit, and the next camera of the sequence.
  ASSERT_TRUE(click_item(w, "save_button"));
  ASSERT_EQ(finishes.count(), 1);
  EXPECT_TRUE(finishes.at(0).at(0).toBool());
  auto command = e->next_command();
  ASSERT_TRUE(command);
  const auto* finish = std::get_if<cmd::FinishManualEdit>(&*command);
  ASSERT_NE(finish, nullptr);
  EXPECT_TRUE(finish->commit);
  EXPECT_TRUE(finish->next_camera);
  EXPECT_TRUE(e->state().busy());
  e->state().write_busy(false);

  // A move: the plain picture again although the spider is on, the confirmation gone.
  ASSERT_TRUE(click_item(w, "nudge_down_button"));
  EXPECT_EQ(board->property("source").toUrl().toString(), plain);
  EXPECT_EQ(label_of(w, "confirm_toggle_button"), "○  Spinne & 20 stimmen");
  e->state().write_busy(false);

  // Cancel works without a current spider or confirmation.
  ASSERT_TRUE(click_item(w, "cancel_button"));
  ASSERT_EQ(finishes.count(), 2);
  EXPECT_FALSE(finishes.at(1).at(0).toBool());
}

// The save button's label: saving a corrected calibration, the next camera of the sequence or
// plain applying.
TEST(ManualEditor, SaveLabelFollowsTheMode) {
  struct Case {
    bool saved, sequence;
    int camera;
    const char* german;
    const char* english;
  };
  const Case cases[] = {
      {true, true, 0, "Speichern & neu starten", "Save & restart"},
      // Regression: "Übernehmen · Kamera 2" on camera 1 read as if it applied to camera 2.
      {false, true, 0, "Übernehmen · weiter zu Kamera 2", "Apply · on to camera 2"},
      {false, true, 1, "Übernehmen · weiter zu Kamera 3", "Apply · on to camera 3"},
      {false, true, 2, "Änderungen übernehmen", "Apply changes"},
      {false, false, 0, "Änderungen übernehmen", "Apply changes"},
  };
  auto e = open_editor(1280, 840);
  ASSERT_TRUE(e);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.german);
    e->state().write_manual_correction_active(c.saved);
    e->state().write_manual_calibration_mode(c.sequence);
    e->state().write_manual_editor_camera(c.camera);
    EXPECT_EQ(label_of(*e->window, "save_button"), QString::fromUtf8(c.german));
    e->window->language().select_language("en");
    EXPECT_EQ(label_of(*e->window, "save_button"), QString::fromUtf8(c.english));
    e->window->language().select_language("de");
  }
  localization::set_ui_english(false);
}

// The header names the camera (01 to 03) and the kind of edit; the footer's line says what
// happens or what to check, green while the spider is current; the selected point's title and
// wires; every text in English after the switch.
TEST(ManualEditor, HeaderFooterAndPointTexts) {
  auto e = open_editor(1280, 840);
  ASSERT_TRUE(e);
  MainWindow& w = *e->window;
  RootState& s = e->state();
  for (int camera = 0; camera < 3; ++camera) {
    s.write_manual_editor_camera(camera);
    EXPECT_EQ(text_of(w, "header_kicker"), "MANUELLE KALIBRIERUNG  /  KAMERA 0" + QString::number(camera + 1));
  }
  EXPECT_EQ(text_of(w, "header_title"), "Dein Board. Punktgenau.");
  s.write_manual_correction_active(true);
  EXPECT_EQ(text_of(w, "header_title"), "Gespeicherte Spinne korrigieren");

  struct Status {
    bool busy, current, saved;
    const char* message;
    const char* text;
    const char* colour;
  };
  const Status lines[] = {
      {true, true, false, "x", "Spinne wird aktualisiert …", "#82d8b4"},
      {true, false, false, "x", "Spinne wird aktualisiert …", "#efb88b"},
      {false, true, true, "x", "Gespeichertes Bild · Speichern übernimmt die Korrektur und startet das Board neu.", "#82d8b4"},
      {false, true, false, "x", "Spinne und rote 20 am Board prüfen.", "#82d8b4"},
      {false, false, true, "Punkte setzen.", "Punkte setzen.", "#efb88b"},
      {false, false, false, "", "", "#efb88b"},
  };
  for (const Status& l : lines) {
    SCOPED_TRACE(l.text);
    s.write_busy(l.busy);
    s.write_manual_points_changed(l.current);
    s.write_manual_correction_active(l.saved);
    s.write_manual_message(QString::fromUtf8(l.message));
    EXPECT_EQ(text_of(w, "footer_status_text"), QString::fromUtf8(l.text));
    EXPECT_EQ(colour_of(w, "footer_status_text"), l.colour);
  }
  s.write_busy(false);

  EXPECT_EQ(text_of(w, "selected_point_title"), "PUNKT 1  ·  20/1");
  ASSERT_TRUE(click_item(w, "point_button_2"));
  EXPECT_EQ(e->get("selected").toInt(), 2);
  EXPECT_EQ(text_of(w, "selected_point_title"), "PUNKT 3  ·  3/19");
  EXPECT_EQ(text_of(w, "selected_point_description"), "Außenkante Doppelring · Draht zwischen 3/19");
  EXPECT_EQ(text_of(w, "key_help_text"), "Buttons: ½ Pixel · Pfeiltasten: 1 Pixel\nTasten 1–4: Punkt wählen");
  // The click handed the keys over: the arrows act on point 3 at once.
  EXPECT_TRUE(key_accepted(w, Qt::Key_Down, ""));
  EXPECT_NEAR(e->row(2).value("y").toDouble(), 0.8 + 1.0 / 720, 1e-12);
  s.write_busy(false);

  w.language().select_language("en");
  EXPECT_EQ(text_of(w, "selected_point_title"), "POINT 3  ·  3/19");
  EXPECT_EQ(text_of(w, "selected_point_description"), "Outer edge of the double ring · wire between 3/19");
  EXPECT_EQ(text_of(w, "header_kicker"), "MANUAL CALIBRATION  /  CAMERA 03");
  EXPECT_EQ(text_of(w, "header_title"), "Your board. Spot on.");
  EXPECT_EQ(text_of(w, "key_help_text"), "Buttons: ½ pixel · arrow keys: 1 pixel\nKeys 1–4: choose a point");
  EXPECT_EQ(text_of(w, "magnifier_caption"), "5× MAGNIFIER");
  EXPECT_EQ(label_of(w, "confirm_toggle_button"), "○  Spider & 20 match");
  EXPECT_EQ(label_of(w, "spider_toggle_button"), "Spider visible");
  EXPECT_EQ(text_of(w, "board_view_caption"), "BOARD VIEW");
  w.language().select_language("de");
  localization::set_ui_english(false);
}

// Markers and point buttons follow the rows: with three rows three of each, numbered from 1;
// with none, none, and the texts end after their fixed part; a selection beyond the rows leaves
// every marker light cyan and shows the picture's top-left corner in the magnifier.
TEST(ManualEditor, MarkersAndButtonsFollowTheRows) {
  auto e = open_editor(1280, 840, [](RootState& s) {
    s.rows("manual_points")->set_rows(rows({{"20/1", 0.5, 0.2}, {"6/10", 0.8, 0.5}, {"3/19", 0.5, 0.8}}));
  });
  ASSERT_TRUE(e);
  MainWindow& w = *e->window;
  for (int i = 0; i < 3; ++i) {
    const std::string number = "point_number_" + std::to_string(i);
    const std::string button = "point_button_" + std::to_string(i);
    EXPECT_EQ(text_of(w, number.c_str()), QString::number(i + 1));
    EXPECT_EQ(named(w, button.c_str())->property("label").toString(), "P" + QString::number(i + 1));
  }
  EXPECT_EQ(item_named(w, "point_ring_3"), nullptr);
  EXPECT_EQ(item_named(w, "point_button_3"), nullptr);
  // Three buttons share the row.
  EXPECT_DOUBLE_EQ(named(w, "point_button_0")->width(), (270 - 12) / 3.0);

  press_release(w, e->at(0.5, 0.2));
  EXPECT_TRUE(key_accepted(w, Qt::Key_4, "4"));
  EXPECT_EQ(text_of(w, "selected_point_title"), "PUNKT 4  ·  ");
  const QImage shot = w.snapshot();
  for (int i = 0; i < 3; ++i) {
    const std::string badge = "point_badge_" + std::to_string(i);
    const QRectF b = scene_rect(named(w, badge.c_str()));
    EXPECT_TRUE(near(shot.pixelColor(b.x() + 3, b.center().y()), "#6be5ff")) << i;
  }
  const QRectF lens = scene_rect(named(w, "magnifier_frame"));
  EXPECT_TRUE(near(shot.pixelColor(lens.x() + 60, lens.y() + 40), "#080b10"));
  EXPECT_TRUE(near(shot.pixelColor(lens.x() + 147, lens.y() + lens.height() / 2 + 12), e->picture.pixelColor(2, 2), 1));
  // A move of the missing row changes nothing; it still asks for a spider.
  QSignalSpy previews(&e->state(), &RootState::preview_manual_points);
  EXPECT_TRUE(key_accepted(w, Qt::Key_Right, ""));
  EXPECT_EQ(previews.count(), 1);
  EXPECT_EQ(e->state().rows("manual_points")->count(), 3);
  e->state().write_busy(false);

  e->state().rows("manual_points")->set_rows({});
  EXPECT_EQ(item_named(w, "point_ring_0"), nullptr);
  EXPECT_EQ(item_named(w, "point_button_0"), nullptr);
  EXPECT_EQ(text_of(w, "selected_point_description"), "Außenkante Doppelring · Draht zwischen ");
}

// The dialog lies under the title bar row, which stays usable; clicks on empty parts of the
// editor reach nothing underneath and give the editor no keys; keys typed before a click reach
// neither the editor nor the page. Closing and opening again starts the editor afresh; signing
// out removes it.
TEST(ManualEditor, DialogBlocksThePageAndStartsAfresh) {
  auto e = open_editor(1280, 840, [](RootState& s) {
    s.write_dart_1_label(QStringLiteral("T20"));  // a clickable dart card under the editor
    s.write_round_dart_count(1);
  });
  ASSERT_TRUE(e);
  MainWindow& w = *e->window;
  RootState& s = e->state();
  // An empty spot of the board panel over the first dart card.
  click(w, QPoint(300, 160));
  click(w, QPoint(20, 760));
  EXPECT_EQ(s.explained_dart(), -1);
  EXPECT_FALSE(key_accepted(w, Qt::Key_3, "3"));
  EXPECT_FALSE(key_accepted(w, Qt::Key_Space, " "));
  EXPECT_EQ(e->get("selected").toInt(), 0);
  EXPECT_EQ(s.explained_dart(), -1);
  // Without the editor the same click opens the dart's explanation.
  s.write_manual_editor_open(false);
  settle(30);
  click(w, QPoint(300, 160));
  EXPECT_EQ(s.explained_dart(), 0);
  s.write_explained_dart(-1);

  // Opened again: the state of the last edit is gone.
  s.write_manual_editor_open(true);
  settle(30);
  ASSERT_TRUE(click_item(w, "point_button_2"));
  ASSERT_TRUE(click_item(w, "spider_toggle_button"));
  EXPECT_EQ(e->get("selected").toInt(), 2);
  s.write_manual_editor_open(false);
  s.write_manual_editor_open(true);
  settle(30);
  EXPECT_EQ(e->get("selected").toInt(), 0);
  EXPECT_TRUE(e->get("spider_visible").toBool());
  EXPECT_FALSE(e->get("confirmed").toBool());
  EXPECT_FALSE(key_accepted(w, Qt::Key_2, "2"));

  // The title bar above it works: the language switch.
  click(w, QPoint(1280 - 234 + 40 + 17, 9 + 18));
  EXPECT_EQ(w.language().language(), "en");
  w.language().select_language("de");
  localization::set_ui_english(false);

  s.write_signed_in(false);
  settle(30);
  EXPECT_EQ(item_named(w, "manual_calibration_dialog"), nullptr);
}

}  // namespace
}  // namespace orv::main_window
