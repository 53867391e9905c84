// Automatic calibration of one camera image and its report, the calibration record with the
// method "ORVANE_VISION_V1". The report rates a camera model: geometry valid (solved, at least
// 25 matched crossings, RMS below 3 px per 1280 px of the longer side), accepted (valid and the
// 20 sure) or waiting for a click on the 20, with the German rejection text for the user.
//
// A BoardDetector belongs to one runtime and is used only by the thread that drives it. Its
// keypoints come from the board model file's network once that is loaded (and then kept for the
// detector's lifetime); while no model file exists, from the board's colour patches, and every
// calibration looks for the file again.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>

#include "calibration/board_model_file.h"
#include "calibration/camera_model.h"
#include "calibration/colour_keypoints.h"

namespace orv::calibration {

struct BoardDetector {
  std::string model_path;                   // empty: board_model_path()
  std::shared_ptr<KeypointSource> network;  // the model file's network, null until loaded
  ColourKeypoints colour;                   // while no model file exists

  // "network" once the model is loaded, else "colour".
  std::string_view source_name() const { return network ? network->name() : colour.name(); }
};

// Builds the keypoint network from the model file at `path`, deciphering with `key_text`, which
// is overwritten with zeros before this returns or throws. Throws the loading errors ("Modell
// nicht gefunden: " + path, "kein ORV-Modell", "Modell-Schluessel falsch oder Datei
// beschaedigt", OpenCV's for an unreadable network).
std::shared_ptr<KeypointSource> load_board_network(const std::string& path, ModelKeyText& key_text);

// Calibrates one BGR image (CV_8UC3, not empty; else "INVALID_CALIBRATION_IMAGE"). When the
// detector holds no network and a model file exists, loads it first (with the build's key);
// loading errors go to the caller and the next call tries again. Without a model file the
// colour patches give the keypoints. Detection failures come back as a report with accepted
// and geometry_valid false.
nlohmann::json detect_board(BoardDetector& detector, const cv::Mat& image);

// The report of a camera model (keys: accepted, geometry_valid, orientation_required,
// camera_model, method, model_version, calibration_version, report; board_to_image and
// twenty_px when the model is ok; rejection when not accepted). Throws
// "INVALID_PLANE_HOMOGRAPHY" for a solved model with a degenerate board plane.
nlohmann::json camera_model_report_json(const CameraModel& model);

}  // namespace orv::calibration
