/*
 * Checks the geometry and change detection that rest on a board calibration, a 3 x 3 homography
 * from board millimetres to image pixels. Projected circles give the board's height and its mask;
 * the height in turn scales the minimum region area in change_mask and the camera thresholds, so a
 * projection failure surfaces through all of them. FifoCache is also tested directly, apart from
 * the functions whose repeated answers are checked. Expected values are mostly worked out by hand,
 * while board masks and random mask bounds are compared with a slower computation written here.
 */
#include "classic/board_projection.h"
#include "engine/test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orv::classic::BorderCut;
using orv::classic::Calibration;
using orv::classic::CameraNoise;

constexpr double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The nine elements are stored row by row: 0 to 2 give the image column, 3 to 5 the image row and
// 6 to 8 the weight that both are divided by.
const Calibration kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Board (x, y) to image (sx x + tx, sy y + ty).
Calibration scaled(double sx, double sy, double tx = 0.0, double ty = 0.0) {
  return {sx, 0, tx, 0, sy, ty, 0, 0, 1};
}

// Scaling all nine elements leaves the mapping as it was, because the factor cancels in the
// division by the weight. The stored numbers differ, though, so it is a different cache key.
Calibration times(const Calibration& c, double k) {
  Calibration out = c;
  for (double& v : out) v *= k;
  return out;
}

using orv::testing::error_of;

// ---------------------------------------------------------------------------------------------
// Projection and board height

