#include "ui_controller/ui_worker.h"
#include "localization/text.h"
#include "ui_controller/worker_loop.h"

#include "native/native.h"
#include "platform/data_folder.h"
#include "platform/open_external.h"
#include "platform/thread_name.h"
#include "preferences/administrator.h"
#include "ui_controller/camera_page.h"
#include "ui_controller/cloud_status_poll.h"
#include "ui_controller/diagnostics_sampling.h"
#include "ui_controller/dispatcher.h"
#include "ui_controller/previews.h"
#include "ui_controller/recognition_poll.h"
#include "ui_controller/recovery.h"
#include "ui_controller/status_updates.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunningWait = 15ms;
constexpr auto kIdleWait = 100ms;
constexpr auto kCloudStatusInterval = 500ms;
constexpr auto kDiagnosticsInterval = 1s;
constexpr auto kPollInterval = 33ms;

core::Result<std::filesystem::path> data_folder(const std::optional<std::filesystem::path>& given) {
  if (given) return *given;
  return platform::data_directory();
}

}  // namespace

WorkerEnv worker_env(std::shared_ptr<WindowPort> window, WorkerOptions options) {
  WorkerEnv env;
  env.clock = options.clock;
  env.window = std::move(window);
  if (options.library) {
    env.library_path = [library = *options.library]() -> core::Result<std::filesystem::path> { return library; };
  } else {
    env.library_path = [] { return native::library_beside_executable(); };
  }
  if (options.cloud_setup) {
    env.cloud_setup = [setup = *options.cloud_setup]() -> core::Result<cloud::CloudSetup> { return setup; };
  } else {
    env.cloud_setup = [data_dir = options.data_dir]() -> core::Result<cloud::CloudSetup> {
      core::Result<std::filesystem::path> folder = data_folder(data_dir);
      if (!folder.ok()) return folder.error();
      return cloud::CloudSetup::for_data_dir(*folder);
    };
  }
  if (options.start_service) {
    env.start_service = std::move(options.start_service);
  } else {
    env.start_service = [library = env.library_path, data_dir = options.data_dir, clock = options.clock,
                         cloud = options.cloud_setup]() -> core::Result<service_client::ServiceClient> {
      core::Result<std::filesystem::path> path = library();
      if (!path.ok()) return path.error();
      core::Result<std::filesystem::path> folder = data_folder(data_dir);
      if (!folder.ok()) return folder.error();
      return service_client::ServiceClient::start_in(*folder, *path, *clock, cloud);
    };
  }
  env.launch = options.launch ? std::move(options.launch) : Launcher(platform::open_with_desktop);
  env.admin_account_id = options.admin_account_id ? *options.admin_account_id : preferences::administrator_account_id();
  env.load = std::move(options.load);
  return env;
}

WorkerLoop::WorkerLoop(std::shared_ptr<WindowPort> window, std::shared_ptr<UiCommandChannel> commands,
                       WorkerOptions options)
    : commands_(std::move(commands)), env_(worker_env(std::move(window), std::move(options))),
      state_(std::make_unique<WorkerState>()) {
  // No poll and no deadline is due in the first pass.
  const SteadyTime now = env_.now();
  WorkerState& s = *state_;
  s.last_cloud_status_at = s.last_diagnostics_at = s.last_poll_at = s.last_grid_preview_at = s.last_service_loss_at = now;
  s.context.calibrate_all_due = s.context.quick_snapshot_deadline = s.context.last_preview_fetch = now;
}

// The state goes first: the service is asked to shut down and its thread joined, an open
// correction's runtime is closed; the receiver and the window are released after it.
WorkerLoop::~WorkerLoop() { state_.reset(); }

void WorkerLoop::start() {
  core::Result<service_client::ServiceClient> started = env_.start_service();
  if (started.ok()) {
    state_->context.service.emplace(std::move(started).value());
    return;
  }
  const std::string text = localization::compose("Dienst konnte nicht gestartet werden: {e}", started.error().full());
  env_.post([text](WindowView& view) { ui_status::service_start_failed(view, text); });
}

