// The bull's pixel from the keypoints, tried in this order: the strongest bull detection (score
// above 0.1); the common point of the radial wires, found as lines through the wire crossings by
// a repeatable random-sample search; the middle of the densest cluster of crossings (the small
// ring around the bull). Re-entrant.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "calibration/keypoints.h"

namespace orv::calibration {

// The bull pixel, or (-1, -1) when none is found.
cv::Point2d locate_bull(const Keypoints& keypoints);

// The least-squares common point of the wire lines through the crossings (at least 20 crossings,
// 4 lines and 4 supporting lines, inside the crossings' bounding box grown by their typical
// spacing). `point` is written only when true is returned. The search is seeded: the same
// crossings in the same order give the same point.
bool find_wire_lines_ransac(const std::vector<cv::Point2d>& crossings, cv::Point2d& point);

}  // namespace orv::calibration
