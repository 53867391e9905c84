/*
 * Turns keypoints into one bull pixel through fallbacks, each reached only when the one before it
 * gives nothing. Without a confident detection, the wire crossings go to a seeded line search: the
 * lines found vote for a common point, and a least-squares step over the voters refines it. If
 * that fails and there are enough crossings, the median of the most tightly packed ones is used.
 * Lengths in the line search are scaled by the crossings' median spacing, so its thresholds follow
 * the size of the board in the image.
 */
#include "calibration/bull_location.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace orv::calibration {
namespace {

constexpr float kBullMinScore = 0.1f;
constexpr int kRansacDraws = 600;

struct Line {
  cv::Point2d c;  // centroid of the inliers
  cv::Point2d u;  // unit direction
};

double cross(cv::Point2d a, cv::Point2d b) { return a.x * b.y - a.y * b.x; }

double distance_to_line(const Line& l, cv::Point2d p) { return std::abs(cross(p - l.c, l.u)); }

// The element at `index` of the values in ascending order.
double nth_value(std::vector<double> values, std::size_t index) {
  // Only the by-value copy is reordered, so the caller's order survives. The index must be below
  // the size; nothing here checks it.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

std::vector<double> nearest_distances(const std::vector<cv::Point2d>& p) {
  std::vector<double> nearest(p.size(), 1e18);
  for (std::size_t i = 0; i < p.size(); ++i) {
    for (std::size_t j = 0; j < p.size(); ++j) {
      if (i != j) nearest[i] = std::min(nearest[i], cv::norm(p[i] - p[j]));
    }
  }
  return nearest;
}

// Takes the main axis of the scatter, which minimises perpendicular distances and so handles
// vertical lines too. The points (0,0), (1,1), (2,2) give sxx = syy = sxy = 2 and theta = atan2(4,
// 0) / 2, or 45 degrees. The inliers must not be empty.
Line fit_line(const std::vector<cv::Point2d>& p, const std::vector<std::size_t>& inliers) {
  cv::Point2d mean(0, 0);
  for (std::size_t i : inliers) mean += p[i];
  mean *= 1.0 / static_cast<double>(inliers.size());
  double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i : inliers) {
    const cv::Point2d d = p[i] - mean;
    sxx += d.x * d.x;
    syy += d.y * d.y;
    sxy += d.x * d.y;
  }
  const double theta = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
  return {mean, {std::cos(theta), std::sin(theta)}};
}

// Rates each point by the distance to its sixth nearest neighbour, so it needs at least 7 points;
// the caller passes 25 or more. The per-axis median returned need not be one of the points.
cv::Point2d densest_cluster(const std::vector<cv::Point2d>& p) {
  const std::size_t n = p.size();
  std::vector<double> sixth(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> d;
    d.reserve(n - 1);
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) d.push_back(cv::norm(p[i] - p[j]));
    }
    sixth[i] = nth_value(std::move(d), 5);
  }
  const double m = nth_value(sixth, n / 5);
  std::vector<double> xs, ys;
  for (std::size_t i = 0; i < n; ++i) {
    if (sixth[i] < 1.5 * m) {
      xs.push_back(p[i].x);
      ys.push_back(p[i].y);
    }
  }
  if (xs.size() < 8) return {-1, -1};
  const std::size_t k = xs.size();
  return {nth_value(xs, k / 2), nth_value(ys, k / 2)};
}

}  // namespace

