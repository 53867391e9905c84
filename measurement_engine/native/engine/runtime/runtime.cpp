/*
 * Holds the timing rules, the frame history and the bridge to the classic session, plus JSON
 * documents built from configuration and motion state. Full pictures may be missing from a taken
 * triplet and are completed when a step needs them, on the camera workers if several are missing.
 * A stable triplet can wait in the runtime until call_classic hands it in ahead of a command that
 * may depend on it. The measured frame rate feeds the limits on frame age and spread and the
 * interval sent to the session.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "classic/session_router.h"
#include "classic/worker_pool.h"
#include "common/clock.h"
#include "common/json_out.h"
#include "common/start_codes.h"

namespace orv::runtime {

double now_seconds() { return classic::monotonic_ms() / 1000.0; }

double check_detection_scale(double value) {
  if (!std::isfinite(value) || value <= 0.0) throw std::runtime_error(start_code::kInvalidDetectionScale);
  return value;
}

// ---- frame history ----

bool FrameHistory::push(const reports::MotionSample& triplet) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [lo, hi] = std::minmax_element(triplet.capture_times.begin(), triplet.capture_times.end());
  // Negated so that a NaN difference is refused too. Times of 5.00, 5.03 and 5.05 s pass with a
  // spread of 0.05; with 5.08 as the last one the triplet is refused.
  if (!(*hi - *lo <= kTolerance)) return false;
  reports::MotionSample entry;
  entry.capture_times = triplet.capture_times;
  entry.sequences = triplet.sequences;
  for (std::size_t c = 0; c < 3; ++c) {
    const cv::Mat& image = triplet.images[c];
    if (!std::isfinite(triplet.capture_times[c]) || triplet.sequences[c] < 0 || image.empty()) return false;
    // Each camera has to move on in both time and number since the newest entry, so a repeated or
    // late frame from one camera refuses the whole triplet. The new entry is still local here, so
    // a refusal leaves the history as it was.
    if (!entries_.empty() && (entries_.back().capture_times[c] >= triplet.capture_times[c] ||
                              entries_.back().sequences[c] >= triplet.sequences[c])) {
      return false;
    }
    if (image.type() != CV_8UC3) return false;
    if (image.cols <= kMaxWidth) {
      entry.images[c] = image.clone();
    } else {
      // Scales the height with the width: 1280x720 becomes 640x360. The floor of one row keeps a
      // very flat picture from asking resize for height 0.
      const int rows = static_cast<int>(std::lround(image.rows * static_cast<double>(kMaxWidth) / image.cols));
      cv::resize(image, entry.images[c], cv::Size(kMaxWidth, std::max(rows, 1)), 0, 0, cv::INTER_AREA);
    }
  }
  const std::uint64_t size = reports::pixel_bytes(entry);
  // Let in, a triplet larger than the whole budget would make the loop below evict everything,
  // itself included, and then read an empty deque.
  if (size > kBudgetBytes) return false;
  bytes_ += size;
  entries_.push_back(std::move(entry));
  const auto span = [this] {
    const auto& newest = entries_.back().capture_times;
    const auto& oldest = entries_.front().capture_times;
    return *std::max_element(newest.begin(), newest.end()) - *std::min_element(oldest.begin(), oldest.end());
  };
  // Drops the oldest entries until all three bounds hold. The newest one alone meets them (its
  // size was checked and its own spread is at most 0.06 s), so the loop ends before the deque is
  // empty and front() stays valid.
  while (entries_.size() > kMaxEntries || bytes_ > kBudgetBytes || span() > kMaxSpanSeconds) {
    bytes_ -= reports::pixel_bytes(entries_.front());
    entries_.pop_front();
  }
  return true;
}

void FrameHistory::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  entries_.clear();
  bytes_ = 0;
}

std::size_t FrameHistory::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::uint64_t FrameHistory::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

// ---- runtime ----

Runtime::Runtime() : open_cameras(open_cameras_parallel) {}

// An exception leaving a destructor would end the process, so a failing stop is dropped.
Runtime::~Runtime() {
  try {
    stop_capture();
  } catch (...) {
  }
}

// Two and a half frame intervals, but at least 0.5 s: 30 fps gives 0.5, 2 fps gives 1.25. Rates
// below 1 fps and NaN count as 1, which caps the limit at 2.5 s.
double Runtime::stale_limit() const {
  double fps_now = measured_fps.load();
  if (std::isnan(fps_now)) fps_now = 1.0;
  return std::max(0.5, 2.5 / std::max(1.0, fps_now));
}

double Runtime::triplet_spread_limit() const {
  double fps_now = measured_fps.load();
  if (std::isnan(fps_now)) fps_now = 1.0;
  const double interval = 1.0 / std::max(fps_now, 1.0);
  if (!std::isfinite(interval) || interval <= 0.0 || interval > 1.0) {
    throw std::runtime_error("INVALID_FRAME_INTERVAL");
  }
  // One and a half intervals, held within 0.12 to 0.375 s: 30 fps gives 0.05 and is raised to
  // 0.12, 10 fps gives 0.15, 2 fps gives 0.75 and is cut to 0.375.
  return std::min(std::max(1.5 * interval, 0.12), 0.375);
}

void Runtime::reset_frame_rate_estimate() {
  fps_low_count = {};
  fps_last_number = {-1, -1, -1};
  fps_last_time = {-1.0, -1.0, -1.0};
  fps_estimate = {static_cast<double>(fps), static_cast<double>(fps), static_cast<double>(fps)};
  measured_fps.store(static_cast<double>(fps));
}

int Runtime::stable_frames() const {
  if (config.is_object()) {
    const auto it = config.find("stable_frames");
    if (it != config.end() && it->is_number_integer() && it->get<std::int64_t>() > 0) {
      // Capped before the narrowing cast so that a huge configured value cannot wrap; zero,
      // negative and non-integer values take the default of 3.
      return static_cast<int>(std::min<std::int64_t>(it->get<std::int64_t>(), 1000000));
    }
  }
  return 3;
}

std::string Runtime::recognition_backend() const {
  if (config.is_object()) {
    const auto it = config.find("recognition_backend");
    if (it != config.end() && it->is_string()) return it->get<std::string>();
  }
  return "classic_054156";
}

bool Runtime::classic_mode() const { return recognition_backend() == "classic_054156" && !setup_only; }

json Runtime::call_classic(const std::string& name, const std::vector<cv::Mat>& images, json extra,
                          const std::vector<cv::Mat>* motion_images) {
  if (!session) throw std::runtime_error(start_code::kNoClassicSession);
  // The session sees every stable triplet before any other step that may depend on it.
  if (stable_pending && name != "classic_motion" && name != "classic_stable") hand_in_stable();
  extra["command"] = name;
  extra["images"] = json::array();
  extra["frame_interval"] = 1.0 / std::max(measured_fps.load(), 1.0);
  extra["recognition_backend"] = recognition_backend();
  for (const cv::Mat& image : images) {
    extra["images"].push_back(
        {{"pointer", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(image.data))},
         {"width", image.cols},
         {"height", image.rows},
         {"length", static_cast<std::uint64_t>(image.total() * image.elemSize())}});
  }
  // In-process, the command and the reply stay documents. The session may keep these images by
  // reference: the runtime's frames are the slots' published ones and its other images are
  // never written once handed over.
  json reply = classic::handle_session_command(*session, extra, images, motion_images);
  // The whole reply becomes the exception text, so details next to "error" reach the host too, as
  // JSON text inside the router's error string.
  if (reply.is_object() && reply.contains("error")) throw std::runtime_error(orv::json::write_compact(reply));
  return reply;
}

bool Runtime::complete_triplet(std::array<capture::TakenFrame, 3>& frames) {
  std::array<bool, 3> done{};
  const auto complete = [&frames, &done](int camera) {
    done[static_cast<std::size_t>(camera)] = capture::complete_frame(camera, frames[static_cast<std::size_t>(camera)]);
  };
  int missing = 0;
  for (const capture::TakenFrame& frame : frames) missing += frame.image.empty() ? 1 : 0;
  if (missing > 1) {
    each_camera(complete);  // each camera's picture on its own worker, as the detection runs them
  } else {
    for (int c = 0; c < 3; ++c) complete(c);
  }
  return done[0] && done[1] && done[2];
}

void Runtime::each_camera(const std::function<void(int camera)>& task) {
  try {
    classic::camera_worker_pool()->run(task);
    return;
  } catch (const std::exception&) {
  }
  // Reached when the pool cannot be had or its run throws. All three tasks then start from the
  // beginning, so a task has to bear being run again for a camera already done.
  for (int c = 0; c < 3; ++c) task(c);
}

bool Runtime::complete_full_frames() {
  bool missing = false;
  for (const cv::Mat& frame : full_frames) missing = missing || frame.empty();
  if (!missing) return true;
  if (!complete_triplet(taken_frames)) return false;
  // All three are replaced, including those already there, so the pictures come from one triplet.
  for (std::size_t c = 0; c < 3; ++c) full_frames[c] = taken_frames[c].image;
  return true;
}

void Runtime::hand_in_stable() {
  // Cleared before anything can fail, so a triplet is offered once and a failing one is not tried
  // again with each later command.
  stable_pending = false;
  std::array<capture::TakenFrame, 3> frames = std::move(stable_triplet);
  stable_triplet = {};
  if (!complete_triplet(frames)) return;  // a stable triplet the engine never saw
  call_classic("classic_stable", {frames[0].image, frames[1].image, frames[2].image});
}

void Runtime::want_full_frames(bool wanted) {
  if (wanted == full_frames_wanted) return;
  full_frames_wanted = wanted;
  for (int c = 0; c < 3; ++c) {
    if (camera_opened[static_cast<std::size_t>(c)]) capture::set_full_frames_wanted(c, wanted);
  }
}

void Runtime::want_quiet_skip(bool wanted) {
  if (wanted == quiet_skip_wanted) return;
  quiet_skip_wanted = wanted;
  for (int c = 0; c < 3; ++c) {
    if (camera_opened[static_cast<std::size_t>(c)]) capture::set_quiet_skip(c, wanted);
  }
}

// ---- documents shared by several commands ----

json motion_state_json(const MotionState& state, int darts) {
  json cameras = json::array();
  for (std::size_t c = 0; c < 3; ++c) {
    const MotionState::Camera& m = state.cameras[c];
    const json scaling = {{"basis", "PROJECTED_BOARD_HEIGHT_IN_SOURCE_IMAGE"},
                          {"source_board_height_px", m.board_height_px},
                          {"reference_height_px", 400},
                          {"linear_factor", m.board_height_px / 400.0},
                          {"motion_size", {m.motion_size.width, m.motion_size.height}},
                          {"min_board_pixels", m.min_board_pixels},
                          {"min_hand_background_pixels", m.min_hand_background_pixels},
                          {"additional_rules", "CONNECTED_CROSSING_OR_BROAD_BOARD_OCCLUSION"}};
    const json motion = {{"board_pixels", m.board_pixels},
                         {"background_pixels", m.background_pixels},
                         {"connected_hand_pixels", m.connected_hand_pixels},
                         {"hand", m.hand},
                         {"quiet", m.quiet},
                         {"scaling", scaling}};
    cameras.push_back({{"camID", static_cast<int>(c)},
                       {"sequence", m.sequence},
                       {"time", m.time},
                       {"handFrames", m.frames[0]},
                       {"dartFrames", m.frames[1]},
                       {"stableFrames", m.frames[2]},
                       {"takeoutFrames", m.frames[3]},
                       {"handFramesReached", m.reached[0]},
                       {"dartFramesReached", m.reached[1]},
                       {"stableFramesReached", m.reached[2]},
                       {"takeoutFramesReached", m.reached[3]},
                       {"motion", motion}});
  }
  const auto& n = state.camera_counts;
  // isWaiting turns false once count 0, 3 or 4 covers at least two cameras; the counts start at
  // zero, so a fresh state is waiting.
  return {{"camState", cameras},
          {"class", state.state},
          {"darts", darts},
          {"confirmedHandCameras", n[1]},
          {"stableCameras", n[3]},
          {"dartCameras", n[4]},
          {"isWaiting", !(n[0] > 1 || n[3] > 1 || n[4] > 1)}};
}

int capture_adapter_override() {
  const char* value = std::getenv("ORV_COMPARE_CAMERA_ADAPTER");
  if (value == nullptr) return 1400;
  const std::size_t length = strnlen(value, 40);
  // A value of 40 or more characters gives length 40 and does not reach strcmp. The comparison is
  // case-sensitive, so "DirectShow" gives 1400.
  if (length >= 1 && length <= 39 && std::strcmp(value, "directshow") == 0) return 700;
  return 1400;
}

namespace {

json value_or_null(const json& config, const char* key) {
  if (!config.is_object()) return nullptr;
  const auto it = config.find(key);
  return it == config.end() ? json(nullptr) : *it;
}

}  // namespace

// Picks a fixed set of keys and writes a missing one as null, so two configurations that differ in
// other settings, or in absent against null, give equal signatures.
json config_signature(const json& config) {
  json out = json::object();
  for (const char* key : {"width", "height", "fps", "devices", "camera_rotations", "fourcc", "backend",
                          "references", "reference_sha256", "calibrations", "camera_models",
                          "lens_pipeline", "ring_radii", "miss_radius_mm", "board_radius_mm"}) {
    out[key] = value_or_null(config, key);
  }
  return out;
}

// Unlike the signature, this fills in defaults for rotations, fourcc and backend when they are
// absent or null; width, height, fps and devices stay null. A fourcc that is not a string makes
// get throw.
json capture_config_json(const json& config) {
  json out = json::object();
  for (const char* key : {"width", "height", "fps", "devices"}) out[key] = value_or_null(config, key);
  const json rotations = value_or_null(config, "camera_rotations");
  out["camera_rotations"] = rotations.is_null() ? json::array({0, 0, 0}) : rotations;
  const json fourcc = value_or_null(config, "fourcc");
  out["fourcc"] = fourcc.is_null() ? json("MJPG") : json(fourcc.get<std::string>());
  const json backend = value_or_null(config, "backend");
  out["backend"] = backend.is_null() ? json(700) : json(backend.get<int>());
  return out;
}

json fixed_scope_json() {
  return {{"ignore_surround", false},
          {"radius", 225.0},
          {"scope_source", "LEGACY_FIXED_SEARCH_AREA"},
          {"scoring_scope", "BOUNDED_SURROUND"},
          {"surround_enabled", true}};
}

}  // namespace orv::runtime
