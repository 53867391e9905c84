// Small helpers shared by the engine tests.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::testing {

// The text of the exception the call throws, "(no error)" when it returns.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A 3x3 matrix as the JSON rows the runtime's calibrations take.
inline nlohmann::json matrix_json(const cv::Matx33d& h) {
  return {{h(0, 0), h(0, 1), h(0, 2)}, {h(1, 0), h(1, 1), h(1, 2)}, {h(2, 0), h(2, 1), h(2, 2)}};
}

// Image descriptors of caller-owned pictures for a session command.
inline nlohmann::json image_descriptors(const std::vector<cv::Mat>& images) {
  nlohmann::json all = nlohmann::json::array();
  for (const cv::Mat& m : images) {
    all.push_back({{"pointer", reinterpret_cast<std::uintptr_t>(m.data)},
                   {"width", m.cols},
                   {"height", m.rows},
                   {"length", m.total() * m.elemSize()}});
  }
  return all;
}

}  // namespace orv::testing