TEST(ProjectBoardCircle, IdentityGivesTheTruncatedCircleOneDegreeApart) {
  // The index is the angle in degrees. At 45 both coordinates are 170 x 0.7071 = 120.2, which
  // truncates to 120.
  const std::vector<cv::Point> points = orv::classic::project_board_circle(kIdentity, 170.0);
  ASSERT_EQ(points.size(), 360u);
  const struct {
    int index;
    cv::Point expected;
  } cases[] = {
      {0, {170, 0}},    {45, {120, 120}},   {90, {0, 170}},     {135, {-120, 120}},
      {180, {-170, 0}}, {225, {-120, -120}}, {270, {0, -170}}, {315, {120, -120}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(points[static_cast<std::size_t>(c.index)], c.expected) << "index " << c.index;
  }
  for (const cv::Point& p : points) {
    const double r = std::hypot(p.x, p.y);
    // Truncation moves each coordinate toward zero by less than one pixel, so the radius shrinks
    // by less than 1.42 and stays above 168.
    EXPECT_LE(r, 170.0);
    EXPECT_GT(r, 168.0);
  }
}

TEST(ProjectBoardCircle, HomogeneousDivisionAndTruncationTowardZero) {
  // Conversion to int drops the fraction, it does not round down. With a shift of -0.5, index 0
  // lies at (99.5, -0.5) and becomes (99, 0). On the far side of the perspective case, -170 / 0.83
  // = -204.8 becomes -204.
  const struct {
    const char* name;
    Calibration calibration;
    double radius;
    int index;
    cv::Point expected;
  } cases[] = {
      {"scale and shift", scaled(2, 2, 640, 360), 100, 0, {840, 360}},
      {"scale and shift, 90", scaled(2, 2, 640, 360), 100, 90, {640, 560}},
      {"common factor", times(scaled(2, 2, 640, 360), 2.5), 100, 90, {640, 560}},
      {"half-pixel shift truncates down", scaled(1, 1, 0.5, 0.5), 100, 0, {100, 0}},
      {"negative truncates up", scaled(1, 1, -0.5, -0.5), 100, 0, {99, 0}},
      // W = 1 + 0.001 x: at x = 170 the point is 170 / 1.17 = 145.3
      {"perspective", {1, 0, 0, 0, 1, 0, 0.001, 0, 1}, 170, 0, {145, 0}},
      {"perspective, far side", {1, 0, 0, 0, 1, 0, 0.001, 0, 1}, 170, 180, {-204, 0}},
  };
  for (const auto& c : cases) {
    const std::vector<cv::Point> points =
        orv::classic::project_board_circle(c.calibration, c.radius);
    EXPECT_EQ(points[static_cast<std::size_t>(c.index)], c.expected) << c.name;
  }
}

// A weight below 1e-10 anywhere on the circle, or a point that is no finite 32-bit pixel.
TEST(ProjectBoardCircle, ProjectionAtInfinityForEveryCaller) {
  // The weight is zero at every board point, so even radius 0 fails.
  const Calibration zero_row = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  // Only the angles 90 and 270 bring the weight down to about zero; the rest of the circle
  // projects normally. One bad point must fail the whole circle.
  const Calibration horizon = {1, 0, 0, 0, 1, 0, 1.0 / 170.0, 0, 0};  // W = cos(theta)
  const Calibration nan_weight = {1, 0, 0, 0, 1, 0, 0, 0, kNaN};
  const Calibration inf_weight = {1, 0, 0, 0, 1, 0, 0, 0, kInf};
  const Calibration nan_column = {1, 0, kNaN, 0, 1, 0, 0, 0, 1};
  const Calibration inf_row = {1, 0, 0, kInf, 1, 0, 0, 0, 1};
  // At radius 170 the column reaches 1.7e10, past the 32-bit limit of about 2.1e9, although the
  // weight is a plain 1.
  const Calibration beyond_int = scaled(1e8, 1e8);
  // The limit applies to the weight as stored, before any normalising, so this multiple of the
  // identity fails where the identity itself succeeds.
  const Calibration tiny_weight = times(kIdentity, 1e-11);  // same homography, |W| < 1e-10
  const struct {
    const char* name;
    Calibration calibration;
    std::vector<double> radii;
  } cases[] = {
      {"third row zero", zero_row, {0.0, 1.0, 170.0, 225.0}},
      {"line at infinity crosses the circle", horizon, {170.0, 225.0}},
      {"NaN weight", nan_weight, {170.0, 225.0}},
      {"infinite weight", inf_weight, {170.0, 225.0}},
      {"NaN image column", nan_column, {170.0, 225.0}},
      {"infinite image row", inf_row, {170.0, 225.0}},
      {"beyond 32-bit pixels", beyond_int, {170.0, 225.0}},
      {"weight below 1e-10", tiny_weight, {0.0, 170.0, 225.0}},
  };
  for (const auto& c : cases) {
    for (const double r : c.radii) {
      EXPECT_EQ(error_of([&] { orv::classic::project_board_circle(c.calibration, r); }),
                "Projection at infinity")
          << c.name << " r " << fmt::format("{}", r);
    }
    // The height and the mask project circles of their own, 170 and 225, and must report the same
    // error text as a direct call.
    EXPECT_EQ(error_of([&] { orv::classic::board_height_px(c.calibration); }),
              "Projection at infinity")
        << c.name;
    EXPECT_EQ(error_of([&] { orv::classic::board_mask({64, 48}, c.calibration); }),
              "Projection at infinity")
        << c.name;
  }
}

TEST(BoardHeight, IntegerBoundingRectangleOfThe170Circle) {
  // The height is the last row minus the first plus one, taken after truncation. For the last case
  // 170 x 0.5859375 = 99.61, so the rows run from -99.11 to 100.11, truncate to -99 and 100, and
  // give 200. Rounding outward would give 202.
  const struct {
    const char* name;
    Calibration calibration;
    double height;
  } cases[] = {
      {"identity: -170..170", kIdentity, 341.0},
      {"common factor changes nothing", times(kIdentity, 3.0), 341.0},
      {"scaled and shifted: -150..870", scaled(2, 3, 640, 360), 1021.0},
      {"half-pixel shift: -69..270 by truncation", scaled(1, 1, 0, 100.5), 340.0},
      {"flattened: -85..85", scaled(1, 0.5), 171.0},
      {"rotated a quarter turn", {0, -1, 0, 1, 0, 0, 0, 0, 1}, 341.0},
      {"perspective: -204..145", {1, 0, 0, 0, 1, 0, 0, 0.001, 1}, 350.0},
      {"exact binary scale: -99..100", scaled(1, 0.5859375, 0, 0.5), 200.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv::classic::board_height_px(c.calibration), c.height) << c.name;
    // Asking again straight away must give the same height when the answer may come from the
    // cache.
    EXPECT_EQ(orv::classic::board_height_px(c.calibration), c.height) << c.name << " (again)";
  }
}

// Thirteen calibrations in turn, twice: every answer is its own, whether it is a hit or not.
TEST(BoardHeight, CachedAnswersBelongToTheirCalibration) {
  // Each round uses 26 different calibrations, more than twice the twelve entries a FifoCache
  // holds, so the second round cannot rely on entries from the first.
  for (int round = 0; round < 2; ++round) {
    for (int k = 1; k <= 13; ++k) {
      // The rows run from -170k to 170k, so k = 3 gives -510 to 510 and a height of 1021.
      EXPECT_EQ(orv::classic::board_height_px(scaled(1, k)), 340.0 * k + 1.0)
          << "round " << round << " k " << k;
      // differs only in the last element: h22 = 2 halves the board
      EXPECT_EQ(orv::classic::board_height_px({1, 0, 0, 0, static_cast<double>(2 * k), 0, 0, 0,
                                               2}),
                340.0 * k + 1.0)
          << "round " << round << " k " << k << " with weight 2";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The cache rule, on the cache type itself

using HeightCache = orv::classic::FifoCache<Calibration, int>;

// Keys for different k differ in one element, the row scale.
Calibration key(int k) { return scaled(1, k); }

TEST(FifoCache, HoldsTwelveAndDropsTheOldest) {
  HeightCache cache;
  // The thirteenth insert goes over the limit of twelve and pushes out key 1, the first one in.
  for (int k = 1; k <= 13; ++k) cache.insert(key(k), k);
  EXPECT_EQ(cache.size(), 12u);
  EXPECT_EQ(cache.find(key(1)), nullptr);
  for (int k = 2; k <= 13; ++k) {
    // A miss returns null, so the pointer is checked before it is read.
    const int* hit = cache.find(key(k));
    ASSERT_NE(hit, nullptr) << k;
    EXPECT_EQ(*hit, k);
  }
}

TEST(FifoCache, AHitDoesNotReorder) {
  HeightCache cache;
  // Twelve entries fill the cache exactly, so the next insert has to drop one.
  for (int k = 1; k <= 12; ++k) cache.insert(key(k), k);
  ASSERT_NE(cache.find(key(1)), nullptr);
  cache.insert(key(13), 13);
  EXPECT_EQ(cache.find(key(1)), nullptr);  // first in, first out, even though just used
  EXPECT_NE(cache.find(key(2)), nullptr);
}

TEST(FifoCache, KeysHoldingNaNNeverMatch) {
  HeightCache cache;
  const Calibration with_nan = {1, 0, kNaN, 0, 1, 0, 0, 0, 1};
  // NaN is not equal to itself, so every lookup misses and every insert adds a new entry, even for
  // the same key. The limit must still hold, or such a calibration would make the cache grow with
  // each call.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(cache.find(with_nan), nullptr) << i;
    cache.insert(with_nan, i);
  }
  EXPECT_EQ(cache.size(), 12u);
}

TEST(FifoCache, EveryElementTakesPart) {
  HeightCache cache;
  cache.insert(kIdentity, 1);
  // One element is changed at a time. If the comparison skipped an element, the key changed there
  // would be found by mistake.
  for (std::size_t i = 0; i < 9; ++i) {
    Calibration other = kIdentity;
    other[i] += 0.5;
    EXPECT_EQ(cache.find(other), nullptr) << "element " << i;
  }
  EXPECT_NE(cache.find(kIdentity), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Board mask

// The 225 mm circle drawn as a fine polygon straight from the calibration, for comparison.
cv::Mat reference_board(cv::Size size, const Calibration& h) {
  // Vertices carry 8 fraction bits, which is 1/256 pixel. With whole-pixel vertices the reference
  // itself would be off by up to half a pixel.
  constexpr int kShift = 8;
  std::vector<cv::Point> polygon;
  // A vertex every tenth of a degree, ten times as fine as project_board_circle, and rounded
  // instead of truncated.
  for (int i = 0; i < 3600; ++i) {
    const double t = i * kPi / 1800.0;
    const double x = 225.0 * std::cos(t);
    const double y = 225.0 * std::sin(t);
    const double w = h[6] * x + h[7] * y + h[8];
    const double u = (h[0] * x + h[1] * y + h[2]) / w;
    const double v = (h[3] * x + h[4] * y + h[5]) / w;
    polygon.emplace_back(static_cast<int>(std::lround(u * (1 << kShift))),
                         static_cast<int>(std::lround(v * (1 << kShift))));
  }
  cv::Mat board = cv::Mat::zeros(size, CV_8UC1);
  // The shift argument tells fillPoly that the coordinates are in 1/256 pixel; without it the
  // polygon would land 256 times too far out.
  cv::fillPoly(board, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255), cv::LINE_8,
               kShift);
  return board;
}

Calibration rotated(double degrees, double sx, double sy, double tx, double ty) {
  // The board is scaled along its own axes first, then turned, then shifted. With unequal scales
  // this gives a tilted ellipse.
  const double c = std::cos(degrees * kPi / 180.0);
  const double s = std::sin(degrees * kPi / 180.0);
  return {c * sx, -s * sy, tx, s * sx, c * sy, ty, 0, 0, 1};
}

// The fitted ellipse may differ from the true outline by a pixel or two at its edge, no more.
TEST(BoardMask, FilledEllipseOfThe225Circle) {
  const struct {
    const char* name;
    cv::Size size;
    Calibration calibration;
  } cases[] = {
      {"circle", {200, 160}, scaled(0.2, 0.2, 100, 80)},
      {"flattened", {240, 120}, scaled(0.3, 0.15, 120, 60)},
      {"rotated 30 degrees", {240, 200}, rotated(30, 0.4, 0.2, 120, 100)},
      {"rotated 120 degrees", {240, 200}, rotated(120, 0.4, 0.2, 120, 100)},
      {"perspective", {320, 240}, {0.5, 0.05, 160, 0.02, 0.35, 120, 0.0, 0.0012, 1}},
      {"partly outside the image", {100, 80}, scaled(0.3, 0.3, 10, 70)},
      {"odd centre", {201, 161}, scaled(0.21, 0.19, 100.5, 80.5)},
  };
  // The 5 x 5 element reaches two pixels from its centre, which sets the tolerance at the edge.
  const cv::Mat near = cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5});
  for (const auto& c : cases) {
    const cv::Mat mask = orv::classic::board_mask(c.size, c.calibration);
    ASSERT_EQ(mask.size(), c.size) << c.name;
    ASSERT_EQ(mask.type(), CV_8UC1) << c.name;
    // Pixels equal to 0 and pixels equal to 255 must add up to the whole image, so any value
    // between them, such as a smoothed edge, fails.
    EXPECT_EQ(cv::countNonZero(mask == 0) + cv::countNonZero(mask == 255), mask.total())
        << c.name << ": only 0 and 255";

    const cv::Mat truth = reference_board(c.size, c.calibration);
    cv::Mat inner;
    cv::Mat outer;
    // Replicating the border keeps the erosion from eating into the board where the image edge
    // cuts it, as in the partly outside case. The pixels there stay in the inner mask and are
    // still required.
    cv::erode(truth, inner, near, {-1, -1}, 1, cv::BORDER_REPLICATE);
    cv::dilate(truth, outer, near, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    EXPECT_EQ(cv::countNonZero(inner & ~mask), 0) << c.name << ": board pixels missing";
    EXPECT_EQ(cv::countNonZero(mask & ~outer), 0) << c.name << ": pixels beyond the board";
    // An empty inner mask would let the missing-pixels check pass without testing anything.
    EXPECT_GT(cv::countNonZero(inner), 0) << c.name << ": fixture shows no board";
  }
}

TEST(BoardMask, CallerOwnsItsCopyAndTheSizeIsPartOfTheKey) {
  const Calibration c = scaled(0.2, 0.2, 50, 40);
  const int pixels = cv::countNonZero(orv::classic::board_mask({100, 80}, c));
  ASSERT_GT(pixels, 0);
  for (int call = 0; call < 2; ++call) {  // the first computes, the second is a hit
    cv::Mat mine = orv::classic::board_mask({100, 80}, c);
    // Clearing the returned image must not reach the cached one. If both shared pixel data, the
    // next call would count 0 pixels.
    mine.setTo(cv::Scalar(0));
    EXPECT_EQ(cv::countNonZero(orv::classic::board_mask({100, 80}, c)), pixels) << call;
  }

  // The board has a radius of 0.2 x 225 = 45 around (50, 40), so it spans columns 5 to 95 and fits
  // both widths. The equal row count cuts it alike at top and bottom.
  const cv::Mat wider = orv::classic::board_mask({140, 80}, c);
  EXPECT_EQ(wider.size(), cv::Size(140, 80));
  EXPECT_EQ(cv::countNonZero(wider), pixels);  // same board, more empty columns

  const cv::Mat moved = orv::classic::board_mask({100, 80}, scaled(0.2, 0.2, 0, 0));
  EXPECT_LT(cv::countNonZero(moved), pixels);  // only a quarter of the board is in view
}

// ---------------------------------------------------------------------------------------------
// Mask bounds and ROI scaling

TEST(MaskBounds, NonzeroExtentWithoutPlusOne) {
  // Width and height are the last index minus the first, with a minimum of 1. Pixels in columns 3
  // and 5 give width 2, and their single row gives height 1 instead of 0. An empty mask gives a 1
  // x 1 box at the origin.
  const struct {
    const char* name;
    std::vector<cv::Point> pixels;
    cv::Rect2d expected;
  } cases[] = {
      {"empty", {}, {0, 0, 1, 1}},
      {"single pixel", {{7, 3}}, {7, 3, 1, 1}},
      {"two in a row", {{3, 2}, {5, 2}}, {3, 2, 2, 1}},
      {"two in a column", {{4, 1}, {4, 6}}, {4, 1, 1, 5}},
      {"opposite corners", {{9, 1}, {1, 8}}, {1, 1, 8, 7}},
      {"image corners", {{0, 0}, {11, 9}}, {0, 0, 11, 9}},
  };
  for (const auto& c : cases) {
    cv::Mat mask = cv::Mat::zeros(10, 12, CV_8UC1);
    for (const cv::Point& p : c.pixels) mask.at<std::uint8_t>(p) = 255;
    EXPECT_EQ(orv::classic::mask_bounds(mask), c.expected) << c.name;
  }
  EXPECT_EQ(orv::classic::mask_bounds(cv::Mat()), cv::Rect2d(0, 0, 1, 1)) << "no image";

  // Any nonzero value counts, as in a median-filtered motion mask.
  cv::Mat faint = cv::Mat::zeros(10, 12, CV_8UC1);
  faint.at<std::uint8_t>(2, 3) = 1;
  faint.at<std::uint8_t>(8, 10) = 7;
  EXPECT_EQ(orv::classic::mask_bounds(faint), cv::Rect2d(3, 2, 7, 6)) << "faint pixels";

  // Sparse masks of a motion image's size against a scan of every pixel.
  cv::RNG rng(11);
  for (int round = 0; round < 20; ++round) {
    cv::Mat mask = cv::Mat::zeros(180, 320, CV_8UC1);
    const int x = rng.uniform(0, 300), y = rng.uniform(0, 160);
    // The start is at most (299, 159), so at least 21 columns and rows remain and the rectangle
    // stays inside the image. It is a view, so filling it writes into the full mask.
    cv::Mat inside = mask(cv::Rect(x, y, rng.uniform(1, 320 - x), rng.uniform(1, 180 - y)));
    rng.fill(inside, cv::RNG::UNIFORM, 0, 256);
    // Values 241 to 255 survive, about 6 percent of the rectangle.
    cv::threshold(inside, inside, 240, 255, cv::THRESH_BINARY);
    // One pixel set for certain keeps the mask from being empty, for which the scan below would
    // have no extent to compare.
    inside.at<std::uint8_t>(0, 0) = 255;
    int min_x = mask.cols, min_y = mask.rows, max_x = -1, max_y = -1;
    for (int y = 0; y < mask.rows; ++y) {
      for (int x = 0; x < mask.cols; ++x) {
        if (mask.at<std::uint8_t>(y, x) == 0) continue;
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      }
    }
    ASSERT_GE(max_x, 0);
    EXPECT_EQ(orv::classic::mask_bounds(mask),
              cv::Rect2d(min_x, min_y, std::max(max_x - min_x, 1), std::max(max_y - min_y, 1)))
        << "random mask " << round;
  }
}

TEST(ScaleRoi, ScaledWithMarginsAndClamped) {
  // The margin is a twentieth of the target height, applied once at the left, top and right and
  // twice at the bottom. In the first case the scale is 4 and the margin 36: the left and top
  // edges are 40 - 36 = 4, the right edge is 120 + 36 = 156 and the bottom edge 120 + 72 = 192,
  // which gives 152 x 188. Edges are clamped to the target, so a ROI wholly beyond it ends up
  // empty at the far corner.
  const struct {
    const char* name;
    cv::Rect2d roi;
    cv::Size source;
    cv::Size target;
    cv::Rect expected;
  } cases[] = {
      {"quarter to full", {10, 10, 20, 20}, {320, 180}, {1280, 720}, {4, 4, 152, 188}},
      {"touching the right edge", {300, 10, 20, 20}, {320, 180}, {1280, 720}, {1164, 4, 116, 188}},
      {"whole image", {0, 0, 320, 180}, {320, 180}, {1280, 720}, {0, 0, 1280, 720}},
      {"beyond the image", {400, 200, 10, 10}, {320, 180}, {1280, 720}, {1280, 720, 0, 0}},
      // sx 2, sy 8/3, margin 480 / 20 = 24 also sideways; top 26.67 - 24 truncates to 2
      {"unequal scales", {10, 10, 20, 20}, {320, 180}, {640, 480}, {0, 2, 84, 126}},
      {"same size", {50.5, 20.25, 10, 10}, {200, 100}, {200, 100}, {45, 15, 20, 25}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv::classic::scale_roi_to_image(c.roi, c.source, c.target), c.expected) << c.name;
  }
}

TEST(ScaleRoi, SizesBelowOneFail) {
  // Each pair has a single bad side, zero or negative, in the source or in the target, so every
  // one of the four sides must be checked by itself.
  const struct {
    cv::Size source;
    cv::Size target;
  } cases[] = {
      {{0, 180}, {1280, 720}}, {{320, 0}, {1280, 720}}, {{320, 180}, {0, 720}},
      {{320, 180}, {1280, 0}}, {{-1, 180}, {1280, 720}}, {{320, 180}, {1280, -720}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] {
                orv::classic::scale_roi_to_image({1, 1, 2, 2}, c.source, c.target);
              }),
              "CLASSIC_ROI_SIZE_CONTRACT")
        << c.source << " -> " << c.target;
  }
}

// ---------------------------------------------------------------------------------------------
// Change masks

cv::Mat texture(cv::Size size, int type, int seed) {
  cv::Mat image(size, type);
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  // The upper bound is exclusive, so values run from 60 to 120. Adding 80 or taking away 17
  // therefore cannot saturate, and a change keeps its exact size. The fixed seed repeats the same
  // image on every run.
  rng.fill(image, cv::RNG::UNIFORM, cv::Scalar::all(60), cv::Scalar::all(121));
  return image;
}

TEST(ChangeMask, IdenticalImagesGiveNoChange) {
  for (const int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat a = texture({64, 48}, type, 1);
    // After the calibration come the median size, the factor for the minimum region area and the
    // border cut.
    const cv::Mat mask = orv::classic::change_mask(a, a.clone(), kIdentity, 3, 8,
                                                   orv::classic::motion_border_cut());
    EXPECT_EQ(mask.size(), a.size());
    EXPECT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask), 0) << "type " << type;
  }
}

