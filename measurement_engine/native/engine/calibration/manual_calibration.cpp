/*
 * Computes the homography from board millimetres to pixels out of four user points, and supplies
 * the start positions of those points. Both functions take their angles in the same order, so
 * point i means the same wire crossing in the editor and in the solver. The calibration checks
 * form, range and order of the points first, then takes out the lens distortion, solves, and tests
 * the perspective before the record is built. When a lens model is kept, board_to_image therefore
 * leads to undistorted pixels, and a drawing has to add the distortion again.
 */
#include "calibration/manual_calibration.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "calibration/board_geometry.h"
#include "calibration/camera_model.h"
#include "common/matrix_json.h"

namespace orv::calibration {
namespace {

using nlohmann::json;

constexpr double kDoubleOuterMm = 170.0;
// One percent of the picture: 9216 square pixels at 1280 x 720.
constexpr double kMinAreaFraction = 0.01;
constexpr double kMinHorizonDenominator = 0.02;

double degrees(double d) { return d * CV_PI / 180.0; }

// Just the JSON value true counts; a missing key, 1 or "true" gives false. The key is looked up
// before it is read, because operator[] on a const object needs an existing key.
bool is_true(const json& record, const char* key) {
  return record.is_object() && record.contains(key) && record[key] == json(true);
}

double number(const json& value) {
  if (!value.is_number()) {
    throw json::type_error::create(
        302, std::string("type must be number, but is ") + value.type_name(), &value);
  }
  return value.get<double>();
}

}  // namespace

// Index 0 gives -81 degrees, at 170 mm about (26.6, -167.9): near the top, since y runs downwards
// in this frame. Index 1 gives 9 degrees, about (167.9, 26.6), on the right.
cv::Point2d manual_crossing_point(int index, double radius) {
  const double a = degrees(90.0 * index - 81.0);
  return {radius * std::cos(a), radius * std::sin(a)};
}

json manual_start_points(const json& record, int width, int height) {
  const bool projected = is_true(record, "geometry_valid");
  json points = json::array();
  for (int i = 0; i < 4; ++i) {
    const double a = degrees(90.0 * i - 81.0);
    cv::Point2d pixel;
    if (projected) {
      pixel = board_to_image_point(record, manual_crossing_point(i, kDoubleOuterMm));
    } else {
      // For index 0 this comes to the fractions (0.55, 0.125) after the division below, whatever
      // the picture size.
      pixel = {width * 0.5 + width * 0.32 * std::cos(a), height * 0.5 + height * 0.38 * std::sin(a)};
    }
    points.push_back({pixel.x / width, pixel.y / height});
  }
  return points;
}

json manual_four_point_calibration(const cv::Mat& image, const json& previous,
                                   const json& points) {
  if (image.empty() || !points.is_array() || points.size() != 4) {
    throw std::runtime_error("Vier Punkte erforderlich");
  }
  const int width = image.cols;
  const int height = image.rows;
  std::vector<cv::Point2f> pixels;
  std::vector<cv::Point2f> board;
  for (std::size_t i = 0; i < 4; ++i) {
    const json& point = points[i];
    if (!point.is_array() || point.size() != 2) {
      throw std::runtime_error("Ungültiger Kalibrierpunkt");
    }
    const double fx = number(point[0]);
    const double fy = number(point[1]);
    // The upper limit is open because fraction 1 would be one pixel past the last column or row.
    // NaN fails as well.
    const auto inside = [](double f) { return std::isfinite(f) && f >= 0.0 && f < 1.0; };
    if (!inside(fx) || !inside(fy)) {
      throw std::runtime_error("Alle Punkte müssen im Kamerabild liegen");
    }
    pixels.emplace_back(static_cast<float>(width * fx), static_cast<float>(height * fy));
    const cv::Point2d b = manual_crossing_point(static_cast<int>(i), kDoubleOuterMm);
    board.emplace_back(static_cast<float>(b.x), static_cast<float>(b.y));
  }

  // Clockwise on the screen (top, right, bottom, left) gives a positive oriented area here.
  const double area = cv::contourArea(pixels, true);
  // Convexity alone would also accept the reversed order; the sign of the area refuses it. Written
  // as !(>=), the test also refuses NaN.
  if (!cv::isContourConvex(pixels) ||
      !(area >= kMinAreaFraction * static_cast<double>(width) * height)) {
    throw std::runtime_error("Reihenfolge oder Abstand ungültig: 20/1, 6/10, 3/19, 11/14");
  }

  json camera_model = nullptr;
  if (is_true(previous, "geometry_valid") && previous.contains("camera_model") &&
      previous["camera_model"].is_object()) {
    const CameraModel model = parse_camera_model(previous["camera_model"]);
    // The camera matrix is in pixels of the size it was made for, so it cannot be applied to
    // another one.
    if (model.breite != width || model.hoehe != height) {
      throw std::runtime_error("LENS_SIZE_MISMATCH");
    }
    std::vector<cv::Point2f> undistorted;
    // Passing K again as the last argument returns pixels; without it the result would be
    // normalised coordinates and the homography would be in the wrong unit.
    cv::undistortPoints(pixels, undistorted, model.K, model.dist, cv::noArray(), model.K);
    pixels = undistorted;
    camera_model = previous["camera_model"];
  }

  cv::Mat H = cv::getPerspectiveTransform(board, pixels, cv::DECOMP_LU);
  // The scale of a homography is free. With h(2, 2) = 1 the denominator is 1 at the board centre,
  // which gives the fixed limits below a meaning.
  H = H / H.at<double>(2, 2);
  const cv::Matx33d h(H);
  bool finite = true;
  for (double v : h.val) finite = finite && std::isfinite(v);
  if (!finite || !(std::fabs(cv::determinant(h)) >= 1e-9)) {
    throw std::runtime_error("Ungültige Board-Perspektive");
  }
  for (int deg = 0; deg < 360; ++deg) {
    const double t = degrees(deg);
    // The perspective denominator at one ring point; at zero the point lies on the horizon. It is
    // linear in x and y, so a positive value around the ring also holds inside it.
    const double w = h(2, 0) * kDoubleOuterMm * std::cos(t) +
                     h(2, 1) * kDoubleOuterMm * std::sin(t) + h(2, 2);
    if (!std::isfinite(w) || !(w > kMinHorizonDenominator)) {
      throw std::runtime_error("Board-Perspektive zu steil oder Punkte falsch angeordnet");
    }
  }

  orv::runtime::Matrix33 m{};
  std::copy(h.val, h.val + 9, m.begin());
  // Must be read before the return statement moves camera_model away.
  const bool lens_preserved = camera_model.is_object();
  return {{"method", "MANUAL_FOUR_POINTS"},
          {"accepted", true},
          {"geometry_valid", true},
          {"orientation_required", false},
          {"orientation_source", "USER_FOUR_WIRE_INTERSECTIONS"},
          {"camera_model", std::move(camera_model)},
          {"board_to_image", orv::runtime::matrix33_to_json(m)},
          {"manual_points", points},
          {"report", {{"source", "USER_POINTS"}, {"lens_preserved", lens_preserved}}}};
}

}  // namespace orv::calibration
