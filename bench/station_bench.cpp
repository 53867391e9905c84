// The whole station's cost: the real program (its window, UI worker, service and the library) on
// three virtual cameras and the cloud double, as tools/station_road's window road runs it, on an
// X display (scripts/bench-station starts a virtual one). Two runs of the program:
//
// 1. an empty board (the round's empty lead-in frames, looped): after the board has run for a
//    settling time, the CPU of the whole process and of each thread group while the window shows
//    the play page for S seconds, then while the window is minimized for S seconds;
// 2. the rendered round, looped by the virtual cameras (a round about every 11 s), for M minutes:
//    the CPU of each round (from one finished takeout to the next) and the resident memory every
//    10 s; besides, every second (its first and last 100 s after the first minute, and the range
//    of each five minutes; after 20 minutes every five minutes' median within 2 % of the first's).
//
// Before them it prints the decode floor of the round's clips (a plain JPEG decode loop of the
// three clips at 30 fps, as the camera readers decode them; the median of five passes), and
// again after the empty board: the empty board's ratio is taken against the mean of the two.
//
// Its checks: the empty board with the window shown at most 0.5x the decode floor; the memory
// after the first minute growing by at most 5 % (ten samples against ten) and always below
// 400 MiB; after 20 minutes no five minutes' median more than 2 % above the first such window's.
// Memory that falls is no failure. The summary at the end names each check that failed with its
// figures, and the exit status is 1 when one did.
//
//   station_bench [--watch S] [--minutes M] [--settle S] [--seed N] [--dir FOLDER]
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decode_floor.h"
#include "station_road.h"

namespace {

namespace fs = std::filesystem;
namespace road = orv::station_road;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFps = 30;
constexpr auto kMemoryPeriod = 10s;
// The library hands free memory back about every 10 s, so samples 10 s apart can catch the same
// point of that cycle for minutes on end; samples every second show the whole cycle.
constexpr auto kFineMemoryPeriod = 1s;
constexpr double kFineWindowSeconds = 300.0;
// From here on a long run's memory must hold still.
constexpr double kSettledSeconds = 1200.0;
// The targets.
constexpr double kEmptyBoardTarget = 0.5;  // the shown empty board's CPU against the decode floor
constexpr double kGrowthTarget = 5.0;      // % from the first ten samples to the last ten
constexpr double kPeakTarget = 400.0;      // MiB
constexpr double kSettledGrowthTarget = 2.0;  // % of a settled five minutes' median above the first's

// The thread groups, by the names the program's threads give themselves.
constexpr std::array<const char*, 7> kGroups = {"window", "UI worker", "service", "recognition", "readers", "cloud",
                                                "other"};

std::size_t group_of(const std::string& name) {
  const auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
  // The GUI thread renders the scene (the software scene graph) beside Qt's own threads.
  if (starts("orv-oberflaeche") || starts("Q") || starts("qt")) return 0;
  if (starts("orv-ui-arbeit")) return 1;
  if (starts("orv-dienst") || starts("orv-transport")) return 2;
  if (starts("orv-kamera-")) return 4;
  if (starts("orv-erkennung") || starts("orv-dartsuche") || starts("orv-rundenber") || starts("orv-kamerastart") ||
      starts("orv-autodump") || starts("orv-fehlerprot")) {
    return 3;
  }
  if (starts("orv-cloud") || starts("orv-internetbil") || starts("orv-webrtc") || starts("orv-korrektur")) return 5;
  return 6;
}

// CPU ticks of a process: in all, and per thread (name, ticks).
struct CpuSample {
  Clock::time_point at;
  long process = 0;
  std::map<int, std::pair<std::string, long>> threads;
};

CpuSample cpu_sample(int pid) {
  CpuSample sample;
  sample.at = Clock::now();
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  sample.process = orv::bench::stat_ticks(proc / "stat").value_or(0);
  std::error_code ec;
  for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (std::optional<long> ticks = orv::bench::stat_ticks(it->path() / "stat")) {
      sample.threads[std::atoi(it->path().filename().c_str())] = {name, *ticks};
    }
  }
  return sample;
}

// Cores used between two samples: the whole process and each group.
struct CpuUse {
  double seconds = 0.0;
  double process = 0.0;
  std::array<double, kGroups.size()> groups{};
  std::map<std::string, double> others;  // the threads of "other" by name
};

