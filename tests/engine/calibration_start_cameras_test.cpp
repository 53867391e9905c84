// Start cameras: the scoring of pinhole hypotheses, look-at poses, cameras from homographies,
// the number-label, viewpoint, outline-ellipse and consensus generators, against the renderer's
// cameras.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "boardsim.h"
#include "calibration/start_cameras.h"

namespace {

namespace cal = orv::calibration;
namespace bs = orv::boardsim;

// A renderer camera without lens distortion and with its principal point in the middle, as the
// hypotheses model cameras.
bs::SimCamera centred_camera(int which) {
  bs::SimCamera cam = bs::default_cameras(1280, 720, false, 4)[static_cast<std::size_t>(which)];
  cam.K(0, 2) = (cam.width - 1) / 2.0;
  cam.K(1, 2) = (cam.height - 1) / 2.0;
  cam.K(1, 1) = cam.K(0, 0);
  return cam;
}

cal::PoseHypothesis pose_of(const bs::SimCamera& cam) {
  cal::PoseHypothesis p;
  cv::Matx33d R;
  cv::Rodrigues(cam.rvec, R);
  std::copy(R.val, R.val + 9, p.R.begin());
  p.t = {cam.tvec[0], cam.tvec[1], cam.tvec[2]};
  p.f = cam.K(0, 0);
  p.cx = cam.K(0, 2);
  p.cy = cam.K(1, 2);
  return p;
}

std::vector<cv::Point2d> crossings_of(const bs::SimCamera& cam) {
  std::vector<cv::Point2d> out;
  for (const cv::Point3d& p : bs::crossing_points()) out.push_back(bs::project(cam, p));
  return out;
}

// Largest pixel distance between the 100 crossings of a start camera and of the truth.
double worst_crossing(const cal::CameraGeometry& start, const bs::SimCamera& truth) {
  const std::vector<cv::Point2d> a = cal::project_board_points(start, cal::crossing_model());
  const std::vector<cv::Point2d> b = crossings_of(truth);
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, cv::norm(a[i] - b[i]));
  return worst;
}

TEST(StartCameras, HypothesisScoreCountsModelCrossingsHit) {
  const bs::SimCamera cam = centred_camera(0);
  const cal::PoseHypothesis truth = pose_of(cam);
  std::vector<cv::Point2d> crossings = crossings_of(cam);
  EXPECT_EQ(cal::score_pose_hypothesis(truth, crossings, 0.35), 100);
  // Two detections at one model crossing count once; a detection far from all counts nothing.
  crossings.resize(10);
  crossings.push_back(crossings[0] + cv::Point2d(0.5, 0));
  crossings.emplace_back(5, 5);
  EXPECT_EQ(cal::score_pose_hypothesis(truth, crossings, 0.35), 10);
  // A model crossing at a depth of 1 mm or less: 0.
  cal::PoseHypothesis close = truth;
  close.R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  close.t = {0, 0, 1.0};
  EXPECT_EQ(cal::score_pose_hypothesis(close, crossings_of(cam), 0.35), 0);
  // The hypothesis as a camera projects the same pixels.
  EXPECT_LT(worst_crossing(cal::hypothesis_to_camera(1280, 720, truth), cam), 1e-6);
}

TEST(StartCameras, LookAtPutsTheBoardCentreOnTheBull) {
  for (const cv::Vec3d& position : {cv::Vec3d(300, -200, 350), cv::Vec3d(0, 0, 600), cv::Vec3d(-50, 400, 200)}) {
    const cv::Point2d bull(700, 300);
    const cal::PoseHypothesis h = cal::look_at_hypothesis(1280, 720, 800, position, bull);
    const cal::CameraGeometry camera = cal::hypothesis_to_camera(1280, 720, h);
    const cv::Point2d centre = cal::project_board_points(camera, {cv::Point3d(0, 0, 0)})[0];
    EXPECT_LT(cv::norm(centre - bull), 1e-6) << position;
    const cv::Point3d c = cal::camera_centre(camera);
    EXPECT_LT(cv::norm(cv::Vec3d(c.x, c.y, c.z) - position), 1e-6) << position;
  }
}

