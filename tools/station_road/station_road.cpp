#include "station_road.h"

#include "camera_profile_reset/camera_profile_reset.h"
#include "cloud_double.h"
#include "played_game.h"
#include "core/files.h"
#include "core/ids.h"
#include "journal/delivery.h"
#include "journal/queries.h"
#include "journal/records.h"
#include "preferences/preferences.h"
#include "support/child_process.h"
#include "support/framed_reader.h"
#include "support/regex.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace orv::station_road {
namespace {

namespace fs = std::filesystem;
namespace sim = boardsim;
using core::Error;
using core::Result;
using core::json::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kServiceWait = 60s;  // the hello, the sign-in, one reply, the program's end
constexpr auto kReceiptWait = 10s;  // from the game's acknowledgement to the journal's receipt
constexpr std::size_t kMaxReference = 64u << 20;
// The window's own way to the running board: its start, its service, the sign-in, the game.
constexpr auto kWindowStartWait = 120s;
constexpr const char* kOwner = "1";  // the double's account id as the program names the account

// The events the double's game answered, with when it answered them, handed over from its
// server thread.
struct Answered {
  cloud_double::BoardEvent event;
  Clock::time_point at;
};
class Received {
 public:
  void push(const cloud_double::BoardEvent& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({event, Clock::now()});
    }
    changed_.notify_all();
  }
  std::optional<Answered> take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return !events_.empty(); })) return std::nullopt;
    Answered answered = std::move(events_.front());
    events_.pop_front();
    return answered;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answered> events_;
};

// The program's service over its pipes: requests with ids, replies in order.
class Service {
 public:
  Service(testing::ChildProcess& child) : child_(child), out_(child.output()) {}

  Result<Json> hello() {
    std::optional<testing::Framed> first = out_.next(kServiceWait);
    if (!first || core::json::string_or(first->document, "type") != "service_ready") {
      return Error("the service did not start: " + child_.err());
    }
    return first->document;
  }
  // The reply to `request` (local events in between are passed over).
  Result<Json> ask(Json request) {
    request["id"] = ++id_;
    testing::write_text(child_.input(), core::json::write_compact(request) + "\n");
    std::optional<testing::Framed> reply = out_.next_reply(kServiceWait);
    if (!reply) return Error("the service gave no reply to " + core::json::string_or(request, "command") + ": " + child_.err());
    return reply->document;
  }
  // Reads what the service pushed meanwhile (its local events), waiting at most `wait`.
  void drain(std::chrono::milliseconds wait) { (void)out_.next(wait); }
  void shut_down() {
    testing::write_text(child_.input(), "{\"command\":\"shutdown\"}\n");
    child_.close_input();
    while (out_.next(kServiceWait)) {
    }
  }

 private:
  testing::ChildProcess& child_;
  testing::FramedReader out_;
  int id_ = 0;
};

// The reply's result, or its error as an error value.
Result<Json> result_of(const Result<Json>& reply, const std::string& step) {
  if (!reply.ok()) return reply.error();
  if (core::json::member(*reply, "ok") != true) {
    return Error(step + ": " + core::json::write_compact(core::json::member(*reply, "error")));
  }
  return core::json::member(*reply, "result");
}

// The renderer's start configuration made the account's reviewed calibration: its empty-board
// references copied into the account's profile folder, with their digests.
Result<Json> reviewed_config(Json config, const fs::path& data, const std::string& owner) {
  Result<fs::path> profile = preferences::profile_dir(data, owner);
  if (!profile.ok()) return profile.error();
  const fs::path calibration = *profile / "calibrations" / "rendered";
  if (core::Status made = core::create_folder(calibration, 0700); !made.ok()) return made.error();
  Json references = Json::array(), digests = Json::array();
  for (const Json& reference : config["references"]) {
    const fs::path copy = calibration / fs::path(reference.get<std::string>()).filename();
    Result<std::string> bytes = core::read_file(reference.get<std::string>(), kMaxReference);
    if (!bytes.ok()) return bytes.error();
    if (core::Status written = core::write_file_atomic(copy, *bytes, 0600); !written.ok()) return written.error();
    references.push_back(copy.string());
    digests.push_back(core::sha256_hex(*bytes));
  }
  config["references"] = std::move(references);
  config["reference_sha256"] = std::move(digests);
  config["reference_review"] = "CONFIRMED_EMPTY";
  config["lens_pipeline"] = "RAW";
  return config;
}

