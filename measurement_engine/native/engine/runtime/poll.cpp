// The poll: takes the newest frame of each camera without waiting and decides what to do with
// the triplet.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/camera_slot.h"
#include "capture/health.h"
#include "common/owned_image.h"
#include "runtime/runtime.h"

namespace orv::runtime {

namespace {

// A change between two preview triplets of a camera that counts as something moving in front of
// the board: pixels of its motion picture beyond a few grey levels (a dart makes 70 and more).
constexpr int kSettleChangeLevels = 16;
constexpr int kSettleMotionPixels = 30;

bool is_empty_result(const json& value) {
  return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// Updates the per-camera frame-rate estimate with frame `n` captured at `t`.
void update_frame_rate(Runtime& r, std::size_t c, std::int32_t n, double t) {
  const std::int32_t last = r.fps_last_number[c];
  if (last >= 0 && n - last > 0 && n - last <= 3 && t - r.fps_last_time[c] > 0.0 &&
      t - r.fps_last_time[c] <= 2.0) {
    const double rate = (n - last) / (t - r.fps_last_time[c]);
    if (std::isfinite(rate) && rate >= 1.0 && rate < 240.0) {
      r.fps_low_count[c] = rate < 0.6 * r.fps_estimate[c] ? r.fps_low_count[c] + 1 : 0;
      if (r.fps_low_count[c] == 0 || r.fps_low_count[c] > 2) {
        r.fps_estimate[c] = std::min(0.2 * rate + 0.8 * r.fps_estimate[c], static_cast<double>(r.fps));
      }
    }
  }
  if (n != last) {
    r.fps_last_number[c] = n;
    r.fps_last_time[c] = t;
  }
  r.measured_fps.store(*std::min_element(r.fps_estimate.begin(), r.fps_estimate.end()));
}

}  // namespace

// The application parses these numbers back: written without the process locale.
std::string Runtime::quiet_wait_text() const {
  const double spread_ms = spread * 1000.0;
  const int spread_int = std::isnan(spread_ms) ? 0 : static_cast<int>(std::clamp(spread_ms, -2147483648.0, 2147483647.0));
  return fmt::format("WAIT_FOR_THREE_QUIET_CAMERA_FRAMES spread_ms={} motion_permille={:.1f},{:.1f},{:.1f}", spread_int,
                     motion_fraction[0] * 1000.0, motion_fraction[1] * 1000.0, motion_fraction[2] * 1000.0);
}

std::optional<json> Runtime::take_triplet(bool classic) {
  for (int camera = 0; camera < 3; ++camera) {
    const auto c = static_cast<std::size_t>(camera);
    std::int32_t number = 0;
    double time = 0.0;
    int code = 0;
    std::int32_t counter_a = 0, counter_b = 0;
    if (classic) {
      // The motion image now; the full picture only when a step needs it.
      capture::TakenFrame taken;
      code = capture::take_frame(camera, frame_numbers[c], &taken);
      if (code == 1) {
        number = taken.number;
        time = taken.time_seconds;
        const cv::Mat& motion = taken.motion;
        // A frame that came as a packet has exactly four times its motion image's size.
        const bool full_fits = taken.image.empty()
                                   ? motion.cols * 4 == width && motion.rows * 4 == height
                                   : taken.image.cols == width && taken.image.rows == height;
        if (!full_fits || motion.cols != width / 4 || motion.rows != height / 4) {
          startup_pending = false;
          last_result["status"] = "CAPTURE_ERROR";
          last_result["reason"] = "FRAME_SIZE_MISMATCH";
          last_result["camera"] = camera;
          last_result["code"] = -2;
          return last_result;
        }
        reduced_frames[c] = motion;
        full_frames[c] = taken.image;
        taken_frames[c] = std::move(taken);
      }
    } else {
      // Preview frames are copied into buffers of the runtime's own: after a classic poll (a
      // quick snapshot switches to set-up) these images are the slots' published ones.
      cv::Mat& reduced = reduced_frames[c];
      cv::Mat& mask = motion_masks[c];
      detach(reduced, height / 4, width / 4, CV_8UC3);
      detach(mask, height / 4, width / 4, CV_8UC1);
      double read_ms = 0.0;
      code = capture::wait_frame_stats(camera, 0, reduced.data, reduced.total() * 3, mask.data, mask.total(),
                                       &number, &read_ms, &counter_a, &counter_b);
      if (code == 1) time = capture::received_time(camera, number);
    }
    if (code == 1) {
      frame_numbers[c] = number;
      capture_times[c] = time;
      motion_pixels[c] = classic ? 0 : counter_a;
      update_frame_rate(*this, c, number, time);
    } else if (code == -3 || code == -4) {
      const json health = capture::health_document(camera);
      if (!health.value("running", false) && !health.value("error", std::string()).empty()) {
        return json{{"status", "CAPTURE_ERROR"}, {"reason", "CAMERA_STREAM_STOPPED"}, {"camera", camera}, {"code", code}};
      }
    } else if (code < 0) {
      return json{{"status", "CAPTURE_ERROR"}, {"camera", camera}, {"code", code}};
    }
  }
  return std::nullopt;
}

std::optional<json> Runtime::wait_for_fresh_triplet(bool classic, double now) {
  int newer = 0;
  for (std::size_t c = 0; c < 3; ++c) newer += frame_numbers[c] > previous_frame_numbers[c] ? 1 : 0;
  if (!classic) {
    if (newer < 3) return json{{"status", "WAIT_NEW_FRAMES"}};
  } else {
    if (newer == 0) return json{{"status", "WAIT_NEW_FRAMES"}};
    if (newer < 3) {
      for (std::size_t c = 0; c < 3; ++c) {
        if (frame_numbers[c] <= previous_frame_numbers[c] && capture_times[c] < now - 0.5) {
          return json{{"status", "WAIT_NEW_FRAMES"}};
        }
      }
      // Up to one and a half frame intervals after the last step for the rest of the triplet
      // (while the readers skip frames of a quiet board, its frames come that much less often),
      // and at least half an interval after the newest frame's capture: after a long step the
      // other cameras' frames of that moment are on their way.
      const double period = 1.0 / std::max(1, fps);
      const double interval = (quiet_skip_wanted ? capture::kQuietSkipRun + 1 : 1) * period;
      double newest_new = -1.0;
      for (std::size_t c = 0; c < 3; ++c) {
        if (frame_numbers[c] > previous_frame_numbers[c]) newest_new = std::max(newest_new, capture_times[c]);
      }
      if (now - last_step_time < 1.5 * interval || now - newest_new < 0.5 * period) {
        return json{{"status", "WAIT_NEW_FRAMES"}};
      }
    }
    last_step_time = now;
  }
  return std::nullopt;
}

json Runtime::count_quiet_triplets() {
  bool strict = true, relaxed = true;
  for (std::size_t c = 0; c < 3; ++c) {
    const double pixels = static_cast<double>(reduced_frames[c].total());
    motion_fraction[c] = pixels > 0.0 ? cv::countNonZero(motion_masks[c]) / pixels : 1.0;
    strict = strict && motion_fraction[c] < 0.002;
    relaxed = relaxed && motion_fraction[c] < 0.02;
  }
  strict_quiet_frames = strict ? strict_quiet_frames + 1 : 0;
  relaxed_quiet_frames = relaxed ? relaxed_quiet_frames + 1 : 0;
  const int quiet = strict_quiet_frames <= 2 && relaxed_quiet_frames >= 8 ? 3 : strict_quiet_frames;
  return {{"status", "PREVIEW_ONLY"},
          {"quiet_frames", quiet},
          {"strict_quiet_frames", strict_quiet_frames},
          {"relaxed_quiet_frames", relaxed_quiet_frames},
          {"spread_ms", spread * 1000.0},
          {"motion_fraction", {motion_fraction[0], motion_fraction[1], motion_fraction[2]}},
          {"scoring", false}};
}

json Runtime::poll() {
  fault_phase = "capture";
  in_engine_step = false;
  if (!running) return {{"status", "STOPPED"}};
  if (saved_calibration_editing) return {{"status", "SAVED_CALIBRATION_EDITING"}, {"scoring", false}};
  if (reset_requested_at >= 0.0 && clock() - reset_requested_at > 8.0) {
    reset_requested_at = -1.0;
    return {{"status", "RESET_REFERENCE_FAILED"}, {"reason", "NO_FRESH_CAMERA_FRAMES"}};
  }
  if (!is_empty_result(queued_result)) {
    json taken = std::move(queued_result);
    queued_result = nullptr;
    return {{"status", "DETECTION"}, {"result", std::move(taken)}};
  }
  if (std::optional<json> taken = next_start_result()) return std::move(*taken);

  const double poll_start = clock();
  const bool classic = classic_mode();
  const std::array<capture::TakenFrame, 3> previous_taken = taken_frames;
  if (std::optional<json> failed = take_triplet(classic)) return std::move(*failed);
  const double now = clock();
  const double oldest = *std::min_element(capture_times.begin(), capture_times.end());
  const double newest = *std::max_element(capture_times.begin(), capture_times.end());
  if (!classic) spread = oldest > 0.0 ? newest - oldest : -1.0;
  bool stale = oldest <= 0.0;
  if (!classic && !stale) {
    const double tolerance = setup_only ? std::max(triplet_spread_limit(), 0.4) : triplet_spread_limit();
    stale = now - oldest > std::max(0.5, 2.5 / std::max(measured_fps.load(), 1.0)) || newest - oldest > tolerance;
  }
  if (stale) {
    strict_quiet_frames = 0;
    relaxed_quiet_frames = 0;
    motion_state.reset();
    motion_origin_time = -1.0;
    return {{"status", "STALE_OR_UNSYNCED"}, {"spread_ms", oldest <= 0.0 ? -1.0 : (newest - oldest) * 1000.0}};
  }
  if (reset_requested_at >= 0.0) return reset_reference_from_frames();

  // Fresh frames.
  if (std::optional<json> wait = wait_for_fresh_triplet(classic, now)) return std::move(*wait);
  const std::array<std::int32_t, 3> stepped = previous_frame_numbers;
  previous_frame_numbers = frame_numbers;
  if (resetting) return {{"status", "RESETTING"}};

  if (!setup_only) {
    in_engine_step = classic;
    if (classic) {
      bool done = false;
      json early = step_skipped_frames(now, poll_start, stepped, previous_taken, done);
      if (done) return early;
    }
    return recognition_step(now, poll_start, oldest, newest);
  }

  json quiet = count_quiet_triplets();
  watch_settling();
  return quiet;
}

void Runtime::watch_settling() {
  SettleWatch& w = settle_watch;
  if (!w.active || !session) return;
  bool moving = false;
  for (std::size_t c = 0; c < 3; ++c) {
    const cv::Mat& now = reduced_frames[c];
    cv::Mat& before = w.previous[c];
    if (!before.empty() && before.size() == now.size() && before.type() == now.type()) {
      cv::Mat difference;
      cv::absdiff(before, now, difference);
      cv::cvtColor(difference, difference, cv::COLOR_BGR2GRAY);
      cv::medianBlur(difference, difference, 3);
      moving = moving || cv::countNonZero(difference > kSettleChangeLevels) >= kSettleMotionPixels;
    }
    now.copyTo(before);
  }
  if (moving) {
    w.moved = true;
    w.quiet = 0;
    return;
  }
  if (!w.moved || ++w.quiet < kSettleQuietFrames) return;
  if (settled_boards.size() >= kMaxSettledBoards) {
    w.moved = false;
    settled_left_out = true;
    return;
  }
  SettledBoard board;
  if (!copy_current_frames(*this, board.images)) return;  // the next quiet poll tries again
  w.moved = false;
  board.times = capture_times;
  settled_boards.push_back(std::move(board));
}

}  // namespace orv::runtime
