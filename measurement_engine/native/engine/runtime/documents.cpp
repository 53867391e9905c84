// The read-only documents of a runtime: status, motion dump and the current-images export.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "capture/camera_slot.h"
#include "capture/health.h"
#include "common/image_file.h"
#include "common/private_folders.h"
#include "runtime/runtime.h"

namespace orv::runtime {

namespace {

// Clamping before the cast matters because converting a double outside the int range to int is
// undefined behaviour.
int trunc_int(double v) { return static_cast<int>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0)); }

// Scales limits that are written for a 400-pixel height linearly with h; pixel counts are
// truncated and kept at 1 or more, while contour areas stay fractional. At h = 720,
// motionMinBoardPixels is 720 * 20 / 400 = 36 and detectionMinContourArea is 57.6. changePixels
// scales from 720 instead and never drops below 80, so it first grows above that height: 1080
// gives 120.
json derived_thresholds(double h) {
  // The negated comparison catches NaN as well as zero and negative heights.
  if (!(h > 0.0)) h = 400.0;
  return {{"boardHeightPx", h},
          {"motionMinBoardPixels", std::max(1, trunc_int(h * 20 / 400))},
          {"motionMinContourArea", h * 8 / 400},
          {"motionMinDartPixels", std::max(1, trunc_int(h * 40 / 400))},
          {"motionMinHandBackgroundPixels", std::max(1, trunc_int(h * 3000 / 400))},
          {"motionMinDartFrames", 2},
          {"detectionMinContourArea", h * 32 / 400},
          {"detectionHoughThreshold", std::max(1, trunc_int(h * 16 / 400))},
          {"detectionMinNewPixels", std::max(1, trunc_int(h * 160 / 400))},
          {"changePixels", std::max(80, trunc_int(h * 80 / 720))},
          {"takeoutMinCoverage", 0.8}};
}

}  // namespace

json Runtime::status_json() {
  const double now = clock();
  json cameras = json::array();
  for (int c = 0; c < 3; ++c) cameras.push_back(json::parse(capture::health_text(c)));
  // A negative reset_requested_at means no request, so 0.0 already counts as pending. The idle
  // interval doubles once the references are more than 5 seconds old: taken at 10.0, they still
  // give 200 ms at 15.0 and 400 ms at 15.1.
  return {{"running", running},
          {"setup_only", setup_only},
          {"startup_pending", startup_pending},
          {"reset_pending", resetting || reset_requested_at >= 0.0},
          {"hand_confirmed", hand_confirmed && !startup_pending && !setup_only},
          {"last_result", last_result},
          {"motion_state", motion_history.empty() ? json::object() : motion_history.back()},
          {"round_reports", report_recorder.status_json()},
          {"perf",
           {{"seconds", perf_since > 0.0 ? now - perf_since : 0.0},
            {"core_calls", core_calls},
            {"core_ms", core_ms},
            {"idle_checks", 0},
            {"idle_changed", 0},
            {"frame_rate", measured_fps.load()},
            {"idle_check_interval_ms", now - references_taken_at > 5.0 ? 400.0 : 200.0}}},
          {"motion_history_bytes", frame_history.bytes()},
          {"motion_history_frames", static_cast<std::uint64_t>(frame_history.size())},
          {"cameras", cameras}};
}

json Runtime::motion_dump() {
  const json history = motion_history.array();
  json dynamic;
  // The classic backend is asked for its own configuration, which takes a live session; otherwise
  // the limits are derived here, one set per entry of detection_scale.
  if (session && recognition_backend() == "classic_054156") {
    dynamic = call_classic("classic_inspect", {},
                           {{"path", "/api/config/dynamic"}, {"fps", fps}, {"stable_frames", stable_frames()}});
  } else {
    // Set before the loop so that an empty detection_scale yields an empty array, not null.
    dynamic = json::array();
    for (double h : detection_scale) dynamic.push_back(derived_thresholds(h));
  }
  // The keys are erased from a copy, so status_json still reports the full result. A missing key
  // is harmless, but erasing by key throws if the result is not a JSON object.
  json last = last_result;
  for (const char* key : {"snapshot", "state", "timing", "motion_history", "transient_review"}) last.erase(key);
  return {{"schema", "orvane-motion-dump-v1"},
          {"frames", static_cast<std::uint64_t>(motion_history.size())},
          {"motionState", history},
          {"dynamicConfig", dynamic},
          {"settle_seconds", settle_s.load()},
          {"frame_rate", measured_fps.load()},
          {"last_result", last}};
}

// A camera that fails costs only its own entry, which then carries a reason; an exception from
// creating the folder ends the whole export.
json Runtime::diagnostic_snapshot(const std::string& folder) {
  const std::filesystem::path dir = std::filesystem::path(folder);
  create_private_folders(dir.string());
  json doc = {{"schema", "orvane-current-images-v1"},
              {"running", running},
              {"setup_only", setup_only},
              {"image_role", "CURRENT_AT_EXPORT_NOT_ORIGINAL_THROW"},
              {"cameras", json::array()}};
  for (int c = 0; c < 3; ++c) {
    const int n = c + 1;
    json entry = {{"camera", n}, {"saved", false}};
    try {
      const json health = json::parse(capture::health_text(c));
      // The defaults are chosen to fail the checks below: a missing frame number reads as 0 and a
      // missing age as -1.
      const double w_value = health.value("reported_width", 0.0);
      const double h_value = health.value("reported_height", 0.0);
      const double f_value = health.value("latest_frame_number", 0.0);
      const double age = health.value("frame_age_ms", -1.0);
      entry["age_ms"] = age;
      entry["width"] = health.value("reported_width", json(0));
      entry["height"] = health.value("reported_height", json(0));
      entry["frame_number"] = health.value("latest_frame_number", json(0));
      entry["capture_time_seconds"] = health.value("latest_frame_time_seconds", 0.0);
      // An age of exactly 1000 ms still passes.
      if (!running || !health.value("running", false) || f_value < 1 || age < 0 || age > 1000) {
        entry["reason"] = "NO_FRESH_CAMERA_FRAME";
      } else if (!(w_value > 0 && w_value <= 4096 && h_value > 0 && h_value <= 3072)) {
        entry["reason"] = "INVALID_ACTUAL_IMAGE_SIZE";
      } else {
        // The size limits above bound this buffer at 4096 * 3072 * 3 = 37,748,736 bytes.
        cv::Mat frame(static_cast<int>(h_value), static_cast<int>(w_value), CV_8UC3);
        const int number = static_cast<int>(std::min(f_value, 2147483647.0));
        // Asks for the very frame number the health text gave, so the picture matches the entry's
        // age and size.
        if (capture::copy_frame(c, number, 1, frame.data, frame.total() * frame.elemSize()) != 1) {
          entry["reason"] = "FRAME_EVICTED";
        } else {
          const std::string name = "current-cam-" + std::to_string(n) + ".jpg";
          if (write_image_file((dir / name).string(), frame, {cv::IMWRITE_JPEG_QUALITY, 90})) {
            entry["saved"] = true;
            entry["file"] = name;
            entry["pixel_space"] = "ROTATED_RAW_CAPTURE";
          } else {
            entry["reason"] = "IMAGE_WRITE_FAILED";
          }
        }
      }
    } catch (const std::exception&) {
      // Fields filled in before the exception stay in the entry.
      entry["reason"] = "IMAGE_EXPORT_FAILED";
    }
    // Outside the try, so failed cameras are listed too and the order stays 1, 2, 3.
    doc["cameras"].push_back(entry);
  }
  return doc;
}

}  // namespace orv::runtime
