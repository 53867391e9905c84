// Helpers of the window tests: a window on the offscreen platform at a given size, items by
// object name, event processing with a deadline, pixels of the rendered window.
#pragma once

#include "main_window/main_window.h"
#include "main_window/preview_modes.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::main_window::testing {

inline std::unique_ptr<MainWindow> make_window(bool language_fixed = true) {
  auto created = MainWindow::create(language_fixed);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().full());
  return created.ok() ? std::move(created).value() : nullptr;
}

// Processes the UI thread's events until `done` holds, for up to 30 seconds.
template <typename Done>
bool process_events_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Processes events for `ms` milliseconds (animations of the screens run their course), and at
// least a few rounds with a pause between them whatever the clock says: on a busy machine the
// window's update timer and the layout it starts come due only after the first round.
inline void settle(int ms = 250) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int rounds = 0;
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (++rounds < 4 || std::chrono::steady_clock::now() < until);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

inline std::vector<QQuickItem*> all_items(QQuickItem* root) {
  std::vector<QQuickItem*> items{root};
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (QQuickItem* child : items[i]->childItems()) items.push_back(child);
  }
  return items;
}

inline QQuickItem* item_named(MainWindow& window, const char* name) {
  for (QQuickItem* item : all_items(window.window().contentItem())) {
    if (item->objectName() == QLatin1String(name)) return item;
  }
  return nullptr;
}

// Shows the window at W × H and lets it lay out and render.
inline void show_at(MainWindow& window, int width, int height) {
  window.window().resize(width, height);
  EXPECT_TRUE(window.show().ok());
  settle();
}

// The layout preview's fixture of `options` (size, page and switches) without an update offer,
// shown at its size with the pointer parked at `pointer`, then settled for `settle_ms`.
inline std::unique_ptr<MainWindow> preview_window(PreviewOptions options, QPoint pointer, int settle_ms) {
  auto window = make_window();
  if (!window) return window;
  options.no_update = true;
  EXPECT_TRUE(apply_preview_fixture(*window, options, {}).ok());
  show_at(*window, static_cast<int>(options.width), static_cast<int>(options.height));
  QTest::mouseMove(&window->window(), pointer);
  settle(settle_ms);
  return window;
}

// Whether a control takes clicks and keys: Qt's enabled state, and the control's own usable flag
// where it has one (buttons and drop-downs stay focusable while not usable).
inline bool usable(const QQuickItem* item) {
  const QVariant flag = item->property("usable");
  return item->isEnabled() && (!flag.isValid() || flag.toBool());
}

// An item's rectangle in window coordinates (empty for none) and its centre.
inline QRectF scene_rect(QQuickItem* item) {
  return item == nullptr ? QRectF() : QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height()));
}

inline QPoint centre_of(QQuickItem* item) { return scene_rect(item).center().toPoint(); }

inline void click(MainWindow& window, QPoint at) { QTest::mouseClick(&window.window(), Qt::LeftButton, {}, at); }

// Sends a key press to the window and tells whether an item handled it.
inline bool key_accepted(MainWindow& window, Qt::Key key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(&window.window(), &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(&window.window(), &release);
  return press.isAccepted();
}

inline QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// A colour as "#rrggbb" for readable failures.
inline std::string hex(const QColor& c) { return c.name().toStdString(); }

// A rendered colour within `tolerance` of the expected one in each channel.
inline ::testing::AssertionResult near(const QColor& seen, const char* expected, int tolerance = 2) {
  const QColor want(expected);
  if (std::abs(seen.red() - want.red()) <= tolerance && std::abs(seen.green() - want.green()) <= tolerance &&
      std::abs(seen.blue() - want.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << hex(seen) << " is not " << expected;
}

// The first item named `name` in the tree below `root` (root included), or nullptr.
inline QQuickItem* child_named(QQuickItem* root, const char* name) {
  if (root == nullptr) return nullptr;
  for (QQuickItem* item : all_items(root)) {
    if (item->objectName() == QLatin1String(name)) return item;
  }
  return nullptr;
}

// The text property of the item named `name` (a failure when there is none).
inline QString text_of(MainWindow& window, const char* name) {
  QQuickItem* item = item_named(window, name);
  EXPECT_NE(item, nullptr) << name;
  return item == nullptr ? QString() : item->property("text").toString();
}

// A rectangle's border colour as "#rrggbb".
inline std::string border_of(QQuickItem* item) {
  QObject* border = item == nullptr ? nullptr : item->property("border").value<QObject*>();
  return border == nullptr ? "(none)" : hex(border->property("color").value<QColor>());
}

// Records the warnings Qt and QML print while it lives (one at a time), and passes them on to the
// handler before it.
class WarningRecorder {
 public:
  WarningRecorder() {
    {
      std::lock_guard lock(mutex());
      warnings().clear();
    }
    previous() = qInstallMessageHandler(&WarningRecorder::handle);
  }
  ~WarningRecorder() { qInstallMessageHandler(previous()); }
  WarningRecorder(const WarningRecorder&) = delete;
  WarningRecorder& operator=(const WarningRecorder&) = delete;

  // Forgets the warnings recorded so far.
  void clear() {
    std::lock_guard lock(mutex());
    warnings().clear();
  }

  // The recorded warnings that contain `part`.
  std::vector<std::string> containing(const std::string& part) const {
    std::lock_guard lock(mutex());
    std::vector<std::string> found;
    for (const std::string& w : warnings()) {
      if (w.find(part) != std::string::npos) found.push_back(w);
    }
    return found;
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg) {
      std::lock_guard lock(mutex());
      warnings().push_back(message.toStdString());
    }
    if (previous() != nullptr) previous()(type, context, message);
  }
  static QtMessageHandler& previous() {
    static QtMessageHandler handler = nullptr;
    return handler;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& warnings() {
    static std::vector<std::string> w;
    return w;
  }
};

}  // namespace orv::main_window::testing