CpuUse cpu_use(const CpuSample& from, const CpuSample& to) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  CpuUse use;
  use.seconds = std::chrono::duration<double>(to.at - from.at).count();
  if (use.seconds <= 0.0) return use;
  use.process = static_cast<double>(to.process - from.process) / tick / use.seconds;
  for (const auto& [tid, thread] : to.threads) {
    const auto before = from.threads.find(tid);
    const long ticks = thread.second - (before == from.threads.end() ? 0 : before->second.second);
    const std::size_t group = group_of(thread.first);
    use.groups[group] += static_cast<double>(ticks) / tick / use.seconds;
    if (group == kGroups.size() - 1 && ticks > 0) use.others[thread.first] += static_cast<double>(ticks) / tick / use.seconds;
  }
  return use;
}

std::string use_text(const CpuUse& use) {
  std::string text = fmt::format("{:5.1f} % of one core", 100.0 * use.process);
  for (std::size_t g = 0; g < kGroups.size(); ++g) text += fmt::format(" · {} {:.1f}", kGroups[g], 100.0 * use.groups[g]);
  if (!use.others.empty()) {
    text += " (";
    bool first = true;
    for (const auto& [name, cores] : use.others) {
      text += fmt::format("{}{} {:.1f}", first ? "" : ", ", name, 100.0 * cores);
      first = false;
    }
    text += ")";
  }
  return text;
}

// Resident memory of a process in MiB: in all, anonymous, file-backed.
struct Resident {
  double total = 0.0, anon = 0.0, file = 0.0;
};
Resident resident(int pid) {
  Resident r;
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  std::string key;
  long kib = 0;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    in >> key >> kib;
    if (key == "VmRSS:") r.total = static_cast<double>(kib) / 1024.0;
    if (key == "RssAnon:") r.anon = static_cast<double>(kib) / 1024.0;
    if (key == "RssFile:") r.file = static_cast<double>(kib) / 1024.0;
  }
  return r;
}

bool has_thread(const CpuSample& sample, const char* prefix) {
  return std::any_of(sample.threads.begin(), sample.threads.end(),
                     [&](const auto& t) { return t.second.first.rfind(prefix, 0) == 0; });
}

// The program's visible window on the display (xdotool finds it by the process id Qt sets).
std::string visible_window(int pid) {
  std::string command = fmt::format("xdotool search --onlyvisible --pid {} 2>/dev/null", pid);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[64] = {};
  std::string id;
  if (std::fgets(line, sizeof line, pipe) != nullptr) id = line;
  ::pclose(pipe);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// Minimizes the window as its minimize button does (through the window manager); without one,
// unmaps it. True once no window of the process is visible.
bool hide_window(int pid) {
  const std::string id = visible_window(pid);
  if (id.empty()) return false;
  (void)std::system(fmt::format("xdotool windowminimize {} 2>/dev/null", id).c_str());
  for (int i = 0; i < 20 && !visible_window(pid).empty(); ++i) std::this_thread::sleep_for(100ms);
  if (!visible_window(pid).empty()) (void)std::system(fmt::format("xdotool windowunmap {} 2>/dev/null", id).c_str());
  std::this_thread::sleep_for(200ms);
  return visible_window(pid).empty();
}

// The checks that failed: each by name with the line that shows its figures.
struct Failures {
  std::vector<std::pair<std::string, std::string>> list;
  void add(std::string name, std::string line) { list.emplace_back(std::move(name), std::move(line)); }
};

struct Settings {
  double watch_s = 60.0;
  double settle_s = 20.0;
  double minutes = 3.0;
  unsigned seed = 1;
  fs::path dir = fs::temp_directory_path();
};

fs::path make_folder(const fs::path& dir, const char* stem) {
  std::string pattern = (dir / fmt::format("{}-XXXXXX", stem)).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fmt::print(stderr, "station_bench: cannot create a folder in {}: {}\n", dir.string(), std::strerror(errno));
    return {};
  }
  return pattern;
}

road::Options window_options(const Settings& settings, const fs::path& folder) {
  road::Options options;
  options.seed = settings.seed;
  options.fps = kFps;
  options.folder = folder;
  options.program = ORV_PROGRAM_PATH;
  options.window = true;
  options.shown = true;
  options.until_closed = true;
  return options;
}

