// The camera page: its column in both layouts, the hint for the board's state, the search
// button, the advanced toggle and actions, the board-view row; the tile grids (geometry, the
// state pill and picture per state, the camera choices and the selection they raise, a choice
// across a layout switch, the 180° turn, the picture's click and hover); the single-camera
// preview dialog (geometry, title, freeze, close, status colours, dimmed picture).
#include "localization/localization.h"
#include "main_window/window_adapter.h"
#include "ui_controller/camera_results.h"
#include "page_test_support.h"
#include "screen_test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <string>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

QImage solid(int width, int height, const char* colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(colour));
  return image;
}

// The label a button shows (the first text inside it).
QString label_of(QQuickItem* button) {
  if (button == nullptr) return QString();
  for (QQuickItem* item : all_items(button)) {
    if (item->inherits("QQuickText")) return item->property("text").toString();
  }
  return QString();
}

// Saved-view rows: one per flag, each with an overlay picture when available.
void set_saved_rows(RootState& s, std::initializer_list<bool> available) {
  QList<QVariantMap> rows;
  for (bool a : available) rows.append({{"available", a}, {"title", "Gespeicherte Geometrie"}});
  s.rows("saved_view_rows")->set_rows(rows);
  int n = 0;
  for (bool a : available) {
    if (a) s.set_image(QString("saved_view_rows.%1.overlay").arg(n), solid(160, 120, "#20a060"));
    ++n;
  }
}

