// The loopback API under load: orvane-native's recognition service (--service-stdio, the real
// library, board stopped) signed in at the cloud double, its API started with classic_api_info,
// and parallel clients that each GET /api/state over a new connection, one request after the
// other, as curl does. Prints requests per second and the latency percentiles. Then, on a server
// started in this process, how long a stop takes to close eight open event streams (the time
// until each client has the server's close frame). Prints its own figures.
//
//   local_api_bench [--clients N (1-8)] [--requests N per client] [--stops N] [--dir FOLDER]
#include "classic_local_api/local_api.h"
#include "classic_local_api/loopback_client.h"
#include "cloud/threads.h"
#include "cloud_double.h"
#include "support/child_process.h"
#include "support/framed_reader.h"

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;
using core::json::Json;
using namespace std::chrono_literals;

// Nearest rank on a sorted copy; an empty list gives 0.0 instead of indexing into nothing. With
// 4000 samples, p 99 is rank 3960 at index 3959.
double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * p / 100.0));
  return samples[rank > 0 ? rank - 1 : 0];
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The service's line protocol over the child's pipes.
class Lines {
 public:
  // Keeps a reference to the child, which must therefore outlive this object.
  explicit Lines(testing::ChildProcess& child) : child_(child), out_(child.output()) {}
  // Has to be called before the first ask(), since it consumes the next frame and expects the
  // ready message there. A frame without "type" counts as a failure, as does a timeout.
  bool hello() {
    std::optional<testing::Framed> first = out_.next(60s);
    return first && first->document.value("type", "") == "service_ready";
  }
  // One request at a time: it sends, then blocks up to 60 s for the reply. A timeout gives null,
  // and a field looked up in null is null too, so the callers' comparisons with true fail as they
  // would for a refusal.
  Json ask(Json request) {
    request["id"] = ++id_;
    testing::write_text(child_.input(), core::json::write_compact(request) + "\n");
    std::optional<testing::Framed> reply = out_.next_reply(60s);
    return reply ? reply->document : Json(nullptr);
  }
  // After closing the input it reads on until no frame comes, so the child is not stuck writing to
  // a full pipe while it ends.
  void shut_down() {
    testing::write_text(child_.input(), "{\"command\":\"shutdown\"}\n");
    child_.close_input();
    while (out_.next(60s)) {
    }
  }

 private:
  testing::ChildProcess& child_;
  testing::FramedReader out_;
  int id_ = 0;
};

// Failed requests keep their latency here too, so the list has clients x requests entries and the
// rate counts failures as well.
struct Load {
  std::vector<double> latencies_ms;
  std::size_t failed = 0;
  double seconds = 0.0;
};

// `clients` threads, each sending `requests` GET /api/state one after the other.
Load run_load(std::uint16_t port, const std::string& token, int clients, int requests) {
  const std::string request = testing::request_text("GET", "/api/state", token);
  // One slot per thread, sized before the threads start and not resized after, so each thread
  // fills its own without a lock.
  std::vector<std::vector<double>> per_client(static_cast<std::size_t>(clients));
  std::atomic<std::size_t> failed{0};
  // Holds the threads back until all are created, so that they load the server together from the
  // first request.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (!go.load()) std::this_thread::yield();
      auto& mine = per_client[static_cast<std::size_t>(c)];
      mine.reserve(static_cast<std::size_t>(requests));
      for (int i = 0; i < requests; ++i) {
        const auto start = Clock::now();
        const testing::HttpReply reply = testing::http_exchange(port, request);
        mine.push_back(ms_since(start));
        if (reply.status != 200) {
          // failed++ yields the old value, so the first five failures across all threads are
          // printed and later ones are only counted.
          if (failed++ < 5) fmt::print(stderr, "failed: {}\n", reply.raw.empty() ? "closed without a reply" : reply.raw);
        }
      }
    });
  }
  // Read just before the gate opens, which leaves thread creation out of the total time.
  const auto start = Clock::now();
  go.store(true);
  // The joins must precede the merge below: only then has each thread finished writing its slot.
  for (std::thread& t : threads) t.join();
  Load load;
  load.seconds = ms_since(start) / 1000.0;
  for (auto& mine : per_client) load.latencies_ms.insert(load.latencies_ms.end(), mine.begin(), mine.end());
  load.failed = failed.load();
  return load;
}