// Run 1: the empty board, shown and then hidden.
// `floor_after` measures the decode floor again once the program has ended; the ratio is taken
// against the mean of that and `floor_before`, as the machine's speed drifts over minutes.
void empty_board_run(const Settings& settings, double floor_before, const std::function<double()>& floor_after,
                     Failures& failures) {
  const fs::path folder = make_folder(settings.dir, "orv-station-bench-empty");
  if (folder.empty()) {
    failures.add("empty board", "no folder for the run in " + settings.dir.string());
    return;
  }
  road::Options options = window_options(settings, folder);
  options.lead_in_frames = 5 * kFps;
  options.edit_sequence = [](orv::boardsim::Sequence& sequence) {
    // The empty lead-in alone: the clips loop an empty board.
    std::size_t empty = sequence.frames.size();
    for (const auto& dart : sequence.darts) empty = std::min(empty, static_cast<std::size_t>(std::max(0, dart.lands - kFps)));
    sequence.frames.resize(empty);
    sequence.darts.clear();
    sequence.events.clear();
  };
  enum class Phase { Starting, Settling, Shown, Hiding, Hidden, Done } phase = Phase::Starting;
  Clock::time_point phase_start = Clock::now();
  CpuSample from;
  std::optional<CpuUse> shown, hidden;
  std::vector<std::pair<double, Resident>> memory;
  Clock::time_point next_memory = Clock::now();
  const auto begun = Clock::now();
  bool hide_failed = false;
  options.watch = [&](int pid, const std::vector<road::Delivery>&) {
    std::this_thread::sleep_for(50ms);
    const auto now = Clock::now();
    if (now >= next_memory) {
      memory.emplace_back(std::chrono::duration<double>(now - begun).count(), resident(pid));
      next_memory = now + kMemoryPeriod;
    }
    const double in_phase = std::chrono::duration<double>(now - phase_start).count();
    switch (phase) {
      case Phase::Starting:
        if (has_thread(cpu_sample(pid), "orv-kamera-")) {
          fmt::print("the board runs ({:.1f} s after the start); settling for {:.0f} s\n",
                     std::chrono::duration<double>(now - begun).count(), settings.settle_s);
          std::fflush(stdout);
          phase = Phase::Settling;
          phase_start = now;
        } else if (in_phase > 180.0) {
          fmt::print(stderr, "station_bench: the board did not start within 180 s\n");
          return false;
        }
        return true;
      case Phase::Settling:
        if (in_phase >= settings.settle_s) {
          from = cpu_sample(pid);
          phase = Phase::Shown;
          phase_start = now;
        }
        return true;
      case Phase::Shown:
        if (in_phase >= settings.watch_s) {
          shown = cpu_use(from, cpu_sample(pid));
          fmt::print("empty board, window shown ({:.0f} s): {}\n", shown->seconds, use_text(*shown));
          std::fflush(stdout);
          if (!hide_window(pid)) {
            hide_failed = true;
            fmt::print("the window could not be hidden (no window on the display?)\n");
            return false;
          }
          phase = Phase::Hiding;
          phase_start = now;
        }
        return true;
      case Phase::Hiding:
        if (in_phase >= 5.0) {
          from = cpu_sample(pid);
          phase = Phase::Hidden;
          phase_start = now;
        }
        return true;
      case Phase::Hidden:
        if (in_phase >= settings.watch_s) {
          hidden = cpu_use(from, cpu_sample(pid));
          fmt::print("empty board, window minimized ({:.0f} s): {}\n", hidden->seconds, use_text(*hidden));
          std::fflush(stdout);
          phase = Phase::Done;
          return false;
        }
        return true;
      case Phase::Done:
        return false;
    }
    return false;
  };
  auto outcome = road::run(options, [](const std::string&) {});
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!outcome.ok()) {
    fmt::print(stderr, "station_bench: empty board: {}\n", outcome.error().full());
    failures.add("empty board", outcome.error().full());
    return;
  }
  if (!memory.empty()) {
    fmt::print("resident memory on the empty board: {:.0f} MiB after {:.0f} s, {:.0f} MiB at the end\n",
               memory.size() > 6 ? memory[6].second.total : memory.front().second.total,
               memory.size() > 6 ? memory[6].first : memory.front().first, memory.back().second.total);
  }
  if (shown && hidden) {
    fmt::print("the window's cost on the unchanging play page: {:.1f} % of one core (shown − minimized)\n",
               100.0 * (shown->process - hidden->process));
  }
  if (shown) {
    const double after = floor_after();
    const double floor = (floor_before + after) / 2.0;
    fmt::print("decode floor after the empty board: {:.1f} % of one core\n", 100.0 * after);
    if (floor > 0.0) {
      const double ratio = shown->process / floor;
      const std::string line = fmt::format(
          "empty board, window shown: the whole process {:.2f} x the decode floor ({:.1f} % of {:.1f} %, the mean "
          "of before and after; target at most 0.5)",
          ratio, 100.0 * shown->process, 100.0 * floor);
      fmt::print("{}{}\n", line, ratio > kEmptyBoardTarget ? ": failed" : "");
      if (ratio > kEmptyBoardTarget) failures.add("empty board CPU", line);
    } else {
      fmt::print("empty board, window shown: no decode floor to compare with\n");
      failures.add("empty board CPU", "no decode floor was measured");
    }
  } else {
    failures.add("empty board", "the board was not watched with the window shown");
  }
  if (hide_failed) {
    failures.add("empty board", "the window could not be hidden");
  } else if (shown && !hidden) {
    failures.add("empty board", "the board was not watched with the window minimized");
  }
}

