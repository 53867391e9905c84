// The recognition service over its line protocol, in this process, with the scripted stand-in
// library as the runtime and the cloud double for the sign-in.
#include "service/command_lines.h"
#include "service/game_lines.h"

#include "cloud/threads.h"
#include "cloud/throw_payload.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/sqlite.h"
#include "journal/journal_fixture.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "journal/delivery.h"
#include "journal/recovery.h"
#include "journal/transport_event.h"
#include "journal/turn_darts.h"
#include "localization/localization.h"
#include "transport_recovery/takeout.h"
#include "preferences/preferences.h"
#include "recognition_inbox/recognition_inbox.h"
#include "remote_control/board_commands.h"
#include "service/service_lock.h"
#include "visit/throw_recording.h"
#include "service_client/service_client.h"
#include "support/regex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <fstream>

namespace orv::service {
namespace {

using testing::FramedReader;
using testing::game_applied;
using testing::journal_lines;
using testing::throws_and_ends;
using testing::wait_applied;
using testing::LineService;
using testing::SignInDouble;
using testing::StandinLibrary;
using testing::TempFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ServiceLines : public ::testing::Test {
 protected:
  // Revision 1 of Anna's throw `id` in game 1001 and `turn` on `board`, in its transport envelope
  // as the service builds it (the game checks its transport id when it comes again).
  static journal::Event game_throw(const std::string& id, const Json& turn, const Json& data, const std::string& board) {
    delivery::TransportContext context;
    context.owner = "42";
    context.board_id = board;
    context.game_session_id = "1001";
    context.turn_id = turn;
    journal::Event identity;
    identity.dart_id = id;
    identity.revision = 1;
    return journal::build_transport_envelope(context, identity, data, journal::kind::kThrow);
  }
  // The cloud's detached threads end with the test, as they end before the program does.
  void TearDown() override { EXPECT_TRUE(cloud::wait_for_detached_threads(60s)); }
  fs::path journal() const { return data_.path() / "events.sqlite"; }
  // With `real_time` the cloud session's timers run on the system clock: the board socket asks
  // for the game's context every second, as it does in the program.
  std::unique_ptr<LineService> start(const Json& script = Json::object(), bool with_cloud = false,
                                     bool real_time = false) {
    standin_ = std::make_unique<StandinLibrary>(script);
    if (with_cloud && !cloud_) cloud_ = std::make_unique<SignInDouble>(data_.path() / "cloud");
    std::optional<cloud::CloudSetup> setup;
    if (cloud_) setup = real_time ? cloud_->real_time_setup() : cloud_->setup();
    auto service = std::make_unique<LineService>(standin_->path(), journal(), std::move(setup));
    hello_ = service->out().next();
    return service;
  }
  // The cloud status once the board socket is connected to the web game (or after 30 s).
  static Json game_connected_status(LineService& service) {
    Json status;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      status = service.ask({{"command", "cloud_status"}, {"id", "c"}})["result"];
      if (status["state"] == "Mit Web-Spiel verbunden") break;
      std::this_thread::sleep_for(20ms);
    }
    return status;
  }
  // Signs in as anna and waits until the session is authenticated.
  void sign_in(LineService& service) {
    Json login = service.ask({{"command", "login"}, {"id", "login"}, {"username", "anna"}, {"password", "geheim"}});
    ASSERT_EQ(login["ok"], true) << login;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      Json status = service.ask({{"command", "cloud_status"}, {"id", "wait"}});
      if (status["result"]["authenticated"] == true) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "no sign-in";
  }
  fs::path profile() const { return *preferences::profile_dir(data_.path(), "42"); }
  // A start configuration whose three reference images lie in the profile folder.
  Json start_config() const { return testing::reviewed_start_config(data_, profile()); }
  // A signed-in service whose board runs and whose recognition thread sits in a poll that the
  // stand-in holds until the test opens "poll-gate": the pump is busy.
  std::unique_ptr<LineService> start_with_poll_held() {
    auto service = start({{"runtime", {{"poll", {{{"gate", "poll-gate"}}}}}}}, true);
    sign_in(*service);
    EXPECT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"local_test", true}, {"config", start_config()}})["ok"],
              true);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (standin_->calls_of("orv_runtime_call", "poll").empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    return service;
  }
  // A connection of the test's own to the service's journal.
  journal::Connection open_journal() const {
    auto opened = journal::open(journal().string(), core::system_clock());
    EXPECT_TRUE(opened.ok()) << opened.error().full();
    return std::move(opened).value();
  }
  // A finished takeout of Anna's game 1001 in `turn` on the signed-in board, recorded in the
  // journal over a connection of the test's own as the service records one, with its boundary.
  journal::Connection record_finished_takeout(const Json& cloud_status, const Json& turn) {
    journal::Connection events = open_journal();
    delivery::TransportContext binding;
    binding.owner = "42";
    binding.board_id = cloud_status["board_id"].get<std::string>();
    binding.game_session_id = "1001";
    binding.turn_id = turn;
    std::optional<std::string> open_takeout;
    EXPECT_TRUE(transport_recovery::record_command_takeout(events, binding, open_takeout).ok());
    return events;
  }
  // The receipt of the journal's takeout once it is `want` (or after 30 s).
  static std::string takeout_receipt(journal::Connection& events, const std::string& want) {
    const auto receipt = [&] {
      auto row = events.db().prepare("SELECT coalesce(receipt,'') FROM events WHERE kind='orv.takeout'");
      EXPECT_TRUE(row.ok());
      return row.ok() && *row->step() ? row->text(0) : std::string("<none>");
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (receipt() != want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return receipt();
  }
  // The board id a first run of the service signs in with (a later run keeps it and its stored
  // session); that run ends again, its cloud session too: its board socket, whose thread ends by
  // itself after the service, must not deliver what the test records for the next run.
  std::string board_of_a_first_run() {
    auto first = start(Json::object(), true, true);
    cloud_->double_server().set_game_context({"1001", Json::array({1, 1, 1, 0}), true});
    sign_in(*first);
    const Json board = game_connected_status(*first)["board_id"];
    EXPECT_TRUE(first->finish().ok());
    EXPECT_TRUE(cloud::wait_for_detached_threads(60s));
    EXPECT_TRUE(cloud_->double_server().wait_for_sockets("/ws/board", 0, 30s));
    return board.is_string() ? board.get<std::string>() : std::string();
  }
  // A throw of Anna's game 1001 in turn [1,1,1,0] on `board` as a run before this one recorded
  // it: dart `n` of round 1 of "old-run" on `field`, left with `receipt` (none: pending) and
  // `attempts` sends.
  static void recorded_before(journal::Connection& events, const std::string& board, int n, const char* field,
                              const char* receipt, int attempts) {
    const std::string id = "old-run:1:" + std::to_string(n);
    const Json entry = {{"id", n}, {"event", n}, {"round", 1}, {"field", {{"selected_field", field}}},
                        {"board_xy_nominal_mm", {0.0, 99.0}}, {"contact_position_valid", true}};
    core::Result<Json> data = cloud::throw_payload(entry, id);
    ASSERT_TRUE(data.ok()) << data.error().full();
    const journal::Event thrown =
        game_throw(id, Json::array({1, 1, 1, 0}), *data, board);
    ASSERT_TRUE(journal::record_event(events, thrown).ok());
    for (int i = 0; i < attempts; ++i) ASSERT_TRUE(journal::mark_sent(events, thrown).ok());
    if (receipt) {
      ASSERT_TRUE(events.db().exec(std::string("UPDATE events SET receipt='") + receipt + "' WHERE dart_id='" + id + "'").ok());
    }
  }

  // The envelope the journal holds for revision 1 of the throw `id`, as it went to the game.
  Json stored_throw(const std::string& id) const {
    journal::Connection events = open_journal();
    auto row = events.db().prepare("SELECT body FROM events WHERE kind='orv.throw' AND revision=1 AND dart_id=?1");
    EXPECT_TRUE(row.ok());
    if (!row.ok()) return nullptr;
    row->bind(1, id);
    auto found = row->step();
    EXPECT_TRUE(found.ok() && *found) << id;
    if (!found.ok() || !*found) return nullptr;
    auto event = journal::read_event(row->text(0));
    EXPECT_TRUE(event.ok());
    return event.ok() ? event->payload : Json(nullptr);
  }
  // The receipt the journal holds for revision 1 of the throw `id`.
  std::string throw_receipt(const std::string& id) const {
    journal::Connection events = open_journal();
    auto row = events.db().prepare(
        "SELECT coalesce(receipt,'pending') FROM events WHERE kind='orv.throw' AND revision=1 AND dart_id=?1");
    EXPECT_TRUE(row.ok());
    if (!row.ok()) return "<none>";
    row->bind(1, id);
    auto found = row->step();
    return found.ok() && *found ? row->text(0) : std::string("<none>");
  }

  // The transport review once it shows a row (or after 30 s): the review thread summarises the
  // journal about once a second.
  static Json shown_review(LineService& service) {
    Json review;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      review = service.ask({{"command", "cloud_status"}, {"id", "review"}})["result"]["transport_review"];
      if (!review["reviews"].empty()) break;
      std::this_thread::sleep_for(50ms);
    }
    return review;
  }

  // The requests the runtime received for `command`.
  std::vector<Json> runtime_requests(const std::string& command) const { return standin_->runtime_requests(command); }

  TempFolder data_{"orv-service"};
  std::unique_ptr<SignInDouble> cloud_;
  std::unique_ptr<StandinLibrary> standin_;
  // A start that the journal stops: no hello, the error the run ends with and what the service
  // wrote to the log meanwhile.
  struct StoppedStart {
    std::string text;
    std::string log;
  };
  StoppedStart stopped_start() {
    ::testing::internal::CaptureStderr();
    auto service = start();
    EXPECT_FALSE(hello_) << hello_->document;
    const core::Status outcome = service->finish();
    StoppedStart stopped{outcome.ok() ? std::string() : outcome.error().full(), ::testing::internal::GetCapturedStderr()};
    EXPECT_FALSE(outcome.ok());
    return stopped;
  }
  std::optional<testing::Framed> hello_;
};

TEST_F(ServiceLines, HelloRepliesInvalidLinesAndTheEndOfInput) {
  auto service = start();
  ASSERT_TRUE(hello_);
  const Json& hello = hello_->document;
  EXPECT_EQ(hello["type"], "service_ready");
  EXPECT_EQ(hello["hosting"], "stdio_diagnostic");
  EXPECT_EQ(hello["protocol"], 1);
  EXPECT_EQ(hello["cloud_connected"], false);
  EXPECT_EQ(hello["process_id"], ::getpid());
  EXPECT_TRUE(std::regex_match(hello["run_id"].get<std::string>(), std::regex(std::to_string(::getpid()) + "-[0-9]{19}")))
      << hello["run_id"];

  // Nesting beyond 64 levels makes a line invalid: 63 arrays inside the request object pass.
  const auto nested = [](int depth) {
    return "{\"command\":\"status\",\"id\":\"deep\",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}\n";
  };
  service->send_text(nested(64) + nested(63));
  auto deep = service->out().next();
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->document["id"], "deep");
  EXPECT_EQ(deep->document["ok"], true);

  service->send_text(
      "{\"command\":\"status\",\"id\":1}\n"
      "not json\n"
      "\n"
      "{\"command\":\"status\"} {\"command\":\"status\"}\n"
      "{\"command\":\"bogus\"}\n"
      "{\"command\":\"status\",\"id\":{\"a\":[1]}}\r\n"
      "{\"command\":\"shutdown\",\"id\":3,\"_client_deadline_ms\":1}\n"
      "[1,2]\n"
      "{\"command\":\"start\",\"id\":4}");  // the last line has no line feed
  service->close_input();  // read at the end of the input, then a shutdown without an id
  struct Expected {
    Json id;
    std::optional<std::string> error;
  };
  const std::vector<Expected> expected = {
      {1, std::nullopt},
      {nullptr, "UNKNOWN_COMMAND"},
      {{{"a", {1}}}, std::nullopt},
      {3, "IPC_REQUEST_EXPIRED"},  // an expired shutdown is not carried out
      {nullptr, "UNKNOWN_COMMAND"},
      {4, "Bitte zuerst anmelden"},
  };
  for (const Expected& e : expected) {
    auto reply = service->out().next();
    ASSERT_TRUE(reply) << e.id;
    EXPECT_EQ(reply->document["type"], "reply");
    EXPECT_EQ(reply->document["id"], e.id);
    EXPECT_EQ(reply->document["ok"], !e.error.has_value()) << reply->document;
    if (e.error) {
      EXPECT_EQ(reply->document["error"], *e.error);
    } else {
      EXPECT_EQ(reply->document["result"]["running"], false) << reply->document;
    }
  }
  // The end of the input is a shutdown request without an id; its reply has no result.
  auto last = service->out().next();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->document, Json({{"id", nullptr}, {"ok", true}, {"type", "reply"}}));
  EXPECT_TRUE(service->out().ended());
  EXPECT_TRUE(service->finish().ok());
  // The runtime was stopped last; the lock file stays and is free again.
  EXPECT_EQ(standin_->trail().back(), "orv_runtime_destroy");
  EXPECT_TRUE(fs::exists(lock_file_path(journal())));
  EXPECT_TRUE(acquire_service_lock(journal()).ok());
}

TEST_F(ServiceLines, ALineOverTheLimitEndsTheInputAndNothingAfterItIsRead) {
  auto service = start();
  // A line of exactly the limit (line feed included) is accepted.
  const std::string head = "{\"command\":\"status\",\"id\":\"max\",\"pad\":\"";
  const std::string tail = "\"}\n";
  service->send_text(head + std::string(kMaxRequestLine - head.size() - tail.size(), 'x') + tail);
  auto accepted = service->out().next();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->document["id"], "max");
  // One byte more ends the reading: a shutdown follows and the later line is never answered.
  std::thread writer([&] {
    service->send_text(head + std::string(kMaxRequestLine - head.size() - tail.size() + 1, 'x') + tail +
                       "{\"command\":\"status\",\"id\":\"after\"}\n");
  });
  auto shutdown = service->out().next();
  writer.join();
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(shutdown->document["id"], nullptr);
  EXPECT_FALSE(shutdown->document.contains("result"));
  EXPECT_TRUE(service->out().ended());
}

TEST_F(ServiceLines, TenRequestsAtOnceAreAnsweredInOrder) {
  // Each status waits for the runtime a little, so requests queue up (8 at most) and the reader
  // waits for room.
  auto service = start({{"runtime", {{"surround", {{{"delay_ms", 30}, {"times", 10}}}}}}});
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += "{\"command\":\"surround\",\"enabled\":true,\"id\":" + std::to_string(i) + "}\n";
  service->send_text(lines);
  for (int i = 0; i < 10; ++i) {
    auto reply = service->out().next();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->document["id"], i);
    EXPECT_EQ(reply->document["ok"], true);
  }
}

