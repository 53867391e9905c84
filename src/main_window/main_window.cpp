#include "main_window/main_window.h"

#include "localization/localization.h"
#include "platform/data_folder.h"
#include "platform/single_instance.h"
#include "platform/window_placement.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSocketNotifier>

#include <fmt/format.h>

namespace orv::main_window {
namespace {

// The language global of the window being loaded or shown; the QML engine asks for it once.
QPointer<UiLanguage> current_language;

bool is_english_code(const QString& code) {
  return code == QLatin1String("english") || code == QLatin1String("en");
}

}  // namespace

void RootState::set_app_version(const QString& v) {
  if (v == app_version_) return;
  app_version_ = v;
  emit app_version_changed();
}

void RootState::set_update_notice(const QString& v) {
  if (v == update_notice_) return;
  update_notice_ = v;
  emit update_notice_changed();
}

void RootState::set_config_path(const QString& v) {
  if (v == config_path_) return;
  config_path_ = v;
  emit config_path_changed();
}

void RootState::set_status_text(const QString& v) {
  if (v == status_text_) return;
  status_text_ = v;
  emit status_text_changed();
}

UiLanguage::UiLanguage(RootState* state, bool language_fixed, QObject* parent)
    : QObject(parent), state_(state), fixed_(language_fixed) {}

UiLanguage* UiLanguage::create(QQmlEngine*, QJSEngine*) {
  UiLanguage* instance = current_language.data();
  if (instance != nullptr) QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
  return instance;
}

void UiLanguage::set_language(bool english) {
  const QString code = english ? QStringLiteral("en") : QStringLiteral("de");
  if (code == code_) return;
  code_ = code;
  emit language_changed();
}

QString UiLanguage::translate(const QString& code, const QString& text) const {
  return QString::fromStdString(localization::tr_for(is_english_code(code), text.toStdString()));
}

void UiLanguage::change(const QString& code) {
  bool english = false;
  if (is_english_code(code)) {
    english = true;
  } else if (code != QLatin1String("german") && code != QLatin1String("de")) {
    return;
  }
  localization::set_ui_english(english);
  set_language(english);
  if (fixed_) return;
  core::Status saved = [&]() -> core::Status {
    auto folder = platform::data_directory();
    if (!folder.ok()) return folder.error();
    return localization::save_ui_language(*folder, english);
  }();
  if (!saved.ok() && state_) {
    state_->set_status_text(QString::fromStdString(fmt::format(
        "Sprache konnte nicht gespeichert werden: {e}", fmt::arg("e", saved.error().full()))));
  }
}

void WeakWindow::post(std::function<void(MainWindow&)> work) const {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [window = window_, work = std::move(work)] {
        if (MainWindow* w = window.data()) work(*w);
      },
      Qt::QueuedConnection);
}

core::Result<std::unique_ptr<MainWindow>> MainWindow::create(bool language_fixed) {
  std::unique_ptr<MainWindow> main(new MainWindow());
  main->state_ = new RootState(main.get());
  main->language_ = new UiLanguage(main->state_, language_fixed, main.get());
  current_language = main->language_;
  main->engine_ = std::make_unique<QQmlEngine>();
  QQmlComponent component(main->engine_.get(),
                          QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Ui/Main.qml")));
  QObject* root = component.createWithInitialProperties(
      {{QStringLiteral("root"), QVariant::fromValue(main->state_)}});
  main->window_ = qobject_cast<QQuickWindow*>(root);
  if (main->window_ == nullptr) {
    delete root;
    return core::Error("cannot create the main window: " + component.errorString().toStdString());
  }
  return main;
}

MainWindow::~MainWindow() {
  delete listener_notifier_;
  listener_.reset();
  // The window goes before the engine that made it.
  delete window_;
  window_ = nullptr;
}

core::Status MainWindow::show() {
  window_->show();
  if (!window_->isVisible()) return core::Error("cannot show the main window");
  return {};
}

core::Status MainWindow::run() {
  if (core::Status shown = show(); !shown.ok()) return shown;
  const int code = QGuiApplication::exec();
  window_->hide();
  if (code != 0) return core::Error("the event loop ended with status " + std::to_string(code));
  return {};
}

bool MainWindow::raise_to_front() {
  if (window_->windowStates() & Qt::WindowMinimized) window_->showNormal();
  window_->show();
  window_->raise();
  window_->requestActivate();
  return window_->isVisible() && !(window_->windowStates() & Qt::WindowMinimized);
}

bool MainWindow::fit_to_monitor() {
  QScreen* screen = window_->screen();
  if (screen == nullptr) return false;
  const double scale = window_->devicePixelRatio();
  const QRect area = screen->availableGeometry();
  const platform::WindowPlacement placement = platform::fit_to_work_area(
      {static_cast<int>(area.x() * scale), static_cast<int>(area.y() * scale),
       static_cast<int>(area.width() * scale), static_cast<int>(area.height() * scale)},
      scale);
  window_->resize(qRound(placement.width), qRound(placement.height));
  window_->setFramePosition(QPoint(qRound(placement.x / scale), qRound(placement.y / scale)));
  return true;
}

void MainWindow::serve_raise_requests(platform::RaiseListener listener) {
  delete listener_notifier_;
  listener_ = std::make_unique<platform::RaiseListener>(std::move(listener));
  listener_notifier_ = new QSocketNotifier(listener_->descriptor(), QSocketNotifier::Read, this);
  connect(listener_notifier_, &QSocketNotifier::activated, this,
          [this] { listener_->serve_pending([this] { return raise_to_front(); }); });
}

}  // namespace orv::main_window
