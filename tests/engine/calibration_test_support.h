// Calibration fixtures from the board renderer: camera models and records of its cameras, and
// the true pixels of the wire crossings.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "boardsim.h"
#include "calibration/board_geometry.h"
#include "calibration/calibration_report.h"
#include "calibration/camera_model.h"

namespace orv::testing {

// The renderer's camera as a solved camera model (the library's JSON keys).
inline nlohmann::json model_json_of(const boardsim::SimCamera& cam, bool twenty_sure = true) {
  nlohmann::json K = nlohmann::json::array(), dist = nlohmann::json::array();
  for (int i = 0; i < 9; ++i) K.push_back(cam.K.val[i]);
  for (int i = 0; i < 5; ++i) dist.push_back(cam.dist[i]);
  return {{"ok", true},
          {"breite", cam.width},
          {"hoehe", cam.height},
          {"K", K},
          {"dist", dist},
          {"rvec", {cam.rvec[0], cam.rvec[1], cam.rvec[2]}},
          {"tvec", {cam.tvec[0], cam.tvec[1], cam.tvec[2]}},
          {"ampel", twenty_sure ? "gruen" : "gelb"},
          {"zwanzig_sicher", twenty_sure},
          {"kreuzungen_erkannt", 90},
          {"kreuzungen_passend", 80},
          {"rms_px", 0.6}};
}

// The automatic record the report gives for that camera.
inline nlohmann::json automatic_record(const boardsim::SimCamera& cam, bool twenty_sure = true) {
  return calibration::camera_model_report_json(
      calibration::parse_camera_model(model_json_of(cam, twenty_sure)));
}

// Raw pixel of a homography-frame board point as the renderer draws it.
inline cv::Point2d true_pixel(const boardsim::SimCamera& cam, cv::Point2d board) {
  return boardsim::project(cam, {board.x, -board.y, 0.0});
}

// Largest distance between the record's pixels and the true pixels of the 100 crossings.
inline double worst_crossing_error(const nlohmann::json& record, const boardsim::SimCamera& cam) {
  double worst = 0.0;
  for (const cv::Point3d& p : boardsim::crossing_points()) {
    const cv::Point2d board(p.x, -p.y);
    worst = std::max(worst, cv::norm(calibration::board_to_image_point(record, board) -
                                     true_pixel(cam, board)));
  }
  return worst;
}

}  // namespace orv::testing
