// A keypoint source for tests: the renderer's own keypoints of a camera's empty board, disturbed
// as asked (noise, dropouts, outliers, missing numbers). It ignores the picture it is given.
#pragma once

#include <string_view>
#include <vector>

#include "boardsim.h"
#include "calibration/keypoints.h"

namespace orv::testing {

class OracleKeypoints : public calibration::KeypointSource {
 public:
  OracleKeypoints(const boardsim::SimCamera& camera, const boardsim::KeypointNoise& noise)
      : truth_(boardsim::board_keypoints(camera, noise)) {}
  explicit OracleKeypoints(std::vector<boardsim::KeypointTruth> truth) : truth_(std::move(truth)) {}

  std::string_view name() const override { return "oracle"; }
  calibration::Keypoints detect(const cv::Mat&) override {
    calibration::Keypoints k;
    for (const boardsim::KeypointTruth& t : truth_) k.add(t.pixel, t.cls, t.score);
    return k;
  }

 private:
  std::vector<boardsim::KeypointTruth> truth_;
};

}  // namespace orv::testing
