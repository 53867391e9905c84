/*
 * Turns detected wire crossings, number boxes and the bull pixel into candidate cameras for a
 * later solve. Two generators search: they build pinhole poses, rank them with
 * score_pose_hypothesis, keep the front of the list from best_of and convert it through
 * hypothesis_to_camera. The other two fit a board-to-image homography with RANSAC and hand it to
 * camera_from_homography once per assumed focal length, because the homography alone is not used
 * to find the focal length. consensus_starts needs an already solved camera, so it runs after the
 * others. Too little or degenerate input gives an empty list, not an exception.
 */
#include "calibration/start_cameras.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace orv::calibration {
namespace {

constexpr double kDeg = CV_PI / 180.0;
// A fraction of the gap to the nearest projected neighbour. Below 0.5 the acceptance circles of
// two neighbours cannot overlap: with crossings 20 px apart each reaches 7 px.
constexpr double kHypothesisTolerance = 0.35;
constexpr float kNumberMinScore = 0.25f;
// Number centres are taken to lie on this circle in the board plane, 26 mm outside the double
// ring.
constexpr double kNumberRadiusMm = 196.0;
constexpr double kDoubleRadiusMm = 170.0;
// At 1920 px width this is 7.68 px, ten times tighter than the 0.04 used for the number boxes,
// since crossings are matched far more precisely.
constexpr double kConsensusThreshold = 0.004;  // of the image width

cv::Matx33d rotation_of(const PoseHypothesis& p) { return cv::Matx33d(p.R.data()); }

PoseHypothesis make_pose(const cv::Matx33d& R, const cv::Vec3d& t, double f, int width,
                         int height) {
  PoseHypothesis p;
  std::copy(R.val, R.val + 9, p.R.begin());
  p.t = {t[0], t[1], t[2]};
  p.f = f;
  // Pixel centres sit at whole coordinates, so 1920 columns have their middle at 959.5.
  // look_at_hypothesis and fit_board_ellipses use the same convention; changing one alone would
  // shift the projected board against the detections.
  p.cx = (width - 1) / 2.0;
  p.cy = (height - 1) / 2.0;
  return p;
}

// The `count` best hypotheses, highest score first (equal scores in generation order).
std::vector<ScoredHypothesis> best_of(std::vector<ScoredHypothesis> all, int count) {
  // Clamped at both ends: a negative count keeps nothing and a large one keeps the whole list, so
  // the resize below can only shrink.
  const auto n = static_cast<std::ptrdiff_t>(std::min<std::size_t>(all.size(), static_cast<std::size_t>(std::max(count, 0))));
  std::stable_sort(all.begin(), all.end(),
                   [](const ScoredHypothesis& a, const ScoredHypothesis& b) { return a.score > b.score; });
  all.resize(static_cast<std::size_t>(n));
  return all;
}

}  // namespace

