// The real-window tests: the xcb platform on the X server that xvfb-run provides, with the
// software renderer as the program uses. Without an X server to reach they are skipped (exit
// status 77, which CTest reports as skipped).
#include <QGuiApplication>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Orvane_UiPlugin)

int main(int argc, char** argv) {
  xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
  const bool reachable = xcb_connection_has_error(probe) == 0;
  xcb_disconnect(probe);
  if (!reachable) {
    std::fprintf(stderr, "skipped: no X server could be reached (DISPLAY=%s); xvfb-run starts one\n",
                 std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
    return 77;
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
