// orvane-native: the entry point. Reads the command line, runs a headless mode or starts the
// desktop application: the single-instance lock, the main window, the language, the UI worker
// and, when the window closes, the shutdown in a fixed order (window, command sender, worker,
// lock). Ends with status 0, or 1 and "Error: " with the error's text on standard error.
#include "cloud/threads.h"
#include "localization/localization.h"
#include "main/headless.h"
#include "main_window/info_message.h"
#include "main_window/main_window.h"
#include "main_window/options.h"
#include "main_window/preview_modes.h"
#include "main_window/window_adapter.h"
#include "main_window/program_wiring.h"
#include "platform/process.h"
#include "platform/quit_signals.h"
#include "platform/single_instance.h"
#include "platform/thread_name.h"
#include "ui_controller/results.h"
#include "platform/data_folder.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(Orvane_UiPlugin)

namespace {

using orv::core::Error;
using orv::core::Status;

constexpr auto kRaiseAnswerWait = std::chrono::seconds(5);
constexpr int kUpdateNoticeMs = 15'000;

// The single-instance lock of a window run. Empty when this process must not go on; the user has
// then been told (or the running instance brought its window forward).
struct Instance {
  bool go_on = false;
  std::optional<orv::platform::InstanceLock> lock;
  std::optional<orv::platform::InstancePaths> paths;
};

Instance acquire_single_instance(int& argc, char** argv) {
  using orv::platform::LockAttempt;
  Instance instance;
  auto paths = orv::platform::instance_paths();
  LockAttempt attempt;
  if (paths.ok()) attempt = orv::platform::try_lock_instance(paths->lock_file);
  if (!paths.ok() || attempt.outcome == LockAttempt::Outcome::Unchecked) {
    orv::main_window::show_info_message(
        "Orvane konnte nicht prüfen, ob die Anwendung bereits geöffnet ist. Bitte schließe eine "
        "eventuell laufende Instanz und starte Orvane erneut.",
        argc, argv);
    return instance;
  }
  if (attempt.outcome == LockAttempt::Outcome::HeldByAnother) {
    if (orv::platform::ask_to_raise(paths->socket, kRaiseAnswerWait) !=
        orv::platform::RaiseAnswer::Raised) {
      orv::main_window::show_info_message(
          "Orvane ist bereits geöffnet oder wird gerade gestartet. Bitte verwende das vorhandene "
          "Fenster.",
          argc, argv);
    }
    return instance;
  }
  instance.go_on = true;
  instance.lock = std::move(attempt.lock);
  instance.paths = *paths;
  return instance;
}

// A user name and a password, one line each, from standard input (--sign-in-from-input).
struct SignIn {
  std::string user;
  std::string password;
};

// One line of at most `limit` bytes (without its line end); nothing at the end of the input or
// for a longer line.
std::optional<std::string> read_line(std::size_t limit) {
  std::string line;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    if (c == '\n') return line;
    if (line.size() == limit) return std::nullopt;
    line.push_back(static_cast<char>(c));
  }
  return std::nullopt;
}

orv::core::Result<SignIn> read_sign_in() {
  constexpr std::size_t kMaxLine = 1024;
  std::optional<std::string> user = read_line(kMaxLine);
  std::optional<std::string> password = user ? read_line(kMaxLine) : std::nullopt;
  if (!user || user->empty() || !password) {
    return Error("--sign-in-from-input: a user name and a password expected on standard input, one line each");
  }
  return SignIn{std::move(*user), std::move(*password)};
}

