/*
 * Connects the window to a UI worker that runs on its own thread and ends once the last command
 * sender is gone. Callbacks either go into the shared command channel or run directly on the UI
 * thread through the handlers built here. The constructor builds those handlers, starts the thread
 * and then wires the callbacks; finish() and abandon() are the two ways out.
 */
#include "main_window/program_wiring.h"

#include "cloud/endpoint.h"
#include "core/version.h"
#include "main_window/callback_wiring.h"
#include "platform/open_external.h"
#include "platform/process.h"
#include "shell/licenses.h"
#include "ui_controller/window_handlers.h"

#include <utility>

namespace orv::main_window {
namespace {

// The handlers of the links, documents and the imprint; without a valid cloud setting they do
// nothing.
UiThreadHandlers ui_thread_handlers(std::shared_ptr<ui_controller::WindowPort> port, MainWindow& window,
                                    const ui_controller::WorkerOptions& options,
                                    WindowWorker::FolderLookup program_folder) {
  UiThreadHandlers handlers;
  // Set before the cloud check, so the early return below still hands back the window's own
  // handlers.
  handlers.runtime = &window.handlers();
  auto endpoint = options.cloud_setup ? core::Result<cloud::CloudEndpoint>(options.cloud_setup->endpoint)
                                      : cloud::CloudEndpoint::from_environment();
  if (!endpoint.ok()) return handlers;
  const ui_controller::Launcher launch =
      options.launch ? options.launch : ui_controller::Launcher(platform::open_with_desktop);
  if (!program_folder) program_folder = [] { return platform::executable_folder(); };
  // The lambdas hold copies of the endpoint, launcher and port, because they run long after this
  // function's locals are gone.
  handlers.open_document = [endpoint = *endpoint, launch, program_folder](const QString& name) {
    ui_controller::open_document(name.toStdString(), endpoint, launch, program_folder);
  };
  handlers.open_web_game = [endpoint = *endpoint, launch, port] { ui_controller::open_web_game(endpoint, launch, port); };
  handlers.load_legal_info = [endpoint = *endpoint, port] { ui_controller::load_legal_info(port, endpoint); };
  return handlers;
}

}  // namespace

void write_program_facts(RootState& state, const core::Result<std::filesystem::path>& executable) {
  state.write_app_version(QString::fromLatin1(core::kAppVersion));
  if (!executable.ok()) return;
  if (auto lines = shell::license_lines(shell::licenses_folder(*executable)); lines.ok()) {
    QStringList rows;
    for (const std::string& line : *lines) rows.append(QString::fromStdString(line));
    state.write_license_rows(rows);
  }
}

WindowWorker::WindowWorker(MainWindow& window, ui_controller::WorkerOptions options, FolderLookup program_folder)
    : commands_(std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots)),
      sender_(std::in_place, commands_) {
  std::shared_ptr<ui_controller::WindowPort> port = window.port();
  // Reads `options` by reference, so it must come before the thread's lambda moves them away.
  UiThreadHandlers handlers = ui_thread_handlers(port, window, options, std::move(program_folder));
  // The thread captures shared pointers and never `this`: after abandon() it may still run, and
  // set `ended`, when this object is already destroyed.
  worker_ = std::thread([port, commands = commands_, options = std::move(options), ended = ended_]() mutable {
    ui_controller::run_ui_worker(port, commands, std::move(options));
    ended->store(true);
  });
  wire_command_callbacks(window.state(), *sender_);
  wire_ui_thread_callbacks(window.state(), *sender_, std::move(handlers));
}

WindowWorker::~WindowWorker() { finish(); }

ui_controller::UiCommandChannel::SendResult WindowWorker::try_send(ui_controller::UiCommand command) {
  // After finish() or abandon() the sender is empty, and the caller gets Closed.
  if (!sender_) return ui_controller::UiCommandChannel::SendResult::Closed;
  return sender_->try_send(std::move(command));
}

void WindowWorker::finish() {
  // The sender must go before the join, or the worker would keep waiting for commands. A second
  // call finds nothing to reset or join, so the destructor may follow an explicit finish().
  sender_.reset();
  if (worker_.joinable()) worker_.join();
}

void WindowWorker::abandon() {
  // Once detached, the thread is no longer joinable, so the destructor's finish() does not wait
  // for it.
  if (worker_.joinable()) worker_.detach();
  sender_.reset();
}

}  // namespace orv::main_window
