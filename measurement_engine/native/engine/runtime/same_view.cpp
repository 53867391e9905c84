// Same-view proof: a saved calibration carried over to another resolution of the same camera.
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "calibration/camera_model.h"
#include "common/matrix_json.h"
#include "runtime/runtime.h"

namespace orv::runtime {

namespace {

[[noreturn]] void fail(const std::string& code) { throw std::runtime_error(code); }

}  // namespace

// Runs its checks from cheap to costly and throws at the first that fails, so a returned object
// means each one passed. Both images are brought to one size, which makes the expected mapping
// from a to b the identity.
json prove_same_view(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty() || a.type() != CV_8UC3 || b.type() != CV_8UC3) fail("RESAMPLE_IMAGES_REQUIRED");
  // Cross-multiplied ratio of the two aspect ratios: 1920x1080 against 1280x720 gives 1.0, while
  // 1280x960 against 1280x720 gives 0.75 and is refused.
  const double aspect = (static_cast<double>(a.cols) * b.rows) / (static_cast<double>(a.rows) * b.cols);
  if (std::abs(aspect - 1.0) > 0.001) fail("RESAMPLE_ASPECT_CHANGED");
  // The size comes from b and never exceeds b's width; for 1280x720 it is 960x540.
  const int w = std::min(b.cols, 960);
  const int h = static_cast<int>(std::lround(static_cast<double>(b.rows) * w / b.cols));
  cv::Mat ga, gb;
  cv::resize(a, ga, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::resize(b, gb, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::cvtColor(ga, ga, cv::COLOR_BGR2GRAY);
  cv::cvtColor(gb, gb, cv::COLOR_BGR2GRAY);

  const cv::Ptr<cv::ORB> orb = cv::ORB::create(1400, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
  std::vector<cv::KeyPoint> ka, kb;
  cv::Mat da, db;
  orb->detectAndCompute(ga, cv::noArray(), ka, da);
  orb->detectAndCompute(gb, cv::noArray(), kb, db);
  if (da.empty() || db.empty()) fail("RESAMPLE_NO_FEATURE_PROOF");

  cv::BFMatcher matcher(cv::NORM_HAMMING, false);
  std::vector<std::vector<cv::DMatch>> knn;
  matcher.knnMatch(da, db, knn, 2);
  std::vector<cv::Point2f> pa, pb;
  for (const auto& pair : knn) {
    // Keeps a match only when it clearly beats the runner-up: distances 30 and 50 pass (30 < 35),
    // 40 and 50 do not. A lone neighbour has nothing to be compared with and is dropped.
    if (pair.size() == 2 && pair[0].distance < 0.7f * pair[1].distance) {
      pa.push_back(ka[static_cast<std::size_t>(pair[0].queryIdx)].pt);
      pb.push_back(kb[static_cast<std::size_t>(pair[0].trainIdx)].pt);
    }
  }
  if (pa.size() < 30) fail("RESAMPLE_TOO_FEW_MATCHES");
  std::vector<unsigned char> inlier_mask;
  const cv::Mat homography = cv::findHomography(pa, pb, cv::RANSAC, 2.0, inlier_mask, 2000, 0.995);
  if (homography.empty()) fail("RESAMPLE_NO_COMMON_VIEW");
  int inliers = 0;
  int quadrants = 0;
  for (std::size_t i = 0; i < inlier_mask.size(); ++i) {
    if (inlier_mask[i] == 0) continue;
    ++inliers;
    // Bit 0 of q means right half, bit 1 lower half. At 960x540 the point (700, 400) gives q = 3
    // and sets bit 8; 0xF therefore needs an inlier in each quarter.
    const int q = (pa[i].x > w * 0.5 ? 1 : 0) | (pa[i].y > h * 0.5 ? 2 : 0);
    quadrants |= 1 << q;
  }
  // Count and share must both hold: 40 inliers of 70 matches is 0.57 and fails.
  if (inliers < 30 || static_cast<double>(inliers) / static_cast<double>(pa.size()) < 0.65) {
    fail("RESAMPLE_INCONSISTENT_VIEW");
  }
  if (quadrants != 0xF) fail("RESAMPLE_INSUFFICIENT_COVERAGE");
  // RANSAC also fits a cropped or zoomed view well, so agreement alone proves too little. These
  // points measure how far the mapping is from identity: a 2 % zoom about the centre of 960x540
  // moves the corner points about 6.6 px, beyond the 1.5 px limit.
  const std::vector<cv::Point2f> checks = {{0.2f * w, 0.2f * h}, {0.8f * w, 0.2f * h}, {0.8f * w, 0.8f * h},
                                           {0.2f * w, 0.8f * h}, {0.5f * w, 0.5f * h}};
  std::vector<cv::Point2f> moved;
  cv::perspectiveTransform(checks, moved, homography);
  double displacement = 0.0;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    displacement = std::max(displacement, std::hypot(static_cast<double>(moved[i].x - checks[i].x),
                                                     static_cast<double>(moved[i].y - checks[i].y)));
  }
  if (!(displacement <= 1.5)) fail("RESAMPLE_CROP_POSE_OR_LENS_CHANGED");
  return {{"comparison_width", w},
          {"inliers", inliers},
          {"matches", static_cast<int>(pa.size())},
          {"maximum_displacement_px", displacement},
          {"method", "IMAGE_VERIFIED_SAME_VIEW"},
          {"quadrants", 4}};
}

json check_saved_calibration_seed(const json& old_record, const cv::Mat& old_image, const cv::Mat& new_image) {
  // Must come first: it throws on empty images, which keeps the divisions below from dividing by
  // zero.
  json proof = prove_same_view(old_image, new_image);
  const double sx = static_cast<double>(new_image.cols) / old_image.cols;
  const double sy = static_cast<double>(new_image.rows) / old_image.rows;
  Matrix33 h = matrix33_from_json(old_record.at("board_to_image"));
  // Scales the first two rows and leaves the third, which scales the projected pixel. From
  // 1280x720 to 1920x1080 both factors are 1.5, so a board point seen at (400, 200) lands at (600,
  // 300).
  for (int j = 0; j < 3; ++j) {
    h[static_cast<std::size_t>(j)] *= sx;
    h[static_cast<std::size_t>(3 + j)] *= sy;
  }
  json model = old_record.value("camera_model", json(nullptr));
  if (model.is_object()) {
    const calibration::CameraModel parsed = calibration::parse_camera_model(model);
    // The scale factors are relative to old_image, so they only fit a model stored for exactly
    // that size.
    if (parsed.breite != old_image.cols || parsed.hoehe != old_image.rows) fail("RESAMPLE_OLD_LENS_SIZE_MISMATCH");
    json& k = model.at("K");
    for (std::size_t j = 0; j < 3; ++j) {
      k.at(j) = k.at(j).get<double>() * sx;
      k.at(3 + j) = k.at(3 + j).get<double>() * sy;
    }
    model["breite"] = new_image.cols;
    model["hoehe"] = new_image.rows;
  }
  return {{"accepted", true},
          {"board_to_image", matrix33_to_json(h)},
          {"camera_model", model},
          {"geometry_valid", true},
          {"method", "MANUAL_FOUR_POINTS"},
          {"orientation_source", "PRESERVED_VALIDATED_CALIBRATION"},
          {"resolution_transfer", std::move(proof)}};
}

}  // namespace orv::runtime
