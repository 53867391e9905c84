// The recognition pump and its thread against the scripted stand-in library: timing on a test
// clock, the shared-state replies, the command channel's limits, the inbox hand-over.
#include "recognition_pump/recognition_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/support/standin.h"
#include "platform/thread_name.h"
#include "recognition_inbox/recognition_inbox.h"

namespace orv::recognition_pump {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orv::testing::StandinLibrary;

// Waits (real time, generously) until `done` holds.
template <typename F>
bool eventually(F&& done, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

template <typename T>
bool ready(std::future<T>& f) {
  return f.wait_for(0s) == std::future_status::ready;
}

json detection(const char* status, int event = 1) {
  return {{"status", "DETECTION"}, {"result", {{"status", status}, {"event", event}, {"round", 1}}}};
}

class Pump : public ::testing::Test {
 protected:
  void TearDown() override {
    if (lib_) lib_->release("release-all");
    pump_.reset();
  }
  // Starts the pump on a stand-in with `script`; with `inbox`, on events.sqlite in its folder.
  void start_pump(const json& script, bool inbox = true) {
    lib_ = std::make_unique<StandinLibrary>(script);
    journal_ = lib_->folder() / "events.sqlite";
    prepare_journal();
    auto pump = start(lib_->path(), inbox ? std::optional(journal_) : std::nullopt, clock_);
    ASSERT_TRUE(pump.ok()) << pump.error().full();
    pump_.emplace(std::move(pump).value());
  }
  virtual void prepare_journal() {}
  std::size_t calls(const std::string& command) const {
    return lib_->calls_of("orv_runtime_call", command).size();
  }
  std::size_t answered(const std::string& command) const { return lib_->calls_of("answered", command).size(); }
  json request(const json& command) {
    auto reply = pump_->request(command);
    EXPECT_TRUE(reply.ok()) << command << ": " << reply.error().full();
    return reply.ok() ? *reply : json();
  }
  // Polls the pump until a reply other than the idle ones comes.
  json next_result() {
    return next_reply([](const json& reply) {
      const std::string status = reply.value("status", "");
      return status != "WAIT_NEW_FRAMES" && status != "STOPPED";
    });
  }
  // Polls the pump until `wanted` holds for the reply.
  template <typename F>
  json next_reply(F&& wanted) {
    json reply;
    eventually([&] {
      reply = request({{"command", "poll"}});
      return wanted(reply);
    });
    return reply;
  }
  std::future<core::Result<Json>> request_async(json command) {
    return std::async(std::launch::async, [this, command] { return pump_->request(command); });
  }
  // The test's own inbox connection.
  core::sqlite::Database inbox() {
    auto db = recognition_inbox::open(journal_);
    EXPECT_TRUE(db.ok());
    return std::move(db).value();
  }

  core::ManualClock clock_;
  std::unique_ptr<StandinLibrary> lib_;
  std::filesystem::path journal_;
  std::optional<RecognitionPump> pump_;
};


// A reply sent with its slot's close between two of take()'s looks is the reply: it was taken
// for a slot closed empty (RUNTIME_REPLY_TIMEOUT) though the deadline was far off, about once in
// 20,000 replies sent by a thread started for each.
TEST(PendingReplyRace, AReplyThatComesWithTheCloseIsNeverATimeOut) {
  core::ManualClock clock;  // never reaches the deadline
  int timeouts = 0;
  for (int round = 0; round < 60000; ++round) {
    auto [sender, receiver] = core::make_oneshot<core::Result<Json>>();
    PendingReply<Json> pending(std::move(receiver), std::make_shared<std::atomic<bool>>(false), clock,
                               clock.now() + 3s);
    std::thread answer([&, sender = std::move(sender)]() mutable { sender.send(core::Result<Json>(Json(round))); });
    std::optional<core::Result<Json>> reply;
    while (!reply) reply = pending.take(0ms);
    answer.join();
    if (!reply->ok()) {
      ++timeouts;
    } else if (**reply != Json(round)) {
      ADD_FAILURE() << "round " << round << ": " << **reply;
    }
  }
  EXPECT_EQ(timeouts, 0);
}

TEST(PumpStart, FailuresOfTheLibraryOrTheInboxEndTheThreadWithTheirText) {
  StandinLibrary bad_abi(json{{"abi", {{"abi", 2}, {"opencv", "x"}}}});
  auto refused = start(bad_abi.path(), std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), R"(UNSUPPORTED_NATIVE_ABI: {"abi":2,"opencv":"x"})");
  EXPECT_FALSE(bad_abi.mapped());

  auto missing = start(bad_abi.folder() / "none" / "liborvane_native.so", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().full().find("No such file or directory"), std::string::npos);

  StandinLibrary good(json::object());
  auto no_inbox = start(good.path(), good.folder() / "no" / "such" / "events.sqlite");
  ASSERT_FALSE(no_inbox.ok());
  EXPECT_EQ(no_inbox.error().full(), "unable to open database file");
  EXPECT_TRUE(good.calls_of("orv_abi_info").empty());  // the inbox comes first
}

TEST_F(Pump, IdleThreadServesStateRepliesAndRefreshesStatusAndFrames) {
  start_pump(json::object());
  EXPECT_TRUE(eventually([&] {
    for (const auto& [tid, name] : platform::registered_threads()) {
      if (name == "orv-erkennung") return true;
    }
    return false;
  }));
  EXPECT_EQ(request({{"command", "poll"}}), json({{"status", "WAIT_NEW_FRAMES"}}));
  EXPECT_TRUE(request({{"command", "media_frames"}}).is_null());
  // The thread takes its first status right after its start report.
  ASSERT_TRUE(eventually([&] { return !request({{"command", "status"}})["recognition_health"]["age_ms"].is_null(); }));
  const json status = request({{"command", "status"}});
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["recognition_health"]["age_ms"], 0);
  EXPECT_EQ(status["recognition_health"]["busy"], false);
  EXPECT_FALSE(pump_->busy());