// A 12 x 12 block changed by `delta` on a textured image; the 3 x 3 median takes its corners.
TEST(ChangeMask, ThresholdIsStrictlyAboveSixteen) {
  const struct {
    int delta;
    int changed;
  } cases[] = {{16, 0}, {17, 140}, {-16, 0}, {-17, 140}, {60, 140}};
  // The block has 144 pixels. Each corner sees only 4 changed pixels among its 9 neighbours and
  // itself, so the median clears all four and 140 remain. Counting again inside the block shows
  // that nothing outside it was marked.
  for (const auto& c : cases) {
    const cv::Mat a = texture({40, 40}, CV_8UC1, 2);
    cv::Mat b = a.clone();
    b(cv::Rect(14, 14, 12, 12)) += cv::Scalar(c.delta > 0 ? c.delta : 0);
    b(cv::Rect(14, 14, 12, 12)) -= cv::Scalar(c.delta < 0 ? -c.delta : 0);
    const cv::Mat mask = orv::classic::plain_change_mask(a, b, kIdentity);
    EXPECT_EQ(cv::countNonZero(mask), c.changed) << "delta " << c.delta;
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(14, 14, 12, 12))), c.changed) << "delta " << c.delta;
  }
}

// The difference of a colour pair is weighted as BGR: blue counts least, green most.
TEST(ChangeMask, ColourDifferenceIsWeightedAsBgr) {
  // Weights of 0.114, 0.587 and 0.299 for blue, green and red give the gray values in the names.
  // With the channel order swapped, blue 60 would weigh 18 and count as changed. Blue 140 comes to
  // 15.96, rounded to 16, which is not above the threshold.
  const struct {
    const char* name;
    cv::Scalar delta;
    bool changed;
  } cases[] = {
      {"blue 60 (gray 7)", {60, 0, 0}, false},
      {"red 60 (gray 18)", {0, 0, 60}, true},
      {"green 30 (gray 18)", {0, 30, 0}, true},
      {"green 25 (gray 15)", {0, 25, 0}, false},
      {"blue 140 (gray 16)", {140, 0, 0}, false},
  };
  for (const auto& c : cases) {
    const cv::Mat a(40, 40, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::Mat b = a.clone();
    b(cv::Rect(10, 10, 20, 20)) += c.delta;
    const cv::Mat mask = orv::classic::plain_change_mask(a, b, kIdentity);
    EXPECT_EQ(cv::countNonZero(mask) > 0, c.changed) << c.name;
  }
}

TEST(ChangeMask, SmallSquareBecomesAPlusUnderTheMedian) {
  const cv::Mat a = texture({20, 20}, CV_8UC1, 3);
  cv::Mat b = a.clone();
  b(cv::Rect(8, 8, 3, 3)) += cv::Scalar(80);
  const cv::Mat mask = orv::classic::plain_change_mask(a, b, kIdentity);
  // In the 3 x 3 square the centre sees 9 changed pixels, the middle of each side 6 and a corner
  // 4. Five are needed for a majority, so the corners go, and pixels outside see at most 3.
  cv::Mat expected = cv::Mat::zeros(20, 20, CV_8UC1);
  for (const cv::Point p : {cv::Point(9, 9), cv::Point(8, 9), cv::Point(10, 9), cv::Point(9, 8),
                            cv::Point(9, 10)}) {
    expected.at<std::uint8_t>(p) = 255;
  }
  EXPECT_EQ(cv::countNonZero(mask != expected), 0);
}

// Regions below board-scale x factor vanish. The identity board is 341 px high (scale 0.8525);
// the double-size one 681 px (scale 1.7025). After the median an n x n square loses its corners
// and its contour encloses (n-1)^2 - 2.
TEST(ChangeMask, SmallRegionsRemovedByTheirContourArea) {
  // A contour runs through pixel centres, so side 6 encloses 25, and each missing corner takes off
  // half a pixel, leaving 23. The limit is board height / 400 x factor: 341 / 400 x 32 = 27.3, so
  // side 6 goes and side 7, with 34, stays.
  const struct {
    const char* name;
    Calibration calibration;
    double factor;
    int side;
    bool kept;
  } cases[] = {
      {"factor 32, 6 px: 23 < 27.3", kIdentity, 32, 6, false},
      {"factor 32, 7 px: 34 > 27.3", kIdentity, 32, 7, true},
      {"factor 8, 3 px plus: 2 < 6.8", kIdentity, 8, 3, false},
      {"factor 8, 4 px: 7 > 6.8", kIdentity, 8, 4, true},
      {"factor 8 on a larger board, 4 px: 7 < 13.6", scaled(2, 2), 8, 4, false},
      {"factor 8 on a larger board, 5 px: 14 > 13.6", scaled(2, 2), 8, 5, true},
      {"factor 0 keeps the plus", kIdentity, 0, 3, true},
  };
  for (const auto& c : cases) {
    const cv::Mat a = texture({40, 40}, CV_8UC1, 4);
    cv::Mat b = a.clone();
    b(cv::Rect(15, 15, c.side, c.side)) += cv::Scalar(80);
    const cv::Mat mask = orv::classic::change_mask(a, b, c.calibration, 3, c.factor, BorderCut{});
    EXPECT_EQ(cv::countNonZero(mask) > 0, c.kept) << c.name;
  }
}

// The rim of a small hole in a large region is a contour of its own; filling it clears the rim
// while the region stays.
TEST(ChangeMask, SmallHoleLosesItsRimLargeRegionStays) {
  const cv::Mat a = texture({60, 60}, CV_8UC1, 5);
  cv::Mat b = a.clone();
  b(cv::Rect(10, 10, 40, 40)) += cv::Scalar(80);
  // Taking away the same 80 restores the original values, so the hole is an unchanged area within
  // the region.
  b(cv::Rect(27, 27, 6, 6)) -= cv::Scalar(80);  // hole: columns and rows 27..32
  // The hole's rim lies within columns and rows 26 to 33 and encloses at most 7 x 7 = 49, below
  // the limit. The outer contour encloses 39 x 39 - 2 = 1519, far above it.
  const Calibration big = scaled(4, 4);         // board 1361 px: minimum area 108.9 at 32
  const cv::Mat plain = orv::classic::change_mask(a, b, big, 3, 0, BorderCut{});
  const cv::Mat cleaned = orv::classic::change_mask(a, b, big, 3, 32, BorderCut{});
  const struct {
    cv::Point at;
    bool plain_set;
    bool cleaned_set;
  } cases[] = {
      {{26, 30}, true, false},  // rim, left of the hole
      {{33, 30}, true, false},  // rim, right
      {{30, 26}, true, false},  // rim, above
      {{30, 33}, true, false},  // rim, below
      {{30, 30}, false, false}, // inside the hole
      {{23, 30}, true, true},   // three pixels out: region
      {{12, 12}, true, true},   // far corner of the region
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain.at<std::uint8_t>(c.at) == 255, c.plain_set) << c.at;
    EXPECT_EQ(cleaned.at<std::uint8_t>(c.at) == 255, c.cleaned_set) << c.at;
  }
  // The region has 1596 pixels after the median. Clearing the hole and its rim costs at most the 8
  // x 8 box around them, which leaves over 1500.
  EXPECT_GT(cv::countNonZero(cleaned), 1400);
}

