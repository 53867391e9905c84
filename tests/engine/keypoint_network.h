// Tiny keypoint networks for tests: an ONNX model whose output is fixed (the given detections in
// the network's letterbox pixels), written by tools/keypoint_onnx with Debian's python3-onnx. It
// goes through the library's real ONNX import, blob, forward pass, decoding and suppression.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "boardsim.h"

extern char** environ;

namespace orv::testing {

// Runs a program (argv[0] is its path) and waits: its exit status, -1 when it did not end normally.
inline int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct NetworkDetection {
  cv::Point2d centre;  // picture pixels
  int cls = 0;
  float score = 0.0f;
  double box = 4.0;  // box side in picture pixels
};

// Writes the network to `onnx`; detections are scaled into the 640 x 640 letterbox of a
// picture of that size. Throws with the generator's exit status on failure.
inline void write_keypoint_network(const std::filesystem::path& onnx, cv::Size picture,
                                   const std::vector<NetworkDetection>& detections, int classes = 22) {
  const double s = 640.0 / std::max(picture.width, picture.height);
  nlohmann::json rows = nlohmann::json::array();
  for (const NetworkDetection& d : detections) {
    rows.push_back({d.centre.x * s, d.centre.y * s, d.box * s, d.box * s, d.cls, d.score});
  }
  const std::filesystem::path spec = onnx.string() + ".json";
  std::ofstream(spec) << nlohmann::json{{"classes", classes}, {"detections", rows}}.dump();
  const int status = run_program({ORV_SYSTEM_PYTHON, ORV_KEYPOINT_ONNX_SCRIPT, spec.string(), onnx.string()});
  std::filesystem::remove(spec);
  if (status != 0) {
    throw std::runtime_error("make_keypoint_onnx.py failed with status " + std::to_string(status));
  }
}

// The renderer's keypoints of a camera as network detections.
inline std::vector<NetworkDetection> detections_of(const std::vector<boardsim::KeypointTruth>& truth) {
  std::vector<NetworkDetection> out;
  for (const boardsim::KeypointTruth& t : truth) out.push_back({t.pixel, t.cls, t.score});
  return out;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the temporary folder, removed with the object.
struct ScratchFolder {
  std::filesystem::path path;
  explicit ScratchFolder(const std::string& name)
      : path(std::filesystem::temp_directory_path() /
             (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

}  // namespace orv::testing
