/*
 * Handles losses by changing flags in WorkerState and its context, queuing commands and posting
 * status lines; nothing here waits, so the delays pass only when the functions are called again.
 * cloud_status_failed drops a dead service and marks the loss, and a later
 * restore_session_when_due turns that mark into a queued command. watch_cameras keeps a stall
 * clock of its own and queues a board restart in the same way.
 */
#include "ui_controller/recovery.h"

#include "localization/text.h"
#include "ui_controller/status_updates.h"

#include <fmt/format.h>

namespace orv::ui_controller {
namespace {

using core::json::is_true;
using core::json::member;
using namespace std::chrono_literals;

constexpr std::uint32_t kMaxRestores = 3;

}  // namespace

bool cloud_status_failed(const core::Error& error, WorkerState& state, const WorkerEnv& env) {
  WorkerContext& c = state.context;
  if (c.service && c.service->is_alive()) {
    const std::string text =
        localization::compose("Boardsteuerung antwortet verzögert: {} · Anmeldung bleibt erhalten", error.full());
    env.post([text](WindowView& view) { ui_status::control_delayed(view, text); });
    return false;
  }
  const SteadyTime now = env.now();
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - state.last_service_loss_at);
  // The board resumes when its round is empty; no detection since the board's start is an empty
  // round too.
  const Json& entries = member(c.last_poll_result, "entries");
  const bool empty_round = c.last_poll_result.is_null() || (entries.is_array() && entries.empty());
  // Has to come before board_running and preview_mode are cleared below. The flag is only ever
  // raised here, so an earlier wish to resume survives a second loss.
  if (c.board_running && !c.preview_mode && empty_round) c.resume_board = true;
  // Each loss is measured against the one before it, not the first of the series. Losses at 0,
  // 100, 200 and 300 s count 1, 2, 3 and 4, and the fourth arms no restore.
  state.service_loss_count = since >= 120s ? 1 : state.service_loss_count + 1;
  state.last_service_loss_at = now;
  state.restore_due = state.service_loss_count <= kMaxRestores ? std::optional<SteadyTime>(now) : std::nullopt;

  c.pending_commands.clear();
  c.quick_snapshot_due.reset();
  c.calibrate_all_armed = false;
  c.quick_calibration_open = false;
  c.auto_start_pending = false;
  c.board_running = false;
  c.preview_mode = false;
  c.camera_search_pending = false;
  c.resume_after_restart = true;
  c.auto_start_check_pending = true;

  const std::string text =
      state.restore_due
          ? localization::compose("Boardsteuerung unterbrochen ({}) · Sitzung wird wiederhergestellt; Anmeldung bleibt erhalten …",
                        error.full())
          : localization::compose("Boardsteuerung unterbrochen: {}. Bitte Anwendung neu starten. Anmeldung bleibt gespeichert.",
                        error.full());
  env.post([text](WindowView& view) { ui_status::control_lost(view, text); });
  // restore_session_when_due does nothing while a client exists, so it must be dropped here.
  c.service.reset();
  state.restoring_session = true;
  return true;
}

void restore_session_when_due(WorkerState& state, const WorkerEnv& env) {
  // restore_due holds the time of the loss, not a deadline; the 2 s are added here.
  if (state.context.service || !state.restore_due || env.now() - *state.restore_due < 2s) return;
  state.restore_due.reset();
  state.context.pending_commands.push_back(command::RestoreSession{});
  env.post([](WindowView& view) { ui_status::service_restarting(view); });
}

void watch_cameras(const Json& cameras, WorkerState& state, const WorkerEnv& env) {
  WorkerContext& c = state.context;
  if (!c.board_running || c.preview_mode || !cameras.is_array() || cameras.size() != 3) {
    state.camera_stall_since.reset();
    return;
  }
  bool stalled = false;
  // One clock serves all three cameras: when one recovers while another has stalled, the time runs
  // on. A reconnecting camera does not count as stalled.
  for (const Json& camera : cameras) {
    if (!is_true(camera, "delivering") && !is_true(camera, "reconnecting")) stalled = true;
  }
  if (!stalled) {
    state.camera_stall_since.reset();
    return;
  }
  const SteadyTime now = env.now();
  if (!state.camera_stall_since) state.camera_stall_since = now;
  // The clock keeps running while a command or calibration holds the restart back. After a restart
  // at 10 s, the next comes at 70 s at the earliest.
  if (now - *state.camera_stall_since >= 10s && c.pending_commands.empty() && !c.quick_snapshot_due &&
      !c.calibrate_all_armed && !c.calibration_busy &&
      (!state.last_camera_restart_at || now - *state.last_camera_restart_at >= 60s)) {
    state.last_camera_restart_at = now;
    state.camera_stall_since.reset();
    c.pending_commands.push_back(command::RestartBoard{});
    env.post([](WindowView& view) { ui_status::camera_lost_restart(view); });
  }
}

}  // namespace orv::ui_controller