// The page at W × H: the page column's x, its width and which grid it shows.
TEST(CameraPage, LayoutVariantFollowsTheWindow) {
  struct Case {
    int width, height;
    bool wide;
  };
  auto window = page_window(1, 979, 600);
  ASSERT_TRUE(window);
  for (const Case c : {Case{979, 600, false}, Case{980, 600, true}, Case{1000, 1000, false}, Case{1280, 800, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    window->window().resize(c.width, c.height);
    settle(50);
    const double page_width = c.width - (c.width < 900 ? 72 : 216) - 16 - 44;
    const QRectF card = scene_rect(item_named(*window, "camera_setup_card"));
    EXPECT_EQ(card.width(), page_width);
    EXPECT_EQ(card.height(), c.wide ? 64 : 164);
    EXPECT_EQ(item_named(*window, "camera_setup_panel_a") != nullptr, c.wide);
    EXPECT_EQ(item_named(*window, "camera_tile_grid_a") != nullptr, c.wide);
    EXPECT_EQ(item_named(*window, "camera_tile_grid_b") != nullptr, !c.wide);
    // Hint 14 px under the card, the grid 14 px under the hint.
    const QRectF hint = scene_rect(item_named(*window, "camera_page_hint"));
    EXPECT_EQ(hint.top(), card.bottom() + 14);
    const QRectF grid = scene_rect(item_named(*window, c.wide ? "camera_tile_grid_a" : "camera_tile_grid_b"));
    EXPECT_EQ(grid.top(), hint.bottom() + 14);
    EXPECT_EQ(grid.width(), page_width);
    EXPECT_GE(grid.height(), c.wide ? 414 : 1266);
  }
}

TEST(CameraPage, HintFollowsTheFirstMatchingState) {
  struct Case {
    bool wizard, preview, running, saved;
    const char* hint;
  };
  const Case cases[] = {
      {true, true, true, true, "Livebild läuft. Prüfe die drei Perspektiven und die Auflösung, dann oben „Weiter · kalibrieren“."},
      {true, false, true, false, "Wähle für jede Perspektive eine Kamera · das Livebild startet automatisch."},
      {false, true, true, true, "Vorschau läuft · Board leer machen, dann kalibrieren."},
      {false, false, true, false, "Noch keine gespeicherte Kalibrierung · Board leer machen und kalibrieren."},
      {false, false, true, true, "Deine Kalibrierung · Bild anklicken, um Spinne und rote 20 nachzustellen."},
      {false, false, false, false,
       "Wähle für jede Perspektive eine Kamera. Eine andere Auflösung wird direkt übernommen und automatisch neu kalibriert."},
  };
  auto window = page_window(1);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    s.write_setup_wizard_active(c.wizard);
    s.write_preview_only(c.preview);
    s.write_board_running(c.running);
    set_saved_rows(s, c.saved ? std::initializer_list<bool>{true, true, true} : std::initializer_list<bool>{});
    settle(20);
    EXPECT_EQ(shown_text(*window, "camera_page_hint"), QString::fromUtf8(c.hint));
    // The board-view row only while the board scores outside the set-up.
    EXPECT_EQ(item_named(*window, "board_view_check") != nullptr, c.running && !c.preview && !c.wizard);
  }
}

// Regression: "Erweitert ▾" at the page's end opened its actions below the fold. The page area
// now scrolls them into view with 12 px to spare; the page still opens at its top.
TEST(CameraPage, OpenedAdvancedActionsScrollIntoView) {
  auto window = page_window(1, 1280, 600);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* scroll = item_named(*window, "page_scroll");
  ASSERT_NE(scroll, nullptr);
  const double end = scroll->property("contentHeight").toDouble() - scroll->height();
  ASSERT_GT(end, 0) << "the page must be taller than its area";
  scroll->setProperty("contentY", end);
  settle(50);
  const QRectF area = scene_rect(item_named(*window, "page_area"));
  QQuickItem* toggle = item_named(*window, "advanced_toggle");
  ASSERT_LE(scene_rect(toggle).bottom(), area.bottom());
  click(*window, centre_of(toggle));
  settle(100);
  ASSERT_TRUE(s.camera_advanced_open());
  QQuickItem* bar = item_named(*window, "calibration_actions_bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_NEAR(scene_rect(bar).bottom(), area.bottom() - 12, 0.5);
  EXPECT_GE(scene_rect(toggle).top(), area.top());
  // Closing scrolls nothing; another page and back opens at the top, the actions still open.
  click(*window, centre_of(toggle));
  settle(100);
  EXPECT_FALSE(s.camera_advanced_open());
  s.write_camera_advanced_open(true);
  s.write_page(0);
  settle(50);
  s.write_page(1);
  settle(100);
  EXPECT_EQ(scroll->property("contentY").toDouble(), 0);
}

// Regression: a camera search with one camera gone left the resolution and frame-rate fields
// blank. They show their placeholders, dimmed, until the modes are known; then the chosen mode.
TEST(CameraPage, ModeFieldsShowPlaceholdersWithoutCommonModes) {
  using Json = core::json::Json;
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "en" : "de");
    auto window = page_window(1, 1280, 800);
    ASSERT_TRUE(window);
    use_language(*window, english);
    RootState& s = window->state();
    RootStateView view(s, {});
    ui_controller::ui_result::CameraInventory inventory;
    inventory.device_labels = {"Kamera auswählen …", "USB Kamera A", "USB Kamera B"};
    inventory.devices_found = 2;
    inventory.choices = {1, 2, 0};
    inventory.modes = Json::array();
    ui_controller::ui_result::camera_inventory(view, inventory);
    settle(50);
    struct Field {
      const char* name;
      const char* placeholder;
    };
    const Field fields[] = {{"resolution_field", english ? "Load formats" : "Formate laden"},
                            {"frame_rate_field", english ? "Load FPS" : "FPS laden"}};
    for (const Field& f : fields) {
      QQuickItem* field = item_named(*window, f.name);
      ASSERT_NE(field, nullptr) << f.name;
      EXPECT_EQ(field->property("current_index").toInt(), -1) << f.name;
      QQuickItem* text = child_named(field, "drop_down_text");
      EXPECT_EQ(text->property("text").toString().toStdString(), f.placeholder) << f.name;
      // Regression: the English placeholder was cut ("Load FPS optio…").
      EXPECT_FALSE(text->property("truncated").toBool()) << f.name;
      EXPECT_EQ(hex(text->property("color").value<QColor>()), "#7c8799") << f.name;
    }
    // Three cameras with common modes: the chosen mode, in the field's own colour.
    const Json modes = Json::array({{{"width", 1280}, {"height", 720}, {"fps", 30}, {"fourcc", "MJPG"}}});
    ui_controller::ui_result::select_cameras_2(view, {"1280 × 720 · 30 FPS"}, modes, {0, 0, 0}, 0, false);
    settle(50);
    QQuickItem* text = child_named(item_named(*window, "resolution_field"), "drop_down_text");
    EXPECT_EQ(text->property("text").toString(), "1280 × 720");
    EXPECT_EQ(hex(text->property("color").value<QColor>()), "#e8ecf1");
  }
  localization::set_ui_english(false);
}

