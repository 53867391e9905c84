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
#include "fuzz_driver.h"

namespace {

const std::vector<std::string> kSeeds = {
    R"({"command":"warm","images":[]})",
    R"({"command":"arm","images":[],"calibrations":[[[0.1,0,32],[0,0.1,24],[0,0,1]],[[0.1,0,32],[0,0.1,24],[0,0,1]],[[0.1,0,32],[0,0.1,24],[0,0,1]]]})",
    R"({"command":"classic_start","images":[],"fps":30,"lens_pipeline":"OPENCV_PINHOLE_V1","camera_models":[{"K":[60,0,32,0,60,24,0,0,1],"dist":[0,0,0,0,0]},null,{"K":[[60,0,32],[0,60,24],[0,0,1]],"dist":[0.1,0,0,0]}]})",
    R"({"command":"classic_motion","images":[],"times":[1.0,1.0,1.0],"fps":30,"stable_frames":3})",
    R"({"command":"classic_stable","images":[]})",
    R"({"command":"classic_after","images":[]})",
    R"({"command":"reset_reference","images":[],"user_requested":true,"times":[2,2,2],"frame_interval":0.033})",
    R"({"command":"confirm_empty","images":[],"empty_confirmed":true,"times":[3,3.01,3]})",
    R"({"command":"classic_inspect","images":[],"path":"/api/config/dynamic","fps":30})",
    R"({"command":"classic_inspect","images":[],"path":"/api/img/motion/board-mask","camera":1,"slot":0})",
    R"({"command":"classic_inspect","images":[],"path":"/api/state"})",
    R"({"command":"scope","images":[],"recognition_backend":"classic_054156"})",
    R"({"command":"warm","images":[{"width":2,"height":2,"length":12,"pointer":0}]})",
};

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

const std::vector<std::string>& fuzz_seeds() { return kSeeds; }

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
