/*
 * Small helpers for the session: gray conversion, reading the frame times and building two reply
 * objects from its fields.
 */
#include "classic/session.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace orv::classic {

cv::Mat to_gray(const cv::Mat& image) {
  // An empty matrix counts as one channel and returns here too, before cvtColor, which would throw
  // on it.
  if (image.channels() <= 1) return image;
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

std::array<double, 3> frame_times(const nlohmann::json& command) {
  const nlohmann::json& value = command.at("times");
  if (!value.is_array()) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be array, but is ") + value.type_name(), &value);
  }
  // Elements after the third are ignored.
  std::array<double, 3> times{};
  for (std::size_t i = 0; i < 3; ++i) times[i] = value.at(i).get<double>();
  return times;
}

nlohmann::json Session::recovery_json() const {
  // The tone flags and "dart_3d" are constants here; the other values mirror the session's fields
  // and the backend identifier.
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
