/*
 * Prints a translated start-up message and, where a display exists, shows it in a QML window and
 * blocks in a local event loop until that window is hidden. If the window cannot be created, the
 * printed text has to do.
 */
#include "main_window/info_message.h"

#include "localization/localization.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace orv::main_window {
namespace {

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool display_available() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0') {
    const std::string name(platform);
    // Compares the beginning only, so a platform name followed by options matches too. Platforms
    // other than xcb and wayland count as having a display without DISPLAY or WAYLAND_DISPLAY.
    if (name.rfind("offscreen", 0) == 0 || name.rfind("minimal", 0) == 0) return false;
    if (name.rfind("xcb", 0) != 0 && name.rfind("wayland", 0) != 0) return true;
  }
  return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

void show_info_message(const std::string& german, int& argc, char** argv) {
  const std::string text = localization::tr_for(localization::detect_ui_language(), german);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!display_available()) return;

  // Declared before the engine so that it is destroyed after the engine and the window, which need
  // the application object.
  std::unique_ptr<QGuiApplication> own_app;
  if (QCoreApplication::instance() == nullptr) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    own_app = std::make_unique<QGuiApplication>(argc, argv);
  }
  QQmlEngine engine;
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Ui/InfoMessage.qml")));
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{QStringLiteral("message"), QString::fromStdString(text)}}));
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (window == nullptr) return;
  QEventLoop loop;
  QObject::connect(window, &QWindow::visibleChanged, &loop, [&](bool visible) {
    if (!visible) loop.quit();
  });
  window->show();
  loop.exec();
}

}  // namespace orv::main_window