TEST(ChangeMask, ContractViolations) {
  // The first three pairs differ in size or channel count. The last three match each other but are
  // not unsigned 8-bit, so comparing the two images alone would not catch them.
  const struct {
    const char* name;
    cv::Mat a;
    cv::Mat b;
  } cases[] = {
      {"one row more", cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(1)),
       cv::Mat(49, 64, CV_8UC3, cv::Scalar::all(1))},
      {"one column more", cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)),
       cv::Mat(48, 65, CV_8UC1, cv::Scalar(1))},
      {"gray and colour", cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)),
       cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(1))},
      {"signed 8-bit", cv::Mat(48, 64, CV_8SC1, cv::Scalar(1)),
       cv::Mat(48, 64, CV_8SC1, cv::Scalar(1))},
      {"16-bit", cv::Mat(48, 64, CV_16UC1, cv::Scalar(1)),
       cv::Mat(48, 64, CV_16UC1, cv::Scalar(1))},
      {"float colour", cv::Mat(48, 64, CV_32FC3, cv::Scalar::all(1)),
       cv::Mat(48, 64, CV_32FC3, cv::Scalar::all(1))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] {
                orv::classic::change_mask(c.a, c.b, kIdentity, 3, 8, BorderCut{});
              }),
              "CLASSIC_IMAGE_CONTRACT")
        << c.name;
    EXPECT_EQ(error_of([&] { orv::classic::plain_change_mask(c.a, c.b, kIdentity); }),
              "CLASSIC_IMAGE_CONTRACT")
        << c.name;
  }
}

