// MainWindow: the root window of the application. Owns the QML engine, the Window it loads from
// the compiled-in screens, the RootState the screens read and the UiLanguage global. Lives on the
// UI thread (the main thread) and is touched only there; other threads reach it by posting
// closures through a WeakWindow, which do nothing once the window is gone.
#pragma once

#include "core/error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QQmlEngine;
class QJSEngine;
class QQuickWindow;
class QSocketNotifier;

namespace orv::platform {
class RaiseListener;
}

namespace orv::main_window {

// The window's state as the screens read it. Texts are German; the screens translate them.
class RootState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the program")
  Q_PROPERTY(QString app_version READ app_version WRITE set_app_version NOTIFY app_version_changed)
  Q_PROPERTY(QString update_notice READ update_notice WRITE set_update_notice NOTIFY update_notice_changed)
  Q_PROPERTY(QString config_path READ config_path WRITE set_config_path NOTIFY config_path_changed)
  Q_PROPERTY(QString status_text READ status_text WRITE set_status_text NOTIFY status_text_changed)

 public:
  using QObject::QObject;
  QString app_version() const { return app_version_; }
  QString update_notice() const { return update_notice_; }
  QString config_path() const { return config_path_; }
  QString status_text() const { return status_text_; }
  void set_app_version(const QString& v);
  void set_update_notice(const QString& v);
  void set_config_path(const QString& v);
  void set_status_text(const QString& v);

 signals:
  void app_version_changed();
  void update_notice_changed();
  void config_path_changed();
  void status_text_changed();

 private:
  QString app_version_;
  QString update_notice_;
  QString config_path_;
  QString status_text_;
};

// The language global of the screens: the language code ("de" or "en"), the translation of a
// German text for a code, and the language switch, which sets the process's language flag and,
// unless the language was fixed by the command line, stores the choice in the data folder.
class UiLanguage : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString language READ language NOTIFY language_changed)

 public:
  UiLanguage(RootState* state, bool language_fixed, QObject* parent = nullptr);

  // The instance of the running window, handed to the QML engine.
  static UiLanguage* create(QQmlEngine*, QJSEngine*);

  QString language() const { return code_; }
  void set_language(bool english);

  // The text for display in the language with that code ("english"/"en": English, else German).
  Q_INVOKABLE QString translate(const QString& code, const QString& text) const;
  // The user switched the language: "english"/"en" or "german"/"de"; other codes are ignored.
  Q_INVOKABLE void change(const QString& code);

 signals:
  void language_changed();

 private:
  QPointer<RootState> state_;
  bool fixed_;
  QString code_ = QStringLiteral("de");
};

class MainWindow;

// A handle of the window that any thread may hold and copy. It records the UI thread.
class WeakWindow {
 public:
  WeakWindow(MainWindow* window, std::thread::id ui_thread) : window_(window), ui_thread_(ui_thread) {}

  // Runs `work` on the UI thread if the window still exists then.
  void post(std::function<void(MainWindow&)> work) const;
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

 private:
  QPointer<MainWindow> window_;
  std::thread::id ui_thread_;
};

class MainWindow : public QObject {
  Q_OBJECT

 public:
  // Loads the root window (hidden), with `language_fixed` for its language global. Needs the
  // QGuiApplication.
  static core::Result<std::unique_ptr<MainWindow>> create(bool language_fixed);
  ~MainWindow() override;

  QQuickWindow& window() { return *window_; }
  RootState& state() { return *state_; }
  UiLanguage& language() { return *language_; }
  WeakWindow as_weak() { return WeakWindow(this, std::this_thread::get_id()); }

  // Shows the window.
  core::Status show();
  // Runs the event loop until it is quit, then hides the window.
  core::Status run();

  // Brings the window forward (restored when minimised); false when it is not visible after.
  bool raise_to_front();
  // Sizes the window to at most 1280 × 840 and centres it on its monitor's work area.
  bool fit_to_monitor();
  // Answers the raise requests of later instances arriving on `listener`.
  void serve_raise_requests(platform::RaiseListener listener);

 private:
  MainWindow() = default;

  std::unique_ptr<QQmlEngine> engine_;
  RootState* state_ = nullptr;       // owned by this
  UiLanguage* language_ = nullptr;   // owned by this
  QQuickWindow* window_ = nullptr;   // owned by this, deleted before the engine
  std::unique_ptr<platform::RaiseListener> listener_;
  QSocketNotifier* listener_notifier_ = nullptr;  // owned by this
};

}  // namespace orv::main_window