// The message line and its gap come and go with the text; the search button raises its
// callback only while nothing runs; the advanced toggle opens and closes the actions.
TEST(CameraPage, MessageSearchAndAdvancedToggle) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  const QRectF grid = scene_rect(item_named(*window, "camera_tile_grid_a"));
  QQuickItem* message = item_named(*window, "camera_search_message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(scene_rect(message).top(), grid.bottom() + 14);
  EXPECT_EQ(shown_text(*window, "camera_search_message_text"), "Kameras werden gesucht …");
  const double message_height = message->height();
  s.write_camera_message(QString());
  settle(20);
  EXPECT_EQ(item_named(*window, "camera_search_message"), nullptr);
  // The grid takes the room the line leaves; the buttons follow it at 14 px.
  const QRectF taller = scene_rect(item_named(*window, "camera_tile_grid_a"));
  EXPECT_GT(taller.height(), grid.height());
  EXPECT_LE(taller.height(), grid.height() + 14 + message_height);
  EXPECT_EQ(scene_rect(item_named(*window, "camera_page_buttons")).top(), taller.bottom() + 14);

  QSignalSpy search(&s, &RootState::search_cameras);
  for (const auto& [busy, running, raised] : {std::tuple{false, false, 1}, {true, false, 0}, {false, true, 0}}) {
    search.clear();
    s.write_busy(busy);
    s.write_board_running(running);
    settle(20);
    click_on(*window, "search_cameras_button");
    EXPECT_EQ(search.count(), raised) << busy << running;
    EXPECT_EQ(item_named(*window, "search_cameras_button")->opacity(), raised ? 1.0 : 0.45);
  }
  s.write_busy(false);
  s.write_board_running(false);

  EXPECT_EQ(label_of(item_named(*window, "advanced_toggle")), "Erweitert ▾");
  click_on(*window, "advanced_toggle");
  EXPECT_TRUE(s.camera_advanced_open());
  EXPECT_EQ(label_of(item_named(*window, "advanced_toggle")), "Erweitert ▴");
  ASSERT_NE(item_named(*window, "calibration_actions_bar"), nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "calibration_actions_bar")).top(),
            scene_rect(item_named(*window, "camera_page_buttons")).bottom() + 14);
  // Space on the focused toggle closes it again.
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  settle(20);
  EXPECT_FALSE(s.camera_advanced_open());
  EXPECT_EQ(item_named(*window, "calibration_actions_bar"), nullptr);
}

TEST(CalibrationActionsBar, EnabledRulesAndActions) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_camera_advanced_open(true);
  settle(20);
  struct Case {
    bool busy, modes, running, manual, import;
  };
  for (const Case c : {Case{true, true, false, false, false}, Case{false, true, true, true, false},
                       Case{false, false, false, false, true}, Case{false, true, false, true, true}}) {
    s.write_busy(c.busy);
    s.write_camera_selection_saved(c.modes);
    s.write_board_running(c.running);
    settle(20);
    EXPECT_EQ(usable(item_named(*window, "manual_calibration_button")), c.manual);
    EXPECT_EQ(usable(item_named(*window, "import_calibration_button")), c.import);
  }
  // Two buttons of equal width, 10 px apart, across the page.
  const QRectF bar = scene_rect(item_named(*window, "calibration_actions_bar"));
  const QRectF manual = scene_rect(item_named(*window, "manual_calibration_button"));
  const QRectF import = scene_rect(item_named(*window, "import_calibration_button"));
  EXPECT_EQ(manual.width(), (bar.width() - 10) / 2);
  EXPECT_EQ(import.left(), manual.right() + 10);
  EXPECT_EQ(import.right(), bar.right());

  QSignalSpy prepare(&s, &RootState::prepare_manual_calibration);
  s.write_selected_camera_mode(-1);
  click_on(*window, "manual_calibration_button");
  ASSERT_EQ(prepare.count(), 1);
  EXPECT_EQ(prepare.at(0).at(0).toInt(), -1);

  click_on(*window, "import_calibration_button");
  settle(50);
  EXPECT_EQ(s.page(), 5);
  EXPECT_TRUE(s.calibration_import_open());
  EXPECT_TRUE(s.camera_advanced_open());
}