// The calibration only matters to the area step.
TEST(ChangeMask, CalibrationFailuresOnlyFromTheAreaStep) {
  const Calibration at_infinity = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  // The points still fit 32-bit pixels, so the projection succeeds and the height itself is turned
  // down, with a different error.
  const Calibration too_tall = scaled(1e6, 1e6);  // board 3.4e8 px high
  const cv::Mat a = texture({32, 32}, CV_8UC1, 6);
  const cv::Mat b = a.clone();
  EXPECT_EQ(error_of([&] { orv::classic::change_mask(a, b, at_infinity, 3, 8, BorderCut{}); }),
            "Projection at infinity");
  EXPECT_EQ(error_of([&] { orv::classic::change_mask(a, b, too_tall, 3, 8, BorderCut{}); }),
            "INVALID_LEGACY_054156_PARAMETERS");
  // With factor 0 the area step is left out and the unusable calibration goes unnoticed, as it
  // does in plain_change_mask.
  EXPECT_EQ(error_of([&] { orv::classic::change_mask(a, b, at_infinity, 3, 0, BorderCut{}); }),
            "(no error)");
  EXPECT_EQ(error_of([&] { orv::classic::plain_change_mask(a, b, at_infinity); }), "(no error)");
}

// A change over the whole image: the cut rows and columns are cleared before the median.
TEST(ChangeMask, BorderCutClearsEdgesBeforeTheMedian) {
  // The counts are in the order top, right, bottom, left. The motion cut takes five rows at the
  // top and five at the bottom, which leaves 10 of the 20.
  const struct {
    const char* name;
    BorderCut cut;
    cv::Rect kept;  // everything else is 0
  } cases[] = {
      {"none", {}, {0, 0, 30, 20}},
      {"motion cut", orv::classic::motion_border_cut(), {0, 5, 30, 10}},
      {"top only", {3, 0, 0, 0}, {0, 3, 30, 17}},
      {"right only", {0, 4, 0, 0}, {0, 0, 26, 20}},
      {"bottom only", {0, 0, 2, 0}, {0, 0, 30, 18}},
      {"left only", {0, 0, 0, 6}, {6, 0, 24, 20}},
      {"larger than the image", {0, 0, 25, 0}, {0, 0, 0, 0}},
      {"top and left: their corner falls to the median", {3, 0, 0, 6}, {6, 3, 24, 17}},
      {"negative counts leave the side", {-4, -1, -2, -9}, {0, 0, 30, 20}},
  };
  for (const auto& c : cases) {
    const cv::Mat a = texture({30, 20}, CV_8UC1, 7);
    // A step of 50 is well above the threshold and peaks at 170, so every pixel counts as changed
    // before the cut.
    const cv::Mat b = a + cv::Scalar(50);
    const cv::Mat mask = orv::classic::change_mask(a, b, kIdentity, 3, 0, c.cut);
    cv::Mat expected = cv::Mat::zeros(20, 30, CV_8UC1);
    expected(c.kept).setTo(cv::Scalar(255));
    // a kept corner next to two cut sides sees only four changed pixels of nine
    if (c.cut.top > 0 && c.cut.left > 0) expected.at<std::uint8_t>(c.kept.tl()) = 0;
    EXPECT_EQ(cv::countNonZero(mask != expected), 0) << c.name;
  }
}

