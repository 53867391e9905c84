#include "classic/session.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace orv::classic {

cv::Mat to_gray(const cv::Mat& image) {
  if (image.channels() <= 1) return image;
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

cv::Size reduced_size(cv::Size frame) {
  return {std::max(frame.width / 4, 1), std::max(frame.height / 4, 1)};
}

nlohmann::json Session::recovery_json() const {
  return {{"recovery", recovery},
          {"takeout", takeout},
          {"input_tone", {false, false, false}},
          {"allow_resume", allow_resume},
          {"unresolved", unresolved},
          {"dart_3d", false},
          {"backend", kExecutionBackend}};
}

nlohmann::json Session::calibrations_json() const {
  nlohmann::json all = nlohmann::json::array();
  for (const CameraRecord& camera : cameras) all.push_back(orv::runtime::matrix33_to_json(camera.calibration));
  return all;
}

}  // namespace orv::classic
