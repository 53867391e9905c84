/*
 * Draws small synthetic masks and checks what locate_tip_and_line reports for them: a thinned
 * skeleton, a tip in image and board coordinates, and a line with its distance to that tip. Most
 * cases go through one helper that starts from a fresh CameraResult, while those that preset a
 * field or expect an exception call the stage directly. Results arrive both as typed members and
 * as JSON findings, where absent keys matter as much as present ones. The last tests exercise the
 * geometry helpers alone, with expected values worked out by hand.
 */
#include "classic/tip_and_line.h"
#include "engine/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using orv::classic::Calibration;
using orv::classic::CameraResult;
using orv::classic::clip_line_to_rect;
using orv::classic::image_to_board;
using orv::classic::inverse_calibration;
using orv::classic::locate_tip_and_line;

const cv::Size kFrame(320, 240);
// Row-major 3x3 values. With the identity, board coordinates equal pixel coordinates, so expected
// distances can be read straight off the drawn pixels.
const Calibration kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// The board origin maps to pixel (640, 360), outside the 320 x 240 frame, so board coordinates of
// pixels in these masks are negative.
const Calibration kScaled = {1.2, 0, 640, 0, 1.2, 360, 0, 0, 1};

using orv::testing::error_of;

cv::Mat blank() { return cv::Mat::zeros(kFrame, CV_8UC1); }

