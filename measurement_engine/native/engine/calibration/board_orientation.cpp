/*
 * Settles which segment of a solved camera is the top, in two stages that depend on each other.
 * The field colours first choose between the camera and its turn by one segment; the printed
 * numbers, mapped to the board through that choice, then vote for a further even turn. The vote
 * works only after the colour stage, because it does not consider odd turns. Inputs stay
 * unchanged, as the turns are made on clones.
 */
#include "calibration/board_orientation.h"

#include <array>
#include <cmath>
#include <opencv2/calib3d.hpp>

namespace orv::calibration {
namespace {

constexpr double kDeg = CV_PI / 180.0;
constexpr float kNumberVoteMinScore = 0.08f;
constexpr double kNumberRingInnerMm = 172.0;
constexpr double kNumberRingOuterMm = 240.0;

// Hue is on OpenCV's 8-bit scale of 0..179, where red lies around the wrap at 0 and needs two
// ranges. Red and green do not overlap.
bool is_red(const cv::Vec3b& hsv) { return hsv[0] <= 11 || hsv[0] >= 166; }
bool is_green(const cv::Vec3b& hsv) { return hsv[0] >= 36 && hsv[0] <= 94; }

// The remainder of a negative number is negative in C++, so 20 is added: -3 becomes 17.
int modulo20(long v) { return static_cast<int>(((v % 20) + 20) % 20); }

}  // namespace

void rotate_rvec_by_segments(cv::Mat& rvec, int k) {
  const double a = -18.0 * k * kDeg;
  // Multiplied from the right, the turn acts in the board frame about the board centre, so the
  // translation stays valid. For k = 1 the new top at 90 degrees lies at 72 degrees in the old
  // frame, one segment clockwise.
  const cv::Matx33d Rz(std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0);
  cv::Matx33d R;
  cv::Rodrigues(rvec, R);
  cv::Mat turned;
  cv::Rodrigues(cv::Mat(R * Rz), turned);
  rvec = turned.reshape(1, 3).clone();
}

void rotate_by_segments(CameraGeometry& camera, int k) { rotate_rvec_by_segments(camera.rvec, k); }

double colour_parity_score(const CameraGeometry& camera, const cv::Mat& hsv) {
  std::vector<cv::Point3d> samples;
  std::vector<bool> expect_red;
  samples.reserve(120);
  // 20 segments x 2 radii x 3 angles give the 120 samples. Position 0 lies at 90 degrees and
  // position 5 at 0 degrees; even positions expect red.
  for (int a = 0; a < 20; ++a) {
    for (double r : {103.0, 166.0}) {
      for (double offset : {-5.0, 0.0, 5.0}) {
        const double angle = (90.0 - 18.0 * a + offset) * kDeg;
        samples.emplace_back(r * std::cos(angle), r * std::sin(angle), 0.0);
        expect_red.push_back(a % 2 == 0);
      }
    }
  }
  const std::vector<cv::Point2d> pixels = project_board_points(camera, samples);
  int coloured = 0, matching = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Has to come before the conversion to int, which is undefined for NaN and infinity.
    if (!std::isfinite(pixels[i].x) || !std::isfinite(pixels[i].y)) continue;
    const double x = std::round(pixels[i].x), y = std::round(pixels[i].y);
    if (x < 0 || y < 0 || x >= hsv.cols || y >= hsv.rows) continue;
    const cv::Vec3b& p = hsv.at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x));
    // Pale or dark pixels count neither for nor against, so glare or shadow shrinks the sample
    // instead of lowering the score.
    if (p[1] < 60 || p[2] < 40) continue;
    const bool red = is_red(p), green = is_green(p);
    if (!red && !green) continue;
    ++coloured;
    if (red == expect_red[i]) ++matching;
  }
  return coloured == 0 ? 0.0 : static_cast<double>(matching) / coloured;
}

BoardOrientation orient_camera(const CameraGeometry& camera, const cv::Mat& hsv,
                               const Keypoints& k) {
  CameraGeometry turned = camera.clone();
  rotate_by_segments(turned, 1);
  const double c0 = colour_parity_score(camera, hsv);
  const double c1 = colour_parity_score(turned, hsv);
  // On equal scores the camera stays as it was solved.
  const CameraGeometry& chosen = c0 < c1 ? turned : camera;

  std::array<double, 20> votes{};
  std::vector<cv::Point2d> labels;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (k.classes[i] >= kFirstNumberClass && k.scores[i] > kNumberVoteMinScore) {
      labels.push_back(k.centres[i]);
      which.push_back(i);
    }
  }
  const std::vector<cv::Point2d> board = image_to_board_points(chosen, labels);
  for (std::size_t j = 0; j < board.size(); ++j) {
    const double r = std::hypot(board[j].x, board[j].y);
    // The negated test also skips a label whose board point is NaN.
    if (!(r >= kNumberRingInnerMm && r <= kNumberRingOuterMm)) continue;
    const double at = std::round((90.0 - std::atan2(board[j].y, board[j].x) / kDeg) / 18.0);
    const int u = modulo20(static_cast<long>(at));
    // A number seen at 36 degrees sits at position (90 - 36) / 18 = 3; if it belongs at position
    // 1, it votes for a turn of 2, weighted with its score.
    const int turn = modulo20(static_cast<long>(u) - (k.classes[which[j]] - kFirstNumberClass));
    votes[static_cast<std::size_t>(turn)] += k.scores[which[j]];
  }
  double best = -1.0, second = -1.0;
  int best_turn = 0;
  // An odd turn would swap red and green again and undo the colour choice, so odd votes are passed
  // over and do not count as the runner-up either.
  for (int turn = 0; turn < 20; turn += 2) {
    const double v = votes[static_cast<std::size_t>(turn)];
    if (v > best) {
      second = best;
      best = v;
      best_turn = turn;
    } else if (v > second) {
      second = v;
    }
  }
  BoardOrientation out;
  out.camera = chosen.clone();
  if (best_turn != 0) rotate_by_segments(out.camera, best_turn);
  out.farbe = std::max(c0, c1);
  // The margin is relative: a best vote of 2.0 is enough against 1.2 (needs 1.8) but not against
  // 1.4 (needs 2.1). Without votes the turn stays 0 and the 20 is not sure.
  out.zwanzig_sicher = best > 0.5 && best >= 1.5 * std::max(second, 0.0) && out.farbe >= 0.7;
  return out;
}

}  // namespace orv::calibration
