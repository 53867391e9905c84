/*
 * Converts between board and picture coordinates, either with the 3x3 matrix of a calibration
 * record or with the pose and lens of a CameraModel. The record's matrix leads only to the
 * undistorted picture, so board_to_image_point adds the lens distortion in a second step when the
 * record has a camera model. The lens maps go the other way for whole pictures: build_lens_maps
 * prepares them and undistort_image applies them.
 */
#include "calibration/board_geometry.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "common/matrix_json.h"
#include "common/start_codes.h"

namespace orv::calibration {

cv::Point2d board_to_image_point(const nlohmann::json& record, cv::Point2d board) {
  const auto h = orv::runtime::matrix33_from_json(record.at("board_to_image"));
  const double u = h[0] * board.x + h[1] * board.y + h[2];
  const double v = h[3] * board.x + h[4] * board.y + h[5];
  const double w = h[6] * board.x + h[7] * board.y + h[8];
  // The finite test is needed besides the limit, because NaN compares false with 1e-10 and would
  // pass.
  if (!std::isfinite(w) || std::fabs(w) < 1e-10) throw std::runtime_error(runtime::start_code::kProjectionAtInfinity);
  const cv::Point2d p(u / w, v / w);
  const auto model_it = record.find("camera_model");
  if (model_it == record.end() || !model_it->is_object()) return p;

  const CameraModel model = parse_camera_model(*model_it);
  cv::Mat K_inv;
  cv::invert(model.K, K_inv, cv::DECOMP_LU);
  // The inverse camera matrix turns the undistorted pixel into a viewing ray at depth 1: with
  // focal length 1000 and centre 640, x = 740 becomes 0.1. Projecting that ray with zero rotation
  // and translation then applies just the distortion and the camera matrix.
  const cv::Mat r = K_inv * (cv::Mat_<double>(3, 1) << p.x, p.y, 1.0);
  const std::vector<cv::Point3d> ray{
      {r.at<double>(0) / r.at<double>(2), r.at<double>(1) / r.at<double>(2), 1.0}};
  std::vector<cv::Point2d> pixel;
  cv::projectPoints(ray, cv::Mat::zeros(3, 1, CV_64F), cv::Mat::zeros(3, 1, CV_64F), model.K,
                    model.dist, pixel);
  return pixel[0];
}

cv::Matx33d board_plane_homography(const CameraModel& model) {
  cv::Mat R;
  cv::Rodrigues(model.rvec, R);
  // On the board plane Z is 0, so the third rotation column drops out. The negated second column
  // flips Y: (0, 10) in the homography frame is (0, -10) in the model frame.
  cv::Mat columns(3, 3, CV_64F);
  R.col(0).copyTo(columns.col(0));
  cv::Mat(-R.col(1)).copyTo(columns.col(1));
  model.tvec.reshape(1, 3).copyTo(columns.col(2));
  cv::Matx33d H(cv::Mat(model.K * columns));
  bool finite = true;
  for (int i = 0; i < 9; ++i) finite = finite && std::isfinite(H.val[i]);
  // A determinant near zero means the plane is seen edge-on and the mapping cannot be inverted;
  // H(2, 2) is the divisor below.
  if (!finite || std::fabs(cv::determinant(H)) < 1e-9 || std::fabs(H(2, 2)) < 1e-9) {
    throw std::runtime_error(runtime::start_code::kInvalidPlaneHomography);
  }
  return H * (1.0 / H(2, 2));
}

cv::Point2d project_model_point(const CameraModel& model, cv::Point2d model_point) {
  return project_board_points(to_camera_geometry(model),
                              {cv::Point3d(model_point.x, model_point.y, 0.0)})[0];
}

cv::Point2d model_pixel_to_board(const CameraModel& model, cv::Point2d pixel) {
  return image_to_board_points(to_camera_geometry(model), {pixel})[0];
}

void build_lens_maps(LensMaps& maps, const nlohmann::json& camera_model, int width, int height) {
  maps = LensMaps{};
  const CameraModel model = parse_camera_model(camera_model);
  if (width != model.breite || height != model.hoehe) {
    throw std::runtime_error(runtime::start_code::kLensSizeMismatch);
  }
  // Built apart and moved at the end, so an exception from OpenCV leaves `maps` empty instead of
  // half filled.
  LensMaps built;
  cv::initUndistortRectifyMap(model.K, model.dist, cv::Mat(), model.K,
                              cv::Size(model.breite, model.hoehe), CV_16SC2, built.map1,
                              built.map2);
  // Halving the first two rows scales focal lengths and centre (640 becomes 320) and leaves the
  // last row at 1. The distortion acts on normalised coordinates, so `dist` stays as it is.
  cv::Mat half_K = model.K.clone();
  half_K.row(0) *= 0.5;
  half_K.row(1) *= 0.5;
  cv::initUndistortRectifyMap(half_K, model.dist, cv::Mat(), half_K,
                              cv::Size(width / 2, height / 2), CV_16SC2, built.half_map1,
                              built.half_map2);
  maps = std::move(built);
}

cv::Mat undistort_image(const LensMaps& maps, const cv::Mat& image, bool half) {
  // Without maps the result shares its pixels with the input. With `half`, the input must already
  // have half size, since the half maps address pixels of that size.
  if (maps.map1.empty()) return image;
  cv::Mat out;
  cv::remap(image, out, half ? maps.half_map1 : maps.map1, half ? maps.half_map2 : maps.map2,
            cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return out;
}

}  // namespace orv::calibration
