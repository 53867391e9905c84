// Geometric services of a calibration: board points to image pixels through a calibration
// record, the board-plane homography of a camera model, single-point projections both ways, and
// the lens maps that remove a camera's distortion. Everything works on its arguments only.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "calibration/camera_model.h"

namespace orv::calibration {

struct LensMaps {
  cv::Mat map1;  // CV_16SC2, full size
  cv::Mat map2;  // CV_16UC1
  cv::Mat half_map1;
  cv::Mat half_map2;
};

// A homography-frame board point (mm) to the raw image pixel of a calibration record; throws
// "Projection at infinity" or the record's reading errors.
cv::Point2d board_to_image_point(const nlohmann::json& record, cv::Point2d board);

// Homography frame to undistorted image, last element 1; throws "INVALID_PLANE_HOMOGRAPHY".
cv::Matx33d board_plane_homography(const CameraModel& model);

// Model-frame point (X, Y, 0) to the raw image pixel, distortion included.
cv::Point2d project_model_point(const CameraModel& model, cv::Point2d model_point);

// Raw image pixel to the model-frame point on the board plane.
cv::Point2d model_pixel_to_board(const CameraModel& model, cv::Point2d pixel);

// Builds the full and half-size undistortion maps; throws "LENS_SIZE_MISMATCH" when the size
// is not the model's. The maps stay empty on failure.
void build_lens_maps(LensMaps& maps, const nlohmann::json& camera_model, int width, int height);

// The image remapped with the full (or half-size) maps; the input itself without maps.
cv::Mat undistort_image(const LensMaps& maps, const cv::Mat& image, bool half);

}  // namespace orv::calibration
