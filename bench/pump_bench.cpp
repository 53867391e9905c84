// Latency of the recognition pump's "poll" and "status" requests, answered from the shared
// state: while a "start" holds the recognition thread (the scripted stand-in library keeps it
// waiting), and while the thread polls the runtime as fast as it can. Counters: p99_ms and
// p999_ms of the single requests, max_ms the slowest (on a shared machine the maximum is the
// scheduler's). The target is below 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "app/support/standin.h"
#include "recognition_pump/recognition_pump.h"

namespace {

using nlohmann::json;
using orv::recognition_pump::RecognitionPump;

// A pump on a stand-in copy; with `hold_start`, a "start" is sent that the stand-in never ends
// until the pump goes.
class PumpUnderLoad {
 public:
  explicit PumpUnderLoad(bool hold_start)
      : lib_(hold_start ? json{{"runtime", {{"start", {{{"gate", "start"}}}}}}}
                        : json{{"runtime", {{"poll", {{{"reply", {{"status", "WAIT_INTERVAL"}}}, {"times", -1}}}}}}}) {
    auto pump = orv::recognition_pump::start(lib_.path(), lib_.folder() / "events.sqlite");
    if (!pump.ok()) throw std::runtime_error(pump.error().full());
    pump_.emplace(std::move(pump).value());
    started_ = std::async(std::launch::async, [this] { return pump_->request({{"command", "start"}}); });
    // Wait until the thread is inside the start (held) or polling.
    while (lib_.calls_of("orv_runtime_call", hold_start ? "start" : "poll").empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~PumpUnderLoad() {
    lib_.release("start");
    started_.wait();
    pump_.reset();
  }
  RecognitionPump& pump() { return *pump_; }

 private:
  orv::testing::StandinLibrary lib_;
  std::optional<RecognitionPump> pump_;
  std::future<orv::core::Result<orv::recognition_pump::Json>> started_;
};

void measure(benchmark::State& state, bool hold_start, const char* command) {
  PumpUnderLoad load(hold_start);
  const json request = {{"command", command}};
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto reply = load.pump().request(request);
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!reply.ok()) state.SkipWithError(reply.error().full().c_str());
    benchmark::DoNotOptimize(reply);
  }
  std::sort(latencies.begin(), latencies.end());
  auto quantile = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
  state.counters["p99_ms"] = quantile(0.99);
  state.counters["p999_ms"] = quantile(0.999);
  state.counters["max_ms"] = latencies.back();
}

void BM_PollWhileStartRuns(benchmark::State& state) { measure(state, true, "poll"); }
void BM_StatusWhileStartRuns(benchmark::State& state) { measure(state, true, "status"); }
void BM_PollWhileThreadPolls(benchmark::State& state) { measure(state, false, "poll"); }
void BM_StatusWhileThreadPolls(benchmark::State& state) { measure(state, false, "status"); }

BENCHMARK(BM_PollWhileStartRuns)->Unit(benchmark::kMicrosecond)->Iterations(200000);
BENCHMARK(BM_StatusWhileStartRuns)->Unit(benchmark::kMicrosecond)->Iterations(200000);
BENCHMARK(BM_PollWhileThreadPolls)->Unit(benchmark::kMicrosecond)->Iterations(200000);
BENCHMARK(BM_StatusWhileThreadPolls)->Unit(benchmark::kMicrosecond)->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
