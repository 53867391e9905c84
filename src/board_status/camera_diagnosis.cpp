/*
 * Builds one camera's diagnosis record by copying, filtering and judging what the recognition
 * status reports about it. camera_diagnosis_entry picks the camera's status and its device binding
 * by the same index and hands them to file-local helpers: usb_device_text resolves the binding to
 * USB ids, clean reduces free text to a fixed character set, and state_text chooses one German
 * state. `healthy` is derived from that state text, while `delivering` is worked out separately
 * with a wider age limit. Nothing is kept between calls.
 */
#include "board_status/camera_diagnosis.h"

#include "board_status/camera_texts.h"

namespace orv::board_status {
namespace {

using core::json::element;
using core::json::is_true;
using core::json::member;
using core::json::number_or;
using core::json::string_or;

// Copied only when the status holds a number, so a statistic that is missing stays absent from the
// entry instead of reading as 0.
constexpr const char* kStatistics[] = {
    "brightness_mean",   "brightness_stddev",       "dark_pixel_fraction",
    "first_visible_frame_ms", "sample_to_bgr_mean_ms", "sample_to_bgr_frames",
    "native_fps",        "reported_width",          "reported_height",
    "requested_fps",     "reported_fps",            "actual_fps",
    "recent_fps",        "fps_window_ms",           "fps_samples",
    "capture_uptime_ms", "frame_age_ms",            "read_failures",
    "corrupt_frames",    "truncated_frames",        "padded_frames",
    "open_ms",           "first_frame_ms",          "reconnects",
    "frames",            "capture_processing_frames", "capture_decode_ms",
    "capture_motion_ms", "capture_full_check_ms",   "half_decode_calls",
    "half_decode_ms",    "half_cache_hits",         "quarter_cache_hits",
    "startup_histogram_ms", "startup_histogram_bytes", "startup_replaced_frames"};
constexpr const char* kFlags[] = {"opened",         "running",       "format_matches_requested",
                                  "capture_mode_verified", "direct_graph", "reconnecting",
                                  "classic_startup_ready"};
constexpr const char* kNarrowTexts[] = {"codec",           "transport_format", "frame_format",
                                        "backend",         "adapter_requested", "capture_api",
                                        "image_quality"};
constexpr const char* kWideTexts[] = {"direct_fallback", "media_foundation_fallback",
                                      "format_before_retry"};

// Drops characters outside the set instead of replacing them, and `limit` counts the kept ones:
// "a/b c" with the marks " _-" gives "ab c". Non-ASCII bytes are dropped as well, so the cut can't
// split a UTF-8 character.
std::string clean(std::string_view text, std::size_t limit, std::string_view marks) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || marks.find(c) != std::string_view::npos) out.push_back(c);
  }
  return out;
}

// The USB text of a device binding.
std::string usb_device_text(std::string_view binding, const migration::UsbIdLookup& usb_ids) {
  std::string text = usb_ids_text(binding);
  if (text.starts_with("USB ")) return text;
  std::optional<platform::UsbIds> ids;
  if (binding.starts_with("path=")) {
    ids = usb_ids(binding.substr(5));
  } else if (binding.starts_with("usb=")) {
    const std::string_view pair = binding.substr(4);
    const std::size_t colon = pair.find(':');
    if (colon != std::string_view::npos) {
      ids = platform::UsbIds{std::string(pair.substr(0, colon)), std::string(pair.substr(colon + 1))};
    }
  }
  if (!ids) return text;
  // Rebuilt in the device-path form so that usb_ids_text applies its digit check and upper case
  // here too: "usb=12ab:34cd" becomes "VID_12abPID_34cd", then "USB 12AB:34CD". Ids that fail the
  // check leave the earlier fallback text.
  const std::string named = usb_ids_text("VID_" + ids->vendor + "PID_" + ids->product);
  return named.starts_with("USB ") ? named : text;
}

// The first matching condition wins, so the order ranks the causes: a camera still starting up is
// not reported for its missing picture, and the rate is judged last.
const char* state_text(bool running, const Json& camera) {
  // A missing age becomes -1 and so counts as no current picture.
  const double age = number_or(camera, "frame_age_ms", -1.0);
  const double recent = number_or(camera, "recent_fps", 0.0);
  const double requested = number_or(camera, "requested_fps", 0.0);
  if (!running) return kStoppedState;
  if (capture_starting_up(camera)) return "Kamera startet";
  if (!is_true(camera, "running") || age > 500.0 || age < 0.0) return "Kein aktuelles Bild";
  if (is_true(camera, "reconnecting")) return "Verbindet neu";
  if (member(camera, "image_quality") == Json("DARK_FRAME")) return "Dunkles Kamerabild";
  if (!is_true(camera, "format_matches_requested")) return "Aufnahmeformat abweichend";
  const bool measured = member(camera, "fps_measurement_ready") != Json(false);
  // Both limits must be undercut: at 30 requested, 14 passes although it is below half, while 11
  // is reported; at 20 requested, 11 passes because half is 10.
  if (requested > 0.0 && measured && recent < 12.0 && recent < requested * 0.5) {
    return "Bildrate unter Soll";
  }
  return "Kamera aktiv";
}

}  // namespace

std::string clean_text_narrow(std::string_view text, std::size_t limit) {
  return clean(text, limit, " _-");
}
std::string clean_text_medium(std::string_view text, std::size_t limit) {
  return clean(text, limit, " _-=(),.");
}
std::string clean_text_wide(std::string_view text, std::size_t limit) {
  return clean(text, limit, " _-=(),.:>x");
}

Json camera_diagnosis_entry(const Json& status, const Json& camera_config, std::size_t index,
                            const migration::UsbIdLookup& usb_ids) {
  const Json& camera = element(member(status, "cameras"), index);
  const bool running = is_true(status, "running");
  Json entry = Json::object();
  entry["camera"] = static_cast<std::uint64_t>(index + 1);
  const Json& binding = element(member(camera_config, "device_bindings"), index);
  entry["usb_device"] = usb_device_text(core::json::text_or(binding), usb_ids);
  for (const char* key : kStatistics) {
    const Json& value = member(camera, key);
    if (value.is_number()) entry[key] = value;
  }
  for (const char* key : kFlags) entry[key] = is_true(camera, key);
  entry["capture_error_code"] = capture_error_text(string_or(camera, "error"));
  entry["fps_measurement_ready"] = member(camera, "fps_measurement_ready") != Json(false);
  for (const char* key : kNarrowTexts) entry[key] = clean_text_narrow(string_or(camera, key), 60);
  for (const char* key : kWideTexts) entry[key] = clean_text_wide(string_or(camera, key), 240);
  entry["exposure_lock"] = clean_text_medium(string_or(camera, "exposure_lock"), 120);
  const std::string state = state_text(running, camera);
  // Compares with the last literal of state_text; changing the wording in one place alone would
  // make every camera unhealthy.
  entry["healthy"] = state == "Kamera aktiv";
  entry["state"] = state;
  const double age = number_or(camera, "frame_age_ms", -1.0);
  // At an age of 700 ms a camera can be `delivering` but not `healthy`, since state_text stops at
  // 500 ms.
  entry["delivering"] = running && is_true(camera, "running") && !is_true(camera, "reconnecting") &&
                        age >= 0.0 && age <= 1000.0;
  return entry;
}

}  // namespace orv::board_status
