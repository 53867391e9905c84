/*
 * Follows a board command from the received JSON message to its published result: parsing and
 * refusal, queueing with an acknowledgement, the choice of the next command, and the list of
 * results waiting to be sent. Most tests call the free functions on a plain RemoteCommandState;
 * one uses SharedRemoteCommandState and a second thread, because there the lock itself is under
 * test. The ManualClock stays at kNow, so expiry limits can be checked exactly. State builds up
 * within a test, so later queue sizes and ids depend on the calls before them.
 */
#include "remote_control/remote_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orv::remote_control {
namespace {

using core::json::Json;
using core::json::write_compact;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The expiry is a Json and not an integer so that the refusal table can pass a negative number, a
// fraction or a string through the same helper. The confirmation is set by default; tests about it
// remove or overwrite it.
Json command(const std::string& type, const std::string& id, Json expires = kNow + 60'000) {
  return Json{{"type", type}, {"requestId", id}, {"expiresAt", std::move(expires)}, {"emptyConfirmed", true}};
}

TEST(RemoteCommands, ParsesTheFourCommandsAndRefusesWithTheFirstFailingCheck) {
  core::ManualClock clock(kNow);
  auto parsed = parse_command(command("engine_calibrate", "Req-1", kNow + 120'000), "42", clock);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  EXPECT_EQ(parsed->owner, "42");
  EXPECT_EQ(parsed->id, "Req-1");
  EXPECT_EQ(parsed->action, "calibrate");
  // This is the latest expiry that is accepted: the table below refuses kNow + 120'001.
  EXPECT_EQ(parsed->expires_at, static_cast<std::uint64_t>(kNow + 120'000));
  EXPECT_TRUE(parsed->empty_confirmed);

  // A start needs no confirmation, even with the field absent.
  Json start = command("engine_start", "a");
  start.erase("emptyConfirmed");
  EXPECT_EQ(parse_command(start, "42", clock)->action, "start");

  // The confirmation here is the string "true", not the boolean, and must not count as one.
  auto unconfirmed = [](std::string type) {
    Json c = command(type, "r");
    c["emptyConfirmed"] = "true";
    return c;
  };
  struct Case {
    Json message;
    std::string owner;
    std::string error;
  };
  // The engine_pause row has neither id nor expiry and still reports the type, so the type is
  // checked before both. An expiry equal to kNow is already refused, and one inside the window is
  // refused too if it has a fraction or comes as a string. The last row is valid except for its
  // empty owner.
  const std::vector<Case> refused = {
      {Json{{"type", "engine_pause"}}, "42", "UNKNOWN_BOARD_COMMAND"},
      {command("engine_stop", ""), "42", "REQUEST_ID_REQUIRED"},
      {command("engine_stop", std::string(81, 'a')), "42", "REQUEST_ID_REQUIRED"},
      {command("engine_stop", "a_b"), "42", "REQUEST_ID_REQUIRED"},
      {command("engine_stop", "a b"), "42", "REQUEST_ID_REQUIRED"},
      {command("engine_stop", "ä"), "42", "REQUEST_ID_REQUIRED"},
      {Json{{"type", "engine_stop"}, {"requestId", 5}, {"expiresAt", kNow + 1}}, "42", "REQUEST_ID_REQUIRED"},
      {command("engine_stop", "r", kNow), "42", "COMMAND_EXPIRED_OR_CLOCK_MISMATCH"},
      {command("engine_stop", "r", kNow + 120'001), "42", "COMMAND_EXPIRED_OR_CLOCK_MISMATCH"},
      {command("engine_stop", "r", -5), "42", "COMMAND_EXPIRED_OR_CLOCK_MISMATCH"},
      {command("engine_stop", "r", 1.7e12 + 1000.5), "42", "COMMAND_EXPIRED_OR_CLOCK_MISMATCH"},
      {command("engine_stop", "r", std::to_string(kNow + 1000)), "42", "COMMAND_EXPIRED_OR_CLOCK_MISMATCH"},
      {unconfirmed("engine_reset"), "42", "EMPTY_BOARD_CONFIRMATION_REQUIRED"},
      {unconfirmed("engine_calibrate"), "42", "EMPTY_BOARD_CONFIRMATION_REQUIRED"},
      {command("engine_stop", "r"), "", "AUTH_REQUIRED"},
  };
  for (const Case& c : refused) {
    auto result = parse_command(c.message, c.owner, clock);
    // Fatal on purpose: the next line reads the error, which only a failed result has.
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error().text(), c.error) << c.message;
  }
  // The other side of two refusals above: 80 characters pass where 81 fail, and a stop passes with
  // the confirmation that reset and calibrate refuse.
  EXPECT_TRUE(parse_command(command("engine_stop", std::string(80, 'Z') ), "42", clock).ok());
  EXPECT_TRUE(parse_command(unconfirmed("engine_stop"), "42", clock).ok());
}

TEST(RemoteCommands, AcknowledgesQueuesAndRefusesABusyBoard) {
  core::ManualClock clock(kNow);
  RemoteCommandState state;
  // An empty return means "not a board command", which differs from a refusal: a refusal still
  // yields a message to send.
  EXPECT_FALSE(acknowledge_command(state, Json{{"type", "get_state"}}, "42", clock));
  EXPECT_FALSE(acknowledge_command(state, Json{{"type", 7}}, "42", clock));
  EXPECT_FALSE(acknowledge_command(state, Json::array(), "42", clock));

  auto ack = acknowledge_command(state, command("engine_reset", "r-1"), "42", clock);
  ASSERT_TRUE(ack);
  EXPECT_EQ(write_compact(*ack),
            R"({"action":"reset","message":"Am Board empfangen","requestId":"r-1","status":"accepted","type":"board_command_result"})");
  ASSERT_EQ(state.queue.size(), 1u);
  EXPECT_EQ(state.queue.front().owner, "42");

  // The same id while queued or running: "running", nothing queued twice.
  ack = acknowledge_command(state, command("engine_reset", "r-1"), "42", clock);
  EXPECT_EQ((*ack)["status"], "running");
  EXPECT_EQ((*ack)["message"], "Befehl wird ausgeführt");
  // Set by hand to play a command that has left the queue and is running. Its id alone must be
  // enough to recognise the repeat.
  state.active_id = "r-0";
  EXPECT_EQ((*acknowledge_command(state, command("engine_stop", "r-0"), "42", clock))["status"], "running");
  EXPECT_EQ(state.queue.size(), 1u);

  // Together with r-1 these fill the queue to its limit of four.
  for (const char* id : {"r-2", "r-3", "r-4"}) {
    EXPECT_EQ((*acknowledge_command(state, command("engine_stop", id), "42", clock))["status"], "accepted");
  }
  // The fifth command is refused and not queued, so r-4 stays last. It parsed well, hence the
  // short action "start" in the reply.
  ack = acknowledge_command(state, command("engine_start", "r-5"), "42", clock);
  EXPECT_EQ(write_compact(*ack),
            R"({"action":"start","message":"BOARD_BUSY","requestId":"r-5","status":"failed","type":"board_command_result"})");
  ASSERT_EQ(state.queue.size(), 4u);
  EXPECT_EQ(state.queue.back().id, "r-4");

  // A refused command names the type as received and its error code.
  Json calibrate = command("engine_calibrate", "c-1");
  calibrate.erase("emptyConfirmed");
  // The queue is still full here, yet the reply carries the parse error and not BOARD_BUSY:
  // parsing comes before the check for room.
  ack = acknowledge_command(state, calibrate, "42", clock);
  EXPECT_EQ(write_compact(*ack),
            R"({"action":"engine_calibrate","message":"EMPTY_BOARD_CONFIRMATION_REQUIRED","requestId":"c-1",)"
            R"("status":"failed","type":"board_command_result"})");
  Json no_id = command("engine_stop", "x");
  // An id that is not a string is answered as an empty string, so the number 12 is not echoed.
  no_id["requestId"] = 12;
  EXPECT_EQ((*acknowledge_command(state, no_id, "42", clock))["requestId"], "");
  EXPECT_EQ((*acknowledge_command(state, command("engine_stop", "y"), "", clock))["message"], "AUTH_REQUIRED");
  EXPECT_EQ(state.queue.size(), 4u);
}

// The service cannot take a command, nor publish a result of it, before its acknowledgement was
// sent: the record stays locked while the acknowledgement goes out. A thread playing the service
// tries to take the command while the send is under way; it gets it only after the send.
TEST(RemoteCommands, ACommandIsTakenOnlyOnceItsAcknowledgementWasSent) {
  core::ManualClock clock(kNow);
  SharedRemoteCommandState shared;
  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false;
  bool taken_during_send = false;
  std::thread service;
  // The thread is started from inside the send, so its attempt to take the command falls while the
  // acknowledgement is under way.
  const auto send = [&](const Json& ack) -> core::Status {
    EXPECT_EQ(ack["status"], "accepted");
    service = std::thread([&] {
      const auto command = shared.with([](RemoteCommandState& state) { return take_next_command(state, std::nullopt); });
      EXPECT_TRUE(command);
      std::lock_guard<std::mutex> lock(mutex);
      taken = true;
      changed.notify_all();
    });
    // The service gets the lock at once unless the send holds it: give it every chance.
    std::unique_lock<std::mutex> lock(mutex);
    // The wait releases the mutex, so the thread could set the flag if it got the command. The
    // return value is the flag's state at the end: false after 300 ms means the thread was held
    // off by the record's lock. A passing run therefore spends the full 300 ms here.
    taken_during_send = changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return taken; });
    return {};
  };
  EXPECT_TRUE(answer_command(shared, command("engine_stop", "s-1"), "42", clock, send).ok());
  // Joining first lets the flag be read without the mutex; a std::thread destroyed while joinable
  // would also terminate the program.
  service.join();
  EXPECT_FALSE(taken_during_send);
  EXPECT_TRUE(taken);

  // A message that is no command sends nothing; the send's failure is the result.
  bool sent = false;
  EXPECT_TRUE(answer_command(shared, Json{{"type", "get_state"}}, "42", clock, [&](const Json&) -> core::Status {
                sent = true;
                return {};
              }).ok());
  EXPECT_FALSE(sent);
  const core::Status failed = answer_command(shared, command("engine_stop", "s-2"), "42", clock,
                                             [](const Json&) -> core::Status { return core::Error("gone"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "gone");
}

TEST(RemoteCommands, ResultsWaitInOrderAndLeaveOnlyOnceSent) {
  RemoteCommandState state;
  EXPECT_FALSE(next_result(state));
  // 34 results meet a limit of 32, so the two oldest, r-0 and r-1, are dropped and r-2 becomes the
  // first. The latest result is kept apart from the list and is r-33.
  for (int i = 0; i < 34; ++i) publish_result(state, result_message("r-" + std::to_string(i), "start", "running", "x"));
  EXPECT_EQ(state.results.size(), 32u);
  EXPECT_EQ(state.latest_result["requestId"], "r-33");
  auto first = next_result(state);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message["requestId"], "r-2");
  EXPECT_EQ(next_result(state)->sequence, first->sequence);  // still there until sent

  // While the first one is being sent, a newer publish drops it: nothing else is removed.
  publish_result(state, result_message("r-34", "start", "completed", "ok"));
  // The publish above pushed out r-2, whose sequence is reported here. Removal goes by sequence,
  // so nothing matches and 32 remain; removing whatever is in front would lose r-3 unsent.
  result_sent(state, first->sequence);
  EXPECT_EQ(state.results.size(), 32u);
  EXPECT_EQ(next_result(state)->message["requestId"], "r-3");
  result_sent(state, next_result(state)->sequence);
  EXPECT_EQ(next_result(state)->message["requestId"], "r-4");
  EXPECT_EQ(state.results.size(), 31u);
}

}  // namespace
}  // namespace orv::remote_control

namespace orv::remote_control {
namespace {

// The service's take rule: idle takes the oldest; a running command lets only a stop or reset
// overtake, a start or reset also a calibrate.
TEST(RemoteCommands, TakesTheNextCommandByWhatRuns) {
  auto queue_of = [](const std::vector<const char*>& actions) {
    RemoteCommandState state;
    int n = 0;
    // Ids follow the position, q0 being the oldest. The expiry of 0 does not keep a command from
    // being taken.
    for (const char* action : actions) state.queue.push_back({"42", "q" + std::to_string(n++), action, 0, true});
    return state;
  };
  struct Case {
    std::vector<const char*> queue;  // owned: an initializer_list member would dangle
    std::optional<std::string_view> phase;
    std::string taken;  // the id taken, empty: none
    std::vector<std::string> left;
  };
  // In the third row both the calibrate (q1) and the stop (q2) may overtake a running start. The
  // younger q2 is taken, so stop and reset are looked for before calibrate, whatever their age.
  // What is left keeps its order.
  const std::vector<Case> cases = {
      {{"start", "calibrate"}, std::nullopt, "q0", {"q1"}},
      {{}, std::nullopt, "", {}},
      {{"start", "calibrate", "stop"}, "start", "q2", {"q0", "q1"}},
      {{"start", "calibrate"}, "start", "q1", {"q0"}},
      {{"start", "calibrate"}, "reset", "q1", {"q0"}},
      {{"start", "calibrate"}, "calibrate", "", {"q0", "q1"}},
      {{"start", "calibrate"}, "stop", "", {"q0", "q1"}},
      {{"start", "reset", "calibrate"}, "calibrate", "q1", {"q0", "q2"}},
      {{"start"}, "start", "", {"q0"}},
  };
  for (const Case& c : cases) {
    RemoteCommandState state = queue_of(c.queue);
    std::optional<BoardCommand> taken = take_next_command(state, c.phase);
    EXPECT_EQ(taken ? taken->id : std::string(), c.taken) << c.phase.value_or("idle");
    std::vector<std::string> left;
    for (const BoardCommand& q : state.queue) left.push_back(q.id);
    EXPECT_EQ(left, c.left) << c.phase.value_or("idle");
  }
}

}  // namespace
}  // namespace orv::remote_control