TEST(StartCameras, CameraFromHomographyInFrontOnly) {
  const bs::SimCamera cam = centred_camera(1);
  // Model frame to pixels: the renderer's homography is in the homography frame (y down).
  const cv::Matx33d H = bs::board_to_image(cam) * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, 1);
  const auto camera = cal::camera_from_homography(H, 1280, 720, cam.K(0, 0));
  ASSERT_TRUE(camera.has_value());
  EXPECT_LT(worst_crossing(*camera, cam), 1e-6);
  // A mirrored board is a board seen from behind: no start.
  const cv::Matx33d mirrored = H * cv::Matx33d(-1, 0, 0, 0, 1, 0, 0, 0, 1);
  EXPECT_FALSE(cal::camera_from_homography(mirrored, 1280, 720, cam.K(0, 0)).has_value());
}

cal::Keypoints labels_of(const bs::SimCamera& cam, const std::vector<int>& segments, float score) {
  cal::Keypoints k;
  for (int s : segments) {
    const double a = (90.0 - 18.0 * s) * CV_PI / 180.0;
    k.add(bs::project(cam, {196 * std::cos(a), 196 * std::sin(a), 0}), cal::kFirstNumberClass + s, score);
  }
  return k;
}

TEST(StartCameras, NumberLabelsAndTheBullGiveHomographyStarts) {
  const bs::SimCamera cam = centred_camera(2);
  const cv::Point2d bull = bs::project(cam, {0, 0, 0});
  const std::vector<cal::CameraGeometry> starts =
      cal::fit_board_homography(1280, 720, labels_of(cam, {0, 3, 7, 11, 15}, 0.8f), bull);
  ASSERT_FALSE(starts.empty());
  double best = 1e9;
  for (const cal::CameraGeometry& s : starts) best = std::min(best, worst_crossing(s, cam));
  EXPECT_LT(best, 15.0);  // a start: within reach of the solve

  // Two distinct labels (one of them twice) are not enough; labels at 0.25 do not count.
  cal::Keypoints two = labels_of(cam, {0, 3}, 0.8f);
  two.add(two.centres[0] + cv::Point2d(30, 0), cal::kFirstNumberClass, 0.5f);
  EXPECT_TRUE(cal::fit_board_homography(1280, 720, two, bull).empty());
  EXPECT_TRUE(cal::fit_board_homography(1280, 720, labels_of(cam, {0, 3, 7}, 0.25f), bull).empty());
  EXPECT_TRUE(cal::fit_board_homography(1280, 720, labels_of(cam, {0, 3, 7}, 0.8f), {-1, -1}).empty());
}

TEST(StartCameras, ViewpointSearchAlwaysGivesItsCount) {
  const bs::SimCamera cam = centred_camera(0);
  const std::vector<cv::Point2d> crossings = crossings_of(cam);
  const cv::Point2d bull = bs::project(cam, {0, 0, 0});
  const std::vector<cal::CameraGeometry> starts = cal::viewpoint_search_starts(1280, 720, crossings, bull, 8);
  ASSERT_EQ(starts.size(), 8u);
  // The best one hits some crossings; every one looks at the bull.
  EXPECT_GT(cal::match_quality(starts[0], crossings, 0.35).first, 10);
  for (const cal::CameraGeometry& s : starts) {
    EXPECT_LT(cv::norm(cal::project_board_points(s, {cv::Point3d(0, 0, 0)})[0] - bull), 1e-6);
  }
  // Crossings nowhere near a board still give the count (all hypotheses scored 0).
  const std::vector<cv::Point2d> stray(12, cv::Point2d(3, 3));
  EXPECT_EQ(cal::viewpoint_search_starts(1280, 720, stray, {4, 4}, 8).size(), 8u);
}

