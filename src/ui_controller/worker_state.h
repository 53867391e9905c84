// The UI worker's state. WorkerContext holds what the command dispatcher works on (the worker
// creates it once and keeps it for the thread's life); WorkerState adds what only the worker loop
// and its polls use. WorkerEnv is what both reach outside themselves: the clock, the window, the
// service start, the library and the launcher of documents and folders.
//
// Everything here belongs to the worker thread "orv-ui-arbeit"; the one shared member is
// `preview_in_flight`, an atomic flag the preview closures clear on the UI thread.
#pragma once

#include "camera_setup/modes.h"
#include "camera_setup/native_config.h"
#include "cloud/setup.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "diagnostics/camera_diagnostics.h"
#include "native/native.h"
#include "service_client/service_client.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/window_port.h"
#include "ui_controller/worker_hooks.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::ui_controller {

using Json = core::json::Json;
using core::SteadyTime;

// An open correction of the active saved calibration, in a runtime of its own; the runtime is
// released with the record.
struct CorrectionEdit {
  std::filesystem::path config_path;
  std::string account_id;
  std::filesystem::path folder;
  native::NativeRuntime runtime;
  Json base;  // the configuration the edit started from, written again with the corrected points
  std::filesystem::path edit_folder;  // where the runtime keeps the edit; the corrected calibration's folder
};

// The calibration imported last, waiting for the user's check of its references.
struct ImportedCalibration {
  std::filesystem::path config_path;
};

// The live line (shared by the live and the takeout line) and the status code text posted last.
struct LastStatusTexts {
  std::string live;
  std::string code;
};

// Timers and the held hint of the live status line.
struct LiveStatusMemory {
  std::optional<SteadyTime> stale_since;
  std::optional<SteadyTime> startup_wait_since;
  std::optional<SteadyTime> takeout_since;
  std::optional<SteadyTime> last_fresh_reference_at;
  std::string hint_text;
  std::optional<SteadyTime> hint_until;
  std::optional<SteadyTime> missed_dart_until;  // asks for a dart the recognition may have missed
  std::size_t missed_dart_detection = 0;        // which detection asked last (a hash of it)
  std::optional<std::int64_t> missed_dart_round;  // the round of that detection, when it names one
  std::size_t hinted_detection = 0;  // the detection whose findings set the hints last (a hash of it)
};

// What a camera's last automatic calibration or click on the 20 found.
enum class CameraFinding { none, calibrated, twenty_unsure, board_unsure };

// A refused "Reset · neue Referenz" whose sentence the window shows until its cause has gone.
struct ReferenceRefusal {
  std::string text;
  bool board_moving = false;               // refused because something moved in front of the board
  std::optional<SteadyTime> at_rest_since;  // polls have shown the board at rest since then
};

struct PreviewSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PreviewSize&) const = default;
};