Status run_window(const orv::main_window::Options& options, const std::vector<std::string>& arguments,
                  int& argc, char** argv) {
  using orv::main_window::MainWindow;
  std::optional<SignIn> sign_in;
  if (options.sign_in_from_input) {
    auto read = read_sign_in();
    if (!read.ok()) return read.error();
    sign_in = std::move(read).value();
  }
  Instance instance;
  if (orv::main_window::takes_instance_lock(options)) {
    instance = acquire_single_instance(argc, argv);
    if (!instance.go_on) return {};
  }

  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  QSocketNotifier quit_signals(orv::platform::quit_signal_descriptor(), QSocketNotifier::Read);
  QObject::connect(&quit_signals, &QSocketNotifier::activated, &app, [] {
    orv::platform::drain_quit_signals();
    QGuiApplication::quit();
  });

  auto created = MainWindow::create(options.language_fixed);
  if (!created.ok()) return created.error();
  std::unique_ptr<MainWindow> window = std::move(created).value();

  const bool english =
      options.language_fixed ? options.english : orv::localization::detect_ui_language();
  window->language().set_language(english);
  orv::localization::set_ui_english(english);

  // The legal page lists the licences folder beside the program; without one it lists nothing.
  orv::main_window::write_program_facts(window->state(), orv::platform::executable_path());
  if (auto notice = orv::main_window::update_notice(options)) {
    window->state().write_message_text(QString::fromStdString(*notice));
    QTimer::singleShot(kUpdateNoticeMs, &window->state(), [state = &window->state()] {
      state->write_message_text(QString());
    });
  }

  if (Status shown = window->show(); !shown.ok()) return shown;
  if (instance.lock) {
    // Without the listener a later start cannot raise this window and tells the user instead.
    if (auto listener = orv::platform::RaiseListener::listen(instance.paths->socket); listener.ok()) {
      window->serve_raise_requests(std::move(listener).value());
    }
  }
  window->fit_to_monitor();

  if (options.layout_preview_target) {
    // --saved-view shows its summary as the saved-calibration view, as a shown calibration would.
    auto show_saved_view = [&state = window->state()](const orv::core::json::Json& summary) {
      orv::main_window::RootStateView view(state, {});
      orv::ui_controller::ui_result::show_saved_calibration_view(view, summary);
    };
    return orv::main_window::run_layout_preview(*window, orv::main_window::preview_options(arguments),
                                                *options.layout_preview_target, show_saved_view);
  }

  window->wire_window_controls();

  if (options.verify_window) {
    Status checked = orv::main_window::run_window_check(*window);
    window.reset();
    return checked;
  }

  orv::main_window::WindowWorker worker(*window);

  if (options.config_path) {
    window->state().write_config_path(QString::fromStdString(*options.config_path));
  }
  if (options.smoke_ui) orv::main_window::arm_smoke_run(*window, options);
  if (sign_in) {
    orv::main_window::arm_sign_in(*window, std::move(sign_in->user), std::move(sign_in->password));
    sign_in->password.assign(sign_in->password.size(), '\0');
  }
  if (options.play_pictures) orv::main_window::arm_play_pictures(*window, *options.play_pictures);

  Status ran = window->run();
  if (!ran.ok()) {
    // The loop failed: the worker may be stuck; it runs on while the process ends.
    worker.abandon();
    window.reset();
    return ran;
  }
  window.reset();
  worker.finish();
  instance.lock.reset();
  return ran;
}

Status run(int& argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  auto options = orv::main_window::parse_command_line(arguments);
  if (!options.ok()) return options.error();
  if (options->camera_adapter) {
    ::setenv("ORV_COMPARE_CAMERA_ADAPTER", options->camera_adapter->c_str(), 1);
  }
  switch (orv::main_window::run_kind(*options)) {
    case orv::main_window::RunKind::VerifyService:
      return orv::main::run_verify_service();
    case orv::main_window::RunKind::VerifyInstall:
      return orv::main::run_verify_install();
    case orv::main_window::RunKind::ServiceStdio:
      return orv::main::run_service_stdio(*options->service_stdio_journal);
    case orv::main_window::RunKind::VerifyNative:
      return orv::main::run_verify_native();
    case orv::main_window::RunKind::Window:
      break;
  }
  return run_window(*options, arguments, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  orv::platform::keep_new_files_private();
  orv::platform::share_allocator_arenas(orv::platform::kProgramAllocatorArenas);
  orv::platform::set_thread_name("orv-oberflaeche");
  const Status status = run(argc, argv);
  // A released cloud session's threads end on their own, within the longest network time-out,
  // and a service left to finish ends once its library has stopped; the process's globals
  // (OpenSSL, SQLite, the libraries' own) must outlive them.
  orv::cloud::wait_for_detached_threads(std::chrono::seconds(15));
  if (!status.ok()) {
    // In the interface's language, as the window would show it (the headless service's start).
    std::fprintf(stderr, "Error: %s\n", orv::localization::tr(status.error().full()).c_str());
    return 1;
  }
  return 0;
}
