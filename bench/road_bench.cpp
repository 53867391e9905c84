// The whole road of a rendered dart on loopback: three virtual cameras replay a rendered round
// into orvane-native's recognition service (library → recognition thread → inbox → service →
// journal), its board socket delivers each throw over TLS to the cloud double's game, and the
// game's acknowledgement becomes the journal's receipt. Runs K rounds (tools/station_road, the
// road scripts/run shows) and prints, over all throws, the time from the journal record to the
// applied receipt (the journal's own record and acknowledgement times, whole milliseconds), and
// each dart's road stage by stage from its landing on the cameras' clock: the DETECTION (its
// packet's capture times and runtime timing in the inbox), the inbox row (watched from outside),
// the service's consumption (the envelope's build time), the journal's record and the board
// socket's send (delivery_times), the game's acknowledgement and the journal's receipt, with p50,
// p95 and max per stage. Without the cameras' clock a dart's landing counts from when the start
// was sent (at most the start's duration too early).
//
//   road_bench [--rounds K] [--seed S] [--size WxH] [--dir FOLDER]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "station_road.h"

namespace {

namespace fs = std::filesystem;

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(samples.size() * p / 100.0));
  return samples[rank > 0 ? rank - 1 : 0];
}

void report(const char* name, const std::vector<double>& ms) {
  if (ms.empty()) {
    fmt::print("{:<36} no samples\n", name);
    return;
  }
  fmt::print("{:<36} n {:3}   p50 {:7.1f} ms   p95 {:7.1f} ms   p99 {:7.1f} ms   max {:7.1f} ms\n", name, ms.size(),
             percentile(ms, 50), percentile(ms, 95), percentile(ms, 99), percentile(ms, 100));
}

std::string field_text(const std::string& field) { return field == "BULL" ? "D25" : field == "MISS" ? "Miss" : field; }

// The stages of a throw's road, each as the time since the stage before it.
struct Stage {
  const char* name;
  std::optional<double> orv::station_road::RoadTimes::*at;
};
constexpr Stage kStages[] = {
    {"landing -> DETECTION reply", &orv::station_road::RoadTimes::detected},
    {"DETECTION -> inbox row", &orv::station_road::RoadTimes::inbox_stored},
    {"inbox row -> service built the throw", &orv::station_road::RoadTimes::built},
    {"built -> journal record", &orv::station_road::RoadTimes::recorded},
    {"record -> board socket send", &orv::station_road::RoadTimes::sent},
};

// One dart's road: the landing, then every stage the trace holds, the acknowledgement and the
// receipt, in milliseconds since the stage before.
struct DartRoad {
  std::string label;
  double landed = 0.0;
  orv::station_road::RoadTimes times;
};