// Regression: "Kameras suchen" and "Kalibrierung importieren" turned grey while the preview or the
// board ran, and nothing said why. A line beside the one and under the other says it while the
// cameras run, in the window's language, and goes when they stop.
TEST(CameraPage, OffSearchAndImportSayWhy) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_camera_advanced_open(true);
  for (const CamerasRunning& c : cameras_running_cases()) {
    SCOPED_TRACE(c.state);
    show_cameras_running(*window, c);
    QQuickItem* search = item_named(*window, "search_cameras_reason");
    QQuickItem* import = item_named(*window, "import_calibration_reason");
    ASSERT_NE(search, nullptr);
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(usable(item_named(*window, "search_cameras_button")), !c.running);
    EXPECT_EQ(usable(item_named(*window, "import_calibration_button")), !c.running);
    for (QQuickItem* line : {search, import}) {
      EXPECT_EQ(line->isVisible(), !c.reason.isEmpty()) << line->objectName().toStdString();
      EXPECT_EQ(line->property("text").toString(), c.reason) << line->objectName().toStdString();
    }
    if (c.reason.isEmpty()) {
      // The column leaves no room for the hidden line: the actions end the page.
      EXPECT_EQ(scene_rect(item_named(*window, "calibration_actions_bar")).bottom(), scene_rect(item_named(*window, "camera_page")).bottom());
      continue;
    }
    // Beside the search button, inside its row; under the import button, as wide as it.
    const QRectF button = scene_rect(item_named(*window, "search_cameras_button"));
    const QRectF beside = scene_rect(search);
    EXPECT_GE(beside.left(), button.right() + 8);
    EXPECT_LE(beside.right(), scene_rect(item_named(*window, "advanced_toggle")).left());
    EXPECT_GE(beside.top(), button.top());
    EXPECT_LE(beside.bottom(), button.bottom());
    const QRectF importButton = scene_rect(item_named(*window, "import_calibration_button"));
    const QRectF under = scene_rect(import);
    EXPECT_EQ(under.top(), importButton.bottom() + 14);
    EXPECT_EQ(under.left(), importButton.left());
    EXPECT_EQ(under.width(), importButton.width());
    EXPECT_GT(under.height(), 0);
  }
  use_language(*window, false);
}

TEST(BoardViewCheck, TogglesTheViewAndEndsItWithTheBoard) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.install_change_handlers();
  s.write_board_running(true);
  settle(20);
  QSignalSpy toggled(&s, &RootState::board_view_toggled);
  ASSERT_NE(item_named(*window, "board_view_toggle"), nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "board_view_toggle")).width(), 250);
  EXPECT_EQ(shown_text(*window, "board_view_note"), QString());
  click_on(*window, "board_view_toggle");
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_TRUE(toggled.at(0).at(0).toBool());
  EXPECT_TRUE(s.board_view());
  settle(200);
  EXPECT_EQ(shown_text(*window, "board_view_note"),
            "Jede Kamera flach auf das Board gerechnet · die roten Ringe und Drähte müssen auf den echten Drähten liegen.");
  // The red look under the pointer, the label with its tick.
  QQuickItem* toggle = item_named(*window, "board_view_toggle");
  QQuickItem* body = child_named(toggle, "action_button_body");
  EXPECT_EQ(hex(body->property("color").value<QColor>()), "#f05a5f");
  EXPECT_EQ(border_of(body), "#3ec6ff") << "focused after the click";
  EXPECT_EQ(label_of(toggle), "✓ Board-Ansicht (Kalibrierung prüfen)");
  // The label with its tick stays whole in both languages, and the note moves beside it.
  for (const char* language : {"de", "en"}) {
    window->language().select_language(language);
    settle(50);
    QQuickItem* label = nullptr;
    for (QQuickItem* item : all_items(toggle)) {
      if (label == nullptr && item->inherits("QQuickText")) label = item;
    }
    ASSERT_NE(label, nullptr) << language;
    EXPECT_FALSE(label->property("truncated").toBool()) << language << ": " << label_of(toggle).toStdString();
    EXPECT_GE(toggle->width(), 250) << language;
    EXPECT_DOUBLE_EQ(scene_rect(item_named(*window, "board_view_note")).left(), scene_rect(toggle).right() + 10)
        << language;
  }
  window->language().select_language("de");
  settle(50);

  // Every tile shows "live" with a square picture while the view is on.
  EXPECT_EQ(shown_text(*window, "tile_state_text_2"), "live");
  QQuickItem* image = item_named(*window, "tile_image_2");
  EXPECT_EQ(image->width(), image->height());

  // Stopping the board ends the view: the row goes, the callback says false.
  s.write_board_running(false);
  settle(20);
  ASSERT_EQ(toggled.count(), 2);
  EXPECT_FALSE(toggled.at(1).at(0).toBool());
  EXPECT_FALSE(s.board_view());
  EXPECT_EQ(item_named(*window, "board_view_check"), nullptr);
  s.write_board_running(true);
  settle(20);
  click_on(*window, "board_view_toggle");
  click_on(*window, "board_view_toggle");
  ASSERT_EQ(toggled.count(), 4);
  EXPECT_TRUE(toggled.at(2).at(0).toBool());
  EXPECT_FALSE(toggled.at(3).at(0).toBool());
}

