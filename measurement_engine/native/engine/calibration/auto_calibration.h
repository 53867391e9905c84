// Automatic calibration of one camera from one picture of the empty board: keypoints from a
// source, the bull, start cameras (from the numbers, a viewpoint search and, when those match
// fewer than 40 crossings, the outline ellipse), the camera solve of each start against the wire
// crossings, the best solution turned so that the 20 is at the top, and the rating green (sure
// 20), yellow (the 20 needs a click) or red.
//
// Detection failures are written into the camera model (ok false, grund); OpenCV errors pass
// through. With ORV_DEBUG set (any value) the search of the outline starts is traced to standard
// error. Nothing is kept between calls.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "calibration/camera_geometry.h"
#include "calibration/camera_model.h"
#include "calibration/keypoints.h"

namespace orv::calibration {

// Monotonic milliseconds with fractions.
double now_ms();

struct BestSolution {
  bool found = false;
  int matched = -1;
  double rms = 1e9;
  CameraGeometry camera;
};

// Solves each start (6 passes) and keeps the solution in front of the board with the most
// crossings matched at 0.25, then the lowest RMS.
void evaluate_candidates(const std::vector<CameraGeometry>& starts,
                         const std::vector<cv::Point2d>& crossings, cv::Point2d bull,
                         BestSolution& best);

// Fills `model` from the picture (BGR, CV_8UC3) and returns it.
CameraModel& auto_calibrate_image(KeypointSource& source, CameraModel& model, const cv::Mat& image);

// The rating of a solution: 0 green, 1 yellow, 2 red.
int traffic_light(int matched, double rms_px, bool twenty_sure, int width, int height);

}  // namespace orv::calibration