  // Every 250 ms of the clock: status and media frames, never a poll while not running.
  clock_.advance(250ms);
  EXPECT_TRUE(eventually([&] { return request({{"command", "media_frames"}}).is_array(); }));
  EXPECT_EQ(request({{"command", "media_frames"}})[0]["number"], 1);
  EXPECT_EQ(calls("poll"), 0u);
  EXPECT_EQ(calls("status"), 2u);
}

TEST_F(Pump, PollAndStatusAnswerAtOnceWhileAStartIsStillRunning) {
  start_pump({{"runtime", {{"start", {{{"gate", "start"}, {"running", true}, {"reply", {{"status", "CAPTURE_STARTED"}}}}}}}},
              {"status", {{"last_result", {{"status", "READY"}, {"entries", {"e1"}}}}}}});
  auto started = request_async({{"command", "start"}});
  ASSERT_TRUE(eventually([&] { return calls("start") == 1; }));

  EXPECT_EQ(request({{"command", "poll"}}), json({{"status", "WAIT_NEW_FRAMES"}}));
  EXPECT_EQ(request({{"command", "status"}})["recognition_health"]["busy"], false);
  EXPECT_FALSE(ready(started));

  clock_.advance(2500ms);
  const json poll = request({{"command", "poll"}});
  EXPECT_EQ(poll["status"], "RECOGNITION_BUSY");
  EXPECT_EQ(poll["result"]["reason"], "LOCAL_DETECTION_FAULT");
  EXPECT_EQ(poll["result"]["entries"], json({"e1"}));
  const json status = request({{"command", "status"}});
  EXPECT_EQ(status["recognition_health"]["busy"], true);
  EXPECT_EQ(status["recognition_health"]["in_flight"], json({{"command", "start"}, {"elapsed_ms", 2500}}));
  EXPECT_EQ(status["last_result"]["status"], "RECOGNITION_BUSY");
  EXPECT_FALSE(pump_->busy());  // busy() means results or a poll in flight
  EXPECT_FALSE(ready(started));

  lib_->release("start");
  auto reply = started.get();
  ASSERT_TRUE(reply.ok()) << reply.error().full();
  EXPECT_EQ(*reply, json({{"status", "CAPTURE_STARTED"}}));
  EXPECT_EQ(request({{"command", "status"}})["recognition_health"]["busy"], false);
  EXPECT_TRUE(eventually([&] { return calls("poll") > 0; }));
}

