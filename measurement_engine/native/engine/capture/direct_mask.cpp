/*
 * Runs both images through a chain of whole-image steps, then filters the surviving pixels by
 * region size. The overload without the flag passes in the process-wide switch, which a
 * function-local static caches at its first use. The caller's images are only wrapped, not copied,
 * so they must stay valid during the call. OpenCV exceptions end in the catch-all and become
 * return value 1.
 */
#include "capture/direct_mask.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orv::capture {
namespace {

// A pixel must exceed the level to count as changed: at level 16 a difference of 16 is dropped and
// 17 is kept.
constexpr double kFixedLevel = 16;
constexpr double kAdaptiveMin = 16;
constexpr double kAdaptiveMax = 40;
constexpr int kBorder = 8;
constexpr int kMinRegionPixels = 24;

// Reads the switch while the library loads, so later changes of the environment do not count.
[[maybe_unused]] const bool kAdaptiveReadAtLoad = adaptive_threshold_enabled();

}  // namespace

bool adaptive_threshold_from_value(const char* value) {
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool adaptive_threshold_enabled() {
  static const bool enabled = adaptive_threshold_from_value(std::getenv("ORV_ADAPTIVE_THRESHOLD"));
  return enabled;
}

int direct_mask(const std::uint8_t* gray_a, const std::uint8_t* gray_b, std::uint8_t* mask_out,
                int width, int height, int step_a, int step_b) {
  return direct_mask(gray_a, gray_b, mask_out, width, height, step_a, step_b,
                     adaptive_threshold_enabled());
}

int direct_mask(const std::uint8_t* gray_a, const std::uint8_t* gray_b, std::uint8_t* mask_out,
                int width, int height, int step_a, int step_b, bool adaptive) {
  if (gray_a == nullptr || gray_b == nullptr || mask_out == nullptr) return 1;
  if (width <= 0 || height <= 0 || step_a < width || step_b < width) return 1;
  try {
    const cv::Mat a(height, width, CV_8UC1, const_cast<std::uint8_t*>(gray_a),
                    static_cast<std::size_t>(step_a));
    const cv::Mat b(height, width, CV_8UC1, const_cast<std::uint8_t*>(gray_b),
                    static_cast<std::size_t>(step_b));
    cv::Mat raw_diff;
    cv::absdiff(a, b, raw_diff);
    cv::Mat diff;
    cv::medianBlur(raw_diff, diff, 5);

    double level = kFixedLevel;
    if (adaptive) {
      cv::Mat unused;
      // Only the computed threshold is wanted here, the binary image is discarded. The clamp turns
      // a result of 9 into 16 and one of 60 into 40.
      const double triangle = cv::threshold(diff, unused, 0, 255, cv::THRESH_BINARY | cv::THRESH_TRIANGLE);
      level = std::clamp(triangle, kAdaptiveMin, kAdaptiveMax);
    }
    cv::Mat changed;
    cv::threshold(diff, changed, level, 255, cv::THRESH_BINARY);

    // The min keeps the ranges inside small images. With a width or height of 16 or less the two
    // bands cover everything, so the mask comes out empty.
    const int border_rows = std::min(kBorder, height);
    const int border_cols = std::min(kBorder, width);
    changed.rowRange(0, border_rows).setTo(0);
    changed.rowRange(height - border_rows, height).setTo(0);
    changed.colRange(0, border_cols).setTo(0);
    changed.colRange(width - border_cols, width).setTo(0);

    std::memset(mask_out, 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Fewer changed pixels in total than one region needs cannot form a kept region, so the zeroed
    // mask is already the answer.
    if (cv::countNonZero(changed) < kMinRegionPixels) return 0;

    // Label only inside the bounding box of the changed pixels.
    const cv::Rect box = cv::boundingRect(changed);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(changed(box), labels, stats, centroids, 8, CV_32S);
    std::vector<std::uint8_t> keep(static_cast<std::size_t>(std::max(count, 0)), 0);
    for (int label = 1; label < count; ++label) {
      // Label 0 is the background; the loop starts at 1, so its entry stays 0.
      keep[label] = stats.at<int>(label, cv::CC_STAT_AREA) >= kMinRegionPixels ? 255 : 0;
    }
    for (int y = 0; y < box.height; ++y) {
      const int* label_row = labels.ptr<int>(y);
      // Labels are relative to the box, hence the shift by box.y rows and box.x columns.
      std::uint8_t* out = mask_out + static_cast<std::size_t>(box.y + y) * width + box.x;
      for (int x = 0; x < box.width; ++x) out[x] = keep[static_cast<std::size_t>(label_row[x])];
    }
    return 0;
  } catch (...) {
    return 1;
  }
}

}  // namespace orv::capture
