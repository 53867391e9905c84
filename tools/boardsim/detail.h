// Internals shared by the boardsim sources: camera geometry in plain doubles and the ray caster.
#pragma once

#include <array>
#include <opencv2/core.hpp>

#include "boardsim.h"

namespace orv::boardsim::detail {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Centre of the printed numbers, from the bull.
constexpr double kNumberRadiusMm = 196.0;

cv::Matx33d rotation_from_rvec(const cv::Vec3d& rvec);
cv::Vec3d rvec_from_rotation(const cv::Matx33d& R);

// Camera centre in the model frame: -R^T t.
cv::Vec3d camera_centre(const SimCamera& camera);

// Normalised distorted image coordinates -> normalised undistorted ones (the inverse of the lens
// model, by fixed-point iteration to full precision).
cv::Vec2d undistort_normalised(const cv::Vec<double, 5>& dist, cv::Vec2d distorted);

// The lens model on a normalised undistorted point.
cv::Vec2d distort_normalised(const cv::Vec<double, 5>& dist, cv::Vec2d point);

// Dart axis frame: columns are the two flight directions and the axis (tip towards tail).
cv::Matx33d dart_frame(const Dart& dart);
cv::Vec3d dart_tip_model(const Dart& dart);

}  // namespace orv::boardsim::detail