TEST_F(ServiceLines, GatesAndLoopCommandsWithoutSignIn) {
  auto service = start({{"status", {{"width", 1280}, {"height", 720}, {"setup_only", false}}}});
  struct Case {
    Json request;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{{"command", "status"}}, std::nullopt},
      {{{"command", "stop"}}, std::nullopt},
      {{{"command", "surround"}, {"enabled", true}, {"config", {{"x", 1}}}, {"folder", "/etc"}}, std::nullopt},
      {{{"command", "start"}}, "Bitte zuerst anmelden"},
      {{{"command", "restart"}}, "Bitte zuerst anmelden"},
      {{{"command", "preview_start"}}, "Bitte zuerst anmelden"},
      {{{"command", "calibrate"}, {"camera", 0}}, "Bitte zuerst anmelden"},
      {{{"command", "reset_reference"}}, "Bitte zuerst anmelden"},
      {{{"command", "manual_calibration"}}, "Bitte zuerst anmelden"},
      {{{"command", "preview"}, {"camera", 0}, {"width", 320}, {"height", 180}}, "Bitte zuerst anmelden"},
      {{{"command", "preview"}, {"camera", 9}, {"width", 0}}, "Bitte zuerst anmelden"},
      {{{"command", "status"}, {"_api_owner", "42"}}, "LOCAL_API_SESSION_CHANGED"},
      {{{"command", ""}}, "UNKNOWN_COMMAND"},
      {{{"command", 7}}, "UNKNOWN_COMMAND"},
      {{{"command", "preferences_load"}}, "Bitte zuerst anmelden"},
      {{{"command", "restore_session"}}, std::nullopt},
  };
  int id = 0;
  for (const Case& c : cases) {
    Json request = c.request;
    request["id"] = ++id;
    const Json reply = service->ask(request);
    EXPECT_EQ(reply["id"], id);
    EXPECT_EQ(reply["ok"], !c.error.has_value()) << request << reply;
    if (c.error) {
      EXPECT_EQ(reply["error"], *c.error) << request;
    }
  }
  // Only the keys a command uses reach the library.
  const std::vector<Json> surround = runtime_requests("surround");
  ASSERT_EQ(surround.size(), 1u);
  EXPECT_EQ(surround[0], Json({{"command", "surround"}, {"enabled", true}}));
  EXPECT_EQ(runtime_requests("stop").front(), Json({{"command", "stop"}}));

  const Json snapshot = service->ask({{"command", "snapshot"}, {"id", "s"}})["result"];
  EXPECT_EQ(snapshot["status"], "STOPPED");
  EXPECT_TRUE(snapshot["board_state"].is_object());

  const Json cloud = service->ask({{"command", "cloud_status"}, {"id", "c"}})["result"];
  EXPECT_EQ(cloud["authenticated"], false);
  EXPECT_EQ(cloud["active_config"], nullptr);
  // The cloud session's media record: nothing wanted, nothing sent.
  EXPECT_EQ(cloud["media"]["connected"], false);
  EXPECT_EQ(cloud["media"]["transport"], "cloud-jpeg");
  ASSERT_EQ(cloud["media"]["streams"].size(), 6u);
  EXPECT_EQ(cloud["media"]["streams"][5]["requested_fps"], 0);
  EXPECT_EQ(cloud["remote_control"], nullptr);
  EXPECT_EQ(cloud["board_runtime"], Json({{"height", 720}, {"running", false}, {"setup_only", false}, {"width", 1280}}));
  EXPECT_EQ(cloud["darts"], Json::array());
  EXPECT_EQ(cloud["miss_proof"], Json({{"count", 0}, {"last", ""}}));
  for (const char* key : {"journal_recovery", "transport", "transport_review", "board_state"}) {
    EXPECT_TRUE(cloud[key].is_object()) << key;
  }
}

TEST_F(ServiceLines, SignedInLoginPreviewAndLogout) {
  auto service = start({{"preview_byte", 10}}, true);
  sign_in(*service);
  EXPECT_EQ(service->ask({{"command", "login"}, {"id", 1}, {"username", "anna"}, {"password", "geheim"}})["error"],
            "Bitte zuerst das Board stoppen und abmelden");

  struct Case {
    Json request;
    std::optional<std::size_t> bytes;
  };
  const std::vector<Case> cases = {
      {{{"camera", 0}, {"width", 300}, {"height", 301}, {"board", true}}, std::nullopt},
      {{{"camera", 0}, {"width", 0}, {"height", 10}}, std::nullopt},
      {{{"camera", 3}, {"width", 10}, {"height", 10}}, std::nullopt},
      {{{"camera", -1}, {"width", 10}, {"height", 10}}, std::nullopt},
      {{{"camera", 0.5}, {"width", 10}, {"height", 10}}, std::nullopt},
      {{{"camera", 0}, {"width", 1025}, {"height", 768}}, std::nullopt},
      {{{"camera", 0}, {"width", 1025}, {"height", 768}, {"scaled", true}}, 1025u * 768u * 3u},
      {{{"camera", 1}, {"width", 4096}, {"height", 3072}, {"full", true}}, 4096u * 3072u * 3u},
      {{{"camera", 2}, {"width", 320}, {"height", 180}}, 320u * 180u * 3u},
      {{{"camera", 2}, {"width", 300}, {"height", 300}, {"board", true}}, 300u * 300u * 3u},
  };
  for (const Case& c : cases) {
    Json request = c.request;
    request["command"] = "preview";
    request["id"] = "p";
    service->send(request);
    auto reply = service->out().next_reply();
    ASSERT_TRUE(reply);
    if (!c.bytes) {
      EXPECT_EQ(reply->document["error"], "INVALID_PREVIEW_SIZE") << request;
      continue;
    }
    ASSERT_EQ(reply->document["ok"], true) << reply->document;
    EXPECT_EQ(reply->document["result"], Json::object());
    EXPECT_EQ(reply->document["binary_length"], *c.bytes);
    ASSERT_EQ(reply->attachment.size(), *c.bytes);
    EXPECT_EQ(reply->attachment.find_first_not_of('\n'), std::string::npos);  // image bytes are line feeds
  }
  // The next message starts right after the image bytes.
  EXPECT_EQ(service->ask({{"command", "status"}, {"id", "after"}})["id"], "after");

  fs::create_directories(data_.path());
  ASSERT_TRUE(fs::exists(data_.path() / "session.dpapi"));
  EXPECT_EQ(service->ask({{"command", "logout"}, {"id", "out"}})["ok"], true);
  EXPECT_FALSE(fs::exists(data_.path() / "session.dpapi"));
  EXPECT_EQ(service->ask({{"command", "preview"}, {"id", 2}, {"camera", 0}, {"width", 10}, {"height", 10}})["error"],
            "Bitte zuerst anmelden");
}

TEST_F(ServiceLines, StartCompletesAndChecksTheConfiguration) {
  auto service = start(Json::object(), true);
  sign_in(*service);
  const Json good = start_config();

  struct Case {
    const char* what;
    std::function<void(Json& request)> change;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"not connected", [](Json& r) { r.erase("local_test"); },
       "Web-Verbindung noch nicht bereit. Bitte einen Moment warten und erneut starten."},
      {"unknown camera format", [](Json& r) { r["config"]["fourcc"] = "XVID"; },
       "Kameraformat wird nicht unterstützt. Bitte einen gemeldeten Kameramodus wählen."},
      {"config not an object", [](Json& r) { r["config"] = "x"; }, "INVALID_CONFIG"},
      {"two hashes", [](Json& r) { r["config"]["reference_sha256"].erase(2); }, "REFERENCE_HASHES_INVALID"},
      {"reference missing", [](Json& r) { r["config"]["references"][1] = nullptr; }, "REFERENCE_PATH_MISSING"},
      {"hash in upper case",
       [](Json& r) {
         std::string hash = r["config"]["reference_sha256"][0];
         for (char& ch : hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         r["config"]["reference_sha256"][0] = hash;
       },
       "REFERENCE_CHANGED_AFTER_REVIEW"},
      {"reference outside the profile", [](Json& r) { r["config"]["references"][2] = "/etc/passwd"; },
       "REFERENCE_PATH_OUTSIDE_PROFILE"},
      {"reference climbing out", [&](Json& r) { r["config"]["references"][2] = (profile() / ".." / ".." / "x").string(); },
       "REFERENCE_PATH_OUTSIDE_PROFILE"},
      {"not reviewed", [](Json& r) { r["config"].erase("reference_review"); }, "REFERENCE_OR_LENS_NOT_SUPPORTED"},
      {"unknown lens", [](Json& r) { r["config"]["lens_pipeline"] = "FISHEYE"; }, "REFERENCE_OR_LENS_NOT_SUPPORTED"},
  };
  for (const Case& c : refused) {
    Json request = {{"command", "start"}, {"id", c.what}, {"local_test", true}, {"config", good}};
    c.change(request);
    EXPECT_EQ(service->ask(request)["error"], c.error) << c.what;
  }
  // A reference changed by one byte after the review.
  {
    Json config = good;
    const fs::path changed = config["references"][0].get<std::string>();
    testing::TempFolder::write_file(changed, "reference image 0!");
    EXPECT_EQ(service->ask({{"command", "start"}, {"id", 1}, {"local_test", true}, {"config", config}})["error"],
              "REFERENCE_CHANGED_AFTER_REVIEW");
    testing::TempFolder::write_file(changed, "reference image 0");
  }
  // Regression: a reference picture gone from its folder showed "cannot open <path>: No such file
  // or directory"; the user now reads which camera's picture is missing and what to do, the log
  // the path.
  {
    Json config = good;
    const fs::path gone = config["references"][1].get<std::string>();
    const auto kept = core::read_file(gone, 1u << 20);
    ASSERT_TRUE(kept.ok());
    fs::remove(gone);
    ::testing::internal::CaptureStderr();
    const Json refused_start = service->ask({{"command", "start"}, {"id", 4}, {"local_test", true}, {"config", config}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused_start["error"],
              "Das Leerbild von Kamera 2 fehlt oder ist nicht lesbar. Bitte unter Einrichten neu kalibrieren oder die "
              "Kalibrierung erneut importieren.");
    EXPECT_EQ(localization::translate_text(refused_start["error"].get<std::string>()),
              "The empty-board picture of camera 2 is missing or cannot be read. Please calibrate again under Set up "
              "or import the calibration again.");
    EXPECT_NE(log.find(gone.string()), std::string::npos) << log;
    testing::TempFolder::write_file(gone, *kept);
  }
  EXPECT_TRUE(runtime_requests("start").empty());

  // Without hashes the check is skipped; a client's report folder never reaches the runtime.
  Json config = good;
  config.erase("reference_sha256");
  config["report_folder"] = "/etc";
  Json started = service->ask({{"command", "start"}, {"id", 2}, {"local_test", true}, {"config", config}, {"x", 1}});
  ASSERT_EQ(started["ok"], true) << started;
  Json again = service->ask({{"command", "start"}, {"id", 3}, {"local_test", true}, {"config", good}});
  ASSERT_EQ(again["ok"], true) << again;

  const std::vector<Json> starts = runtime_requests("start");
  ASSERT_EQ(starts.size(), 2u);
  const std::string run = hello_->document["run_id"];
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& sent = starts[i];
    EXPECT_EQ(sent.size(), 2u) << sent;  // "command" and "config" only
    const Json& c = sent["config"];
    EXPECT_EQ(c["lock_camera"], false);
    EXPECT_EQ(c["surround_enabled"], true);
    EXPECT_EQ(c["dart_3d"], false);
    EXPECT_EQ(c["settle_ms"], 200);
    EXPECT_EQ(c["auto_realign"], true);
    EXPECT_EQ(c["plant_mode"], false);
    EXPECT_EQ(c["adaptive_threshold"], false);
    EXPECT_EQ(c["evidence_session"], run + "-" + std::to_string(i + 1));  // refused starts use no number
    EXPECT_EQ(c["report_folder"], (profile() / "round-reports").string());
    EXPECT_EQ(c["devices"], good["devices"]);
  }
  EXPECT_EQ(service->ask({{"command", "snapshot"}, {"id", 4}})["result"]["status"], "STARTUP_WAIT_CAMS");
  EXPECT_EQ(service->ask({{"command", "stop"}, {"id", 5}})["ok"], true);
  EXPECT_EQ(service->ask({{"command", "snapshot"}, {"id", 6}})["result"]["status"], "STOPPED");
}

TEST_F(ServiceLines, ALoopbackStartWithoutConfigurationUsesTheActiveCalibration) {
  auto service = start(Json::object(), true);
  sign_in(*service);
  const Json start = {{"command", "start"}, {"id", 1}, {"local_test", true}, {"_api_owner", "42"}};
  EXPECT_EQ(service->ask(start)["error"], "NO_ACTIVE_CALIBRATION");
  EXPECT_EQ(service->ask({{"command", "start"}, {"id", 2}, {"_api_owner", "41"}})["error"], "LOCAL_API_SESSION_CHANGED");

  const Json config = start_config();
  const fs::path file = data_.write(profile() / "calibrations" / "one" / "native-config.json", config.dump());
  ASSERT_TRUE(preferences::write_active_config(data_.path(), "42", file.string()).ok());
  const Json started = service->ask(start);
  ASSERT_EQ(started["ok"], true) << started;
  const std::vector<Json> sent = runtime_requests("start");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["config"]["references"], config["references"]);
  EXPECT_EQ(sent[0]["config"]["reference_review"], "CONFIRMED_EMPTY");
}

