// capture_demo: the library at work on three virtual cameras. Renders a round of darts as three
// cameras see it, starts the library's runtime on the three clips with the renderer's
// calibration, polls it as the application does and prints each dart as it is scored.
//
//   capture_demo [--seed N] [--fps N] [--size WxH] [--keep]
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "../native_loader/native_loader.h"
#include "boardsim.h"

namespace fs = std::filesystem;
namespace sim = orv::boardsim;
using nlohmann::json;

namespace {

// Follows the link to the running binary to find the library beside it; "." is the answer when the
// link can't be read.
std::string executable_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// Commands and replies cross the library's boundary as JSON text. A reply that isn't valid JSON
// throws here and ends the program through main's handler.
json call(orv::tools::NativeLibrary& lib, void* runtime, const json& command) {
  return json::parse(lib.runtime_call(runtime, command.dump().c_str()));
}

// Builds the line for one scored dart and puts the rendered truth beside it, so the two positions
// can be compared by eye.
std::string dart_line(const json& result, const sim::Sequence& sequence) {
  const json& entry = result["entry"];
  const int id = entry.value("id", 0);
  std::string where = "no position";
  // The position may be something other than an array, such as null; the text then stays "no
  // position".
  if (entry["board_xy_nominal_mm"].is_array()) {
    where = fmt::format("at ({:6.1f}, {:6.1f}) mm", entry["board_xy_nominal_mm"][0].get<double>(),
                        entry["board_xy_nominal_mm"][1].get<double>());
  }
  std::string truth;
  // Ids count from 1 and the rendered darts from 0, so id 2 is compared with darts[1]. The pairing
  // rests on the order of scoring alone. An id of 0, the default for a missing one, or one beyond
  // the rendered darts gets no truth text.
  if (id >= 1 && static_cast<std::size_t>(id) <= sequence.darts.size()) {
    const sim::DartTruth& t = sequence.darts[static_cast<std::size_t>(id - 1)];
    truth = fmt::format("   rendered: {} at ({:6.1f}, {:6.1f}) mm", t.field, t.dart.tip_mm.x, t.dart.tip_mm.y);
  }
  // A result without timing gets an empty object, and the line then shows 0 ms.
  const json timing = result.value("runtime_timing", json::object());
  return fmt::format("dart {} of round {}: {:<5} {} ({}, {:.0f} ms after the dart settled){}", id,
                     entry.value("round", 0), entry["field"].value("nominal_field", "?"), where,
                     entry.value("method", ""), timing.value("capture_to_result_ms", 0.0), truth);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seed = 1;
  int fps = 30;
  int width = 1280, height = 720;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // A value option that stands last has no value, matches no branch and ends in the usage text
    // with status 2.
    const bool has_value = i + 1 < argc;
    if (option == "--keep") keep = true;
    else if (option == "--seed" && has_value) seed = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (option == "--fps" && has_value) fps = std::atoi(argv[++i]);
    else if (option == "--size" && has_value) std::sscanf(argv[++i], "%dx%d", &width, &height);
    else {
      fmt::print(stderr, "usage: capture_demo [--seed N] [--fps N] [--size WxH] [--keep]\n");
      return 2;
    }
  }

  try {
    orv::tools::NativeLibrary lib(executable_dir() + "/liborvane_native.so");
    fmt::print("library: {}\n", lib.abi_info());

    fmt::print("rendering a round of darts for three cameras...\n");
    // Rendering follows, so the message is pushed out now and doesn't sit in the buffer until it
    // is done.
    std::fflush(stdout);
    // The process id in the name keeps two demos running at the same time out of each other's
    // clips.
    const fs::path folder = fs::temp_directory_path() / fmt::format("orv-demo-{}", ::getpid());
    fs::create_directories(folder);
    sim::SequenceOptions options;
    options.width = width;
    options.height = height;
    // At 30 fps this is 120 frames, so four seconds pass before the round's first dart.
    options.lead_in_frames = 4 * fps;  // the cameras' start-up check and the engine's wait
    const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Round, seed, options);
    sim::WriteOptions write;
    write.fps = fps;
    const std::string error = sim::write_sequence(folder.string(), sequence, write);
    if (!error.empty()) throw std::runtime_error(error);
    fmt::print("rendered a round of {} darts as three {}x{} clips at {} fps in {}\n", sequence.darts.size(), width,
               height, fps, folder.string());

