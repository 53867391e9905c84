// Helpers of the tests of the scrolled pages (settings, legal, help): a signed-in window on one
// page, an item's text, an item brought into the page area's view, clicks and keys on items.
#pragma once

#include "localization/localization.h"
#include "ui_test_support.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace orv::main_window::testing {

// A signed-in window at W × H showing `page`, the pointer parked over the title bar's middle.
inline std::unique_ptr<MainWindow> page_window(int page, int width = 1280, int height = 800) {
  auto window = make_window();
  if (!window) return window;
  RootState& s = window->state();
  s.write_signed_in(true);
  s.write_user_name("demo");
  s.write_app_version("0.55.174");
  s.write_page(page);
  show_at(*window, width, height);
  QTest::mouseMove(&window->window(), QPoint(width - 238, 20));  // the gap before the language switch
  settle(50);
  return window;
}

// Switches the window and the catalogue to English or German and lets the window follow.
inline void use_language(MainWindow& window, bool english) {
  localization::set_ui_english(english);
  window.language().select_language(english ? "en" : "de");
  settle(50);
}

inline QString shown_text(MainWindow& window, const char* name) {
  QQuickItem* item = item_named(window, name);
  EXPECT_NE(item, nullptr) << name;
  return item == nullptr ? QString() : item->property("text").toString();
}

inline std::string colour_property(MainWindow& window, const char* name, const char* property = "color") {
  QQuickItem* item = item_named(window, name);
  return item == nullptr ? "(none)" : hex(item->property(property).value<QColor>());
}

// The border colour of a rectangle (a grouped property).
inline std::string border_colour(MainWindow& window, const char* name) {
  QQuickItem* item = item_named(window, name);
  QObject* border = item == nullptr ? nullptr : item->property("border").value<QObject*>();
  return border == nullptr ? "(none)" : hex(border->property("color").value<QColor>());
}

// `top` drawn at `opacity` over `below`, as the renderer blends it.
inline QColor blended(const char* top, double opacity, const char* below) {
  const QColor a(top), b(below);
  auto mix = [&](int x, int y) { return static_cast<int>(std::lround(x * opacity + y * (1 - opacity))); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

// A rendered colour within `tolerance` of the expected one in each channel.
inline ::testing::AssertionResult near_colour(const QColor& seen, const QColor& want, int tolerance = 2) {
  if (std::abs(seen.red() - want.red()) <= tolerance && std::abs(seen.green() - want.green()) <= tolerance &&
      std::abs(seen.blue() - want.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << hex(seen) << " is not " << hex(want);
}

// Scrolls the page area so that the item's top stands 80 px below the area's top (as far as the
// pages reach) and lets the window render.
inline void scroll_to_item(MainWindow& window, const char* name) {
  QQuickItem* scroll = item_named(window, "page_scroll");
  QQuickItem* item = item_named(window, name);
  ASSERT_NE(scroll, nullptr);
  ASSERT_NE(item, nullptr) << name;
  const double content_y = item->mapToItem(scroll->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
  const double end = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
  scroll->setProperty("contentY", std::clamp(content_y - 80, 0.0, end));
  settle(50);
}

// Brings the item into view and clicks its centre.
inline void click_on(MainWindow& window, const char* name) {
  scroll_to_item(window, name);
  QQuickItem* item = item_named(window, name);
  ASSERT_NE(item, nullptr) << name;
  click(window, centre_of(item));
  settle(20);
}

// The cameras' states that turn the camera search and the calibration import off, and the line
// that then says why, in each language.
struct CamerasRunning {
  const char* state;
  bool running, preview, english;
  QString reason;  // empty: the controls are on, no line
};
inline const std::vector<CamerasRunning>& cameras_running_cases() {
  static const std::vector<CamerasRunning> cases = {
      {"stopped", false, false, false, QString()},
      {"preview", true, true, false, "Nicht während die Kameravorschau läuft · zuerst oben stoppen"},
      {"board", true, false, false, "Nicht während das Board läuft · zuerst oben stoppen"},
      {"preview, English", true, true, true, "Not while the camera preview runs · stop it at the top first"},
      {"board, English", true, false, true, "Not while the board runs · stop it at the top first"},
      {"stopped again", false, false, false, QString()},
  };
  return cases;
}
// Puts the window into the case's state.
inline void show_cameras_running(MainWindow& window, const CamerasRunning& c) {
  use_language(window, c.english);
  window.state().write_board_running(c.running);
  window.state().write_preview_only(c.preview);
  settle(30);
}

}  // namespace orv::main_window::testing
