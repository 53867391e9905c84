/*
 * Finds the bull and the wire crossings in one BGR picture from hue, saturation and value alone.
 * For red and for green, detect() builds a hard mask, whose connected components are the
 * candidates, and a soft membership picture, from which fit_patch places edges between pixels. The
 * bull is searched first: its two components are then left out of the patches, and its position
 * tells which sides of a patch are radial. Patches that fit as quadrilaterals give four corner
 * estimates, and a red and a green estimate that are each other's nearest merge into one crossing.
 * Nothing is kept between calls.
 */
#include "calibration/colour_keypoints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>

namespace orv::calibration {
namespace {

// The values are also the indices of the per-colour arrays in detect(), so they must stay 0 and 1.
enum Colour { kRed = 0, kGreen = 1 };

constexpr int kMinSaturation = 60;
constexpr int kMinValue = 40;
constexpr int kUpsample = 4;
constexpr int kMinPatchArea = 10;           // pixels
constexpr double kMaxPatchShare = 0.01;      // of the picture: larger areas are not board fields
// The ring wires lie 8 mm apart (99 to 107, 162 to 170); half a wire of 0.5 mm at either end
// leaves 7 mm of visible colour.
constexpr double kPatchRadialMm = 7.0;      // a treble or double field between its ring wires
constexpr double kHalfWireMm = 0.5;
// 0.9 allows about 26 degrees between a side and the way to the bull, averaged over the two
// opposite sides.
constexpr double kMinRadialAlignment = 0.9;  // |cos| of a radial side against the way to the bull
constexpr float kPairedScore = 0.9f;
// Both crossing scores lie above kCrossingMinScore, so wire_crossings() keeps unpaired corners
// too; the lower score just marks them as less certain.
constexpr float kSingleScore = 0.6f;
constexpr float kBullScore = 0.9f;

// Red lies at both ends of the hue circle, hence the two ranges. The limits are inclusive: (11,
// 60, 40) is red, (12, 60, 40) is neither colour.
bool in_class(const cv::Vec3b& hsv, Colour c) {
  if (hsv[1] < kMinSaturation || hsv[2] < kMinValue) return false;
  return c == kRed ? (hsv[0] <= 11 || hsv[0] >= 166) : (hsv[0] >= 36 && hsv[0] <= 94);
}

// Saturation where the pixel has the colour's hue (and enough value), else 0: the patch's
// membership, whose half level is the patch's edge.
cv::Mat membership(const cv::Mat& hsv, Colour c) {
  cv::Mat m(hsv.size(), CV_32F);
  for (int y = 0; y < hsv.rows; ++y) {
    const cv::Vec3b* in = hsv.ptr<cv::Vec3b>(y);
    float* out = m.ptr<float>(y);
    for (int x = 0; x < hsv.cols; ++x) {
      const cv::Vec3b& p = in[x];
      // Unlike in_class, this has no minimum for the saturation: the fading values at a patch's
      // rim are what fit_patch needs to find the half level.
      const bool hue = c == kRed ? (p[0] <= 11 || p[0] >= 166) : (p[0] >= 36 && p[0] <= 94);
      out[x] = hue && p[2] >= kMinValue ? static_cast<float>(p[1]) : 0.0f;
    }
  }
  return m;
}

struct Component {
  cv::Rect box;
  double area = 0;
  cv::Point2d centroid;
  // The value of this component's pixels in the label picture. It is one more than the component's
  // index in the vector, so the two must not be mixed up.
  int label = 0;
};

std::vector<Component> components(const cv::Mat& mask, cv::Mat& labels) {
  cv::Mat stats, centroids;
  const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  std::vector<Component> out;
  // Label 0 is the background and is skipped.
  for (int i = 1; i < n; ++i) {
    Component c;
    c.box = cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    c.area = stats.at<int>(i, cv::CC_STAT_AREA);
    c.centroid = {centroids.at<double>(i, 0), centroids.at<double>(i, 1)};
    c.label = i;
    out.push_back(c);
  }
  return out;
}

// A side of a patch: points along it in a frame (origin, unit tangent, unit normal pointing out
// of the patch), fitted as n = a + b t + c t^2.
struct Side {
  // The tangent runs along the chord and the normal points out of the patch, so adding to `a`
  // moves the whole side outwards.
  cv::Point2d origin, tangent, normal;
  double a = 0, b = 0, c = 0;

