// CameraGeometry: one camera of one image (matrix, distortion, pose in the model frame), the
// board's 100-point wire-crossing model, crossing matching and the iterative camera solve.
// All functions are re-entrant; the crossing model is built once and shared read-only.
#pragma once

#include <opencv2/core.hpp>
#include <utility>
#include <vector>

namespace orv::calibration {

struct CameraGeometry {
  int width = 0;
  int height = 0;
  cv::Mat K;     // 3x3 CV_64F
  cv::Mat dist;  // 1x5 CV_64F
  cv::Mat rvec;  // 3x1 CV_64F, board to camera
  cv::Mat tvec;  // 3x1 CV_64F, mm

  // Copies all four matrices (a plain copy shares them).
  CameraGeometry clone() const;
};

struct CrossingMatch {
  std::vector<int> model;     // model indices, ascending
  std::vector<int> detected;  // the detected crossing matched to each
};

// K = [[f, 0, (w-1)/2], [0, f, (h-1)/2], [0, 0, 1]], no distortion, zero pose.
CameraGeometry initial_camera(int width, int height, double focal);

// Camera centre in board mm: -R^T t. In front of the board when z > 0.
cv::Point3d camera_centre(const CameraGeometry& camera);

std::vector<cv::Point2d> project_board_points(const CameraGeometry& camera,
                                              const std::vector<cv::Point3d>& points);

// Pixels back onto the board plane z = 0 (x, y in mm); non-finite for rays parallel to it.
std::vector<cv::Point2d> image_to_board_points(const CameraGeometry& camera,
                                               const std::vector<cv::Point2d>& pixels);

// The 100 crossings of the radial wires with five rings; index = ring * 20 + wire.
const std::vector<cv::Point3d>& crossing_model();

constexpr double kCrossingRadii[5] = {15.9, 99.0, 107.0, 162.0, 170.0};

CrossingMatch match_crossings(const std::vector<cv::Point2d>& projected,
                              const std::vector<cv::Point2d>& detected, double tolerance);

// (count, rms px) of the match at that tolerance; (0, 1e9) when nothing matches.
std::pair<int, double> match_quality(const CameraGeometry& camera,
                                     const std::vector<cv::Point2d>& detected, double tolerance);

// Alternately matches the crossings and re-fits the camera; bull.x < 0 means no bull.
CameraGeometry solve_camera(CameraGeometry start, const std::vector<cv::Point2d>& detected,
                            cv::Point2d bull, int passes);

}  // namespace orv::calibration