TEST_F(ServiceLines, ABoardWhoseAccountIsSignedOutInTheCloudIsStopped) {
  auto service = start(Json::object(), true);
  sign_in(*service);
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", 1}, {"local_test", true}, {"config", start_config()}})["ok"], true);
  // The cloud ends the session: the next heartbeat is refused.
  cloud_->double_server().revoke_sessions("anna");
  const auto until = std::chrono::steady_clock::now() + 30s;
  Json snapshot;
  while (std::chrono::steady_clock::now() < until) {
    // Advanced on every round: a heartbeat thread that had not yet taken its next deadline
    // when the clock first moved would otherwise wait for a time that never comes.
    cloud_->clock().advance(31s);
    snapshot = service->ask({{"command", "snapshot"}, {"id", "s"}})["result"];
    if (snapshot["status"] == "AUTH_REQUIRED") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(snapshot["status"], "AUTH_REQUIRED");
  EXPECT_EQ(runtime_requests("stop").size(), 1u);
  EXPECT_EQ(service->ask({{"command", "restart"}, {"id", 2}})["error"], "Bitte zuerst anmelden");
}

// A visit's round boundary waits while the web game passes the turn to another player without
// saying whether the board may throw; the board socket then asks the web game for its state
// (GET /api/games/<id>) and the proof that the next player throws at this board releases it.
TEST_F(ServiceLines, AWaitingRoundBoundaryIsReleasedByTheGameStateProof) {
  auto service = start(Json::object(), true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  cloud.set_game_context({"1001", Json::array({1, 1, 1, 0}), true});
  // A local game of Anna's with a guest at the same board, the guest on turn.
  cloud.set_game("1001", Json{{"game",
                               {{"id", 1001},
                                {"host_id", 42},
                                {"settings", {{"mode", "local"}}},
                                {"state",
                                 {{"currentSet", 1},
                                  {"currentLeg", 1},
                                  {"round", 1},
                                  {"currentPlayerIndex", 1},
                                  {"dartNum", 0},
                                  {"players", Json::array({Json{{"id", 42}, {"roundDarts", Json::array()}},
                                                           Json{{"id", -1}, {"roundDarts", Json::array()}}})}}}}}});
  sign_in(*service);
  const Json status = game_connected_status(*service);
  ASSERT_EQ(status["state"], "Mit Web-Spiel verbunden") << status;

  // Anna's visit ends with its finished takeout, which the game acknowledges.
  journal::Connection events = record_finished_takeout(status, Json::array({1, 1, 1, 0}));
  const std::string board = status["board_id"].get<std::string>();
  const auto waiting = [&] {
    auto result = journal::has_waiting_boundary(events, "42", board);
    EXPECT_TRUE(result.ok());
    return result.ok() && *result;
  };
  EXPECT_TRUE(waiting());
  ASSERT_EQ(takeout_receipt(events, "applied"), "applied");

  // The game passes the turn to the guest, a moment after the acknowledgement, and leaves out
  // whether the board may throw.
  cloud_->clock().advance(100ms);
  cloud.set_game_context({"1001", Json::array({1, 1, 1, 1}), nullptr});
  cloud.push_game_context();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (waiting() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(waiting()) << "the boundary still waits";
  const auto proofs = cloud.requests_to("/api/games/1001");
  ASSERT_FALSE(proofs.empty());
  EXPECT_EQ(proofs[0].method, "GET");
  EXPECT_EQ(proofs[0].header("cache-control"), "no-cache");
  EXPECT_EQ(proofs[0].header("authorization").rfind("Bearer ", 0), 0u);
}

// A restart in the middle of a visit gave up events the game had applied a moment before the
// kill ('discarded_on_restart'). A given-up dart whose number stays goes to the game again as it
// was, under its transport id: the game answers a copy it holds as a duplicate and applies one
// it lacks in its turn. One whose number cannot stay waits for the game-state proof of the turn,
// which lists the darts the game holds, and goes into the turn after them. A takeout is the
// game's once its context left the turn.
class GivenUpEvents : public ServiceLines {
 protected:
  void TearDown() override {
    events_.reset();
    service_.reset();
    ServiceLines::TearDown();
  }

  struct Dart {
    std::string id;
    int number;
    std::string segment;
  };

  // A first run signs in and ends; the test's own connection opens its journal. What the test
  // records then is what that run left behind: no service reads it before `restart`.
  void first_run() {
    board_ = board_of_a_first_run();
    ASSERT_FALSE(board_.empty());
    auto opened = journal::open(journal().string(), core::system_clock());
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    events_.emplace(std::move(opened).value());
  }

  // The service starts again in the turn [1,1,1,0]; the stored session signs it in.
  void restart() {
    service_ = start(Json::object(), true, true);
    cloud_->double_server().set_game_context({"1001", Json::array({1, 1, 1, 0}), true});
    const Json status = game_connected_status(*service_);
    ASSERT_EQ(status["state"], "Mit Web-Spiel verbunden") << status;
  }

  // Records the darts in the turn (and what `before_restart` records after them) and gives them
  // up at a restart; then the accepted darts of a later run; the game holds the darts `took` (by
  // id) of them; then the service starts again.
  void given_up(const std::vector<Dart>& darts, const std::vector<Dart>& accepted = {},
                const std::vector<std::string>& took = {}, const std::function<void()>& before_restart = {}) {
    first_run();
    if (HasFatalFailure()) return;
    const auto record = [&](const Dart& d) {
      const Json entry = {{"id", d.number}, {"event", d.number}, {"round", 2}, {"field", {{"selected_field", d.segment}}},
                          {"board_xy_nominal_mm", {0.0, 99.0}}, {"contact_position_valid", true}};
      core::Result<Json> data = cloud::throw_payload(entry, d.id);
      ASSERT_TRUE(data.ok()) << data.error().full();
      (*data)["dartNumber"] = d.number;
      const journal::Event dart = game_throw(d.id, kTurn, *data, board_);
      ASSERT_TRUE(journal::record_event(*events_, dart).ok());
    };
    for (const Dart& d : darts) record(d);
    if (before_restart) before_restart();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(journal::recover_after_restart(*events_).ok());
    ASSERT_EQ(receipts(), std::vector<std::string>(darts.size(), "discarded_on_restart"));
    for (const Dart& d : accepted) {
      record(d);
      ASSERT_TRUE(events_->db().exec("UPDATE events SET receipt='applied' WHERE dart_id='" + d.id + "'").ok());
    }
    for (const std::string& id : took) cloud_->double_server().took_before("42", board_, stored_throw(id));
    restart();
  }

  // The game's turn holds these darts of Anna's; its context comes again and the board socket
  // asks for the proof (a game whose state `fails` answers 503 to it). Waits until the receipts
  // are `want`. A dart the game took, given up and sent again as it was, is the game's by the
  // proof ('applied') or by the game's answer to the copy ('duplicate'), whichever comes first:
  // both count as 'applied' unless the game's state fails and only the game's answer can tell.
  void game_holds(const Json& round_darts, const std::vector<std::string>& want, bool fails = false) {
    cloud_double::CloudDouble& cloud = cloud_->double_server();
    if (fails) {
      cloud.script_every("/api/games/1001", cloud_double::CloudDouble::json_reply(503, Json{{"error", "unavailable"}}));
    }
    cloud.set_game("1001", Json{{"game",
                                 {{"id", 1001},
                                  {"state",
                                   {{"currentSet", 1},
                                    {"currentLeg", 1},
                                    {"round", 2},
                                    {"currentPlayerIndex", 0},
                                    {"dartNum", round_darts.size()},
                                    {"players", Json::array({Json{{"id", 42}, {"roundDarts", round_darts}}})}}}}}});
    cloud_->clock().advance(100ms);
    cloud.set_game_context({"1001", kTurn, true});
    cloud.push_game_context();
    const auto seen = [&] {
      std::vector<std::string> out = receipts();
      if (!fails) std::replace(out.begin(), out.end(), std::string("duplicate"), std::string("applied"));
      return out;
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (seen() != want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(seen(), want) << cloud.requests_to("/api/games/1001").size() << " game-state requests";
  }

  // Three darts given up at the restart, of which the game took the first two; with `fails` the
  // game's state answers 503.
  void the_game_took_two_of_three(bool fails) {
    given_up({{"old-run:2:1", 1, "S20"}, {"old-run:2:2", 2, "S5"}, {"old-run:2:3", 3, "D1"}}, {},
             {"old-run:2:1", "old-run:2:2"});
    if (HasFatalFailure()) return;
    game_holds(Json::array({"S20", "S5"}),
               fails ? std::vector<std::string>{"duplicate", "duplicate", "applied"}
                     : std::vector<std::string>{"applied", "applied", "applied"},
               fails);
    EXPECT_EQ(game_applied(cloud_->double_server()), std::vector<std::string>{"throw 3 [1,1,2,0]"});
    EXPECT_EQ(darts_before_next_round(), 3u);  // the next dart of the turn is the game's fourth
  }

  // The receipts of the given-up darts, by dart id.
  std::vector<std::string> receipts() {
    std::vector<std::string> out;
    auto rows = events_->db().prepare(
        "SELECT coalesce(receipt,'') FROM events WHERE kind='orv.throw' AND dart_id LIKE 'old-run:%' "
        "ORDER BY dart_id,revision");
    EXPECT_TRUE(rows.ok());
    while (rows.ok() && *rows->step()) out.push_back(rows->text(0));
    return out;
  }

  // How many darts of the turn the next run's round numbers on from.
  std::uint64_t darts_before_next_round() {
    auto turn = journal::turn_darts(*events_, "42", board_, "1001", kTurn);
    EXPECT_TRUE(turn.ok()) << turn.error().full();
    return turn.ok() ? journal::number_in_turn(*turn, "new-run:1:1", 1) - 1 : 0;
  }

  const Json kTurn = Json::array({1, 1, 2, 0});
  std::unique_ptr<LineService> service_;
  std::string board_;
  std::optional<journal::Connection> events_;
};

// The game holds the first two darts, not the third. The game-state proof that shows them, or the
// game's answer to their copies sent again as they were, records them as the game's; the third
// is applied in the turn as its third dart, and the game holds each dart once. Where the game's
// state fails, the copies alone tell: the game answers the first two as duplicates.
TEST_F(GivenUpEvents, TheDartsTheGameTookBeforeARestartAreTheGamesAndTheOthersGoIntoTheTurn) {
  the_game_took_two_of_three(false);
}

TEST_F(GivenUpEvents, WhileTheGamesStateFailsTheGameAnswersTheCopiesItTookAsDuplicates) {
  the_game_took_two_of_three(true);
}

// The service was killed while the game had dart 2 of a visit but had not answered; the next
// run's first dart went to the game as dart 2 and was applied; a second kill followed at once.
// The game's turn holds that run's dart at number 2, not the lost one: dart 1 goes again as it
// was (a duplicate), and the lost dart, whose number cannot stay, waits for the game-state proof
// and goes into the turn after the two darts it shows, as dart 3: it never stays given up
// without a word.
TEST_F(GivenUpEvents, AGivenUpDartTheGameDoesNotShowAtItsNumberGoesIntoTheTurnAfterItsDarts) {
  given_up({{"old-run:2:1", 1, "S1"}, {"old-run:2:2", 2, "S20"}}, {{"second-run:1:1", 2, "T5"}},
           {"old-run:2:1", "second-run:1:1"});
  game_holds(Json::array({"S1", "T5"}), {"applied", "superseded_rebound", "applied"});
  EXPECT_EQ(game_applied(cloud_->double_server()), std::vector<std::string>{"throw 3 [1,1,2,0]"});
  EXPECT_EQ(darts_before_next_round(), 3u);
  auto number = events_->db().prepare(
      "SELECT json_extract(body,'$.payload.data.dartNumber') FROM events WHERE dart_id='old-run:2:2' AND revision=2");
  ASSERT_TRUE(number.ok() && *number->step());
  EXPECT_EQ(number->int64(0), 3);
}

// The previous run sent the visit's takeout after darts the game had not answered, and the restart
// gave all of them up. The dart whose number cannot stay (the next run's T5 took number 2) waits
// for the game-state proof, and the takeout waits with it: while the game's state fails, the
// takeout neither goes again nor reaches the game, though the dart whose number stays went at
// once. Once the proof shows the turn, the dart goes into it as dart 3, and only then the takeout
// ends the turn: never the takeout first, which would end the turn without the dart.
TEST_F(GivenUpEvents, ATakeoutTheGameStillWaitsForGoesOnlyAfterTheTurnsGivenUpDarts) {
  // The visit's takeout, sent after its darts before the kill; the game's state fails from the
  // restart on.
  const auto takeout_sent = [&] {
    cloud_->double_server().script_every("/api/games/1001",
                                         cloud_double::CloudDouble::json_reply(503, Json{{"error", "unavailable"}}));
    cloud_->double_server().set_advance_turn_on_takeout(true);
    for (std::uint64_t revision : {1u, 2u}) {
      const char* event = revision == 1 ? "started" : "finished";
      const journal::Event takeout = journal::testing::delivered(
          "orv.takeout", "takeout:old-run:2", revision, "1001", kTurn,
          Json{{"engineId", std::string("takeout:old-run:2:") + event}, {"event", event},
               {"takeoutId", "takeout:old-run:2"}},
          "42", board_);
      ASSERT_TRUE(journal::record_event(*events_, takeout).ok());
    }
    ASSERT_TRUE(events_->db().exec("UPDATE delivery_times SET attempts=1 WHERE event_id IN "
                                   "(SELECT rowid FROM events WHERE kind='orv.takeout')").ok());
  };
  given_up({{"old-run:2:1", 1, "S1"}, {"old-run:2:2", 2, "S20"}}, {{"second-run:1:1", 2, "T5"}},
           {"old-run:2:1", "second-run:1:1"}, takeout_sent);
  ASSERT_FALSE(HasFatalFailure());
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  const auto takeout_revisions = [&] {
    auto rows = events_->db().prepare("SELECT count(*) FROM events WHERE kind='orv.takeout' AND revision>2");
    EXPECT_TRUE(rows.ok() && *rows->step());
    return rows.ok() ? rows->int64(0) : -1;
  };
  // The game's context shows the visit's turn: the dart whose number stays goes at once, and the
  // game answers the copy it holds. The check that decides the takeout ran in the same pass.
  cloud.set_game_context({"1001", kTurn, true});
  cloud.push_game_context();
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The game's answer to the copy may come before the state's failed answer: wait for both.
  while ((receipts().front() != "duplicate" || cloud.requests_to("/api/games/1001").empty()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(receipts(), (std::vector<std::string>{"duplicate", "discarded_on_restart"})) << journal_lines(journal());
  ASSERT_GE(cloud.requests_to("/api/games/1001").size(), 1u);
  EXPECT_EQ(takeout_revisions(), 0) << journal_lines(journal());
  EXPECT_EQ(game_applied(cloud), std::vector<std::string>{}) << journal_lines(journal());

  // The game's state answers (the board socket asks again after 5 s).
  cloud.clear_script("/api/games/1001");
  game_holds(Json::array({"S1", "T5"}), {"applied", "superseded_rebound", "applied"});
  EXPECT_EQ(wait_applied(cloud, {"throw 3 [1,1,2,0]", "takeout finished [1,1,2,0]"}),
            (std::vector<std::string>{"throw 3 [1,1,2,0]", "takeout finished [1,1,2,0]"}))
      << journal_lines(journal());
  EXPECT_EQ(takeout_revisions(), 1);
}

// The service was killed just after a takeout of Anna's went to the game; the game took it and
// moved on, but the restart gave both revisions up. The game's next context shows the turn
// left: the takeout is recorded as the game's.
TEST_F(GivenUpEvents, ATakeoutTheGameTookBeforeARestartIsRecordedOnceTheGameLeftItsTurn) {
  first_run();
  ASSERT_FALSE(HasFatalFailure());
  // Recorded and sent in a turn the game has since left, then given up at the restart.
  const Json old_turn = Json::array({1, 1, 0, 0});
  for (std::uint64_t revision : {1u, 2u}) {
    const char* event = revision == 1 ? "started" : "finished";
    const journal::Event takeout = journal::testing::delivered(
        "orv.takeout", "takeout:old-run:1", revision, "1001", old_turn,
        Json{{"engineId", std::string("takeout:old-run:1:") + event}, {"event", event}}, "42", board_);
    ASSERT_TRUE(journal::record_event(*events_, takeout).ok());
  }
  // Both were sent before the kill.
  ASSERT_TRUE(events_->db().exec("UPDATE delivery_times SET attempts=1 WHERE event_id IN "
                                 "(SELECT rowid FROM events WHERE kind='orv.takeout')").ok());
  ASSERT_TRUE(journal::recover_after_restart(*events_).ok());
  const auto receipts = [&] {
    std::vector<std::string> out;
    auto rows = events_->db().prepare("SELECT coalesce(receipt,'') FROM events WHERE kind='orv.takeout' ORDER BY revision");
    EXPECT_TRUE(rows.ok());
    while (rows.ok() && *rows->step()) out.push_back(rows->text(0));
    return out;
  };
  ASSERT_EQ(receipts(), std::vector<std::string>(2, "discarded_on_restart"));
  restart();
  ASSERT_FALSE(HasFatalFailure());

  cloud_double::CloudDouble& cloud = cloud_->double_server();
  cloud.set_game_context({"1001", Json::array({1, 1, 2, 0}), true});
  cloud.push_game_context();
  const std::vector<std::string> want(2, "applied");
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (receipts() != want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(receipts(), want);
}

// The stand-in's polls of one visit of `round`: darts numbered from `first` as the runtime counts
// them, the hand, the empty board. The first poll waits for the gate "visit".
Json visit_polls(int round, int first) {
  auto entry = [&](int event, const char* field) {
    return Json{{"id", event}, {"event", event}, {"round", round}, {"field", {{"selected_field", field}, {"nominal_field", field}}},
                {"board_xy_nominal_mm", {0.0, 99.0}}, {"unresolved_score", false}, {"estimated", false}};
  };
  auto darts = [&](Json entries) {
    return Json{{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}, {"round", round}, {"entries", entries}}}};
  };
  const Json a = entry(first, "T20"), b = entry(first + 1, "S5"), c = entry(first + 2, "D1");
  return Json::array(
      {{{"gate", "visit"}, {"reply", darts({a})}},
       {{"reply", darts({a, b})}},
       {{"reply", darts({a, b, c})}},
       {{"reply", {{"status", "WAIT_NEW_FRAMES"}, {"hand_confirmed", true}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}, {"round", round}}}}}},
       {{"reply", {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}, {"reason", "TAKEOUT_DONE"}, {"round", round},
                                                       {"entries", Json::array()}}}}}}});
}