TEST_F(Pump, NinthMessageIsBusyAndAbandonedMessagesAreNeverSentToTheRuntime) {
  start_pump({{"runtime", {{"start", {{{"gate", "start"}}}}}}});
  auto started = request_async({{"command", "start"}});
  ASSERT_TRUE(eventually([&] { return calls("start") == 1; }));

  std::vector<std::future<core::Result<Json>>> commands;
  std::vector<std::future<core::Result<Bytes>>> previews;
  std::atomic<int> calling{0};
  for (int i = 0; i < 6; ++i) {
    commands.push_back(std::async(std::launch::async, [this, &calling, i] {
      ++calling;
      return pump_->request({{"command", "surround"}, {"i", i}});
    }));
  }
  for (int i = 0; i < 2; ++i) {
    previews.push_back(std::async(std::launch::async, [this, &calling] {
      ++calling;
      return pump_->preview(0, 320, 180, 0);
    }));
  }
  ASSERT_TRUE(eventually([&] { return calling == 8; }));
  std::this_thread::sleep_for(20ms);
  // Their callers give up as the clock passes their waits.
  auto all_done = [&] {
    for (auto& f : commands) if (!ready(f)) return false;
    for (auto& f : previews) if (!ready(f)) return false;
    return true;
  };
  ASSERT_TRUE(eventually([&] {
    clock_.advance(500ms);
    return all_done();
  }));
  for (auto& f : commands) EXPECT_EQ(f.get().error().full(), "RUNTIME_REPLY_TIMEOUT");
  for (auto& f : previews) EXPECT_EQ(f.get().error().full(), "RUNTIME_REPLY_TIMEOUT");

  auto ninth = pump_->request({{"command", "surround"}});
  ASSERT_FALSE(ninth.ok());
  EXPECT_EQ(ninth.error().full(), "RUNTIME_BUSY");
  EXPECT_EQ(pump_->preview(0, 320, 180, 0).error().full(), "RUNTIME_BUSY");

  lib_->release("start");
  EXPECT_TRUE(started.get().ok());  // 60 s had not passed for the start
  // Busy until the thread has taken (and skipped) the eight.
  core::Result<Json> after = core::Error("not sent");
  ASSERT_TRUE(eventually([&] {
    after = pump_->request({{"command", "after"}});
    return after.ok() || after.error().full() != "RUNTIME_BUSY";
  }));
  ASSERT_TRUE(after.ok()) << after.error().full();
  EXPECT_EQ(*after, json({{"command", "after"}, {"status", "OK"}}));
  EXPECT_EQ(calls("surround"), 0u);
  EXPECT_TRUE(lib_->calls_of("orv_runtime_preview").empty());
}

TEST_F(Pump, RepliesTimeOutOnTheClockAndALateResultNeverBlocksTheThread) {
  start_pump({{"runtime", {{"stop", {{{"gate", "stop"}}}}, {"surround", {{{"gate", "surround"}}}}}}});
  struct Case {
    const char* command;
    std::chrono::milliseconds wait;
  };
  for (const Case& c : {Case{"stop", 60s}, Case{"surround", 3s}}) {
    auto pending = request_async({{"command", c.command}});
    ASSERT_TRUE(eventually([&] { return calls(c.command) == 1; }));
    clock_.advance(c.wait - 100ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ready(pending)) << c.command;
    clock_.advance(101ms);
    EXPECT_EQ(pending.get().error().full(), "RUNTIME_REPLY_TIMEOUT") << c.command;
    // The thread finishes the abandoned command, drops its result and goes on at once.
    lib_->release(c.command);
  }
  EXPECT_EQ(request({{"command", "next"}}), json({{"command", "next"}, {"status", "OK"}}));
  EXPECT_EQ(reply_wait({{"command", "manual_calibration"}}), 60s);
  EXPECT_EQ(reply_wait({{"command", 5}}), 3s);
}