// Passes the mask's own size as the frame size and returns a new result, so nothing carries over
// between cases. A test that must set a field of the result beforehand cannot use it.
CameraResult locate(const cv::Mat& selection, cv::Rect detail, int threshold,
                    const Calibration& calibration = kIdentity) {
  CameraResult result;
  locate_tip_and_line(selection, detail, calibration, selection.size(), threshold, result);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Skeleton

TEST(TipAndLine, SelectionThatNeverErodesAwayStops) {
  // In both cases the rectangle holds no zero pixel, so erosion has no edge inside it to start
  // from. The zeros elsewhere in the frame are not expected to help. Without a stop for this,
  // thinning until nothing is left would not end.
  const struct {
    const char* name;
    cv::Rect detail;
  } cases[] = {
      {"fills its rectangle", {10, 20, 20, 30}},
      {"one pixel in a 1 x 1 rectangle", {50, 60, 1, 1}},
  };
  for (const auto& c : cases) {
    cv::Mat selection = blank();
    selection(c.detail).setTo(255);
    const CameraResult r = locate(selection, c.detail, 2);
    EXPECT_EQ(r.findings.value("error", ""), "NON_ERODING_SEGMENTATION") << c.name;
    EXPECT_TRUE(r.skeleton_mask.empty()) << c.name;
    EXPECT_FALSE(r.findings.contains("point")) << c.name;
    EXPECT_FALSE(r.has_line) << c.name;
  }
}

TEST(TipAndLine, SkeletonOfABarIsItsMiddleRowPlacedInTheFrame) {
  cv::Mat selection = blank();
  selection(cv::Rect(50, 100, 40, 5)).setTo(255);  // rows 100..104
  const cv::Rect detail(40, 90, 60, 30);
  const CameraResult r = locate(selection, detail, 10);

  cv::Mat expected = blank();
  // The bar covers columns 50..89 and rows 100..104. Two one-pixel erosions take two pixels off
  // each side, leaving row 102 and columns 52..87, which is 36 pixels.
  expected(cv::Rect(52, 102, 36, 1)).setTo(255);
  // Must be an ASSERT: the comparison on the next line throws in OpenCV when the two sizes differ.
  ASSERT_EQ(r.skeleton_mask.size(), kFrame);
  EXPECT_EQ(cv::countNonZero(r.skeleton_mask != expected), 0);
  // The tip is the middle of the lowest row; the line runs along row 102, two rows above it.
  EXPECT_EQ(r.findings["image_point"], nlohmann::json::array({69.5, 104.0}));
  ASSERT_TRUE(r.has_line);
  // The tolerance is looser than for vertical strokes because a horizontal line has an angle of
  // pi/2, which floating point cannot hold exactly.
  EXPECT_NEAR(r.findings["error_mm"].get<double>(), 2.0, 1e-4);
  // Only the magnitude is checked, as the normal of a horizontal line may point up or down.
  EXPECT_NEAR(std::abs(r.line[1]), 1.0, 1e-6);
}

// ---------------------------------------------------------------------------------------------
// Tip

TEST(TipAndLine, TipIsTheMeanColumnOfTheLowestRow) {
  cv::Mat selection = blank();
  for (int x : {10, 11, 13}) selection.at<unsigned char>(200, x) = 255;
  selection.at<unsigned char>(190, 40) = 255;  // higher pixels do not count
  // One row above the lowest: a tip that averaged neighbouring rows would be pulled left by this
  // pixel.
  selection.at<unsigned char>(199, 3) = 255;
  // Five pixels cannot gather 100 votes, so no line is possible and the tip has to be reported
  // without one. Its column is (10 + 11 + 13) / 3 = 34 / 3.
  const CameraResult r = locate(selection, cv::Rect(0, 180, 60, 30), 100);
  const auto image_point = r.findings["image_point"];
  EXPECT_DOUBLE_EQ(image_point[0].get<double>(), 34.0 / 3.0);
  EXPECT_DOUBLE_EQ(image_point[1].get<double>(), 200.0);
  EXPECT_DOUBLE_EQ(r.point.x, 34.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.point.y, 200.0);
}

TEST(TipAndLine, EmptySelectionHasNoPoint) {
  const CameraResult r = locate(blank(), cv::Rect(5, 5, 20, 20), 2);
  EXPECT_EQ(r.findings.value("error", ""), "COULD_NOT_FIND_POINT");
  EXPECT_FALSE(r.findings.contains("point"));
  EXPECT_FALSE(r.has_line);
}

TEST(TipAndLine, SinglePixelGivesTheTipWithoutALine) {
  cv::Mat selection = blank();
  selection.at<unsigned char>(120, 150) = 255;
  // H maps board (x, y) to (1.2 x + 640, 1.2 y + 360); pixel (150, 120) is board (-408.3, -200).
  CameraResult r;
  // Set before the call to check that the stage keeps the caller's value and copies it into the
  // findings even when no line is found.
  r.bouncer_vote = true;
  // A single pixel adds at most one vote to a line, so a threshold of 2 cannot be met.
  locate_tip_and_line(selection, cv::Rect(130, 100, 40, 40), kScaled, kFrame, 2, r);
  const auto& f = r.findings;
  EXPECT_EQ(f.value("error", ""), "COULD_NOT_FIND_LINES");
  EXPECT_TRUE(f.value("tip_only", false));
  // With no line to measure against, the vote error is exactly 1e9, a value far larger than a real
  // distance on the board.
  EXPECT_EQ(f["vote_error_mm"].get<double>(), 1e9);
  EXPECT_EQ(f["hough_lines"].get<unsigned>(), 0u);
  EXPECT_TRUE(f["bouncer_vote"].get<bool>());
  EXPECT_NEAR(r.point.x, (150 - 640) / 1.2, 1e-9);
  EXPECT_NEAR(r.point.y, (120 - 360) / 1.2, 1e-9);
  EXPECT_EQ(f["field"], "MISS");
  EXPECT_TRUE(f.contains("segment_id"));
  EXPECT_FALSE(f.contains("line"));
  EXPECT_FALSE(f.contains("lines"));
  EXPECT_FALSE(r.has_line);
  // The pixel has zeros around it inside its rectangle, so thinning ends and leaves it as its own
  // skeleton, unlike the 1 x 1 rectangle above.
  EXPECT_EQ(cv::countNonZero(r.skeleton_mask != selection), 0);
}

// ---------------------------------------------------------------------------------------------
// Line

TEST(TipAndLine, ChosenLineIsInBoardMillimetresWithTheTipDistance) {
  // A vertical stroke at column 27 of the detail rectangle and a tip 3 pixels to its right.
  const struct {
    const char* name;
    Calibration calibration;
    cv::Point offset;
    // For the scaled case, column 100 + 27 = 127 becomes (127 - 640) / 1.2 = -427.5, so c is
    // 427.5.
    double line_c;      // the board line is x + c = 0
    // Three pixels shrink to 3 / 1.2 = 2.5 under the scaled calibration.
    double error_mm;
    // The ends lie on the rectangle's rows 0 and 60, not at the ends of the stroke. Scaled, rows
    // 150 and 210 become (150 - 360) / 1.2 = -175 and (210 - 360) / 1.2 = -125.
    double top_y, bottom_y;  // board y of the line's end points
  } cases[] = {
      {"identity", kIdentity, {0, 0}, -27.0, 3.0, 0.0, 60.0},
      {"identity, offset rectangle", kIdentity, {100, 150}, -127.0, 3.0, 150.0, 210.0},
      {"scaled and shifted", kScaled, {100, 150}, 427.5, 2.5, -175.0, -125.0},
  };
  for (const auto& c : cases) {
    cv::Mat selection = blank();
    const cv::Rect detail(c.offset.x, c.offset.y, 60, 60);
    // One pixel wide and 31 long, so it can pass the threshold of 20.
    cv::line(selection, c.offset + cv::Point(27, 5), c.offset + cv::Point(27, 35), 255);
    // Row 40 is below the stroke's last row, 35, which makes this pixel the tip rather than the
    // stroke's end.
    selection.at<unsigned char>(c.offset + cv::Point(30, 40)) = 255;
    const CameraResult r = locate(selection, detail, 20, c.calibration);
    ASSERT_TRUE(r.has_line) << c.name << " " << r.findings.dump();
    const auto& f = r.findings;
    EXPECT_FALSE(f["abstention"].get<bool>()) << c.name;
    // Checks scale and sign together: the normal has unit length and points to positive x, so |x +
    // c| is directly the distance, as in |130 - 127| = 3.
    EXPECT_NEAR(r.line[0], 1.0, 1e-12) << c.name;
    EXPECT_NEAR(r.line[1], 0.0, 1e-12) << c.name;
    EXPECT_NEAR(r.line[2], c.line_c, 1e-9) << c.name;
    EXPECT_NEAR(f["error_mm"].get<double>(), c.error_mm, 1e-9) << c.name;
    EXPECT_EQ(f["vote_error_mm"], f["error_mm"]) << c.name;
    EXPECT_EQ(f["line"], f["lines"][0]["line"]) << c.name;
    const auto& ends = f["line_points"];
    EXPECT_NEAR(ends[0][0].get<double>(), -c.line_c, 1e-9) << c.name;
    EXPECT_NEAR(ends[1][0].get<double>(), -c.line_c, 1e-9) << c.name;
    EXPECT_NEAR(ends[0][1].get<double>(), c.top_y, 1e-9) << c.name;
    EXPECT_NEAR(ends[1][1].get<double>(), c.bottom_y, 1e-9) << c.name;
    EXPECT_FALSE(f.contains("error")) << c.name;
    EXPECT_FALSE(f.contains("tip_only")) << c.name;
  }
}

TEST(TipAndLine, DiagnosticsStopAtSixtyFourLines) {
  const struct {
    const char* name;
    bool scatter;
    int threshold;
    bool truncated;
  } cases[] = {
      {"scattered pixels, low threshold", true, 2, true},
      {"one stroke", false, 20, false},
  };
  for (const auto& c : cases) {
    cv::Mat selection = blank();
    if (c.scatter) {
      // Rows 20, 23, 26 and so on alternate between even and odd, so y % 2 shifts every other row
      // by one column. The 400 pixels do not touch each other, and with a threshold of 2 a pair of
      // them can already form a line.
      for (int y = 20; y < 80; y += 3) {
        for (int x = 20 + (y % 2); x < 80; x += 3) selection.at<unsigned char>(y, x) = 255;
      }
    } else {
      cv::line(selection, {30, 20}, {60, 80}, 255);
    }
    const CameraResult r = locate(selection, cv::Rect(10, 10, 90, 90), c.threshold);
    ASSERT_TRUE(r.has_line) << c.name;
    const auto& f = r.findings;
    const unsigned hough = f["hough_lines"].get<unsigned>();
    EXPECT_EQ(f["hough_diagnostic_limit"].get<unsigned>(), 64u) << c.name;
    EXPECT_EQ(f["hough_diagnostics_truncated"].get<bool>(), c.truncated) << c.name;
    if (c.truncated) {
      // The count covers the lines found before the cut, while the list itself stops at 64.
      EXPECT_GT(hough, 64u) << c.name;
      EXPECT_EQ(f["lines"].size(), 64u) << c.name;
    } else {
      EXPECT_EQ(f["lines"].size(), hough) << c.name;
    }
    // The chosen line heads the list, so the cut cannot drop it.
    EXPECT_EQ(f["line"], f["lines"][0]["line"]) << c.name;
    EXPECT_EQ(f["error_mm"], f["lines"][0]["error_mm"]) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Helpers

TEST(ClipLineToRect, EndsOnTheRectangleSides) {
  const float kTheta2 = 2.0f;
  // Solves x cos(theta) + y sin(theta) = rho for y at x = 100 with rho 0, giving about 45.8.
  const double kRightY = 100.0 * -std::cos(double{kTheta2}) / std::sin(double{kTheta2});
  // Slightly off horizontal, so that the side intersections do not round past the corners.
  const float kNearQuarter = 1.5f;
  // The same equation at x = 0 gives about 30.08; at x = 40 it gives about 27.24.
  const double kLeftY = 30.0 / std::sin(1.5f);
  const double kRightY2 = (30.0 - 40.0 * std::cos(1.5f)) / std::sin(1.5f);
  const struct {
    const char* name;
    float rho, theta;
    double w, h;
    cv::Point2d first, second;
    bool ordered;  // false where both ends lie on the same row up to rounding
  } cases[] = {
      {"vertical", 12.0f, 0.0f, 40, 100, {12, 0}, {12, 100}, true},
      {"through the top-left corner, found twice", 0.0f, kTheta2, 100, 100, {0, 0},
       {100, kRightY}, true},
      {"slanted, top to bottom", 20.0f, 0.3f, 100, 50, {20.0 / std::cos(0.3f), 0},
       {(20.0 - std::sin(0.3f) * 50.0) / std::cos(0.3f), 50}, true},
      {"left to right side", 30.0f, kNearQuarter, 40, 100, {0, kLeftY}, {40, kRightY2}, false},
      {"misses the rectangle: rows 0 and h", 500.0f, 0.0f, 40, 100, {500, 0}, {500, 100},
       true},
  };
  for (const auto& c : cases) {
    auto [p, q] = clip_line_to_rect(c.rho, c.theta, c.w, c.h);
    // The expected values put the left end first, so the ends are swapped into that order when the
    // case does not fix it. In the ordered cases the end with the smaller y comes first.
    if (!c.ordered && p.x > q.x) std::swap(p, q);
    EXPECT_NEAR(p.x, c.first.x, 1e-4) << c.name;
    EXPECT_NEAR(p.y, c.first.y, 1e-4) << c.name;
    EXPECT_NEAR(q.x, c.second.x, 1e-4) << c.name;
    EXPECT_NEAR(q.y, c.second.y, 1e-4) << c.name;
  }
}

TEST(ImageToBoard, InvertsTheCalibration) {
  const cv::Matx33d m = inverse_calibration(kScaled);
  // (700 - 640) / 1.2 = 50 and (240 - 360) / 1.2 = -100.
  const cv::Point2d p = image_to_board(m, {700.0, 240.0});
  EXPECT_NEAR(p.x, 50.0, 1e-12);
  EXPECT_NEAR(p.y, -100.0, 1e-12);
  // Homogeneous scale does not matter.
  Calibration doubled = kScaled;
  // All nine elements are scaled, including the last, so the factor cancels in the division by the
  // homogeneous coordinate.
  for (double& v : doubled) v *= 2.0;
  const cv::Point2d q = image_to_board(inverse_calibration(doubled), {700.0, 240.0});
  EXPECT_NEAR(q.x, 50.0, 1e-12);
  EXPECT_NEAR(q.y, -100.0, 1e-12);
}

TEST(ImageToBoard, PointsWithoutAFiniteBoardPositionThrow) {
  // The inverse of this calibration sends image row 100 to the line at infinity.
  const Calibration row_100_at_infinity = {1, 0, 0, 0, 1, 0, 0, 0.01, -1};  // its own inverse
  // NaN compares unequal to everything, zero included, so a plain test for a zero divisor would
  // not catch it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    Calibration calibration;
  } cases[] = {
      {"singular", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"rank two", {1, 0, 0, 0, 1, 0, 1, 1, 0}},
      {"NaN element", {1, 0, 0, 0, nan, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    // Inversion and projection are both inside the lambda. If neither throws, error_of returns
    // "(no error)" and the comparison fails with readable text.
    EXPECT_EQ(error_of([&] { image_to_board(inverse_calibration(c.calibration), {5, 7}); }),
              "Projection at infinity")
        << c.name;
  }
  // Through the whole stage: the tip on row 100 has no board point.
  cv::Mat selection = blank();
  // The tip is (41, 100), where the homogeneous coordinate is 0.01 * 100 - 1 = 0.
  selection(cv::Rect(40, 90, 3, 11)).setTo(255);  // lowest row 100
  CameraResult r;
  EXPECT_EQ(error_of([&] {
              locate_tip_and_line(selection, cv::Rect(30, 80, 30, 30), row_100_at_infinity,
                                  kFrame, 2, r);
            }),
            "Projection at infinity");
  // Inverting an all-zero calibration returns zeros instead of throwing, so in the first case
  // above the error comes from image_to_board.
  EXPECT_EQ(inverse_calibration({0, 0, 0, 0, 0, 0, 0, 0, 0}), cv::Matx33d::zeros());
}

}  // namespace
