// Camera models and the calibration record's camera. A CameraModel owns its matrices; it is a
// plain value, not shared between threads. JSON keys are German ("breite", "hoehe", "ampel"...).
//
// Board frames, both in millimetres with the bull at the origin:
// - model frame: x right, y up towards the 20, z out of the board towards the cameras; camera
//   poses (rvec, tvec) map model-frame points into the camera;
// - homography frame: x right, y down (the 20 at negative y); used by board_to_image. The point
//   (x, y) of the homography frame is (x, -y, 0) of the model frame.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>

#include "calibration/camera_geometry.h"

namespace orv::calibration {

struct CameraModel {
  bool ok = false;
  cv::Mat K;     // 3x3 CV_64F
  cv::Mat dist;  // 1x5 CV_64F: k1, k2, p1, p2, k3
  cv::Mat rvec;  // 3x1 CV_64F
  cv::Mat tvec;  // 3x1 CV_64F, mm
  int breite = 0;
  int hoehe = 0;
  int ampel = 2;  // 0 "gruen", 1 "gelb", 2 "rot"
  bool zwanzig_sicher = false;
  int kreuzungen_erkannt = 0;
  int kreuzungen_passend = 0;
  double rms_px = 0.0;
  double farbe = 0.0;
  double ms_modell = 0.0;
  double ms_gesamt = 0.0;
  std::string grund;
};

// Reads a camera model; throws the JSON library's errors, "CAMERA_MODEL_NOT_VALID",
// "INVALID_CAMERA_MODEL", "NONFINITE_CAMERA_MODEL" or "INVALID_CAMERA_INTRINSICS".
CameraModel parse_camera_model(const nlohmann::json& value);

// An array of exactly rows x cols finite numbers, row by row.
cv::Mat read_model_matrix(const nlohmann::json& value, int rows, int cols);

// The camera model as one compact JSON line, keys in their fixed order, numbers as %.10g.
std::string camera_model_result_text(const CameraModel& model);

// Appends "[e0,e1,...]" in row-major order with %.10g numbers.
void write_matrix_json(std::string& out, const cv::Mat& matrix);

CameraGeometry to_camera_geometry(const CameraModel& model);

}  // namespace orv::calibration