TEST(StartCameras, CirclePosesFromTheImageOfTheDoubleRing) {
  const bs::SimCamera cam = centred_camera(1);
  std::vector<cv::Point2f> ring;
  for (int i = 0; i < 72; ++i) {
    const double a = i * 5 * CV_PI / 180;
    const cv::Point2d p = bs::project(cam, {170 * std::cos(a), 170 * std::sin(a), 0});
    ring.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  }
  const cv::RotatedRect E = cv::fitEllipse(ring);
  const double a = E.size.width / 2.0, b = E.size.height / 2.0;
  const double c = std::cos(E.angle * CV_PI / 180), s = std::sin(E.angle * CV_PI / 180);
  const double M00 = c * c / (a * a) + s * s / (b * b), M01 = c * s * (1 / (a * a) - 1 / (b * b));
  const double M11 = s * s / (a * a) + c * c / (b * b);
  const double m0 = M00 * E.center.x + M01 * E.center.y, m1 = M01 * E.center.x + M11 * E.center.y;
  const cv::Matx33d Q(M00, M01, -m0, M01, M11, -m1, -m0, -m1, E.center.x * m0 + E.center.y * m1 - 1);
  const auto poses = cal::circle_poses_from_conic(Q, cam.K, 170.0);
  ASSERT_FALSE(poses.empty());
  cv::Matx33d R;
  cv::Rodrigues(cam.rvec, R);
  const cv::Vec3d normal = R * cv::Vec3d(0, 0, 1);
  double best = 1e9;
  for (const auto& [centre, n] : poses) {
    EXPECT_GT(centre[2], 0.0);
    EXPECT_LT(centre.dot(n), 0.0);
    EXPECT_NEAR(cv::norm(n), 1.0, 1e-9);
    if (n.dot(normal) > 0.999) best = std::min(best, cv::norm(centre - cam.tvec));
  }
  EXPECT_LT(best, 2.0);  // mm: one of the poses is the board's
}

TEST(StartCameras, OutlineEllipseStarts) {
  const bs::SimCamera cam = centred_camera(1);
  const std::vector<cv::Point2d> crossings = crossings_of(cam);
  const std::vector<cal::CameraGeometry> starts = cal::fit_board_ellipses(1280, 720, crossings, 6);
  ASSERT_FALSE(starts.empty());
  EXPECT_LE(starts.size(), 6u);
  int best = 0;
  for (const cal::CameraGeometry& s : starts) {
    EXPECT_GT(cal::camera_centre(s).z, 0.0);
    const cal::CameraGeometry solved = cal::solve_camera(s, crossings, bs::project(cam, {0, 0, 0}), 6);
    best = std::max(best, cal::match_quality(solved, crossings, 0.25).first);
  }
  EXPECT_EQ(best, 100);
  // Fewer than 20 crossings, or an outline with a semi-axis under 10 px: none.
  EXPECT_TRUE(cal::fit_board_ellipses(1280, 720, std::vector<cv::Point2d>(crossings.begin(), crossings.begin() + 19), 6).empty());
  std::vector<cv::Point2d> tiny;
  for (int i = 0; i < 30; ++i) tiny.emplace_back(600 + 8 * std::cos(i * 0.21), 300 + 30 * std::sin(i * 0.21));
  EXPECT_TRUE(cal::fit_board_ellipses(1280, 720, tiny, 6).empty());
}

TEST(StartCameras, ConsensusOfASolutionLeavesItsWrongMatchesOut) {
  const bs::SimCamera cam = centred_camera(0);
  const std::vector<cv::Point2d> crossings = crossings_of(cam);
  // A camera off by a few millimetres on the board matches a mix of right and wrong crossings.
  cal::CameraGeometry off = cal::hypothesis_to_camera(1280, 720, pose_of(cam));
  off.tvec.at<double>(0) += 3.0;
  off.K.at<double>(0, 0) *= 1.01;
  off.K.at<double>(1, 1) *= 1.01;
  const int partial = cal::match_quality(off, crossings, 0.35).first;
  ASSERT_GT(partial, 8);
  ASSERT_LT(partial, 90);
  const std::vector<cal::CameraGeometry> starts = cal::consensus_starts(off, crossings);
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_NEAR(starts[0].K.at<double>(0, 0), off.K.at<double>(0, 0), 1e-9);  // the solved focal length first
  double best = 1e9;
  for (const cal::CameraGeometry& s : starts) {
    best = std::min(best, worst_crossing(cal::solve_camera(s, crossings, {-1, -1}, 6), cam));
  }
  EXPECT_LT(best, 0.1);
  // Solved directly, the same camera locks onto wrong rings.
  EXPECT_GT(worst_crossing(cal::solve_camera(off, crossings, {-1, -1}, 6), cam), 5.0);
  EXPECT_TRUE(cal::consensus_starts(off, {}).empty());
}

}  // namespace
