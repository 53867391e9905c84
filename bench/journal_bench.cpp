// The journal on this disk: how long one recorded throw takes from the call to its commit (WAL,
// synchronous FULL: the commit is on disk when the call returns), and how many throws per second
// one recorder stores, alone and while a deliverer on its own connection sends and acknowledges
// them. Prints its own figures.
//
//   journal_bench [--events N] [--dir FOLDER]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "delivery/envelope.h"
#include "journal/delivery.h"
#include "journal/recording.h"

namespace {

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;

// Three consecutive indices form one turn: i = 7 gives the dart id "bench:2:1". Dart id and
// transport id differ for each index, so no throw in a run repeats another.
journal::Event bench_throw(int i) {
  const std::string dart_id = fmt::format("bench:{}:{}", i / 3, i % 3);
  delivery::TransportEnvelope envelope;
  envelope.kind = "orv.throw";
  envelope.ts = 1'700'000'000'000 + i;
  envelope.data = {{"engineId", dart_id}, {"segment", "T20"},
                   {"number", 20},        {"multiplier", 3},
                   {"points", 60},        {"coords", {{"x", 0.01}, {"y", -0.57}}},
                   {"placeholder", false}};
  // The third element is the same i / 3 as in the dart id, so throws 6, 7 and 8 share one turn id.
  envelope.turn_id = core::json::Json::array({1, 1, i / 3, 0});
  envelope.transport_id = fmt::format("{:064x}", i);
  envelope.game_session_id = "g-bench";
  // User and board must match the pair the deliverer in run() asks for, or its batches would not
  // hold these throws. The quotes belong to the third value, while the envelope carries the bare
  // id.
  return journal::Event{"bench-user", "bench-board",     "\"g-bench\"", dart_id, 1,
                        "orv.throw",  envelope.to_json()};
}

// Nearest-rank percentile on a sorted copy, so the caller's order stays. It needs at least one
// sample: 2000 samples at p 99 give rank 1980, read at index 1979.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(samples.size() * p / 100.0));
  return samples[rank > 0 ? rank - 1 : 0];
}

struct Run {
  std::vector<double> latencies_ms;
  double seconds = 0;
};

// Records `events` throws one call each; with `deliver`, a second thread on its own connection
// takes batches, marks them sent and acknowledges them at the same time.
Run run(const std::string& path, int events, bool deliver) {
  auto recorder = journal::open(path);
  if (!recorder.ok()) {
    fmt::print(stderr, "journal_bench: {}\n", recorder.error().full());
    std::exit(1);
  }
  // Both flags are shared by the two threads, hence atomic.
  std::atomic<bool> recording{true};
  std::atomic<int> delivered{0};
  std::thread deliverer;
  if (deliver) {
    // The lambda captures the locals of run() by reference, so the thread has to be joined before
    // run() returns.
    deliverer = std::thread([&] {
      auto connection = journal::open(path);
      if (!connection.ok()) return;
      while (true) {
        auto batch = journal::next_pending_batch(*connection, "bench-user", "bench-board");
        if (!batch.ok()) {
          fmt::print(stderr, "deliverer: {}\n", batch.error().full());
          return;
        }
        if (batch->empty()) {
          if (!recording) return;
          // Nothing is pending while the recorder still works, so a short sleep keeps this loop
          // from querying the database without pause.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        for (const auto& e : *batch) {
          auto sent = journal::mark_sent(*connection, e);
          auto acked = journal::apply_ack(*connection, e, journal::receipt::kApplied, std::nullopt);
          // An error in either call ends the deliverer but not the recorder, and the count after
          // the join then shows the shortfall.
          if (!sent.ok() || !acked.ok()) {
            fmt::print(stderr, "deliverer: {}\n",
                       (sent.ok() ? acked.error() : sent.error()).full());
            return;
          }
          ++delivered;
        }
      }
    });
  }
  Run out;
  out.latencies_ms.reserve(static_cast<std::size_t>(events));
  const auto start = Clock::now();
  for (int i = 0; i < events; ++i) {
    // Built before the clock is read: formatting and JSON stay out of the latency, though they do
    // count in out.seconds.
    const journal::Event e = bench_throw(i);
    const auto before = Clock::now();
    auto recorded = journal::record_event(*recorder, e);
    const auto after = Clock::now();
    if (!recorded.ok()) {
      fmt::print(stderr, "journal_bench: record: {}\n", recorded.error().full());
      std::exit(1);
    }
    out.latencies_ms.push_back(std::chrono::duration<double, std::milli>(after - before).count());
  }
  // Taken before the join, so the deliverer's remaining work does not lower the events per second.
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Must come before the join, because the deliverer keeps polling until it sees this flag
  // cleared.
  recording = false;
  if (deliverer.joinable()) deliverer.join();
  if (deliver && delivered != events) {
    fmt::print(stderr, "journal_bench: only {} of {} delivered\n", delivered.load(), events);
  }
  return out;
}

void report(const char* name, const Run& r, int events) {
  fmt::print("{:<34} p50 {:7.3f} ms   p99 {:7.3f} ms   max {:7.3f} ms   {:8.0f} events/s\n", name,
             percentile(r.latencies_ms, 50), percentile(r.latencies_ms, 99),
             percentile(r.latencies_ms, 100), events / r.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int events = 2000;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
      // atoi returns 0 for text that is no number; the lower bound of 1 keeps percentile() from
      // getting an empty list.
      events = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      fmt::print(stderr, "usage: journal_bench [--events N] [--dir FOLDER]\n");
      return 2;
    }
  }
  // mkdtemp replaces the X characters in place, so the string must be writable and is used as the
  // folder only afterwards.
  std::string pattern = (dir / "orv-journal-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fmt::print(stderr, "journal_bench: cannot create a folder in {}\n", dir.string());
    return 1;
  }
  const fs::path folder = pattern;
  fmt::print("journal on {} (WAL, synchronous=FULL), {} throws, one record call each\n",
             folder.string(), events);
  // Each run gets its own file, so the second does not start with the undelivered throws of the
  // first.
  report("record -> commit, alone", run((folder / "alone.sqlite").string(), events, false), events);
  report("record -> commit, while delivering",
         run((folder / "shared.sqlite").string(), events, true), events);
  fs::remove_all(folder);
  return 0;
}