// The wide grid at 1280 × 800: three tiles of (1004 − 28) / 3 px, 14 px apart; inside each the
// header, field, button, picture area and footer rows at their places; the pill per state.
TEST(CameraTileGrid, WideGeometryAndStates) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  const QRectF grid = scene_rect(item_named(*window, "camera_tile_grid_a"));
  const double w = (1004.0 - 28) / 3;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string k = std::to_string(n);
    const QRectF tile = scene_rect(item_named(*window, ("camera_tile_" + k).c_str()));
    EXPECT_NEAR(tile.left(), 238 + (n - 1) * (w + 14), 0.01);
    EXPECT_NEAR(tile.width(), w, 0.01);
    EXPECT_EQ(tile.top(), grid.top());
    EXPECT_EQ(tile.height(), grid.height());
    const QRectF field = scene_rect(item_named(*window, ("camera_field_" + k).c_str()));
    EXPECT_EQ(field.topLeft() - tile.topLeft(), QPointF(12, 46));
    EXPECT_NEAR(field.width(), w - 24, 0.01);
    EXPECT_EQ(scene_rect(item_named(*window, ("rotate_button_" + k).c_str())).top() - tile.top(), 96);
    const QRectF frame = scene_rect(item_named(*window, ("image_frame_" + k).c_str()));
    EXPECT_EQ(frame.top() - tile.top(), 146);
    EXPECT_EQ(frame.height(), tile.height() - 184);
    EXPECT_EQ(scene_rect(item_named(*window, ("tile_footer_" + k).c_str())).top() - tile.top(), tile.height() - 28);
    // The pill sits flush with the header's right edge.
    EXPECT_NEAR(scene_rect(item_named(*window, ("tile_state_badge_" + k).c_str())).right(), tile.right() - 12, 0.01);
    EXPECT_EQ(text_of(*window, ("tile_title_" + k).c_str()), QString("Kamera 0%1").arg(n));
  }

  struct Case {
    bool running, preview;
    std::initializer_list<bool> saved;
    const char* text;
    const char* pill;
    const char* fill;
    bool badge;
  };
  const Case cases[] = {
      {false, false, {}, "nicht kalibriert", "#f5b54a", "#3a2a10", true},
      {false, false, {true, true}, "kalibriert", "#3ec6ff", "#103a4a", false},
      {false, false, {false, true}, "nicht kalibriert", "#f5b54a", "#3a2a10", true},
      {true, true, {true}, "live", "#3ddc97", "#0f3a2c", false},
  };
  s.set_image("camera_image_1", solid(800, 600, "#c03070"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    s.write_board_running(c.running);
    s.write_preview_only(c.preview);
    set_saved_rows(s, c.saved);
    settle(50);
    EXPECT_EQ(text_of(*window, "tile_state_text_1"), c.text);
    EXPECT_EQ(colour_property(*window, "tile_state_text_1"), c.pill);
    const QRectF badge = scene_rect(item_named(*window, "tile_state_badge_1"));
    const QImage shot = window->snapshot();
    EXPECT_TRUE(near(pixel(shot, int(badge.left()) + 4, int(badge.center().y())), c.fill));
    EXPECT_EQ(item_named(*window, "not_calibrated_badge_1") != nullptr, c.badge);
    // The picture: the live one, the saved overlay, or nothing on the dark frame.
    const QRectF frame = scene_rect(item_named(*window, "image_frame_1"));
    const QColor middle = pixel(shot, int(frame.center().x()), int(frame.top() + 40));
    EXPECT_TRUE(near(middle, c.running ? "#c03070" : c.badge ? "#07090e" : "#20a060"));
    // Tile background between the button and the picture, the border at the left edge.
    EXPECT_TRUE(near(pixel(shot, int(frame.left()) + 20, int(frame.top()) - 5), "#111723"));
    EXPECT_TRUE(near(pixel(shot, 238, int(frame.center().y())), "#222c3d", 6));
  }
}