// The game's state as the game-state proof reads it: Anna's online game in `turn`, holding
// `round_darts` of hers.
Json anna_turn_state(const Json& turn, const Json& round_darts = Json::array()) {
  return Json{{"game",
               {{"id", 1001},
                {"host_id", 42},
                {"settings", {{"mode", "online"}}},
                {"state",
                 {{"currentSet", turn[0]},
                  {"currentLeg", turn[1]},
                  {"round", turn[2]},
                  {"currentPlayerIndex", turn[3]},
                  {"dartNum", round_darts.size()},
                  {"players", Json::array({Json{{"id", 42}, {"roundDarts", round_darts}}})}}}}}};
}

// A finished takeout of an earlier turn, stored after the game had moved on (a full disk): it is
// held for review and never reaches the game, so the game's context never moves past it. Its
// round boundary must not keep the next visit waiting for that.
TEST_F(ServiceLines, AHeldFinishedTakeoutDoesNotKeepTheNextVisitFromTheGame) {
  auto service = start({{"runtime", {{"poll", visit_polls(1, 1)}}}}, true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  const Json turn = Json::array({1, 1, 2, 0});
  cloud.set_game_context({"1001", turn, true});
  sign_in(*service);
  const Json status = game_connected_status(*service);
  ASSERT_EQ(status["state"], "Mit Web-Spiel verbunden") << status;

  journal::Connection events = record_finished_takeout(status, Json::array({1, 1, 1, 0}));
  ASSERT_EQ(takeout_receipt(events, "held_context_changed"), "held_context_changed");

  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  standin_->release("visit");
  // The visit reaches the game whole, its takeout last (released as a parked round it carries no
  // "started" takeout, bound at once it does).
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until &&
         (game_applied(cloud).empty() || game_applied(cloud).back() != "takeout finished [1,1,2,0]")) {
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> applied = game_applied(cloud);
  ASSERT_FALSE(applied.empty()) << journal_lines(journal());
  EXPECT_EQ(applied.back(), "takeout finished [1,1,2,0]") << journal_lines(journal());
  std::vector<std::string> throws;
  for (const std::string& e : applied) {
    if (e.rfind("throw ", 0) == 0) throws.push_back(e);
  }
  EXPECT_EQ(throws, (std::vector<std::string>{"throw 1 [1,1,2,0]", "throw 2 [1,1,2,0]", "throw 3 [1,1,2,0]"}));
  auto waiting = events.db().prepare("SELECT count(*) FROM deferred_rounds WHERE status='waiting'");
  ASSERT_TRUE(waiting.ok());
  ASSERT_TRUE(*waiting->step());
  EXPECT_EQ(waiting->int64(0), 0);
}

// The game stalls on dart 2 of a visit (S5): received, never answered. A minute after its first
// send the station holds it for the review, and the visit's takeout, which waited behind it, goes
// on; but only once the window has named the held dart: polled as the window polls the status,
// no takeout of the visit has reached the game before a status whose review names S5 as received
// without an answer. While nobody asks for the status (no window), the review's summary names it,
// and the takeout goes then. A user who discards the held dart as soon as it is named leaves the
// takeout on its way. Either way the takeout ends the turn.
struct StalledDartCase {
  const char* name;
  bool window_polls;
  bool discard_at_once;
  const char* receipt;  // of S5 at the end
};

void PrintTo(const StalledDartCase& c, std::ostream* out) { *out << c.name; }

class StalledDartNamed : public ServiceLines, public ::testing::WithParamInterface<StalledDartCase> {};

INSTANTIATE_TEST_SUITE_P(Status, StalledDartNamed,
                         ::testing::Values(StalledDartCase{"TheWindowPollsIt", true, false, "held_context_changed"},
                                           StalledDartCase{"NobodyAsksForIt", false, false, "held_context_changed"},
                                           StalledDartCase{"TheUserDiscardsItAtOnce", true, true, "discarded_by_user"}),
                         [](const ::testing::TestParamInfo<StalledDartCase>& info) { return std::string(info.param.name); });

TEST_P(StalledDartNamed, TheHeldDartIsNamedBeforeItsTakeoutReachesTheGame) {
  const StalledDartCase& c = GetParam();
  const bool window_polls = c.window_polls;
  auto service = start({{"runtime", {{"poll", visit_polls(1, 1)}}}}, true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  const Json turn = Json::array({1, 1, 2, 0});
  cloud.set_game_context({"1001", turn, true});
  cloud.set_game("1001", anna_turn_state(turn));
  cloud.script_acks({cloud_double::AckMode::Applied, cloud_double::AckMode::Stalled});
  sign_in(*service);
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  standin_->release("visit");
  const auto takeout_at_game = [&] {
    const std::vector<cloud_double::BoardEvent> received = cloud.board_events();
    return std::any_of(received.begin(), received.end(),
                       [](const cloud_double::BoardEvent& e) { return e.envelope["kind"] == "orv.takeout"; });
  };
  // Darts 1 and 3 applied, dart 2 received; the takeout recorded behind it, and not sent.
  const auto recorded = [&] {
    journal::Connection events = open_journal();
    auto finished = events.db().prepare("SELECT count(*) FROM events WHERE kind='orv.takeout' AND revision=2");
    return finished.ok() && *finished->step() && finished->int64(0) == 1;
  };
  EXPECT_EQ(wait_applied(cloud, {"throw 1 [1,1,2,0]", "throw 3 [1,1,2,0]"}),
            (std::vector<std::string>{"throw 1 [1,1,2,0]", "throw 3 [1,1,2,0]"}));
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!recorded() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(recorded()) << journal_lines(journal());
  EXPECT_FALSE(takeout_at_game());

  // A minute since the game received it: the next resend holds it for the review.
  {
    journal::Connection events = open_journal();
    ASSERT_TRUE(events.db()
                    .exec("UPDATE delivery_times SET first_send_ms=first_send_ms-60000 WHERE event_id IN (SELECT rowid "
                          "FROM events WHERE kind='orv.throw' AND json_extract(body,'$.payload.data.segment')='S5')")
                    .ok());
  }
  bool named = false;
  bool named_before_takeout = false;
  const auto asked_until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < asked_until) {
    // Read before the next status is asked for: a takeout at the game now went after the
    // statuses read so far.
    if (takeout_at_game()) {
      named_before_takeout = named;
      break;
    }
    if (window_polls) {
      const Json status = service->ask({{"command", "cloud_status"}, {"id", "c"}})["result"];
      for (const Json& row : status["transport_review"]["reviews"]) {
        if (named || row.value("received_unanswered", Json::array()) != Json::array({"S5"})) continue;
        named = true;
        if (c.discard_at_once) {
          const Json decided =
              service->ask({{"command", "transport_review"}, {"id", "d"}, {"key", row["key"]}, {"action", "discard"}});
          ASSERT_EQ(decided["ok"], true) << decided;
        }
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(takeout_at_game()) << journal_lines(journal());
  if (window_polls) {
    EXPECT_TRUE(named_before_takeout) << "the takeout reached the game before the window named the held dart";
  }
  EXPECT_EQ(wait_applied(cloud, {"throw 1 [1,1,2,0]", "throw 3 [1,1,2,0]", "takeout started [1,1,2,0]",
                                 "takeout finished [1,1,2,0]"}),
            (std::vector<std::string>{"throw 1 [1,1,2,0]", "throw 3 [1,1,2,0]", "takeout started [1,1,2,0]",
                                      "takeout finished [1,1,2,0]"}))
      << journal_lines(journal());
  journal::Connection events = open_journal();
  auto held = events.db().prepare(
      "SELECT coalesce(receipt,'pending') FROM events WHERE kind='orv.throw' AND "
      "json_extract(body,'$.payload.data.segment')='S5'");
  ASSERT_TRUE(held.ok() && *held->step());
  EXPECT_EQ(held->text(0), c.receipt);
}

// A visit whose darts are held (the runtime numbered them on from an earlier visit that the game
// never closed, as after a full disk) keeps its takeout with them: the game's turn is not ended
// without its darts. The automatic rebind then sends the darts into the game's turn, numbered as
// that turn counts them, and the takeout after them.
TEST_F(ServiceLines, ATakeoutWaitsWithItsHeldDartsAndTheRebindSendsThemIntoTheTurnNumberedOneToThree) {
  auto service = start({{"runtime", {{"poll", visit_polls(2, 4)}}}}, true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  const Json turn = Json::array({1, 1, 2, 0});
  cloud.set_game_context({"1001", turn, true});
  cloud.set_game("1001", anna_turn_state(turn));
  sign_in(*service);
  const Json status = game_connected_status(*service);
  ASSERT_EQ(status["state"], "Mit Web-Spiel verbunden") << status;
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  standin_->release("visit");

  const std::vector<std::string> want = {"throw 1 [1,1,2,0]", "throw 2 [1,1,2,0]", "throw 3 [1,1,2,0]",
                                         "takeout started [1,1,2,0]", "takeout finished [1,1,2,0]"};
  EXPECT_EQ(wait_applied(cloud, want), want) << journal_lines(journal());
}

// The polls of visit `round` as the runtime reports them: its darts numbered 1 to 3 in the round
// (their events counted on from `first_event` over the run), the hand, the empty board (which
// already counts the next round).
Json counted_visit_polls(int round, int first_event) {
  auto entry = [&](int number, const char* field) {
    return Json{{"id", number}, {"event", first_event + number - 1}, {"round", round},
                {"field", {{"selected_field", field}, {"nominal_field", field}}}, {"board_xy_nominal_mm", {0.0, 99.0}},
                {"unresolved_score", false}, {"estimated", false}};
  };
  auto darts = [&](Json entries) {
    return Json{{"reply", {{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}, {"round", round}, {"entries", entries}}}}}};
  };
  const Json a = entry(1, "T20"), b = entry(2, "S5"), c = entry(3, "D1");
  return Json::array(
      {darts({a}), darts({a, b}), darts({a, b, c}),
       {{"reply", {{"status", "WAIT_NEW_FRAMES"}, {"hand_confirmed", true}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}, {"round", round}}}}}},
       {{"reply", {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}, {"reason", "TAKEOUT_DONE"}, {"round", round + 1},
                                                       {"entries", Json::array()}}}}}}});
}

// A full data folder from the first dart of a visit on, for the rest of it and two more visits:
// the recognition inbox refuses every packet (a trigger stands in for the full disk) and the
// recognition thread keeps what it saw in memory, each packet with the service context of its
// moment, all in the game's first turn, since the visit's takeout could not reach the game. Once
// the inbox takes packets again the game got the first visit's rest, and the next visits' darts
// as darts 4 to 9 of its first turn, held; it never got them. Each visit now reaches the game in
// its own turn, numbered 1 to 3, and ends it.
TEST_F(ServiceLines, VisitsSeenWhileTheDiskWasFullReachTheGameEachInItsOwnTurn) {
  Json polls = Json::array();
  for (int visit = 1; visit <= 3; ++visit) {
    for (Json& poll : counted_visit_polls(visit, 3 * visit - 2)) polls.push_back(std::move(poll));
  }
  polls[0]["gate"] = "visit";
  polls[1]["gate"] = "full";
  auto service = start({{"runtime", {{"poll", polls}}}}, true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  cloud.set_advance_turn_on_takeout(true);
  cloud.set_game_context({"1001", Json::array({1, 1, 1, 0}), true});
  sign_in(*service);
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  auto inbox = core::sqlite::Database::open(journal().string(), 3000, false);
  ASSERT_TRUE(inbox.ok());
  ASSERT_TRUE(inbox->exec("CREATE TABLE disk(full INTEGER); INSERT INTO disk VALUES(0);"
                          "CREATE TRIGGER disk_full BEFORE INSERT ON recognition_inbox WHEN (SELECT full FROM disk) "
                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                  .ok());
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  standin_->release("visit");
  const std::vector<std::string> first = {"throw 1 [1,1,1,0]"};
  ASSERT_EQ(wait_applied(cloud, first), first) << journal_lines(journal());

  ASSERT_TRUE(inbox->exec("UPDATE disk SET full=1").ok());
  standin_->release("full");
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (standin_->calls_of("orv_runtime_call", "poll").size() <= polls.size() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(standin_->calls_of("orv_runtime_call", "poll").size(), polls.size());
  EXPECT_EQ(game_applied(cloud), first);
  ASSERT_TRUE(inbox->exec("UPDATE disk SET full=0").ok());

  // A visit's takeout start reaches the game where the visit was bound when its hand was recorded
  // (a parked round released before that), so only the throws and the turns' ends are compared.
  const std::vector<std::string> want = {
      "throw 1 [1,1,1,0]", "throw 2 [1,1,1,0]", "throw 3 [1,1,1,0]", "takeout finished [1,1,1,0]",
      "throw 1 [1,1,2,0]", "throw 2 [1,1,2,0]", "throw 3 [1,1,2,0]", "takeout finished [1,1,2,0]",
      "throw 1 [1,1,3,0]", "throw 2 [1,1,3,0]", "throw 3 [1,1,3,0]", "takeout finished [1,1,3,0]"};
  const auto done = std::chrono::steady_clock::now() + 60s;
  while (throws_and_ends(cloud) != want && std::chrono::steady_clock::now() < done) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(throws_and_ends(cloud), want) << journal_lines(journal());
}

// A visit held back for review when the service was killed (the game had moved on before its
// darts were sent) stays in the review across the restart; the user's send puts its darts into the
// game's turn numbered 1 and 2 and ends that turn: the restart does not give them up.
TEST_F(ServiceLines, AHeldVisitStaysInTheReviewAcrossARestartAndItsSendReachesTheGame) {
  const std::string board = board_of_a_first_run();
  {
    journal::Connection events = open_journal();
    recorded_before(events, board, 1, "T20", "held_context_changed", 0);
    recorded_before(events, board, 2, "S5", "held_context_changed", 0);
  }
  auto service = start(Json::object(), true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  const Json turn = Json::array({1, 1, 2, 0});
  cloud.set_game_context({"1001", turn, true});
  cloud.set_game("1001", anna_turn_state(turn));
  cloud.set_advance_turn_on_takeout(true);
  // The stored session signs the restarted service in by itself.
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  Json review;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    review = service->ask({{"command", "cloud_status"}, {"id", "review"}})["result"]["transport_review"];
    if (review["can_send"] == true && !review["reviews"].empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(review["reviews"].size(), 1u) << review << journal_lines(journal());
  EXPECT_EQ(review["reviews"][0]["key"], "old-run:1");
  const Json sent = service->ask({{"command", "transport_review"}, {"id", "send"}, {"key", "old-run:1"}, {"action", "send"}});
  ASSERT_EQ(sent["ok"], true) << sent;
  const std::vector<std::string> want = {"throw 1 [1,1,2,0]", "throw 2 [1,1,2,0]", "takeout started [1,1,2,0]",
                                         "takeout finished [1,1,2,0]"};
  EXPECT_EQ(wait_applied(cloud, want), want) << journal_lines(journal());
}

// The polls of a visit's darts with these fields as the runtime of a run counts them in its round
// `round` (the first as 1), then the hand and the empty board; `end` false leaves the darts in the
// board, and a last poll waits for the gate "stopped" (the board is stopped meanwhile).
Json visit_part_polls(int round, const std::vector<const char*>& fields, bool end) {
  Json polls = Json::array();
  Json entries = Json::array();
  for (std::size_t d = 0; d < fields.size(); ++d) {
    const int number = static_cast<int>(d) + 1;
    entries.push_back({{"id", number}, {"event", number}, {"round", round},
                       {"field", {{"selected_field", fields[d]}, {"nominal_field", fields[d]}}},
                       {"board_xy_nominal_mm", {10.0 * number, 99.0}}, {"unresolved_score", false}, {"estimated", false}});
    polls.push_back({{"reply", {{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}, {"round", round}, {"entries", entries}}}}}});
  }
  if (!end) {
    polls.push_back({{"reply", {{"status", "WAIT_NEW_FRAMES"}}}, {"gate", "stopped"}});
    return polls;
  }
  polls.push_back({{"reply", {{"status", "WAIT_NEW_FRAMES"}, {"hand_confirmed", true}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}, {"round", round}}}}}});
  polls.push_back({{"reply", {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}, {"reason", "TAKEOUT_DONE"},
                                                                  {"round", round + 1}, {"entries", Json::array()}}}}}});
  return polls;
}

