// The diagnostics texts the worker shows: the three delivery and detail rows of the round, the
// transmission, cloud-timing and internet-video lines of the cloud status, the per-camera rate
// and detail lines, and the five status chips with the advice for the most serious problem
// (which keep a short history of slow detections). Pure functions over the status documents
// except the chips' history; worker thread.
#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "ui_controller/status_updates.h"
#include "ui_controller/worker_state.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orv::ui_controller::lines {

using Json = core::json::Json;

// Delivery state of darts 1 to 3 of the round `round` (a detection document).
std::array<std::string, 3> score_rows(const Json& round, const Json& cloud_darts, bool local_test);
// The detail of darts 1 to 3 (field, position, kind, cloud timing, revision); empty for a dart
// the round does not have.
std::vector<std::string> timed_rows(const Json& round, const Json& cloud_darts);

std::string transport_status_line(const Json& cloud_status);
std::string cloud_timing_line(const Json& transport);
std::string media_status_line(const Json& media);

std::string camera_fps_line(const Json& camera);
std::string camera_details_line(const Json& camera);

// What one diagnostics sample knows.
struct CameraDiagnosticsInput {
  std::optional<std::uint64_t> server_ms;
  std::optional<double> detection_ms;
  std::optional<std::uint64_t> transmission_ms;
  std::optional<double> cpu_percent;
  std::optional<double> memory_percent;
  Json cameras = Json::array();
  std::uint64_t pending = 0;
  bool server_connected = false;
  bool cameras_active = false;
};

struct CameraDiagnostics {
  std::vector<DiagnosticRow> chips;  // server, cameras, detection, transmission, PC
  std::string warning;               // the advice of the most serious problem, or empty
};

// Updates the slow-detection history with the sample's capture time and returns the chips.
CameraDiagnostics update_camera_diagnostics(const CameraDiagnosticsInput& input, CameraDiagnosticsHistory& history,
                                            std::optional<double> captured_at_seconds, core::SteadyTime now);

}  // namespace orv::ui_controller::lines