// The compact grid at 960 × 1000: the tiles stacked 12 px apart, each as wide as the page.
TEST(CameraTileGrid, CompactGeometry) {
  auto window = page_window(1, 960, 1000);
  ASSERT_TRUE(window);
  const QRectF grid = scene_rect(item_named(*window, "camera_tile_grid_b"));
  EXPECT_EQ(grid.height(), 1266);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const QRectF tile = scene_rect(item_named(*window, ("camera_tile_" + std::to_string(n)).c_str()));
    EXPECT_EQ(tile, QRectF(238, grid.top() + (n - 1) * 426, 684, 414));
    EXPECT_EQ(scene_rect(item_named(*window, ("image_frame_" + std::to_string(n)).c_str())).height(), 230);
  }
  QQuickItem* field = item_named(*window, "camera_field_2");
  EXPECT_EQ(field->property("popup_width").toDouble(), 960 - 216 - 16 - 68);
}

// Choices through the lists: (1, 2, 2) raise nothing, (3, 1, 2) raise select_cameras(3, 1, 2);
// each choice clears camera_selection_saved; the choice survives a switch of layout.
TEST(CameraTileGrid, ChoicesRaiseTheSelectionOnlyWhenComplete) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_camera_device_labels({"Kamera auswählen …", "0 · USB A", "1 · USB B", "2 · USB C"});
  settle(20);
  QSignalSpy select(&s, &RootState::select_cameras);
  auto choose = [&](int tile, int row) {
    s.write_camera_selection_saved(true);
    click(*window, centre_of(item_named(*window, ("camera_field_" + std::to_string(tile)).c_str())));
    settle(50);
    QQuickItem* item = item_named(*window, ("drop_down_row_" + std::to_string(row)).c_str());
    ASSERT_NE(item, nullptr);
    click(*window, centre_of(item));
    settle(50);
    EXPECT_FALSE(s.camera_selection_saved());
    EXPECT_EQ(item_named(*window, "drop_down_row_0"), nullptr) << "the list closed";
  };
  choose(1, 1);
  choose(2, 2);
  choose(3, 2);
  EXPECT_EQ(select.count(), 0);
  EXPECT_EQ(std::tuple(s.camera_choice_1(), s.camera_choice_2(), s.camera_choice_3()), std::tuple(1, 2, 2));
  choose(2, 1);
  EXPECT_EQ(select.count(), 0);
  choose(1, 3);
  ASSERT_EQ(select.count(), 1);
  EXPECT_EQ(select.at(0), QVariantList({3, 1, 2}));
  EXPECT_EQ(item_named(*window, "camera_field_1")->property("current_text").toString(), "2 · USB C");

  window->window().resize(960, 1000);
  settle(50);
  ASSERT_NE(item_named(*window, "camera_tile_grid_b"), nullptr);
  EXPECT_EQ(item_named(*window, "camera_field_1")->property("current_text").toString(), "2 · USB C");
  EXPECT_EQ(item_named(*window, "camera_field_3")->property("current_text").toString(), "1 · USB B");
  // A choice the controller writes shows at once and raises nothing.
  s.write_camera_choice_2(3);
  settle(20);
  EXPECT_EQ(item_named(*window, "camera_field_2")->property("current_text").toString(), "2 · USB C");
  EXPECT_EQ(select.count(), 1);
}

// The turn button: its label follows the camera's rotation; usable with the modes known, a camera
// chosen and the board stopped or previewing; it raises rotate_camera(camera, mode).
TEST(CameraTileGrid, RotateButton) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_camera_device_labels({"Kamera auswählen …", "0 · USB A", "1 · USB B", "2 · USB C"});
  s.write_camera_choice_2(1);
  s.write_camera_selection_saved(true);
  s.write_selected_camera_mode(4);
  s.write_camera_2_rotation(180);
  settle(20);
  QQuickItem* button = item_named(*window, "rotate_button_2");
  EXPECT_EQ(label_of(button), "Bild: 180° · um 180° drehen");
  QSignalSpy rotate(&s, &RootState::rotate_camera);
  click_on(*window, "rotate_button_2");
  ASSERT_EQ(rotate.count(), 1);
  EXPECT_EQ(rotate.at(0), QVariantList({1, 4}));
  click_on(*window, "rotate_button_1");  // no camera chosen: disabled
  EXPECT_EQ(rotate.count(), 1);

  struct Case {
    bool busy, running, preview, modes, enabled;
  };
  for (const Case c : {Case{true, false, false, true, false}, Case{false, true, false, true, false},
                       Case{false, true, true, true, true}, Case{false, false, false, false, false}}) {
    s.write_busy(c.busy);
    s.write_board_running(c.running);
    s.write_preview_only(c.preview);
    s.write_camera_selection_saved(c.modes);
    settle(20);
    EXPECT_EQ(usable(button), c.enabled);
    EXPECT_EQ(button->opacity(), c.enabled ? 1.0 : 0.45);
    // The field follows the same rule without the modes.
    EXPECT_EQ(usable(item_named(*window, "camera_field_2")), !c.busy && (!c.running || c.preview));
  }

  window->language().select_language("en");
  settle(20);
  EXPECT_EQ(label_of(button), "Image: 180° · rotate by 180°");
  EXPECT_EQ(text_of(*window, "tile_title_3"), "Camera 03");
  window->language().select_language("de");
  localization::set_ui_english(false);
}