  cv::Point2d at(double t) const { return origin + t * tangent + (a + b * t + c * t * t) * normal; }
  cv::Point2d direction(double t) const {
    const cv::Point2d d = tangent + (b + 2 * c * t) * normal;
    return d * (1.0 / cv::norm(d));
  }
  // Projects onto the chord; the distance of p from the curve plays no part.
  double parameter(cv::Point2d p) const { return (p - origin).dot(tangent); }
};

// Least-squares fit in the frame of the chord from `from` to `to`; `inside` just fixes the sign of
// the normal. With from (0, 0), to (10, 0) and inside (5, 3), the first normal (0, 1) points
// inwards and is flipped to (0, -1). Fewer than three points or a chord without length give no
// side.
std::optional<Side> fit_side(const std::vector<cv::Point2d>& points, cv::Point2d from,
                             cv::Point2d to, cv::Point2d inside) {
  if (points.size() < 3) return std::nullopt;
  Side s;
  s.origin = from;
  const double length = cv::norm(to - from);
  if (length < 1e-6) return std::nullopt;
  s.tangent = (to - from) * (1.0 / length);
  s.normal = {-s.tangent.y, s.tangent.x};
  if ((inside - from).dot(s.normal) > 0) s.normal = -s.normal;
  // Ring sides are arcs, so long, well-covered sides get a quadratic term. With fewer than 24
  // points or under 6 px a straight line is fitted, because the curvature would follow pixel
  // steps.
  const int terms = points.size() >= 24 && length >= 6.0 ? 3 : 2;
  cv::Mat A(static_cast<int>(points.size()), terms, CV_64F), rhs(static_cast<int>(points.size()), 1, CV_64F);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const cv::Point2d d = points[i] - from;
    const double t = d.dot(s.tangent);
    for (int j = 0; j < terms; ++j) A.at<double>(static_cast<int>(i), j) = std::pow(t, j);
    rhs.at<double>(static_cast<int>(i)) = d.dot(s.normal);
  }
  cv::Mat coef;
  if (!cv::solve(A, rhs, coef, cv::DECOMP_SVD)) return std::nullopt;
  s.a = coef.at<double>(0);
  s.b = coef.at<double>(1);
  s.c = terms == 3 ? coef.at<double>(2) : 0.0;
  return s;
}

// Where two sides meet, near `guess`: the tangents at the current estimate, intersected, a few
// times over.
std::optional<cv::Point2d> meet(const Side& p, const Side& q, cv::Point2d guess) {
  // Both sides may be curved, so one intersection of tangents is not exact; the tangents are taken
  // again at the new point in each of the four rounds.
  cv::Point2d x = guess;
  for (int i = 0; i < 4; ++i) {
    const double tp = p.parameter(x), tq = q.parameter(x);
    const cv::Point2d a = p.at(tp), u = p.direction(tp), b = q.at(tq), v = q.direction(tq);
    // The cross product of two unit vectors is the sine of the angle between them; 0.2 is about
    // 11.5 degrees. Below that the intersection would run far along the sides.
    const double denom = u.x * v.y - u.y * v.x;
    if (std::abs(denom) < 0.2) return std::nullopt;  // sides nearly parallel
    const double s = ((b - a).x * v.y - (b - a).y * v.x) / denom;
    x = a + s * u;
  }
  if (!std::isfinite(x.x) || !std::isfinite(x.y)) return std::nullopt;
  return x;
}

struct Patch {
  Colour colour = kRed;
  // Corner k is where side k - 1 ends and side k begins; side k runs on to corner k + 1, all
  // modulo 4.
  std::array<cv::Point2d, 4> corners;  // around the outline
  // Set by detect() once the board centre is known; fit_patch leaves it at 0.
  int radial_from = 0;                 // sides radial_from and radial_from + 2 point at the bull
};

// The four sides of one colour patch from its half-level outline at a quarter pixel.
std::optional<Patch> fit_patch(const cv::Mat& member, const cv::Mat& labels, const Component& c,
                               Colour colour) {
  // The box grows by 3 px on all sides and is clipped to the picture: a 5 x 5 box at (10, 10)
  // becomes 11 x 11 at (7, 7).
  const cv::Rect roi = (c.box + cv::Size(6, 6) - cv::Point(3, 3)) & cv::Rect(0, 0, member.cols, member.rows);
  cv::Mat own = labels(roi) == c.label;
  // Two dilations add 2 px around the component: enough to keep its fading rim, while other
  // patches of the same colour further away are zeroed. Within the 3 px margin this leaves a ring
  // of zeros, unless the picture's edge clips it.
  cv::dilate(own, own, cv::Mat(), cv::Point(-1, -1), 2);
  cv::Mat m = cv::Mat::zeros(roi.size(), CV_32F);
  member(roi).copyTo(m, own);

  std::vector<float> inside;
  for (int y = 0; y < roi.height; ++y) {
    for (int x = 0; x < roi.width; ++x) {
      if (labels.at<int>(roi.y + y, roi.x + x) == c.label) inside.push_back(m.at<float>(y, x));
    }
  }
  // Needs at least one pixel, which the minimum area in detect() guarantees. The median keeps a
  // few glaring or dark pixels from shifting the level: a median of 180 gives level 90. Mask
  // pixels have saturation 60 or more, so the level is at least 30 and the zeroed surroundings
  // stay outside.
  std::nth_element(inside.begin(), inside.begin() + static_cast<std::ptrdiff_t>(inside.size() / 2), inside.end());
  const float level = 0.5f * inside[inside.size() / 2];

  cv::Mat up;
  cv::resize(m, up, cv::Size(), kUpsample, kUpsample, cv::INTER_LINEAR);
  const cv::Mat binary = up >= level;
  std::vector<std::vector<cv::Point>> contours;
  // CHAIN_APPROX_NONE keeps all outline points; the side fits below draw on them.
  cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  if (contours.empty()) return std::nullopt;
  const auto largest = std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
    return cv::contourArea(a) < cv::contourArea(b);
  });
  const std::vector<cv::Point>& outline = *largest;
  if (outline.size() < 16) return std::nullopt;

  std::vector<cv::Point> quad;
  const double perimeter = cv::arcLength(outline, true);
  // The tolerance grows from 2 to about 12 percent of the perimeter and stops at the first result
  // with four vertices, so the quadrilateral stays as close to the outline as possible.
  for (double share = 0.02; share <= 0.12 && quad.size() != 4; share += 0.01) {
    cv::approxPolyDP(outline, quad, share * perimeter, true);
  }
  if (quad.size() != 4 || !cv::isContourConvex(quad)) return std::nullopt;

  // Outline points of each side (quad vertices are outline points), without the rounded ends.
  std::array<int, 4> at{};
  for (int k = 0; k < 4; ++k) {
    at[static_cast<std::size_t>(k)] = static_cast<int>(
        std::find(outline.begin(), outline.end(), quad[static_cast<std::size_t>(k)]) - outline.begin());
  }
  const auto to_image = [&](cv::Point p) {
    // Converts between pixel centres of the two scales. Upsampled columns 0 to 3 become -0.375,
    // -0.125, 0.125 and 0.375, which is centred on source column 0, before the box offset is
    // added.
    return cv::Point2d((p.x + 0.5) / kUpsample - 0.5 + roi.x, (p.y + 0.5) / kUpsample - 0.5 + roi.y);
  };
  cv::Point2d centre(0, 0);
  for (const cv::Point& q : quad) centre += to_image(q) * 0.25;
  const int n = static_cast<int>(outline.size());
  std::array<Side, 4> sides;
  for (int k = 0; k < 4; ++k) {
    const int from = at[static_cast<std::size_t>(k)], to = at[static_cast<std::size_t>((k + 1) % 4)];
    // Steps from one vertex to the next around the closed outline, also across its start: with n =
    // 100, from 90 to 10 gives 20.
    const int span = ((to - from) % n + n) % n;
    std::vector<cv::Point2d> points;
    // A sixth of the side is dropped at both ends: a span of 30 uses steps 5 to 25.
    for (int i = span / 6; i <= span - span / 6; ++i) points.push_back(to_image(outline[static_cast<std::size_t>((from + i) % n)]));
    const auto side = fit_side(points, to_image(outline[static_cast<std::size_t>(from)]),
                               to_image(outline[static_cast<std::size_t>(to)]), centre);
    if (!side) return std::nullopt;
    sides[static_cast<std::size_t>(k)] = *side;
    // The outline runs through the centres of the inside quarter pixels: half of one outwards.
    sides[static_cast<std::size_t>(k)].a += 0.5 / kUpsample;
  }
  Patch patch;
  patch.colour = colour;
  for (int k = 0; k < 4; ++k) {
    // The quadrilateral's vertex is just the first guess; the corner itself comes from the two
    // fitted sides, so rounding of the patch's corners does not pull it inwards.
    const auto corner = meet(sides[static_cast<std::size_t>((k + 3) % 4)], sides[static_cast<std::size_t>(k)],
                             to_image(quad[static_cast<std::size_t>(k)]));
    if (!corner) return std::nullopt;
    patch.corners[static_cast<std::size_t>(k)] = *corner;
  }
  return patch;
}

