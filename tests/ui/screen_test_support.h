// Helpers of the screen tests beyond ui_test_support.h: where an item lies in the window, clicks
// and keys as a user gives them, whether a key was handled, texts, colours and rendered pixels.
#pragma once

#include "ui_test_support.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <string>

namespace orv::main_window::testing {

// A window whose state `prepare` set, shown at W × H, the pointer parked over the title bar.
inline std::unique_ptr<MainWindow> window_at(int width, int height,
                                             const std::function<void(RootState&)>& prepare = {}) {
  auto window = make_window();
  if (!window) return window;
  if (prepare) prepare(window->state());
  show_at(*window, width, height);
  QTest::mouseMove(&window->window(), QPoint(width - 238, 20));  // the gap before the language switch
  settle(50);
  return window;
}

// The item named `name`; a failure of the test when there is none.
inline QQuickItem* named(MainWindow& window, const char* name) {
  QQuickItem* item = item_named(window, name);
  EXPECT_NE(item, nullptr) << name;
  return item;
}

// Clicks the middle of the item named `name`; false when there is none.
inline bool click_item(MainWindow& window, const char* name) {
  QQuickItem* item = item_named(window, name);
  if (item == nullptr) return false;
  click(window, centre_of(item));
  return true;
}

// A left click at a point between pixels, as a pointer with sub-pixel positions gives it.
inline void click_exactly(MainWindow& window, QPointF at) {
  QQuickWindow* w = &window.window();
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

// Types `text` (ASCII) as key clicks into the window's focused item.
inline void type_keys(MainWindow& window, const QString& text) {
  for (const QChar c : text) QTest::keyClick(&window.window(), c.toLatin1());
}

// The pixel at (x, y) of a fresh snapshot, as "#rrggbb".
inline std::string pixel_at(MainWindow& window, int x, int y) { return hex(pixel(window.snapshot(), x, y)); }

// A colour property of the item named `name` as "#rrggbb", "(none)" when there is no such item.
inline std::string colour_of(MainWindow& window, const char* name, const char* property = "color") {
  QQuickItem* item = item_named(window, name);
  return item == nullptr ? "(none)" : hex(item->property(property).value<QColor>());
}

// A rendered colour within `tolerance` of the expected one in each channel.
inline ::testing::AssertionResult near(const QColor& seen, const QColor& want, int tolerance = 2) {
  if (std::abs(seen.red() - want.red()) <= tolerance && std::abs(seen.green() - want.green()) <= tolerance &&
      std::abs(seen.blue() - want.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << hex(seen) << " is not " << hex(want);
}

}  // namespace orv::main_window::testing
