// MainWindow: the root window of the application. Owns the QML engine, the frameless Window it
// loads from the compiled-in screens, the RootState the screens read and the UiLanguage global.
// Lives on the UI thread (the main thread) and is touched only there; other threads reach it by
// posting closures through a WeakWindow, which do nothing once the window is gone.
#pragma once

#include "core/error.h"
#include "main_window/root_state.h"
#include "main_window/window_adapter.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QQmlEngine;
class QTranslator;
class QJSEngine;
class QQuickWindow;
class QSocketNotifier;

namespace orv::platform {
class RaiseListener;
}

namespace orv::main_window {

// The language global of the screens: the language code ("de" or "en"), the translation of a
// German text for a code, and the language selection. Every translated text of the screens reads
// `language`, so a change recomputes all of them at once.
class UiLanguage : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString language READ language NOTIFY languageChanged)

 public:
  // Made by the window only (the QML engine asks create() for it). Needs the application object:
  // Qt's own texts (the file dialog's) follow the language through a translator of its own.
  explicit UiLanguage(QObject* parent);

  // The instance of the running window, handed to the QML engine.
  static UiLanguage* create(QQmlEngine*, QJSEngine*);

  QString language() const { return code_; }
  // Sets the code without raising language_changed (the start-up choice).
  void set_language(bool english);

  // The text for display in the language with that code ("en": English, else German).
  Q_INVOKABLE QString translate(const QString& code, const QString& text) const;
  // The user's choice: "de" or "en" exactly (anything else is ignored); sets `language`, then
  // raises language_changed with the code, also when it did not change.
  Q_INVOKABLE void select_language(const QString& code);

 signals:
  void languageChanged();
  void language_changed(const QString& code);

 private:
  QString code_ = QStringLiteral("de");
  QTranslator* toolkit_ = nullptr;  // owned by this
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
  // Loads the root window (hidden). `language_fixed`: the language came from the command line and
  // a switch is not stored. Needs the QGuiApplication. Errors: a font the renderer refuses, a
  // window that cannot be built.
  static core::Result<std::unique_ptr<MainWindow>> create(bool language_fixed);
  ~MainWindow() override;

  QQuickWindow& window() { return *window_; }
  RootState& state() { return *state_; }
  UiLanguage& language() { return *language_; }
  QQmlEngine& engine() { return *engine_; }
  WeakWindow as_weak() { return WeakWindow(this, std::this_thread::get_id()); }

  // Shows the window.
  core::Status show();
  // Shows the window, runs the event loop until it is quit, then hides the window.
  core::Status run();

  // Brings the window forward (restored when minimised); false when it is not visible after.
  bool raise_to_front();
  // Sizes the window to at most 1280 × 840 and centres it on its monitor's work area.
  bool fit_to_monitor();
  // Answers the raise requests of later instances arriving on `listener`.
  void serve_raise_requests(platform::RaiseListener listener);

  // The window controls behind close_window, minimize_window, toggle_maximized and
  // drag_window: quit the event loop, minimise, maximise or restore (and write
  // window_maximized), move the window with the pointer once it travels with the button held.
  void wire_window_controls();

  // Shows the open-file dialog; `chosen` runs on the UI thread with the path, or with nothing when
  // the user cancelled. A dialog that cannot be created or shown drops `chosen` unrun.
  void choose_file(std::string title, std::vector<std::string> name_filters,
                   std::function<void(std::optional<std::string>)> chosen);

  // The window's picture at its current size (RGB), or a null image when it cannot be taken.
  QImage snapshot();

  // The handlers the worker installs for root callbacks (the camera-mode choices).
  CallbackHandlers& handlers() { return handlers_; }
  // True while the window exists; the worker's port reads it from its thread.
  std::shared_ptr<const std::atomic<bool>> alive() const { return alive_; }
  // The worker's port to this window.
  std::shared_ptr<ui_controller::WindowPort> port();

 private:
  MainWindow() = default;

  std::unique_ptr<QQmlEngine> engine_;
  RootState* state_ = nullptr;       // owned by this
  UiLanguage* language_ = nullptr;   // owned by this
  QQuickWindow* window_ = nullptr;   // owned by this, deleted before the engine
  bool language_fixed_ = false;
  CallbackHandlers handlers_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<platform::RaiseListener> listener_;
  QSocketNotifier* listener_notifier_ = nullptr;  // owned by this
  // A press on the drag area waits for the pointer to move before the system move starts.
  bool move_pending_ = false;
  QPoint move_from_;
  QUrl last_file_folder_;  // the folder of the file last chosen in the open-file dialog

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The receiver of one open-file dialog: runs its callback once, with the chosen local file or
// nothing (cancelled, or the dialog destroyed first).
class FileChoice : public QObject {
  Q_OBJECT
 public:
  FileChoice(std::function<void(std::optional<std::string>)> chosen, QObject* dialog);
  ~FileChoice() override;
 public slots:
  void take(const QString& url);
  void cancel();
  // Forgets the callback without running it (the dialog could not be shown).
  void drop();

 private:
  std::function<void(std::optional<std::string>)> chosen_;
};

// Writes `image` as a binary portable pixmap (P6): "P6\n<w> <h>\n255\n" and the RGB rows.
core::Status write_ppm(const QImage& image, const std::filesystem::path& path);

}  // namespace orv::main_window
