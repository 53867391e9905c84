// Board orientation by colour and numbers. The wire-crossing model looks the same after a turn by
// one segment, so a solved camera is right only up to whole segments. The red and green double
// and treble fields (red on even positions clockwise from the 20, green on odd) choose between
// the camera and the camera turned by one segment; the printed numbers among the keypoints vote
// for a turn by an even number of segments. Re-entrant.
#pragma once

#include <opencv2/core.hpp>

#include "calibration/camera_geometry.h"
#include "calibration/keypoints.h"

namespace orv::calibration {

struct BoardOrientation {
  CameraGeometry camera;        // turned so that the 20 is at the top
  double farbe = 0.0;           // colour score of the chosen parity, 0..1
  bool zwanzig_sicher = false;  // the numbers settle the 20 with a clear margin
};

// Turns the board frame of a rotation vector by k segments: R' = R Rz(-18 k degrees). The board
// position k segments clockwise from the top becomes the top.
void rotate_rvec_by_segments(cv::Mat& rvec, int k);

// rotate_rvec_by_segments on the camera's rvec (in place).
void rotate_by_segments(CameraGeometry& camera, int k);

// Share of the coloured samples (120 points in the middles of the treble and double fields)
// whose colour is the one expected there; 0 when none is coloured. `hsv` is CV_8UC3 HSV.
double colour_parity_score(const CameraGeometry& camera, const cv::Mat& hsv);

BoardOrientation orient_camera(const CameraGeometry& camera, const cv::Mat& hsv,
                               const Keypoints& keypoints);

}  // namespace orv::calibration
