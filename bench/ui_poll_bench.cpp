// The UI worker's recognition poll under load: the interval between the worker's polls while the
// board runs, and the time from a dart's recognition (the library's poll reply that first holds
// it) to its label in the window's root state. The worker runs as in the program (its own thread,
// real time) against the in-process service on the scripted stand-in library, which replays
// rounds of darts at a camera's pace; the window is a recording stand-in whose closures run on
// this program's main thread, as the UI thread runs them.
//
// Usage: ui_poll_bench [--rounds R] [--gap MS] [--load N]
//   R rounds of three darts (default 10, at most 20), MS between two darts (default 400), N busy threads
//   beside it (default 0). Goal: recognition to label p95 under 100 ms.
#include "app/support/standin.h"
#include "cloud_double.h"
#include "core/files.h"
#include "core/ids.h"
#include "preferences/preferences.h"
#include "service/service.h"
#include "service_client/service_client.h"
#include "ui_controller/ui_worker.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orv::core::json::Json;
using orv::ui_controller::Picture;
using orv::ui_controller::Value;
using orv::ui_controller::WindowView;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The root state's dart labels and sign-in flags, with the moment each label value first showed.
class BenchView : public WindowView {
 public:
  // An absent property yields a default Value, so flag() reads it as false and a wait on a flag
  // that has not been set yet just goes on.
  Value get(std::string_view property) const override {
    auto it = values_.find(std::string(property));
    return it == values_.end() ? Value() : it->second;
  }
  void set(std::string_view property, Value value) override {
    const std::string name(property);
    // Matches one-character slots only: "dart_1_label" is 12 characters long, and its "_label"
    // part starts at index 6. Other properties are stored below without a time.
    if (name.rfind("dart_", 0) == 0 && name.size() == 12 && name.substr(6) == "_label") {
      if (const auto* text = std::get_if<std::string>(&value)) {
        // The value is part of the key, so a slot that shows a new label each round gets a
        // separate time for each, and main can look a dart up by its scripted label.
        shown.emplace(name + "=" + *text, Clock::now());
      }
    }
    values_[name] = std::move(value);
  }
  void invoke(std::string_view, std::vector<Value>) override {}
  void choose_file(std::string, std::vector<std::string>, std::function<void(std::optional<std::string>)>) override {}
  std::optional<Picture> load_picture(const std::string&) override { return std::nullopt; }
  void set_handler(std::string_view, Handler) override {}
  void quit() override {}

  bool flag(const std::string& name) const {
    const Value v = get(name);
    const bool* b = std::get_if<bool>(&v);
    return b != nullptr && *b;
  }
  std::multimap<std::string, Clock::time_point> shown;  // "dart_1_label=S7" -> when

 private:
  std::map<std::string, Value> values_;
};

// Carries closures from the worker to the main thread. The mutex covers only the queue; the view
// has no lock, because closures touch it only inside run_posted(), which the main thread calls, as
// it also does every read of the view.
class BenchWindow : public orv::ui_controller::WindowPort {
 public:
  void post(std::function<void(WindowView&)> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Drains the queue in posting order and returns once it is empty, including closures that were
  // posted while it ran.
  void run_posted() {
    while (true) {
      std::function<void(WindowView&)> work;
      {
        // The lock ends with this inner block, before the closure runs. Held any longer, it would
        // block the worker's post() for the closure's whole run, and a closure that posts again
        // would deadlock.
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work(view);
    }
  }
  BenchView view;

 private:
  std::mutex mutex_;
  std::deque<std::function<void(WindowView&)>> queue_;
};

struct Figures {
  double p50 = 0, p95 = 0, max = 0;
  std::size_t count = 0;
};
// Takes its input by value because it sorts it. An empty input gives all zeros with count 0, which
// the final verdict treats as not met.
Figures figures(std::vector<double> values) {
  Figures f;
  f.count = values.size();
  if (values.empty()) return f;
  std::sort(values.begin(), values.end());
  // Picks the nearest rank without interpolation. With 30 values, q = 0.95 gives 0.95 * 29 + 0.5 =
  // 28.05, so index 28, the second largest. The subtraction of 1 from the size relies on the empty
  // check above.
  auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * (values.size() - 1) + 0.5))]; };
  f.p50 = at(0.5);
  f.p95 = at(0.95);
  f.max = values.back();
  return f;
}

