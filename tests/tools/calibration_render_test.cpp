// The calibration geometry of the library against the board renderer: projections, lens maps
// and the camera solve on the renderer's cameras and pictures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "boardsim.h"
#include "calibration/board_geometry.h"
#include "calibration/camera_geometry.h"
#include "calibration/camera_model.h"

namespace sim = orv::boardsim;
namespace cal = orv::calibration;
using nlohmann::json;

namespace {

cal::CameraModel model_of(const sim::SimCamera& camera) {
  cal::CameraModel m;
  m.ok = true;
  m.K = cv::Mat(camera.K).clone();
  m.dist = cv::Mat(camera.dist).reshape(1, 1).clone();
  m.rvec = cv::Mat(camera.rvec).clone();
  m.tvec = cv::Mat(camera.tvec).clone();
  m.breite = camera.width;
  m.hoehe = camera.height;
  m.ampel = 0;
  return m;
}

json record_of(const sim::SimCamera& camera) {
  const cv::Matx33d h = sim::board_to_image(camera);
  return {{"board_to_image",
           {{h(0, 0), h(0, 1), h(0, 2)}, {h(1, 0), h(1, 1), h(1, 2)}, {h(2, 0), h(2, 1), h(2, 2)}}},
          {"camera_model", json::parse(cal::camera_model_result_text(model_of(camera)))}};
}

TEST(CalibrationOnRenderedCameras, BoardPointsLandWhereTheRendererProjectsThem) {
  for (bool distortion : {false, true}) {
    const auto cameras = sim::default_cameras(1280, 720, distortion, 5);
    for (const sim::SimCamera& camera : cameras) {
      const json record = record_of(camera);
      // The record's homography comes from the model: it must be the renderer's own.
      const cv::Matx33d plane = cal::board_plane_homography(model_of(camera));
      const cv::Matx33d truth = sim::board_to_image(camera);
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(plane.val[i], truth.val[i], 1e-6 * (1 + std::fabs(truth.val[i])));
      for (cv::Point2d board : {cv::Point2d(0, 0), cv::Point2d(0, -170), cv::Point2d(120, 60),
                                cv::Point2d(-150, -40), cv::Point2d(90, 140)}) {
        const cv::Point2d library = cal::board_to_image_point(record, board);
        const cv::Point2d renderer = sim::project(camera, {board.x, -board.y, 0.0});
        EXPECT_NEAR(library.x, renderer.x, 1e-3) << distortion << " " << board;
        EXPECT_NEAR(library.y, renderer.y, 1e-3) << distortion << " " << board;
      }
    }
  }
}

TEST(CalibrationOnRenderedCameras, LensMapsTurnADistortedViewIntoTheUndistortedOne) {
  const auto distorted = sim::default_cameras(1280, 720, true, 2);
  sim::SimCamera straight = distorted[1];
  straight.dist = cv::Vec<double, 5>::all(0.0);
  sim::RenderOptions options;
  const cv::Mat raw = sim::render_view(distorted[1], sim::Scene{}, options);
  const cv::Mat expected = sim::render_view(straight, sim::Scene{}, options);

  cal::LensMaps maps;
  cal::build_lens_maps(maps, json::parse(cal::camera_model_result_text(model_of(distorted[1]))),
                       1280, 720);
  const cv::Mat corrected = cal::undistort_image(maps, raw, false);
  // Compare structure, not interpolation: edges of the two pictures must coincide within a pixel.
  cv::Mat a, b;
  cv::cvtColor(corrected, a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(expected, b, cv::COLOR_BGR2GRAY);
  const cv::Rect inner(160, 90, 960, 540);  // away from the black corners of the correction
  cv::Mat diff_same;
  cv::absdiff(a(inner), b(inner), diff_same);
  const double mean_same = cv::mean(diff_same)[0];
  // A one-pixel shift of the truth changes the picture by far more than the correction differs.
  cv::Mat shifted;
  cv::absdiff(a(inner), b(inner + cv::Point(1, 0)), shifted);
  const double mean_shifted = cv::mean(shifted)[0];
  EXPECT_LT(mean_same, 2.0);
  EXPECT_LT(mean_same, 0.6 * mean_shifted);
  // Without the correction the pictures differ much more.
  cv::Mat raw_gray, raw_diff;
  cv::cvtColor(raw, raw_gray, cv::COLOR_BGR2GRAY);
  cv::absdiff(raw_gray(inner), b(inner), raw_diff);
  EXPECT_GT(cv::mean(raw_diff)[0], 2.0 * mean_same);
}

TEST(CalibrationOnRenderedCameras, SolveRecoversThePoseFromNoisyCrossingsWithOutliers) {
  const auto cameras = sim::default_cameras(1280, 720, true, 9);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.35);
  std::uniform_real_distribution<double> anywhere(0.0, 1.0);
  for (const sim::SimCamera& camera : cameras) {
    std::vector<cv::Point2d> detected;
    for (const cv::Point3d& p : sim::crossing_points()) {
      if (anywhere(rng) < 0.1) continue;  // some crossings are not found
      const cv::Point2d q = sim::project(camera, p);
      detected.push_back(q + cv::Point2d(noise(rng), noise(rng)));
    }
    for (int i = 0; i < 10; ++i) detected.emplace_back(anywhere(rng) * 1280, anywhere(rng) * 720);

    // Start as a four-point calibration would: a guessed focal length, no lens.
    cal::CameraGeometry start = cal::initial_camera(1280, 720, 0.95 * camera.K(0, 0));
    std::vector<cv::Point3d> four;
    std::vector<cv::Point2d> image;
    for (int index : {80, 85, 90, 95}) {
      four.push_back(cal::crossing_model()[static_cast<std::size_t>(index)]);
      image.push_back(sim::project(camera, four.back()));
    }
    cv::solvePnP(four, image, start.K, start.dist, start.rvec, start.tvec, false, cv::SOLVEPNP_IPPE);
    const cv::Point2d bull = sim::project(camera, {0, 0, 0});
    const cal::CameraGeometry solved = cal::solve_camera(start, detected, bull, 6);

    const auto [count, rms] = cal::match_quality(solved, detected, 0.25);
    EXPECT_GE(count, 80);
    EXPECT_LT(rms, 0.8);
    cv::Mat R_true, R_solved, delta;
    cv::Rodrigues(cv::Mat(camera.rvec), R_true);
    cv::Rodrigues(solved.rvec, R_solved);
    cv::Rodrigues(R_true.t() * R_solved, delta);
    // The solve fixes k2 and the tangential terms, which the rendered lens has: the pose absorbs
    // a little of them.
    EXPECT_LT(cv::norm(delta), 0.02);
    EXPECT_LT(cv::norm(solved.tvec, cv::Mat(camera.tvec)), 10.0);
  }
}

}  // namespace