// The picture's click and hover: live tiles open the preview, calibrated ones the correction;
// hovering a clickable picture darkens it, lights the border and names the action; nothing while
// busy or neither live nor calibrated.
TEST(CameraTileGrid, PictureClickAndHover) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy preview(&s, &RootState::set_preview_camera);
  QSignalSpy correct(&s, &RootState::open_calibration_for_correction);
  auto hover = [&](int n) {
    QTest::mouseMove(&window->window(), centre_of(item_named(*window, ("image_frame_" + std::to_string(n)).c_str())));
    settle(250);
  };

  // Neither live nor calibrated: no reaction.
  hover(2);
  EXPECT_EQ(item_named(*window, "tile_action_2"), nullptr);
  click_item(*window, "image_frame_2");
  EXPECT_EQ(preview.count() + correct.count(), 0);

  // Calibrated (complete view): "Nachkalibrieren", the correction of that camera.
  set_saved_rows(s, {true, true, false});
  s.write_saved_view_complete(true);
  hover(2);
  ASSERT_NE(item_named(*window, "tile_action_2"), nullptr);
  EXPECT_EQ(text_of(*window, "tile_action_2"), "Nachkalibrieren");
  EXPECT_EQ(border_colour(*window, "camera_tile_2"), "#3ec6ff");
  EXPECT_EQ(item_named(*window, "hover_overlay_2")->property("color").value<QColor>(), QColor(0x0a, 0x0d, 0x14, 184));
  click_item(*window, "image_frame_2");
  ASSERT_EQ(correct.count(), 1);
  EXPECT_EQ(correct.at(0).at(0).toInt(), 1);
  hover(3);  // tile 3's row is not available
  EXPECT_EQ(item_named(*window, "tile_action_3"), nullptr);
  EXPECT_NE(item_named(*window, "not_calibrated_badge_3"), nullptr);

  // Live: "Vergrößern", the preview of that camera.
  s.write_board_running(true);
  s.write_preview_only(true);
  hover(3);
  ASSERT_NE(item_named(*window, "tile_action_3"), nullptr);
  EXPECT_EQ(text_of(*window, "tile_action_3"), "Vergrößern");
  EXPECT_EQ(item_named(*window, "not_calibrated_badge_3"), nullptr);
  click_item(*window, "image_frame_3");
  ASSERT_EQ(preview.count(), 1);
  EXPECT_EQ(preview.at(0).at(0).toInt(), 2);
  EXPECT_EQ(s.preview_camera(), 2);
  s.write_preview_camera(-1);

  // Busy: no label, no click; the badge and picture stay.
  s.write_busy(true);
  hover(1);
  EXPECT_EQ(item_named(*window, "tile_action_1"), nullptr);
  EXPECT_EQ(border_colour(*window, "camera_tile_1"), "#222c3d");
  click_item(*window, "image_frame_1");
  EXPECT_EQ(preview.count(), 1);
  EXPECT_EQ(text_of(*window, "tile_state_text_1"), "live");
}

