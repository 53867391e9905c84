// The pacing of one frame source's pictures, on the cameras' capture clock (seconds). The frame
// interval is 1/fps, stretched so that rendering and encoding fill at most a quarter of the
// worker's time over all active sources, and at most 2 s. Pictures fall on a grid: the next one is
// due one interval after the previous one was due, and a frame up to a quarter interval before
// that counts, so the rate asked for is kept even when it is no whole fraction of the camera's
// (20 fps from a 30-fps camera sends two of every three frames, not every second one). After a
// stall of more than an interval the grid starts again from the frame sent. Plain values; the
// worker thread owns them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orv::rtc {

// min(max(1/fps, active x encode_ms / 250 ms), 2 s), in seconds.
inline double frame_interval(std::uint32_t fps, std::size_t active_sources, double encode_ms) {
  const double base = 1.0 / std::max<std::uint32_t>(fps, 1);
  return std::min(std::max(base, static_cast<double>(active_sources) * encode_ms / 250.0), 2.0);
}

// The duration of a sample: the capture-time difference to the session's last frame, 1/120 s to
// 2 s, or 1/fps for a session's first sample (last frame time 0).
inline double sample_seconds(double captured, double last_frame_time, std::uint32_t fps) {
  if (last_frame_time <= 0.0) return 1.0 / std::max<std::uint32_t>(fps, 1);
  return std::clamp(captured - last_frame_time, 1.0 / 120.0, 2.0);
}

class SourcePacing {
 public:
  // True when a frame captured at `captured` falls on the grid.
  bool due(double captured, double interval) const { return !next_ || captured >= *next_ - interval / 4.0; }
  // A frame that was due has been encoded: the grid moves on by one interval.
  void advance(double captured, double interval) {
    next_ = !next_ || captured - *next_ > interval ? captured + interval : *next_ + interval;
  }
  std::optional<double> next_due() const { return next_; }

 private:
  std::optional<double> next_;
};

}  // namespace orv::rtc