struct WorkerContext {
  bool signed_in = false;
  std::optional<service_client::ServiceClient> service;
  std::string profile_root;
  std::vector<camera_setup::SavedCalibration> saved_calibrations;
  // The configuration of the saved calibration whose view the window shows; a correction edits it.
  std::optional<std::filesystem::path> shown_calibration;
  std::string active_config_text;
  std::deque<UiCommand> pending_commands;
  std::optional<CorrectionEdit> open_correction;
  std::string account_id;
  bool auto_start_pending = false;
  // The cloud status is asked for in the worker's next pass, not after its interval: a start the
  // user asked for ("Speichern & starten") follows at once.
  bool cloud_status_now = false;
  bool quick_calibration_open = false;
  bool calibration_busy = false;
  std::optional<SteadyTime> quick_snapshot_due;
  // The quick calibration's next look at the board while its snapshot waits for the open visit's
  // darts to be pulled or for the board to stand still. Not a pending command: the dialog stays
  // usable meanwhile.
  std::optional<SteadyTime> quick_look_due;
  bool calibrate_all_armed = false;
  bool board_running = false;
  // Every camera of the running board is live, its rate known (false from a start until a
  // diagnostics sample sees all three so): the play page is not ready before.
  bool all_cameras_live = true;
  bool preview_mode = false;
  std::string active_config_path;
  bool local_test = false;
  bool preview_hold = false;
  bool preview_frozen = false;
  std::int32_t preview_camera = -1;
  SteadyTime last_preview_fetch;
  std::optional<double> ui_cpu;
  std::optional<std::filesystem::path> last_dump_file;
  bool consent_required = false;
  Json camera_selection;  // null: none known
  bool camera_search_pending = false;
  bool auto_start_check_pending = false;
  bool auto_start = true;
  Json last_poll_result;
  LastStatusTexts last_status_texts;
  // What the window's message lines show for the last command that failed ("" once a start
  // replaced it): a later start replaces the lines that still show it.
  std::string shown_failure;
  std::optional<ReferenceRefusal> reference_refusal;
  diagnostics::SlowDetectionHistory camera_diagnostics;
  SteadyTime quick_snapshot_deadline;
  bool rotation_fix_done = false;
  std::array<bool, 3> upside_down{};
  // Each camera's finding in the calibration under way: a refused quick save says what is missing.
  std::array<CameraFinding, 3> camera_findings{};
  SteadyTime calibrate_all_due;
  PreviewSize preview_size;
  // The cameras' whole frame, which a held preview picture is taken at (0 × 0: unknown, four times
  // preview_size).
  PreviewSize frame_size;
  std::optional<ImportedCalibration> imported_calibration;
  bool resume_after_restart = false;
  bool resume_board = false;
  Json camera_devices;
  Json selected_devices = Json::array();  // the three chosen device entries, or empty
  camera_setup::ModeList camera_modes;
  Json cloud_darts;
  // The darts of a visit of an earlier start that goes on (the cloud status's "visit_darts").
  Json visit_darts = Json::array();
};

// Ends the open correction without saving it: its runtime is released and the folder of the
// edit, which holds no calibration yet, removed.
void discard_correction(WorkerContext& c);

// What the diagnostics sample keeps of the last cloud status.
struct CloudFacts {
  bool connected = false;
  std::optional<std::uint64_t> server_ms;
  std::optional<std::uint64_t> ack_p50_ms;
  std::uint64_t pending = 0;  // darts that wait for the game, each once
};

// A previous CPU time sample of this process (100 ns units) and of the whole system.
struct ProcessCpuSample {
  SteadyTime at;
  std::uint64_t cpu_100ns = 0;
};
struct SystemCpuSample {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;
};

struct WorkerState {
  WorkerContext context;
  SteadyTime last_cloud_status_at;
  SteadyTime last_diagnostics_at;
  SteadyTime last_poll_at;
  SteadyTime last_grid_preview_at;
  SteadyTime last_service_loss_at;
  std::uint32_t service_loss_count = 0;
  std::optional<SteadyTime> restore_due;
  bool restoring_session = false;
  std::shared_ptr<std::atomic<bool>> preview_in_flight = std::make_shared<std::atomic<bool>>(false);
  std::optional<ProcessCpuSample> ui_cpu_sample;
  std::optional<SystemCpuSample> system_cpu_sample;
  std::optional<SteadyTime> camera_stall_since;
  std::optional<SteadyTime> last_camera_restart_at;
  std::string last_remote_request_id;
  // The active configuration path last handed to the window with the board state.
  std::string posted_config_path;
  LiveStatusMemory live_status_memory;
  std::optional<std::filesystem::file_time_type> board_3d_stamp;
  CloudFacts cloud_facts;
  std::chrono::nanoseconds last_single_fetch{0};  // duration of the last single-camera preview fetch
  std::optional<double> last_capture_to_result_ms;  // from the last new detection document
  // The round's darts as the last detection document listed them: the "last throw" time changes
  // only with a document that adds a dart (not with an empty-board decision or a takeout).
  Json last_round_entries = Json::array();
};

struct WorkerEnv {
  const core::Clock* clock = &core::system_clock();
  std::shared_ptr<WindowPort> window;
  ServiceStarter start_service;
  std::function<core::Result<std::filesystem::path>()> library_path;
  Launcher launch;
  CloudSetupSource cloud_setup;  // for the data-protection requests
  std::string admin_account_id;  // empty: nobody is the administrator
  LoadReaders load;

  SteadyTime now() const { return clock->now(); }
  // Hands `work` to the UI thread; it is dropped when no window takes it.
  void post(std::function<void(WindowView&)> work) const {
    if (window) window->post(std::move(work));
  }
};

}  // namespace orv::ui_controller
