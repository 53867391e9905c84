// camera_check: real cameras through the library loaded beside this program. Lists the
// devices and their modes, opens up to three of them by index, and prints each camera's health
// once a second. The camera role follows ORV_COMPARE_CAMERA_ADAPTER as the application sets it
// ("directshow": the OpenCV reader; anything else: the native V4L2 reader).
//
//   camera_check [--list] [--cameras 0,1,2] [--seconds N] [--size WxH] [--fps N] [--fourcc MJPG]
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../native_loader/native_loader.h"

namespace {

// Reads the link to the running binary, so the library is looked for beside the program whatever
// the working directory is. If the link can't be read, the result is "." and the working directory
// is used instead.
std::string executable_dir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// The capture API the application asks for: 700 only for exactly "directshow".
int adapter_api() {
  const char* value = std::getenv("ORV_COMPARE_CAMERA_ADAPTER");
  return value != nullptr && std::strcmp(value, "directshow") == 0 ? 700 : 1400;
}

// Splits at commas and turns the pieces into numbers in the order given: "0,2" gives {0, 2} and ""
// gives an empty list. atoi yields 0 for a piece that isn't a number, so "1,,2" gives {1, 0, 2}.
std::vector<int> parse_indexes(const std::string& text) {
  std::vector<int> indexes;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) indexes.push_back(std::atoi(item.c_str()));
  return indexes;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, fps = 30, width = 1280, height = 720;
  std::string fourcc = "MJPG";
  std::vector<int> indexes = {0, 1, 2};
  bool list_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // An option that needs a value but stands last on the command line matches none of the
    // branches with has_value, so it ends in the usage text and status 2.
    const bool has_value = i + 1 < argc;
    if (option == "--list") list_only = true;
    else if (option == "--seconds" && has_value) seconds = std::atoi(argv[++i]);
    else if (option == "--fps" && has_value) fps = std::atoi(argv[++i]);
    else if (option == "--fourcc" && has_value) fourcc = argv[++i];
    else if (option == "--cameras" && has_value) indexes = parse_indexes(argv[++i]);
    else if (option == "--size" && has_value) std::sscanf(argv[++i], "%dx%d", &width, &height);
    else {
      fmt::print(stderr, "usage: camera_check [--list] [--cameras 0,1,2] [--seconds N] "
                         "[--size WxH] [--fps N] [--fourcc MJPG]\n");
      return 2;
    }
  }
  if (indexes.size() > 3) indexes.resize(3);

  try {
    orv::tools::NativeLibrary lib(executable_dir() + "/liborvane_native.so");
    // Parsed once and used twice: for the mode listing below, and later to look up the device path
    // of each index that is opened.
    const auto devices = nlohmann::json::parse(lib.enumerate());
    fmt::print("devices: {}\n", devices.dump());
    for (const auto& device : devices["devices"]) {
      fmt::print("modes of {}: {}\n", device["dshow_index"].get<int>(),
                 nlohmann::json::parse(lib.modes(device["dshow_index"].get<int>())).dump());
    }
    if (list_only) return 0;

    const int api = adapter_api();
    int opened = 0;
    // Two numberings meet here. index is the device's dshow_index from the command line, while
    // opened is the slot that open, health and close are called with. With --cameras 2,0, device 2
    // goes to slot 0 and device 0 to slot 1.
    for (const int index : indexes) {
      // The device text is the index, followed by "|" and the device path when the enumeration
      // lists that index. An index that isn't listed is passed as the bare number, such as "2".
      std::string text = std::to_string(index);
      for (const auto& device : devices["devices"]) {
        if (device["dshow_index"] == index) text += "|" + device.value("device_path", "");
      }
      const int rc = lib.open(opened, text.c_str(), width, height, fps, fourcc.c_str(), api);
      fmt::print("camera {} ({}, {} {}x{} @ {}, api {}) -> {}\n", opened + 1, text, fourcc, width,
                 height, fps, api, rc);
      // The slot advances whatever rc was, so the slot numbers follow the order of the command
      // line, and the health lines below also cover a camera whose open reported a problem.
      ++opened;
    }
    // The sleep comes first, so the first health line describes a camera that has had a second to
    // run. With --seconds 0 the loop is skipped and the slots are closed right away.
    for (int s = 1; s <= seconds; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      for (int camera = 0; camera < opened; ++camera) {
        const auto h = nlohmann::json::parse(lib.health(camera));
        fmt::print("t={:>3}s cam{} running {} frame {:>6} recent_fps {:5.1f} {} {}x{} via {} "
                   "reconnects {} error '{}' fallback '{}'\n",
                   s, camera + 1, h["running"].get<bool>() ? "yes" : "no ",
                   h["latest_frame_number"].get<int>(), h["recent_fps"].get<double>(),
                   h["codec"].get<std::string>(), h["reported_width"].get<int>(),
                   h["reported_height"].get<int>(), h["capture_path"].get<std::string>(),
                   h["reconnects"].get<int>(), h["error"].get<std::string>(),
                   h["media_foundation_fallback"].get<std::string>());
      }
    }
    for (int camera = 0; camera < opened; ++camera) lib.close(camera);
  } catch (const std::exception& e) {
    fmt::print(stderr, "Error: {}\n", e.what());
    return 1;
  }
  return 0;
}
