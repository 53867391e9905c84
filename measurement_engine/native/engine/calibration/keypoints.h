// Keypoints of one picture of the empty board, the input of the automatic calibration, and the
// interface of their sources: the keypoint network of the board model file, the board's colour
// patches when no model file exists, and test oracles. Every source feeds the same pipeline
// (bull, start cameras, solve, orientation, rating).
//
// A source is owned by one board detector and used by the thread that drives it; detect() may
// keep scratch state, so it is not const.
#pragma once

#include <opencv2/core.hpp>
#include <string_view>
#include <vector>

namespace orv::calibration {

constexpr int kBullClass = 0;
constexpr int kCrossingClass = 1;
constexpr int kFirstNumberClass = 2;  // 2 + k: the printed number of segment k clockwise from the 20
constexpr float kCrossingMinScore = 0.25f;

// Detections in kept order, as three parallel lists. Centres are pixels of the picture.
struct Keypoints {
  std::vector<cv::Point2d> centres;
  std::vector<int> classes;
  std::vector<float> scores;

  void add(cv::Point2d centre, int cls, float score) {
    centres.push_back(centre);
    classes.push_back(cls);
    scores.push_back(score);
  }
  std::size_t size() const { return centres.size(); }
};

// The wire crossings: class 1 with a score above 0.25, in kept order.
inline std::vector<cv::Point2d> wire_crossings(const Keypoints& k) {
  std::vector<cv::Point2d> out;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (k.classes[i] == kCrossingClass && k.scores[i] > kCrossingMinScore) out.push_back(k.centres[i]);
  }
  return out;
}

class KeypointSource {
 public:
  virtual ~KeypointSource() = default;
  // "network", "colour", ...: reported by the model check.
  virtual std::string_view name() const = 0;
  // Keypoints of a BGR picture (CV_8UC3, not empty).
  virtual Keypoints detect(const cv::Mat& bgr) = 0;
};

}  // namespace orv::calibration
