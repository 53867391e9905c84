/*
 * Decides from a camera's first frames when its picture has settled. Leading black frames are
 * passed over, then the colour histograms of successive frames are compared until two agree or a
 * limit is reached. The worker takes each frame out of the slot under the mutex, checks it
 * unlocked and publishes the figures under the mutex again. It ends on readiness, a stop request
 * or an error.
 */
#include "capture/startup_check.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/clock.h"
#include "common/setup.h"
#include "common/start_codes.h"
#include "common/thread_name.h"

namespace orv::capture {

// Takes no lock, and the worker uses these stats outside the slot's mutex, so this must not run
// during a check.
void reset_slot_stats(SlotStats& stats) {
  stats.black_reads = 0;
  stats.histogram_reads = 0;
  stats.first_histogram_taken = false;
  stats.ready = false;
  stats.colour_limit_reached = false;
  stats.histograms[0].release_storage();
  stats.histograms[1].release_storage();
  stats.correlation = -1.0;
}

// The result is a number of frames, cut to a whole one: 29.97 gives 29, 5 gives 15 and 120 gives
// 60.
int startup_window(double requested_fps) {
  const double clamped = std::clamp(requested_fps, 15.0, 60.0);
  return static_cast<int>(clamped);
}

// `window` limits black frames and comparisons separately. With 30, the 30th black frame is
// accepted as the first histogram and 30 comparisons may follow, so the 60th frame is the latest
// to end the check.
bool startup_histogram_check(SlotStats& stats, const cv::Mat& frame, int window) {
  if (stats.ready) return true;
  if (!stats.first_histogram_taken) {
    const cv::Scalar sums = cv::sum(frame);
    if (sums[0] == 0 && sums[1] == 0 && sums[2] == 0) {
      ++stats.black_reads;
      if (stats.black_reads < window) return false;
    }
  }
  orv::classic::StartupHistogram& a = stats.histograms[0];
  orv::classic::StartupHistogram& b = stats.histograms[1];
  // The new histogram goes into `b`; the swap then makes it the reference, so each frame is
  // compared with its predecessor and not with the first one.
  const bool complete = b.build(frame, true);
  if (!stats.first_histogram_taken) {
    stats.first_histogram_taken = true;
    std::swap(a, b);
    if (complete) return false;
    stats.colour_limit_reached = true;
    stats.ready = true;
  } else {
    const double r = orv::classic::StartupHistogram::correlation(a, b);
    stats.correlation = r;
    ++stats.histogram_reads;
    stats.colour_limit_reached = !complete;
    // A correlation that is not a number fails the first test, leaving the read limit to end the
    // check.
    stats.ready = static_cast<float>(r) > 0.99f || stats.histogram_reads >= window || !complete;
    std::swap(a, b);
  }
  if (stats.ready) {
    a.release_storage();
    b.release_storage();
  }
  return stats.ready;
}

namespace {

void fail_check(CameraSlot& slot, const char* what) {
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.error = std::string(runtime::start_code::kStartupCheckFailed) + ": " + what;
    slot.running = false;
    slot.stop_requested = true;
  }
  slot.frame_signal.notify_all();
}

}  // namespace

void startup_check_worker(CameraSlot& slot) {
  orv::runtime::set_thread_name("orv-kamerastart");
  try {
    orv::runtime::ensure_single_threaded_opencv();  // may fail when memory is exhausted
  } catch (const std::exception& e) {
    fail_check(slot, e.what());
    return;
  }
  for (;;) {
    cv::Mat frame;
    int window;
    {
      std::unique_lock<std::mutex> lock(slot.mutex);
      slot.frame_signal.wait(lock, [&slot] {
        return slot.stop_requested || slot.startup_stop_requested || !slot.error.empty() ||
               !slot.startup_frame.empty();
      });
      if (slot.stop_requested || slot.startup_stop_requested || !slot.error.empty()) return;
      frame = std::move(slot.startup_frame);
      // The slot must be empty here, or the wait would return at once without a new frame.
      slot.startup_frame.release();
      window = startup_window(slot.requested_fps);
    }
    const double started = orv::classic::monotonic_ms();
    bool ready;
    try {
      ready = startup_histogram_check(slot.startup, frame, window);
    } catch (const std::exception& e) {
      fail_check(slot, e.what());
      return;
    }
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      // A stop may have come while the check ran unlocked; its result is then dropped.
      if (slot.stop_requested || slot.startup_stop_requested) return;
      slot.startup_histogram_ms += orv::classic::monotonic_ms() - started;
      slot.classic_startup_ready = ready;
      slot.classic_black_reads = slot.startup.black_reads;
      slot.classic_histogram_reads = slot.startup.histogram_reads;
      slot.classic_histogram_correlation = slot.startup.correlation;
      const auto& h = slot.startup.histograms;
      slot.startup_histogram_bytes = 8 * static_cast<std::uint64_t>(h[0].table_size() + h[1].table_size()) +
                                     4 * static_cast<std::uint64_t>(h[0].used_capacity() + h[1].used_capacity());
      // A frame stored during the last check would find no taker, and keeping it would hold its
      // buffer back from reuse.
      if (ready) slot.startup_frame.release();
    }
    slot.frame_signal.notify_all();
    if (ready) return;
  }
}

}  // namespace orv::capture
