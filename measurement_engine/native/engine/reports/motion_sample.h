// MotionSample: one moment of the motion that led to an event, a triplet of the three cameras'
// reduced, rectified frames. A plain value: whoever holds it owns its fields; the images are
// reference-counted, so a holder that keeps one beyond the moment deep-copies it first.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>

namespace orv::reports {

struct MotionSample {
  std::array<double, 3> capture_times{};    // monotonic seconds, per camera
  std::array<std::int32_t, 3> sequences{};  // frame numbers
  std::array<cv::Mat, 3> images;            // BGR, image space "RECTIFIED_REDUCED_CAPTURE"
  bool hand_seen = false;
  bool hand_confirmed = false;
};

// Pixel bytes of an image (elements times element size) and of a sample's three images.
inline std::uint64_t pixel_bytes(const cv::Mat& image) {
  return static_cast<std::uint64_t>(image.total()) * image.elemSize();
}
inline std::uint64_t pixel_bytes(const MotionSample& sample) {
  std::uint64_t sum = 0;
  for (const cv::Mat& m : sample.images) sum += pixel_bytes(m);
  return sum;
}

}  // namespace orv::reports
