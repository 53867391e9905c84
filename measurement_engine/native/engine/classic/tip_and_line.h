// Tip and line of a dart in one camera: the second stage of detect_dart_in_camera. The tip is
// the lowest point of the dart's pixels, taken to the board through the inverse calibration and
// scored; the dart's line is the strongest Hough line of the pixels' skeleton, taken to board
// millimetres, with the tip's distance from it as the camera's vote error.
//
// Pure functions; any thread may call them. Each call writes only the result it is given.
// "Projection at infinity" is thrown as std::runtime_error when the tip or a line end point
// has no finite board position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <utility>

#include "classic/board_projection.h"
#include "classic/camera_detection.h"

namespace orv::classic {

// Hough lines beyond this many are counted but not examined.
inline constexpr std::size_t kHoughDiagnosticLimit = 64;

// Fills the result's skeleton_mask, point, line and has_line and the findings of the tip and
// the line from the frame-sized selection mask. `detail` is the rectangle (inside the frame)
// the skeleton and the Hough transform work on; `hough_threshold` their accumulator threshold.
// A stop is written to findings["error"]: "NON_ERODING_SEGMENTATION", "COULD_NOT_FIND_POINT",
// "COULD_NOT_FIND_LINES" (the tip stays, "tip_only" true) or "INVALID_LINE".
void locate_tip_and_line(const cv::Mat& selection, cv::Rect detail,
                         const Calibration& calibration, cv::Size frame_size,
                         std::int32_t hough_threshold, CameraResult& result);

// The inverse of a calibration by LU decomposition; the zero matrix when it is singular, so
// that every image_to_board through it throws.
cv::Matx33d inverse_calibration(const Calibration& calibration);

// The board point of an image point through an inverse calibration. Throws "Projection at
// infinity" when the homogeneous weight is not finite or below 1e-10 in magnitude.
cv::Point2d image_to_board(const cv::Matx33d& image_to_board_matrix, cv::Point2d image_point);

// The two ends of the Hough line x cos(theta) + y sin(theta) = rho inside a w x h rectangle,
// the upper one first. When the line does not cross the rectangle's sides in exactly two
// distinct points: its points at rows 0 and h.
std::pair<cv::Point2d, cv::Point2d> clip_line_to_rect(float rho, float theta, double width,
                                                      double height);

}  // namespace orv::classic
