/*
 * Projects board circles through a calibration and compares camera images pixel by pixel. The
 * projected points feed two results, the board's pixel height and a filled ellipse mask, each kept
 * in a per-thread cache. The height determines the scale used for a camera's thresholds and for
 * the smallest change area change_mask keeps. A projection that fails throws before anything is
 * cached, so the same calibration fails again on its next use.
 */
#include "classic/board_projection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace orv::classic {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDoubleOuterMm = 170.0;
// Homogeneous weights closer to zero than this count as points at infinity.
constexpr double kMinWeight = 1e-10;
constexpr int kNominalWidth = 1280;
constexpr int kNominalHeight = 720;
constexpr int kNominalFps = 30;
constexpr int kNominalStableCap = 3;

// Size is part of the key because one calibration gives a different mask for each image size. The
// defaulted equality compares every element exactly, so the slightest calibration change builds a
// new mask.
struct MaskKey {
  int width = 0;
  int height = 0;
  Calibration calibration{};
  bool operator==(const MaskKey&) const = default;
};

// Values whose truncation toward zero fits in int32 (false for NaN and infinity).
bool truncates_to_int32(double v) { return v > -2147483649.0 && v < 2147483648.0; }

[[noreturn]] void fail(const char* code) { throw std::runtime_error(code); }

// Uses the same nominal arguments as camera_effective_thresholds, so both work from the same scale
// for a given calibration.
double nominal_scale(const Calibration& calibration) {
  return derive_legacy_parameters(board_height_px(calibration), kNominalWidth, kNominalHeight,
                                  kNominalFps, kNominalStableCap)
      .scale;
}

int rounded(double v) { return static_cast<int>(std::lround(v)); }  // halves away from zero

}  // namespace

std::vector<cv::Point> project_board_circle(const Calibration& calibration, double radius_mm) {
  const Calibration& h = calibration;
  std::vector<cv::Point> points;
  points.reserve(360);
  for (int i = 0; i < 360; ++i) {
    const double theta = i * kPi / 180.0;
    const double x = radius_mm * std::cos(theta);
    const double y = radius_mm * std::sin(theta);
    const double px = h[0] * x + h[1] * y + h[2];
    const double py = h[3] * x + h[4] * y + h[5];
    const double w = h[6] * x + h[7] * y + h[8];
    // Must precede the division. The test uses the magnitude, so negative weights pass; an affine
    // calibration with a last row of 0, 0, 1 has weight 1 everywhere.
    if (!std::isfinite(w) || std::abs(w) < kMinWeight) fail("Projection at infinity");
    const double u = px / w;
    const double v = py / w;
    // An image point beyond 32 bits (or NaN from a NaN element) is as good as at infinity, and
    // converting it to int would be undefined.
    if (!truncates_to_int32(u) || !truncates_to_int32(v)) fail("Projection at infinity");
    // The cast truncates toward zero: 10.9 becomes 10 and -0.9 becomes 0.
    points.emplace_back(static_cast<int>(u), static_cast<int>(v));
  }
  return points;
}

double board_height_px(const Calibration& calibration) {
  thread_local FifoCache<Calibration, double> cache;
  if (const double* hit = cache.find(calibration)) return *hit;
  const std::vector<cv::Point> points = project_board_circle(calibration, kDoubleOuterMm);
  const auto [low, high] = std::minmax_element(
      points.begin(), points.end(), [](cv::Point a, cv::Point b) { return a.y < b.y; });
  // Both end rows count: rows 100 to 519 give 420. The subtraction is done in 64 bits because two
  // int32 rows can lie further apart than an int holds.
  const std::int64_t rows = static_cast<std::int64_t>(high->y) - low->y + 1;  // no overflow
  const double height = static_cast<double>(rows);
  cache.insert(calibration, height);
  return height;
}

cv::Mat board_mask(cv::Size size, const Calibration& calibration) {
  thread_local FifoCache<MaskKey, cv::Mat> cache;
  const MaskKey key{size.width, size.height, calibration};
  // Copying a cv::Mat shares its pixels, so the caller gets a clone; otherwise drawing on the
  // returned mask would alter the cached one.
  if (const cv::Mat* hit = cache.find(key)) return hit->clone();
  const std::vector<cv::Point> points =
      project_board_circle(calibration, legacy_profile::kActiveRadius);
  const cv::RotatedRect fit = cv::fitEllipse(points);
  cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
  const cv::Point centre(rounded(fit.center.x), rounded(fit.center.y));
  // fitEllipse returns full axis lengths while cv::ellipse expects half of them. Rounding comes
  // before the integer halving: 451.3 becomes 451, then 225.
  const cv::Size half_axes(rounded(fit.size.width) / 2, rounded(fit.size.height) / 2);
  cv::ellipse(mask, centre, half_axes, fit.angle, 0.0, 360.0, cv::Scalar(255), cv::FILLED,
              cv::LINE_8, 0);
  cache.insert(key, mask);
  return mask.clone();
}

cv::Rect2d mask_bounds(const cv::Mat& mask) {
  // One pass over the mask, without collecting its points (this runs for every camera frame).
  const cv::Rect box = mask.empty() ? cv::Rect() : cv::boundingRect(mask);
  if (box.empty()) return {0.0, 0.0, 1.0, 1.0};
  // Extent is the largest minus the smallest coordinate: columns 10 to 19 give 9. A single pixel
  // would give 0 and is raised to 1.
  return {static_cast<double>(box.x), static_cast<double>(box.y), static_cast<double>(std::max(box.width - 1, 1)),
          static_cast<double>(std::max(box.height - 1, 1))};
}