int score_pose_hypothesis(const PoseHypothesis& pose, const std::vector<cv::Point2d>& crossings,
                          double tolerance) {
  const std::vector<cv::Point3d>& model = crossing_model();
  const std::size_t m = model.size();
  const auto& R = pose.R;
  std::vector<cv::Point2d> projected(m);
  for (std::size_t j = 0; j < m; ++j) {
    const double X = model[j].x, Y = model[j].y;
    // The model's z is not read: crossings count as lying in the board plane, so the third column
    // of R drops out.
    const double z = R[6] * X + R[7] * Y + pose.t[2];
    // One point at or behind the camera discards the whole pose, which also keeps the divisions
    // below away from zero and negative depth.
    if (z <= 1.0) return 0;
    projected[j] = {pose.f * (R[0] * X + R[1] * Y + pose.t[0]) / z + pose.cx,
                    pose.f * (R[3] * X + R[4] * Y + pose.t[1]) / z + pose.cy};
  }
  std::vector<double> limit(m);
  for (std::size_t j = 0; j < m; ++j) {
    // Relies on crossing_model() being ordered ring by ring with 20 wires each, rings 0 to 4.
    // Index 47 is ring 2, wire 7. Adding 19 modulo 20 steps back one wire without going below
    // zero, so wire 0 has neighbours 1 and 19.
    const std::size_t ring = j / 20, wire = j % 20;
    double s = std::min(cv::norm(projected[j] - projected[ring * 20 + (wire + 1) % 20]),
                        cv::norm(projected[j] - projected[ring * 20 + (wire + 19) % 20]));
    if (ring > 0) s = std::min(s, cv::norm(projected[j] - projected[j - 20]));
    if (ring < 4) s = std::min(s, cv::norm(projected[j] - projected[j + 20]));
    // The limit follows the projected spacing, so foreshortened parts of the board demand a closer
    // hit than parts seen large.
    limit[j] = tolerance * s;
  }
  std::vector<char> marked(m, 0);
  int score = 0;
  for (const cv::Point2d& c : crossings) {
    std::size_t nearest = 0;
    double best = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
      const cv::Point2d d = c - projected[j];
      const double d2 = d.x * d.x + d.y * d.y;
      if (j == 0 || d2 < best) {
        best = d2;
        nearest = j;
      }
    }
    // A detection votes only for its nearest model point, and a second detection on the same point
    // adds nothing. Clusters of duplicates therefore cannot raise the score, which never exceeds
    // the model size.
    if (std::sqrt(best) < limit[nearest] && !marked[nearest]) {
      marked[nearest] = 1;
      ++score;
    }
  }
  return score;
}

// The pose's cx and cy are not carried over; the principal point is the one initial_camera sets.
CameraGeometry hypothesis_to_camera(int width, int height, const PoseHypothesis& pose) {
  CameraGeometry camera = initial_camera(width, height, pose.f);
  cv::Rodrigues(cv::Mat(rotation_of(pose)), camera.rvec);
  camera.tvec = (cv::Mat_<double>(3, 1) << pose.t[0], pose.t[1], pose.t[2]);
  return camera;
}

std::optional<CameraGeometry> camera_from_homography(const cv::Matx33d& H, int width, int height,
                                                     double focal) {
  CameraGeometry camera = initial_camera(width, height, focal);
  cv::Matx33d K_inv;
  cv::invert(cv::Matx33d(camera.K), K_inv, cv::DECOMP_LU);
  const cv::Matx33d M = K_inv * H;
  const cv::Vec3d m1(M(0, 0), M(1, 0), M(2, 0)), m2(M(0, 1), M(1, 1), M(2, 1)),
      m3(M(0, 2), M(1, 2), M(2, 2));
  // With the intrinsics removed, the first two columns are rotation axes times one common scale.
  // Averaging their lengths evens out noise: lengths 0.9 and 1.1 give a factor of 1.
  double lambda = 2.0 / (cv::norm(m1) + cv::norm(m2));
  // A homography is defined only up to sign. M(2,2) is the depth of the board centre, so this
  // picks the sign that puts the centre in front of the camera.
  if (lambda * M(2, 2) < 0) lambda = -lambda;
  const cv::Vec3d r1 = lambda * m1, r2 = lambda * m2, r3 = r1.cross(r2), t = lambda * m3;
  const cv::Matx33d raw(r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]);
  const cv::SVD svd{cv::Mat(raw)};
  // Noise and a wrong focal length leave the axes neither perpendicular nor of unit length;
  // dropping the singular values gives the nearest orthogonal matrix.
  cv::Matx33d R(cv::Mat(svd.u * svd.vt));
  if (cv::determinant(R) < 0) R = -R;
  cv::Rodrigues(cv::Mat(R), camera.rvec);
  camera.tvec = (cv::Mat_<double>(3, 1) << t[0], t[1], t[2]);
  // Written as a negation so that a NaN centre is rejected too.
  if (!(camera_centre(camera).z > 0)) return std::nullopt;
  return camera;
}