TEST_F(Pump, LifecycleCommandsStartAndStopPolling) {
  start_pump(json::object());
  EXPECT_EQ(request({{"command", "start"}}), json({{"status", "CAPTURE_STARTED"}}));
  ASSERT_TRUE(eventually([&] { return calls("poll") >= 3; }));
  EXPECT_EQ(request({{"command", "status"}})["running"], true);

  EXPECT_EQ(request({{"command", "stop"}}), json({{"status", "STOPPED"}}));
  const std::size_t polls = calls("poll");
  clock_.advance(1s);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(calls("poll"), polls);
  EXPECT_EQ(request({{"command", "poll"}}), json({{"status", "STOPPED"}}));
}

TEST_F(Pump, PollHoldStopsPollingUntilItIsCleared) {
  start_pump(json::object());
  request({{"command", "start"}});
  pump_->set_poll_hold(true);
  pump_->set_poll_hold(true);
  std::this_thread::sleep_for(30ms);  // a poll already decided may still finish
  const std::size_t polls = calls("poll");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(calls("poll"), polls);
  pump_->set_poll_hold(false);
  EXPECT_TRUE(eventually([&] { return calls("poll") > polls; }));
}

TEST_F(Pump, MediaFramesAreFetchedEvery33MillisecondsWhileWanted) {
  start_pump(json::object());
  request({{"command", "start"}});
  ASSERT_TRUE(eventually([&] { return calls("poll") >= 2; }));
  EXPECT_EQ(calls("media_frames"), 0u);
  pump_->set_frames_wanted(true);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls("media_frames"), 0u);  // the clock has not moved 33 ms
  clock_.advance(33ms);
  ASSERT_TRUE(eventually([&] { return request({{"command", "media_frames"}}).is_array(); }));
  EXPECT_EQ(calls("media_frames"), 1u);
}

TEST_F(Pump, FailedPollsBackOffAndStopAfterTheThirdUntilALifecycleCommand) {
  start_pump({{"runtime", {{"poll", {{{"reply", {{"error", "CAMERA_LOST"}}}, {"times", 3}}}}}}});
  // The pump books a failure, and its 100 ms pause from the pump's clock, after the runtime's
  // answer: the clock moves on only once the failure shows in the status.
  const auto booked = [&](int attempts) {
    return eventually([&] { return request({{"command", "status"}})["recognition_health"]["fault"]["attempts"] == attempts; });
  };
  request({{"command", "start"}});
  ASSERT_TRUE(booked(1));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(calls("poll"), 1u);  // no poll for 100 ms of the clock
  clock_.advance(99ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls("poll"), 1u);
  clock_.advance(1ms);
  ASSERT_TRUE(booked(2));
  clock_.advance(100ms);
  ASSERT_TRUE(booked(3));
  EXPECT_EQ(answered("poll"), 3u);
  const json status = request({{"command", "status"}});
  EXPECT_EQ(status["recognition_health"]["fault"],
            json({{"active", true}, {"sequence", 3}, {"attempts", 3}, {"requires_reset", true}, {"phase", "poll"},
                  {"error", "CAMERA_LOST"}}));
  EXPECT_EQ(status["last_result"]["status"], "RECOGNITION_ERROR");
  const json first = request({{"command", "poll"}});
  EXPECT_EQ(first["status"], "RECOGNITION_ERROR");
  EXPECT_EQ(first["result"]["error"], "CAMERA_LOST");
  EXPECT_EQ(first["recognition_fault"]["attempts"], 1);

  clock_.advance(1s);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(calls("poll"), 3u);  // faulted: no fourth poll
  request({{"command", "restart"}});
  EXPECT_TRUE(eventually([&] { return calls("poll") > 3; }));
  EXPECT_EQ(request({{"command", "status"}})["recognition_health"]["fault"]["active"], false);
}

