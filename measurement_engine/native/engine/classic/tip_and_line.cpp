/*
 * Thins a dart's pixels to a skeleton, takes their lowest point as the tip, and fits the dart's
 * line with a Hough transform on the skeleton. The skeleton and Hough steps work in coordinates of
 * the detail rectangle, while the tip is searched in the whole frame, so the rectangle's offset is
 * added before a line meets the calibration. Points reach the board through the inverse
 * calibration, lines through the calibration itself. Findings are filled as the steps succeed, so
 * a stop leaves the earlier ones in place beside its error text.
 */
#include "classic/tip_and_line.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "classic/scoring.h"

namespace orv::classic {
namespace {

using nlohmann::json;

constexpr double kMinWeight = 1e-10;
// Stored as vote_error_mm when there is no Hough line; unlike infinity, a finite number survives
// being written as JSON.
constexpr double kNoLineError = 1e9;
// One degree in single precision, as the Hough accumulator's angle step.
constexpr double kHoughAngleStep = static_cast<double>(static_cast<float>(CV_PI / 180.0));
constexpr double kHoughMaxAngle = 3.141592653589793;

// Morphological skeleton of a mask by repeated erosion. Empty when an erosion changes
// nothing while pixels remain (the mask would never erode away).
bool skeletonize(const cv::Mat& mask, cv::Mat& skeleton) {
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  // The clone is needed because the swap below turns this buffer into the target of the next
  // erosion; without it the caller's selection, which is still searched for the tip afterwards,
  // would be overwritten.
  cv::Mat remaining = mask.clone();
  skeleton = cv::Mat::zeros(mask.size(), CV_8UC1);
  cv::Mat eroded, opened, residue;
  while (cv::countNonZero(remaining) > 0) {
    cv::erode(remaining, eroded, kernel);
    cv::dilate(eroded, opened, kernel);
    // Keeps what an opening would lose, which are the pixels too thin to survive this round. A 5 x
    // 5 square away from the border shrinks to 3 x 3, then to 1 x 1, and only that centre pixel is
    // left as residue.
    cv::subtract(remaining, opened, residue);
    cv::bitwise_or(skeleton, residue, skeleton);
    // Pixels outside the image do not erode the border, so a mask that fills the whole rectangle
    // stays the same forever; this test ends that endless loop.
    if (cv::norm(remaining, eroded, cv::NORM_INF) == 0.0) return false;
    std::swap(remaining, eroded);
  }
  return true;
}

// The lowest set row and the mean column of its set pixels; false for an empty mask.
bool lowest_point(const cv::Mat& mask, cv::Point2d& tip) {
  for (int y = mask.rows - 1; y >= 0; --y) {
    const unsigned char* row = mask.ptr<unsigned char>(y);
    double sum = 0.0;
    int count = 0;
    for (int x = 0; x < mask.cols; ++x) {
      if (row[x] != 0) {
        sum += x;
        ++count;
      }
    }
    if (count > 0) {
      // Set pixels in columns 10, 11 and 13 give x = 11.33, so the tip has sub-pixel columns but
      // whole rows, and may lie between set pixels.
      tip = {sum / count, static_cast<double>(y)};
      return true;
    }
  }
  return false;
}

}  // namespace

cv::Matx33d inverse_calibration(const Calibration& calibration) {
  // A header over the calibration's own row-major values, without a copy; the const_cast holds
  // because the inversion only reads them.
  const cv::Mat h(3, 3, CV_64F, const_cast<double*>(calibration.data()));
  cv::Mat inverse;
  if (cv::invert(h, inverse, cv::DECOMP_LU) == 0.0) return cv::Matx33d::zeros();
  return cv::Matx33d(inverse);
}

cv::Point2d image_to_board(const cv::Matx33d& m, cv::Point2d p) {
  const double x = m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2);
  const double y = m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2);
  const double w = m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2);
  // The finite test is needed on its own: a NaN weight compares false with the minimum and would
  // slip through.
  if (!std::isfinite(w) || std::abs(w) < kMinWeight) {
    throw std::runtime_error("Projection at infinity");
  }
  return {x / w, y / w};
}

std::pair<cv::Point2d, cv::Point2d> clip_line_to_rect(float rho_f, float theta_f, double w,
                                                      double h) {
  const double rho = rho_f;
  const double theta = theta_f;
  double x_top = rho;
  double x_bottom = rho;
  // At theta 0 the line is vertical and both ends keep x = rho. Otherwise the line equation is
  // solved for x at row 0 and at row h.
  if (theta != 0.0) {
    x_top = rho / std::cos(theta);
    x_bottom = (rho - std::sin(theta) * h) / std::cos(theta);
  }
  const double x3 = x_top, y3 = 0.0, x4 = x_bottom, y4 = h;
  const double sides[4][4] = {{0, 0, w, 0}, {w, 0, w, h}, {0, h, w, h}, {0, 0, 0, h}};
  std::vector<cv::Point2d> kept;
  for (const auto& side : sides) {
    const double x1 = side[0], y1 = side[1], x2 = side[2], y2 = side[3];
    double den = (y1 - y2) * (x3 - x4) - (x1 - x2) * (y3 - y4);
    // A side parallel to the line has a zero denominator. The small nudge avoids dividing by zero
    // and normally throws the point far outside the rectangle: with w = 100, h = 50, rho = 30 and
    // theta 0, the right side yields y = 1.75e11, which is dropped, while top and bottom give (30,
    // 0) and (30, 50).
    if (den == 0.0) den += 1e-6;
    const double a = x3 * y4 - y3 * x4;
    const double b = x1 * y2 - y1 * x2;
    const cv::Point2d p(((x1 - x2) * a - b * (x3 - x4)) / den,
                        ((y1 - y2) * a - b * (y3 - y4)) / den);
    if (p.x < 0.0 || p.x > w || p.y < 0.0 || p.y > h) continue;
    bool duplicate = false;
    // A line through a corner meets two sides at the same point, which must count once for the
    // test for two ends.
    for (const cv::Point2d& q : kept) duplicate = duplicate || (q.x == p.x && q.y == p.y);
    if (!duplicate) kept.push_back(p);
  }
  if (kept.size() != 2) return {{x_top, 0.0}, {x_bottom, h}};
  // Points are kept in the order top, right, bottom, left, so a hit on the left side can come last
  // and still be the upper one.
  if (kept[1].y < kept[0].y) return {kept[1], kept[0]};
  return {kept[0], kept[1]};
}

