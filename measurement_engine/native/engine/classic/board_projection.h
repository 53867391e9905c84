// Board geometry and image comparison for the detection engine: where the board lies in a
// camera image (projected circles, board height, board mask), which pixels changed between two
// images, and a camera's thresholds after its noise. A calibration is the camera's row-major
// board-to-image homography (board millimetres to image pixels).
//
// Every function may run on several threads at once. The board height and the board mask are
// memoised in caches private to the calling thread (first in, first out, 12 entries each);
// failures are std::runtime_error carrying the code as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "classic/engine_types.h"
#include "classic/parameters.h"
#include "common/matrix_json.h"

namespace orv::classic {

using Calibration = orv::runtime::Matrix33;

// Pixels to clear at each side of a mask: rows at the top and bottom, columns left and right.
struct BorderCut {
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t left = 0;
};

// A small memo searched oldest first by exact equality (so a key holding NaN never matches).
// A hit does not reorder; inserting into a full cache drops the oldest entry. Not thread-safe:
// each thread keeps its own.
template <class Key, class Value, std::size_t Capacity = 12>
class FifoCache {
 public:
  const Value* find(const Key& key) const {
    for (const auto& entry : entries_) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }
  void insert(Key key, Value value) {
    if (entries_.size() >= Capacity) entries_.pop_front();
    entries_.emplace_back(std::move(key), std::move(value));
  }
  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<std::pair<Key, Value>> entries_;
};

// 360 image points of the board circle of the given radius, one per degree from the +x axis,
// each coordinate truncated toward zero. Throws "Projection at infinity" when a point's
// homogeneous weight is below 1e-10 or not finite, or its image coordinate is not a finite
// 32-bit value.
std::vector<cv::Point> project_board_circle(const Calibration& calibration, double radius_mm);

// Height of the integer bounding rectangle of the projected 170 mm circle (largest minus
// smallest row plus one). Cached per thread.
double board_height_px(const Calibration& calibration);

// 255 inside the ellipse fitted to the projected 225 mm circle, 0 outside; a mask the caller
// owns. Cached per thread by size and calibration.
cv::Mat board_mask(cv::Size size, const Calibration& calibration);

// Bounds of the nonzero pixels of a one-channel mask: width and height are largest minus
// smallest coordinate (not plus one), at least 1; (0, 0, 1, 1) for an empty mask.
cv::Rect2d mask_bounds(const cv::Mat& mask);

// Carries a rectangle from a source image size into a target size, widened by a margin of a
// twentieth of the target height (twice that at the bottom) and clamped to the target. Throws
// "CLASSIC_ROI_SIZE_CONTRACT" when a size is below 1.
cv::Rect scale_roi_to_image(const cv::Rect2d& roi, cv::Size source, cv::Size target);

// Changed pixels of two images of the same size and 8-bit type: absolute difference (gray for
// colour), border cut, median of the given kernel, above 16 set to 255. A positive area factor
// then clears every contour (of any nesting) whose area is below scale * factor, scale being
// the calibration's board height over 400. Throws "CLASSIC_IMAGE_CONTRACT" for mismatched or
// non-8-bit images; the area step may throw "Projection at infinity" or
// "INVALID_LEGACY_054156_PARAMETERS".
cv::Mat change_mask(const cv::Mat& a, const cv::Mat& b, const Calibration& calibration,
                    std::int32_t median_kernel, double min_area_factor, const BorderCut& cut);

// change_mask with median 3, no area step and no border cut.
cv::Mat plain_change_mask(const cv::Mat& a, const cv::Mat& b, const Calibration& calibration);

// Zeroes the outer rows and columns of the cut in place; counts are clamped to the image.
void clear_borders(cv::Mat& mask, const BorderCut& cut);

// A new image: 255 where the value is strictly above the threshold, else 0.
cv::Mat binary_threshold(const cv::Mat& image, double threshold);

// The border cut of the motion masks: 5 rows at the top and bottom.
BorderCut motion_border_cut();

// Thresholds of a camera from its calibration's board height (nominal 1280 x 720, 30 fps,
// cap 3: only the scale matters) and its noise record.
EffectiveThresholds camera_effective_thresholds(const CameraNoise& noise,
                                                const Calibration& calibration);

}  // namespace orv::classic
