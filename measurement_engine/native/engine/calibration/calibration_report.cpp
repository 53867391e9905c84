/*
 * Runs the calibration of one image and turns the resulting camera model into a JSON verdict. The
 * detector picks its keypoint source first, loading the network at most once and keeping it for
 * later calls; the solver then fills a fresh model, and the report is derived from that model
 * alone. The verdict is layered: acceptance requires valid geometry, and the rejection text
 * depends on which layer failed.
 */
#include "calibration/calibration_report.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "calibration/auto_calibration.h"
#include "calibration/board_geometry.h"
#include "calibration/board_network.h"
#include "common/matrix_json.h"

namespace orv::calibration {
namespace {

using nlohmann::json;

constexpr int kMinMatchedCrossings = 25;

// The limit grows with the longer side but does not drop below 3 px: 1920 x 1080 gives 3 * 1.5 =
// 4.5 px, while 640 x 480 stays at 3 px.
double rms_limit_px(const CameraModel& m) {
  return 3.0 * std::max(1.0, static_cast<double>(std::max(m.breite, m.hoehe)) / 1280.0);
}

// True when nothing exists at the path; a file that exists but cannot be read is the loader's
// error, not a reason to fall back to the colours.
bool model_file_missing(const std::string& path) {
  // The error code overload reports failures through the file type instead of throwing, so only a
  // definite "not found" counts as missing.
  std::error_code ec;
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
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
  // The homography and the projection need the solved matrices, so a failed model's report has
  // neither key.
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

std::shared_ptr<KeypointSource> load_board_network(const std::string& path, ModelKeyText& key_text) {
  struct Wipe {
    ModelKeyText& key;
    // A destructor does the wiping so that it also happens when the model constructor throws.
    ~Wipe() { key.wipe(); }
  } wipe{key_text};
  return std::make_shared<BoardModel>(path, key_text);
}

json detect_board(BoardDetector& detector, const cv::Mat& image) {
  if (image.empty() || image.type() != CV_8UC3) {
    throw std::runtime_error("INVALID_CALIBRATION_IMAGE");
  }
  if (!detector.network) {
    const std::string path = detector.model_path.empty() ? board_model_path() : detector.model_path;
    if (!model_file_missing(path)) {
      ModelKeyText key;
      model_key_text(key);
      // Assigned only after a successful load. If loading throws, the pointer stays null and the
      // next call tries again.
      detector.network = load_board_network(path, key);
    }
  }
  KeypointSource& source = detector.network ? *detector.network : detector.colour;
  CameraModel model;
  auto_calibrate_image(source, model, image);
  return camera_model_report_json(model);
}

}  // namespace orv::calibration