    // The three clips are the cameras; their first frames are the empty-board references, and
    // the renderer's board-to-image matrices are the calibration.
    ::setenv("ORV_VIRTUAL_CAMERAS", folder.c_str(), 1);
    // The cameras' folder must be in the environment before this call, so that the library lists
    // the clips and not real devices.
    fmt::print("devices: {}\n", json::parse(lib.enumerate())["devices"].size());
    json config = sim::start_config(folder.string(), sequence, fps);
    // Placed inside the demo's folder, so the reports are kept or deleted together with the clips.
    config["report_folder"] = (folder / "reports").string();

    void* runtime = lib.runtime_create();
    if (runtime == nullptr) throw std::runtime_error("orv_runtime_create failed");
    const json started = call(lib, runtime, {{"command", "start"}, {"config", config}});
    fmt::print("start: {}\n", started.dump());
    // A refused start comes back as a reply with an error entry, not as an exception. The runtime
    // already exists at this point and has to be destroyed before leaving.
    if (started.contains("error")) {
      lib.runtime_destroy(runtime);
      return 1;
    }

    // The length of the clips in real time: 300 frames at 30 fps are 10 seconds. Polling ends 0.2
    // s earlier, at 9.8 s, so it stops before the clips run out.
    const double seconds = static_cast<double>(sequence.frames.size()) / fps;
    const auto begin = std::chrono::steady_clock::now();
    // Moves from empty to "STARTING" and then to "WATCHING", never back, so each of those two
    // messages is printed at most once.
    std::string last_status;
    while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds - 0.2)) {
      const json reply = call(lib, runtime, {{"command", "poll"}});
      // A reply without a status but with an error entry is treated as "ERROR"; one with neither
      // gives an empty status and leads to no error line.
      const std::string status = reply.value("status", reply.contains("error") ? "ERROR" : "");
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      if (status == "DETECTION") {
        const json& result = reply["result"];
        // A detection may carry no status of its own. It is then reported only if it confirms a
        // hand at the board.
        const std::string kind = result.value("status", "");
        if (kind == "DART_CANDIDATE") fmt::print("t={:5.2f}s {}\n", t, dart_line(result, sequence));
        else if (kind == "EMPTY_RESET") fmt::print("t={:5.2f}s takeout: round {} begins\n", t, result.value("round", 0));
        else if (!kind.empty()) fmt::print("t={:5.2f}s {}\n", t, kind);
        else if (reply.value("hand_confirmed", false)) fmt::print("t={:5.2f}s hand at the board\n", t);
      } else if (status == "STARTING" && last_status.empty()) {
        fmt::print("t={:5.2f}s cameras starting\n", t);
        last_status = status;
      } else if (status == "ERROR") {
        fmt::print("t={:5.2f}s error: {}\n", t, reply["error"].get<std::string>());
      } else if (last_status == "STARTING" && (reply.contains("motion_state") || reply.contains("class"))) {
        fmt::print("t={:5.2f}s watching the board\n", t);
        last_status = "WATCHING";
      }
      // At 30 fps a frame lasts about 33 ms, so several polls fall on each frame, and a result is
      // printed soon after it is ready without keeping a core busy.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked for before the stop, while the runtime still has the counters of this run.
    const json status = call(lib, runtime, {{"command", "status"}});
    fmt::print("decisions: {}, engine time {:.0f} ms, frame rate {:.1f}\n", status["perf"]["core_calls"].get<int>(),
               status["perf"]["core_ms"].get<double>(), status["perf"]["frame_rate"].get<double>());
    fmt::print("stop: {}\n", call(lib, runtime, {{"command", "stop"}}).dump());
    // Stop, destroy, then delete: the clips and the report folder lie in the folder removed next,
    // so the runtime has to be finished with them first.
    lib.runtime_destroy(runtime);
    if (!keep) fs::remove_all(folder);
  } catch (const std::exception& e) {
    fmt::print(stderr, "Error: {}\n", e.what());
    return 1;
  }
  return 0;
}