// "Board stoppen" after dart 1 of a visit was applied, then "Board starten": the board is read
// at the start where dart 1 was found. Pulled meanwhile, the visit's takeout ends its turn and
// the next visit goes whole into the next turn; left in, the visit goes on in its turn, numbered
// on; a board that cannot be read waits for the user's answer. The next visit is never numbered on
// into the interrupted visit's turn.
struct InterruptedStop {
  const char* name;
  const char* board;   // what the runtime reads at the start
  const char* answer;  // the user's answer when asked, or none
  bool darts_left_in;  // the second start goes on with the rest of the visit
  std::vector<std::string> game;
};

class StoppedVisit : public ServiceLines, public ::testing::WithParamInterface<InterruptedStop> {};

const std::vector<std::string> kEndedAtTheStop = {"throw 1 [1,1,1,0]", "takeout finished [1,1,1,0]",
                                                  "throw 1 [1,1,2,0]", "throw 2 [1,1,2,0]",
                                                  "throw 3 [1,1,2,0]", "takeout finished [1,1,2,0]"};
const std::vector<std::string> kGoneOnAfterTheStop = {"throw 1 [1,1,1,0]", "throw 2 [1,1,1,0]", "throw 3 [1,1,1,0]",
                                                      "takeout finished [1,1,1,0]"};

INSTANTIATE_TEST_SUITE_P(
    Board, StoppedVisit,
    ::testing::Values(InterruptedStop{"Pulled", "BOARD_EMPTY", nullptr, false, kEndedAtTheStop},
                      InterruptedStop{"LeftIn", "DARTS_IN_BOARD", nullptr, true, kGoneOnAfterTheStop},
                      InterruptedStop{"UnreadableAndTheUserSaysPulled", "UNREADABLE", "empty", false, kEndedAtTheStop},
                      InterruptedStop{"UnreadableAndTheUserSaysLeftIn", "UNREADABLE", "in_board", true,
                                      kGoneOnAfterTheStop}),
    [](const ::testing::TestParamInfo<InterruptedStop>& info) { return std::string(info.param.name); });

