/*
 * Fits a camera to detected wire crossings by repeating two steps: project the known board
 * crossings with the current camera, pair them with nearby detections, then refit the camera to
 * those pairs. Each pass starts from the camera the previous one left, so the starting pose must
 * already project the crossings close to their detections. Matching and projection are also usable
 * alone, for instance to score a finished camera. Matrices are cloned before they are refined,
 * because copying a cv::Mat shares its data.
 */
#include "calibration/camera_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/calib3d.hpp>

namespace orv::calibration {
namespace {

// Fractions of the local crossing spacing. Early passes accept looser pairs while the pose is
// still rough; from the fourth pass on the value stays at 0.25.
constexpr double kPassTolerance[] = {0.45, 0.35, 0.3, 0.25, 0.25, 0.25};

double tolerance_of_pass(int pass) {
  return pass < 6 ? kPassTolerance[pass] : 0.25;
}

cv::Mat zero_mat(int rows, int cols) { return cv::Mat::zeros(rows, cols, CV_64F); }

}  // namespace

CameraGeometry CameraGeometry::clone() const {
  CameraGeometry copy = *this;
  copy.K = K.clone();
  copy.dist = dist.clone();
  copy.rvec = rvec.clone();
  copy.tvec = tvec.clone();
  return copy;
}

CameraGeometry initial_camera(int width, int height, double focal) {
  CameraGeometry g;
  g.width = width;
  g.height = height;
  g.K = (cv::Mat_<double>(3, 3) << focal, 0, (width - 1) / 2.0, 0, focal, (height - 1) / 2.0, 0,
         0, 1);
  g.dist = zero_mat(1, 5);
  g.rvec = zero_mat(3, 1);
  g.tvec = zero_mat(3, 1);
  return g;
}

cv::Point3d camera_centre(const CameraGeometry& camera) {
  cv::Mat R;
  cv::Rodrigues(camera.rvec, R);
  // Follows from x = R * X + t with x = 0, since the inverse of a rotation is its transpose.
  const cv::Mat c = -R.t() * camera.tvec;
  return {c.at<double>(0), c.at<double>(1), c.at<double>(2)};
}

std::vector<cv::Point2d> project_board_points(const CameraGeometry& camera,
                                              const std::vector<cv::Point3d>& points) {
  std::vector<cv::Point2d> pixels;
  if (points.empty()) return pixels;
  cv::projectPoints(points, camera.rvec, camera.tvec, camera.K, camera.dist, pixels);
  return pixels;
}

std::vector<cv::Point2d> image_to_board_points(const CameraGeometry& camera,
                                               const std::vector<cv::Point2d>& pixels) {
  std::vector<cv::Point2d> board;
  if (pixels.empty()) return board;
  std::vector<cv::Point2d> normalised;
  // Without a new camera matrix the results are normalised coordinates, so (x, y, 1) is directly a
  // ray in the camera frame.
  cv::undistortPoints(pixels, normalised, camera.K, camera.dist);
  cv::Mat R;
  cv::Rodrigues(camera.rvec, R);
  const cv::Matx33d Rt(cv::Mat(R.t()));
  const cv::Point3d c = camera_centre(camera);
  board.reserve(normalised.size());
  for (const cv::Point2d& n : normalised) {
    const cv::Vec3d ray = Rt * cv::Vec3d(n.x, n.y, 1.0);
    // The factor that makes c.z - s * ray.z zero, which puts the point on the board plane.
    const double s = c.z / ray[2];
    board.emplace_back(c.x - s * ray[0], c.y - s * ray[1]);
  }
  return board;
}

const std::vector<cv::Point3d>& crossing_model() {
  // Initialisation of a local static is thread-safe, so concurrent first calls build the table
  // once.
  static const std::vector<cv::Point3d> points = [] {
    std::vector<cv::Point3d> p;
    p.reserve(100);
    for (double r : kCrossingRadii) {
      for (int w = 0; w < 20; ++w) {
        // Wires run clockwise in 18 degree steps with y up. Wire 0 is at 81 degrees and wire 19 at
        // -261, the same as 99, so these two enclose the upward direction. The ring and wire loop
        // order defines the index that solve_camera relies on.
        const double a = (81.0 - 18.0 * w) * CV_PI / 180.0;
        p.emplace_back(r * std::cos(a), r * std::sin(a), 0.0);
      }
    }
    return p;
  }();
  return points;
}

// Pairs each detection with its nearest projected point, at most one detection per point. The
// tolerance is a fraction of that point's distance to its closest projected neighbour: with a
// spacing of 20 px and 0.25, a detection must be nearer than 5 px. Crowded inner crossings thus
// get a tighter limit than outer ones.
CrossingMatch match_crossings(const std::vector<cv::Point2d>& projected,
                              const std::vector<cv::Point2d>& detected, double tolerance) {
  const std::size_t n = projected.size();
  std::vector<double> spacing(n, 1e18);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < n; ++k) {
      if (k != j) spacing[j] = std::min(spacing[j], cv::norm(projected[j] - projected[k]));
    }
  }
  std::vector<int> holder(n, -1);
  std::vector<double> held(n, 0.0);
  for (std::size_t i = 0; i < detected.size(); ++i) {
    std::size_t nearest = n;
    double best = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double d = cv::norm(detected[i] - projected[j]);
      if (nearest == n || d < best) {
        nearest = j;
        best = d;
      }
    }
    if (nearest == n || !(best < tolerance * spacing[nearest])) continue;
    // The closer detection keeps the point. The loser is dropped, not moved to its second nearest
    // point.
    if (holder[nearest] < 0 || best < held[nearest]) {
      holder[nearest] = static_cast<int>(i);
      held[nearest] = best;
    }
  }
  CrossingMatch match;
  for (std::size_t j = 0; j < n; ++j) {
    if (holder[j] >= 0) {
      match.model.push_back(static_cast<int>(j));
      match.detected.push_back(holder[j]);
    }
  }
  return match;
}