// Eight open streams, then a stop: the time until the last client has its close frame.
std::vector<double> stop_latencies(int stops) {
  testing::ServiceDouble service([](const Json&) {
    testing::ServiceDouble::Answer answer;
    answer.result = {{"data", Json::object()}, {"type", "state"}};
    return answer;
  });
  std::vector<double> out;
  for (int s = 0; s < stops; ++s) {
    auto server = classic_local_api::start(service.queue(), "bench");
    if (!server.ok()) {
      fmt::print(stderr, "Error: {}\n", server.error().full());
      return out;
    }
    const std::string token = (*server)->connection_info()["bearer_token"];
    std::vector<std::unique_ptr<testing::EventClient>> streams;
    for (unsigned i = 0; i < classic_local_api::kMaxConnections; ++i) {
      // Each stream is asked for its first message before the next one is opened, so this exchange
      // is over before the stop is timed.
      streams.push_back(std::make_unique<testing::EventClient>((*server)->port(), token));
      (void)streams.back()->next();  // the first message
    }
    std::vector<double> closed(streams.size(), 0.0);
    std::vector<std::thread> readers;
    std::atomic<bool> go{false};
    // A plain variable, written before go is set and read by the readers only after they see go.
    // That order makes the value visible to them; swapping the two statements would be a data
    // race.
    Clock::time_point stopped_at;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      readers.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        const bool close_frame = streams[i]->closed_by_server();
        // Elapsed time on a steady clock is not negative, so -1.0 cannot be mistaken for a
        // measurement.
        closed[i] = close_frame ? ms_since(stopped_at) : -1.0;
      });
    }
    stopped_at = Clock::now();
    go.store(true);
    // Dropping the server is the stop being measured. It runs on this thread while the readers
    // wait for their close frames.
    server->reset();
    for (std::thread& t : readers) t.join();
    out.push_back(*std::max_element(closed.begin(), closed.end()));
    // The maximum alone would hide a missing frame: of -1.0 and 3.2 it picks 3.2, so the result is
    // overwritten with -1.0.
    if (std::find(closed.begin(), closed.end(), -1.0) != closed.end()) out.back() = -1.0;
  }
  cloud::wait_for_detached_threads(30s);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 8;
  int requests = 500;
  int stops = 20;
  fs::path dir;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool has_value = i + 1 < argc;
    if (option == "--clients" && has_value) {
      clients = std::atoi(argv[++i]);
    } else if (option == "--requests" && has_value) {
      requests = std::atoi(argv[++i]);
    } else if (option == "--stops" && has_value) {
      stops = std::atoi(argv[++i]);
    } else if (option == "--dir" && has_value) {
      dir = argv[++i];
    } else {
      clients = 0;
    }
  }
  // atoi turns text into 0, so "--clients x" is refused here, while "--stops 0" is valid and skips
  // the second measurement.
  if (clients < 1 || clients > 8 || requests < 1 || stops < 0) {
    fmt::print(stderr, "usage: local_api_bench [--clients N (1-8)] [--requests N] [--stops N] [--dir FOLDER]\n");
    return 2;
  }
  // Remembered now because dir is filled in below; a folder given by the user is kept at the end.
  const bool own_dir = dir.empty();
  if (own_dir) {
    std::string pattern = (fs::temp_directory_path() / "orv-local-api-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    dir = pattern;
  }
  ::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  {
    // This block's scope destroys the child and the cloud double before the stop measurement and
    // before the folder is removed.
    cloud_double::Options options;
    options.folder = dir / "cloud";
    auto cloud = cloud_double::CloudDouble::start(options);
    if (!cloud.ok()) {
      fmt::print(stderr, "Error: {}\n", cloud.error().full());
      return 1;
    }
    (*cloud)->add_account({"bench", "bench", 1, "Bench"});
    const fs::path data = dir / "data";
    fs::create_directories(data);
    fs::create_directories(dir / "run");
    // The environment puts the child's data, runtime and configuration folders under dir and
    // points it to the cloud double with that double's CA file.
    testing::ChildProcess child({ORV_PROGRAM_PATH, "--service-stdio", (data / "events.sqlite").string()},
                                {{"ORVANE_NATIVE_DATA_DIR", data.string()},
                                 {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                                 {"ORVANE_CLOUD_HOST", (*cloud)->host_and_port()},
                                 {"ORVANE_CLOUD_CA_FILE", (*cloud)->ca().ca_file.string()}},
                                dir, true);
    Lines service(child);
    Json info;
    // The order matters: || asks for the login only after the ready message has been read.
    if (!service.hello() || service.ask({{"command", "login"}, {"username", "bench"}, {"password", "bench"}})["ok"] != true) {
      fmt::print(stderr, "Error: the service did not start or sign in: {}\n", child.err());
      return 1;
    }
    // A login answered with ok may come before the session is authenticated, so the status is
    // polled every 20 ms for up to 60 s.
    const auto until = Clock::now() + 60s;
    while (service.ask({{"command", "cloud_status"}})["result"]["authenticated"] != true && Clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    info = service.ask({{"command", "classic_api_info"}})["result"];
    // Also catches a timeout, since a missing reply leaves info null.
    if (!info.is_object()) {
      fmt::print(stderr, "Error: classic_api_info failed: {}\n", child.err());
      return 1;
    }
    const std::string base = info["base_url"];
    // Takes the digits after the last colon: a base URL ending in ":8123" gives port 8123.
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    const std::string token = info["bearer_token"];
    fmt::print("service: orvane-native --service-stdio on the real library (board stopped), API on {}\n", base);

    (void)run_load(port, token, 1, 50);  // warm-up
    // Only this second run is reported; the results of the first are discarded.
    const Load load = run_load(port, token, clients, requests);
    const double total = static_cast<double>(load.latencies_ms.size());
    fmt::print("GET /api/state, {} clients x {} requests (a new connection each): {:.0f} requests/s, "
               "latency p50 {:.2f} ms, p90 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms, {} failed\n",
               clients, requests, total / load.seconds, percentile(load.latencies_ms, 50),
               percentile(load.latencies_ms, 90), percentile(load.latencies_ms, 99),
               percentile(load.latencies_ms, 100), load.failed);
    // A failed request changes the exit status but does not keep the stop measurement from
    // running.
    if (load.failed > 0) status = 1;
    service.shut_down();
    (void)child.wait_for(60s);
  }
  if (stops > 0) {
    const std::vector<double> closes = stop_latencies(stops);
    const bool all_closed = std::find(closes.begin(), closes.end(), -1.0) == closes.end();
    fmt::print("stop with {} open event streams, {} times: the last close frame after p50 {:.1f} ms, max {:.1f} ms{}\n",
               classic_local_api::kMaxConnections, closes.size(), percentile(closes, 50), percentile(closes, 100),
               all_closed ? "" : " (a stream ended without a close frame)");
    if (!all_closed) status = 1;
  }
  if (own_dir) {
    // With the error code overload, a folder that cannot be removed neither throws nor changes the
    // exit status.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return status;
}
