// The frameless window under a real window manager (openbox on the X server): the pointer, moved
// by xdotool through the X server's test extension, resizes the window on each of its edges and corners,
// moves it on the title bar and toggles maximised and normal size with a double click there.
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

class RealDesktop : public ::testing::Test {
 protected:
  // One openbox for the suite; started here and ended by its own process id.
  static void SetUpTestSuite() {
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    ASSERT_FALSE(openbox.isEmpty()) << "openbox is missing (scripts/install-deps installs it)";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool is missing (scripts/install-deps installs it)";
    ready_file() = QDir::temp().filePath(QStringLiteral("orv-openbox-ready-%1").arg(QCoreApplication::applicationPid()));
    QFile::remove(ready_file());
    wm() = new QProcess;
    wm()->setProcessChannelMode(QProcess::ForwardedChannels);
    // openbox runs the start-up command once it manages the screen.
    wm()->start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                          QStringLiteral("touch ") + ready_file()});
    ASSERT_TRUE(wm()->waitForStarted(10000));
    ASSERT_TRUE(process_events_until([] { return QFile::exists(ready_file()); })) << "openbox did not start";
  }
  static void TearDownTestSuite() {
    if (wm() != nullptr) {
      wm()->terminate();
      wm()->waitForFinished(5000);
      delete wm();
      wm() = nullptr;
    }
    QFile::remove(ready_file());
  }
  static QProcess*& wm() {
    static QProcess* process = nullptr;
    return process;
  }
  static QString& ready_file() {
    static QString path;
    return path;
  }

  void SetUp() override {
    window_ = make_window();
    ASSERT_TRUE(window_);
    window_->wire_window_controls();
    show_at(*window_, 900, 600);
    w_ = &window_->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_));
    w_->requestActivate();
    ASSERT_TRUE(process_events_until([&] { return w_->width() == 900 && w_->height() == 600; }));
    settle(300);
  }

  // Runs xdotool with `args` while the window keeps processing its events.
  void xdotool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(tool.waitForStarted(10000));
    ASSERT_TRUE(process_events_until([&] { return tool.state() == QProcess::NotRunning; }));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    settle(200);
  }
  static QStringList at(QPoint p) { return {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())}; }

  // Presses the left button at `from` (window coordinates), moves the pointer by `by` in steps and
  // releases it.
  void drag(QPoint from, QPoint by) {
    const QPoint start = w_->mapToGlobal(from);
    xdotool(at(start) << QStringLiteral("mousedown") << QStringLiteral("1"));
    for (int step = 1; step <= 4; ++step) xdotool(at(start + by * step / 4));
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  }

  std::unique_ptr<MainWindow> window_;
  QQuickWindow* w_ = nullptr;
};

TEST_F(RealDesktop, EveryEdgeAndCornerResizesTheWindowDownToItsMinimum) {
  struct Case {
    const char* grip;
    QPoint from, by;
    QRect expected;  // on the screen, from the window at (100, 100) and 900 × 600
  };
  // Each drag starts 3 px inside the edge, in the middle of its 6 px border (in the corner's 12
  // px square for a corner). The edges opposite the grip stay where they are.
  const Case cases[] = {
      {"top-left corner", {3, 3}, {40, 30}, {140, 130, 860, 570}},
      {"top edge", {450, 3}, {0, 50}, {100, 150, 900, 550}},
      {"top-right corner", {897, 3}, {-40, 30}, {100, 130, 860, 570}},
      {"left edge", {3, 300}, {60, 0}, {160, 100, 840, 600}},
      {"right edge", {897, 300}, {-60, 0}, {100, 100, 840, 600}},
      {"bottom-left corner", {3, 597}, {40, -30}, {140, 100, 860, 570}},
      {"bottom edge", {450, 597}, {0, -70}, {100, 100, 900, 530}},
      {"bottom-right corner", {897, 597}, {120, 80}, {100, 100, 1020, 680}},
      {"bottom-right corner, past the minimum", {897, 597}, {-600, -400}, {100, 100, 640, 480}},
      {"top-left corner, past the minimum", {3, 3}, {600, 400}, {360, 220, 640, 480}},
  };
  const QRect start(100, 100, 900, 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grip);
    w_->setGeometry(start);
    ASSERT_TRUE(process_events_until([&] { return w_->geometry() == start; }))
        << w_->x() << ", " << w_->y() << " " << w_->width() << " × " << w_->height();
    settle(200);
    drag(c.from, c.by);
    EXPECT_TRUE(process_events_until([&] { return w_->geometry() == c.expected; }))
        << w_->x() << ", " << w_->y() << " " << w_->width() << " × " << w_->height();
  }
}

TEST_F(RealDesktop, TheTitleBarMovesTheWindowAndADoubleClickMaximisesAndRestores) {
  const QPoint before = w_->position();
  drag(QPoint(400, 27), QPoint(80, 60));
  EXPECT_TRUE(process_events_until([&] { return w_->position() != before; }));
  const QPoint moved = w_->position() - before;
  EXPECT_GT(moved.x(), 40);
  EXPECT_GT(moved.y(), 30);
  EXPECT_EQ(w_->size(), QSize(900, 600));

  const QStringList double_click = at(w_->mapToGlobal(QPoint(400, 27)))
                                   << QStringLiteral("click") << QStringLiteral("--repeat") << QStringLiteral("2")
                                   << QStringLiteral("--delay") << QStringLiteral("60") << QStringLiteral("1");
  xdotool(double_click);
  EXPECT_TRUE(process_events_until([&] { return (w_->windowStates() & Qt::WindowMaximized) != 0; }));
  EXPECT_TRUE(window_->state().window_maximized());
  EXPECT_TRUE(process_events_until([&] { return w_->width() > 900; }));
  // The resize border is gone while maximised.
  EXPECT_FALSE(item_named(*window_, "resize_border")->isVisible());

  xdotool(at(w_->mapToGlobal(QPoint(400, 27))) << QStringLiteral("click") << QStringLiteral("--repeat")
                                                 << QStringLiteral("2") << QStringLiteral("--delay")
                                                 << QStringLiteral("60") << QStringLiteral("1"));
  EXPECT_TRUE(process_events_until([&] { return (w_->windowStates() & Qt::WindowMaximized) == 0; }));
  EXPECT_FALSE(window_->state().window_maximized());
  EXPECT_TRUE(process_events_until([&] { return w_->size() == QSize(900, 600); }));
  EXPECT_TRUE(item_named(*window_, "resize_border")->isVisible());
}

// At 640 px the board control bar and the language switch cover most of the drag area; the free
// space beside the logo still moves the window.
TEST_F(RealDesktop, ANarrowSignedInWindowStillMoves) {
  window_->state().write_signed_in(true);
  w_->resize(640, 480);
  ASSERT_TRUE(process_events_until([&] { return w_->size() == QSize(640, 480); }));
  settle(300);
  const QPoint before = w_->position();
  drag(QPoint(56, 27), QPoint(70, 50));
  EXPECT_TRUE(process_events_until([&] { return w_->position() != before; }));
  EXPECT_GT((w_->position() - before).x(), 30);
}

}  // namespace
}  // namespace orv::main_window