std::optional<UiCommand> WorkerLoop::take_command() {
  WorkerContext& c = state_->context;
  if (c.camera_search_pending) {
    c.camera_search_pending = false;
    return command::SearchCameras{};
  }
  if (!c.pending_commands.empty()) {
    UiCommand next = std::move(c.pending_commands.front());
    c.pending_commands.pop_front();
    return next;
  }
  if (!c.board_running) return commands_->receive_for(kIdleWait);
  // While the board runs the wait ends by the next poll's time, so the polls keep their 33 ms.
  const auto until_poll = std::chrono::duration_cast<std::chrono::milliseconds>(state_->last_poll_at + kPollInterval -
                                                                                env_.now());
  return commands_->receive_for(std::clamp(until_poll, std::chrono::milliseconds(0), kRunningWait));
}

void WorkerLoop::run_command(UiCommand command) {
  WorkerContext& c = state_->context;
  const bool quiet = is_quiet(command);
  const bool restart = std::holds_alternative<command::RestartBoard>(command);
  const bool exported = std::holds_alternative<command::ExportDiagnostics>(command);
  env_.post([](WindowView& view) { ui_status::command_started(view); });
  core::Result<std::string> result = dispatch_ui_command(std::move(command), c, env_);
  if (!result.ok()) {
    c.shown_failure = explain_camera_sync_wait(result.error().full());
    c.pending_commands.clear();
    c.quick_snapshot_due.reset();
    c.calibrate_all_armed = false;
    c.quick_calibration_open = false;
    c.auto_start_pending = false;
    if (restart) c.board_running = false;
  }
  ui_status::CommandFinished finished{std::move(result),
                                      !c.pending_commands.empty() || c.quick_snapshot_due || c.calibrate_all_armed,
                                      c.board_running,
                                      quiet,
                                      c.preview_mode,
                                      exported};
  env_.post([finished = std::move(finished)](WindowView& view) { ui_status::command_finished(view, finished); });
}

bool WorkerLoop::pass() {
  WorkerState& s = *state_;
  WorkerContext& c = s.context;

  if (c.calibrate_all_armed && env_.now() > c.calibrate_all_due) {
    c.calibrate_all_armed = false;
    c.pending_commands.push_back(command::CalibrateAllCameras{});
  }
  if (c.quick_snapshot_due && env_.now() >= *c.quick_snapshot_due) {
    c.quick_snapshot_due.reset();
    c.pending_commands.push_back(command::TakeQuickSnapshot{});
  }
  // The quick calibration looks again at the board that refused its snapshot (darts still in, or
  // not still yet), as long as the dialog is open on the running board.
  if (c.quick_look_due && env_.now() >= *c.quick_look_due) {
    c.quick_look_due.reset();
    if (c.quick_calibration_open && c.board_running && !c.preview_mode && c.pending_commands.empty()) {
      c.pending_commands.push_back(command::TakeQuickSnapshot{});
    }
  }

  if (std::optional<UiCommand> command = take_command()) {
    run_command(std::move(*command));
  } else if (commands_->closed() && commands_->size() == 0) {
    return false;
  }

  restore_session_when_due(s, env_);

  if (c.cloud_status_now || env_.now() - s.last_cloud_status_at > kCloudStatusInterval) {
    c.cloud_status_now = false;
    s.last_cloud_status_at = env_.now();
    if (c.service) {
      core::Result<Json> status = c.service->request({{"command", "cloud_status"}});
      if (status.ok()) {
        apply_cloud_status(*status, s, env_);
      } else if (!cloud_status_failed(status.error(), s, env_)) {
        return true;
      }
    }
  }

  if (c.signed_in && env_.now() - s.last_diagnostics_at > kDiagnosticsInterval) sample_diagnostics(s, env_);

  if (!c.board_running) {
    if (c.preview_camera >= 0) env_.post([](WindowView& view) { ui_status::camera_stopped(view); });
    return true;
  }
  if (!c.service) return true;
  if (env_.now() - s.last_poll_at >= kPollInterval) {
    s.last_poll_at = env_.now();
    core::Result<Json> reply = c.service->request({{"command", "poll"}});
    if (reply.ok()) {
      apply_poll(*reply, s, env_);
    } else {
      const std::string text = localization::compose("Erkennung antwortet verzögert: {}", reply.error().full());
      env_.post([text](WindowView& view) { ui_status::poll_delayed(view, text); });
    }
  }
  return run_previews(s, env_);
}

void run_ui_worker(std::shared_ptr<WindowPort> window, std::shared_ptr<UiCommandChannel> commands,
                   WorkerOptions options) {
  platform::set_thread_name("orv-ui-arbeit");
  WorkerLoop loop(std::move(window), std::move(commands), std::move(options));
  loop.start();
  while (loop.pass()) {
  }
}

}  // namespace orv::ui_controller
