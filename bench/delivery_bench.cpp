// The road of a recorded throw to the game: from the service's journal record to the applied
// receipt, through the real cloud session thread, its board socket over TLS on loopback and the
// cloud double's game acknowledging it. The recorder rings the session's delivery bell after each
// record, as the service does; with --no-bell the socket finds the event only after its 20 ms
// read wait. Each throw waits for its receipt before the next one is recorded, a random 0..20 ms
// later, so that records fall on every phase of the socket's loop. Prints its own figures.
//
//   delivery_bench [--events N] [--dir FOLDER] [--no-bell]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloud/session.h"
#include "cloud/threads.h"
#include "cloud/throw_payload.h"
#include "cloud_double.h"
#include "delivery/envelope.h"
#include "journal/delivery.h"
#include "journal/recording.h"
#include "journal/transport_event.h"

namespace {

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;
using core::json::Json;

// Nearest-rank percentile, so the result is a measured sample and not a mean of two: with 300
// samples p95 has rank 285 and reads index 284. It sorts its own copy, which leaves the caller's
// order alone. There must be at least one sample.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(samples.size() * p / 100.0));
  return samples[rank > 0 ? rank - 1 : 0];
}

void report(const char* name, const std::vector<double>& ms) {
  fmt::print("{:<28} p50 {:7.3f} ms   p95 {:7.3f} ms   p99 {:7.3f} ms   max {:7.3f} ms\n", name,
             percentile(ms, 50), percentile(ms, 95), percentile(ms, 99), percentile(ms, 100));
}

// std::exit does not unwind main, so the scratch folder with the journal is still there after a
// failure.
[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "delivery_bench: {}\n", what);
  std::exit(1);
}

// Polls every 100 microseconds, which limits how finely a receipt time can be resolved. The
// condition is tested before the deadline, so one that already holds succeeds even with no time
// left.
template <typename F>
bool wait_for(F done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int events = 300;
  bool bell = true;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that is not a number; the lower bound of 1 keeps the sample lists
      // non-empty for percentile.
      events = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--no-bell") == 0) {
      bell = false;
    } else {
      fmt::print(stderr, "usage: delivery_bench [--events N] [--dir FOLDER] [--no-bell]\n");
      return 2;
    }
  }
  // mkdtemp replaces the six X in place, so the string has to be writable and is read as the
  // folder's name only after the call.
  std::string pattern = (dir / "orv-delivery-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a folder in " + dir.string());
  const fs::path folder = pattern;

  {
    // The cloud double, the session and the journal live in this inner block, so they are
    // destroyed before remove_all deletes the folder that holds their files.
    cloud_double::Options options;
    options.folder = folder / "ca";
    auto cloud = cloud_double::CloudDouble::start(options);
    if (!cloud.ok()) fail(cloud.error().full());
    (*cloud)->add_account({"bench", "bench", 7, "Bench"});
    (*cloud)->set_game_context({1001, Json::array({1, 1, 1, 0}), true});

    cloud::CloudSetup setup;
    setup.endpoint.host = "localhost";
    setup.endpoint.port = (*cloud)->port();
    setup.endpoint.extra_ca_file = (*cloud)->ca().ca_file;
    setup.data_dir = folder / "data";
    setup.key_file = folder / "session.key";
    setup.clock = core::unowned(core::system_clock());
    cloud::SessionOptions session_options;
    session_options.journal_file = folder / "events.sqlite";
    cloud::CloudSession session =
        cloud::spawn_cloud_session_thread(cloud::SignInRequest("bench", "bench", false), setup, session_options);
    // Both conditions are needed: the envelopes below are built from this same state, and a
    // connected session without a game session id has no game to address.
    const auto linked = [&] {
      const delivery::CloudState s = session.state()->snapshot();
      return s.connected && !s.game_session_id.is_null();
    };
    if (!wait_for(linked, std::chrono::seconds(30))) fail("the session did not link to the game");

    // The bench opens its own handle on the file named in the session's options, so a throw
    // reaches the session thread through the database and not through a call.
    auto journal = journal::open(session_options.journal_file.string());
    if (!journal.ok()) fail(journal.error().full());
    fmt::print("journal on {} (WAL, synchronous=FULL), {} throws over TLS on loopback, delivery bell {}\n",
               folder.string(), events, bell ? "on" : "off");

    // A fixed seed gives the same series of pauses in each run, so runs with and without the bell
    // can be compared.
    std::mt19937 random(23);
    std::vector<double> commit_ms;
    std::vector<double> receipt_ms;
    for (int i = 0; i < events; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
      journal::Event identity;
      // Three darts make one turn and no id comes twice: i = 4 gives bench-run:[1]:[2,1]. Each
      // throw can therefore be followed to its own receipt.
      identity.dart_id = fmt::format("bench-run:[{}]:[{},1]", i / 3, i % 3 + 1);
      identity.revision = 1;
      const Json dart{{"field", {{"selected_field", "T20"}}}, {"id", i % 3 + 1},
                      {"board_xy_nominal_mm", Json::array({1.5, -101.0})}};
      // The envelope is built before the clock starts, so its cost is in neither figure. The
      // snapshot is taken anew for each throw.
      const journal::Event event = journal::build_transport_envelope(
          session.state()->snapshot(), identity, *cloud::throw_payload(dart, identity.dart_id), "orv.throw");
      const auto start = Clock::now();
      if (auto recorded = journal::record_event(*journal, event); !recorded.ok()) fail(recorded.error().full());
      const auto committed = Clock::now();
      if (bell) session.delivery()->ring();
      std::string receipt;
      // Anything but "pending" ends the wait, also a missing receipt, which reads as "none". The
      // check after it accepts "applied" alone, so another ending stops the run instead of
      // entering the figures as a fast delivery.
      const bool applied = wait_for(
          [&] {
            auto r = journal::receipt_of(*journal, event);
            if (!r.ok()) fail(r.error().full());
            receipt = r->value_or("none");
            return receipt != "pending";
          },
          std::chrono::seconds(30));
      if (!applied || receipt != "applied") fail(fmt::format("throw {} ended as {}", i, receipt));
      commit_ms.push_back(std::chrono::duration<double, std::milli>(committed - start).count());
      // Measured from the same start as the commit, so the receipt figure includes the commit
      // time.
      receipt_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    report("record -> commit", commit_ms);
    report("record -> applied receipt", receipt_ms);
    // The session's threads are detached, so they are released and waited for here, while the
    // cloud double and the files they use still exist.
    session.release();
    if (!cloud::wait_for_detached_threads(std::chrono::seconds(30))) fail("the session threads did not end");
  }
  fs::remove_all(folder);
  return 0;
}
