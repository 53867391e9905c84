// New empty-board references while the board runs: the reset button, the empty-board
// restart with its confirmation, and the snapshots that freeze the current frames.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "capture/camera_slot.h"
#include "common/image_file.h"
#include "common/private_folders.h"
#include "runtime/runtime.h"

namespace orv::runtime {

namespace {

[[noreturn]] void fail(const std::string& code) { throw std::runtime_error(code); }

bool flag_true(const json& request, const char* key) {
  const auto it = request.find(key);
  return it != request.end() && it->is_boolean() && it->get<bool>();
}

json times_json(const std::array<double, 3>& t) { return {t[0], t[1], t[2]}; }

reports::MotionSample half_size_triplet(const Runtime& r, const std::array<cv::Mat, 3>& images) {
  reports::MotionSample triplet;
  triplet.capture_times = r.capture_times;
  triplet.sequences = r.frame_numbers;
  for (std::size_t c = 0; c < 3; ++c) {
    cv::resize(images[c], triplet.images[c], cv::Size(r.width / 2, r.height / 2), 0, 0, cv::INTER_AREA);
  }
  return triplet;
}


cv::Mat undistorted(const calibration::LensMaps& maps, const cv::Mat& image) {
  return maps.map1.empty() ? image.clone() : calibration::undistort_image(maps, image, false);
}

// Writes CAM_1.png .. CAM_3.png into `folder` (created with its parents).
json write_snapshot_files(const std::string& folder, const std::array<cv::Mat, 3>& images) {
  create_private_folders(folder);
  json references = json::array();
  for (int k = 1; k <= 3; ++k) {
    const std::string path = (std::filesystem::path(folder) / ("CAM_" + std::to_string(k) + ".png")).string();
    if (!write_image_file(path, images[static_cast<std::size_t>(k - 1)], {})) fail("CALIBRATION_SAVE_FAILED");
    references.push_back(path);
  }
  return references;
}

}  // namespace

bool copy_current_frames(const Runtime& r, std::array<cv::Mat, 3>& out) {
  for (int c = 0; c < 3; ++c) {
    cv::Mat image(r.height, r.width, CV_8UC3);
    if (capture::copy_frame(c, r.frame_numbers[static_cast<std::size_t>(c)], 1, image.data,
                            image.total() * image.elemSize()) != 1) {
      return false;
    }
    out[static_cast<std::size_t>(c)] = image;
  }
  return true;
}

json Runtime::reset_reference(const json& request) {
  if (!flag_true(request, "user_requested")) fail("EXPLICIT_RESET_REQUIRED");
  if (!running || setup_only || !session) fail("ACTIVE_BOARD_REQUIRED_FOR_RESET");
  reset_requested_at = clock();
  queued_result = nullptr;
  return {{"status", "RESET_REFERENCE_PENDING"}, {"calibration_preserved", true}};
}

json Runtime::reset_reference_from_frames() {
  for (double t : capture_times) {
    if (!(t > reset_requested_at)) return {{"status", "RESET_REFERENCE_PENDING"}};
  }
  std::array<cv::Mat, 3> images;
  if (!copy_current_frames(*this, images)) return {{"status", "RESET_REFERENCE_PENDING"}};
  if (recognition_backend() != "classic_054156") {
    for (std::size_t c = 0; c < 3; ++c) images[c] = undistorted(lens_maps[c], images[c]);
  }
  // The board stood still, with no hand at it, up to the reset: its pictures are the empty board.
  const bool still = stable_steps >= kStillSteps && !hand_confirmed;
  last_result = call_classic("reset_reference", {images.begin(), images.end()},
                             {{"times", times_json(capture_times)}, {"user_requested", true}, {"board_still", still}});
  const double requested = reset_requested_at;
  reset_requested_at = -1.0;
  resetting = false;
  startup_pending = false;
  adopt_references(images);
  last_result["reason"] = "USER_RESET_REFERENCE";
  last_result["reference_source"] = "CURRENT_FRAMES_BY_RESET_BUTTON";
  last_result["reset_ms"] = (clock() - requested) * 1000.0;
  last_result["trigger"] = "RESET";
  report_recorder.record({{"status", "USER_RESET_REFERENCE"}, {"result", last_result}},
                         {images.begin(), images.end()}, clock());
  return {{"status", "DETECTION"}, {"result", last_result}};
}

void Runtime::adopt_references(const std::array<cv::Mat, 3>& images) {
  hand_confirmed = false;
  strict_quiet_frames = 0;
  motion_state.reset();
  motion_origin_time = -1.0;
  motion_history.clear();
  frame_history.clear();
  previous_frame_numbers = frame_numbers;
  frame_history.push(half_size_triplet(*this, images));
  last_detect_time = -1e30;
  references_taken_at = clock();
}

json Runtime::reset_begin(const json& request) {
  if (!flag_true(request, "empty_confirmed")) fail("EMPTY_BOARD_CONFIRMATION_REQUIRED");
  const json& start_config = request.at("config");
  stop_capture();
  prepared_start = json::object();
  prepared_start_deadline = -1.0;
  start(start_config);
  resetting = true;
  startup_pending = false;
  last_result = {{"entries", json::array()}, {"status", "RESETTING"}};
  report_recorder.record({{"entries", json::array()}, {"status", "USER_EMPTY_RESTART"}}, {}, clock());
  return {{"status", "RESETTING"}, {"calibration_preserved", true}};
}

json Runtime::confirm_empty(const json& request) {
  if (!flag_true(request, "empty_confirmed")) fail("EMPTY_BOARD_CONFIRMATION_REQUIRED");
  const std::string folder = request.at("folder").get<std::string>();
  if (folder != empty_confirmation_folder) {
    empty_confirmation_folder = folder;
    empty_confirmation_requested_at = clock();
    return {{"status", "WAIT_CAMERA_FRAMES"}};
  }
  if (clock() - empty_confirmation_requested_at > 8.0) fail("NO_FRESH_FRAMES_FOR_EMPTY_CONFIRMATION");
  for (double t : capture_times) {
    if (!(t > empty_confirmation_requested_at)) return {{"status", "WAIT_CAMERA_FRAMES"}};
  }
  // A restart steps no frames: the user's confirmation stands for the board.
  json snapshot = quick_snapshot(folder, true, false);
  if (snapshot.value("status", std::string()) == "WAIT_CAMERA_FRAMES") return snapshot;
  setup_only = false;
  std::array<cv::Mat, 3> references;
  for (std::size_t c = 0; c < 3; ++c) references[c] = undistorted(lens_maps[c], snapshot_images[c]);
  last_result = call_classic("confirm_empty", {references.begin(), references.end()},
                             {{"times", times_json(capture_times)}, {"empty_confirmed", true}});
  resetting = false;
  startup_pending = false;
  hand_confirmed = false;
  strict_quiet_frames = 0;
  motion_state.reset();
  motion_origin_time = -1.0;
  frame_history.clear();
  frame_history.push(half_size_triplet(*this, references));
  last_detect_time = -1e30;
  queued_result = last_result;
  report_recorder.record({{"result", last_result}, {"status", "USER_CONFIRMED_EMPTY"}},
                         {references.begin(), references.end()}, clock());
  return {{"status", "EMPTY_CONFIRMED"}, {"calibration_preserved", true}};
}

bool Runtime::board_still() const {
  return stable_steps >= kStillSteps && !hand_confirmed && stable_step_numbers == frame_numbers;
}

json Runtime::quick_snapshot(const std::string& folder, bool empty_confirmed, bool still_required) {
  if (!empty_confirmed) fail("EMPTY_BOARD_CONFIRMATION_REQUIRED");
  if (!running || setup_only || !session) fail("Schnellkalibrierung benötigt ein gestartetes Board");
  const double now = clock();
  const json wait = {{"status", "WAIT_CAMERA_FRAMES"}};
  for (double t : capture_times) {
    if (!std::isfinite(t) || t <= 0.0 || t > now || now - t > stale_limit()) return wait;
  }
  const auto [lo, hi] = std::minmax_element(capture_times.begin(), capture_times.end());
  if (*hi - *lo > triplet_spread_limit()) return wait;
  for (std::size_t c = 0; c < 3; ++c) {
    if (!(capture_times[c] > quick_snapshot_times[c])) return wait;
  }
  if (still_required && !board_still()) {
    return {{"status", "WAIT_BOARD_STILL"}, {"stable_steps", stable_steps}, {"hand", hand_confirmed}};
  }
  quick_snapshot_times = capture_times;
  std::array<cv::Mat, 3> images;
  if (!copy_current_frames(*this, images)) return wait;
  const std::string target = fresh_snapshot_folder(folder);
  const json references = write_snapshot_files(target, images);
  setup_only = true;
  settled_boards.clear();
  settled_left_out = false;
  settle_watch = {};
  settle_watch.active = still_required;
  // The set-up's previews watch every frame, so that each dart landing meanwhile comes to rest
  // in a picture of its own.
  want_quiet_skip(false);
  snapshot_images = images;
  camera_calibrations = {};
  calibration_folder = target;
  quick_snapshot_taken = true;
  return {{"empty_confirmation", "USER"},
          {"height", height},
          {"references", references},
          {"status", "CALIBRATION_FROZEN"},
          {"width", width}};
}

json Runtime::calibration_snapshot(const std::string& folder) {
  quick_snapshot_taken = false;
  manual_camera = -1;
  if (!running || !setup_only) fail("WAIT_FOR_THREE_QUIET_CAMERA_FRAMES");
  const json mismatch = camera_format_json();
  if (!mismatch.is_null()) {
    fail(fmt::format("Kamera {} liefert {} x {} {} statt des ausgewählten MJPG-Modus. Unter Kameras einen "
                     "gemeldeten MJPG-Modus wählen und Vorschau prüfen.",
                     mismatch["camera"].get<int>(), mismatch["width"].get<int>(), mismatch["height"].get<int>(),
                     mismatch["codec"].get<std::string>()));
  }
  if (strict_quiet_frames < 3 && relaxed_quiet_frames < 8) fail(quiet_wait_text());
  const double now = clock();
  for (double t : capture_times) {
    if (!(t > 0.0) || now - t > stale_limit()) fail("STALE_CALIBRATION_FRAME");
  }
  std::array<cv::Mat, 3> images;
  if (!copy_current_frames(*this, images)) fail("CALIBRATION_FRAME_EVICTED");
  const std::string target = fresh_snapshot_folder(folder);
  const json references = write_snapshot_files(target, images);
  snapshot_images = images;
  camera_calibrations = {};
  calibration_folder = target;
  return {{"height", height}, {"references", references}, {"status", "CALIBRATION_FROZEN"}, {"width", width}};
}

}  // namespace orv::runtime