TEST(ClearBorders, EachSideItsOwnCount) {
  // No median follows here, so corners between two cleared sides stay set. Counts beyond the image
  // size clear everything and must not write outside it.
  const struct {
    const char* name;
    BorderCut cut;
    cv::Rect kept;
  } cases[] = {
      {"top 2 right 1 bottom 3", {2, 1, 3, 0}, {0, 2, 7, 5}},
      {"left 3", {0, 0, 0, 3}, {3, 0, 5, 10}},
      {"all sides 1", {1, 1, 1, 1}, {1, 1, 6, 8}},
      {"columns beyond the width", {0, 9, 0, 0}, {0, 0, 0, 0}},
      {"rows beyond the height", {20, 0, 0, 0}, {0, 0, 0, 0}},
      {"nothing", {}, {0, 0, 8, 10}},
  };
  for (const auto& c : cases) {
    cv::Mat mask(10, 8, CV_8UC1, cv::Scalar(255));
    // The mask is changed in place.
    orv::classic::clear_borders(mask, c.cut);
    cv::Mat expected = cv::Mat::zeros(10, 8, CV_8UC1);
    expected(c.kept).setTo(cv::Scalar(255));
    EXPECT_EQ(cv::countNonZero(mask != expected), 0) << c.name;
  }
}