std::vector<CameraGeometry> fit_board_homography(int width, int height, const Keypoints& k,
                                                 cv::Point2d bull) {
  std::map<int, std::size_t> labels;  // segment -> strongest detection
  for (std::size_t i = 0; i < k.size(); ++i) {
    const int key = k.classes[i] - kFirstNumberClass;
    if (key < 0 || key >= 20 || !(k.scores[i] > kNumberMinScore)) continue;
    const auto it = labels.find(key);
    if (it == labels.end() || k.scores[i] > k.scores[it->second]) labels[key] = i;
  }
  std::vector<CameraGeometry> starts;
  // A negative bull.x means no bull. Bull plus three numbers make four point pairs, the minimum
  // for a homography.
  if (!(bull.x >= 0) || labels.size() < 3) return starts;
  std::vector<cv::Point2d> board{{0.0, 0.0}}, image{bull};
  for (const auto& [key, i] : labels) {
    // Segments run clockwise in 18 degree steps from the top: key 0 lies at 90 degrees, key 5 at 0
    // degrees, which is (196, 0) mm.
    const double a = (90.0 - 18.0 * key) * kDeg;
    board.emplace_back(kNumberRadiusMm * std::cos(a), kNumberRadiusMm * std::sin(a));
    image.push_back(k.centres[i]);
  }
  const cv::Mat H = cv::findHomography(board, image, cv::RANSAC, 0.04 * width, cv::noArray(), 2000,
                                       0.995);
  if (H.empty()) return starts;
  for (double share : {0.55, 0.7, 0.85}) {
    if (auto camera = camera_from_homography(cv::Matx33d(H), width, height, share * width)) {
      starts.push_back(std::move(*camera));
    }
  }
  return starts;
}

