/*
 * Draws calibrations over camera pictures: rings, wires, numbers and the highlighted 20 field.
 * There are two ways from board to pixel. BoardProjector uses board_to_image plus an optional
 * lens, with the 20 at -90 degrees, and serves manual records and saved views; other records go
 * through the camera model, with the 20 at +90 degrees. Functions returning a picture work on a
 * clone, while draw_board_fields and draw_model_overlay paint into the one they are given.
 * saved_calibration_view does a whole job from a JSON request: it checks the values, reads the
 * reference picture, draws and writes the result.
 */
#include "calibration/overlays.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "calibration/board_geometry.h"
#include "common/image_file.h"
#include "common/json_out.h"
#include "common/matrix_json.h"

namespace orv::calibration {
namespace {

using nlohmann::json;

// Clockwise from the 20, so index k lies 18 k degrees clockwise from it in both frames.
constexpr std::array<int, 20> kSegments = {20, 1,  18, 4, 13, 6,  10, 15, 2,  17,
                                           3,  19, 7,  16, 8, 11, 14, 9,  12, 5};
// In the order of manual_crossing_point(): entry i belongs to the angle 90 i - 81 degrees.
constexpr std::array<const char*, 4> kCrossingLabels = {"20/1", "6/10", "3/19", "11/14"};
// Position matters in both lists: draw_board_fields starts the wires at entry 1 and ends them at
// entry 5.
const std::vector<double> kOverlayRadii = {6.35, 15.9, 99, 107, 162, 170};
const std::vector<double> kSavedViewRadii = {6, 16.75, 96.5, 106.5, 160, 170};
constexpr double kMaxRingRadiusMm = 300.0;

double rad(double degrees) { return degrees * CV_PI / 180.0; }

[[noreturn]] void type_error(const char* expected, const json& value) {
  throw json::type_error::create(
      302, std::string("type must be ") + expected + ", but is " + value.type_name(), &value);
}

std::vector<double> read_radii(const json& value) {
  if (!value.is_array()) type_error("array", value);
  std::vector<double> radii;
  for (const json& r : value) {
    if (!r.is_number()) type_error("number", r);
    radii.push_back(r.get<double>());
  }
  return radii;
}

// Exactly six, finite, increasing from above 0, none above 300 mm.
void check_ring_radii(const std::vector<double>& radii) {
  bool valid = radii.size() == 6;
  // Starting from 0 makes the first radius subject to the same test as the others: it must be
  // above 0.
  double previous = 0.0;
  for (std::size_t i = 0; valid && i < radii.size(); ++i) {
    valid = std::isfinite(radii[i]) && radii[i] > previous && radii[i] <= kMaxRingRadiusMm;
    previous = radii[i];
  }
  if (!valid) throw std::runtime_error("INVALID_RING_RADII");
}

cv::Point model_pixel(const CameraModel& model, double x, double y) {
  const cv::Point2d p = project_model_point(model, {x, y});
  return {cvRound(p.x), cvRound(p.y)};
}

std::vector<cv::Point> model_pixels(const CameraGeometry& camera,
                                    const std::vector<cv::Point3d>& points) {
  std::vector<cv::Point> out;
  for (const cv::Point2d& p : project_board_points(camera, points)) {
    out.emplace_back(cvRound(p.x), cvRound(p.y));
  }
  return out;
}

void blend(cv::Mat& image, const cv::Mat& drawn, double drawn_weight) {
  // `drawn` is a painted copy of `image`, so unpainted pixels keep their value. At weight 0.55 a
  // pixel of 100 painted with 200 becomes 155.
  cv::addWeighted(drawn, drawn_weight, image, 1.0 - drawn_weight, 0.0, image);
}

// "20" centred on a pixel, written dark and wide first, then in colour.
void centred_twenty(cv::Mat& image, cv::Point at, double scale, int dark_thickness,
                    const cv::Scalar& colour) {
  int baseline = 0;
  const cv::Size box = cv::getTextSize("20", cv::FONT_HERSHEY_DUPLEX, scale, 2, &baseline);
  // putText takes the lower left corner of the text, so half the height is added to y, not
  // subtracted.
  const cv::Point origin(at.x - box.width / 2, at.y + box.height / 2);
  cv::putText(image, "20", origin, cv::FONT_HERSHEY_DUPLEX, scale, cv::Scalar(20, 20, 20),
              dark_thickness, cv::LINE_AA);
  cv::putText(image, "20", origin, cv::FONT_HERSHEY_DUPLEX, scale, colour, 2, cv::LINE_AA);
}

// Same file after resolving ".", ".." and symlinks of both paths.
bool same_path(const std::string& a, const std::string& b) {
  if (a == b) return true;
  namespace fs = std::filesystem;
  std::error_code ec_a, ec_b;
  // weakly_canonical also accepts a path whose last parts do not exist yet, as an output file may
  // not. If resolving fails, the paths are compared as text after normalising.
  const fs::path ca = fs::weakly_canonical(fs::path(a), ec_a);
  const fs::path cb = fs::weakly_canonical(fs::path(b), ec_b);
  if (!ec_a && !ec_b && ca == cb) return true;
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}


// The model's rings and wires in one colour, in place.
void draw_model_wires(cv::Mat& image, const CameraGeometry& camera, const cv::Scalar& colour) {
  const int w = std::max(1, image.cols / 700);
  for (double radius : kOverlayRadii) {
    std::vector<cv::Point3d> ring;
    // 360 is included so that the last point repeats the first; the polyline is drawn open and
    // would otherwise have a gap.
    for (int t = 0; t <= 360; t += 2) {
      ring.emplace_back(radius * std::cos(rad(t)), radius * std::sin(rad(t)), 0.0);
    }
    cv::polylines(image, model_pixels(camera, ring), false, colour, w, cv::LINE_AA);
  }
  for (int k = 0; k < 20; ++k) {
    // Wire 0 is at 81 degrees, half a segment clockwise from the 20 at 90. Wires start at the
    // outer bull, not at the centre.
    const double t = rad(81.0 - 18.0 * k);
    const auto ends = model_pixels(camera, {{15.9 * std::cos(t), 15.9 * std::sin(t), 0.0},
                                            {170.0 * std::cos(t), 170.0 * std::sin(t), 0.0}});
    cv::line(image, ends[0], ends[1], colour, w, cv::LINE_AA);
  }
}

void draw_brand(cv::Mat& image, double scale) {
  const cv::Point brand(24, image.rows - 28);
  cv::putText(image, "ORVANE", brand, cv::FONT_HERSHEY_DUPLEX, 0.8 * scale, cv::Scalar(20, 20, 20), 5, cv::LINE_AA);
  cv::putText(image, "ORVANE", brand, cv::FONT_HERSHEY_DUPLEX, 0.8 * scale, cv::Scalar(70, 70, 240), 2, cv::LINE_AA);
}

}  // namespace

BoardProjector::BoardProjector(const json& record) {
  const orv::runtime::Matrix33 h = orv::runtime::matrix33_from_json(record.at("board_to_image"));
  h_ = cv::Matx33d(h.data());
  const auto model = record.find("camera_model");
  if (model != record.end() && model->is_object()) {
    lens_ = parse_camera_model(*model);
    // Inverted once here, because a single overlay projects many hundreds of points.
    cv::invert(cv::Matx33d(lens_.K), k_inv_, cv::DECOMP_LU);
    has_lens_ = true;
  }
}

cv::Point BoardProjector::operator()(double x, double y) const {
  const cv::Vec3d q = h_ * cv::Vec3d(x, y, 1.0);
  // A denominator near zero means a point on the horizon, which has no pixel.
  if (!std::isfinite(q[2]) || std::fabs(q[2]) < 1e-10) {
    throw std::runtime_error("Projection at infinity");
  }
  cv::Point2d p(q[0] / q[2], q[1] / q[2]);
  if (has_lens_) {
    // board_to_image maps to undistorted pixels: put the lens distortion back.
    const cv::Vec3d r = k_inv_ * cv::Vec3d(p.x, p.y, 1.0);
    // The undistorted pixel becomes a viewing ray at depth 1, the form in which the lens model
    // expects its points.
    const std::vector<cv::Point3d> ray{{r[0] / r[2], r[1] / r[2], 1.0}};
    std::vector<cv::Point2d> pixel;
    // With zero rotation and translation projectPoints applies nothing but the distortion and the
    // camera matrix.
    cv::projectPoints(ray, cv::Mat::zeros(3, 1, CV_64F), cv::Mat::zeros(3, 1, CV_64F), lens_.K,
                      lens_.dist, pixel);
    p = pixel[0];
  }
  return {cvRound(p.x), cvRound(p.y)};
}

void draw_board_fields(cv::Mat& image, const BoardProjector& project,
                       const std::vector<double>& radii) {
  // Entries 1 and 5 are read below without further checks.
  if (radii.size() < 6) throw std::runtime_error("INVALID_RING_RADII");
  const int w = std::max(2, image.cols / 640);
  const cv::Scalar colour(60, 60, 235);
  const auto at = [&](double radius, double degrees) {
    return project(radius * std::cos(rad(degrees)), radius * std::sin(rad(degrees)));
  };

  // The lines go onto a clone that is blended in as a whole, so places where lines cross do not
  // come out stronger than the rest.
  cv::Mat drawn = image.clone();
  for (double radius : radii) {
    std::vector<cv::Point> ring;
    for (int t = 0; t < 360; ++t) ring.push_back(at(radius, t));
    cv::polylines(drawn, ring, true, colour, w, cv::LINE_AA);
  }
  for (int k = 0; k < 20; ++k) {
    const double t = -81.0 + 18.0 * k;
    cv::line(drawn, at(radii[1], t), at(radii[5], t), colour, w, cv::LINE_AA);
  }
  blend(image, drawn, 0.55);

  std::vector<cv::Point> field;
  // Outer arc one way, inner arc back: the polygon must not cross itself, or the fill would leave
  // parts out. The arcs span 9 degrees on either side of -90, which is the 20.
  for (int t = -99; t <= -81; ++t) field.push_back(at(radii[5], t));
  for (int t = -81; t >= -99; --t) field.push_back(at(radii[1], t));
  cv::Mat filled = image.clone();
  cv::fillPoly(filled, std::vector<std::vector<cv::Point>>{field}, cv::Scalar(40, 40, 240),
               cv::LINE_8);
  blend(image, filled, 0.6);
  // Drawn straight into the image after both blends, so the border of the 20 stays at full
  // strength.
  cv::polylines(image, field, true, cv::Scalar(40, 40, 245), 2 * w, cv::LINE_AA);
}

void draw_model_overlay(cv::Mat& image, const CameraModel& model) {
  // A model that is not ok leaves the picture unchanged.
  if (!model.ok) return;
  const CameraGeometry camera = to_camera_geometry(model);
  draw_model_wires(image, camera, cv::Scalar(60, 255, 40));
  const double scale = std::max(0.5, image.cols / 1400.0);
  for (int k = 0; k < 20; ++k) {
    const double t = rad(90.0 - 18.0 * k);
    // 200 mm lies outside the outer double wire at 170 mm, so the numbers do not cover the fields.
    const cv::Point at = model_pixels(camera, {{200.0 * std::cos(t), 200.0 * std::sin(t), 0.0}})[0];
    const std::string text = std::to_string(kSegments[static_cast<std::size_t>(k)]);
    int baseline = 0;
    const cv::Size box = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 2, &baseline);
    const cv::Point origin(cvRound(at.x - box.width * 0.5), cvRound(at.y + box.height * 0.5));
    // The wide black text goes first; the thin coloured one on top then has a dark edge and stays
    // readable on bright ground.
    cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), 5,
                cv::LINE_AA);
    const cv::Scalar colour = k == 0 ? cv::Scalar(50, 50, 245) : cv::Scalar(255, 230, 0);
    cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, colour, 2, cv::LINE_AA);
  }
}