// One recognised dart in the shape of the library's reply. Darts differ in id, round and field;
// the board position is the same for all.
Json entry(int id, int round, const std::string& field) {
  return {{"id", id}, {"event", id}, {"round", round}, {"field", {{"selected_field", field}}},
          {"board_xy_nominal_mm", {0.0, 99.0}}};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10, gap_ms = 400, load = 0;
  // Arguments are read in pairs: a last key without a value and unknown keys are ignored. Text
  // that is not a number becomes 0, which the clamps below turn into 1 round, a 40 ms gap or no
  // load.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--rounds") rounds = std::clamp(value, 1, 20);  // each slot's labels stay distinct
    // The floor of 40 keeps the whole-number division by 33 below at one frame or more between
    // darts.
    if (key == "--gap") gap_ms = std::max(40, value);
    if (key == "--load") load = std::max(0, value);
  }

  // The library's poll replies: a camera frame every 33 ms, a new dart every `gap_ms`, a takeout
  // and an empty board after the third; each dart's label is its own.
  const int frames = gap_ms / 33;
  // The first reply waits behind the gate "go", which main releases once the window shows the
  // board running, so no dart comes before the measurement starts.
  Json steps = Json::array({{{"gate", "go"}, {"reply", {{"status", "WAIT_NEW_FRAMES"}}}}});
  // Counts the poll calls scripted so far, which is also the zero-based index of the next one. It
  // starts at 1 for the gated reply and must grow with every step added, or darts would be matched
  // to the wrong calls.
  std::size_t calls = 1;
  struct Dart {
    std::string property;
    std::size_t call;
  };
  std::vector<Dart> darts;
  int id = 0;
  for (int r = 1; r <= rounds; ++r) {
    Json entries = Json::array();
    for (int d = 1; d <= 3; ++d) {
      steps.push_back({{"reply", {{"status", "WAIT_NEW_FRAMES"}}}, {"delay_ms", 33}, {"times", frames}});
      calls += static_cast<std::size_t>(frames);
      // Round 1 gives S5, S6 and S7, round 2 S8, S9 and S10, and the numbers wrap after 20. As 3
      // and 20 share no factor, a slot repeats a label only after 20 rounds.
      const std::string field = fmt::format("S{}", (r * 3 + d) % 20 + 1);
      // Entries pile up within a round, so the second dart's reply also holds the first. Ids keep
      // rising across rounds.
      entries.push_back(entry(++id, r, field));
      steps.push_back({{"reply", {{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}, {"round", r}, {"entries", entries}}}}}});
      // Stores the index of the detection just added, then counts it. With 12 frames per gap the
      // first dart is call 13, the second 26 and the third 39.
      darts.push_back({fmt::format("dart_{}_label={}", d, field), calls++});
    }
    steps.push_back({{"reply", {{"status", "WAIT_NEW_FRAMES"}}}, {"delay_ms", 33}, {"times", frames}});
    calls += static_cast<std::size_t>(frames);
    steps.push_back({{"reply", {{"status", "DETECTION"},
                                {"result", {{"status", "EMPTY_RESET"}, {"round", r}, {"entries", Json::array()}}}}}});
    ++calls;
  }
  steps.push_back({{"reply", {{"status", "WAIT_NEW_FRAMES"}}}, {"delay_ms", 33}, {"times", -1}});
  orv::testing::StandinLibrary standin(Json{{"runtime", {{"poll", steps}}}});

  // The process id keeps the folders of runs at the same time apart.
  const fs::path data = fs::temp_directory_path() / fmt::format("orv-ui-poll-bench-{}", ::getpid());
  fs::create_directories(data);
  orv::cloud_double::Options cloud_options;
  cloud_options.folder = data / "cloud";
  auto cloud = orv::cloud_double::CloudDouble::start(cloud_options);
  if (!cloud.ok()) {
    std::cerr << cloud.error().full() << "\n";
    return 1;
  }
  (*cloud)->add_account({"anna", "geheim", 42, "Anna"});
  orv::cloud::CloudSetup setup;
  setup.endpoint.host = "localhost";
  setup.endpoint.port = (*cloud)->port();
  setup.endpoint.extra_ca_file = (*cloud)->ca().ca_file;
  setup.data_dir = data;
  setup.key_file = data / "config" / "session.key";
  setup.clock = orv::core::unowned(orv::core::system_clock());

  // The service behind a tap that notes when each of the worker's polls arrives.
  std::mutex taps_mutex;
  std::vector<Clock::time_point> polls;
  // The lambdas capture main's locals by reference, so those must outlive the worker and its
  // service; main joins the worker before they go.
  auto start_service = [&]() -> orv::core::Result<orv::service_client::ServiceClient> {
    orv::service_client::ServiceBody body = [&](orv::service_client::ServiceEnds ends) {
      auto inner = std::make_shared<orv::service::RequestQueue>(orv::service::kRequestCapacity);
      std::thread tap([outer = ends.requests, inner, &taps_mutex, &polls] {
        while (true) {
          // An empty result can mean a timeout or a closed queue, so the closed() check decides
          // between waiting on and ending.
          std::optional<Json> request = outer->receive_for(20ms);
          if (!request) {
            if (outer->closed()) break;
            continue;
          }
          // The time is taken before the request is passed on, so waiting in the service's own
          // queue does not shift it.
          if ((*request)["command"] == "snapshot") {
            std::lock_guard lock(taps_mutex);
            polls.push_back(Clock::now());
          }
          if (inner->send(std::move(*request)) != orv::service::RequestQueue::SendResult::Sent) break;
        }
        inner->close();
      });
      orv::service::ServiceArgs args;
      args.library = standin.path();
      args.journal = data / "events.sqlite";
      args.requests = inner;
      args.sink = orv::service::MessageSink::channel(std::move(ends.replies));
      args.closing = std::move(ends.closing);
      args.cloud_setup = setup;
      orv::service::thread_main(std::move(args));
      // Once the service has returned, closing the outer queue lets the tap leave its loop;
      // without this the join could wait forever.
      ends.requests->close();
      tap.join();
    };
    return orv::service_client::ServiceClient::start_with(data, std::move(body));
  };

  auto window = std::make_shared<BenchWindow>();
  auto channel = std::make_shared<orv::ui_controller::UiCommandChannel>(orv::ui_controller::kUiCommandSlots);
  // Optional so that main can destroy the sender during shutdown, while the channel itself lives
  // on.
  std::optional<orv::ui_controller::UiCommandSender> sender(std::in_place, channel);
  orv::ui_controller::WorkerOptions options;
  options.library = standin.path();
  options.data_dir = data;
  options.cloud_setup = setup;
  options.start_service = start_service;
  options.launch = [](const std::string&, const orv::ui_controller::LaunchFailed&) { return orv::core::Status(); };
  std::thread worker([&] { orv::ui_controller::run_ui_worker(window, channel, options); });

  // Runs the worker's closures on this thread until the condition holds or time runs out. The 1 ms
  // sleep between rounds is part of the measured label times.
  auto pump_until = [&](const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      window->run_posted();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };

  // Later failures set this instead of returning, so the shutdown below still joins the worker;
  // destroying a joinable thread would end the program.
  int status = 0;
  sender->try_send(orv::ui_controller::command::Login{"anna", "geheim", false});
  if (!pump_until([&] { return window->view.flag("signed_in"); }, 60s)) {
    std::cerr << "the worker did not sign in\n";
    status = 1;
  }
  // The account's calibration: three references in its profile, confirmed empty.
  const fs::path folder = *orv::preferences::profile_dir(data, "42") / "calibrations" / "bench";
  fs::create_directories(folder);
  Json references = Json::array(), hashes = Json::array();
  for (int c = 0; c < 3; ++c) {
    // The references are short texts, not pictures. Each hash is taken from the same bytes that
    // are written, so file and config agree.
    const std::string bytes = fmt::format("reference {}", c);
    (void)orv::core::write_file_atomic(folder / fmt::format("empty-{}.png", c), bytes);
    references.push_back((folder / fmt::format("empty-{}.png", c)).string());
    hashes.push_back(orv::core::sha256_hex(bytes));
  }
  const Json config = {{"devices", {"a", "b", "c"}}, {"width", 1280}, {"height", 720}, {"references", references},
                       {"reference_sha256", hashes}, {"reference_review", "CONFIRMED_EMPTY"}, {"lens_pipeline", "RAW"}};
  (void)orv::core::write_file_atomic(folder / "native-config.json", orv::core::json::write_compact(config));

  std::atomic<bool> busy{true};
  std::vector<std::thread> loaders;
  for (int i = 0; i < load; ++i) {
    loaders.emplace_back([&busy] {
      // Volatile keeps the compiler from dropping the counting. Relaxed order is enough, as the
      // flag guards no other data.
      volatile std::uint64_t x = 0;
      while (busy.load(std::memory_order_relaxed)) x = x + 1;
    });
  }

  Clock::time_point board_start{};
  if (status == 0) {
    sender->try_send(orv::ui_controller::command::StartBoard{(folder / "native-config.json").string(), true});
    if (!pump_until([&] { return window->view.flag("board_running"); }, 60s)) {
      std::cerr << "the board did not start\n";
      status = 1;
    }
    board_start = Clock::now();
    standin.release("go");
    const std::string last = darts.back().property;
    // Four gaps per round, three darts and the takeout, plus 60 s of slack: 10 rounds at 400 ms
    // allow 76 s.
    const auto seconds = std::chrono::seconds(rounds * 4 * gap_ms / 1000 + 60);
    if (!pump_until([&] { return window->view.shown.count(last) > 0; }, seconds)) {
      std::cerr << "not every dart reached the window\n";
      status = 1;
    }
  }
  busy.store(false);
  for (std::thread& t : loaders) t.join();

  // The library's poll calls in order: the call that first held a dart is when it was recognised.
  std::vector<std::int64_t> poll_calls;
  for (const Json& call : standin.calls_of("orv_runtime_call", "poll")) poll_calls.push_back(call["t_ns"].get<std::int64_t>());
  std::vector<double> latencies;
  std::size_t missing = 0;
  for (const Dart& dart : darts) {
    auto shown = window->view.shown.find(dart.property);
    // A dart counts as missing if its label never showed or the library was not polled that far.
    // It stays out of the percentiles and is reported as its own number.
    if (shown == window->view.shown.end() || dart.call >= poll_calls.size()) {
      ++missing;
      continue;
    }
    const auto recognised = std::chrono::nanoseconds(poll_calls[dart.call]);
    // The subtraction needs both times on one clock: t_ns must count from the steady clock's
    // epoch.
    latencies.push_back(std::chrono::duration<double, std::milli>(shown->second.time_since_epoch() - recognised).count());
  }
  std::vector<double> intervals;
  {
    std::lock_guard lock(taps_mutex);
    for (std::size_t i = 1; i < polls.size(); ++i) {
      // Skips pairs whose first poll came before the board ran, so sign-in and start-up do not
      // enter the figures.
      if (polls[i - 1] < board_start) continue;
      intervals.push_back(std::chrono::duration<double, std::milli>(polls[i] - polls[i - 1]).count());
    }
  }

  sender->try_send(orv::ui_controller::command::StopBoard{});
  pump_until([&] { return !window->view.flag("board_running"); }, 30s);
  sender.reset();
  // Closures are still run while the worker winds down, until the channel is closed and its
  // commands are used up.
  while (true) {
    window->run_posted();
    if (channel->closed() && channel->size() == 0) break;
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  std::error_code ec;
  // Comes after the join, as the service keeps its journal in this folder. With the error code a
  // failed removal does not throw.
  fs::remove_all(data, ec);

  const Figures poll = figures(intervals);
  const Figures label = figures(latencies);
  std::cout << fmt::format("rounds {} of three darts, {} ms apart, {} busy threads beside the worker\n", rounds, gap_ms, load);
  // N intervals come from N + 1 polls, hence the 1 added unless there are none.
  std::cout << fmt::format("poll interval while the board runs: p50 {:.1f} ms, p95 {:.1f} ms, max {:.1f} ms ({} polls)\n",
                           poll.p50, poll.p95, poll.max, poll.count + (poll.count > 0 ? 1 : 0));
  std::cout << fmt::format(
      "recognition to label in the root state: p50 {:.1f} ms, p95 {:.1f} ms, max {:.1f} ms ({} darts, {} missing); "
      "goal p95 < 100 ms: {}\n",
      label.p50, label.p95, label.max, label.count, missing, label.count > 0 && label.p95 < 100 ? "met" : "not met");
  // A missed goal is only printed; the status is 1 when sign-in, board start or the wait for the
  // last dart timed out.
  return status;
}