// Alignment of sides k and k + 2 with the way to the board centre.
double radial_alignment(const Patch& p, int k, cv::Point2d centre) {
  // Mean |cos| between the two opposite sides and the line from their midpoints to the centre: 1
  // when both point straight at it, 0 when both lie across. The floor of 1e-9 avoids division by
  // zero.
  double sum = 0;
  for (int s : {k, k + 2}) {
    const cv::Point2d a = p.corners[static_cast<std::size_t>(s % 4)], b = p.corners[static_cast<std::size_t>((s + 1) % 4)];
    const cv::Point2d d = b - a, to = centre - (a + b) * 0.5;
    sum += std::abs(d.dot(to)) / std::max(1e-9, cv::norm(d) * cv::norm(to));
  }
  return sum / 2;
}

// The bull: a red blob whose green ring (the outer bull) shares its centre.
std::optional<cv::Point2d> find_bull(const std::vector<Component>& red, const std::vector<Component>& green,
                                     int& red_bull, int& green_ring) {
  // Among the pairs that pass all tests the one with the smallest distance of centroids wins. The
  // two index outputs are written just when a pair is found, so the caller must preset them.
  double best = 1e18;
  std::optional<cv::Point2d> bull;
  for (std::size_t i = 0; i < red.size(); ++i) {
    const Component& r = red[i];
    if (r.area < 4) continue;
    for (std::size_t j = 0; j < green.size(); ++j) {
      const Component& g = green[j];
      // The green box must contain the whole red box. For a red area of 100 px the green one must
      // be 200 to 1500 px, and the centroids may lie at most 2.5 px apart.
      if ((g.box & r.box) != r.box || g.area < 2.0 * r.area || g.area > 15.0 * r.area) continue;
      const double offset = cv::norm(g.centroid - r.centroid);
      if (offset > 0.25 * std::sqrt(r.area) || offset >= best) continue;
      best = offset;
      bull = r.centroid;
      red_bull = static_cast<int>(i);
      green_ring = static_cast<int>(j);
    }
  }
  return bull;
}

