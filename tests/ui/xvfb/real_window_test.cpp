// The window on a real X server (Xvfb): the title bar's buttons minimise, maximise and restore
// the frameless window, and close ends the event loop.
#include "ui_test_support.h"

#include <QGuiApplication>
#include <QTest>
#include <QTimer>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// Scene coordinates are the window coordinates that QTest::mouseClick expects, so the result can
// go straight into a click. A missing item records a failure and yields (0, 0) instead of a crash,
// and the test runs on.
QPoint centre_of(MainWindow& window, const char* name) {
  QQuickItem* item = item_named(window, name);
  EXPECT_NE(item, nullptr) << name;
  return item == nullptr ? QPoint() : item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

TEST(RealWindow, TitleBarButtonsMinimiseMaximiseRestoreAndClose) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  auto window = make_window();
  ASSERT_TRUE(window);
  window->wire_window_controls();
  show_at(*window, 1100, 700);
  QQuickWindow* w = &window->window();
  EXPECT_TRUE(w->flags() & Qt::FramelessWindowHint);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

  QTest::mouseClick(w, Qt::LeftButton, {}, centre_of(*window, "maximize_button"));
  EXPECT_TRUE(process_events_until([&] { return (w->windowStates() & Qt::WindowMaximized) != 0; }));
  EXPECT_TRUE(window->state().window_maximized());
  // The centre is looked up again because the maximised window has another size; the point from
  // the first click could miss the button.
  QTest::mouseClick(w, Qt::LeftButton, {}, centre_of(*window, "maximize_button"));
  EXPECT_TRUE(process_events_until([&] { return (w->windowStates() & Qt::WindowMaximized) == 0; }));
  EXPECT_FALSE(window->state().window_maximized());

  QTest::mouseClick(w, Qt::LeftButton, {}, centre_of(*window, "minimize_button"));
  EXPECT_TRUE(process_events_until([&] { return (w->windowStates() & Qt::WindowMinimized) != 0; }));
  // A minimised window shows no title bar to click, so the test restores it itself. It must be
  // exposed again before the close button is located and clicked.
  w->showNormal();
  ASSERT_TRUE(process_events_until([&] { return (w->windowStates() & Qt::WindowMinimized) == 0; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

  // Close ends the event loop.
  const QPoint close = centre_of(*window, "close_button");
  // The click has to arrive while exec() is running, because a quit issued before the loop starts
  // has no effect.
  QTimer::singleShot(100, w, [w, close] { QTest::mouseClick(w, Qt::LeftButton, {}, close); });
  QTimer failsafe;
  bool timed_out = false;
  failsafe.setSingleShot(true);
  // Without this second way out, a close button that does nothing would hang the run; the flag
  // tells the two endings apart.
  QObject::connect(&failsafe, &QTimer::timeout, [&] {
    timed_out = true;
    QCoreApplication::quit();
  });
  failsafe.start(20000);
  QCoreApplication::exec();
  EXPECT_FALSE(timed_out);
}

}  // namespace
}  // namespace orv::main_window
