// The bull's pixel: the network's bull detection first, then the common point of the wire lines
// through the crossings, then the densest cluster of crossings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "boardsim.h"
#include "calibration/bull_location.h"

namespace {

namespace cal = orv::calibration;
namespace bs = orv::boardsim;

const bs::SimCamera& camera() {
  static const bs::SimCamera cam = bs::default_cameras(1280, 720, false, 2)[1];
  return cam;
}

std::vector<cv::Point2d> true_crossings() {
  std::vector<cv::Point2d> out;
  for (const cv::Point3d& p : bs::crossing_points()) out.push_back(bs::project(camera(), p));
  return out;
}

cal::Keypoints crossings_as_keypoints(const std::vector<cv::Point2d>& crossings) {
  cal::Keypoints k;
  for (const cv::Point2d& c : crossings) k.add(c, cal::kCrossingClass, 0.8f);
  return k;
}

TEST(BullLocation, StrongestNetworkBullComesFirst) {
  const cal::Keypoints lines = crossings_as_keypoints(true_crossings());
  struct Case {
    const char* what;
    std::vector<std::pair<cv::Point2d, float>> bulls;  // added after the crossings
    cv::Point2d expected;
  };
  const cv::Point2d from_lines = bs::project(camera(), {0, 0, 0});
  const std::vector<Case> cases = {
      {"score 0.1 is not a bull", {{{10, 10}, 0.1f}}, from_lines},
      {"above 0.1", {{{10, 10}, 0.11f}}, {10, 10}},
      {"equal scores: the first", {{{10, 10}, 0.5f}, {{20, 20}, 0.5f}}, {10, 10}},
      {"a higher later one", {{{10, 10}, 0.5f}, {{20, 20}, 0.6f}}, {20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cal::Keypoints k = lines;
    for (const auto& [p, s] : c.bulls) k.add(p, cal::kBullClass, s);
    const cv::Point2d bull = cal::locate_bull(k);
    EXPECT_LT(cv::norm(bull - c.expected), 0.5) << bull;
  }
}

TEST(BullLocation, WireLinesMeetAtTheBullAndTheSearchRepeats) {
  std::vector<cv::Point2d> crossings = true_crossings();
  cv::RNG rng(3);
  for (cv::Point2d& c : crossings) c += cv::Point2d(rng.gaussian(0.3), rng.gaussian(0.3));
  cv::Point2d a(-5, -5), b(-7, -7);
  ASSERT_TRUE(cal::find_wire_lines_ransac(crossings, a));
  ASSERT_TRUE(cal::find_wire_lines_ransac(crossings, b));
  EXPECT_EQ(a, b);
  EXPECT_LT(cv::norm(a - bs::project(camera(), {0, 0, 0})), 1.0) << a;
  EXPECT_EQ(cal::locate_bull(crossings_as_keypoints(crossings)), a);
}

// Crossings on `lines` lines through `apex` at the given angles, at distances from..to.
std::vector<cv::Point2d> rays(cv::Point2d apex, const std::vector<double>& degrees, double from,
                              double to, double step) {
  std::vector<cv::Point2d> out;
  for (double deg : degrees) {
    const cv::Point2d u(std::cos(deg * CV_PI / 180), std::sin(deg * CV_PI / 180));
    for (double r = from; r <= to + 1e-9; r += step) out.push_back(apex + r * u);
  }
  return out;
}

TEST(BullLocation, WireLineSearchRefusals) {
  cv::Point2d untouched(-3, -3);
  // 19 crossings: no search at all.
  std::vector<cv::Point2d> nineteen = true_crossings();
  nineteen.resize(19);
  EXPECT_FALSE(cal::find_wire_lines_ransac(nineteen, untouched));
  // Lines crossing at less than ~11.5 degrees give no candidate point.
  const auto shallow = rays({600, 300}, {0, 3, 6, 9, 180, 183, 186, 189}, 100, 300, 20);
  EXPECT_FALSE(cal::find_wire_lines_ransac(shallow, untouched));
  EXPECT_EQ(untouched, cv::Point2d(-3, -3));
  // Lines that meet outside the crossings' bounding box (grown by their spacing) are refused:
  // the crossings of one side of the board only.
  const cv::Point2d bull = bs::project(camera(), {0, 0, 0});
  std::vector<cv::Point2d> one_side;
  for (const cv::Point2d& c : true_crossings()) {
    if (c.x > bull.x + 60) one_side.push_back(c);
  }
  ASSERT_GE(one_side.size(), 20u);
  EXPECT_FALSE(cal::find_wire_lines_ransac(one_side, untouched));
  EXPECT_EQ(untouched, cv::Point2d(-3, -3));
}

// Scattered pairs of crossings 3 px apart (their typical spacing then allows no line between
// pairs) and a ring of `dense` crossings of radius 10 px around (300, 200).
std::vector<cv::Point2d> scattered_with_cluster(int dense) {
  std::vector<cv::Point2d> out;
  for (int i = 0; i < 12; ++i) {
    const double a = i * 2.39996, r = 150.0 + 25.0 * i;  // golden-angle spiral
    const cv::Point2d p(640 + r * std::cos(a), 360 + r * std::sin(a));
    out.push_back(p);
    out.push_back(p + cv::Point2d(3, 0));
  }
  for (int i = 0; i < dense; ++i) {
    const double a = i * 2 * CV_PI / dense;
    out.emplace_back(300 + 10 * std::cos(a), 200 + 10 * std::sin(a));
  }
  return out;
}

TEST(BullLocation, DensestClusterIsTheLastResort) {
  cv::Point2d unused;
  // 20 to 24 crossings: the line search only; the same cluster is not looked for.
  std::vector<cv::Point2d> few = scattered_with_cluster(8);
  few.erase(few.begin() + 14, few.begin() + 24);
  ASSERT_EQ(few.size(), 22u);
  ASSERT_FALSE(cal::find_wire_lines_ransac(few, unused));
  EXPECT_EQ(cal::locate_bull(crossings_as_keypoints(few)), cv::Point2d(-1, -1));

  const std::vector<cv::Point2d> with_eight = scattered_with_cluster(8);
  ASSERT_FALSE(cal::find_wire_lines_ransac(with_eight, unused));
  ASSERT_FALSE(cal::find_wire_lines_ransac(scattered_with_cluster(7), unused));
  const cv::Point2d bull = cal::locate_bull(crossings_as_keypoints(with_eight));
  // x and y each the upper of the two middle values of the eight.
  std::vector<double> xs, ys;
  for (int i = 24; i < 32; ++i) {
    xs.push_back(with_eight[static_cast<std::size_t>(i)].x);
    ys.push_back(with_eight[static_cast<std::size_t>(i)].y);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  EXPECT_EQ(bull, cv::Point2d(xs[4], ys[4]));

  EXPECT_EQ(cal::locate_bull(crossings_as_keypoints(scattered_with_cluster(7))), cv::Point2d(-1, -1));
}

}  // namespace
