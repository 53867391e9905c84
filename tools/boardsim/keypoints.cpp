// Keypoints of the empty board from the renderer's own geometry.
#include <cmath>

#include "boardsim.h"
#include "detail.h"

namespace orv::boardsim {

// Class 0 is the board centre, 1 a wire crossing and 2 + k the number of segment k. Crossing and
// number scores are drawn before add() decides whether to keep the point, so a dropped point still
// uses up its score draw.
std::vector<KeypointTruth> board_keypoints(const SimCamera& camera, const KeypointNoise& noise) {
  cv::RNG rng(0x6b657970ull + noise.seed * 0x9e3779b97f4a7c15ull);
  std::vector<KeypointTruth> out;
  auto add = [&](const cv::Point3d& model_point, int cls, float score) {
    const cv::Point2d p = project(camera, model_point);
    // Points outside the picture leave before the dropout and jitter draws, so the camera's view
    // affects the random values of later points.
    if (p.x < 0 || p.y < 0 || p.x > camera.width - 1 || p.y > camera.height - 1) return;
    if (rng.uniform(0.0, 1.0) < noise.dropout) return;
    const cv::Point2d jitter = noise.sigma_px > 0
                                   ? cv::Point2d(rng.gaussian(noise.sigma_px), rng.gaussian(noise.sigma_px))
                                   : cv::Point2d(0, 0);
    out.push_back({p + jitter, cls, score});
  };
  add({0, 0, 0}, 0, 0.9f);
  for (const cv::Point3d& c : crossing_points()) add(c, 1, static_cast<float>(rng.uniform(0.5, 0.95)));
  if (noise.numbers) {
    for (int k = 0; k < 20; ++k) {
      const double a = 18.0 * k * detail::kDeg;  // clockwise from the top
      add({detail::kNumberRadiusMm * std::sin(a), detail::kNumberRadiusMm * std::cos(a), 0}, 2 + k,
          static_cast<float>(rng.uniform(0.6, 0.9)));
    }
  }
  auto anywhere = [&] {
    return cv::Point2d(rng.uniform(0.0, camera.width - 1.0), rng.uniform(0.0, camera.height - 1.0));
  };
  // Outliers pose as crossings. They bypass add() and so are subject to neither dropout nor
  // jitter.
  for (int i = 0; i < noise.outliers; ++i) out.push_back({anywhere(), 1, static_cast<float>(rng.uniform(0.3, 0.9))});
  for (int i = 0; i < noise.false_numbers; ++i) {
    // The integer uniform excludes its upper end, so the class falls within 2 to 21.
    out.push_back({anywhere(), 2 + rng.uniform(0, 20), static_cast<float>(rng.uniform(0.3, 0.6))});
  }
  return out;
}

}  // namespace orv::boardsim