// The preview dialog at 1280 × 800: card 1224 × 700 at (28, 74); the header's buttons at its
// right end (freeze at 846, close at 1056 in the header); title, freeze and close.
TEST(CameraPreviewDialog, GeometryTitleFreezeAndClose) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  EXPECT_EQ(item_named(*window, "camera_preview_dialog"), nullptr);
  s.write_preview_camera(2);
  settle(50);
  ASSERT_NE(item_named(*window, "camera_preview_dialog"), nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "camera_preview_card")), QRectF(28, 74, 1224, 700));
  EXPECT_EQ(scene_rect(item_named(*window, "camera_preview_header")), QRectF(52, 98, 1176, 44));
  EXPECT_EQ(scene_rect(item_named(*window, "camera_preview_freeze")), QRectF(52 + 846, 98, 210, 40));
  EXPECT_EQ(scene_rect(item_named(*window, "camera_preview_close")), QRectF(52 + 1056, 98, 120, 40));
  EXPECT_EQ(text_of(*window, "camera_preview_title"), "Kamera 03 · Vorschau");
  const QRectF status = scene_rect(item_named(*window, "camera_preview_status"));
  const QRectF frame = scene_rect(item_named(*window, "camera_preview_frame"));
  EXPECT_EQ(status.top(), 74 + 24 + 44 + 16);
  EXPECT_EQ(frame.top(), status.bottom() + 16);
  EXPECT_EQ(frame.bottom(), 74 + 700 - 24);

  // Waiting: amber status, the picture dimmed to a quarter; current: green, full.
  s.set_image("preview_image", solid(300, 600, "#f0f0f0"));
  s.write_preview_text("Livebild wird geladen …");
  settle(50);
  EXPECT_EQ(colour_property(*window, "camera_preview_status"), "#d6bc8e");
  QImage shot = window->snapshot();
  EXPECT_TRUE(near(pixel(shot, int(frame.center().x()), int(frame.center().y())),
                   blended("#f0f0f0", 0.25, "#08090d")));
  s.write_preview_image_ready(true);
  settle(50);
  EXPECT_EQ(colour_property(*window, "camera_preview_status"), "#79efb6");
  shot = window->snapshot();
  EXPECT_TRUE(near(pixel(shot, int(frame.center().x()), int(frame.center().y())), "#f0f0f0"));
  // A portrait picture: bands at the sides.
  EXPECT_TRUE(near(pixel(shot, int(frame.left()) + 30, int(frame.center().y())), "#08090d"));
  // The backdrop over the navigation, and a click there changes nothing.
  EXPECT_TRUE(near(pixel(shot, 10, 400), blended("#05070d", 235.0 / 255, "#0d121c")));
  click(*window, centre_of(item_named(*window, "nav_help")));
  settle(20);
  EXPECT_EQ(s.page(), 1);

  QSignalSpy hold(&s, &RootState::hold_preview_image);
  QSignalSpy camera(&s, &RootState::set_preview_camera);
  click_item(*window, "camera_preview_freeze");
  click_item(*window, "camera_preview_freeze");  // not yet confirmed: true again
  s.write_preview_held(true);
  settle(20);
  click_item(*window, "camera_preview_freeze");
  ASSERT_EQ(hold.count(), 3);
  EXPECT_TRUE(hold.at(0).at(0).toBool());
  EXPECT_TRUE(hold.at(1).at(0).toBool());
  EXPECT_FALSE(hold.at(2).at(0).toBool());
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Escape, QString()));
  EXPECT_EQ(s.preview_camera(), 2);

  click_item(*window, "camera_preview_close");
  settle(20);
  EXPECT_EQ(s.preview_camera(), -1);
  ASSERT_EQ(camera.count(), 1);
  EXPECT_EQ(camera.at(0).at(0).toInt(), -1);
  EXPECT_EQ(item_named(*window, "camera_preview_dialog"), nullptr);

  // Signed out: no dialog.
  s.write_preview_camera(0);
  settle(20);
  EXPECT_NE(item_named(*window, "camera_preview_dialog"), nullptr);
  s.write_signed_in(false);
  settle(20);
  EXPECT_EQ(item_named(*window, "camera_preview_dialog"), nullptr);
}

TEST(CameraPreviewDialog, EnglishTexts) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  window->language().select_language("en");
  s.write_preview_camera(0);
  s.write_preview_held(true);
  settle(50);
  EXPECT_EQ(text_of(*window, "camera_preview_title"), "Camera 01 · preview");
  bool resume = false, close = false;
  for (QQuickItem* item : all_items(item_named(*window, "camera_preview_header"))) {
    if (!item->inherits("QQuickText")) continue;
    resume = resume || item->property("text").toString() == "Resume live view";
    close = close || item->property("text").toString() == "Close";
  }
  EXPECT_TRUE(resume);
  EXPECT_TRUE(close);
  window->language().select_language("de");
  localization::set_ui_english(false);
}

}  // namespace
}  // namespace orv::main_window
