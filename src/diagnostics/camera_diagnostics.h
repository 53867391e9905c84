// The station's live measurements as what a user can act on: five status chips (server, cameras,
// detection, transmission, PC), each with a level, the advice for the most serious problem, and
// the two text lines of each camera. Pure functions over the per-camera status entries
// (board_status::camera_diagnosis_entry) and plain numbers, except update_camera_diagnostics,
// which keeps the slow-detection history of its caller (the UI worker). Any thread; a history
// belongs to one.
#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace orv::diagnostics {

// Severity of a chip or an issue.
enum Level : std::uint32_t { kGood = 0, kWarning = 1, kProblem = 2, kInactive = 3 };

struct CameraDiagnosticsInput {
  std::optional<std::uint64_t> server_latency_ms;  // the cloud status's server_ms
  std::optional<double> detection_ms;              // recognition_timing.capture_to_result_ms
  std::optional<std::uint64_t> transmission_ms;    // transport.ack_p50_ms
  std::optional<double> cpu_percent;               // the PC's CPU load
  std::optional<double> memory_percent;            // the PC's memory load
  std::vector<core::json::Json> cameras;           // per-camera status entries, camera order
  std::uint64_t pending = 0;                       // darts that wait for the game (transport.waiting_darts)
  bool server_connected = false;
  bool cameras_active = false;                     // board_runtime.running
};

// A chip's text, and shorter forms of it for a narrow bottom bar: `short_text` abbreviates the
// label or leaves out the least of the figures, `tiny_text` says the most important figure alone.
// Each is German and empty where the longer form stands.
struct StatusChip {
  std::string text;
  std::uint32_t level = kInactive;
  std::string short_text{};
  std::string tiny_text{};
  bool operator==(const StatusChip&) const = default;
};

struct DiagnosticIssue {
  std::uint32_t level = kWarning;  // 1 or 2
  std::string text;
};

struct CameraDiagnostics {
  std::array<StatusChip, 5> chips;  // server, cameras, detection, transmission, PC
  std::string top_issue;            // "" without an issue
};

// Three slow detection results in a row within 10 s. One per caller, kept between polls.
struct SlowDetectionHistory {
  std::optional<double> last_capture_time;
  std::deque<core::SteadyTime> slow;  // at most 3, oldest first
  // Forgets everything (a reset of the worker's diagnostics).
  void reset() {
    last_capture_time.reset();
    slow.clear();
  }
};

// Whether the camera still starts: it is in its start-up, or it delivers while its rate is still
// being measured. The cameras chip shows the rates only once no camera starts.
bool camera_starting(const core::json::Json& camera);

// Whether the camera counts as live for the play page: it delivers and no longer starts, so that
// the window is ready only once the cameras chip has their rates.
bool camera_live(const core::json::Json& camera);

// Updates the history with the status's recognition_timing.captured_at_seconds at `now`, then
// the chips and advice for the input with the slow-detection flag it gives.
CameraDiagnostics update_camera_diagnostics(const CameraDiagnosticsInput& input, SlowDetectionHistory& history,
                                            std::optional<double> captured_at_seconds, core::SteadyTime now);

CameraDiagnostics camera_diagnostics_text(const CameraDiagnosticsInput& input, bool slow_detection);

// "<state> · <recent fps, one decimal> FPS · <frame age> ms" ("Nicht geprüft", "—" for what is
// missing).
std::string camera_fps_line(const core::json::Json& camera);

// USB device, size and codec, read failures and damaged frames, reconnects: four lines.
std::string camera_details_line(const core::json::Json& camera);

}  // namespace orv::diagnostics