struct Estimate {
  cv::Point2d p;
  Colour colour;
  std::size_t patch;
  double reach;  // how far the other patch's corner may lie, px
};

}  // namespace

Keypoints ColourKeypoints::detect(const cv::Mat& bgr) {
  Keypoints out;
  cv::Mat hsv;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  std::array<cv::Mat, 2> member, labels;
  std::array<std::vector<Component>, 2> found;
  for (Colour c : {kRed, kGreen}) {
    member[c] = membership(hsv, c);
    cv::Mat mask(hsv.size(), CV_8U);
    for (int y = 0; y < hsv.rows; ++y) {
      const cv::Vec3b* in = hsv.ptr<cv::Vec3b>(y);
      uchar* m = mask.ptr<uchar>(y);
      for (int x = 0; x < hsv.cols; ++x) m[x] = in_class(in[x], c) ? 255 : 0;
    }
    found[c] = components(mask, labels[c]);
  }

  int red_bull = -1, green_ring = -1;
  const std::optional<cv::Point2d> bull = find_bull(found[kRed], found[kGreen], red_bull, green_ring);
  if (bull) out.add(*bull, kBullClass, kBullScore);

  // A component touching the outermost pixel rows or columns may be cut off by the picture, and
  // its corners would then not be wire crossings.
  const cv::Rect inner(1, 1, bgr.cols - 2, bgr.rows - 2);
  std::vector<Patch> patches;
  for (Colour c : {kRed, kGreen}) {
    for (std::size_t i = 0; i < found[c].size(); ++i) {
      const Component& comp = found[c][i];
      // Without a bull both indices are still -1 and nothing is skipped.
      if (static_cast<int>(i) == (c == kRed ? red_bull : green_ring)) continue;
      if (comp.area < kMinPatchArea || comp.area > kMaxPatchShare * bgr.total() ||
          (comp.box & inner) != comp.box) {
        continue;
      }
      if (auto p = fit_patch(member[c], labels[c], comp, c)) patches.push_back(*p);
    }
  }
  if (patches.empty()) return out;

  cv::Point2d centre(0, 0);
  if (bull) {
    centre = *bull;
  } else {
    // Without a bull the mean of the patches' diagonal midpoints stands in for the centre. It is
    // good enough to choose between the two pairs of sides, but too rough for the alignment limit
    // below, which is therefore applied just when the bull is known.
    for (const Patch& p : patches) centre += (p.corners[0] + p.corners[2]) * (0.5 / static_cast<double>(patches.size()));
  }

  std::vector<Estimate> estimates;
  for (std::size_t i = 0; i < patches.size(); ++i) {
    Patch& p = patches[i];
    const double a0 = radial_alignment(p, 0, centre), a1 = radial_alignment(p, 1, centre);
    p.radial_from = a0 >= a1 ? 0 : 1;
    if (bull && std::max(a0, a1) < kMinRadialAlignment) continue;
    for (int k = 0; k < 4; ++k) {
      // The radial side at corner k is side k (to k + 1) or side k - 1 (from k - 1).
      const bool forward = (k % 2) == p.radial_from;
      // With radial_from 0 the corners pair up as 0-1 and 2-3, with radial_from 1 as 1-2 and 3-0.
      const cv::Point2d corner = p.corners[static_cast<std::size_t>(k)];
      const cv::Point2d partner = p.corners[static_cast<std::size_t>(forward ? (k + 1) % 4 : (k + 3) % 4)];
      const cv::Point2d radial = corner - partner;
      // The patch's own radial length gives the local scale, so no camera is needed: a side of 14
      // px stands for 7 mm, the corner moves out by 1 px, and its reach is 5.6 px.
      estimates.push_back({corner + radial * (kHalfWireMm / kPatchRadialMm), p.colour, i,
                           0.4 * cv::norm(radial)});
    }
  }

  // Corners of neighbouring patches across a radial wire (one red, one green) are one crossing.
  std::vector<int> partner(estimates.size(), -1);
  // Nearest estimate of the other colour, or index -1 when there is none.
  auto nearest_other = [&](std::size_t i) {
    int best = -1;
    double best_d = 1e18;
    for (std::size_t j = 0; j < estimates.size(); ++j) {
      if (estimates[j].colour == estimates[i].colour) continue;
      const double d = cv::norm(estimates[j].p - estimates[i].p);
      if (d < best_d) {
        best_d = d;
        best = static_cast<int>(j);
      }
    }
    return std::make_pair(best, best_d);
  };
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    const auto [j, d] = nearest_other(i);
    // The smaller reach of the two counts, so a large patch cannot claim a corner of a small one
    // from afar. The test for j < 0 must come first, as j is used as an index.
    if (j < 0 || d > std::min(estimates[i].reach, estimates[static_cast<std::size_t>(j)].reach)) continue;
    // Being nearest must hold both ways. This makes `partner` symmetric, on which the output loop
    // relies.
    if (nearest_other(static_cast<std::size_t>(j)).first == static_cast<int>(i)) partner[i] = j;
  }
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    if (partner[i] < 0) {
      out.add(estimates[i].p, kCrossingClass, kSingleScore);
    } else if (static_cast<int>(i) < partner[i]) {
      out.add((estimates[i].p + estimates[static_cast<std::size_t>(partner[i])].p) * 0.5, kCrossingClass,
              kPairedScore);
    }
  }
  return out;
}

}  // namespace orv::calibration