cv::Rect scale_roi_to_image(const cv::Rect2d& roi, cv::Size source, cv::Size target) {
  if (source.width < 1 || source.height < 1 || target.width < 1 || target.height < 1) {
    fail("CLASSIC_ROI_SIZE_CONTRACT");
  }
  const double tw = target.width;
  const double th = target.height;
  const double sx = tw / source.width;
  const double sy = th / source.height;
  // Both axes use this one margin, taken from the target height. Going from 1280 x 720 to 640 x
  // 360 it is 18, so the rectangle (100, 100, 200, 100) becomes left 32, top 32, right 168, bottom
  // 136, returned as (32, 32, 136, 104).
  const double m = th / 20.0;
  // min before max, so that a NaN lands on 0 rather than in an integer conversion.
  const auto clamp_to = [](double v, double limit) { return std::max(0.0, std::min(v, limit)); };
  const int left = static_cast<int>(clamp_to(sx * roi.x - m, tw));
  const int top = static_cast<int>(clamp_to(sy * roi.y - m, th));
  const int right = static_cast<int>(clamp_to(sx * (roi.x + roi.width) + m, tw));
  const int bottom = static_cast<int>(clamp_to(sy * (roi.y + roi.height) + 2.0 * m, th));
  // A rectangle clamped entirely to one edge, or one with negative width or height, yields an
  // empty size rather than a negative one.
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

cv::Mat change_mask(const cv::Mat& a, const cv::Mat& b, const Calibration& calibration,
                    std::int32_t median_kernel, double min_area_factor, const BorderCut& cut) {
  if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type() || a.depth() != CV_8U) {
    fail("CLASSIC_IMAGE_CONTRACT");
  }
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  // Gray is taken from the difference, not from the inputs, so a colour change that leaves
  // brightness equal still shows up.
  if (diff.channels() > 1) cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
  // Cleared before the peak is measured, so movement confined to the cut border still takes the
  // shortcut below.
  clear_borders(diff, cut);
  // The board's scale before the shortcut: a calibration it cannot serve fails on a still pair too.
  const double min_area = min_area_factor > 0.0 ? nominal_scale(calibration) * min_area_factor : 0.0;
  // No median of differences that are all at or below the threshold rises above it: a still
  // pair needs neither the median nor the contours.
  double peak = 0.0;
  cv::minMaxLoc(diff, nullptr, &peak);
  if (peak <= legacy_profile::kChangeThreshold) return cv::Mat::zeros(diff.size(), CV_8UC1);
  cv::Mat smoothed;
  // OpenCV requires an odd kernel greater than 1. The median removes isolated changed pixels
  // before the threshold can turn them into mask pixels.
  cv::medianBlur(diff, smoothed, median_kernel);
  cv::Mat mask = binary_threshold(smoothed, legacy_profile::kChangeThreshold);
  if (min_area_factor > 0.0) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
      // Contour area is measured through pixel centres, so a solid 5 x 5 block counts as 16. With
      // a scale of 1.05 and a factor of 20 the minimum is 21: that block is cleared, while a 6 x 6
      // block with area 25 stays. The contours were collected beforehand, so drawing into the mask
      // does not disturb the loop.
      if (cv::contourArea(contours[static_cast<std::size_t>(i)], false) < min_area) {
        cv::drawContours(mask, contours, i, cv::Scalar(0), cv::FILLED, cv::LINE_8);
      }
    }
  }
  return mask;
}

cv::Mat plain_change_mask(const cv::Mat& a, const cv::Mat& b, const Calibration& calibration) {
  // With an area factor of 0 the calibration is never projected, so this variant cannot throw
  // "Projection at infinity".
  return change_mask(a, b, calibration, legacy_profile::kMotionMedian, 0.0, BorderCut{});
}

void clear_borders(cv::Mat& mask, const BorderCut& cut) {
  const int rows = mask.rows;
  const int cols = mask.cols;
  // Clamping keeps the ranges below valid: a cut of 5 on a 3-row mask clears all 3 rows, and a
  // negative count clears none. The ranges are views, so setTo writes into the caller's mask.
  const int top = std::clamp(cut.top, 0, rows);
  const int bottom = std::clamp(cut.bottom, 0, rows);
  const int left = std::clamp(cut.left, 0, cols);
  const int right = std::clamp(cut.right, 0, cols);
  if (top > 0) mask.rowRange(0, top).setTo(cv::Scalar::all(0));
  if (bottom > 0) mask.rowRange(rows - bottom, rows).setTo(cv::Scalar::all(0));
  if (left > 0) mask.colRange(0, left).setTo(cv::Scalar::all(0));
  if (right > 0) mask.colRange(cols - right, cols).setTo(cv::Scalar::all(0));
}

cv::Mat binary_threshold(const cv::Mat& image, double threshold) {
  cv::Mat out;
  // The comparison is strict: with a threshold of 16, the value 16 becomes 0 and 17 becomes 255.
  cv::threshold(image, out, threshold, 255.0, cv::THRESH_BINARY);
  return out;
}

// The initialiser follows the field order top, right, bottom, left.
BorderCut motion_border_cut() { return BorderCut{5, 0, 5, 0}; }

EffectiveThresholds camera_effective_thresholds(const CameraNoise& noise,
                                                const Calibration& calibration) {
  return effective_thresholds(
      derive_legacy_parameters(board_height_px(calibration), kNominalWidth, kNominalHeight,
                               kNominalFps, kNominalStableCap),
      noise);
}

}  // namespace orv::classic
