// runtime_bench: the library's cost at the board, through the real library (dlopen) on rendered
// rounds that three virtual cameras replay at 1280x720 and 30 fps, polled every 5 ms as the
// application does.
//
//   runtime_bench [--seed N] [--watch S] [--memory S]
//     The decode floor (a plain decode loop of the three clips at 30 fps, with the camera
//     readers' JPEG decoder), the same loops paced at 30 fps, the CPU of the runtime watching
//     the empty board and its ratio to both; per dart the decision time inside the runtime
//     ("runtime_timing") beside the same decision made by an isolated session on the same
//     decoded frames, and the landing-to-DETECTION time. --memory S then runs the runtime on the
//     same clips for S seconds in a process of its own (the library and the runtime, none of this
//     program's rendering and decoding) and prints its resident memory after the first minute and
//     at the end.
//
//   runtime_bench --load [--rounds K] [--seed N]
//     K rounds (seeds N..N+K-1) in real time, first on the idle machine, then with a busy
//     process per core at normal priority, twice: started in this program's session (the
//     scheduler shares the machine thread by thread, as Windows does at one priority), then each
//     in a session of its own (Linux's autogroups share it session by session first, so all the
//     runtime's threads together get one busy process's share): darts scored right, wrong, missed
//     and late (more than a second after landing), detections of no rendered dart, and the
//     landing-to-DETECTION times. For a missed dart (in either mode) it prints the runtime's
//     motion steps around its landing. Exits with 1 when any dart of any phase was missed, scored
//     wrong or detected where none was thrown.
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <opencv2/videoio.hpp>
#include <thread>
#include <vector>

#include "boardsim/boardsim.h"
#include "decode_floor.h"
#include "native_loader/native_loader.h"

extern char** environ;

namespace fs = std::filesystem;
namespace sim = orv::boardsim;
using nlohmann::json;

namespace {

constexpr int kFps = 30;
constexpr double kLateSeconds = 1.0;
// A dart detected later than the latency target after its landing has its motion steps printed
// (by the runtime benchmark; the load benchmark prints them for missed darts only).
constexpr double kLateTraceMs = 150.0;

using orv::bench::process_cpu_seconds;

// CPU seconds of this process's threads whose name starts with `prefix`.
double threads_cpu_seconds(const std::string& prefix) {
  double total = 0.0;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) != 0) continue;
    const std::optional<long> ticks = orv::bench::stat_ticks(entry.path() / "stat");
    if (!ticks) continue;
    total += static_cast<double>(*ticks) / tick;
  }
  return total;
}

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A rendered round written as three clips, with the runtime's start configuration.
struct Round {
  fs::path folder;
  sim::Sequence sequence;
  json config;
};

Round render_round(const fs::path& root, unsigned seed, int lead_in_frames) {
  Round round;
  round.folder = root / fmt::format("round-{}", seed);
  fs::create_directories(round.folder);
  sim::SequenceOptions options;
  options.lead_in_frames = lead_in_frames;
  round.sequence = sim::make_sequence(sim::SequenceKind::Round, seed, options);
  sim::WriteOptions write;
  write.fps = kFps;
  const std::string error = sim::write_sequence(round.folder.string(), round.sequence, write);
  if (!error.empty()) throw std::runtime_error(error);
  round.config = sim::start_config(round.folder.string(), round.sequence, kFps);
  return round;
}