TEST_F(Pump, PreviewsByKind) {
  start_pump({{"previews", {{"orv_runtime_full_preview", -2}}}});
  auto plain = pump_->preview(1, 320, 180, 0);
  ASSERT_TRUE(plain.ok()) << plain.error().full();
  EXPECT_EQ(plain->size(), 320u * 180 * 3);
  EXPECT_EQ(pump_->preview(1, 1280, 720, 1).error().full(), "PREVIEW_NOT_READY");
  ASSERT_TRUE(pump_->preview(2, 240, 0, 2).ok());
  EXPECT_EQ(pump_->preview(2, 2000, 10, 7).error().full(), "INVALID_PREVIEW_SIZE");
  ASSERT_TRUE(pump_->preview(2, 640, 480, 7).ok());
  EXPECT_EQ(lib_->calls_of("orv_runtime_board_preview").at(0)["length"], 240 * 240 * 3);
  EXPECT_EQ(lib_->calls_of("orv_runtime_scaled_preview").at(0)["length"], 640 * 480 * 3);
}

TEST_F(Pump, QualifyingResultsAreInTheInboxWithTheirScopeBeforeTheServiceSeesThem) {
  start_pump({{"runtime", {{"poll", {{{"reply", detection("DART_CANDIDATE")}}, {{"reply", detection("HAND", 2)}}}}}}});
  const json context = {{"run", "run-7"}, {"binding", nullptr}, {"local_test", true}};
  pump_->set_service_context(context);
  request({{"command", "start"}});

  const json dart = next_result();
  ASSERT_EQ(dart["result"]["status"], "DART_CANDIDATE") << dart;
  EXPECT_EQ(dart["recognition_inbox"]["scope"], context);
  auto db = inbox();
  auto listed = recognition_inbox::pending(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->packets.size(), 1u);
  EXPECT_EQ(listed->packets[0].id, dart["recognition_inbox"]["id"]);
  EXPECT_EQ(listed->packets[0].scope, context);
  EXPECT_EQ(listed->packets[0].body["result"]["recognition_packet_id"], dart["recognition_inbox"]["id"]);
  EXPECT_FALSE(dart["recognition_inbox"].contains("stored_late"));  // stored at once

  const json hand = next_result();
  EXPECT_EQ(hand["result"]["status"], "HAND");  // queued, not stored
  EXPECT_FALSE(hand.contains("recognition_inbox"));
  EXPECT_EQ(request({{"command", "poll"}}), json({{"status", "WAIT_NEW_FRAMES"}}));
  EXPECT_EQ(recognition_inbox::pending(db)->packets.size(), 1u);
}

TEST_F(Pump, WithoutAJournalResultsAreQueuedButNotStored) {
  start_pump({{"runtime", {{"poll", {{{"reply", detection("EMPTY_RESET")}}}}}}}, /*inbox=*/false);
  request({{"command", "start"}});
  const json reset = next_result();
  EXPECT_EQ(reset["result"]["status"], "EMPTY_RESET");
  EXPECT_FALSE(reset.contains("recognition_inbox"));
  EXPECT_FALSE(std::filesystem::exists(journal_));
}

// The inbox refuses stores while the test's flag is set.
class PumpWithFailingInbox : public Pump {
 protected:
  void prepare_journal() override {
    auto db = inbox();
    ASSERT_TRUE(db.exec("CREATE TABLE test_flags(fail INTEGER); INSERT INTO test_flags VALUES(1);"
                        "CREATE TRIGGER refuse BEFORE INSERT ON recognition_inbox "
                        "WHEN (SELECT fail FROM test_flags) BEGIN SELECT RAISE(ABORT, 'disk on fire'); END")
                    .ok());
  }
  void set_failing(bool fail) {
    auto db = inbox();
    ASSERT_TRUE(db.exec(fail ? "UPDATE test_flags SET fail=1" : "UPDATE test_flags SET fail=0").ok());
  }
  // Starts, lets the one scripted dart fail to store and checks the fault it gives.
  void fail_first_store() {
    start_pump({{"runtime", {{"poll", {{{"reply", detection("DART_CANDIDATE", 9)}}}}}}});
    pump_->set_service_context({{"run", "r"}});
    request({{"command", "start"}});
    const json fault = next_reply([](const json& r) { return r.value("result", json::object()).contains("error"); });
    EXPECT_EQ(fault["status"], "RECOGNITION_ERROR");
    EXPECT_EQ(fault["result"]["error"], "RECOGNITION_PERSIST_FAILED: disk on fire");
    EXPECT_EQ(fault["recognition_fault"]["attempts"], 1);
  }
};