TEST(BinaryThreshold, StrictlyAboveBecomes255) {
  const cv::Mat values = (cv::Mat_<std::uint8_t>(1, 6) << 0, 1, 15, 16, 17, 255);
  // The threshold may be a fraction: at 15.5 the value 16 passes, which it would not if 15.5 were
  // first rounded to 16.
  const struct {
    double threshold;
    std::vector<int> expected;
  } cases[] = {
      {16.0, {0, 0, 0, 0, 255, 255}},
      {15.5, {0, 0, 0, 255, 255, 255}},
      {0.0, {0, 255, 255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    const cv::Mat out = orv::classic::binary_threshold(values, c.threshold);
    ASSERT_EQ(out.type(), CV_8UC1);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(out.at<std::uint8_t>(0, i), c.expected[static_cast<std::size_t>(i)])
          << fmt::format("threshold {} value {}", c.threshold, values.at<std::uint8_t>(0, i));
    }
  }
  EXPECT_EQ(values.at<std::uint8_t>(0, 4), 17) << "input unchanged";
}

// ---------------------------------------------------------------------------------------------
// Thresholds of a camera

TEST(CameraEffectiveThresholds, ScaleFromTheCalibrationNoiseFromTheRecord) {
  const Calibration half_board = scaled(1, 0.5859375, 0, 0.5);  // 200 px: scale 0.5
  // The expected numbers below hold for a scale of exactly 0.5, that is 200 / 400, so the test
  // stops here if the height is off.
  ASSERT_EQ(orv::classic::board_height_px(half_board), 200.0);
  // The scaled values at 0.5 are 10, 1500, 20 and 80. With fewer than three samples the first
  // three are raised to at least 15, 2000 and 40; with three samples and jitter 4 they stay as
  // scaled. The new-pixel threshold is held at 120 in both cases. For the identity board only the
  // dart value, 34, lies below its minimum and becomes 40.
  const struct {
    const char* name;
    Calibration calibration;
    CameraNoise noise;
    int board;
    int handBackground;
    int dart;
    int newPixels;
  } cases[] = {
      {"scale 0.5, no samples", half_board, {}, 15, 2000, 40, 120},
      {"scale 0.5, jitter 4 measured", half_board, {3, 0, 0, 4, 0, 0, {}}, 10, 1500, 20, 120},
      {"scale 0.5, two samples", half_board, {2, 0, 0, 4, 0, 0, {}}, 15, 2000, 40, 120},
      // 341 px: scale 0.8525, linear 17, 2557, 34, 136
      {"identity", kIdentity, {}, 17, 2557, 40, 136},
  };
  for (const auto& c : cases) {
    const orv::classic::EffectiveThresholds t =
        orv::classic::camera_effective_thresholds(c.noise, c.calibration);
    EXPECT_EQ(t.motionMinBoardPixels, c.board) << c.name;
    EXPECT_EQ(t.motionMinHandBackgroundPixels, c.handBackground) << c.name;
    EXPECT_EQ(t.motionMinDartPixels, c.dart) << c.name;
    EXPECT_EQ(t.detectionMinNewPixels, c.newPixels) << c.name;
  }
  // The scale needs the board height, so a calibration that cannot be projected fails here too,
  // even with no noise recorded.
  EXPECT_EQ(error_of([] {
              orv::classic::camera_effective_thresholds(CameraNoise{},
                                                        {1, 0, 0, 0, 1, 0, 0, 0, 0});
            }),
            "Projection at infinity");
}

}  // namespace
