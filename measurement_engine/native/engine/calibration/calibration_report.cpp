#include "calibration/calibration_report.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

#include "calibration/board_geometry.h"
#include "calibration/board_model_file.h"
#include "common/matrix_json.h"

namespace orv::calibration {
namespace {

using nlohmann::json;

constexpr int kMinMatchedCrossings = 25;

double rms_limit_px(const CameraModel& m) {
  return 3.0 * std::max(1.0, static_cast<double>(std::max(m.breite, m.hoehe)) / 1280.0);
}

// The board model file is read here. This build carries no keypoint network reader, so an
// existing file cannot be turned into a model yet; a missing file gives the loader's text.
std::shared_ptr<const BoardModel> load_board_model(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("Modell nicht gefunden: " + path);
  throw std::runtime_error("BOARD_MODEL_UNSUPPORTED: " + path);
}

}  // namespace

json camera_model_report_json(const CameraModel& m) {
  const double limit = rms_limit_px(m);
  const bool geometry_valid = m.ok && m.kreuzungen_passend >= kMinMatchedCrossings &&
                              std::isfinite(m.rms_px) && m.rms_px < limit;
  const bool accepted = geometry_valid && m.ampel == 0 && m.zwanzig_sicher;

  json report = json::object();
  report["accepted"] = accepted;
  report["geometry_valid"] = geometry_valid;
  report["orientation_required"] = geometry_valid && !m.zwanzig_sicher;
  report["camera_model"] = json::parse(camera_model_result_text(m));
  report["method"] = "ORVANE_VISION_V1";
  report["model_version"] = "v6";
  report["calibration_version"] = "1.2";
  report["report"] = {{"rms_px", m.rms_px},
                      {"rms_limit_px", limit},
                      {"crossings", m.kreuzungen_passend},
                      {"ms_total", m.ms_gesamt}};
  if (m.ok) {
    const cv::Matx33d H = board_plane_homography(m);
    orv::runtime::Matrix33 h{};
    std::copy(H.val, H.val + 9, h.begin());
    report["board_to_image"] = orv::runtime::matrix33_to_json(h);
    const cv::Point2d twenty = project_model_point(m, {0.0, 128.0});
    report["twenty_px"] = {twenty.x, twenty.y};
  }
  if (!accepted) {
    if (geometry_valid) {
      report["rejection"] = "20 unsicher: einmal auf das 20er-Feld klicken";
    } else if (!m.grund.empty()) {
      report["rejection"] = m.grund;
    } else {
      report["rejection"] = "Spinne nicht sicher: Board, Licht und Kamerabild prüfen";
    }
  }
  return report;
}

json detect_board(BoardDetector& detector, const cv::Mat& image) {
  if (image.empty() || image.type() != CV_8UC3) {
    throw std::runtime_error("INVALID_CALIBRATION_IMAGE");
  }
  if (!detector.model) detector.model = load_board_model(board_model_path());
  // The keypoint detection fills this camera model once a network reader exists; until then no
  // model loads and this is not reached.
  return camera_model_report_json(CameraModel{});
}

}  // namespace orv::calibration
