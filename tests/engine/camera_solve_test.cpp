/*
 * Checks the calibration camera model against synthetic views of a flat dartboard, so every
 * expected value comes from a camera that the test itself built. A helper turns a camera position
 * into a pose, the crossing model is projected through it to pixels, and those pixels, at times
 * with noise, gaps and outliers, go back into matching and solving. Board coordinates are
 * millimetres with the bull at the origin and the board face at z = 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <random>

#include "calibration/camera_geometry.h"

using namespace orv::calibration;

namespace {

// A camera at `centre` (board mm) looking at the bull, image-down towards the wall.
CameraGeometry looking_at_bull(cv::Vec3d centre, double focal, double k1 = 0.0) {
  // The rows of R are the camera axes in board coordinates, and tvec = -R * centre puts the bull
  // at (0, 0, |centre|), on the optical axis. The centre must not lie straight in front of the
  // bull: z would then be parallel to down, and y would be a zero vector with no direction to
  // normalise.
  CameraGeometry camera = initial_camera(1280, 720, focal);
  const cv::Vec3d z = cv::normalize(-centre);
  cv::Vec3d down(0, 0, -1);
  const cv::Vec3d y = cv::normalize(down - z * down.dot(z));
  const cv::Vec3d x = y.cross(z);
  const cv::Matx33d R(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
  cv::Rodrigues(cv::Mat(R), camera.rvec);
  camera.tvec = cv::Mat(-(R * centre));
  camera.dist.at<double>(0, 0) = k1;
  return camera;
}

// The relative rotation becomes a Rodrigues vector, whose length is the angle between the two
// poses in radians. Subtracting the rvecs directly would not give that angle.
double rotation_difference(const CameraGeometry& a, const CameraGeometry& b) {
  cv::Mat Ra, Rb, d;
  cv::Rodrigues(a.rvec, Ra);
  cv::Rodrigues(b.rvec, Rb);
  cv::Rodrigues(Ra.t() * Rb, d);
  return cv::norm(d);
}

TEST(CrossingModel, HundredCrossingsOfFiveRings) {
  const auto& model = crossing_model();
  ASSERT_EQ(model.size(), 100u);
  for (int ring = 0; ring < 5; ++ring) {
    for (int wire = 0; wire < 20; ++wire) {
      // Crossings are stored ring by ring, 20 wires each, so index 80 is ring 4, wire 0.
      const cv::Point3d& p = model[static_cast<std::size_t>(ring * 20 + wire)];
      EXPECT_NEAR(std::hypot(p.x, p.y), kCrossingRadii[ring], 1e-9);
      EXPECT_EQ(p.z, 0.0);
      const double angle = std::atan2(p.y, p.x) * 180.0 / CV_PI;
      // The remainder removes whole turns: wire 19 expects 81 - 342 = -261 degrees while atan2
      // reports 99, and the difference of 360 counts as 0.
      EXPECT_NEAR(std::remainder(angle - (81.0 - 18.0 * wire), 360.0), 0.0, 1e-9);
    }
  }
  // The 20/1 wire meets the double ring's outer edge at (26.59, 167.91) with the 20 up.
  EXPECT_NEAR(model[80].x, 26.59, 0.01);
  EXPECT_NEAR(model[80].y, 167.91, 0.01);
  EXPECT_EQ(&crossing_model(), &model);
}

TEST(CameraGeometryBasics, InitialCameraCentreAndRoundTrip) {
  const CameraGeometry initial = initial_camera(1280, 720, 900);
  EXPECT_EQ(initial.K.at<double>(0, 2), 639.5);
  EXPECT_EQ(initial.K.at<double>(1, 2), 359.5);
  EXPECT_EQ(cv::countNonZero(initial.dist), 0);

  const CameraGeometry camera = looking_at_bull({300, -400, 500}, 1000, -0.08);
  const cv::Point3d c = camera_centre(camera);
  EXPECT_NEAR(c.x, 300, 1e-9);
  EXPECT_NEAR(c.y, -400, 1e-9);
  EXPECT_NEAR(c.z, 500, 1e-9);  // in front of the board

  const std::vector<cv::Point3d> board{{0, 0, 0}, {120, 40, 0}, {-150, -90, 0}};
  const auto pixels = project_board_points(camera, board);
  EXPECT_NEAR(pixels[0].x, 639.5, 1e-6);  // it looks at the bull
  EXPECT_NEAR(pixels[0].y, 359.5, 1e-6);
  const auto back = image_to_board_points(camera, pixels);
  for (std::size_t i = 0; i < board.size(); ++i) {
    EXPECT_NEAR(back[i].x, board[i].x, 1e-6);
    EXPECT_NEAR(back[i].y, board[i].y, 1e-6);
  }

  // Copying a cv::Mat copies its header and not its pixels, so code that edits a camera in place
  // needs clone() to keep the source intact.
  CameraGeometry shared = camera;
  CameraGeometry copy = camera.clone();
  copy.K.at<double>(0, 0) = 1;
  EXPECT_EQ(shared.K.at<double>(0, 0), 1000.0);
  shared.K.at<double>(0, 0) = 2;
  EXPECT_EQ(camera.K.at<double>(0, 0), 2.0);  // a plain copy shares
}

TEST(CameraGeometryBasics, RayParallelToTheBoardHasNoBoardPoint) {
  CameraGeometry camera = initial_camera(1280, 720, 1000);
  camera.rvec.at<double>(0) = CV_PI / 2;  // optical axis in the board plane
  camera.tvec.at<double>(1) = -300;
  // This pixel is the principal point, so its ray is the optical axis itself.
  const auto board = image_to_board_points(camera, {{639.5, 359.5}});
  // Exactly parallel gives infinity; rounding of the rotation may leave a huge finite value.
  const bool finite = std::isfinite(board[0].x) && std::isfinite(board[0].y);
  EXPECT_TRUE(!finite || std::hypot(board[0].x, board[0].y) > 1e9) << board[0];
}

TEST(CrossingMatching, NearestModelPointTakesTheClosestCrossing) {
  const std::vector<cv::Point2d> projected{{0, 0}, {10, 0}, {30, 0}};  // spacing 10, 10, 20
  struct Case {
    std::vector<cv::Point2d> detected;
    double tolerance;
    // Parallel lists: model[k] is paired with detected[matched[k]]. The limit scales with each
    // crossing's distance to its nearest neighbour, so the first crossing accepts less than 0.45 x
    // 10 = 4.5 pixels.
    std::vector<int> model, matched;
  };
  const Case cases[] = {
      {{{1, 0}, {29, 0}}, 0.45, {0, 2}, {0, 1}},
      {{{4.5, 0}}, 0.45, {}, {}},               // exactly tolerance x spacing: not taken
      {{{4.4, 0}}, 0.45, {0}, {0}},
      {{{3, 0}, {1, 0}}, 0.45, {0}, {1}},       // the closer one wins
      {{{1, 0}, {3, 0}}, 0.45, {0}, {0}},
      {{{4, 0}, {6, 0}}, 0.45, {0, 1}, {0, 1}},
      // The crossing at 21 is nearest to 30 but beyond 0.45 x 20; it is not offered to 10.
      {{{21, 0}}, 0.45, {}, {}},
      {{}, 0.45, {}, {}},
  };
  for (const Case& c : cases) {
    const CrossingMatch m = match_crossings(projected, c.detected, c.tolerance);
    EXPECT_EQ(m.model, c.model);
    EXPECT_EQ(m.detected, c.matched);
  }
}

TEST(CrossingMatching, QualityOfNothingAndOfTheTruth) {
  const CameraGeometry camera = looking_at_bull({0, -350, 450}, 1100);
  // With no match at all, the error is reported as 1e9, so it compares worse than any real fit.
  EXPECT_EQ(match_quality(camera, {{5000, 5000}}, 0.25), (std::pair<int, double>(0, 1e9)));
  const auto truth = project_board_points(camera, crossing_model());
  const auto [count, rms] = match_quality(camera, truth, 0.25);
  EXPECT_EQ(count, 100);
  EXPECT_LT(rms, 1e-9);
}

class CameraSolve : public ::testing::TestWithParam<cv::Vec3d> {};

TEST_P(CameraSolve, RecoversThePoseFromNoisyCrossingsWithOutliers) {
  const CameraGeometry truth = looking_at_bull(GetParam(), 1050, -0.06);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::uniform_real_distribution<double> anywhere(0.0, 1.0);
  std::vector<cv::Point2d> detected;
  const auto projected = project_board_points(truth, crossing_model());
  for (std::size_t i = 0; i < projected.size(); ++i) {
    // Drops indices 3, 10, ... 94, which is 14 of the 100, and leaves 86 true detections before
    // the 12 random ones are added.
    if (i % 7 == 3) continue;  // some crossings are not found
    detected.push_back(projected[i] + cv::Point2d(noise(rng), noise(rng)));
  }
  for (int i = 0; i < 12; ++i) detected.emplace_back(anywhere(rng) * 1280, anywhere(rng) * 720);

  // A start as the calibration makes one: a guessed focal length, no lens, and the pose of
  // four double-ring crossings.
  CameraGeometry start = initial_camera(1280, 720, 1000);
  std::vector<cv::Point3d> four_board;
  std::vector<cv::Point2d> four_image;
  // Ring 4, wires 1, 6, 11 and 16: four coplanar points 90 degrees apart, as the planar IPPE
  // solver needs coplanar points.
  for (int index : {81, 86, 91, 96}) {
    four_board.push_back(crossing_model()[static_cast<std::size_t>(index)]);
    four_image.push_back(projected[static_cast<std::size_t>(index)] +
                         cv::Point2d(noise(rng), noise(rng)));
  }
  cv::solvePnP(four_board, four_image, start.K, start.dist, start.rvec, start.tvec, false,
               cv::SOLVEPNP_IPPE);
  // Must be a deep copy, since a plain one would change along with start and the comparison below
  // could never fail.
  const CameraGeometry untouched = start.clone();

  const cv::Point2d bull = project_board_points(truth, {{0, 0, 0}})[0];
  const CameraGeometry solved = solve_camera(start, detected, bull, 6);
  EXPECT_EQ(cv::norm(start.tvec, untouched.tvec), 0.0);  // the start is left alone

  const auto [count, rms] = match_quality(solved, detected, 0.25);
  // Leaves room for six of the 86 true crossings to go unmatched.
  EXPECT_GE(count, 80);
  EXPECT_LT(rms, 0.6);
  EXPECT_LT(rotation_difference(solved, truth), 0.005);
  // Focal length and distance trade off against each other: 15 in 1050 is about 1.4 percent, or 8
  // mm at a distance of 566 mm.
  EXPECT_LT(cv::norm(solved.tvec, truth.tvec), 8.0);
  // The start value of 1000 lies outside this band, so the focal length must really have been
  // refined.
  EXPECT_NEAR(solved.K.at<double>(0, 0), 1050, 15);
}

INSTANTIATE_TEST_SUITE_P(Viewpoints, CameraSolve,
                         ::testing::Values(cv::Vec3d(0, -380, 420), cv::Vec3d(330, 190, 400),
                                           cv::Vec3d(-330, 190, 460)));

TEST(CameraSolveLimits, TooFewMatchesLeaveTheStartUnchanged) {
  const CameraGeometry start = looking_at_bull({0, -380, 420}, 1000);
  const auto projected = project_board_points(start, crossing_model());
  std::vector<cv::Point2d> five(projected.begin() + 40, projected.begin() + 45);
  const CameraGeometry solved = solve_camera(start, five, {-1, -1}, 6);
  // Exact zeros are required because a refinement, even from a perfect start, could disturb the
  // last digits.
  EXPECT_EQ(cv::norm(solved.rvec, start.rvec), 0.0);
  EXPECT_EQ(cv::norm(solved.tvec, start.tvec), 0.0);
  EXPECT_EQ(cv::norm(solved.K, start.K), 0.0);
}

TEST(CameraSolveLimits, ElevenPairsSolveOnlyThePose) {
  const CameraGeometry truth = looking_at_bull({0, -380, 420}, 1000);
  const auto projected = project_board_points(truth, crossing_model());
  std::vector<cv::Point2d> eleven;
  // Six crossings from ring 0 and five from ring 2, free of noise.
  for (int i : {0, 3, 6, 9, 12, 15, 43, 47, 51, 55, 59}) eleven.push_back(projected[i]);
  CameraGeometry start = truth.clone();
  // The focal length is deliberately off, so a solver that adjusted it would move away from 995.
  start.K.at<double>(0, 0) = start.K.at<double>(1, 1) = 995;
  start.tvec += cv::Mat(cv::Vec3d(1, 0, 2));
  const CameraGeometry solved = solve_camera(start, eleven, {-1, -1}, 6);
  EXPECT_EQ(solved.K.at<double>(0, 0), 995.0);  // focal length kept
  // This also needs solved to own its tvec: if it shared data with start, the norm would be 0
  // whatever the solver did.
  EXPECT_NE(cv::norm(solved.tvec, start.tvec), 0.0);
}

}  // namespace