// The samples taken every second after the first minute: the mean of the first and the last
// 100 s, and per window of five minutes the lowest, median and highest resident and anonymous
// memory. Once the program has run 20 minutes, no later window's median may rise more than 2 %
// above the first such window's (checked when there are at least two; lower is no failure).
void print_fine_memory(const std::vector<std::pair<double, Resident>>& fine, Failures& failures) {
  std::vector<std::pair<double, Resident>> after;
  for (const auto& sample : fine) {
    if (sample.first >= 60.0) after.push_back(sample);
  }
  if (after.size() < 200) return;
  const auto mean_of = [](auto from, auto to) {
    double sum = 0.0;
    for (auto it = from; it != to; ++it) sum += it->second.total;
    return sum / static_cast<double>(to - from);
  };
  const double first = mean_of(after.begin(), after.begin() + 100);
  const double last = mean_of(after.end() - 100, after.end());
  fmt::print("sampled every second after the first minute: first 100 s {:.1f} MiB, last 100 s {:.1f} MiB ({:+.1f} %)\n",
             first, last, (last - first) / first * 100.0);
  std::vector<double> settled_medians;
  for (std::size_t begin = 0; begin < after.size();) {
    const double window_start = after[begin].first;
    std::size_t end = begin;
    std::vector<double> total, anon;
    while (end < after.size() && after[end].first < window_start + kFineWindowSeconds) {
      total.push_back(after[end].second.total);
      anon.push_back(after[end].second.anon);
      ++end;
    }
    std::sort(total.begin(), total.end());
    std::sort(anon.begin(), anon.end());
    fmt::print("  t={:5.0f}–{:.0f} s: resident {:.1f} / {:.1f} / {:.1f} MiB, anonymous {:.1f} / {:.1f} / {:.1f} "
               "(lowest / median / highest)\n",
               window_start, after[end - 1].first, total.front(), total[total.size() / 2], total.back(), anon.front(),
               anon[anon.size() / 2], anon.back());
    // Only whole windows count.
    if (window_start >= kSettledSeconds && after[end - 1].first - window_start >= kFineWindowSeconds - 10.0) {
      settled_medians.push_back(total[total.size() / 2]);
    }
    begin = end;
  }
  if (settled_medians.size() < 2) return;
  const double first_median = settled_medians.front();
  double highest = 0.0, lowest = 0.0;
  for (double median : settled_medians) {
    const double change = (median - first_median) / first_median * 100.0;
    highest = std::max(highest, change);
    lowest = std::min(lowest, change);
  }
  const std::string line = fmt::format(
      "after {:.0f} minutes, the median of each five minutes against the first such window's ({:.1f} MiB): at most "
      "{:+.1f} % above it, at most {:+.1f} % below, over {} windows (target: at most {:.0f} % above)",
      kSettledSeconds / 60.0, first_median, highest, lowest, settled_medians.size(), kSettledGrowthTarget);
  const bool grew = highest > kSettledGrowthTarget;
  fmt::print("{}{}\n", line, grew ? ": failed" : "");
  if (grew) failures.add("growth after 20 minutes", line);
}

