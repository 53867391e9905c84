// capture_demo: the library at work on three virtual cameras. Renders a round of darts as three
// cameras see it (or uses the folder given with --clips), opens the three camera slots through
// the library loaded beside this program, and prints what each camera sees once a second.
//
//   capture_demo [--seconds N] [--clips FOLDER] [--fps N] [--size WxH]
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "../native_loader/native_loader.h"
#include "boardsim.h"

namespace fs = std::filesystem;

namespace {

std::string executable_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int fps = 30;
  int width = 1280, height = 720;
  std::string clips;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (option == "--clips") clips = argv[i + 1];
    else if (option == "--fps") fps = std::atoi(argv[i + 1]);
    else if (option == "--size") std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    else {
      fmt::print(stderr, "unknown option {}\n", option);
      return 2;
    }
  }

  try {
    orv::tools::NativeLibrary lib(executable_dir() + "/liborvane_native.so");
    fmt::print("library: {}\n", lib.abi_info());

    fs::path temp;
    if (clips.empty()) {
      temp = fs::temp_directory_path() / fmt::format("orv-demo-{}", ::getpid());
      fs::create_directories(temp);
      clips = temp.string();
      const auto kind = orv::boardsim::SequenceKind::Round;
      orv::boardsim::SequenceOptions sequence_options;
      sequence_options.width = width;
      sequence_options.height = height;
      const orv::boardsim::Sequence sequence = orv::boardsim::make_sequence(kind, 1, sequence_options);
      orv::boardsim::WriteOptions write;
      write.fps = fps;
      const std::string error = orv::boardsim::write_sequence(temp.string(), sequence, write);
      if (!error.empty()) throw std::runtime_error(error);
      fmt::print("rendered a round of three darts as three {}x{} MJPG clips at {} fps in {}\n", width, height, fps, clips);
    }
    ::setenv("ORV_VIRTUAL_CAMERAS", clips.c_str(), 1);

    const auto devices = nlohmann::json::parse(lib.enumerate());
    fmt::print("devices: {}\n", devices.dump());
    int opened = 0;
    for (const auto& device : devices["devices"]) {
      if (opened == 3) break;
      const int index = device["dshow_index"].get<int>();
      const auto modes = nlohmann::json::parse(lib.modes(index));
      fmt::print("modes of {}: {}\n", index, modes["modes"].dump());
      const std::string text = fmt::format("{}|{}", index, device.value("device_path", ""));
      const int rc = lib.open(opened, text.c_str(), width, height, fps, "MJPG", 1400);
      fmt::print("camera {} opened {} -> {}\n", opened + 1, text, rc);
      ++opened;
    }
    if (opened < 3) fmt::print("only {} camera(s) available\n", opened);

    for (int s = 1; s <= seconds; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      for (int camera = 0; camera < opened; ++camera) {
        const auto h = nlohmann::json::parse(lib.health(camera));
        fmt::print(
            "t={:>2}s cam{} frame {:>5} recent_fps {:5.1f} ready {} {} brightness {:5.1f} "
            "{} {}x{} {}{}\n",
            s, camera + 1, h["latest_frame_number"].get<int>(), h["recent_fps"].get<double>(),
            h["classic_startup_ready"].get<bool>() ? "yes" : "no ",
            h["image_quality"].get<std::string>(), h["brightness_mean"].get<double>(),
            h["codec"].get<std::string>(), h["reported_width"].get<int>(),
            h["reported_height"].get<int>(), h["capture_path"].get<std::string>(),
            h["error"].get<std::string>().empty() ? "" : " error " + h["error"].get<std::string>());
      }
    }
    for (int camera = 0; camera < 3; ++camera) lib.close(camera);
    if (!temp.empty()) fs::remove_all(temp);
    fmt::print("closed\n");
  } catch (const std::exception& e) {
    fmt::print(stderr, "Error: {}\n", e.what());
    return 1;
  }
  return 0;
}