TEST_P(StoppedVisit, AVisitInterruptedByAStopEndsWhereItEnded) {
  const InterruptedStop& c = GetParam();
  Json polls = visit_part_polls(1, {"T20"}, false);
  polls[0]["gate"] = "visit";
  const Json next = c.darts_left_in ? visit_part_polls(1, {"S5", "D1"}, true) : visit_part_polls(1, {"T20", "S5", "D1"}, true);
  for (const Json& poll : next) polls.push_back(poll);
  auto service = start({{"runtime", {{"poll", polls}, {"check_darts", {{{"reply", {{"status", c.board}}}, {"times", 1000}}}}}}},
                       true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  cloud.set_advance_turn_on_takeout(true);
  cloud.set_game_context({"1001", Json::array({1, 1, 1, 0}), true});
  sign_in(*service);
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  standin_->release("visit");
  const std::vector<std::string> first = {"throw 1 [1,1,1,0]"};
  ASSERT_EQ(wait_applied(cloud, first), first) << journal_lines(journal());
  // The stop is queued while the runtime's poll waits, and runs as soon as that poll returns.
  service->send({{"command", "stop"}, {"id", "stop"}});
  std::this_thread::sleep_for(100ms);
  standin_->release("stopped");
  std::optional<testing::Framed> stopped = service->out().next_reply();
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->document["ok"], true) << stopped->document;
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start-2"}, {"config", start_config()}})["ok"], true);
  if (c.answer) {
    Json asked;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (asked["state"] != "ask" && std::chrono::steady_clock::now() < until) {
      asked = service->ask({{"command", "cloud_status"}, {"id", "asked"}})["result"]["interrupted_visit"];
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(asked["state"], "ask") << asked;
    EXPECT_EQ(asked["fields"], Json::array({"T20"}));
    // The cards show the visit's dart as the game has it while the user is asked.
    const Json carried = service->ask({{"command", "cloud_status"}, {"id", "carried"}})["result"]["visit_darts"];
    ASSERT_EQ(carried.size(), 1u) << carried;
    EXPECT_EQ(carried[0]["field"], "T20");
    EXPECT_EQ(carried[0]["number"], 1);
    EXPECT_EQ(carried[0]["status"], "applied");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(game_applied(cloud), first) << "nothing goes to the game while the user is asked";
    EXPECT_EQ(service->ask({{"command", "interrupted_visit"}, {"id", "answer"}, {"action", c.answer}})["ok"], true);
  }
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (throws_and_ends(cloud) != c.game && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(throws_and_ends(cloud), c.game) << journal_lines(journal());
  // The visit is over: no dart is carried on.
  {
    Json carried;
    const auto over = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < over) {
      carried = service->ask({{"command", "cloud_status"}, {"id", "over"}})["result"]["visit_darts"];
      if (carried == Json::array()) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(carried, Json::array());
  }
  const std::vector<Json> checked = runtime_requests("check_darts");
  ASSERT_FALSE(checked.empty());
  EXPECT_EQ(checked.front()["darts"], Json::array({Json::array({10.0, 99.0})}));
  // A visit that goes on hands its darts to the runtime, so that their pull is its takeout.
  const std::vector<Json> carried = runtime_requests("visit_goes_on");
  ASSERT_EQ(carried.size(), c.darts_left_in ? 1u : 0u);
  if (c.darts_left_in) {
    EXPECT_EQ(carried[0]["darts"], Json::array({Json::array({10.0, 99.0})}));
  }
  EXPECT_TRUE(service->ask({{"command", "cloud_status"}, {"id", "after"}})["result"]["interrupted_visit"].is_null());
}

// "Board stoppen" after the game applied the visit's darts: the cloud status still names the
// stopped run's darts with their receipts, so that the window's cards show what the game did with
// them. The stop dropped them: every card that still showed its dart read "Wartet auf Cloud".
TEST_F(ServiceLines, AfterAStopTheDartsKeepTheirReceipts) {
  Json polls = visit_part_polls(1, {"T20", "S5"}, false);
  polls[0]["gate"] = "visit";
  auto service = start({{"runtime", {{"poll", polls}}}}, true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  cloud.set_game_context({"1001", Json::array({1, 1, 1, 0}), true});
  sign_in(*service);
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  standin_->release("visit");
  const std::vector<std::string> applied = {"throw 1 [1,1,1,0]", "throw 2 [1,1,1,0]"};
  ASSERT_EQ(wait_applied(cloud, applied), applied) << journal_lines(journal());
  // The receipts are in the journal as soon as the game's acknowledgements are.
  const auto statuses = [&](const char* id) {
    std::vector<std::string> out;
    const Json status = service->ask({{"command", "cloud_status"}, {"id", id}});
    for (const Json& dart : status["result"]["darts"]) out.push_back(core::json::string_or(dart, "status"));
    return out;
  };
  const std::vector<std::string> receipts = {"applied", "applied"};
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (statuses("running") != receipts && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(statuses("running"), receipts) << journal_lines(journal());
  service->send({{"command", "stop"}, {"id", "stop"}});
  std::this_thread::sleep_for(100ms);
  standin_->release("stopped");
  std::optional<testing::Framed> stopped = service->out().next_reply();
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->document["ok"], true) << stopped->document;
  EXPECT_EQ(statuses("stopped"), receipts);
  // The next run's cards start empty.
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start-2"}, {"config", start_config()}})["ok"], true);
  EXPECT_EQ(statuses("started"), std::vector<std::string>{});
}

// The service was killed right after dart 1 of a visit went to the game, before the game's answer:
// the restart gave the dart up. The darts were left in the board. Dart 1 goes again as it was
// (the game, which holds it, answers it as a duplicate), or the game-state proof shows it first;
// the next darts of the visit go on as darts 2 and 3. The first dart after the restart is not
// numbered before dart 1 is the game's or on its way again (as dart 1).
TEST_F(ServiceLines, TheFirstDartAfterARestartIsNumberedAfterTheDartTheGameReceived) {
  const std::string board = board_of_a_first_run();
  {
    journal::Connection events = open_journal();
    recorded_before(events, board, 1, "T20", nullptr, 1);  // the kill came before the game's answer
  }
  cloud_->double_server().took_before("42", board, stored_throw("old-run:1:1"));
  auto service = start({{"runtime", {{"poll", visit_part_polls(1, {"S5", "D1"}, true)},
                                     {"check_darts", {{{"reply", {{"status", "DARTS_IN_BOARD"}}}, {"times", 1000}}}}}}},
                       true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  const Json turn = Json::array({1, 1, 1, 0});
  cloud.set_game_context({"1001", turn, true});
  cloud.set_game("1001", anna_turn_state(turn, Json::array({"T20"})));
  cloud.set_advance_turn_on_takeout(true);
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (throws_and_ends(cloud).size() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(throws_and_ends(cloud),
            (std::vector<std::string>{"throw 2 [1,1,1,0]", "throw 3 [1,1,1,0]", "takeout finished [1,1,1,0]"}))
      << journal_lines(journal());
  const std::string first = throw_receipt("old-run:1:1");
  EXPECT_TRUE(first == "duplicate" || first == "applied") << journal_lines(journal());
}

// The service was killed while dart 2 of a visit was on its way: the game had applied dart 1 and
// not answered dart 2, and the restart gave dart 2 up. The game's context shows the turn still
// open: dart 2 goes into it again as it was, dart 2 under its transport id, before anything ends
// the turn, whatever the game's state does (it fails after 2.5 s, for every request). Where the
// game has left the turn, dart 2 waits in the review with its field. Dart 2 never stays given up
// without a word, nor does the visit's takeout end the turn without it.
struct DartOnItsWay {
  const char* name;
  bool game_left_the_turn;
  std::vector<std::string> game;  // what the game applied after the restart
  bool state_failing = false;     // the game's state answers 503 after 2.5 s
};

class GivenUpDartOnItsWay : public ServiceLines, public ::testing::WithParamInterface<DartOnItsWay> {};

INSTANTIATE_TEST_SUITE_P(
    Restart, GivenUpDartOnItsWay,
    ::testing::Values(DartOnItsWay{"TheTurnIsStillOpen", false,
                                   {"throw 2 [1,1,1,0]", "takeout finished [1,1,1,0]"}},
                      DartOnItsWay{"TheTurnIsStillOpenAndTheGamesStateFails", false,
                                   {"throw 2 [1,1,1,0]", "takeout finished [1,1,1,0]"}, true},
                      DartOnItsWay{"TheGameLeftTheTurn", true, {}}),
    [](const ::testing::TestParamInfo<DartOnItsWay>& info) { return std::string(info.param.name); });

TEST_P(GivenUpDartOnItsWay, GoesIntoItsTurnOrIntoTheReview) {
  const DartOnItsWay& c = GetParam();
  const std::string board = board_of_a_first_run();
  {
    journal::Connection events = open_journal();
    recorded_before(events, board, 1, "T20", "applied", 1);
    recorded_before(events, board, 2, "S2", nullptr, 1);  // the kill came before the game's answer
  }
  // The darts were pulled while the program was down.
  auto service = start({{"runtime", {{"check_darts", {{{"reply", {{"status", "BOARD_EMPTY"}}}, {"times", 1000}}}}}}},
                       true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  const Json turn = Json::array({1, 1, c.game_left_the_turn ? 2 : 1, 0});
  cloud.set_game_context({"1001", turn, true});
  cloud.set_game("1001", anna_turn_state(turn, c.game_left_the_turn ? Json::array() : Json::array({"T20"})));
  cloud.set_advance_turn_on_takeout(true);
  if (c.state_failing) {
    cloud_double::Reply failing = cloud_double::CloudDouble::json_reply(503, Json{{"error", "unavailable"}});
    failing.delay = 2500ms;
    cloud.script_every("/api/games/1001", failing);
  }
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  if (!c.game_left_the_turn) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (throws_and_ends(cloud) != c.game && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(throws_and_ends(cloud), c.game) << journal_lines(journal());
    const std::vector<cloud_double::BoardEvent> sent = cloud.board_events();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().envelope["data"]["segment"], "S2");
    EXPECT_EQ(sent.front().raw, core::json::write_compact(stored_throw("old-run:1:2"))) << "the copy the game received";
    return;
  }
  const Json review = shown_review(*service);
  ASSERT_EQ(review["reviews"].size(), 1u) << review << journal_lines(journal());
  EXPECT_EQ(review["reviews"][0]["key"], "old-run:1") << review;
  EXPECT_EQ(review["reviews"][0]["darts"], 2) << review;
  EXPECT_EQ(review["reviews"][0]["can_send"], true) << review;
  EXPECT_TRUE(game_applied(cloud).empty()) << journal_lines(journal());
}

// Rounds parked while the cloud was out of reach survive a restart: released under the game's
// fresh context, each visit goes into a turn of its own. A parked round whose takeout was not
// seen yet is read on the board at the start first: pulled, it ends its turn; left in, it goes on
// and the next darts are numbered after it. A restart gives no parked round up. A round seen after the cloud ended the session (the board is stopped until the
// user signs in again) waits the same way for its account: it does not stay on this PC.
struct ParkedAtRestart {
  const char* name;
  bool closed;          // its takeout was seen before the restart
  const char* board;    // what the runtime reads at the start
  bool next_darts;      // the visit goes on with one more dart and its takeout
  std::vector<std::string> game;
  bool signed_out = false;  // seen after the cloud had ended the session
};

class ParkedRoundAtRestart : public ServiceLines, public ::testing::WithParamInterface<ParkedAtRestart> {};

INSTANTIATE_TEST_SUITE_P(
    Restart, ParkedRoundAtRestart,
    ::testing::Values(
        ParkedAtRestart{"TakenOutBeforeTheRestart", true, "UNREADABLE", false,
                        {"throw 1 [1,1,1,0]", "throw 2 [1,1,1,0]", "takeout finished [1,1,1,0]"}},
        ParkedAtRestart{"PulledWhileTheProgramWasDown", false, "BOARD_EMPTY", false,
                        {"throw 1 [1,1,1,0]", "throw 2 [1,1,1,0]", "takeout finished [1,1,1,0]"}},
        ParkedAtRestart{"LeftInTheBoard", false, "DARTS_IN_BOARD", true,
                        {"throw 1 [1,1,1,0]", "throw 2 [1,1,1,0]", "throw 3 [1,1,1,0]", "takeout finished [1,1,1,0]"}},
        ParkedAtRestart{"SeenAfterTheCloudEndedTheSession", false, "DARTS_IN_BOARD", true,
                        {"throw 1 [1,1,1,0]", "throw 2 [1,1,1,0]", "throw 3 [1,1,1,0]", "takeout finished [1,1,1,0]"},
                        true}),
    [](const ::testing::TestParamInfo<ParkedAtRestart>& info) { return std::string(info.param.name); });

TEST_P(ParkedRoundAtRestart, IsReleasedIntoATurnOfItsOwn) {
  const ParkedAtRestart& c = GetParam();
  const std::string board = board_of_a_first_run();
  {
    // The earlier run parked T20 and S5 with the cloud out of reach, then it ended.
    journal::Connection events = open_journal();
    Json entries = Json::array();
    for (int n : {1, 2}) {
      entries.push_back({{"id", n}, {"event", n}, {"round", 1},
                         {"field", {{"selected_field", n == 1 ? "T20" : "S5"}, {"nominal_field", n == 1 ? "T20" : "S5"}}},
                         {"board_xy_nominal_mm", {10.0 * n, 99.0}}, {"unresolved_score", false}, {"estimated", false}});
    }
    // The last context the board had, no longer fresh.
    delivery::CloudState out_of_reach;
    out_of_reach.owner = "42";
    out_of_reach.board_id = board;
    out_of_reach.authenticated = !c.signed_out;
    out_of_reach.game_session_id = "1001";
    out_of_reach.turn_id = Json::array({1, 1, 1, 0});
    const Json result{{"status", "DART_REFINED"}, {"round", 1}, {"entries", entries}};
    const std::vector<Json> list(entries.begin(), entries.end());
    visit::ThrowTables tables;
    visit::Binding binding;
    auto parked = record_throw(events, visit::ThrowInput{result, list, "old-run", out_of_reach, false, !c.signed_out},
                               tables, binding);
    ASSERT_TRUE(parked.ok()) << parked.error().full();
    if (c.closed) {
      ASSERT_TRUE(journal::close_round(events, "old-run", 1, false).ok());
    }
    auto waiting = events.db().prepare("SELECT count(*) FROM deferred_rounds WHERE status='waiting'");
    ASSERT_TRUE(waiting.ok() && *waiting->step());
    ASSERT_EQ(waiting->int64(0), 1);
  }
  // Whether the next dart comes before or after the parked round is read, it goes on in its turn.
  const Json polls = c.next_darts ? visit_part_polls(1, {"D1"}, true) : Json::array();
  auto service = start({{"runtime", {{"poll", polls}, {"check_darts", {{{"reply", {{"status", c.board}}}, {"times", 1000}}}}}}},
                       true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  const Json turn = Json::array({1, 1, 1, 0});
  cloud.set_game_context({"1001", turn, true});
  cloud.set_game("1001", anna_turn_state(turn));
  cloud.set_advance_turn_on_takeout(true);
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  // Until the board has read it, the window still says that throws are held.
  if (!c.closed) {
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(core::json::unsigned_or(service->ask({{"command", "cloud_status"}, {"id", "held"}})["result"]["transport"],
                                      "waiting_rounds"),
              1u);
    EXPECT_TRUE(game_applied(cloud).empty());
  }
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (throws_and_ends(cloud) != c.game && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(throws_and_ends(cloud), c.game) << journal_lines(journal());
  const std::vector<Json> checked = runtime_requests("check_darts");
  if (c.closed) {
    EXPECT_TRUE(checked.empty()) << "a round whose takeout was seen is not read";
  } else {
    ASSERT_FALSE(checked.empty());
    EXPECT_EQ(checked.front()["darts"].size(), 2u);
  }
}

// The game received darts 2 and 3 of a visit (S2, S11) and answered neither while play went on:
// the visit's takeout waited behind them and the next visit was parked. Then the program was
// closed or killed, and the game's answers come again. The visit's own given-up darts go first:
// into their turn again as they were, darts 2 and 3, whatever the game's state does (plain,
// always later than a proof may be, failing). Then its takeout ends the turn, and the parked
// visit goes into a turn of its own, numbered from 1: never into the turn that holds the first
// visit's T20 (as darts 2 to 4), and the first visit's S2 and S11 are never lost.
struct StalledCase {
  const char* name;
  const char* proof;  // "plain", "late" (always 3 s), "failing" (503)
  std::vector<std::string> game;
};

class StalledTurnAtRestart : public ServiceLines, public ::testing::WithParamInterface<StalledCase> {};

const std::vector<std::string> kStalledVisitsInTheirTurns = {
    "throw 2 [1,1,1,0]", "throw 3 [1,1,1,0]", "takeout finished [1,1,1,0]", "throw 1 [1,1,2,0]",
    "throw 2 [1,1,2,0]", "throw 3 [1,1,2,0]", "takeout finished [1,1,2,0]"};

INSTANTIATE_TEST_SUITE_P(
    Restart, StalledTurnAtRestart,
    ::testing::Values(StalledCase{"TheGameShowsItsTurn", "plain", kStalledVisitsInTheirTurns},
                      StalledCase{"TheGamesStateAlwaysLate", "late", kStalledVisitsInTheirTurns},
                      StalledCase{"TheGamesStateFailing", "failing", kStalledVisitsInTheirTurns}),
    [](const ::testing::TestParamInfo<StalledCase>& info) { return std::string(info.param.name); });

TEST_P(StalledTurnAtRestart, DecidesTheVisitsOwnDartsFirstAndGivesTheNextVisitATurnOfItsOwn) {
  const StalledCase& c = GetParam();
  const std::string board = board_of_a_first_run();
  const Json turn = Json::array({1, 1, 1, 0});
  {
    journal::Connection events = open_journal();
    recorded_before(events, board, 1, "T20", "applied", 1);
    recorded_before(events, board, 2, "S2", nullptr, 3);  // received, never answered
    recorded_before(events, board, 3, "S11", nullptr, 3);
    // The visit's takeout, waiting behind them.
    delivery::TransportContext binding;
    binding.owner = "42";
    binding.board_id = board;
    binding.game_session_id = "1001";
    binding.turn_id = turn;
    std::optional<std::string> open_takeout;
    ASSERT_TRUE(transport_recovery::record_takeout_event(events, binding, open_takeout, "takeout:old-run:1").ok());
    journal::Event finish;
    finish.dart_id = "takeout:old-run:1";
    finish.revision = 2;
    finish = journal::build_transport_envelope(binding, finish,
                                               transport_recovery::takeout_event_data("takeout:old-run:1", true),
                                               journal::kind::kTakeout);
    ASSERT_TRUE(journal::record_event_with_round(events, finish, std::nullopt).ok());
    // The next visit parked behind the waiting takeout, and pulled before the program ended.
    Json entries = Json::array();
    const char* fields[] = {"T20", "S2", "S11"};
    for (int n : {1, 2, 3}) {
      entries.push_back({{"id", n}, {"event", n}, {"round", 2},
                         {"field", {{"selected_field", fields[n - 1]}, {"nominal_field", fields[n - 1]}}},
                         {"board_xy_nominal_mm", {10.0 * n, 99.0}}, {"unresolved_score", false}, {"estimated", false}});
    }
    delivery::CloudState then;
    then.owner = "42";
    then.board_id = board;
    then.authenticated = true;
    then.game_session_id = "1001";
    then.turn_id = turn;
    const Json result{{"status", "DART_REFINED"}, {"round", 2}, {"entries", entries}};
    const std::vector<Json> list(entries.begin(), entries.end());
    visit::ThrowTables tables;
    visit::Binding parked_binding;
    ASSERT_TRUE(record_throw(events, visit::ThrowInput{result, list, "old-run", then, false, true}, tables,
                             parked_binding).ok());
    ASSERT_TRUE(journal::close_round(events, "old-run", 2, false).ok());
  }
  auto service = start({{"runtime", {{"check_darts", {{{"reply", {{"status", "BOARD_EMPTY"}}}, {"times", 1000}}}}}}},
                       true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  cloud.set_game_context({"1001", turn, true});
  cloud.set_game("1001", anna_turn_state(turn, Json::array({"T20"})));
  cloud.set_advance_turn_on_takeout(true);
  if (std::string(c.proof) != "plain") {
    cloud_double::Reply reply;
    if (std::string(c.proof) == "late") {
      reply.body = core::json::write_compact(anna_turn_state(turn, Json::array({"T20"})));
      reply.delay = 3s;
    } else {
      reply.status = 503;
      reply.body = R"({"error":"unavailable"})";
    }
    cloud.script("/api/games/1001", reply, 1000);
  }
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (throws_and_ends(cloud) != c.game && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(throws_and_ends(cloud), c.game) << journal_lines(journal());
  // The copies the game received went again, and nothing of the visit waits for the review.
  EXPECT_EQ(throw_receipt("old-run:1:2"), "applied");
  EXPECT_EQ(throw_receipt("old-run:1:3"), "applied");
  journal::Connection events = open_journal();
  auto held = events.db().prepare("SELECT count(*) FROM events WHERE receipt='held_context_changed'");
  ASSERT_TRUE(held.ok() && *held->step());
  EXPECT_EQ(held->int64(0), 0) << journal_lines(journal());
}

// The game had dart 1 (T20) of a visit; its correction (T19) was on its way when the program was
// killed. At the start the correction goes to the game again, in the dart's turn, before the
// visit's takeout ends it, and the game ends with the corrected field: a given-up correction
// is looked for like a throw, and the game does not keep T20 without a word.
TEST_F(ServiceLines, ACorrectionOnItsWayAtAKillReachesTheGameBeforeTheTurnEnds) {
  const std::string board = board_of_a_first_run();
  const Json turn = Json::array({1, 1, 1, 0});
  {
    journal::Connection events = open_journal();
    recorded_before(events, board, 1, "T20", "applied", 1);
    const Json entry = {{"id", 1}, {"event", 1}, {"round", 1}, {"field", {{"selected_field", "T19"}}},
                        {"board_xy_nominal_mm", {0.0, 99.0}}, {"contact_position_valid", true}};
    core::Result<Json> data = cloud::throw_payload(entry, "old-run:1:1");
    ASSERT_TRUE(data.ok()) << data.error().full();
    delivery::TransportContext context;
    context.owner = "42";
    context.board_id = board;
    context.game_session_id = "1001";
    context.turn_id = turn;
    journal::Event identity;
    identity.dart_id = "old-run:1:1";
    identity.revision = 2;
    const journal::Event correction =
        journal::build_transport_envelope(context, identity, *data, journal::kind::kCorrection);
    ASSERT_TRUE(journal::record_event(events, correction).ok());
    ASSERT_TRUE(journal::mark_sent(events, correction).ok());
  }
  auto service = start({{"runtime", {{"check_darts", {{{"reply", {{"status", "BOARD_EMPTY"}}}, {"times", 1000}}}}}}},
                       true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  cloud.set_game_context({"1001", turn, true});
  cloud.set_game("1001", anna_turn_state(turn, Json::array({"T20"})));
  cloud.set_advance_turn_on_takeout(true);
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  const std::vector<std::string> want = {"throw 1 [1,1,1,0]", "takeout finished [1,1,1,0]"};
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (throws_and_ends(cloud) != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(throws_and_ends(cloud), want) << journal_lines(journal());
  const std::vector<cloud_double::BoardEvent> sent = cloud.board_events();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().envelope["kind"], "orv.throw.correction");
  EXPECT_EQ(sent.front().envelope["data"]["segment"], "T19");
}

// The web game says another player is on turn: a visit thrown at this board meanwhile is parked,
// never sent into that player's turn: the packets' scope carries the permission for that.
TEST_F(ServiceLines, AVisitThrownOnAnotherPlayersTurnIsParked) {
  Json polls = visit_part_polls(1, {"T20", "S5", "D1"}, true);
  polls[0]["gate"] = "visit";
  auto service = start({{"runtime", {{"poll", polls}}}}, true, true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  cloud.set_game_context({"1001", Json::array({1, 1, 1, 1}), false});
  sign_in(*service);
  ASSERT_EQ(game_connected_status(*service)["state"], "Mit Web-Spiel verbunden");
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", "start"}, {"config", start_config()}})["ok"], true);
  standin_->release("visit");
  Json transport;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (core::json::unsigned_or(transport, "waiting_rounds") == 0 && std::chrono::steady_clock::now() < until) {
    transport = service->ask({{"command", "cloud_status"}, {"id", "parked"}})["result"]["transport"];
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(core::json::unsigned_or(transport, "waiting_rounds"), 1u) << journal_lines(journal());
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(game_applied(cloud).empty()) << journal_lines(journal());
}

// The web game asks for a warped stream: the service publishes the runtime's newest frames with
// the running calibration, and the session's uplink sends them over the media socket.
TEST_F(ServiceLines, AStreamRequestOfTheGameBringsBoardPicturesToTheCloud) {
  auto service = start(Json::object(), true);
  sign_in(*service);
  Json config = start_config();
  const Json h = Json::array({Json::array({2.0, 0.0, 640.0}), Json::array({0.0, -2.0, 360.0}), Json::array({0.0, 0.0, 1.0})});
  config["calibrations"] = Json::array({h, h, h});
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", 1}, {"local_test", true}, {"config", config}})["ok"], true);
  cloud_double::CloudDouble& cloud = cloud_->double_server();
  ASSERT_TRUE(cloud.wait_for_media_auths(1, 30s));
  cloud.socket_send("/ws/board", R"({"type":"start_warped_stream","camId":1,"fps":10})");
  ASSERT_TRUE(cloud.wait_for_media_pictures(1, 30s));
  const cloud_double::MediaPicture picture = cloud.media_pictures()[0];
  EXPECT_TRUE(picture.authenticated);
  EXPECT_EQ(picture.first_byte, 17);
  ASSERT_EQ(picture.jpeg.size(), 1000u);
  EXPECT_EQ(static_cast<unsigned char>(picture.jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(picture.jpeg[1]), 0xD8);
  const Json encoded = standin_->calls_of("orv_capture_jpeg_lens").at(0);
  EXPECT_EQ(encoded["camera"], 1);
  EXPECT_EQ(encoded["width"], 1280);
  EXPECT_EQ(encoded["board_to_image"], Json({2.0, 0.0, 640.0, 0.0, -2.0, 360.0, 0.0, 0.0, 1.0}));
  EXPECT_TRUE(encoded["K"].is_null());  // the "RAW" pipeline has no lens model
  EXPECT_EQ(encoded["radius"], 255.0);
  // The uplink counts a picture once its send returned, which can be after the double has it.
  const auto until = std::chrono::steady_clock::now() + 30s;
  Json media;
  do {
    media = service->ask({{"command", "cloud_status"}, {"id", "c"}})["result"]["media"];
    if (media["streams"][4]["frames"].get<int>() >= 1) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_EQ(media["streams"][4]["requested_fps"], 10);
  EXPECT_GE(media["streams"][4]["frames"].get<int>(), 1);
}

// An inbox row (or spilled packet) whose scope names no run used to end every start with
// INBOX_ORIGINAL_RUN_MISSING: the station could not start until someone edited the file.
TEST_F(ServiceLines, AnInboxRowWithoutRunIsSetAsideAndTheServiceStarts) {
  const Json no_run = {{"binding", {{"owner", "42"}, {"board", "board-1"}, {"game", "g"}, {"turn", 1}}}};
  {
    auto inbox = recognition_inbox::open(journal());
    ASSERT_TRUE(inbox.ok()) << inbox.error().full();
    Json packet = {{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}, {"round", 1}}}};
    ASSERT_TRUE(recognition_inbox::store_result(*inbox, no_run, packet).ok());
  }
  ASSERT_TRUE(recognition_inbox::spill(journal(), Json::object(), {{"status", "DETECTION"}}).ok());
  auto service = start();
  ASSERT_EQ(hello_->document["type"], "service_ready") << hello_->document;
  EXPECT_TRUE(service->finish().ok());

  auto db = core::sqlite::Database::open(journal().string(), 3000);
  ASSERT_TRUE(db.ok());
  const auto one = [&](const std::string& sql) {
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return stmt->text(0);
  };
  EXPECT_EQ(one("SELECT count(*) FROM recognition_inbox WHERE consumed=2"), "2");
  EXPECT_EQ(one("SELECT count(*) FROM recognition_inbox WHERE consumed=0"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM transport_audit WHERE reason='body_unreadable' AND event_key LIKE "
                "'\"recognition_inbox:%'"),
            "2");
  // The row whose scope names the account gets a fault record in its profile.
  std::ifstream in(profile() / "diagnostics" / "recognition-errors" / "fault-0.json");
  const Json record = Json::parse(in, nullptr, false);
  EXPECT_EQ(record["result"]["status"], "RECOGNITION_INBOX_ROW_SET_ASIDE") << record;
  EXPECT_EQ(record["result"]["result"]["error"], "scope: INBOX_ORIGINAL_RUN_MISSING");
}

TEST_F(ServiceLines, RecognitionFaultsBecomeFaultRecordsOfTheAccountOncePerSequence) {
  // Three failed polls in a row (then the recognition thread stops polling): three faults.
  auto service = start({{"runtime", {{"poll", {{{"reply", {{"error", "camera gone"}}}, {"times", 3}}}}}}}, true);
  sign_in(*service);
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", 1}, {"local_test", true}, {"config", start_config()}})["ok"], true);
  const fs::path records = profile() / "diagnostics" / "recognition-errors";
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(records / "fault-2.json") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  // The service's end waits for the writer to finish what it was given.
  EXPECT_TRUE(service->finish().ok());
  for (int slot = 0; slot < 3; ++slot) {
    std::ifstream in(records / ("fault-" + std::to_string(slot) + ".json"));
    const Json record = Json::parse(in, nullptr, false);
    EXPECT_EQ(record["run"], hello_->document["run_id"].get<std::string>() + "-1") << slot;
    EXPECT_EQ(record["result"]["recognition_fault"]["sequence"], slot + 1) << record;
  }
  EXPECT_FALSE(fs::exists(records / "fault-3.json"));
}

TEST_F(ServiceLines, AScriptedVisitBecomesLocalEventsJournalRowsAndConsumedPackets) {
  auto entry = [](int event, const char* field) {
    return Json{{"id", event}, {"event", event}, {"round", 1}, {"field", {{"selected_field", field}}},
                {"board_xy_nominal_mm", {0.0, 99.0}}};
  };
  auto darts = [](Json entries) {
    return Json{{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}, {"round", 1}, {"entries", entries}}}};
  };
  const Json a = entry(1, "T20"), b = entry(2, "S5"), c = entry(3, "D1");
  const Json polls = Json::array(
      {{{"gate", "visit"}, {"reply", darts({a})}},
       {{"reply", darts({a, b})}},
       {{"reply", darts({a, b, c})}},
       {{"reply", {{"status", "WAIT_NEW_FRAMES"}, {"hand_confirmed", true}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}}}}}},
       {{"reply", {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}, {"reason", "TAKEOUT_DONE"}, {"round", 1},
                                                       {"entries", Json::array()}}}}}}});
  auto service = start({{"runtime", {{"poll", polls}}}}, true);
  sign_in(*service);
  ASSERT_EQ(service->ask({{"command", "start"}, {"id", 1}, {"local_test", true}, {"config", start_config()}})["ok"], true);
  standin_->release("visit");

  std::vector<std::string> pushed;
  const std::string run = hello_->document["run_id"].get<std::string>() + "-1";
  while (pushed.size() < 4) {
    std::optional<testing::Framed> message = service->out().next();
    ASSERT_TRUE(message) << "local events so far: " << pushed.size();
    if (message->document["type"] != "local_event") continue;
    const Json& event = message->document["event"];
    EXPECT_EQ(message->document["cloud_scored"], false);
    EXPECT_EQ(event["session"], run);
    pushed.push_back(event["kind"].get<std::string>() + " " + event["dart_id"].get<std::string>());
  }
  EXPECT_EQ(pushed, (std::vector<std::string>{"dart.observed " + run + ":1:1", "dart.observed " + run + ":1:2",
                                              "dart.observed " + run + ":1:3", "board.empty takeout:" + run + ":1"}));

  auto db = core::sqlite::Database::open(journal().string(), 3000, true);
  ASSERT_TRUE(db.ok());
  auto rows = [&](const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = db->prepare(sql);
    while (stmt.ok()) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      out.push_back(stmt->text(0));
    }
    return out;
  };
  // Local test mode: local events only, no takeout and no boundary; every packet consumed.
  EXPECT_EQ(rows("SELECT kind||' '||revision||' '||owner||' '||receipt FROM events ORDER BY rowid"),
            (std::vector<std::string>{"dart.observed 1 UNASSIGNED_LOCAL local", "dart.observed 1 UNASSIGNED_LOCAL local",
                                      "dart.observed 1 UNASSIGNED_LOCAL local", "board.empty 2 UNASSIGNED_LOCAL local"}));
  EXPECT_EQ(rows("SELECT count(*) FROM round_boundaries"), std::vector<std::string>{"0"});
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (rows("SELECT count(*) FROM recognition_inbox WHERE consumed=0") != std::vector<std::string>{"0"} &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM recognition_inbox WHERE consumed=1"), std::vector<std::string>{"5"});
}

// What the previous run left in the journal is discarded at start-up, and a row that cannot be
// read becomes a fault record of its account instead of stopping the start.
TEST_F(ServiceLines, StartUpDiscardsThePreviousRunAndRecordsUnreadableRows) {
  {
    auto previous = journal::open(journal().string(), core::system_clock());
    ASSERT_TRUE(previous.ok()) << previous.error().text();
    ASSERT_TRUE(journal::record_event(*previous, journal::testing::throw_event("d1")).ok());
    ASSERT_TRUE(journal::record_event(*previous, journal::testing::throw_event("d2")).ok());
    ASSERT_TRUE(previous->db().exec("UPDATE events SET body='[1,' WHERE dart_id='d2'").ok());
  }
  auto service = start();
  const Json cloud = service->ask({{"command", "cloud_status"}, {"id", "c"}})["result"];
  EXPECT_EQ(cloud["journal_recovery"]["discarded_previous_run"],
            Json({{"boundaries", 0}, {"deferred_visits", 0}, {"events", 1}, {"history_retained", true},
                  {"policy", "DISCARD_PREVIOUS_RUN"}}));
  EXPECT_FALSE(fs::exists(data_.path() / "journal-recovery.json"));  // no conflicts
  EXPECT_TRUE(service->finish().ok());

  const fs::path record = *preferences::profile_dir(data_.path(), journal::testing::kOwner) / "diagnostics" /
                          "recognition-errors" / "fault-0.json";
  std::ifstream in(record);
  const Json document = Json::parse(in, nullptr, false);
  EXPECT_EQ(document["run"], hello_->document["run_id"]);
  EXPECT_EQ(document["result"]["status"], "JOURNAL_ROW_QUARANTINED") << document;
  EXPECT_EQ(document["result"]["result"]["source"], "events");
  auto after = journal::open(journal().string(), core::system_clock());
  ASSERT_TRUE(after.ok());
  auto receipts = after->db().prepare("SELECT group_concat(dart_id||'='||receipt,' ') FROM events");
  ASSERT_TRUE(receipts.ok());
  auto row = receipts->step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(receipts->text(0), "d1=discarded_on_restart d2=quarantined");
}

// A damaged events.sqlite used to end the start with SQLite's bare "database disk image is
// malformed". The start now names the file and the way out, leaves the file as it was, and the
// service starts again once the file is moved aside as the text says.
TEST_F(ServiceLines, ADamagedJournalStopsTheStartWithTheFileAndTheWayOutAndIsLeftAsItWas) {
  struct Case {
    const char* damage;
    const char* finding;
  };
  // Regression: garbled pages of the board command table were not noticed at the start (the
  // service ran while PRAGMA integrity_check failed); the start's page check finds them.
  const Case cases[] = {{"cut short after its second page", "database disk image is malformed"},
                        {"inbox pages garbled", "journal pages damaged"},
                        {"board command pages garbled", "journal pages damaged"},
                        {"header overwritten", "file is not a database"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::string damage = c.damage;
    fs::remove_all(data_.path());
    fs::create_directories(data_.path());
    std::int64_t inbox_root = 0;
    {
      auto events = journal::open(journal().string(), core::system_clock());
      ASSERT_TRUE(events.ok()) << events.error().full();
      for (int i = 0; i < 120; ++i) {
        journal::Event dart = journal::testing::throw_event("d" + std::to_string(i));
        dart.payload["padding"] = std::string(300, 'x');
        ASSERT_TRUE(journal::record_event(*events, dart).ok());
      }
      auto inbox = recognition_inbox::open(journal());
      ASSERT_TRUE(inbox.ok()) << inbox.error().full();
      for (int i = 0; i < 120; ++i) {
        Json packet = {{"status", "DETECTION"}, {"result", {{"round", i}, {"padding", std::string(300, 'y')}}}};
        ASSERT_TRUE(recognition_inbox::store_result(*inbox, {{"run", "old"}}, packet).ok());
        ASSERT_TRUE(recognition_inbox::consume(*inbox, core::json::string_or(packet["recognition_inbox"], "id")).ok());
      }
      auto commands = remote_control::open_commands(journal());
      ASSERT_TRUE(commands.ok()) << commands.error().full();
      for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(commands
                        ->exec("INSERT INTO board_commands(owner,id,action,empty_confirmed,result) VALUES('42','c" +
                               std::to_string(i) + "','start',0,'" + std::string(300, 'z') + "')")
                        .ok());
      }
      const char* table = damage.starts_with("board") ? "board_commands" : "recognition_inbox";
      auto root = inbox->prepare(std::string("SELECT rootpage FROM sqlite_master WHERE name='") + table + "'");
      ASSERT_TRUE(root.ok());
      ASSERT_TRUE(*root->step());
      inbox_root = root->int64(0);
      root->reset();
      ASSERT_TRUE(inbox->exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    }
    ASSERT_GT(fs::file_size(journal()), 40u * 4096u);
    if (damage.starts_with("cut")) {
      fs::resize_file(journal(), 2 * 4096);
    } else {
      std::FILE* file = std::fopen(journal().c_str(), "r+b");
      ASSERT_NE(file, nullptr);
      const bool header = damage.starts_with("header");
      const std::string garbage(header ? 100 : 4096, '\x5a');
      for (std::int64_t page : header ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{inbox_root, inbox_root + 3}) {
        ASSERT_EQ(std::fseek(file, static_cast<long>((page - 1) * 4096), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
      }
      std::fclose(file);
    }
    const auto damaged = core::read_file(journal(), 64u << 20);
    ASSERT_TRUE(damaged.ok());

    // The user reads what is wrong and what to do; SQLite's finding goes to the log.
    const auto [text, log] = stopped_start();
    EXPECT_EQ(text, "Ereignisjournal " + journal().string() +
                        " ist beschädigt. Orvane beenden, die Datei und, falls vorhanden, events.sqlite-wal und "
                        "events.sqlite-shm daneben in einen anderen Ordner verschieben und Orvane neu starten; dann "
                        "wird ein neues Journal angelegt. Noch nicht gesendete Würfe bleiben in der verschobenen "
                        "Datei.");
    EXPECT_NE(log.find("journal " + journal().string() + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(c.finding), std::string::npos) << log;
    EXPECT_EQ(localization::translate_text(text),
              "The event journal " + journal().string() +
                  " is damaged. Close Orvane, move the file and, if present, events.sqlite-wal and events.sqlite-shm "
                  "beside it into another folder and start Orvane again; a new journal is then created. Throws not "
                  "yet sent stay in the moved file.");
    EXPECT_TRUE(acquire_service_lock(journal()).ok());  // released on the way out
    EXPECT_EQ(*core::read_file(journal(), 64u << 20), *damaged) << "the damaged file stays as it was";

    // What the text says: the file and its companions go into another folder.
    const fs::path aside = data_.path() / "damaged";
    fs::create_directories(aside);
    for (const char* name : {"events.sqlite", "events.sqlite-wal", "events.sqlite-shm"}) {
      if (fs::exists(data_.path() / name)) fs::rename(data_.path() / name, aside / name);
    }
    auto again = start();
    ASSERT_TRUE(hello_);
    EXPECT_EQ(hello_->document["type"], "service_ready") << hello_->document;
    EXPECT_TRUE(again->finish().ok());
    EXPECT_EQ(*core::read_file(aside / "events.sqlite", 64u << 20), *damaged);
  }
}

// Regression: a write-ahead log whose header was damaged made SQLite drop the transactions
// committed in it without a word (the next run took their row ids), and an events.sqlite cut to
// 0 bytes was silently replaced by a new journal. Both stop the start with the file, that throws
// may be lost, and the way out; the files stay as they were. The log a crash leaves whole is
// taken in as before.
TEST_F(ServiceLines, AJournalWhoseThrowsSQLiteWouldDropSilentlyStopsTheStart) {
  struct Case {
    const char* damage;
    std::string german;   // the text's start, after the path
    std::string english;
    std::string finding;  // what the log holds
  };
  const Case cases[] = {
      {"none", "", "", ""},
      {"log header", ": die Datei events.sqlite-wal daneben ist beschädigt. Die zuletzt gespeicherten Würfe können "
       "verloren sein.",
       ": the file events.sqlite-wal beside it is damaged. The throws saved last may be lost.",
       "journal log damaged: header checksum does not match"},
      {"empty file", " ist leer: die darin gespeicherten Würfe sind verloren.",
       " is empty: the throws saved in it are lost.", "journal empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::string damage = c.damage;
    fs::remove_all(data_.path());
    fs::create_directories(data_.path());
    // A crash while the journal was open: the file and its log as they were then.
    const fs::path crashed = data_.path() / "crashed";
    fs::create_directories(crashed);
    {
      auto events = journal::open(journal().string(), core::system_clock());
      ASSERT_TRUE(events.ok()) << events.error().full();
      ASSERT_TRUE(journal::record_event(*events, journal::testing::throw_event("before")).ok());
      ASSERT_TRUE(events->db().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
      ASSERT_TRUE(journal::record_event(*events, journal::testing::throw_event("in-the-log")).ok());
      for (const char* name : {"events.sqlite", "events.sqlite-wal"}) fs::copy_file(data_.path() / name, crashed / name);
    }
    for (const char* name : {"events.sqlite", "events.sqlite-wal"}) {
      fs::remove(data_.path() / name);
      fs::copy_file(crashed / name, data_.path() / name);
    }
    fs::remove(data_.path() / "events.sqlite-shm");
    ASSERT_GT(fs::file_size(data_.path() / "events.sqlite-wal"), 32u);
    if (damage == "log header") {
      std::FILE* log = std::fopen((data_.path() / "events.sqlite-wal").c_str(), "r+b");
      ASSERT_NE(log, nullptr);
      ASSERT_EQ(std::fseek(log, 12, SEEK_SET), 0);  // the checkpoint sequence
      ASSERT_EQ(std::fputc(0x5a, log), 0x5a);
      std::fclose(log);
    } else if (damage == "empty file") {
      fs::remove(data_.path() / "events.sqlite-wal");
      fs::resize_file(journal(), 0);
    }
    const auto before = core::read_file(journal(), 64u << 20);
    ASSERT_TRUE(before.ok());

    if (c.german.empty()) {
      auto service = start();
      ASSERT_TRUE(hello_);
      EXPECT_TRUE(service->finish().ok());
      auto after = journal::open(journal().string(), core::system_clock());
      ASSERT_TRUE(after.ok());
      auto darts = after->db().prepare("SELECT group_concat(dart_id,' ') FROM (SELECT dart_id FROM events ORDER BY rowid)");
      ASSERT_TRUE(darts.ok());
      ASSERT_TRUE(*darts->step());
      EXPECT_EQ(darts->text(0), "before in-the-log") << "the log's commit is kept";
      continue;
    }
    const auto [text, log] = stopped_start();
    EXPECT_EQ(text.rfind("Ereignisjournal " + journal().string() + c.german, 0), 0u) << text;
    EXPECT_EQ(text.find(c.finding), std::string::npos) << "the finding goes to the log: " << text;
    EXPECT_NE(log.find(c.finding), std::string::npos) << log;
    EXPECT_NE(text.find("Orvane beenden, die Datei"), std::string::npos) << text;
    const std::string english = localization::translate_text(text);
    EXPECT_EQ(english.rfind((damage == "empty file" ? "The event journal " : "Event journal ") + journal().string() + c.english, 0),
              0u)
        << english;
    EXPECT_EQ(*core::read_file(journal(), 64u << 20), *before) << "the file stays as it was";
    if (damage == "log header") {
      std::string wal = *core::read_file(crashed / "events.sqlite-wal", 64u << 20);
      wal[12] = '\x5a';
      EXPECT_EQ(*core::read_file(data_.path() / "events.sqlite-wal", 64u << 20), wal) << "the log stays as it was";
    }
  }
}

// Regression: a journal that lacks a table or a column the program reads (a file from another
// program, or one edited by hand) stopped the start with SQLite's "no such table: events" or "no
// such column: receipt", and one without its delivery_times table started and then stalled. The
// start now says the journal is incomplete and what to do; the check's finding goes to the log.
TEST_F(ServiceLines, AJournalMissingATableOrAColumnStopsTheStartInPlainWords) {
  const struct {
    const char* change;
    const char* sql;
    const char* finding;
  } cases[] = {
      {"events table dropped", "DROP TABLE events", "missing table events"},
      {"receipt column dropped",
       "DROP INDEX events_pending; DROP INDEX events_undelivered; DROP INDEX events_review_open; "
       "ALTER TABLE events DROP COLUMN receipt",
       "missing column events.receipt"},
      {"delivery_times table dropped", "DROP TABLE delivery_times", "missing table delivery_times"},
      {"transport_audit table dropped", "DROP TABLE transport_audit", "missing table transport_audit"},
      {"quarantined_bodies table dropped", "DROP TABLE quarantined_bodies", "missing table quarantined_bodies"},
      {"attempts column dropped", "ALTER TABLE delivery_times DROP COLUMN attempts",
       "missing column delivery_times.attempts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    fs::remove_all(data_.path());
    fs::create_directories(data_.path());
    {
      auto events = journal::open(journal().string(), core::system_clock());
      ASSERT_TRUE(events.ok()) << events.error().full();
      ASSERT_TRUE(events->db().exec(c.sql).ok()) << events->db().last_error();
      ASSERT_TRUE(events->db().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    }
    const auto before = core::read_file(journal(), 64u << 20);
    ASSERT_TRUE(before.ok());

    const auto [text, log] = stopped_start();
    EXPECT_EQ(text, "Ereignisjournal " + journal().string() +
                        " ist unvollständig: ihm fehlen Tabellen oder Spalten, die Orvane braucht. Orvane beenden, "
                        "die Datei und, falls vorhanden, events.sqlite-wal und events.sqlite-shm daneben in einen "
                        "anderen Ordner verschieben und Orvane neu starten; dann wird ein neues Journal angelegt. "
                        "Noch nicht gesendete Würfe bleiben in der verschobenen Datei.");
    EXPECT_EQ(localization::translate_text(text),
              "The event journal " + journal().string() +
                  " is incomplete: it lacks tables or columns that Orvane needs. Close Orvane, move the file and, if "
                  "present, events.sqlite-wal and events.sqlite-shm beside it into another folder and start Orvane "
                  "again; a new journal is then created. Throws not yet sent stay in the moved file.");
    EXPECT_NE(log.find("journal " + journal().string() + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(c.finding), std::string::npos) << log;
    EXPECT_EQ(*core::read_file(journal(), 64u << 20), *before) << "the file stays as it was";
  }
}

TEST_F(ServiceLines, WhileThePumpIsBusyABoardCommandIsParkedAndReadOnlyOnesAreAnswered) {
  auto service = start_with_poll_held();
  ASSERT_FALSE(standin_->calls_of("orv_runtime_call", "poll").empty());

  service->send({{"command", "stop"}, {"id", "stop"}});
  service->send({{"command", "snapshot"}, {"id", "snapshot"}});
  service->send({{"command", "restart"}, {"id", "restart"}});
  auto first = service->out().next_reply();
  auto second = service->out().next_reply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->document["id"], "snapshot");
  EXPECT_EQ(second->document["id"], "restart");
  EXPECT_EQ(second->document["error"], "RUNTIME_BUSY: vorheriger Boardbefehl wartet auf die laufende Auswertung");
  EXPECT_TRUE(runtime_requests("stop").empty());

  standin_->release("poll-gate");
  auto stopped = service->out().next_reply();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->document["id"], "stop");
  EXPECT_EQ(stopped->document["ok"], true);
  EXPECT_EQ(runtime_requests("stop").size(), 1u);
}

TEST_F(ServiceLines, AShutdownIsNeverRefusedForAParkedRequest) {
  auto service = start_with_poll_held();
  ASSERT_FALSE(standin_->calls_of("orv_runtime_call", "poll").empty());
  service->send({{"command", "stop"}, {"id", "stop"}});
  service->close_input();  // the end of the input: a shutdown request
  auto refused = service->out().next_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->document["id"], "stop");
  EXPECT_EQ(refused->document["error"], "RUNTIME_BUSY: vorheriger Boardbefehl wartet auf die laufende Auswertung");
  standin_->release("poll-gate");
  auto shutdown = service->out().next_reply();
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(shutdown->document, Json({{"id", nullptr}, {"ok", true}, {"type", "reply"}}));
  EXPECT_TRUE(service->finish().ok());
}

TEST_F(ServiceLines, ARequestOfTheLoopbackApiNeverReachesTheClient) {
  auto service = start();
  service->send({{"command", "status"}, {"id", "classic-http:7"}});
  service->send({{"command", "status"}, {"id", "classic-http"}});
  auto reply = service->out().next_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->document["id"], "classic-http");  // only the one without the loopback prefix
}

TEST_F(ServiceLines, AStartUpFailureSendsNoHello) {
  standin_ = std::make_unique<StandinLibrary>(Json{{"runtime_create_null", true}});
  LineService service(standin_->path(), journal());
  EXPECT_TRUE(service.out().ended());
  core::Status outcome = service.finish();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text(), "RUNTIME_ALLOCATION_FAILED");
  EXPECT_TRUE(acquire_service_lock(journal()).ok());  // released on the way out
}

class ServiceInProcess : public ::testing::Test {
 protected:
  // Signs anna in and waits until the service reports her signed in.
  static void sign_in(service_client::ServiceClient& client) {
    ASSERT_TRUE(client.request({{"command", "login"}, {"username", "anna"}, {"password", "geheim"}}).ok());
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (client.request({{"command", "cloud_status"}}).value_or(Json())["authenticated"] != true &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
  }
  TempFolder data_{"orv-service"};
};

TEST_F(ServiceInProcess, ASecondServiceOnTheSameDataFolderIsRefused) {
  StandinLibrary standin(Json::object());
  auto first = service_client::ServiceClient::start_in(data_.path(), standin.path());
  ASSERT_TRUE(first.ok()) << first.error().full();
  auto second = service_client::ServiceClient::start_in(data_.path(), standin.path());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(),
            "cannot lock " + (data_.path() / "events.service.lock").string() + ": Resource temporarily unavailable");
  auto status = first->request({{"command", "status"}});
  ASSERT_TRUE(status.ok()) << status.error().full();
  { service_client::ServiceClient ended = std::move(first).value(); }
  EXPECT_TRUE(service_client::ServiceClient::start_in(data_.path(), standin.path()).ok());
}

// The client's own shutdown request arrives while the pump is busy and is parked; the closing
// flag then builds the shutdown once the pump is free, in place of the parked one.
TEST_F(ServiceInProcess, ClosingWhileThePumpIsBusyWaitsForThePumpBeforeTheShutdown) {
  SignInDouble cloud(data_.path() / "cloud");
  StandinLibrary standin(Json{{"runtime", {{"poll", {{{"gate", "poll-gate"}}}}}}});
  auto client = service_client::ServiceClient::start_in(data_.path() / "data", standin.path(), core::system_clock(),
                                                        cloud.setup());
  ASSERT_TRUE(client.ok()) << client.error().full();
  sign_in(*client);
  const auto until = std::chrono::steady_clock::now() + 30s;
  Json config = {{"reference_review", "CONFIRMED_EMPTY"}, {"lens_pipeline", "RAW"}};
  auto started = client->request({{"command", "start"}, {"local_test", true}, {"config", config}});
  ASSERT_TRUE(started.ok()) << started.error().full();
  while (standin.calls_of("orv_runtime_call", "poll").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  std::thread opener([&] {
    std::this_thread::sleep_for(500ms);
    standin.release("poll-gate");
  });
  { service_client::ServiceClient ended = std::move(client).value(); }
  opener.join();
  // The service ended (a request parked when closing began gets no reply and holds nothing up).
  EXPECT_TRUE(acquire_service_lock(data_.path() / "data" / "events.sqlite").ok());
  // The stop of the shutdown came after the poll that held the pump had been answered.
  const std::vector<std::string> trail = standin.trail();
  std::size_t poll_answered = 0, stop = 0;
  for (std::size_t i = 0; i < trail.size(); ++i) {
    if (trail[i] == "answered:poll" && poll_answered == 0) poll_answered = i;
    if (trail[i] == "orv_runtime_call:stop") stop = i;
  }
  EXPECT_GT(poll_answered, 0u);
  EXPECT_GT(stop, poll_answered);
}

// Regression: a sign-out whose stored session cannot be deleted ends the service, and the
// sign-out's line read "cannot delete …/session.dpapi: …": English in the German window, and no
// word that the service had ended.
TEST_F(ServiceInProcess, ASignOutThatCannotDeleteTheSessionEndsTheServiceAndSaysSo) {
  SignInDouble cloud(data_.path() / "cloud");
  StandinLibrary standin(Json::object());
  const fs::path data = data_.path() / "data";
  auto client = service_client::ServiceClient::start_in(data, standin.path(), core::system_clock(), cloud.setup());
  ASSERT_TRUE(client.ok()) << client.error().full();
  sign_in(*client);
  ASSERT_EQ(client->request({{"command", "cloud_status"}}).value_or(Json())["authenticated"], true);
  const auto until = std::chrono::steady_clock::now() + 30s;
  // A folder in the session file's place cannot be unlinked.
  const fs::path session = data / "session.dpapi";
  ASSERT_TRUE(fs::remove(session));
  fs::create_directories(session / "kept");

  auto signed_out = client->request({{"command", "logout"}});
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error().text(), "Erkennungsdienst ist beendet");
  EXPECT_EQ(signed_out.error().full().rfind("Erkennungsdienst ist beendet: Gespeicherte Sitzung konnte nicht gelöscht "
                                            "werden: " + session.string() + ": ", 0),
            0u)
      << signed_out.error().full();
  while (client->is_alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(client->is_alive());
  EXPECT_EQ(client->request({{"command", "status"}}).error().full(), "Erkennungsdienst ist beendet");
  // The ended service released its folder: a new one starts on it.
  { service_client::ServiceClient ended = std::move(client).value(); }
  EXPECT_TRUE(service_client::ServiceClient::start_in(data, standin.path()).ok());
}

}  // namespace
}  // namespace orv::service