std::string ms_text(std::optional<double> ms) { return ms ? fmt::format("{:6.1f}", *ms) : std::string("     -"); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  unsigned seed = 1;
  int width = 1280, height = 720;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 64 || height < 64) {
        fmt::print(stderr, "road_bench: --size WxH, each at least 64\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      fmt::print(stderr, "usage: road_bench [--rounds K] [--seed S] [--size WxH] [--dir FOLDER]\n");
      return 2;
    }
  }

  std::vector<double> record_to_receipt, all_record_to_receipt, landing_to_ack;
  std::vector<DartRoad> roads;
  int right = 0, wrong = 0, missed = 0, unfinished = 0;
  for (int r = 0; r < rounds; ++r) {
    std::string pattern = (dir / "orv-road-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      fmt::print(stderr, "road_bench: cannot create a folder in {}\n", dir.string());
      return 1;
    }
    orv::station_road::Options options;
    options.seed = seed + static_cast<unsigned>(r);
    options.width = width;
    options.height = height;
    options.folder = pattern;
    options.program = ORV_PROGRAM_PATH;
    auto outcome = orv::station_road::run(options, [](const std::string&) {});
    fs::remove_all(options.folder);
    if (!outcome.ok()) {
      fmt::print(stderr, "road_bench: round {}: {}\n", options.seed, outcome.error().full());
      return 1;
    }
    if (!outcome->round_finished) ++unfinished;

    // The game's throws in landing order; a correction counts for the dart it corrects.
    std::vector<std::string> engine_ids;
    std::vector<std::string> segments;
    std::vector<double> first_ack_s;
    std::vector<std::optional<orv::station_road::RoadTimes>> first_road;
    for (const auto& d : outcome->deliveries) {
      if (d.record_to_receipt_ms && d.receipt == "applied") {
        all_record_to_receipt.push_back(static_cast<double>(*d.record_to_receipt_ms));
      }
      if (d.kind != "orv.throw" && d.kind != "orv.throw.correction") continue;
      const std::string id = d.envelope["data"].value("engineId", "");
      const auto known = std::find(engine_ids.begin(), engine_ids.end(), id);
      const std::string segment = d.envelope["data"].value("segment", "");
      if (known != engine_ids.end()) {
        segments[static_cast<std::size_t>(known - engine_ids.begin())] = segment;
        continue;
      }
      engine_ids.push_back(id);
      segments.push_back(segment);
      first_ack_s.push_back(d.at_s);
      first_road.push_back(d.road);
      if (d.record_to_receipt_ms && d.receipt == "applied") {
        record_to_receipt.push_back(static_cast<double>(*d.record_to_receipt_ms));
      }
    }
    const auto& darts = outcome->sequence.darts;
    int round_right = 0;
    for (std::size_t i = 0; i < darts.size(); ++i) {
      if (i >= engine_ids.size()) {
        ++missed;
        continue;
      }
      if (segments[i] == field_text(darts[i].field)) {
        ++right;
        ++round_right;
      } else {
        ++wrong;
      }
      const double lands_s = static_cast<double>(darts[i].lands) / options.fps;
      if (outcome->camera_origin_s && first_road[i]) {
        // The landing on the cameras' clock.
        const double landed = *outcome->camera_origin_s + lands_s;
        landing_to_ack.push_back((first_road[i]->acknowledged - landed) * 1000.0);
        roads.push_back({fmt::format("{}.{} {}", r + 1, i + 1, segments[i]), landed, *first_road[i]});
      } else {
        landing_to_ack.push_back((first_ack_s[i] - lands_s) * 1000.0);
      }
    }
    fmt::print("round {} (seed {}): {} of {} darts right at the game, {} events acknowledged, round {}, start {:.0f} ms\n",
               r + 1, options.seed, round_right, darts.size(), outcome->deliveries.size(),
               outcome->round_finished ? "finished" : "NOT finished", outcome->start_s * 1000.0);
    std::fflush(stdout);
  }
  fmt::print("{} rounds: {} darts right, {} wrong, {} missed; {} rounds not finished\n", rounds, right, wrong, missed,
             unfinished);
  report("throw: record -> applied receipt", record_to_receipt);
  report("any event: record -> applied receipt", all_record_to_receipt);
  report("throw: landing -> game's ack", landing_to_ack);

  // The road dart by dart: each stage as the time since the one before (ms); a stage without a
  // trace is left out of the next stage's step too.
  fmt::print("\nthe road of each dart (ms since the stage before; landing on the cameras' clock):\n");
  fmt::print("{:<10} {:>9} {:>6} {:>9} {:>6} {:>6} {:>6} {:>6} {:>8} {:>8}\n", "dart", "DETECTION", "inbox", "consumed",
             "record", "send", "ack", "receipt", "landing", "(store)");
  fmt::print("{:<10} {:>9} {:>6} {:>9} {:>6} {:>6} {:>6} {:>6} {:>8} {:>8}\n", "", "", "", "", "", "", "", "", "to ack", "");
  std::vector<std::vector<double>> steps(std::size(kStages) + 2);
  for (const DartRoad& road : roads) {
    std::string line = fmt::format("{:<10}", road.label);
    double before = road.landed;
    const auto step = [&](std::size_t index, std::optional<double> at, int width) {
      std::optional<double> ms;
      if (at) {
        ms = (*at - before) * 1000.0;
        steps[index].push_back(*ms);
        before = *at;
      }
      line += fmt::format(" {:>{}}", ms_text(ms), width);
    };
    for (std::size_t k = 0; k < std::size(kStages); ++k) step(k, road.times.*(kStages[k].at), k == 0 || k == 2 ? 9 : 6);
    step(std::size(kStages), road.times.acknowledged, 6);
    step(std::size(kStages) + 1, road.times.receipt, 6);
    line += fmt::format(" {:>8} {:>8}", ms_text((road.times.acknowledged - road.landed) * 1000.0),
                        ms_text(road.times.durable_inbox_ms));
    fmt::print("{}\n", line);
  }
  fmt::print("\nper stage over {} darts:\n", roads.size());
  const auto row = [](const char* name, const std::vector<double>& ms) {
    if (ms.empty()) {
      fmt::print("  {:<38} no samples\n", name);
      return;
    }
    fmt::print("  {:<38} p50 {:6.1f} ms   p95 {:6.1f} ms   max {:6.1f} ms\n", name, percentile(ms, 50), percentile(ms, 95),
               percentile(ms, 100));
  };
  for (std::size_t k = 0; k < std::size(kStages); ++k) row(kStages[k].name, steps[k]);
  row("send -> game's acknowledgement", steps[std::size(kStages)]);
  row("acknowledgement -> journal receipt", steps[std::size(kStages) + 1]);
  std::vector<double> detection_to_send, stores;
  for (const DartRoad& road : roads) {
    if (road.times.detected && road.times.sent) detection_to_send.push_back((*road.times.sent - *road.times.detected) * 1000.0);
    if (road.times.durable_inbox_ms) stores.push_back(*road.times.durable_inbox_ms);
  }
  row("DETECTION -> send", detection_to_send);
  row("inbox store (the packet's own figure)", stores);
  row("landing -> game's acknowledgement", landing_to_ack);
  return unfinished == 0 && missed == 0 ? 0 : 1;
}