// A full disk used to halt the runtime's polls at the first refused packet, so the darts thrown
// until the user's reset were never seen. Now the board is still watched: what qualifies waits in
// memory behind the refused packet, each with the context of the moment it was seen, and once the
// inbox takes packets again they come in the order seen, stored once and marked as stored late.
TEST_F(PumpWithFailingInbox, DartsThrownWhileTheInboxRefusesPacketsWaitInOrderWithTheVisitTheyWereSeenIn) {
  start_pump({{"runtime",
               {{"poll",
                 {{{"reply", detection("DART_CANDIDATE", 9)}},
                  {{"reply", detection("DART_CANDIDATE", 10)}, {"gate", "second"}},
                  {{"reply", detection("EMPTY_RESET", 11)}, {"gate", "takeout"}}}}}}});
  const json turn1 = {{"run", "r"}, {"turn", 1}};
  const json turn2 = {{"run", "r"}, {"turn", 2}};
  pump_->set_service_context(turn1);
  request({{"command", "start"}});
  const json fault = next_reply([](const json& r) { return r.value("result", json::object()).contains("error"); });
  EXPECT_EQ(fault["result"]["error"], "RECOGNITION_PERSIST_FAILED: disk on fire");
  // Shown, but no halt: the board is still watched.
  EXPECT_EQ(fault["recognition_fault"]["requires_reset"], false);
  ASSERT_TRUE(eventually([&] { return calls("poll") >= 2; }));  // waits at the gate
  pump_->set_service_context(turn2);
  lib_->release("second");
  ASSERT_TRUE(eventually([&] { return calls("poll") >= 3; }));
  for (int i = 0; i < 3; ++i) clock_.advance(100ms);  // retried, refused, not halted
  lib_->release("takeout");
  ASSERT_TRUE(eventually([&] { return calls("poll") >= 4; }));
  std::this_thread::sleep_for(50ms);
  const json health = request({{"command", "status"}})["recognition_health"]["fault"];
  EXPECT_EQ(health["active"], true);
  EXPECT_EQ(health["requires_reset"], false);
  // The window says the recognised darts wait, and that the board is still watched.
  EXPECT_EQ(health["unstored_results"], 3);
  EXPECT_EQ(health["board_watched"], true);
  auto db = inbox();
  EXPECT_TRUE(recognition_inbox::pending(db)->packets.empty());

  set_failing(false);
  clock_.advance(100ms);
  std::vector<json> late;
  while (late.size() < 3) {
    const json dart = next_reply([](const json& r) { return r.value("status", "") == "DETECTION"; });
    ASSERT_EQ(dart.value("status", ""), "DETECTION") << late.size();
    late.push_back(dart);
  }
  const std::vector<std::pair<int, json>> seen = {{9, turn1}, {10, turn2}, {11, turn2}};
  auto listed = recognition_inbox::pending(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->packets.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(late[i]["result"]["event"], seen[i].first) << i;
    EXPECT_EQ(late[i]["recognition_inbox"]["stored_late"], true) << i;
    EXPECT_EQ(late[i]["recognition_inbox"]["scope"], seen[i].second) << i;
    EXPECT_EQ(listed->packets[i].id, late[i]["recognition_inbox"]["id"]) << i;
    EXPECT_EQ(listed->packets[i].scope, seen[i].second) << i;
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(request({{"command", "poll"}}), json({{"status", "WAIT_NEW_FRAMES"}}));  // each came once
  EXPECT_EQ(request({{"command", "status"}})["recognition_health"]["fault"]["active"], false);
}

// With sixteen packets waiting no newer frame is taken: the store is retried at most every 100 ms,
// the third refusal requires the user's reset, and after it the waiting packets come first.
TEST_F(PumpWithFailingInbox, SixteenWaitingPacketsHaltTheBoardUntilTheReset) {
  json steps = json::array();
  for (int event = 1; event <= 18; ++event) steps.push_back({{"reply", detection("DART_CANDIDATE", event)}});
  start_pump({{"runtime", {{"poll", steps}}}});
  pump_->set_service_context({{"run", "r"}});
  request({{"command", "start"}});
  ASSERT_TRUE(eventually([&] { return calls("poll") >= 16; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls("poll"), 16u);
  for (int i = 0; i < 3; ++i) {
    clock_.advance(100ms);
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(eventually([&] {
    return request({{"command", "status"}})["recognition_health"]["fault"]["requires_reset"] == true;
  }));
  // Not watched: darts thrown now are not seen, and the window says so.
  const json halted = request({{"command", "status"}})["recognition_health"]["fault"];
  EXPECT_EQ(halted["board_watched"], false);
  EXPECT_EQ(halted["unstored_results"], 16);
  clock_.advance(500ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls("poll"), 16u);

  set_failing(false);
  request({{"command", "start"}});
  std::vector<json> darts;
  while (darts.size() < 18) {
    const json dart = next_reply([](const json& r) { return r.value("status", "") == "DETECTION"; });
    ASSERT_EQ(dart.value("status", ""), "DETECTION") << darts.size();
    darts.push_back(dart);
  }
  for (std::size_t i = 0; i < darts.size(); ++i) {
    EXPECT_EQ(darts[i]["result"]["event"], i + 1);
    EXPECT_EQ(darts[i]["recognition_inbox"].contains("stored_late"), i < 16) << i;
  }
  auto db = inbox();
  EXPECT_EQ(recognition_inbox::pending(db)->packets.size(), 18u);
}

// The thread used to drop a packet it had not stored when it ended: now it stores it then, or
// spills it beside the database when even that fails, for the next open to take in.
TEST_F(PumpWithFailingInbox, PacketStillUnstoredWhenThePumpEndsIsKept) {
  for (bool store_works_at_the_end : {true, false}) {
    fail_first_store();
    if (store_works_at_the_end) set_failing(false);
    pump_.reset();
    std::size_t spills = 0;
    for (const auto& entry : std::filesystem::directory_iterator(lib_->folder())) {
      spills += entry.path().filename().string().rfind("events.sqlite.inbox-spill-", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(spills, store_works_at_the_end ? 0u : 1u);
    set_failing(false);  // this open takes a spill in
    auto db = inbox();
    auto listed = recognition_inbox::pending(db);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->packets.size(), 1u) << store_works_at_the_end;
    EXPECT_EQ(listed->packets[0].body["result"]["event"], 9);
    EXPECT_EQ(listed->packets[0].scope, json({{"run", "r"}}));
  }
}

// Every packet still waiting when the thread ends is spilled, and the next open takes them in in
// the order they were seen.
TEST_F(PumpWithFailingInbox, PacketsStillWaitingWhenThePumpEndsAreSpilledAndTakenInInOrder) {
  json steps = json::array();
  for (int event = 1; event <= 5; ++event) steps.push_back({{"reply", detection("DART_CANDIDATE", event)}});
  start_pump({{"runtime", {{"poll", steps}}}});
  pump_->set_service_context({{"run", "r"}});
  request({{"command", "start"}});
  ASSERT_TRUE(eventually([&] { return answered("poll") >= 6; }));
  pump_.reset();
  set_failing(false);
  auto db = inbox();
  auto listed = recognition_inbox::pending(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->packets.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(listed->packets[i].body["result"]["event"], i + 1) << i;
}

TEST_F(Pump, DroppingThePumpStopsTheRuntimeBeforeTheLibraryIsReleased) {
  start_pump(json::object());
  request({{"command", "start"}});
  ASSERT_TRUE(eventually([&] { return calls("poll") > 0; }));
  pump_.reset();
  std::vector<std::string> trail;
  for (const std::string& call : lib_->trail()) {
    if (call.rfind("answered", 0) != 0) trail.push_back(call);
  }
  ASSERT_GE(trail.size(), 2u);
  EXPECT_EQ(trail[trail.size() - 2], "orv_runtime_call:stop");
  EXPECT_EQ(trail.back(), "orv_runtime_destroy");
}

}  // namespace
}  // namespace orv::recognition_pump
