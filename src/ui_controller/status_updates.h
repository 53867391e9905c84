// The worker's status updates of the window (namespace ui_status): each takes its payload and
// sets a fixed group of root properties. The worker posts them as closures; they run on the UI
// thread with the window's view. Texts are German as the worker composed them; only the capture
// review's two lines are translated here.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "diagnostics/camera_diagnostics.h"
#include "ui_controller/window_port.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::ui_controller {

using Json = core::json::Json;
using InFlight = std::shared_ptr<std::atomic<bool>>;

namespace ui_status {

void engine_detail(WindowView& view, const std::string& text);
void poll_delayed(WindowView& view, const std::string& text);

struct PreviewImage {
  Picture picture;
  int camera = 0;
  bool held = false;
  InFlight in_flight;
};
void preview_image(WindowView& view, const PreviewImage& preview);
void no_current_image(WindowView& view);

// Cameras 1 to 3; an empty slot is a camera whose picture failed.
struct CameraImages {
  std::array<std::optional<Picture>, 3> pictures;
  InFlight in_flight;
};
void camera_images(WindowView& view, const CameraImages& images);

void command_started(WindowView& view);

// A failed command's sentence whose cause has gone: the lines that still show `text` (those a
// failure writes) are emptied.
void withdraw_failure(WindowView& view, const std::string& text);

struct CommandFinished {
  core::Result<std::string> result = std::string();
  bool more_pending = false;
  bool running = false;
  bool quiet = false;
  bool preview = false;
  bool exported = false;
};
void command_finished(WindowView& view, const CommandFinished& finished);

void service_restarting(WindowView& view);

struct RemoteControl {
  std::string config_path;
  Json board_state;
  bool remote_run = false;
  bool running = false;
  bool preview_only = false;
};
void remote_control(WindowView& view, const RemoteControl& remote);

struct CaptureReview {
  std::string key;
  std::string summary;
  std::string counters;
  bool can_send = false;
  std::string send_reason{};  // why "Trotzdem senden" cannot be used; empty while it can
  // What "Trotzdem senden" does to the darts the game received and did not answer or refused,
  // already in the window's language; empty while there are none.
  std::string send_warning{};
};
void capture_review(WindowView& view, const CaptureReview& review);

// A dart the game holds twice, until the user takes note: its dart id and the sentence that names
// it (German, translated when posted); both empty while there is none.
struct DoubledDart {
  std::string key;
  std::string text;
};
void doubled_dart(WindowView& view, const DoubledDart& doubled);

// A dart the user discarded that the game counts after all, until the user takes note: the
// copy's transport id and the sentence that names it (German, translated when posted); both
// empty while there is none.
struct DiscardedDart {
  std::string key;
  std::string text;
};
void discarded_dart(WindowView& view, const DiscardedDart& discarded);

// The timed rows also explain the round's darts (row n: dart n).
struct Transport {
  std::vector<std::string> rows;
  std::string line;
  bool synced = false;
  bool held = false;  // recognised throws are kept from the game (parked or held for review)
  std::string timing;
  std::string media;
  std::uint64_t held_darts = 0;  // how many darts `held` names, 0 when not known
};
void transport(WindowView& view, const Transport& transport);

struct Round {
  std::array<std::string, 3> statuses;
  std::array<std::string, 3> labels;
  int count = 0;
  int points = 0;
  std::string summary;
  std::string detail;
};
void round(WindowView& view, const Round& round);

void recognition_ready(WindowView& view, bool ready);
void board_3d_image(WindowView& view, const Picture& picture);
void play_status(WindowView& view, const std::string& text);
void live_status(WindowView& view, const std::string& text);
void service_start_failed(WindowView& view, const std::string& text);
void dart_statuses(WindowView& view, const std::array<std::string, 3>& statuses);
void miss_proof(WindowView& view, const std::string& text);
void signed_out(WindowView& view);
void auto_start(WindowView& view);

struct AccountState {
  std::string status_text;
  std::string user_name;
  std::string board_id;
  std::string last_delivery;
  std::string correction_text;
  Json updates;
  bool signed_in = false;
  bool sign_in_pending = false;
  bool cloud_connected = false;
  bool game_connected = false;
  bool administrator = false;
  bool account_id_present = false;
  bool takeover_offered = false;
  bool session_stored = false;
};
void account_state(WindowView& view, const AccountState& account);

void control_delayed(WindowView& view, const std::string& text);
void control_lost(WindowView& view, const std::string& text);
void camera_lost_restart(WindowView& view);
// The five chips as `diagnostics_rows`, the advice of the most serious problem as `diagnostics_warning`.
void camera_diagnostics(WindowView& view, const diagnostics::CameraDiagnostics& diagnostics);
void analysis_recording(WindowView& view, std::uint64_t samples, bool enabled);
void round_reports(WindowView& view, const std::string& text);

struct CameraLines {
  std::array<bool, 3> live{};
  std::array<std::string, 3> fps;
  std::array<std::string, 3> details;
};
void camera_lines(WindowView& view, const CameraLines& lines);
void camera_stopped(WindowView& view);
// The last detection's timing line; the "last throw" time only with a document that added a dart.
void throw_timing(WindowView& view, const std::string& timing, const std::optional<std::string>& latency);

}  // namespace ui_status

// The chips of the diagnostics overview as the window's rows model {text, level}: level 0 (good)
// to 3 (no value).
Rows diagnostic_rows(const std::array<diagnostics::StatusChip, 5>& chips);

}  // namespace orv::ui_controller
