/*
 * Measures the load of program and machine, asks the service for its diagnostics and spreads the
 * reply over the window. The CPU counters only ever grow, so each load comes from the difference
 * to the reading kept in the worker's state. The connection figures come from the cloud facts
 * already stored there, not from this reply. Everything for the window is posted as a copy of its
 * own, because it is used later on the UI thread.
 */
#include "ui_controller/diagnostics_sampling.h"

#include "localization/text.h"
#include "diagnostics/camera_diagnostics.h"
#include "ui_controller/recovery.h"
#include "ui_controller/status_updates.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv::ui_controller {
namespace {

using core::json::element;
using core::json::is_true;
using core::json::member;
using core::json::unsigned_value;
using namespace std::chrono_literals;

// Keeps "no reading" apart from a reading of 0.
std::optional<double> number(const Json& value) {
  return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
}

// Errors come first, so a failed write is shown even when recording is switched off.
std::string round_report_line(const Json& reports) {
  if (const auto errors = unsigned_value(member(reports, "errors")); errors && *errors > 0) {
    return localization::compose("Bericht konnte nicht vollständig gespeichert werden: {}",
                                 core::json::string_or(reports, "last_error", "Schreibfehler"));
  }
  if (is_true(reports, "enabled")) {
    return localization::compose("Aufzeichnung aktiv · {} Aufnahmen · {} ausgelassen",
                       unsigned_value(member(reports, "saved")).value_or(0),
                       unsigned_value(member(reports, "dropped")).value_or(0));
  }
  return "Rundenaufzeichnung aus · Diagnose speichert trotzdem aktuelle Kamerabilder";
}

}  // namespace

void sample_diagnostics(WorkerState& state, const WorkerEnv& env) {
  WorkerContext& c = state.context;
  const SteadyTime now = env.now();
  // Set before the early returns, so a sample without a service or a reply counts as taken too.
  state.last_diagnostics_at = now;

  const std::optional<std::uint64_t> cpu = env.load.process_cpu ? env.load.process_cpu() : std::nullopt;
  // Needs an earlier reading at least 200 ms old; otherwise c.ui_cpu keeps its last value.
  if (cpu && state.ui_cpu_sample && now - state.ui_cpu_sample->at >= 200ms) {
    const double seconds = std::chrono::duration<double>(now - state.ui_cpu_sample->at).count();
    // A counter that went back gives 0 instead of a huge unsigned difference.
    const double used = *cpu >= state.ui_cpu_sample->cpu_100ns
                            ? static_cast<double>(*cpu - state.ui_cpu_sample->cpu_100ns)
                            : 0.0;
    // The counter runs in steps of 100 ns, ten million to the second. 5,000,000 steps within one
    // second are 0.5 s of work, so 50 %. It is not divided by the number of cores and can exceed
    // 100.
    c.ui_cpu = used / 10'000'000.0 / seconds * 100.0;
  }
  if (!c.service) return;
  // Replaced only with a service present; until then the next load is averaged over the longer
  // time since the last stored reading.
  if (cpu) state.ui_cpu_sample = ProcessCpuSample{now, *cpu};
  core::Result<Json> reply =
      c.service->request({{"command", "diagnostics"}, {"ui_cpu", c.ui_cpu ? Json(*c.ui_cpu) : Json(nullptr)}});
  // Nothing is posted after a failed request, and the system sample stays as it was.
  if (!reply.ok()) return;

  std::optional<double> system_load;
  if (const std::optional<platform::SystemCpuTimes> times = env.load.system_cpu ? env.load.system_cpu() : std::nullopt) {
    // The total must have grown, which rules out both a division by zero and an unsigned wrap.
    if (state.system_cpu_sample && times->total > state.system_cpu_sample->total) {
      const double idle = times->idle >= state.system_cpu_sample->idle
                              ? static_cast<double>(times->idle - state.system_cpu_sample->idle)
                              : 0.0;
      const double total = static_cast<double>(times->total - state.system_cpu_sample->total);
      // With 1000 more in total and 250 more idle the load is 75 %. The clamp catches an idle time
      // that grew more than the total.
      system_load = std::clamp((1.0 - idle / total) * 100.0, 0.0, 100.0);
    }
    state.system_cpu_sample = SystemCpuSample{times->total, times->idle};
  }
  const std::optional<double> memory = env.load.memory_percent ? env.load.memory_percent() : std::nullopt;

  const Json& listed = member(*reply, "cameras");
  // Anything but a list becomes an empty one, so the steps below need no check of their own.
  const Json cameras = listed.is_array() ? listed : Json::array();
  watch_cameras(cameras, state, env);

  const Json& timing = member(*reply, "recognition_timing");
  std::optional<double> detection;
  // A preview has no detection to time, so the value stays empty there.
  if (!c.preview_mode) {
    detection = number(member(timing, "capture_to_result_ms"));
    // The time the last poll read, while it belongs to this run: a start forgets the last
    // detection, and the time of the run before is no figure of this one.
    if (!detection && !c.last_poll_result.is_null()) detection = state.last_capture_to_result_ms;
  }

  diagnostics::CameraDiagnosticsInput input;
  input.server_latency_ms = state.cloud_facts.server_ms;
  input.detection_ms = detection;
  input.transmission_ms = state.cloud_facts.ack_p50_ms;
  input.cpu_percent = system_load;
  input.memory_percent = memory;
  input.cameras.assign(cameras.begin(), cameras.end());
  input.pending = state.cloud_facts.pending;
  input.server_connected = state.cloud_facts.connected;
  input.cameras_active = c.board_running;
  diagnostics::CameraDiagnostics chips = diagnostics::update_camera_diagnostics(
      input, c.camera_diagnostics, number(member(timing, "captured_at_seconds")), now);
  env.post([chips = std::move(chips)](WindowView& view) { ui_status::camera_diagnostics(view, chips); });

  const Json& reports = member(*reply, "round_reports");
  const Json& analysis = member(reports, "admin_analysis");
  const std::uint64_t samples = unsigned_value(member(analysis, "samples")).value_or(0);
  const bool recording = is_true(analysis, "enabled");
  env.post([samples, recording](WindowView& view) { ui_status::analysis_recording(view, samples, recording); });
  env.post([line = round_report_line(reports)](WindowView& view) { ui_status::round_reports(view, line); });

  ui_status::CameraLines camera_lines;
  // Only a listed camera can spoil this: two live cameras and no third keep it true, a third that
  // is still starting makes it false.
  bool all_live = true;
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& camera = element(cameras, i);
    // A camera counts as live once it no longer starts, as the cameras chip has its rate then.
    camera_lines.live[i] = diagnostics::camera_live(camera);
    // A camera the reply lists that is not live yet (a reply without cameras says nothing).
    all_live = all_live && (camera_lines.live[i] || !camera.is_object());
    camera_lines.fps[i] = diagnostics::camera_fps_line(camera);
    camera_lines.details[i] = diagnostics::camera_details_line(camera);
  }
  // While the board is not running there is no camera to wait for, so the flag is true.
  c.all_cameras_live = !c.board_running || all_live;
  env.post([camera_lines = std::move(camera_lines)](WindowView& view) { ui_status::camera_lines(view, camera_lines); });
}

}  // namespace orv::ui_controller
