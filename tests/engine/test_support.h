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
