/*
 * Turns a calibration by whole 18 degree segments until its 20 lies under the user's click. The
 * record's method selects the path: manual records get their homography multiplied by a rotation,
 * other records get their camera pose turned and their report rebuilt. Both paths first take the
 * click back to board millimetres and refuse it outside a ring around the centre. Their frames
 * differ, with the 20 at +90 degrees in the model and at negative y in the homography, so the
 * angle formulas are not interchangeable.
 */
#include "calibration/orientation.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <stdexcept>

#include "calibration/board_geometry.h"
#include "calibration/board_orientation.h"
#include "calibration/calibration_report.h"
#include "calibration/camera_model.h"
#include "common/matrix_json.h"

namespace orv::calibration {
namespace {

using nlohmann::json;

constexpr double kMinClickRadiusMm = 25.0;
constexpr double kMaxClickRadiusMm = 250.0;

// Close to the centre a small slip changes the segment: at 25 mm one is just 7.9 mm wide. Both
// limits are inclusive.
bool on_click_ring(double x, double y) {
  const double r = std::hypot(x, y);
  return std::isfinite(x) && std::isfinite(y) && r >= kMinClickRadiusMm && r <= kMaxClickRadiusMm;
}

json turn_camera_model(const json& record, cv::Point2d click) {
  CameraModel model = parse_camera_model(record.at("camera_model"));
  const cv::Point2d board = model_pixel_to_board(model, click);
  if (!on_click_ring(board.x, board.y)) {
    throw std::runtime_error("Bitte in das 20er-Feld oder auf die Zahl 20 klicken");
  }
  // Segments counted clockwise from the current 20 (model frame: the 20 at +90 degrees).
  const double k = std::round((90.0 - std::atan2(board.y, board.x) * 180.0 / CV_PI) / 18.0);
  // A click at 72 degrees gives 1. One at 108 degrees gives -1, which the double remainder turns
  // into 19.
  rotate_rvec_by_segments(model.rvec, ((static_cast<int>(k) % 20) + 20) % 20);
  // Set before the report is built, since the report is made from the model.
  model.ampel = 0;
  model.zwanzig_sicher = true;
  json result = camera_model_report_json(model);
  result["orientation_source"] = "USER_CONFIRMED_20";
  return result;
}

json turn_homography(const json& record, cv::Point2d click) {
  const orv::runtime::Matrix33 h = orv::runtime::matrix33_from_json(record.at("board_to_image"));
  const cv::Matx33d H(h.data());
  const auto model_it = record.find("camera_model");
  if (model_it != record.end() && model_it->is_object()) {
    const CameraModel model = parse_camera_model(*model_it);
    std::vector<cv::Point2d> raw{click}, undistorted;
    // board_to_image works on undistorted pixels, so the click must be undistorted before the
    // inverse is applied.
    cv::undistortPoints(raw, undistorted, model.K, model.dist, cv::noArray(), model.K);
    click = undistorted[0];
  }
  cv::Matx33d H_inv;
  cv::invert(H, H_inv, cv::DECOMP_LU);
  const cv::Vec3d p = H_inv * cv::Vec3d(click.x, click.y, 1.0);
  if (!std::isfinite(p[2]) || std::fabs(p[2]) < 1e-10) {
    throw std::runtime_error("Projection at infinity");
  }
  const double x = p[0] / p[2];
  const double y = p[1] / p[2];
  if (!on_click_ring(x, y)) throw std::runtime_error("Bitte in das 20er-Feld klicken");
  // Homography frame: the 20 at negative y; the angle runs clockwise from the top.
  const double step = CV_PI / 10.0;
  // A click at (50, -86.6) lies 30 degrees clockwise from the top; 30 / 18 rounds to 2, so the
  // turn is 36 degrees.
  const double a = std::round(std::atan2(x, -y) / step) * step;
  const cv::Matx33d turn(std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0, 0.0,
                         1.0);
  // The turn stands on the right, so it acts on board points before the projection: the 20 at (0,
  // -r) goes to (r sin a, -r cos a), the direction of the click.
  const cv::Matx33d turned = H * turn;
  orv::runtime::Matrix33 out{};
  std::copy(turned.val, turned.val + 9, out.begin());
  json result = record;
  result["board_to_image"] = orv::runtime::matrix33_to_json(out);
  result["orientation_source"] = "USER_CONFIRMED_20";
  // The stored points name crossings of the old orientation and would contradict the turned
  // matrix.
  result.erase("manual_points");
  return result;
}

}  // namespace

json orient_by_twenty_click(const json& record, cv::Point2d click) {
  const bool valid = record.is_object() && record.contains("geometry_valid") &&
                     record["geometry_valid"] == json(true);
  if (!valid) throw std::runtime_error("GEOMETRY_REQUIRED_BEFORE_20_CLICK");
  const auto method = record.find("method");
  const bool manual = method != record.end() && *method == json("MANUAL_FOUR_POINTS");
  // A record without a method also takes the camera model path.
  return manual ? turn_homography(record, click) : turn_camera_model(record, click);
}

}  // namespace orv::calibration
