/*
 * Assembles one JSON object from three status documents the caller already holds. The camera
 * entries are built first, because the capture state code is derived from them as well as from the
 * runtime status. Copied subtrees pass through finite_copy, flags are reduced to strict booleans
 * and the engine's reason is filtered to a code, so a member of the wrong type ends as false,
 * zero, empty or a plain copy instead of an exception.
 */
#include "diagnostics/diagnosis_document.h"

#include "board_status/camera_diagnosis.h"
#include "core/version.h"

#include <algorithm>
#include <cmath>

namespace orv::diagnostics {
namespace {

using core::json::Json;
using core::json::member;

constexpr std::size_t kCameras = 3;
constexpr std::size_t kReasonLength = 60;

bool is_bool_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// Both conditions must hold: `running` is exactly false and the code is a non-empty string. A
// missing `running` reads as null, which is not equal to false, so such an entry is no error.
bool capture_error(const Json& camera) {
  const Json& code = member(camera, "capture_error_code");
  return member(camera, "running") == Json(false) && code.is_string() && !code.get_ref<const std::string&>().empty();
}

// The capture state code, from the runtime status and the camera entries built from it.
std::string engine_status(const Json& status, const Json& cameras) {
  // The order is the precedence: a stopped engine reports STOPPED even while a camera carries an
  // error code, and a camera error hides preview and start-up.
  if (!is_bool_true(member(status, "running"))) return "STOPPED";
  if (std::any_of(cameras.begin(), cameras.end(), capture_error)) return "CAPTURE_ERROR";
  if (is_bool_true(member(status, "setup_only"))) return "PREVIEW_ONLY";
  if (is_bool_true(member(status, "startup_pending"))) return "STARTUP_PENDING";
  const Json& result_status = member(member(status, "last_result"), "status");
  // The engine's own status text passes through unfiltered, unlike its reason.
  if (result_status.is_string()) return result_status.get<std::string>();
  return "WAIT_FIRST_RESULT";
}

}  // namespace

std::string reason_code(std::string_view reason) {
  std::string code;
  for (const char c : reason) {
    // The limit counts kept characters, not characters read: "Camera 2: LOST_FRAME" becomes
    // "C2LOST_FRAME", which is 12 of the 60.
    if (code.size() == kReasonLength) break;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_') code.push_back(c);
  }
  return code;
}

Json finite_copy(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>()) ? value : Json(nullptr);
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[key] = finite_copy(item);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(finite_copy(item));
    return out;
  }
  return value;
}

Json diagnosis_document(const Json& runtime_status, const Json& configuration, const Json& cloud_status,
                        const core::Clock& clock, const migration::UsbIdLookup& usb_ids) {
  Json cameras = Json::array();
  for (std::size_t c = 0; c < kCameras; ++c) {
    cameras.push_back(finite_copy(board_status::camera_diagnosis_entry(runtime_status, configuration, c, usb_ids)));
  }

  Json requested = Json::object();
  // A setting absent from the configuration still gets its key, with null, so the set of keys is
  // fixed.
  for (const char* key : {"backend", "fourcc", "fps", "height", "width"}) requested[key] = finite_copy(member(configuration, key));

  Json cloud = Json::object();
  for (const char* key : {"authenticated", "connected", "game_connected"}) {
    cloud[key] = is_bool_true(member(cloud_status, key));
  }

  const Json& last_result = member(runtime_status, "last_result");
  const Json& entries = member(last_result, "entries");
  const Json& reason = member(last_result, "reason");
  const Json& calibrations = member(configuration, "calibrations");
  const std::int64_t wall_ms = clock.wall_ms();

  Json document = Json::object();
  document["app_version"] = core::kAppVersion;
  document["capture_requested"] = std::move(requested);
  // A clock before 1970 gives 0, since a negative value would wrap to a huge unsigned one; 1999 ms
  // gives 1.
  document["captured_at_unix_seconds"] = static_cast<std::uint64_t>(wall_ms > 0 ? wall_ms / 1000 : 0);
  document["cloud"] = std::move(cloud);
  document["correction_samples"] = finite_copy(member(cloud_status, "correction_samples"));
  document["darts_detected"] = static_cast<std::uint64_t>(entries.is_array() ? entries.size() : 0);
  document["engine_reason"] = reason.is_string() ? reason_code(reason.get_ref<const std::string&>()) : std::string();
  document["engine_running"] = is_bool_true(member(runtime_status, "running"));
  document["engine_setup_only"] = is_bool_true(member(runtime_status, "setup_only"));
  document["engine_status"] = engine_status(runtime_status, cameras);
  // Only the number of calibrations is tested here, not what they contain.
  document["has_calibration"] = calibrations.is_array() && calibrations.size() == kCameras;
  document["journal_recovery"] = finite_copy(member(cloud_status, "journal_recovery"));
  document["media"] = finite_copy(member(cloud_status, "media"));
  document["recognition_health"] = finite_copy(member(runtime_status, "recognition_health"));
  document["schema"] = 1U;
  document["transport_timing"] = finite_copy(member(cloud_status, "transport"));
  document["usb_note"] = kUsbNote;
  // Moved last, because engine_status above still reads the entries.
  document["cameras"] = std::move(cameras);
  return document;
}

}  // namespace orv::diagnostics
