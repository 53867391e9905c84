// Fuzz target for the classic session's JSON commands. Any text goes to the router as it is;
// a text that parses as an object gets real image descriptors in place of its own, since image
// pointers are trusted by contract. Built as a libFuzzer target with -DORV_LIBFUZZER, otherwise
// with a small deterministic mutation driver (fuzz_driver.cpp).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>

#include "classic/session_router.h"

namespace {

nlohmann::json real_descriptors() {
  static const cv::Mat frames[3] = {cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 60, 80)),
                                    cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 60, 30)),
                                    cv::Mat(48, 64, CV_8UC3, cv::Scalar(20, 200, 20))};
  nlohmann::json all = nlohmann::json::array();
  for (const cv::Mat& m : frames) {
    all.push_back({{"pointer", reinterpret_cast<std::uintptr_t>(m.data)},
                   {"width", m.cols},
                   {"height", m.rows},
                   {"length", m.total() * 3}});
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orv::classic::Session session;  // state carries across inputs, as in real use
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json command = nlohmann::json::parse(text, nullptr, false);
  if (command.is_object() && command.contains("images")) {
    command["images"] = real_descriptors();
    const std::string rewritten =
        command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    orv::classic::handle_session_command(session, rewritten.c_str());
  } else {
    orv::classic::handle_session_command(session, text.c_str());
  }
  const std::string& reply = orv::classic::handle_session_command(session, R"({"command":"warm","images":[]})");
  if (reply.find("WARM") == std::string::npos) __builtin_trap();  // the session stays usable
  return 0;
}