bool find_wire_lines_ransac(const std::vector<cv::Point2d>& p, cv::Point2d& point) {
  const std::size_t n = p.size();
  if (n < 20) return false;
  const double d = nth_value(nearest_distances(p), n / 2);

  std::vector<bool> used(n, false);
  std::vector<Line> lines;
  // The fixed seed and the plain modulo below keep the draws repeatable; a standard distribution
  // may map the same numbers differently in each library.
  std::mt19937 rng(0);
  std::vector<std::size_t> inliers;
  for (int draw = 0; draw < kRansacDraws; ++draw) {
    const std::size_t a = static_cast<std::uint32_t>(rng()) % n;
    const std::size_t b = static_cast<std::uint32_t>(rng()) % n;
    // One used point is still allowed, because a crossing can lie on more than one line.
    if (a == b || (used[a] && used[b])) continue;
    const double l = cv::norm(p[b] - p[a]);
    // A short pair gives a poor direction, and a long one may join unrelated wires. With d = 10,
    // lengths from 15 to 120 px pass.
    if (l < 1.5 * d || l > 12.0 * d) continue;
    const cv::Point2d u = (p[b] - p[a]) * (1.0 / l);
    inliers.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (std::abs(u.x * (p[j].y - p[a].y) - u.y * (p[j].x - p[a].x)) < 0.12 * d) inliers.push_back(j);
    }
    if (inliers.size() < 4) continue;
    lines.push_back(fit_line(p, inliers));
    for (std::size_t j : inliers) used[j] = true;
  }
  if (lines.size() < 4) return false;

  int best_support = 0;
  cv::Point2d best(0, 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      const double denom = cross(lines[i].u, lines[j].u);
      // For unit directions this is the sine of the angle between them. Lines closer than about
      // 11.5 degrees are skipped, as their intersection would shift a lot with small errors.
      if (std::abs(denom) < 0.2) continue;
      const double t = cross(lines[j].c - lines[i].c, lines[j].u) / denom;
      const cv::Point2d q = lines[i].c + t * lines[i].u;
      int support = 0;
      for (const Line& l : lines) {
        // The point lies on both lines of the pair, so they count too, and a support of 4 needs
        // two further lines.
        if (distance_to_line(l, q) < 0.5 * d) ++support;
      }
      if (support > best_support) {
        best_support = support;
        best = q;
      }
    }
  }
  if (best_support < 4) return false;

  cv::Matx22d A = cv::Matx22d::zeros();
  cv::Vec2d rhs(0, 0);
  for (const Line& l : lines) {
    if (distance_to_line(l, best) >= 0.5 * d) continue;
    // M removes the part along the line, leaving the perpendicular offset. A horizontal line, u =
    // (1, 0), gives [[0, 0], [0, 1]] and so constrains only y. Summing M and M * c gives the
    // normal equations for the nearest common point.
    const cv::Matx22d M(1 - l.u.x * l.u.x, -l.u.x * l.u.y, -l.u.x * l.u.y, 1 - l.u.y * l.u.y);
    A += M;
    rhs += M * cv::Vec2d(l.c.x, l.c.y);
  }
  const double det = cv::determinant(A);
  if (std::abs(det) < 1e-9) return false;
  const cv::Vec2d x = A.inv() * rhs;

  double min_x = p[0].x, max_x = p[0].x, min_y = p[0].y, max_y = p[0].y;
  for (const cv::Point2d& q : p) {
    min_x = std::min(min_x, q.x);
    max_x = std::max(max_x, q.x);
    min_y = std::min(min_y, q.y);
    max_y = std::max(max_y, q.y);
  }
  // Written as a negated conjunction so that a NaN coordinate is rejected as well.
  if (!(min_x - d < x[0] && x[0] < max_x + d && min_y - d < x[1] && x[1] < max_y + d)) return false;
  point = {x[0], x[1]};
  return true;
}

cv::Point2d locate_bull(const Keypoints& k) {
  int best = -1;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (k.classes[i] != kBullClass || !(k.scores[i] > kBullMinScore)) continue;
    if (best < 0 || k.scores[i] > k.scores[static_cast<std::size_t>(best)]) best = static_cast<int>(i);
  }
  if (best >= 0) return k.centres[static_cast<std::size_t>(best)];
  const std::vector<cv::Point2d> crossings = wire_crossings(k);
  cv::Point2d point;
  if (find_wire_lines_ransac(crossings, point)) return point;
  if (crossings.size() >= 25) return densest_cluster(crossings);
  return {-1, -1};
}

}  // namespace orv::calibration