cv::Mat draw_ring_overlay(const cv::Mat& image, const json& record) {
  const std::vector<double> radii =
      record.contains("ring_radii") ? read_radii(record["ring_radii"]) : kOverlayRadii;
  check_ring_radii(radii);
  const BoardProjector project(record);
  cv::Mat out = image.clone();
  draw_board_fields(out, project, radii);

  const double scale = std::max(0.5, image.cols / 1600.0);
  for (int k = 0; k < 20; ++k) {
    // Adding to the angle goes clockwise here because y points down: the 1 (k = 1) is at -72
    // degrees, about (43.9, -135.0) at 142 mm. That radius lies in the wide field between treble
    // and double.
    const double t = rad(18.0 * k - 90.0);
    const cv::Scalar colour = k == 0 ? cv::Scalar(235, 235, 255) : cv::Scalar(225, 230, 240);
    cv::putText(out, std::to_string(kSegments[static_cast<std::size_t>(k)]),
                project(142.0 * std::cos(t), 142.0 * std::sin(t)), cv::FONT_HERSHEY_DUPLEX, scale,
                colour, 1, cv::LINE_AA);
  }
  const bool saved_view = record.contains("saved_view") && record["saved_view"] == json(true);
  // The four markers show the points the user places, so a saved view leaves them out.
  if (!saved_view) {
    const cv::Scalar marker(255, 120, 210);
    for (int i = 0; i < 4; ++i) {
      const double t = rad(90.0 * i - 81.0);
      const cv::Point p = project(170.0 * std::cos(t), 170.0 * std::sin(t));
      cv::circle(out, p, 5, marker, 2, cv::LINE_AA);
      cv::putText(out, kCrossingLabels[static_cast<std::size_t>(i)], {p.x + 8, p.y - 8},
                  cv::FONT_HERSHEY_SIMPLEX, scale, marker, 1, cv::LINE_AA);
    }
  }
  cv::putText(out, "ORVANE", {20, image.rows - 20}, cv::FONT_HERSHEY_DUPLEX, scale,
              cv::Scalar(60, 60, 245), 1, cv::LINE_AA);
  return out;
}