std::pair<int, double> match_quality(const CameraGeometry& camera,
                                     const std::vector<cv::Point2d>& detected, double tolerance) {
  const std::vector<cv::Point2d> projected = project_board_points(camera, crossing_model());
  const CrossingMatch match = match_crossings(projected, detected, tolerance);
  if (match.model.empty()) return {0, 1e9};
  double sum = 0.0;
  for (std::size_t k = 0; k < match.model.size(); ++k) {
    const cv::Point2d d = projected[static_cast<std::size_t>(match.model[k])] -
                          detected[static_cast<std::size_t>(match.detected[k])];
    sum += d.dot(d);
  }
  return {static_cast<int>(match.model.size()), std::sqrt(sum / match.model.size())};
}

// Returns the last camera reached, which may be the unchanged start; nothing signals failure, so
// callers have to judge the result, for example with match_quality.
CameraGeometry solve_camera(CameraGeometry start, const std::vector<cv::Point2d>& detected,
                            cv::Point2d bull, int passes) {
  CameraGeometry camera = start.clone();
  const std::vector<cv::Point3d>& model = crossing_model();
  for (int pass = 0; pass < passes; ++pass) {
    const double tau = tolerance_of_pass(pass);
    const std::vector<cv::Point2d> projected = project_board_points(camera, model);
    const CrossingMatch match = match_crossings(projected, detected, tau);
    const int pairs = static_cast<int>(match.model.size());
    // Too few pairs for a dependable refit, so the camera from the previous pass stands.
    if (pairs < 6) break;

    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    if (bull.x >= 0) {
      std::vector<double> gaps;
      // The first 20 projected points are the innermost ring, so these are the pixel gaps between
      // neighbouring wires around the bull.
      for (int w = 0; w < 20; ++w) gaps.push_back(cv::norm(projected[w] - projected[(w + 1) % 20]));
      std::sort(gaps.begin(), gaps.end());
      const double s = gaps[10];
      const cv::Point2d origin = project_board_points(camera, {cv::Point3d(0, 0, 0)})[0];
      // The bull joins the fit only if it agrees with the current pose. With s = 10 px the limit
      // is 2 * 0.45 * 10 + 3 = 12 px in the first pass and 8 px once tau is 0.25. The bull does
      // not count towards pairs.
      if (cv::norm(origin - bull) < 2.0 * tau * s + 3.0) {
        object.emplace_back(0.f, 0.f, 0.f);
        image.emplace_back(static_cast<float>(bull.x), static_cast<float>(bull.y));
      }
    }
    for (int k = 0; k < pairs; ++k) {
      const cv::Point3d& p = model[static_cast<std::size_t>(match.model[k])];
      const cv::Point2d& q = detected[static_cast<std::size_t>(match.detected[k])];
      object.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y), 0.f);
      image.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
    }

    bool calibrated = false;
    if (pairs >= 12) {
      // One flat target in one view determines few parameters, so only the focal length, the pose
      // and, from 25 pairs on, the first radial term are free.
      int flags = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO |
                  cv::CALIB_FIX_PRINCIPAL_POINT | cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K2 |
                  cv::CALIB_FIX_K3;
      if (pairs < 25) flags |= cv::CALIB_FIX_K1;
      try {
        // Works on clones, so a rejected or failed calibration leaves the current camera as it
        // was.
        cv::Mat K = camera.K.clone();
        cv::Mat dist = camera.dist.clone();
        std::vector<cv::Mat> rvecs, tvecs;
        cv::calibrateCamera(std::vector<std::vector<cv::Point3f>>{object},
                            std::vector<std::vector<cv::Point2f>>{image},
                            cv::Size(camera.width, camera.height), K, dist, rvecs, tvecs, flags,
                            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30,
                                             DBL_EPSILON));
        const cv::Mat coefficients = dist.reshape(1, 1);
        const double fx = K.at<double>(0, 0);
        const double k1 = coefficients.total() > 0 ? coefficients.at<double>(0, 0) : 0.0;
        // Rejects fits that converged to an implausible lens. For a width of 1280 the focal length
        // must lie between 384 and 3200 px.
        if (fx > 0.3 * camera.width && fx < 2.5 * camera.width && std::fabs(k1) < 1.0) {
          camera.K = K;
          camera.dist = zero_mat(1, 5);
          for (int i = 0; i < std::min<int>(static_cast<int>(coefficients.total()), 5); ++i) {
            camera.dist.at<double>(0, i) = coefficients.at<double>(0, i);
          }
          rvecs[0].convertTo(camera.rvec, CV_64F);
          tvecs[0].convertTo(camera.tvec, CV_64F);
          camera.rvec = camera.rvec.reshape(1, 3);
          camera.tvec = camera.tvec.reshape(1, 3);
          calibrated = true;
        }
      } catch (const cv::Exception&) {
        calibrated = false;
      }
    }
    // With too few pairs or a rejected calibration, only the pose is refined, starting from the
    // current one, while the matrix and distortion stay. If this fails too, the old pose is kept.
    if (!calibrated) {
      cv::Mat rvec = camera.rvec.clone();
      cv::Mat tvec = camera.tvec.clone();
      if (cv::solvePnP(object, image, camera.K, camera.dist, rvec, tvec, true,
                       cv::SOLVEPNP_ITERATIVE)) {
        camera.rvec = rvec;
        camera.tvec = tvec;
      }
    }
  }
  return camera;
}

}  // namespace orv::calibration