PoseHypothesis look_at_hypothesis(int width, int height, double focal, cv::Vec3d position,
                                  cv::Point2d bull) {
  // The position must not be the board centre itself, or this divides by zero.
  const cv::Vec3d z = -position / cv::norm(position);
  // The cross product of the viewing direction with the board normal: the camera's x axis stays
  // parallel to the board. It vanishes for a camera straight above the centre, hence the fixed
  // axis below.
  cv::Vec3d x(z[1], -z[0], 0.0);
  if (cv::norm(x) < 1e-6) x = cv::Vec3d(1, 0, 0);
  x = cv::normalize(x);
  const cv::Vec3d y = z.cross(x);
  cv::Matx33d R(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  const cv::Vec3d d = cv::normalize(cv::Vec3d((bull.x - cx) / focal, (bull.y - cy) / focal, 1.0));
  // Axis of the shortest turn from the optical axis to the ray through the bull; its length is the
  // sine of the angle. That ray has positive z, so the angle stays below 90 degrees and asin is
  // unambiguous.
  const cv::Vec3d a(-d[1], d[0], 0.0);
  const double s = cv::norm(a);
  if (s > 1e-9) {
    cv::Matx33d Rc;
    cv::Rodrigues(cv::Vec3d(a * (std::asin(std::min(s, 1.0)) / s)), Rc);
    R = Rc * R;
  }
  // Translation is computed after the correcting turn, so the camera stays at `position` and only
  // its direction changes.
  return make_pose(R, -(R * position), focal, width, height);
}

std::vector<CameraGeometry> viewpoint_search_starts(int width, int height,
                                                    const std::vector<cv::Point2d>& crossings,
                                                    cv::Point2d bull, int count) {
  std::vector<double> distances;
  for (const cv::Point2d& c : crossings) distances.push_back(cv::norm(c - bull));
  std::sort(distances.begin(), distances.end());
  // The 90th percentile distance from the bull stands for the double ring's radius in pixels and
  // ignores a few far strays. For 100 crossings it is index 89.
  double e = distances.empty()
                 ? 0.0
                 : distances[static_cast<std::size_t>(std::floor((distances.size() - 1) * 0.9))];
  e = std::max(e, 10.0);

  std::vector<ScoredHypothesis> all;
  all.reserve(7920);
  for (double share : {0.5, 0.62, 0.75, 0.9}) {
    const double f = share * width;
    // Pinhole distance at which 170 mm spans e pixels: f = 960 and e = 300 give 544 mm. The floor
    // of 10 px on e keeps it finite.
    const double L = f * kDoubleRadiusMm / e;
    for (int tilt = 20; tilt <= 70; tilt += 5) {
      for (double k : {0.8, 1.0, 1.25}) {
        for (int az = 0; az < 360; az += 6) {
          const double ta = tilt * kDeg, aa = az * kDeg;
          // Tilt is the elevation above the board plane, so z is positive for each pose and no
          // behind-the-board check is needed at the end.
          const cv::Vec3d C(std::cos(aa) * std::cos(ta) * L * k, std::sin(aa) * std::cos(ta) * L * k,
                            std::sin(ta) * L * k);
          const PoseHypothesis pose = look_at_hypothesis(width, height, f, C, bull);
          all.push_back({score_pose_hypothesis(pose, crossings, kHypothesisTolerance), pose});
        }
      }
    }
  }
  std::vector<CameraGeometry> starts;
  for (const ScoredHypothesis& h : best_of(std::move(all), count)) {
    starts.push_back(hypothesis_to_camera(width, height, h.pose));
  }
  return starts;
}

std::vector<std::pair<cv::Vec3d, cv::Vec3d>> circle_poses_from_conic(const cv::Matx33d& Q,
                                                                     const cv::Matx33d& K,
                                                                     double radius) {
  std::vector<std::pair<cv::Vec3d, cv::Vec3d>> poses;
  const cv::Matx33d C = K.t() * Q * K;
  cv::Mat values, vectors;
  cv::eigen(cv::Mat(C), values, vectors);  // descending; eigenvectors as rows
  double l[3];
  cv::Vec3d e[3];
  for (int i = 0; i < 3; ++i) {
    l[i] = values.at<double>(i);
    e[i] = cv::Vec3d(vectors.at<double>(i, 0), vectors.at<double>(i, 1), vectors.at<double>(i, 2));
  }
  const int positive = (l[0] > 0) + (l[1] > 0) + (l[2] > 0);
  // Q and -Q describe the same conic. Negating and reversing brings the values to two positive and
  // one negative, still descending: (1, -2, -3) becomes (3, 2, -1), with the outer eigenvectors
  // swapped to match.
  if (positive == 1) {
    const double l0 = -l[2], l1 = -l[1], l2 = -l[0];
    l[0] = l0;
    l[1] = l1;
    l[2] = l2;
    std::swap(e[0], e[2]);
  }
  if (!(l[0] >= l[1] && l[1] > 0 && 0 > l[2])) return poses;
  const double h = std::sqrt((l[0] - l[1]) / (l[0] - l[2]));
  const double g = std::sqrt((l[1] - l[2]) / (l[0] - l[2]));
  const double q = radius / std::sqrt(-l[0] * l[2]);
  // Flipping both signs negates the centre, so at most two of the four combinations lie in front
  // of the camera. When the two positive values are equal, h is 0 and the survivors coincide.
  for (double s1 : {1.0, -1.0}) {
    for (double s2 : {1.0, -1.0}) {
      const cv::Vec3d n = s1 * h * e[0] + s2 * g * e[2];
      const cv::Vec3d c = -q * (s1 * l[2] * h * e[0] + s2 * l[0] * g * e[2]);
      if (c[2] > 0 && c.dot(n) < 0) poses.emplace_back(c, n / cv::norm(n));
    }
  }
  return poses;
}

std::vector<CameraGeometry> fit_board_ellipses(int width, int height,
                                               const std::vector<cv::Point2d>& crossings, int count) {
  std::vector<CameraGeometry> starts;
  if (crossings.size() < 20) return starts;
  std::vector<cv::Point2f> points;
  for (const cv::Point2d& c : crossings) points.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y));
  std::vector<cv::Point2f> hull;
  // The outermost crossings are assumed to lie on the double ring; inner ones would pull the
  // ellipse inwards.
  cv::convexHull(points, hull, false, true);
  if (hull.size() < 6) return starts;
  const cv::RotatedRect E = cv::fitEllipse(hull);
  const double a = E.size.width / 2.0, b = E.size.height / 2.0;
  if (std::min(a, b) < 10.0) return starts;
  const double c = std::cos(E.angle * kDeg), s = std::sin(E.angle * kDeg);
  const double x0 = E.center.x, y0 = E.center.y;
  const double M00 = c * c / (a * a) + s * s / (b * b);
  const double M01 = c * s * (1.0 / (a * a) - 1.0 / (b * b));
  const double M11 = s * s / (a * a) + c * c / (b * b);
  const double m0 = M00 * x0 + M01 * y0, m1 = M01 * x0 + M11 * y0;
  // Ellipse as a symmetric matrix: zero on the outline, -1 at the centre, positive outside.
  const cv::Matx33d Q(M00, M01, -m0, M01, M11, -m1, -m0, -m1, x0 * m0 + y0 * m1 - 1.0);

  std::vector<ScoredHypothesis> all;
  for (double share : {0.4, 0.55, 0.75, 1.0}) {
    const double f = share * width;
    const cv::Matx33d K(f, 0, (width - 1) / 2.0, 0, f, (height - 1) / 2.0, 0, 0, 1);
    for (const auto& [centre, n] : circle_poses_from_conic(Q, K, kDoubleRadiusMm)) {
      // Picks a helper axis well away from the normal, so the cross product cannot collapse to
      // zero.
      const cv::Vec3d v = std::abs(n[0]) < 0.9 ? cv::Vec3d(1, 0, 0) : cv::Vec3d(0, 1, 0);
      const cv::Vec3d e1 = cv::normalize(n.cross(v));
      const cv::Vec3d e2 = n.cross(e1);
      // The outline does not reveal how the board is turned about its normal, so the full circle
      // is tried and the crossings decide.
      for (int theta = 0; theta < 360; theta += 6) {
        const double t = theta * kDeg;
        const cv::Vec3d X = std::cos(t) * e1 + std::sin(t) * e2;
        cv::Vec3d Y = n.cross(X);
        const cv::Matx33d columns(X[0], Y[0], n[0], X[1], Y[1], n[1], X[2], Y[2], n[2]);
        if (cv::determinant(columns) < 0) Y = -Y;
        const cv::Matx33d R(X[0], Y[0], n[0], X[1], Y[1], n[1], X[2], Y[2], n[2]);
        const PoseHypothesis pose = make_pose(R, centre, f, width, height);
        all.push_back({score_pose_hypothesis(pose, crossings, kHypothesisTolerance), pose});
      }
    }
  }
  for (const ScoredHypothesis& h : best_of(std::move(all), count)) {
    CameraGeometry camera = hypothesis_to_camera(width, height, h.pose);
    // Applied after the cut to `count`, so fewer starts than requested may come back.
    if (camera_centre(camera).z > 0) starts.push_back(std::move(camera));
  }
  return starts;
}


