// Automatic calibration of one camera image and its report, the calibration record with the
// method "ORVANE_VISION_V1". The report rates a camera model: geometry valid (solved, at least
// 25 matched crossings, RMS below 3 px per 1280 px of the longer side), accepted (valid and the
// 20 sure) or waiting for a click on the 20, with the German rejection text for the user.
//
// A BoardDetector belongs to one runtime and is used only by the thread that drives it; the
// board model is loaded into it on the first calibration and kept for its lifetime.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "calibration/camera_model.h"

namespace orv::calibration {

class BoardModel;  // the keypoint network of the automatic detection

struct BoardDetector {
  std::shared_ptr<const BoardModel> model;  // null until the first calibration loaded it
};

// Calibrates one BGR image (CV_8UC3, not empty; else "INVALID_CALIBRATION_IMAGE"). Loads the
// board model first when the detector holds none; its loading errors ("Modell nicht gefunden: "
// + path, ...) go to the caller and the next call tries again. Detection failures come back as
// a report with accepted and geometry_valid false.
nlohmann::json detect_board(BoardDetector& detector, const cv::Mat& image);

// The report of a camera model (keys: accepted, geometry_valid, orientation_required,
// camera_model, method, model_version, calibration_version, report; board_to_image and
// twenty_px when the model is ok; rejection when not accepted). Throws
// "INVALID_PLANE_HOMOGRAPHY" for a solved model with a degenerate board plane.
nlohmann::json camera_model_report_json(const CameraModel& model);

}  // namespace orv::calibration