// Run 2: rounds for `minutes`, memory every 10 s (and every second), CPU per round.
void rounds_run(const Settings& settings, Failures& failures) {
  const fs::path folder = make_folder(settings.dir, "orv-station-bench-rounds");
  if (folder.empty()) {
    failures.add("rounds", "no folder for the run in " + settings.dir.string());
    return;
  }
  road::Options options = window_options(settings, folder);
  std::vector<std::pair<double, Resident>> memory, fine;
  std::vector<CpuUse> rounds;
  std::optional<CpuSample> round_start;
  std::size_t finished_seen = 0, throws = 0, seen = 0;
  const auto begun = Clock::now();
  Clock::time_point next_memory = begun, next_fine = begun;
  const auto until = begun + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.minutes * 60.0));
  options.watch = [&](int pid, const std::vector<road::Delivery>& deliveries) {
    std::this_thread::sleep_for(50ms);
    const auto now = Clock::now();
    if (now >= next_memory) {
      const Resident r = resident(pid);
      const double t = std::chrono::duration<double>(now - begun).count();
      memory.emplace_back(t, r);
      fmt::print("t={:5.0f} s resident {:6.1f} MiB (anonymous {:6.1f}, files {:5.1f}) · {} rounds\n", t, r.total, r.anon,
                 r.file, finished_seen);
      std::fflush(stdout);
      next_memory = now + kMemoryPeriod;
    }
    if (now >= next_fine) {
      fine.emplace_back(std::chrono::duration<double>(now - begun).count(), resident(pid));
      next_fine = now + kFineMemoryPeriod;
    }
    for (; seen < deliveries.size(); ++seen) {
      const road::Delivery& d = deliveries[seen];
      if (d.kind == "orv.throw") ++throws;
      const bool finished = d.kind == "orv.takeout" && d.envelope["data"].value("event", "") == "finished";
      if (!finished) continue;
      ++finished_seen;
      CpuSample sample = cpu_sample(pid);
      if (round_start) rounds.push_back(cpu_use(*round_start, sample));
      round_start = std::move(sample);
    }
    return now < until;
  };
  auto outcome = road::run(options, [](const std::string&) {});
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!outcome.ok()) {
    fmt::print(stderr, "station_bench: rounds: {}\n", outcome.error().full());
    failures.add("rounds", outcome.error().full());
    return;
  }
  fmt::print("{} rounds finished at the game, {} throws received\n", finished_seen, throws);
  if (!rounds.empty()) {
    std::vector<double> whole;
    for (const CpuUse& use : rounds) whole.push_back(use.process);
    std::sort(whole.begin(), whole.end());
    const CpuUse& first = rounds.front();
    fmt::print("a round played (takeout to takeout, {:.1f} s): {}\n", first.seconds, use_text(first));
    fmt::print("over {} rounds: median {:.1f} %, max {:.1f} % of one core\n", rounds.size(),
               100.0 * whole[whole.size() / 2], 100.0 * whole.back());
  } else {
    fmt::print("no whole round was played\n");
    failures.add("rounds", "no whole round was played");
  }
  // Growth: after the first minute, the first ten samples against the last ten.
  std::vector<double> after_minute;
  for (const auto& [t, r] : memory) {
    if (t >= 60.0) after_minute.push_back(r.total);
  }
  if (after_minute.size() >= 4) {
    const std::size_t n = std::min<std::size_t>(10, after_minute.size() / 2);
    double first = 0.0, last = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) first += after_minute[i] / static_cast<double>(n);
    for (std::size_t i = after_minute.size() - n; i < after_minute.size(); ++i) last += after_minute[i] / static_cast<double>(n);
    for (double v : after_minute) peak = std::max(peak, v);
    const double change = (last - first) / first * 100.0;
    fmt::print("resident memory after the first minute: first {} samples {:.1f} MiB, last {} {:.1f} MiB ({:+.1f} %), "
               "peak {:.1f} MiB (targets: at most {:.0f} % growth, below {:.0f} MiB)\n",
               n, first, n, last, change, peak, kGrowthTarget, kPeakTarget);
    if (change > kGrowthTarget) {
      failures.add("growth", fmt::format("the last {} samples {:.1f} MiB, {:+.1f} % against the first {} ({:.1f} MiB; "
                                         "target at most {:.0f} %)",
                                         n, last, change, n, first, kGrowthTarget));
    }
    if (peak >= kPeakTarget) {
      std::size_t at_or_above = 0;
      for (double v : after_minute) at_or_above += v >= kPeakTarget ? 1 : 0;
      failures.add("peak", fmt::format("{:.1f} MiB, {} of {} samples at {:.0f} MiB or more (target below {:.0f} MiB)",
                                       peak, at_or_above, after_minute.size(), kPeakTarget, kPeakTarget));
    }
  } else {
    fmt::print("resident memory: too few samples after the first minute for a trend\n");
  }
  print_fine_memory(fine, failures);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  bool rounds_only = false, empty_only = false;
  for (int i = 1; i < argc; ++i) {
    const auto number = [&](double& out) {
      if (i + 1 >= argc) return false;
      out = std::atof(argv[++i]);
      return out > 0.0;
    };
    bool ok = true;
    if (std::strcmp(argv[i], "--watch") == 0) {
      ok = number(settings.watch_s);
    } else if (std::strcmp(argv[i], "--settle") == 0) {
      ok = number(settings.settle_s);
    } else if (std::strcmp(argv[i], "--minutes") == 0) {
      ok = number(settings.minutes);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      settings.seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      settings.dir = argv[++i];
    } else if (std::strcmp(argv[i], "--rounds-only") == 0) {
      rounds_only = true;
    } else if (std::strcmp(argv[i], "--empty-only") == 0) {
      empty_only = true;
    } else {
      ok = false;
    }
    if (!ok) {
      fmt::print(stderr,
                 "usage: station_bench [--watch S] [--settle S] [--minutes M] [--seed N] [--dir FOLDER] "
                 "[--rounds-only | --empty-only]\n");
      return 2;
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print(stderr, "station_bench: needs an X display (scripts/bench-station starts a virtual one)\n");
    return 2;
  }

  // The decode floor of the round's clips: the median of five passes over them.
  const fs::path floor_folder = make_folder(settings.dir, "orv-station-bench-floor");
  if (floor_folder.empty()) return 1;
  std::vector<std::string> clips;
  {
    orv::boardsim::SequenceOptions render;
    render.lead_in_frames = 4 * kFps;
    const orv::boardsim::Sequence sequence = orv::boardsim::make_sequence(orv::boardsim::SequenceKind::Round, settings.seed, render);
    orv::boardsim::WriteOptions write;
    write.fps = kFps;
    if (std::string error = orv::boardsim::write_sequence(floor_folder.string(), sequence, write); !error.empty()) {
      fmt::print(stderr, "station_bench: {}\n", error);
      std::error_code ec;
      fs::remove_all(floor_folder, ec);
      return 1;
    }
    for (const char* name : {"cam1.avi", "cam2.avi", "cam3.avi"}) clips.push_back((floor_folder / name).string());
  }
  const auto measure_floor = [&clips] {
    std::array<double, 5> passes{};
    for (double& pass : passes) pass = orv::bench::decode_floor(clips, kFps).jpeg;
    std::sort(passes.begin(), passes.end());
    return passes[passes.size() / 2];
  };
  const double floor = measure_floor();
  fmt::print("decode floor: {:.1f} % of one core (every frame of the three clips at 30 fps, read through FFmpeg's "
             "demuxer and decoded as the camera readers decode it; the median of five passes)\n",
             100.0 * floor);
  std::fflush(stdout);

  Failures failures;
  if (!rounds_only) empty_board_run(settings, floor, measure_floor, failures);
  if (!empty_only) rounds_run(settings, failures);
  std::error_code ec;
  fs::remove_all(floor_folder, ec);
  if (failures.list.empty()) {
    fmt::print("summary: every check passed\n");
    return 0;
  }
  fmt::print("summary: {} {} failed\n", failures.list.size(), failures.list.size() == 1 ? "check" : "checks");
  for (const auto& [name, line] : failures.list) fmt::print("  {}: {}\n", name, line);
  return 1;
}