std::vector<CameraGeometry> consensus_starts(const CameraGeometry& solved,
                                             const std::vector<cv::Point2d>& crossings) {
  std::vector<CameraGeometry> starts;
  const std::vector<cv::Point3d>& model = crossing_model();
  const CrossingMatch match =
      match_crossings(project_board_points(solved, model), crossings, kHypothesisTolerance);
  if (match.model.size() < 8) return starts;
  std::vector<cv::Point2d> board, image;
  for (std::size_t i = 0; i < match.model.size(); ++i) {
    const cv::Point3d& p = model[static_cast<std::size_t>(match.model[i])];
    board.emplace_back(p.x, p.y);
    image.push_back(crossings[static_cast<std::size_t>(match.detected[i])]);
  }
  const int width = solved.width, height = solved.height;
  const cv::Mat H = cv::findHomography(board, image, cv::RANSAC, kConsensusThreshold * width,
                                       cv::noArray(), 2000, 0.995);
  if (H.empty()) return starts;
  // The homography fixes the matches but not the focal length, so the solved value is tried beside
  // generic ones in case it was itself wrong.
  for (double f : {solved.K.at<double>(0, 0), 0.55 * width, 0.7 * width, 0.85 * width}) {
    if (auto camera = camera_from_homography(cv::Matx33d(H), width, height, f)) {
      starts.push_back(std::move(*camera));
    }
  }
  return starts;
}

}  // namespace orv::calibration