cv::Mat draw_calibration_overlay(const cv::Mat& image, const json& record) {
  // Tested before geometry_valid: a manual record is drawn through its homography and needs no
  // camera model.
  if (record.contains("method") && record["method"] == json("MANUAL_FOUR_POINTS")) {
    return draw_ring_overlay(image, record);
  }
  cv::Mat out = image.clone();
  // Without valid geometry the caller gets the plain picture, not an error.
  if (!(record.contains("geometry_valid") && record["geometry_valid"] == json(true))) return out;
  const CameraModel model = parse_camera_model(record.at("camera_model"));
  const double scale = std::max(0.7, image.cols / 1200.0);

  // The spider is sure but not where its 20 is: the guess gets no number and no field, so that the
  // only 20 in the picture is the one printed on the board, which the user is asked to click.
  if (record.contains("orientation_required") && record["orientation_required"] == json(true)) {
    if (model.ok) draw_model_wires(out, to_camera_geometry(model), cv::Scalar(60, 200, 255));
    draw_brand(out, scale);
    return out;
  }

  std::vector<cv::Point> field;
  // In the model frame the 20 spans 81 to 99 degrees. As in draw_board_fields, the inner arc runs
  // backwards to close the polygon.
  for (int t = 81; t <= 99; ++t) field.push_back(model_pixel(model, 170 * std::cos(rad(t)), 170 * std::sin(rad(t))));
  for (int t = 99; t >= 81; --t) field.push_back(model_pixel(model, 16 * std::cos(rad(t)), 16 * std::sin(rad(t))));
  cv::Mat filled = out.clone();
  cv::fillPoly(filled, std::vector<std::vector<cv::Point>>{field}, cv::Scalar(42, 42, 226),
               cv::LINE_8);
  // The tint is blended in before the wires are drawn, so it does not dull them.
  blend(out, filled, 0.24);
  draw_model_overlay(out, model);
  cv::polylines(out, field, true, cv::Scalar(50, 50, 245), std::max(2, image.cols / 640),
                cv::LINE_AA);

  // 128 mm up from the centre is inside the 20, between the treble and the double ring; y is
  // positive in this frame.
  centred_twenty(out, model_pixel(model, 0.0, 128.0), scale, 6, cv::Scalar(60, 60, 255));
  draw_brand(out, scale);
  return out;
}