// The same JPEG decode loops at the cameras' pace: one thread per clip reads frame k at
// t0 + k/30 s (sleeping in between) for `seconds`, rewinding at the clip's end. It shows what
// reading at 30 fps costs beyond the flat-out loop before the runtime does anything with a frame.
double paced_decode(const Round& round, double seconds) {
  const auto origin = std::chrono::steady_clock::now();
  const auto end = origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  const double start = process_cpu_seconds();
  std::vector<std::thread> readers;
  for (const json& clip : round.config["devices"]) {
    readers.emplace_back([&origin, &end, file = clip.get<std::string>()] {
      orv::bench::JpegClip jpeg(file);
      cv::Mat frame;
      for (long k = 0;; ++k) {
        const auto due = origin + std::chrono::microseconds(k * 1000000 / kFps);
        if (due >= end) break;
        std::this_thread::sleep_until(due);
        if (!jpeg.read(frame)) {
          jpeg.rewind();
          jpeg.read(frame);
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  return (process_cpu_seconds() - start) / seconds;
}

// The same round through an isolated session, as the runtime drives it, on the clips' decoded
// frames: the time of each dart's classic_detect call, in landing order.
std::vector<double> isolated_decisions(orv::tools::NativeLibrary& lib, const Round& round) {
  std::vector<orv::bench::JpegClip> clips;
  for (const json& clip : round.config["devices"]) clips.emplace_back(clip.get<std::string>());
  void* session = lib.create();
  const auto call = [&](json command, const std::vector<cv::Mat>& images) {
    json descriptors = json::array();
    for (const cv::Mat& m : images) {
      descriptors.push_back({{"pointer", reinterpret_cast<std::uintptr_t>(m.data)},
                             {"width", m.cols},
                             {"height", m.rows},
                             {"length", m.total() * m.elemSize()}});
    }
    command["images"] = descriptors;
    return json::parse(lib.call(session, command.dump().c_str()));
  };
  std::vector<double> decisions;
  std::vector<cv::Mat> full(3), reduced(3);
  bool after_pending = false;
  for (int f = 0;; ++f) {
    bool all = true;
    for (std::size_t c = 0; c < 3; ++c) {
      all = all && clips[c].read(full[c]);
      if (all) cv::resize(full[c], reduced[c], cv::Size(full[c].cols / 4, full[c].rows / 4), 0, 0, cv::INTER_LINEAR);
    }
    if (!all) break;
    if (f == 0) {
      call({{"command", "arm"}, {"calibrations", round.config["calibrations"]}}, full);
      call({{"command", "classic_start"}, {"fps", kFps}}, full);
      continue;
    }
    const double t = 100.0 + f / static_cast<double>(kFps);
    const json times = {t, t, t};
    if (after_pending) call({{"command", "classic_after"}}, full);
    after_pending = false;
    const json motion = call({{"command", "classic_motion"}, {"times", times}, {"fps", kFps}}, reduced);
    if (motion.value("class", "") == "STABLE") call({{"command", "classic_stable"}}, full);
    if (motion.value("emit", false)) {
      const auto start = std::chrono::steady_clock::now();
      const json decided =
          call({{"command", "classic_detect"}, {"times", times}, {"classic_event", motion.value("class", "")}}, full);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (decided.value("status", "") == "DART_CANDIDATE") decisions.push_back(ms);
      after_pending = motion.value("class", "") == "DART" && decided.value("status", "") == "DART_CANDIDATE";
    }
  }
  lib.destroy(session);
  return decisions;
}

struct DartOutcome {
  int id = 0;
  bool scored = false;
  bool right = false;
  double landing_to_detection_ms = -1.0;
  double core_call_ms = 0.0;
  std::string field;  // as scored
};

struct RuntimeRun {
  std::vector<DartOutcome> darts;
  double watched_s = 0.0;
  double watch_cores = 0.0;
  double reader_cores = 0.0;  // the three camera readers' share of it
  int extra = 0;              // detections of no rendered dart
  std::vector<std::pair<double, double>> resident;  // (seconds since start, MiB)
  std::vector<std::string> missed_traces;          // what the runtime saw of each missed or late dart
};

// The motion steps from 0.2 s before a missed (or late: `detected_ms` after its landing) dart's
// landing to 1.5 s after it, one line each: time after the landing, the class as acted on and as
// classified, the block reason and, per camera, board pixels with D(art), H(and), S(table) flags.
std::string missed_dart_trace(const json& dump, std::size_t dart, double lands, double detected_ms = -1.0) {
  std::string out = detected_ms < 0.0 ? fmt::format("  dart {} missed; motion steps around its landing:\n", dart)
                                      : fmt::format("  dart {} detected {:.0f} ms after its landing; motion steps:\n",
                                                    dart, detected_ms);
  out += "    stability limit per camera (board pixels, from the measured noise):";
  for (const json& cam : dump.value("dynamicConfig", json::array())) {
    const json noise = cam.value("noise", json::object());
    out += fmt::format(" {} (jitter {} over {})", cam.value("motionMinBoardPixels", 0), noise.value("jitter", 0),
                       noise.value("samples", 0));
  }
  out += "\n";
  for (const json& step : dump.value("motionState", json::array())) {
    const double t = step.value("t", 0.0) - lands;
    if (t < -0.2 || t > 1.5) continue;
    std::string cameras;
    for (const json& cam : step.value("camStates", json::array())) {
      cameras += fmt::format(" {}{}{}{}", cam.value("boardPixels", 0), cam.value("isDart", false) ? "D" : "",
                             cam.value("isHand", false) ? "H" : "", cam.value("isStable", false) ? "S" : "");
    }
    const auto text = [&](const char* key) {
      const json v = step.value(key, json(""));
      return v.is_string() ? v.get<std::string>() : v.dump();
    };
    out += fmt::format("    {:+5.0f} ms {}/{} {} {} |{}\n", t * 1000.0, text("class"), text("classified_class"),
                       text("status"), text("block_reason"), cameras);
  }
  return out;
}

// Starts the runtime on the round's clips and polls it every 5 ms for `seconds` (the clip's
// length when 0). The landing of dart d is the camera-clock time of its clip frame: the virtual
// cameras' clock origin is read from camera 1's health (its newest frame is frame
// latest_frame_number - 1 + paced_frames on that clock).
// With `trace_late`, darts detected later than kLateTraceMs get their motion steps traced too.
RuntimeRun run_runtime(orv::tools::NativeLibrary& lib, const Round& round, double watch_s, double seconds,
                       bool trace_late) {
  RuntimeRun run;
  run.darts.resize(round.sequence.darts.size());
  void* runtime = lib.runtime_create();
  const auto call = [&](const json& command) { return json::parse(lib.runtime_call(runtime, command.dump().c_str())); };
  const json started = call({{"command", "start"}, {"config", round.config}});
  if (started.contains("error")) throw std::runtime_error(started.dump());
  const double period = 1.0 / kFps;
  const double clip_s = static_cast<double>(round.sequence.frames.size()) * period;
  if (seconds <= 0.0) seconds = clip_s - 0.2;

  const auto begin = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
  double origin = -1.0, watch_start = -1.0, watch_cpu = 0.0, reader_cpu = 0.0, next_sample = 10.0;
  bool first_dart_seen = false;
  while (elapsed() < seconds) {
    const json reply = call({{"command", "poll"}});
    const double now = lib.monotonic_seconds();
    const std::string status = reply.value("status", "");
    if (origin < 0.0 && status != "STARTING" && status != "STALE_OR_UNSYNCED") {
      const json health = json::parse(lib.health(0));
      const double latest = health.value("latest_frame_time_seconds", -1.0);
      const int number = health.value("latest_frame_number", 0);
      if (latest > 0.0 && number > 0) origin = latest - (number - 1 + health.value("paced_frames", 0)) * period;
    }
    if (watch_start < 0.0 && origin >= 0.0 && elapsed() > 1.0) {
      watch_start = elapsed();
      watch_cpu = process_cpu_seconds();
      reader_cpu = threads_cpu_seconds("orv-kamera-");
    }
    if (watch_start >= 0.0 && run.watched_s == 0.0 && (elapsed() - watch_start >= watch_s || first_dart_seen)) {
      run.watched_s = elapsed() - watch_start;
      run.watch_cores = (process_cpu_seconds() - watch_cpu) / run.watched_s;
      run.reader_cores = (threads_cpu_seconds("orv-kamera-") - reader_cpu) / run.watched_s;
    }
    if (elapsed() >= next_sample) {
      run.resident.emplace_back(elapsed(), resident_mib());
      next_sample += 10.0;
    }
    if (status == "DETECTION" && reply["result"].value("status", "") == "DART_CANDIDATE") {
      const json& result = reply["result"];
      const std::string field = result["entry"]["field"].value("nominal_field", "");
      // The landing of dart d on the camera clock, in the clip's current loop (before the
      // clock's origin: not landed yet).
      const auto landed_at = [&](std::size_t d) {
        const double lands = round.sequence.darts[d].lands * period;
        return origin + std::floor((now - origin - lands) / clip_s) * clip_s + lands;
      };
      // The detection belongs to the landed, unscored dart whose field it names, else to the
      // latest landed one (scored wrong); a missed dart does not shift the ones after it.
      // Without the cameras' clock yet, to the dart the entry numbers.
      std::optional<std::size_t> match;
      if (origin >= 0.0) {
        for (std::size_t d = 0; d < run.darts.size(); ++d) {
          if (run.darts[d].scored || landed_at(d) < origin) continue;
          if (round.sequence.darts[d].field == field) {
            match = d;
            break;
          }
          if (!match || landed_at(d) > landed_at(*match)) match = d;
        }
      } else {
        const int id = result["entry"].value("id", 0);
        if (id >= 1 && id <= static_cast<int>(run.darts.size()) && !run.darts[static_cast<std::size_t>(id - 1)].scored) {
          match = static_cast<std::size_t>(id - 1);
        }
      }
      if (!match) {
        ++run.extra;
      } else {
        DartOutcome& dart = run.darts[*match];
        dart.id = static_cast<int>(*match) + 1;
        dart.scored = true;
        dart.right = field == round.sequence.darts[*match].field;
        dart.field = field;
        dart.core_call_ms = result["runtime_timing"].value("core_call_ms", 0.0);
        if (origin >= 0.0) dart.landing_to_detection_ms = (now - landed_at(*match)) * 1000.0;
      }
      first_dart_seen = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.resident.emplace_back(elapsed(), resident_mib());
  if (origin >= 0.0) {
    for (std::size_t d = 0; d < run.darts.size(); ++d) {
      const DartOutcome& dart = run.darts[d];
      const double lands = origin + round.sequence.darts[d].lands * period;
      if (dart.scored && (!trace_late || dart.landing_to_detection_ms <= kLateTraceMs)) continue;
      if (lands > lib.monotonic_seconds()) continue;  // beyond the watched time
      run.missed_traces.push_back(missed_dart_trace(call({{"command", "motion_dump"}}), d + 1, lands,
                                                    dart.scored ? dart.landing_to_detection_ms : -1.0));
    }
  }
  call({{"command", "stop"}});
  lib.runtime_destroy(runtime);
  return run;
}

// The runtime on the round's clips in this process alone (started again with --memory-child):
// polls every 5 ms for `seconds` and prints the resident memory every 10 s as "<seconds> <MiB>".
int memory_child(const fs::path& config_file, double seconds) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  std::ifstream in(config_file);
  const json config = json::parse(in);
  void* runtime = lib.runtime_create();
  const auto call = [&](const json& command) { return json::parse(lib.runtime_call(runtime, command.dump().c_str())); };
  const json started = call({{"command", "start"}, {"config", config}});
  if (started.contains("error")) {
    fmt::print(stderr, "{}\n", started.dump());
    return 1;
  }
  const auto begin = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
  double next_sample = 10.0;
  while (elapsed() < seconds) {
    call({{"command", "poll"}});
    if (elapsed() >= next_sample) {
      fmt::print("{:.1f} {:.1f}\n", elapsed(), resident_mib());
      std::fflush(stdout);
      next_sample += 10.0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fmt::print("{:.1f} {:.1f}\n", elapsed(), resident_mib());
  call({{"command", "stop"}});
  lib.runtime_destroy(runtime);
  return 0;
}

// Runs memory_child in a process of its own; the (seconds, MiB) samples it printed.
std::vector<std::pair<double, double>> resident_in_own_process(const char* self, const Round& round, double seconds) {
  const fs::path config_file = round.folder / "config.json";
  std::ofstream(config_file) << round.config.dump();
  std::vector<std::pair<double, double>> samples;
  int out[2];
  if (::pipe(out) != 0) return samples;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string seconds_text = fmt::format("{}", seconds), config_text = config_file.string();
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--memory-child"), const_cast<char*>(seconds_text.c_str()),
                  const_cast<char*>(config_text.c_str()), nullptr};
  pid_t pid = 0;
  const bool spawned = ::posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned) {
    std::FILE* lines = ::fdopen(out[0], "r");
    double t = 0.0, mib = 0.0;
    while (lines != nullptr && std::fscanf(lines, "%lf %lf", &t, &mib) == 2) samples.emplace_back(t, mib);
    if (lines != nullptr) std::fclose(lines);
    ::waitpid(pid, nullptr, 0);
  } else {
    ::close(out[0]);
  }
  return samples;
}

// The cores this process may run on (its affinity, as `taskset` sets it).
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// A busy process per usable core at normal priority: this program started again with --burn,
// in a session of its own, as another program on the station would run (the scheduler shares
// the machine between sessions first).
class LoadGenerator {
 public:
  LoadGenerator(const char* self, bool own_sessions) {
    const unsigned cores = usable_cores();
    for (unsigned i = 0; i < cores; ++i) {
      pid_t pid = 0;
      char* argv[] = {const_cast<char*>(self), const_cast<char*>("--burn"), nullptr};
      posix_spawnattr_t attributes;
      ::posix_spawnattr_init(&attributes);
      if (own_sessions) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
      if (::posix_spawn(&pid, self, nullptr, &attributes, argv, environ) == 0) pids_.push_back(pid);
      ::posix_spawnattr_destroy(&attributes);
    }
  }
  ~LoadGenerator() {
    for (pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

[[noreturn]] void burn() {
  volatile double x = 1.0;
  for (;;) x = std::sqrt(x + 1.0);
}

struct Outcomes {
  std::vector<DartOutcome> darts;
  std::vector<std::string> rendered;  // each dart's field as rendered
  int extra = 0;                      // detections of no rendered dart
  std::vector<std::string> missed_traces;
};

// Prints the outcomes; true when every dart was scored right and nothing else was detected.
bool print_outcomes(const std::string& label, const Outcomes& all) {
  int right = 0, wrong = 0, late = 0;
  std::vector<double> latency;
  std::string wrongs;
  for (std::size_t i = 0; i < all.darts.size(); ++i) {
    const DartOutcome& d = all.darts[i];
    if (!d.scored) continue;
    (d.right ? right : wrong) += 1;
    if (!d.right) wrongs += fmt::format(" {} as {};", all.rendered[i], d.field);
    if (d.landing_to_detection_ms > kLateSeconds * 1000.0) ++late;
    if (d.landing_to_detection_ms >= 0.0) latency.push_back(d.landing_to_detection_ms);
  }
  const int missed = static_cast<int>(all.darts.size()) - right - wrong;
  fmt::print("{}: {} right, {} wrong, {} missed, {} extra, {} late (over {:.0f} s); landing to DETECTION median {:.0f} ms, max {:.0f} ms\n",
             label, right, wrong, missed, all.extra, late, kLateSeconds, median(latency),
             latency.empty() ? 0.0 : *std::max_element(latency.begin(), latency.end()));
  std::string each;
  for (const DartOutcome& d : all.darts) each += d.landing_to_detection_ms >= 0.0 ? fmt::format(" {:.0f}", d.landing_to_detection_ms) : " -";
  fmt::print("  landing to DETECTION per dart (ms):{}\n", each);
  if (!wrongs.empty()) fmt::print("  scored wrong (rendered as scored):{}\n", wrongs);
  for (const std::string& trace : all.missed_traces) fmt::print("{}", trace);
  return right == static_cast<int>(all.darts.size()) && all.extra == 0;
}

int load_benchmark(orv::tools::NativeLibrary& lib, const fs::path& root, unsigned seed, int rounds, const char* self) {
  std::vector<Round> all;
  for (int r = 0; r < rounds; ++r) all.push_back(render_round(root, seed + static_cast<unsigned>(r), 100));
  std::size_t expected = 0;
  for (const Round& r : all) expected += r.sequence.darts.size();
  fmt::print("{} rounds (seeds {}..{}), {} darts, three cameras 1280x720 at 30 fps, {} cores\n", rounds, seed,
             seed + static_cast<unsigned>(rounds) - 1, expected, usable_cores());
  const auto run_all = [&] {
    Outcomes outcomes;
    for (const Round& r : all) {
      const RuntimeRun run = run_runtime(lib, r, 1.0, 0.0, false);
      outcomes.darts.insert(outcomes.darts.end(), run.darts.begin(), run.darts.end());
      for (const sim::DartTruth& truth : r.sequence.darts) outcomes.rendered.push_back(truth.field);
      outcomes.extra += run.extra;
      outcomes.missed_traces.insert(outcomes.missed_traces.end(), run.missed_traces.begin(), run.missed_traces.end());
    }
    return outcomes;
  };
  const auto latencies = [](const Outcomes& outcomes) {
    std::vector<double> out;
    for (const DartOutcome& d : outcomes.darts) if (d.landing_to_detection_ms >= 0.0) out.push_back(d.landing_to_detection_ms);
    return out;
  };
  const Outcomes idle = run_all();
  bool all_right = print_outcomes("idle", idle);
  for (const bool own_sessions : {false, true}) {
    Outcomes loaded;
    std::size_t busy = 0;
    {
      LoadGenerator load(self, own_sessions);
      busy = load.size();
      loaded = run_all();
    }
    all_right = print_outcomes(fmt::format("load ({} busy processes, {})", busy,
                                           own_sessions ? "each in a session of its own" : "in this session"),
                               loaded) &&
                all_right;
    const std::vector<double> a = latencies(idle), b = latencies(loaded);
    if (!a.empty() && !b.empty()) {
      fmt::print("  latency under load / idle (medians): {:.2f} (target at most 2)\n", median(b) / median(a));
    }
  }
  if (!all_right) fmt::print("FAILED: a dart was missed, scored wrong or invented\n");
  return all_right ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seed = 2;
  double watch = 6.0, memory = 0.0;
  int rounds = 3;
  bool load = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--burn") burn();
    if (option == "--memory-child" && i + 2 < argc) return memory_child(argv[i + 2], std::atof(argv[i + 1]));
    if (option == "--load") {
      load = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (option == "--seed") seed = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (option == "--watch") watch = std::atof(argv[++i]);
    else if (option == "--memory") memory = std::atof(argv[++i]);
    else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
  }
  const fs::path root = fs::temp_directory_path() / fmt::format("orv-runtime-bench-{}", ::getpid());
  try {
    orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
    if (load) {
      const int result = load_benchmark(lib, root, seed, rounds, argv[0]);
      fs::remove_all(root);
      return result;
    }
    // The clip starts with `watch` seconds of empty board (and three more for the cameras'
    // start); with --memory the runtime runs on while the round repeats.
    const Round round = render_round(root, seed, static_cast<int>((watch + 3.0) * kFps));
    std::vector<std::string> clips;
    for (const json& clip : round.config["devices"]) clips.push_back(clip.get<std::string>());
    const orv::bench::DecodeFloor floors = orv::bench::decode_floor(clips, kFps);
    const double floor = floors.jpeg;
    const double paced = paced_decode(round, std::max(watch, 3.0));
    isolated_decisions(lib, round);  // once to warm the process (first use of the library)
    const std::vector<double> isolated = isolated_decisions(lib, round);
    RuntimeRun run = run_runtime(lib, round, watch, 0.0, true);
    if (memory > 0.0) run.resident = resident_in_own_process(argv[0], round, memory);
    fs::remove_all(root);

    fmt::print("three cameras 1280x720 at 30 fps, {} cores\n", std::thread::hardware_concurrency());
    fmt::print("decode floor: {:.1f} % of one core (a plain decode loop of the three clips at 30 fps, each frame as a "
               "JPEG picture as the camera readers decode it; OpenCV's video decoder: {:.1f} %)\n",
               100.0 * floor, 100.0 * floors.video);
    fmt::print("paced decode: {:.1f} % of one core ({:.2f} x the floor: the same loops reading at 30 fps)\n", 100.0 * paced,
               paced / floor);
    if (run.watched_s > 0.0) {
      fmt::print("empty board: {:.1f} % of one core over {:.1f} s ({:.1f} % in the camera readers); {:.2f} x the "
                 "decode floor (target at most 0.5), {:.2f} x the paced decode\n",
                 100.0 * run.watch_cores, run.watched_s, 100.0 * run.reader_cores, run.watch_cores / floor,
                 run.watch_cores / paced);
    }
    double worst = 0.0;
    for (std::size_t d = 0; d < run.darts.size(); ++d) {
      const DartOutcome& dart = run.darts[d];
      if (!dart.scored) {
        fmt::print("dart {}: not scored\n", d + 1);
        continue;
      }
      if (d >= isolated.size()) {
        fmt::print("dart {}: {}, decision {:.1f} ms in the runtime, none alone; landing to DETECTION {:.0f} ms\n", d + 1,
                   dart.right ? "right" : "WRONG", dart.core_call_ms, dart.landing_to_detection_ms);
        continue;
      }
      const double alone = isolated[d];
      const double ratio = alone > 0.0 ? dart.core_call_ms / alone : 0.0;
      worst = std::max(worst, ratio);
      fmt::print("dart {}: {}, decision {:.1f} ms in the runtime, {:.1f} ms alone ({:.2f} x); landing to DETECTION {:.0f} ms\n",
                 d + 1, dart.right ? "right" : "WRONG", dart.core_call_ms, alone, ratio, dart.landing_to_detection_ms);
    }
    for (const std::string& trace : run.missed_traces) fmt::print("{}", trace);
    fmt::print("decision in the runtime / alone, worst dart: {:.2f} x (target at most 2)\n", worst);
    std::vector<double> latencies;
    for (const DartOutcome& dart : run.darts) {
      if (dart.scored && dart.landing_to_detection_ms >= 0.0) latencies.push_back(dart.landing_to_detection_ms);
    }
    if (!latencies.empty()) {
      std::sort(latencies.begin(), latencies.end());
      const std::size_t at = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(latencies.size()))) - 1;
      fmt::print("landing to DETECTION, first dart included: p95 {:.0f} ms over {} darts (target at most 150)\n",
                 latencies[std::min(at, latencies.size() - 1)], latencies.size());
    }
    if (memory > 0.0 && run.resident.size() >= 2) {
      double at_minute = run.resident.front().second;
      for (const auto& [t, mib] : run.resident) {
        if (t <= 60.0) at_minute = mib;
      }
      fmt::print("resident memory of the runtime in a process of its own: {:.0f} MiB after the first minute, {:.0f} "
                 "MiB after {:.0f} s (target below 300, flat)\n",
                 at_minute, run.resident.back().second, run.resident.back().first);
      std::string samples;
      for (const auto& [t, mib] : run.resident) samples += fmt::format("{}{:.0f} s {:.0f}", samples.empty() ? "" : ", ", t, mib);
      fmt::print("resident memory every 10 s (MiB): {}\n", samples);
    }
  } catch (const std::exception& e) {
    fs::remove_all(root);
    fmt::print(stderr, "Error: {}\n", e.what());
    return 1;
  }
  return 0;
}
