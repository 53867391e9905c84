// runtime_bench: the library's cost at the board. Renders a round for three 1280x720 cameras at
// 30 fps, runs the runtime on the clips as virtual cameras and polls it every 5 ms as the
// application does. Prints the CPU the process uses while the runtime watches the empty board
// (capture, decoding and the motion stage; after the start-up check, before the first dart)
// and, per dart, the time from the capture of the frame on which the dart had settled to the
// DETECTION reply.
//
//   runtime_bench [--seed N] [--watch S]
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "boardsim/boardsim.h"
#include "native_loader/native_loader.h"

namespace fs = std::filesystem;
namespace sim = orv::boardsim;
using nlohmann::json;

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seed = 2;
  double watch = 6.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seed") seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    else if (option == "--watch") watch = std::atof(argv[i + 1]);
  }
  try {
    orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
    const fs::path folder = fs::temp_directory_path() / fmt::format("orv-runtime-bench-{}", ::getpid());
    fs::create_directories(folder);
    sim::SequenceOptions options;
    options.lead_in_frames = static_cast<int>((watch + 2.0) * 30);
    const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Round, seed, options);
    sim::WriteOptions write;
    write.fps = 30;
    const std::string error = sim::write_sequence(folder.string(), sequence, write);
    if (!error.empty()) throw std::runtime_error(error);

    const json config = sim::start_config(folder.string(), sequence, 30);
    void* runtime = lib.runtime_create();
    const auto call = [&](const json& command) { return json::parse(lib.runtime_call(runtime, command.dump().c_str())); };
    const json started = call({{"command", "start"}, {"config", config}});
    if (started.contains("error")) throw std::runtime_error(started.dump());

    const auto begin = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    const double clip_seconds = static_cast<double>(sequence.frames.size()) / 30.0;
    double watch_start = -1.0, watch_cpu = 0.0, watched = 0.0, watched_cpu = 0.0;
    std::vector<double> latencies;
    std::vector<std::string> decisions;
    while (elapsed() < clip_seconds - 0.2) {
      const json reply = call({{"command", "poll"}});
      const std::string status = reply.value("status", "");
      if (watch_start < 0.0 && status != "STARTING" && status != "STALE_OR_UNSYNCED" && elapsed() > 1.0) {
        watch_start = elapsed();
        watch_cpu = cpu_seconds();
      }
      if (watch_start >= 0.0 && watched == 0.0 && elapsed() - watch_start >= watch) {
        watched = elapsed() - watch_start;
        watched_cpu = cpu_seconds() - watch_cpu;
      }
      if (status == "DETECTION" && reply["result"].value("status", "") == "DART_CANDIDATE") {
        const json& result = reply["result"];
        latencies.push_back(result["runtime_timing"]["capture_to_result_ms"].get<double>());
        decisions.push_back(fmt::format("decision: {:.1f} ms in the call, {:.1f} ms in the engine's detection",
                                        result["runtime_timing"]["core_call_ms"].get<double>(),
                                        result.value("timing", json::object()).value("process_ms", 0.0)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    call({{"command", "stop"}});
    lib.runtime_destroy(runtime);
    fs::remove_all(folder);

    fmt::print("three cameras 1280x720 at 30 fps, {} cores\n", std::thread::hardware_concurrency());
    if (watched > 0.0) {
      fmt::print("empty board: {:.1f} % of one core over {:.1f} s (capture, decoding, motion stage)\n",
                 100.0 * watched_cpu / watched, watched);
    }
    std::sort(latencies.begin(), latencies.end());
    for (double ms : latencies) fmt::print("dart: {:.0f} ms from the settled frame's capture to DETECTION\n", ms);
    for (const std::string& line : decisions) fmt::print("{}\n", line);
    if (latencies.size() != sequence.darts.size()) {
      fmt::print("darts scored: {} of {}\n", latencies.size(), sequence.darts.size());
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "Error: {}\n", e.what());
    return 1;
  }
  return 0;
}