cv::Mat draw_saved_view(const cv::Mat& image, const json& view) {
  const std::vector<double> radii = read_radii(view.at("ring_radii"));
  if (radii.size() < 6) throw std::runtime_error("INVALID_RING_RADII");
  const BoardProjector project(view);
  cv::Mat out = image.clone();
  draw_board_fields(out, project, radii);
  const double scale = std::max(0.7, image.cols / 1200.0);
  // 14 mm beyond the outermost ring, towards negative y: with 170 mm the text is centred at (0,
  // -184).
  centred_twenty(out, project(0.0, -(radii[5] + 14.0)), scale, 5, cv::Scalar(235, 235, 255));
  return out;
}

// The values used for drawing are checked in order, and the output file is written last, so a
// refused request leaves no picture behind.
json saved_calibration_view(const json& request) {
  // Range-checked before any conversion (a fractional value is cut).
  const auto width_value = orv::json::whole_number(request.at("width"), 160, 4096);
  const auto height_value = orv::json::whole_number(request.at("height"), 120, 3072);
  if (!width_value || !height_value) throw std::runtime_error("INVALID_SAVED_IMAGE_SIZE");
  const std::int64_t width = *width_value;
  const std::int64_t height = *height_value;
  const std::string source = request.at("source").get<std::string>();
  const std::string output = request.at("output").get<std::string>();
  // Checked before anything is read or written, because the reference is the user's source picture
  // and must survive.
  if (same_path(source, output)) throw std::runtime_error("REFERENCE_MUST_NOT_BE_OVERWRITTEN");

  const cv::Mat reference = orv::runtime::read_image_file(source, cv::IMREAD_COLOR);
  // The homography is in pixels of the stated size; a picture of another size would get shifted
  // lines.
  if (reference.empty() || reference.cols != width || reference.rows != height) {
    throw std::runtime_error("SAVED_REFERENCE_SIZE_MISMATCH");
  }

  const orv::runtime::Matrix33 m = orv::runtime::matrix33_from_json(request.at("board_to_image"));
  cv::Matx33d H(m.data());
  bool finite = true;
  for (double v : H.val) finite = finite && std::isfinite(v);
  if (!finite || !(std::fabs(cv::determinant(H)) >= 1e-12) || !(std::fabs(H(2, 2)) >= 1e-12)) {
    throw std::runtime_error("INVALID_SAVED_HOMOGRAPHY");
  }
  // After this H(2, 2) is 1, which is the constant 1.0 in the denominator below. The earlier test
  // against 1e-12 keeps the division possible.
  H *= 1.0 / H(2, 2);
  for (int t = 0; t < 360; ++t) {
    const double w = H(2, 0) * 170.0 * std::cos(rad(t)) + H(2, 1) * 170.0 * std::sin(rad(t)) + 1.0;
    // The ring must stay clear of the horizon, as in the manual calibration; otherwise projected
    // points would jump to the opposite side. NaN is refused too.
    if (!(w > 0.02)) throw std::runtime_error("INVALID_SAVED_PERSPECTIVE");
  }

  // A missing model becomes null, which BoardProjector treats as no lens.
  const json camera_model = request.contains("camera_model") ? request["camera_model"] : json();
  if (camera_model.is_object()) {
    const CameraModel model = parse_camera_model(camera_model);
    if (model.breite != width || model.hoehe != height) {
      throw std::runtime_error("LENS_SIZE_MISMATCH");
    }
  }
  orv::runtime::Matrix33 divided{};
  std::copy(H.val, H.val + 9, divided.begin());
  const bool has_radii = request.contains("ring_radii") && !request["ring_radii"].is_null();
  // The view uses the key names of a calibration record, so BoardProjector can read it. A
  // ring_radii of null counts as absent and gets the default radii.
  const json view = {{"board_to_image", orv::runtime::matrix33_to_json(divided)},
                     {"camera_model", camera_model},
                     {"ring_radii", has_radii ? request["ring_radii"] : json(kSavedViewRadii)}};

  const cv::Mat picture = draw_saved_view(reference, view);
  if (!orv::runtime::write_image_file(output, picture)) {
    throw std::runtime_error("SAVED_OVERLAY_WRITE_FAILED");
  }
  return {{"height", height}, {"output", output}, {"scoring", false}, {"width", width}};
}

}  // namespace orv::calibration
