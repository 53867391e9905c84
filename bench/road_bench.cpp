// The whole road of a rendered dart on loopback: three virtual cameras replay a rendered round
// into orvane-native's recognition service (library → recognition thread → inbox → service →
// journal), its board socket delivers each throw over TLS to the cloud double's game, and the
// game's acknowledgement becomes the journal's receipt. Runs K rounds (tools/station_road, the
// road scripts/run shows) and prints, over all throws, the time from the journal record to the
// applied receipt (the journal's own record and acknowledgement times, whole milliseconds) and
// the time from the dart's landing to the game's acknowledgement (the landing on the cameras'
// clock, taken from when the start was sent: at most the start's duration too long).
//
//   road_bench [--rounds K] [--seed S] [--size WxH] [--dir FOLDER]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
      landing_to_ack.push_back((first_ack_s[i] - static_cast<double>(darts[i].lands) / options.fps) * 1000.0);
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
  return unfinished == 0 && missed == 0 ? 0 : 1;
}
