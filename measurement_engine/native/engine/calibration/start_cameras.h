// Start cameras for the camera solve, from three generators:
// - homography starts from the printed numbers and the bull (at most 3, one per focal length);
// - viewpoint starts from a coarse search over camera positions above the board (the best 8 of
//   7,920 look-at poses);
// - ellipse starts from the outline of the crossings taken as the image of the 170 mm ring (the
//   best 6 of up to 960 poses);
// - consensus starts from the matches of the best solution found from the others.
// Hypotheses are pinhole poses ranked by how many model crossings they hit; only the best become
// cameras. Board frame: the model frame (mm, y towards the 20, z towards the cameras).
// Re-entrant.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "calibration/camera_geometry.h"
#include "calibration/keypoints.h"

namespace orv::calibration {

struct PoseHypothesis {
  std::array<double, 9> R{};  // board to camera, row-major
  std::array<double, 3> t{};  // mm
  double f = 0.0;
  double cx = 0.0;
  double cy = 0.0;
};

struct ScoredHypothesis {
  int score = 0;
  PoseHypothesis pose;
};

// Number of distinct model crossings that some detected crossing lies nearest to, closer than
// `tolerance` times that model crossing's distance to its nearest grid neighbour. 0 when any
// model crossing is 1 mm or less in front of the camera.
int score_pose_hypothesis(const PoseHypothesis& pose, const std::vector<cv::Point2d>& crossings,
                          double tolerance);

// initial_camera with the hypothesis's focal length, its rotation and translation.
CameraGeometry hypothesis_to_camera(int width, int height, const PoseHypothesis& pose);

// The camera of a board-to-image homography (model-frame mm to pixels) at focal length f; empty
// when the camera would stand behind the board.
std::optional<CameraGeometry> camera_from_homography(const cv::Matx33d& H, int width, int height,
                                                     double focal);

std::vector<CameraGeometry> fit_board_homography(int width, int height, const Keypoints& keypoints,
                                                 cv::Point2d bull);

// A camera at `position` looking at the board centre, turned so that the centre lands on the
// bull pixel.
PoseHypothesis look_at_hypothesis(int width, int height, double focal, cv::Vec3d position,
                                  cv::Point2d bull);

std::vector<CameraGeometry> viewpoint_search_starts(int width, int height,
                                                    const std::vector<cv::Point2d>& crossings,
                                                    cv::Point2d bull, int count);

// Poses (centre, unit normal; camera coordinates) of a circle of that radius whose image is the
// conic Q (pixels) under camera matrix K; only poses in front of the camera facing it.
std::vector<std::pair<cv::Vec3d, cv::Vec3d>> circle_poses_from_conic(const cv::Matx33d& Q,
                                                                     const cv::Matx33d& K,
                                                                     double radius);

std::vector<CameraGeometry> fit_board_ellipses(int width, int height,
                                               const std::vector<cv::Point2d>& crossings, int count);

// Starts from a solved camera's own crossing matches (at 0.35): the RANSAC homography of the
// matched model points, turned into cameras at the solved focal length and at 0.55, 0.7 and
// 0.85 times the width. A solve that locked onto a wrong ring in part of the picture still
// matches mostly right crossings; their consensus leaves the wrong ones out.
std::vector<CameraGeometry> consensus_starts(const CameraGeometry& solved,
                                             const std::vector<cv::Point2d>& crossings);

}  // namespace orv::calibration
