// Test fixtures of the runtime's boundary tests: a rendered round written as three clips that
// the library replays as virtual cameras, and the runtime driven through orv_runtime_call.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "boardsim/boardsim.h"
#include "native_loader/native_loader.h"

namespace orv::testing {

using nlohmann::json;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

// A rendered round written as three clips, with the clips' first frames as references.
struct RenderedBoard {
  fs::path dir;
  sim::Sequence sequence;
  json config;
  double seconds = 0.0;

  // `frames` > 0 keeps only that many frames of the round's empty start: a short clip that the
  // cameras replay in a loop. `adjust` may change the sequence (its cameras) before it is written.
  explicit RenderedBoard(unsigned seed, int frames = 0, bool distortion = false,
                         const std::function<void(sim::Sequence&)>& adjust = {},
                         cv::Size size = {1280, 720}) {
#if defined(__SANITIZE_THREAD__)
    // The renderer's parallel loops run on TBB, whose synchronisation ThreadSanitizer cannot
    // see; the library runs OpenCV single-threaded anyway.
    cv::setNumThreads(1);
#endif
    dir = fs::temp_directory_path() / ("orv-runtime-" + std::to_string(::getpid()) + "-" + std::to_string(seed));
    fs::create_directories(dir);
    sim::SequenceOptions options;
    options.lead_in_frames = 100;  // the cameras' start-up check and the engine's wait come first
    options.distortion = distortion;
    options.width = size.width;
    options.height = size.height;
    sequence = sim::make_sequence(sim::SequenceKind::Round, seed, options);
    if (adjust) adjust(sequence);
    if (frames > 0 && frames < options.lead_in_frames) {
      sequence.frames.resize(static_cast<std::size_t>(frames));
      sequence.darts.clear();
      sequence.events.clear();
    }
    sim::WriteOptions write;
    write.fps = 30;
    const std::string error = sim::write_sequence(dir.string(), sequence, write);
    if (!error.empty()) throw std::runtime_error(error);
    seconds = static_cast<double>(sequence.frames.size()) / 30.0;
    config = sim::start_config(dir.string(), sequence, 30);
    config["report_folder"] = (dir / "reports").string();
  }
  // A round rendered at `size` (small boards keep the runtime's tests cheap).
  RenderedBoard(unsigned seed, int frames, cv::Size size) : RenderedBoard(seed, frames, false, {}, size) {}
  ~RenderedBoard() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The library file copied into a folder of its own, so that the board model beside it
// ("models/orv_board.orvm") is the test's alone; removed with the object.
struct LibraryCopy {
  fs::path dir;
  fs::path library;
  explicit LibraryCopy(const std::string& name) {
    dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir / "models");
    library = dir / fs::path(ORV_LIBRARY_PATH).filename();
    fs::copy_file(ORV_LIBRARY_PATH, library, fs::copy_options::overwrite_existing);
  }
  ~LibraryCopy() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path model() const { return dir / "models" / "orv_board.orvm"; }
};

class Runtime {
 public:
  explicit Runtime(orv::tools::NativeLibrary& lib) : lib_(lib), runtime_(lib.runtime_create()) {}
  ~Runtime() { lib_.runtime_destroy(runtime_); }
  json call(const json& command) { return raw(command.dump().c_str()); }
  json raw(const char* text) { return json::parse(lib_.runtime_call(runtime_, text)); }

 private:
  orv::tools::NativeLibrary& lib_;
  void* runtime_;
};

// Polls the preview until three quiet triplets allow the snapshot `command`; on a busy machine
// the replayed cameras may take a while to run in step, so the deadline is generous.
inline json snapshot_when_quiet(Runtime& runtime, const json& command) {
  json reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    runtime.call({{"command", "poll"}});
    reply = runtime.call(command);
    if (!reply.contains("error")) return reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return reply;
}

}  // namespace orv::testing
