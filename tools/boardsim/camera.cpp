// Camera models, projection, the crossing model and the expected field of a board point.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "boardsim.h"
#include "detail.h"

namespace orv::boardsim {

using detail::kDeg;
using detail::kPi;

namespace detail {

// Rodrigues' formula: the length of rvec is the angle in radians and its direction the axis. Below
// 1e-15 the axis cannot be found by dividing, so the rotation is taken as the identity.
cv::Matx33d rotation_from_rvec(const cv::Vec3d& rvec) {
  const double theta = cv::norm(rvec);
  if (theta < 1e-15) return cv::Matx33d::eye();
  const cv::Vec3d k = rvec / theta;
  const double c = std::cos(theta), s = std::sin(theta);
  // Cross-product matrix of the unit axis: kx * p equals k x p.
  const cv::Matx33d kx(0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0);
  return c * cv::Matx33d::eye() + (1 - c) * (cv::Matx31d(k) * cv::Matx13d(k[0], k[1], k[2])) +
         s * kx;
}

// Inverse of rotation_from_rvec. The trace gives 1 + 2 cos(theta), and R - R^T gives 2 sin(theta)
// times the axis. A quarter turn about z has trace 1, so c = 0, skew = (0, 0, 2) and the result is
// (0, 0, pi/2). The clamp keeps rounding from pushing acos out of its domain.
cv::Vec3d rvec_from_rotation(const cv::Matx33d& R) {
  const double c = std::clamp((R(0, 0) + R(1, 1) + R(2, 2) - 1.0) * 0.5, -1.0, 1.0);
  const double theta = std::acos(c);
  const cv::Vec3d skew(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
  if (theta < 1e-12) return skew * 0.5;
  // Close to a half turn sin(theta) goes to zero and this quotient loses its precision, so those
  // angles take the branch below.
  if (kPi - theta > 1e-6) return skew * (theta / (2.0 * std::sin(theta)));
  // Near a half turn: the axis from the diagonal of (R + I) / 2 = k k^T.
  cv::Vec3d k(std::sqrt(std::max(0.0, (R(0, 0) + 1) * 0.5)),
              std::sqrt(std::max(0.0, (R(1, 1) + 1) * 0.5)),
              std::sqrt(std::max(0.0, (R(2, 2) + 1) * 0.5)));
  // The square roots lose the signs. The largest component is kept positive and the others take
  // their sign from the symmetric off-diagonal sums, which are proportional to the products of two
  // components. At a half turn k and -k mean the same rotation, so the overall sign is free.
  if (k[0] >= k[1] && k[0] >= k[2]) {
    k[1] = std::copysign(k[1], R(0, 1) + R(1, 0));
    k[2] = std::copysign(k[2], R(0, 2) + R(2, 0));
  } else if (k[1] >= k[2]) {
    k[0] = std::copysign(k[0], R(0, 1) + R(1, 0));
    k[2] = std::copysign(k[2], R(1, 2) + R(2, 1));
  } else {
    k[0] = std::copysign(k[0], R(0, 2) + R(2, 0));
    k[1] = std::copysign(k[1], R(1, 2) + R(2, 1));
  }
  return cv::normalize(k) * theta;
}

cv::Vec3d camera_centre(const SimCamera& camera) {
  const cv::Matx33d R = rotation_from_rvec(camera.rvec);
  // The transpose is the inverse because R is a rotation; this solves R * C + t = 0.
  return -(R.t() * camera.tvec);
}

// Coefficients are in OpenCV's order k1, k2, p1, p2, k3. With only d[0] = -0.1, the point (0.5, 0)
// has r2 = 0.25 and radial = 0.975, so it lands at (0.4875, 0).
cv::Vec2d distort_normalised(const cv::Vec<double, 5>& d, cv::Vec2d p) {
  const double x = p[0], y = p[1];
  const double r2 = x * x + y * y;
  const double radial = 1 + r2 * (d[0] + r2 * (d[1] + r2 * d[4]));
  return {x * radial + 2 * d[2] * x * y + d[3] * (r2 + 2 * x * x),
          y * radial + d[2] * (r2 + 2 * y * y) + 2 * d[3] * x * y};
}

// Evaluates the lens terms at the current estimate and solves for the next one, starting from the
// distorted point. With d[0] = -0.1 alone, 0.4875 becomes about 0.4994 after one pass and moves on
// towards 0.5. A lens without distortion returns its input exactly; otherwise the last estimate is
// returned after at most 100 passes.
cv::Vec2d undistort_normalised(const cv::Vec<double, 5>& d, cv::Vec2d distorted) {
  if (d == cv::Vec<double, 5>::all(0.0)) return distorted;
  cv::Vec2d p = distorted;
  for (int i = 0; i < 100; ++i) {
    const double x = p[0], y = p[1];
    const double r2 = x * x + y * y;
    const double radial = 1 + r2 * (d[0] + r2 * (d[1] + r2 * d[4]));
    const double dx = 2 * d[2] * x * y + d[3] * (r2 + 2 * x * x);
    const double dy = d[2] * (r2 + 2 * y * y) + 2 * d[3] * x * y;
    const cv::Vec2d next((distorted[0] - dx) / radial, (distorted[1] - dy) / radial);
    const double change = std::abs(next[0] - p[0]) + std::abs(next[1] - p[1]);
    p = next;
    if (change < 1e-15) break;
  }
  return p;
}

// Roll is applied first about the dart's own axis, then tilt, then azimuth. The third column is
// (sin tilt cos az, sin tilt sin az, cos tilt), so roll turns the flights without moving the axis,
// and tilt 0 points straight out of the board.
cv::Matx33d dart_frame(const Dart& dart) {
  const double az = dart.azimuth_deg * kDeg, tilt = dart.tilt_deg * kDeg;
  const double roll = dart.roll_deg * kDeg;
  const cv::Matx33d rz_az(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
  const cv::Matx33d ry(std::cos(tilt), 0, std::sin(tilt), 0, 1, 0, -std::sin(tilt), 0,
                       std::cos(tilt));
  const cv::Matx33d rz_roll(std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll),
                            0, 0, 0, 1);
  return rz_az * ry * rz_roll;
}

// tip_mm has y pointing down, the model frame has y up: (10, 20) becomes (10, -20).
cv::Vec3d dart_tip_model(const Dart& dart) {
  return {dart.tip_mm.x, -dart.tip_mm.y, dart.tip_height_mm};
}

}  // namespace detail

std::array<SimCamera, 3> default_cameras(int width, int height, bool distortion, unsigned seed) {
  // The draws below come from this one generator in sequence, so adding, removing or moving one
  // changes the cameras built from an existing seed. Switching distortion on takes four more draws
  // per camera and therefore also changes the poses.
  cv::RNG rng(0x6b656c6dull ^ (static_cast<uint64_t>(seed) * 0x9e3779b97f4a7c15ull));
  auto jitter = [&](double amplitude) { return rng.uniform(-amplitude, amplitude); };
  constexpr double kAzimuth[3] = {100.0, 220.0, 340.0};
  constexpr double kElevation[3] = {42.0, 46.0, 39.0};
  std::array<SimCamera, 3> cameras;
  for (int c = 0; c < 3; ++c) {
    SimCamera& cam = cameras[c];
    cam.width = width;
    cam.height = height;
    // Focal length in pixels scales with the width: 1280 gives 819.2 before the 3 % jitter. The
    // principal point is near (width - 1) / 2 because whole coordinates are pixel centres.
    const double f = 0.64 * width * (1.0 + jitter(0.03));
    const double cx = (width - 1) * 0.5 + jitter(0.01 * width);
    const double cy = (height - 1) * 0.5 + jitter(0.01 * height);
    cam.K = cv::Matx33d(f, 0, cx, 0, f, cy, 0, 0, 1);
    cam.dist = cv::Vec<double, 5>::all(0.0);
    if (distortion) {
      cam.dist = {-0.10 - 0.04 * rng.uniform(0.0, 1.0), 0.02 + 0.02 * rng.uniform(0.0, 1.0),
                  jitter(0.0008), jitter(0.0008), 0.0};
    }
    const double azimuth = (kAzimuth[c] + jitter(6.0)) * kDeg;
    const double elevation = (kElevation[c] + jitter(3.0)) * kDeg;
    const double distance = 520.0 * (1.0 + jitter(0.04));
    // Aimed a little towards the camera so that the nearer, larger half of the board fits.
    const double lead = 30.0 + jitter(6.0);
    const cv::Vec3d target(lead * std::cos(azimuth) + jitter(6.0),
                           lead * std::sin(azimuth) + jitter(6.0), 0.0);
    const cv::Vec3d centre =
        target + distance * cv::Vec3d(std::cos(elevation) * std::cos(azimuth),
                                      std::cos(elevation) * std::sin(azimuth),
                                      std::sin(elevation));
    // Camera axes in the model frame: forward to the target, image-down towards the wall.
    const cv::Vec3d forward = cv::normalize(target - centre);
    const cv::Vec3d wall(0, 0, -1);
    // The wall direction with its part along the view removed. The elevation stays between 36 and
    // 49 degrees, so the two directions are not parallel and the remainder can be normalised.
    const cv::Vec3d down0 = cv::normalize(wall - wall.dot(forward) * forward);
    const cv::Vec3d right0 = down0.cross(forward);
    const double roll = jitter(1.5) * kDeg;
    const cv::Vec3d right = std::cos(roll) * right0 + std::sin(roll) * down0;
    const cv::Vec3d down = forward.cross(right);
    // The camera's right, down and forward axes are the rows, so R * p gives the coordinates of p
    // along them.
    const cv::Matx33d R(right[0], right[1], right[2], down[0], down[1], down[2], forward[0],
                        forward[1], forward[2]);
    cam.rvec = detail::rvec_from_rotation(R);
    // tvec from the rotation the rvec stands for, so that both describe the same pose.
    cam.tvec = -(detail::rotation_from_rvec(cam.rvec) * centre);
  }
  return cameras;
}

// There is no depth test: the result is a picture position only for a point in front of the
// camera, where p[2] is positive.
cv::Point2d project(const SimCamera& camera, const cv::Point3d& model_point) {
  const cv::Matx33d R = detail::rotation_from_rvec(camera.rvec);
  const cv::Vec3d p = R * cv::Vec3d(model_point.x, model_point.y, model_point.z) + camera.tvec;
  const cv::Vec2d d = detail::distort_normalised(camera.dist, {p[0] / p[2], p[1] / p[2]});
  const cv::Matx33d& K = camera.K;
  return {K(0, 0) * d[0] + K(0, 1) * d[1] + K(0, 2), K(1, 1) * d[1] + K(1, 2)};
}

// A board point (x, y) with y down is the model point (x, -y, 0), hence the negated second column
// and the dropped third. The lens distortion is left out, so this agrees with project() only when
// dist is zero. H(2, 2) equals tvec[2], the depth of the board centre, and must not be zero.
cv::Matx33d board_to_image(const SimCamera& camera) {
  const cv::Matx33d R = detail::rotation_from_rvec(camera.rvec);
  const cv::Matx33d M(R(0, 0), -R(0, 1), camera.tvec[0], R(1, 0), -R(1, 1), camera.tvec[1],
                      R(2, 0), -R(2, 1), camera.tvec[2]);
  const cv::Matx33d H = camera.K * M;
  return H * (1.0 / H(2, 2));
}

// Goes ring by ring from the inside, 20 points to a ring, clockwise from 81 degrees, which is 9
// degrees past the top. Model frame, y up.
std::vector<cv::Point3d> crossing_points() {
  constexpr double kRadii[5] = {15.9, 99.0, 107.0, 162.0, 170.0};
  std::vector<cv::Point3d> points;
  points.reserve(100);
  for (double r : kRadii) {
    for (int w = 0; w < 20; ++w) {
      const double a = (81.0 - 18.0 * w) * kDeg;
      points.emplace_back(r * std::cos(a), r * std::sin(a), 0.0);
    }
  }
  return points;
}

// Takes board millimetres with y down. Alpha runs clockwise from the top, and the 9 degree offset
// centres segment 0 there: (100, 0) gives alpha = 90, 99 / 18 = 5.5 and index 5. From 351 degrees
// on the quotient reaches 20, which the modulo brings back to 0. Outer limits are inclusive, so
// 170 mm still counts as a double.
std::string expected_field(cv::Point2d p) {
  const double rho = std::hypot(p.x, p.y) / 170.0;
  double alpha = std::atan2(p.x, -p.y) * 180.0 / kPi;
  alpha = std::fmod(alpha + 360.0, 360.0);
  const int index = static_cast<int>(std::floor((alpha + 9.0) / 18.0)) % 20;
  const std::string number = std::to_string(kSegments[index]);
  if (rho <= 7.0 / 170.0) return "BULL";
  if (rho <= 0.1) return "25";
  if (rho > 1.0) return "MISS";
  if (rho > 160.0 / 170.0) return "D" + number;
  if (rho > 97.0 / 170.0 && rho <= 107.0 / 170.0) return "T" + number;
  return "S" + number;
}

}  // namespace orv::boardsim