void locate_tip_and_line(const cv::Mat& selection, cv::Rect detail,
                         const Calibration& calibration, cv::Size frame_size,
                         std::int32_t hough_threshold, CameraResult& result) {
  json& f = result.findings;
  cv::Mat skeleton;
  if (!skeletonize(selection(detail), skeleton)) {
    f["error"] = "NON_ERODING_SEGMENTATION";
    return;
  }
  result.skeleton_mask = cv::Mat::zeros(frame_size, CV_8UC1);
  skeleton.copyTo(result.skeleton_mask(detail));

  cv::Point2d tip;
  if (!lowest_point(selection, tip)) {
    f["error"] = "COULD_NOT_FIND_POINT";
    return;
  }
  f["bouncer_vote"] = result.bouncer_vote;

  const cv::Matx33d to_board = inverse_calibration(calibration);
  result.point = image_to_board(to_board, tip);
  f["image_point"] = point_json(tip);
  f["point"] = point_json(result.point);
  f["field"] = score_board_point(result.point.x, result.point.y).at("nominal_field");
  f["segment_id"] = segment_id_of(result.point.x, result.point.y);

  std::vector<cv::Vec2f> hough;
  cv::HoughLines(skeleton, hough, 1.0, kHoughAngleStep, hough_threshold, 0.0, 0.0, 0.0,
                 kHoughMaxAngle);
  f["hough_lines"] = static_cast<unsigned>(hough.size());
  if (hough.empty()) {
    f["error"] = "COULD_NOT_FIND_LINES";
    f["tip_only"] = true;
    f["vote_error_mm"] = kNoLineError;
    return;
  }

  const Calibration& h = calibration;
  json diagnostics = json::array();
  double best = std::numeric_limits<double>::infinity();
  bool chosen = false;
  for (const cv::Vec2f& line : hough) {
    if (diagnostics.size() >= kHoughDiagnosticLimit) break;
    const float rho = line[0];
    const float theta = line[1];
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    // For theta 0, rho 20 and a rectangle starting at column 100, the offset below becomes -20 -
    // 100 = -120, the frame line x = 120.
    const float r = -rho;
    // The Hough line in frame pixels, then through H's transpose onto the board.
    const double l2 = static_cast<double>(r) - detail.x * static_cast<double>(c) -
                      detail.y * static_cast<double>(s);
    double board_line[3];
    for (int k = 0; k < 3; ++k) {
      // The calibration is row-major, so indices k, 3 + k and 6 + k walk down its column k, which
      // is the transpose's row.
      board_line[k] = c * h[static_cast<std::size_t>(k)] +
                      s * h[static_cast<std::size_t>(3 + k)] +
                      l2 * h[static_cast<std::size_t>(6 + k)];
    }
    const double n = std::hypot(board_line[0], board_line[1]);
    // With no direction left the line cannot be normalised; dividing by n gives the others a unit
    // normal, which makes the error a true distance.
    if (n == 0.0) continue;
    for (double& v : board_line) v /= n;
    const double error =
        std::abs(board_line[0] * result.point.x + board_line[1] * result.point.y + board_line[2]);
    diagnostics.push_back(
        {{"line", {board_line[0], board_line[1], board_line[2]}}, {"error_mm", error}});
    // The first usable line wins, whatever its error; later lines only add diagnostics and never
    // lower best.
    if (!chosen) {
      chosen = true;
      result.line = {board_line[0], board_line[1], board_line[2]};
      best = error;
      auto [p, q] = clip_line_to_rect(rho, theta, detail.width, detail.height);
      const cv::Point2d offset(detail.x, detail.y);
      f["line_points"] = json::array({point_json(image_to_board(to_board, p + offset)),
                                      point_json(image_to_board(to_board, q + offset))});
    }
  }
  // Reached when no line was usable or the chosen one's error is not finite; the tip's findings
  // stay.
  if (!std::isfinite(best)) {
    f.erase("line_points");
    result.line = {};
    f["error"] = "INVALID_LINE";
    return;
  }
  f["lines"] = std::move(diagnostics);
  f["hough_diagnostic_limit"] = static_cast<unsigned>(kHoughDiagnosticLimit);
  // Counted through the findings because diagnostics has already been moved from.
  f["hough_diagnostics_truncated"] = hough.size() > f["lines"].size();
  f["line"] = json::array({result.line[0], result.line[1], result.line[2]});
  f["error_mm"] = best;
  f["vote_error_mm"] = best;
  f["abstention"] = false;
  result.has_line = true;
}

}  // namespace orv::classic