// The journal's receipt of the event the game received, once it is final (or the wait ran out);
// for a late answer, once the journal recorded it (the copy may have had a receipt of the
// station's before).
void read_receipt(journal::Connection& journal, const cloud_double::BoardEvent& event, Delivery& delivery) {
  const std::string id = core::json::string_or(event.envelope, "transportId");
  const auto until = Clock::now() + kReceiptWait;
  delivery.receipt = "missing";
  while (Clock::now() < until) {
    Result<std::optional<journal::Event>> stored = journal::event_by_transport_id(journal, event.owner, event.board, id);
    if (stored.ok() && *stored) {
      Result<std::optional<std::string>> receipt = journal::receipt_of(journal, **stored);
      if (receipt.ok() && *receipt) delivery.receipt = **receipt;
      const bool recorded = event.late_answer ? journal::receipt::is_final_ack(delivery.receipt)
                                              : delivery.receipt != journal::receipt::kPending;
      if (recorded) {
        Result<std::optional<journal::DeliveryTiming>> timing = journal::delivery_timing(journal, **stored);
        if (timing.ok() && *timing) delivery.record_to_receipt_ms = (*timing)->cloud_ack_ms;
        return;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
}

// The steady clock and the wall clock in seconds; the journal's rows hold wall-clock
// milliseconds, the cameras' clock is the steady one.
double steady_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
double wall_minus_steady_s() {
  const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return wall - steady_s();
}

// Watches the recognition inbox from outside on a read-only connection of its own, every
// millisecond: when each packet's row first showed, on the steady clock. The rows carry no time
// of their own.
class InboxWatcher {
 public:
  explicit InboxWatcher(fs::path journal) : journal_(std::move(journal)), thread_([this] { watch(); }) {}
  ~InboxWatcher() {
    stop_ = true;
    thread_.join();
  }
  std::optional<double> seen(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = seen_.find(id);
    if (it == seen_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void watch() {
    std::optional<core::sqlite::Database> db;
    while (!stop_) {
      std::this_thread::sleep_for(1ms);
      if (!db) {
        std::error_code ec;
        if (!fs::exists(journal_, ec)) continue;
        Result<core::sqlite::Database> opened = core::sqlite::Database::open(journal_.string(), 100, true);
        if (!opened.ok()) continue;
        db.emplace(std::move(opened).value());
      }
      Result<core::sqlite::Statement*> rows = db->cached("SELECT id FROM recognition_inbox");
      if (!rows.ok()) continue;  // the table is not made yet
      const double now = steady_s();
      std::vector<std::string> ids;
      while (true) {
        Result<bool> row = (*rows)->step();
        if (!row.ok() || !*row) break;
        ids.push_back((*rows)->text(0));
      }
      (*rows)->reset();
      std::lock_guard lock(mutex_);
      for (std::string& id : ids) seen_.emplace(std::move(id), now);
    }
  }

  fs::path journal_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, double> seen_;
  std::thread thread_;
};

// The stages of a throw's road that the journal and the inbox keep: the packet its local dart
// event names (its frames' capture times and the runtime's timing), the envelope's build time
// and the delivery times of the stored throw.
RoadTimes road_times(journal::Connection& journal, const cloud_double::BoardEvent& event, const Answered& answered,
                     const InboxWatcher* watcher, double wall_offset_s) {
  RoadTimes road;
  road.acknowledged = std::chrono::duration<double>(answered.at.time_since_epoch()).count();
  const auto wall = [&](std::int64_t ms) { return static_cast<double>(ms) / 1000.0 - wall_offset_s; };
  if (const Json& ts = core::json::member(event.envelope, "ts"); ts.is_number_integer()) road.built = wall(ts.get<std::int64_t>());
  core::sqlite::Database& db = journal.db();
  const std::string transport_id = core::json::string_or(event.envelope, "transportId");
  if (Result<core::sqlite::Statement> times = db.prepare(
          "SELECT t.queued_ms,t.first_send_ms,t.ack_ms,e.dart_id FROM delivery_times t JOIN events e ON "
          "e.rowid=t.event_id WHERE e.owner=?1 AND e.board=?2 AND json_extract(e.body,'$.payload.transportId')=?3");
      times.ok()) {
    times->bind(1, event.owner).bind(2, event.board).bind(3, transport_id);
    if (Result<bool> row = times->step(); row.ok() && *row) {
      road.recorded = wall(times->int64(0));
      if (auto sent = times->optional_int64(1)) road.sent = wall(*sent);
      if (auto ack = times->optional_int64(2)) road.receipt = wall(*ack);
      const std::string dart = times->text(3);
      // The packet of the dart's first local event, and the packet's row in the inbox.
      Result<core::sqlite::Statement> local = db.prepare(
          "SELECT json_extract(body,'$.payload.recognition_packet_id') FROM events WHERE owner=?1 AND board=?2 AND "
          "dart_id=?3 ORDER BY revision LIMIT 1");
      if (local.ok()) {
        local->bind(1, journal::kLocalOwner).bind(2, journal::kLocalPreviewBoard).bind(3, dart);
        if (Result<bool> found = local->step(); found.ok() && *found && !local->is_null(0)) {
          const std::string packet_id = local->text(0);
          if (watcher != nullptr) road.inbox_stored = watcher->seen(packet_id);
          Result<core::sqlite::Statement> body = db.prepare("SELECT body FROM recognition_inbox WHERE id=?1");
          if (body.ok()) {
            body->bind(1, packet_id);
            if (Result<bool> kept = body->step(); kept.ok() && *kept) {
              Result<Json> packet = core::json::parse(body->text(0), 512);
              if (packet.ok()) {
                const Json& captured = core::json::member(*packet, "capture_times");
                const Json& timing = core::json::member(core::json::member(*packet, "result"), "runtime_timing");
                const Json& to_result = core::json::member(timing, "capture_to_result_ms");
                if (captured.is_array() && !captured.empty() && to_result.is_number()) {
                  double oldest = captured[0].get<double>();
                  for (const Json& t : captured) oldest = std::min(oldest, t.get<double>());
                  road.detected = oldest + to_result.get<double>() / 1000.0;
                }
              }
            }
          }
        }
      }
    }
  }
  const Json& timing = core::json::member(core::json::member(core::json::member(event.envelope, "data"), "recognition_timing"),
                                          "durable_inbox_ms");
  if (timing.is_number()) road.durable_inbox_ms = timing.get<double>();
  return road;
}

std::string describe(const Delivery& delivery, const cloud_double::BoardEvent& event, const std::string& rendered) {
  std::string line = fmt::format("t={:6.2f}s {}", delivery.at_s, cloud_double::describe_board_event(event));
  if (!rendered.empty()) line += " (rendered " + rendered + ")";
  line += " · journal receipt " + delivery.receipt;
  if (delivery.record_to_receipt_ms) line += fmt::format(" ({} ms after its record)", *delivery.record_to_receipt_ms);
  return line;
}

std::string field_text(const std::string& field) { return field == "BULL" ? "D25" : field == "MISS" ? "Miss" : field; }

// The round's events as the game answers them, each printed with the journal's receipt.
class RoundFollower {
 public:
  // With `watcher` each throw's road is traced as well (RoadTimes).
  RoundFollower(Received& received, Outcome& outcome, fs::path journal_file,
                const std::function<void(const std::string&)>& print, const InboxWatcher* watcher = nullptr)
      : received_(received), outcome_(outcome), journal_file_(std::move(journal_file)), print_(print),
        watcher_(watcher), wall_offset_s_(wall_minus_steady_s()) {}

  // Takes the next answered event (waiting at most `wait`) and prints it. Errors: the journal
  // does not open.
  core::Status follow(Clock::time_point since, std::chrono::milliseconds wait) {
    std::optional<Answered> answered = received_.take(wait);
    if (!answered) return {};
    if (!journal_) {
      Result<core::sqlite::Database> db = core::sqlite::Database::open(journal_file_.string(), journal::kBusyTimeoutMs, true);
      if (!db.ok()) return db.error();
      journal_.emplace(std::move(db).value(), core::system_clock());
    }
    const cloud_double::BoardEvent* event = &answered->event;
    Delivery delivery;
    delivery.at_s = std::chrono::duration<double>(answered->at - since).count();
    delivery.kind = core::json::string_or(event->envelope, "kind");
    delivery.envelope = event->envelope;
    delivery.ack = event->ack_status;
    delivery.problems = event->problems;
    read_receipt(*journal_, *event, delivery);
    if (watcher_ != nullptr && (delivery.kind == "orv.throw" || delivery.kind == "orv.throw.correction")) {
      delivery.road = road_times(*journal_, *event, *answered, watcher_, wall_offset_s_);
    }
    std::string rendered;
    if (delivery.kind == "orv.throw") {
      const std::size_t darts = outcome_.sequence.darts.size();
      // The clips replay the round: the next round's darts are the same rendered ones. A dart
      // the game received before (a late answer, a copy sent again) is no new rendered dart.
      const std::string engine = core::json::string_or(core::json::member(event->envelope, "data"), "engineId");
      const bool again = !thrown_.insert(engine).second;
      if (darts > 0 && !again) rendered = field_text(outcome_.sequence.darts[throws_++ % darts].field);
    }
    delivery.line = describe(delivery, *event, rendered);
    print_(delivery.line);
    const bool finished = delivery.kind == "orv.takeout" &&
                          core::json::member(core::json::member(event->envelope, "data"), "event") == "finished" &&
                          journal::receipt::is_final_ack(delivery.receipt);
    outcome_.round_finished = outcome_.round_finished || finished;
    outcome_.deliveries.push_back(std::move(delivery));
    return {};
  }

 private:
  Received& received_;
  Outcome& outcome_;
  fs::path journal_file_;
  const std::function<void(const std::string&)>& print_;
  std::optional<journal::Connection> journal_;
  std::size_t throws_ = 0;
  std::set<std::string> thrown_;  // engine ids of the throws the game received
  const InboxWatcher* watcher_;
  double wall_offset_s_;
};

// The environment of the program: its folders inside the road's, the clips as its cameras, the
// double as its cloud.
std::map<std::string, std::optional<std::string>> program_env(const Options& options, const fs::path& data,
                                                               const fs::path& cameras,
                                                               const cloud_double::CloudDouble& cloud) {
  return {{"ORVANE_NATIVE_DATA_DIR", data.string()},
          {"XDG_RUNTIME_DIR", (options.folder / "run").string()},
          {"XDG_CONFIG_HOME", (options.folder / "config").string()},
          {"XDG_DATA_HOME", (options.folder / "xdg").string()},
          {"ORV_VIRTUAL_CAMERAS", cameras.string()},
          {"ORV_COMPARE_CAMERA_ADAPTER", std::nullopt},
          {"ORVANE_CLOUD_HOST", cloud.host_and_port()},
          {"ORVANE_CLOUD_CA_FILE", cloud.ca().ca_file.string()},
          {"QT_QPA_PLATFORM", !options.window ? std::optional<std::string>("offscreen")
                              : options.shown ? std::nullopt
                                              : std::optional<std::string>("offscreen:configfile=" +
                                                                           (options.folder / "screen.json").string())}};
}

// The offscreen window's screen: a desktop's 1280 × 840 work area instead of the platform's
// 800 × 800, so that the window takes its first size as on a desktop.
core::Status write_offscreen_screen(const fs::path& folder) {
  const Json screen = {{"screens", Json::array({{{"name", "road"},
                                                 {"x", 0},
                                                 {"y", 0},
                                                 {"width", 1280},
                                                 {"height", 840},
                                                 {"logicalDpiX", 96},
                                                 {"logicalDpiY", 96}}})}};
  return core::write_file_atomic(folder / "screen.json", screen.dump() + "\n");
}

// When the virtual cameras showed the clips' first frame, from the first camera's health in the
// runtime's status: its newest frame is the clip's frame (number − 1 + paced frames), shown at
// its capture time. Unset when no camera has delivered a frame within a few seconds.
std::optional<double> camera_origin(Service& service, int fps) {
  const auto until = Clock::now() + 5s;
  while (Clock::now() < until) {
    Result<Json> status = result_of(service.ask({{"command", "status"}}), "status");
    if (!status.ok()) return std::nullopt;
    const Json& cameras = core::json::member(*status, "cameras");
    if (!cameras.is_array() || cameras.empty()) return std::nullopt;
    const Json& camera = cameras[0];
    const Json& time = core::json::member(camera, "latest_frame_time_seconds");
    const Json& number = core::json::member(camera, "latest_frame_number");
    const Json& paced = core::json::member(camera, "paced_frames");
    if (time.is_number() && number.is_number_integer() && number.get<std::int64_t>() > 0 && paced.is_number_integer()) {
      const auto shown = number.get<std::int64_t>() - 1 + paced.get<std::int64_t>();
      return time.get<double>() - static_cast<double>(shown) / fps;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

Result<Outcome> service_road(const Options& options, Outcome outcome, const fs::path& cameras, const fs::path& data,
                             cloud_double::CloudDouble& cloud, Received& received, double round_seconds,
                             const std::function<void(const std::string&)>& print) {
  const fs::path journal_file = data / "events.sqlite";
  testing::ChildProcess child({options.program.string(), "--service-stdio", journal_file.string()},
                              program_env(options, data, cameras, cloud), options.folder, true);
  if (!child.started()) return Error("cannot start " + options.program.string());
  Service service(child);
  Result<Json> hello = service.hello();
  if (!hello.ok()) return hello.error();
  print(fmt::format("service: {} --service-stdio {} (process {})", options.program.filename().string(),
                    journal_file.string(), core::json::member(*hello, "process_id").dump()));

  if (Result<Json> in = result_of(service.ask({{"command", "login"}, {"username", kUser}, {"password", kPassword}}), "login");
      !in.ok()) {
    return in.error();
  }
  Json cloud_status;
  const auto signed_in_by = Clock::now() + kServiceWait;
  while (true) {
    Result<Json> status = result_of(service.ask({{"command", "cloud_status"}}), "cloud_status");
    if (!status.ok()) return status.error();
    cloud_status = std::move(status).value();
    if (cloud_status["authenticated"] == true && cloud_status["game_connected"] == true) break;
    if (Clock::now() > signed_in_by) {
      return Error("not linked to the game: " + core::json::write_compact(cloud_status["state"]) + " " + child.err());
    }
    std::this_thread::sleep_for(50ms);
  }
  const std::string owner = core::json::string_or(cloud_status, "owner");
  print(fmt::format("signed in as {} (account {}, board {}), the board socket follows game 1001", kUser, owner,
                    core::json::string_or(cloud_status, "board_id")));

  Result<Json> config = reviewed_config(sim::start_config(cameras.string(), outcome.sequence, options.fps), data, owner);
  if (!config.ok()) return config.error();
  const auto board_start = Clock::now();
  Result<Json> started = result_of(service.ask({{"command", "start"}, {"config", *config}}), "start");
  if (!started.ok()) return started.error();
  outcome.start_s = std::chrono::duration<double>(Clock::now() - board_start).count();
  print(fmt::format("board started with the renderer's calibration: {}", core::json::string_or(*started, "status")));

  outcome.camera_origin_s = camera_origin(service, options.fps);

  const auto until = board_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(round_seconds)) +
                     options.grace;
  InboxWatcher watcher(journal_file);
  RoundFollower follower(received, outcome, journal_file, print, &watcher);
  while (!outcome.round_finished && Clock::now() < until) {
    service.drain(5ms);
    if (!child.running()) return Error("the service ended: " + child.err());
    if (core::Status followed = follower.follow(board_start, 20ms); !followed.ok()) return followed.error();
  }
  if (!outcome.round_finished) print("the round's finished takeout did not reach the game in time");

  if (Result<Json> stopped = result_of(service.ask({{"command", "stop"}}), "stop"); !stopped.ok()) return stopped.error();
  service.shut_down();
  const std::optional<int> status = child.wait_for(kServiceWait);
  if (status != 0) return Error("the service ended with status " + std::to_string(status.value_or(-1)) + ": " + child.err());
  print("board stopped, service ended");
  return outcome;
}

}  // namespace

// The account's profile as a set-up station has it: the program's one-time camera reset already
// done, the three cameras and their mode saved, the renderer's calibration made with them saved
// and active, the terms accepted (without sharing).
core::Status prepare_profile(const fs::path& data, const Json& start_config) {
  if (Result<Json> reset = camera_profile_reset::apply_reset(data, std::nullopt); !reset.ok()) return reset.error();
  Result<Json> config = reviewed_config(start_config, data, kOwner);
  if (!config.ok()) return config.error();
  // The clips are the cameras; a camera's binding is its device path, as the camera list gives it.
  Json bindings = Json::array();
  for (const Json& clip : core::json::member(*config, "devices")) bindings.push_back("path=" + clip.get<std::string>());
  Json cameras = {{"device_bindings", bindings},
                  {"width", (*config)["width"]},
                  {"height", (*config)["height"]},
                  {"fps", (*config)["fps"]},
                  {"fourcc", "MJPG"},
                  {"camera_rotations", {0, 0, 0}}};
  (*config)["device_bindings"] = bindings;
  (*config)["camera_rotations"] = cameras["camera_rotations"];
  if (core::Status saved = preferences::save_camera_setup(data, kOwner, cameras); !saved.ok()) return saved;
  const fs::path file = fs::path(core::json::member(*config, "references")[0].get<std::string>()).parent_path() /
                        "native-config.json";
  if (core::Status written = core::write_file_atomic(file, config->dump(2) + "\n"); !written.ok()) return written;
  if (core::Status active = preferences::write_active_config(data, kOwner, file.string()); !active.ok()) return active;
  return preferences::accept_legal(data, kOwner, false);
}

namespace {

// Reads what the program wrote to its standard output without waiting, so that it never blocks
// on a full pipe.
void drain_output(int descriptor) {
  char buffer[4096];
  pollfd ready{descriptor, POLLIN, 0};
  while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0 && ::read(descriptor, buffer, sizeof buffer) > 0) {
  }
}

// "round-R-dart-N.png" or ".json", as the window names its pictures of the play page.
bool is_picture_name(const std::string& name) {
  static const std::regex pattern("round-[0-9]+-dart-[1-3]\\.(png|json)");
  return std::regex_match(name, pattern);
}

// The pictures the window finished since the last look (a picture is finished once its
// description beside it exists), in name order.
std::vector<fs::path> new_pictures(const fs::path& folder, const std::vector<fs::path>& known) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != ".png" || !is_picture_name(path.filename().string())) continue;
    if (!fs::exists(fs::path(path).replace_extension(".json"))) continue;
    if (std::find(known.begin(), known.end(), path) == known.end()) found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The game's late answer to the dart it stalls on, `after` after the user or the station decided
// on it: an acceptance once the game applied a newer revision of that dart (the user's "Trotzdem
// senden": the same engine id under another transportId) or the journal shows the copy discarded
// by the user ("Verwerfen"); with `refuse` a refusal once the station held the copy for the review.
class LateAnswer {
 public:
  LateAnswer(cloud_double::CloudDouble& cloud, int stall_dart, std::chrono::seconds after, bool refuse,
             fs::path journal_file)
      : cloud_(cloud), stall_dart_(stall_dart), after_(after), refuse_(refuse), journal_file_(std::move(journal_file)) {}

  void check(const std::vector<Delivery>& deliveries, const std::function<void(const std::string&)>& print) {
    if (answered_) return;
    if (!stalled_) {
      std::vector<cloud_double::BoardEvent> events = cloud_.board_events();
      if (events.size() < static_cast<std::size_t>(stall_dart_)) return;
      stalled_ = events[static_cast<std::size_t>(stall_dart_ - 1)];
      print(fmt::format("the game stalls on {}: received, not answered",
                        core::json::string_or(core::json::member(stalled_->envelope, "data"), "segment")));
    }
    const Json& engine = core::json::member(core::json::member(stalled_->envelope, "data"), "engineId");
    for (; !refuse_ && !due_ && seen_ < deliveries.size(); ++seen_) {
      const Delivery& d = deliveries[seen_];
      if (d.kind != "orv.throw" || d.ack != "applied") continue;
      if (core::json::member(core::json::member(d.envelope, "data"), "engineId") != engine) continue;
      if (core::json::member(d.envelope, "transportId") == core::json::member(stalled_->envelope, "transportId")) continue;
      due_ = Clock::now() + after_;
      print(fmt::format("the game applied a newer revision of the stalled dart; it answers the stalled copy in {} s",
                        after_.count()));
    }
    if (!due_ && Clock::now() >= next_look_) {
      next_look_ = Clock::now() + 500ms;
      const std::string_view awaited = refuse_ ? journal::receipt::kHeldContextChanged : journal::receipt::kDiscardedByUser;
      if (stalled_receipt() == std::optional<std::string>(std::string(awaited))) {
        due_ = Clock::now() + after_;
        print(refuse_ ? fmt::format("the station held the stalled dart for the review; the game refuses it in {} s",
                                    after_.count())
                      : fmt::format("the user discarded the stalled dart; the game answers the stalled copy in {} s",
                                    after_.count()));
      }
    }
    if (!due_ || Clock::now() < *due_) return;
    const std::size_t count = cloud_.answer_stall(refuse_);
    if (count == 0) return;  // the board is not connected now: on the next pass
    answered_ = true;
    print(fmt::format("the game answered {} stalled event(s) late: {}", count,
                      refuse_ ? std::string("rejected (") + cloud_double::kLateRefusalReason + ")" : "applied"));
  }

 private:
  // The journal's receipt of the stalled copy ("pending" while none); none while it cannot be read.
  std::optional<std::string> stalled_receipt() {
    if (!journal_) {
      Result<core::sqlite::Database> db = core::sqlite::Database::open(journal_file_.string(), journal::kBusyTimeoutMs, true);
      if (!db.ok()) return std::nullopt;
      journal_.emplace(std::move(db).value(), core::system_clock());
    }
    Result<std::optional<journal::Event>> stored = journal::event_by_transport_id(
        *journal_, stalled_->owner, stalled_->board, core::json::string_or(stalled_->envelope, "transportId"));
    if (!stored.ok() || !*stored) return std::nullopt;
    Result<std::optional<std::string>> receipt = journal::receipt_of(*journal_, **stored);
    if (!receipt.ok()) return std::nullopt;
    return *receipt;
  }

  cloud_double::CloudDouble& cloud_;
  int stall_dart_;
  std::chrono::seconds after_;
  bool refuse_;
  fs::path journal_file_;
  std::optional<journal::Connection> journal_;
  std::optional<cloud_double::BoardEvent> stalled_;
  std::size_t seen_ = 0;
  Clock::time_point next_look_{};
  std::optional<Clock::time_point> due_;
  bool answered_ = false;
};

Result<Outcome> window_road(const Options& options, Outcome outcome, const fs::path& cameras, const fs::path& data,
                            cloud_double::CloudDouble& cloud, Received& received, double round_seconds,
                            const std::function<void(const std::string&)>& print) {
  if (core::Status prepared = prepare_profile(data, sim::start_config(cameras.string(), outcome.sequence, options.fps));
      !prepared.ok()) {
    return prepared.error();
  }
  if (!options.pictures.empty()) {
    std::error_code ec;
    fs::create_directories(options.pictures, ec);
    // The pictures of an earlier run go; nothing else in the folder is touched.
    std::vector<fs::path> earlier;
    for (fs::directory_iterator it(options.pictures, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_picture_name(it->path().filename().string()) && it->is_regular_file()) earlier.push_back(it->path());
    }
    for (const fs::path& path : earlier) fs::remove(path, ec);
  }
  if (!options.shown) {
    if (core::Status screen = write_offscreen_screen(options.folder); !screen.ok()) return screen.error();
  }
  print(fmt::format("account {} laid out in {}: the renderer's calibration active, the terms accepted", kUser,
                    data.string()));

  std::vector<std::string> args = {options.program.string()};
  if (options.sign_in) args.push_back("--sign-in-from-input");
  if (!options.pictures.empty()) {
    args.push_back("--play-pictures");
    args.push_back(options.pictures.string());
  }
  const auto program_start = Clock::now();
  testing::ChildProcess child(args, program_env(options, data, cameras, cloud), options.folder, true);
  if (!child.started()) return Error("cannot start " + options.program.string());
  if (options.sign_in) testing::write_text(child.input(), fmt::format("{}\n{}\n", kUser, kPassword));
  child.close_input();
  if (options.until_closed) ::signal(SIGINT, SIG_IGN);  // Ctrl-C closes the window; the road follows it
  print(fmt::format("window: {} (process {}, {})", options.program.filename().string(), child.pid(),
                    options.shown ? "on the display" : "offscreen"));
  if (options.sign_in) {
    print(fmt::format("the window signs in as {} (password {}) through its sign-in page and starts the board", kUser,
                      kPassword));
  } else {
    print(fmt::format("sign in on the window's sign-in page as {} with the password {}; the board then starts", kUser,
                      kPassword));
  }

  const auto round_time = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(round_seconds));
  const auto until = program_start + kWindowStartWait + round_time + options.grace;
  const std::size_t darts = outcome.sequence.darts.size();
  auto pictures_done = [&] { return options.pictures.empty() || outcome.pictures.size() >= darts; };
  RoundFollower follower(received, outcome, data / "events.sqlite", print);
  std::optional<LateAnswer> late;
  if (options.stall_dart > 0 && options.late_answer_after) {
    late.emplace(cloud, options.stall_dart, *options.late_answer_after, options.late_refusal, data / "events.sqlite");
  }
  std::optional<Clock::time_point> finished_at;
  while (true) {
    drain_output(child.output());
    if (!child.running()) break;
    if (core::Status followed = follower.follow(program_start, 20ms); !followed.ok()) return followed.error();
    if (!options.pictures.empty()) {
      for (const fs::path& picture : new_pictures(options.pictures, outcome.pictures)) {
        print(fmt::format("t={:6.2f}s play page: {}", std::chrono::duration<double>(Clock::now() - program_start).count(),
                          picture.string()));
        outcome.pictures.push_back(picture);
      }
    }
    if (late) late->check(outcome.deliveries, print);
    if (options.watch && !options.watch(child.pid(), outcome.deliveries)) {
      child.send(SIGTERM);  // closes the window as its close button does
      break;
    }
    if (options.until_closed) continue;
    if (outcome.round_finished && !finished_at) finished_at = Clock::now();
    const bool settled = finished_at && (pictures_done() || Clock::now() > *finished_at + kServiceWait);
    if (settled || Clock::now() > until) {
      if (!outcome.round_finished) print("the round's finished takeout did not reach the game in time");
      child.send(SIGTERM);  // closes the window as its close button does
      break;
    }
  }
  const std::optional<int> status = child.wait_for(kServiceWait);
  if (status != 0) return Error("the window ended with status " + std::to_string(status.value_or(-1)) + ": " + child.err());
  print("window closed");
  return outcome;
}

Result<Outcome> run_road(const Options& options, const std::function<void(const std::string&)>& print) {
  Outcome outcome;
  const fs::path cameras = options.folder / "cameras";
  const fs::path data = options.folder / "data";
  for (const fs::path& dir : {cameras, options.folder / "run", options.folder / "config"}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error(dir.string() + ": " + ec.message());
  }
  if (core::Status made = core::create_folder(data, 0700); !made.ok()) return made.error();

  print(fmt::format("rendering a round of darts for three {}x{} cameras at {} fps...", options.width, options.height,
                    options.fps));
  sim::SequenceOptions render;
  render.width = options.width;
  render.height = options.height;
  render.lead_in_frames = options.lead_in_frames > 0 ? options.lead_in_frames : 4 * options.fps;
  outcome.sequence = sim::make_sequence(sim::SequenceKind::Round, options.seed, render);
  if (options.edit_sequence) options.edit_sequence(outcome.sequence);
  sim::WriteOptions write;
  write.fps = options.fps;
  if (std::string error = sim::write_sequence(cameras.string(), outcome.sequence, write); !error.empty()) {
    return Error(error);
  }
  const double round_seconds = static_cast<double>(outcome.sequence.frames.size()) / options.fps;
  print(fmt::format("rendered {} darts as three clips of {:.1f} s in {}", outcome.sequence.darts.size(), round_seconds,
                    cameras.string()));

  // The events reach `received` from the double's server thread; it outlives the double.
  Received received;
  std::mutex played_mutex;
  cloud_double::PlayedGame played(Json(1));
  cloud_double::Options cloud_options;
  cloud_options.folder = options.folder / "cloud";
  Result<std::unique_ptr<cloud_double::CloudDouble>> cloud = cloud_double::CloudDouble::start(cloud_options);
  if (!cloud.ok()) return cloud.error();
  (*cloud)->add_account({kUser, kPassword, 1, "Demo"});
  (*cloud)->set_game_context({1001, Json::array({1, 1, 1, 0}), true});
  (*cloud)->set_advance_turn_on_takeout(true);
  if (options.stall_dart > 0) {
    std::vector<cloud_double::AckMode> acks(static_cast<std::size_t>(options.stall_dart - 1), cloud_double::AckMode::Applied);
    acks.push_back(cloud_double::AckMode::Stalled);
    (*cloud)->script_acks(std::move(acks));
    // The game's state ("GET /api/games/1001") then follows what it applied, as a web game's
    // does: the review sends only once that state proves the board's turn.
    (*cloud)->set_game("1001", played.document());
  }
  cloud_double::CloudDouble& double_server = **cloud;
  const bool follow_game = options.stall_dart > 0;
  (*cloud)->on_board_event([&received, &played, &played_mutex, &double_server,
                            follow_game](const cloud_double::BoardEvent& event) {
    if (follow_game) {
      std::lock_guard lock(played_mutex);
      played.follow(double_server.game_context().turn_id, event.envelope, event.ack_status, event.late_answer);
      double_server.set_game("1001", played.document());
    }
    received.push(event);
  });
  print(fmt::format("cloud double on https://{} (test CA {}), account {}, game 1001 in turn [1,1,1,0]",
                    (*cloud)->host_and_port(), (*cloud)->ca().ca_file.string(), kUser));

  ::signal(SIGPIPE, SIG_IGN);  // a program that ended must not end the road with it
  if (options.window) {
    return window_road(options, std::move(outcome), cameras, data, **cloud, received, round_seconds, print);
  }
  return service_road(options, std::move(outcome), cameras, data, **cloud, received, round_seconds, print);
}

}  // namespace

namespace {

// The round of the options' seed as three clips in `folder`; with `darts` > 0 its first darts only.
Result<sim::Sequence> write_round(const Options& options, const fs::path& folder, int darts) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error(folder.string() + ": " + ec.message());
  sim::SequenceOptions render;
  render.width = options.width;
  render.height = options.height;
  render.lead_in_frames = options.lead_in_frames > 0 ? options.lead_in_frames : 4 * options.fps;
  sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Round, options.seed, render);
  if (darts > 0) sim::keep_first_darts(sequence, darts);
  sim::WriteOptions write;
  write.fps = options.fps;
  if (std::string error = sim::write_sequence(folder.string(), sequence, write); !error.empty()) return Error(error);
  return sequence;
}

}  // namespace

core::Status render_clips(const Options& options, int darts) {
  try {
    Result<sim::Sequence> written = write_round(options, options.folder, darts);
    if (!written.ok()) return written.error();
    return {};
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

Result<Json> lay_out(const Options& options) {
  try {
    const fs::path cameras = options.folder / "cameras";
    const fs::path data = options.folder / "data";
    if (core::Status made = core::create_folder(data, 0700); !made.ok()) return made.error();
    Result<sim::Sequence> written = write_round(options, cameras, 0);
    if (!written.ok()) return written.error();
    const sim::Sequence& sequence = *written;
    if (core::Status prepared = prepare_profile(data, sim::start_config(cameras.string(), sequence, options.fps));
        !prepared.ok()) {
      return prepared.error();
    }
    Result<Json> preferences = preferences::load_preferences(data, kOwner);
    if (!preferences.ok()) return preferences.error();
    const std::string active = core::json::string_or(*preferences, "active_config");
    if (active.empty()) return Error("no active calibration laid out");
    Result<std::string> text = core::read_file(active, kMaxReference);
    if (!text.ok()) return text.error();
    return core::json::parse(*text);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

Result<Outcome> run(const Options& options, const std::function<void(const std::string&)>& print) {
  try {
    return run_road(options, print);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace orv::station_road
