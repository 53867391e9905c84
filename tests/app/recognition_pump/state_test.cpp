/*
 * Checks the pump's shared state by itself, with no thread and no recognition library: replies,
 * faults and running calls are put in by hand and the time is an argument. poll_reply takes in
 * what a poll produced, and take_poll hands it out again or makes up a reply when nothing is
 * queued. status_reply and read_status combine the cached status with the fault and the call in
 * flight, and must agree with each other.
 */
#include "recognition_pump/state.h"

#include <gtest/gtest.h>

namespace orv::recognition_pump {
namespace {

using namespace std::chrono_literals;

const SteadyTime kT0 = SteadyTime(std::chrono::seconds(1000));

// Replies that carry a result are queued and handed out once each. WAIT_INTERVAL carries none, so
// it replaces the idle reply instead; it comes after both queued replies and is then repeated for
// as long as the queue is empty.
TEST(PumpState, PollGivesQueuedResultsOldestFirstThenTheIdleReply) {
  PumpState s;
  EXPECT_EQ(s.take_poll(kT0), Json({{"status", "WAIT_NEW_FRAMES"}}));
  s.poll_reply(Json{{"status", "DETECTION"}, {"result", {{"status", "DART_CANDIDATE"}}}}, kT0);
  s.poll_reply(Json{{"status", "READY"}, {"hand_confirmed", true}}, kT0);
  s.poll_reply(Json{{"status", "WAIT_INTERVAL"}}, kT0);
  EXPECT_EQ(s.take_poll(kT0)["result"]["status"], "DART_CANDIDATE");
  EXPECT_EQ(s.take_poll(kT0)["hand_confirmed"], true);
  EXPECT_EQ(s.take_poll(kT0), Json({{"status", "WAIT_INTERVAL"}}));
  EXPECT_EQ(s.take_poll(kT0), Json({{"status", "WAIT_INTERVAL"}}));
}

TEST(PumpState, LongCallMakesPollAFaultReplyAndStatusBusy) {
  PumpState s;
  // The entries in the cached last_result have to reappear in the busy replies below, so that a
  // long call does not make the darts on the board vanish for the reader.
  s.cached_status = {{"running", true}, {"last_result", {{"status", "READY"}, {"entries", {1, 2}}}}};
  s.status_time = kT0;
  s.in_flight = InFlight{"start", kT0};
  // At exactly 2 s a call is not busy yet.
  EXPECT_EQ(s.take_poll(kT0 + 2s), Json({{"status", "WAIT_NEW_FRAMES"}}));
  const SteadyTime later = kT0 + 2500ms;
  const Json fault = s.take_poll(later);
  EXPECT_EQ(fault, Json({{"status", "RECOGNITION_BUSY"},
                         {"result",
                          {{"status", "RECOGNITION_BUSY"},
                           {"reason", "LOCAL_DETECTION_FAULT"},
                           {"entries", {1, 2}},
                           {"recognition_fault", nullptr}}},
                         {"recognition_fault", nullptr}}));
  // age_ms counts from status_time and elapsed_ms from the start of the call. They agree here only
  // because both began at kT0.
  const Json status = s.status_reply(later);
  EXPECT_EQ(status["recognition_health"],
            Json({{"cached", true},
                  {"age_ms", 2500},
                  {"busy", true},
                  {"in_flight", {{"command", "start"}, {"elapsed_ms", 2500}}},
                  {"fault", nullptr}}));
  // Only the status inside last_result is replaced. The reason and the fault that the poll reply
  // puts into its result are not added here.
  EXPECT_EQ(status["last_result"], Json({{"status", "RECOGNITION_BUSY"}, {"entries", {1, 2}}}));
  EXPECT_EQ(status["running"], true);
}

TEST(PumpState, StatusReplyFaultRules) {
  struct Case {
    std::string name;
    Json fault;
    bool busy;
    Json cached;
    Json last_result;  // expected; null: absent
  };
  const Json active = {{"active", true}};
  const Json cleared = {{"active", false}, {"requires_reset", false}};
  // Busy outranks an active fault, and a cleared fault leaves the cached last_result as it was. A
  // last_result that is no object, such as 5, is replaced by a new one.
  const Case cases[] = {
      {"nothing", nullptr, false, {{"running", true}}, nullptr},
      {"active fault", active, false, {{"running", true}}, {{"status", "RECOGNITION_ERROR"}}},
      {"active and busy", active, true, {{"running", true}}, {{"status", "RECOGNITION_BUSY"}}},
      {"cleared fault", cleared, false, {{"last_result", {{"status", "READY"}}}}, {{"status", "READY"}}},
      {"cleared but busy", cleared, true, {{"last_result", {{"status", "READY"}}}}, {{"status", "RECOGNITION_BUSY"}}},
      {"no fault, busy", nullptr, true, {{"last_result", 5}}, {{"status", "RECOGNITION_BUSY"}}},
      {"cache not an object", active, false, Json::array(), {{"status", "RECOGNITION_ERROR"}}},
  };
  for (const Case& c : cases) {
    PumpState s;
    s.fault = c.fault;
    s.cached_status = c.cached;
    // Three seconds is past the 2 s after which a running call counts as busy.
    if (c.busy) s.in_flight = InFlight{"calibrate", kT0 - 3s};
    const Json status = s.status_reply(kT0);
    Json lent;
    // The reply is copied inside the callback because read_status only lends it for the length of
    // the call.
    s.read_status(kT0, [&](const Json& read) { lent = read; });
    EXPECT_EQ(lent, status) << c.name;
    if (c.last_result.is_null()) {
      EXPECT_FALSE(status.contains("last_result")) << c.name;
    } else {
      EXPECT_EQ(status["last_result"], c.last_result) << c.name;
    }
    EXPECT_EQ(status["recognition_health"]["fault"], c.fault) << c.name;
    EXPECT_TRUE(status["recognition_health"]["age_ms"].is_null()) << c.name;
    // A cache that is no object cannot be extended, so the reply starts from a new object that
    // says running is false.
    if (!c.cached.is_object()) {
      EXPECT_EQ(status["running"], false) << c.name;
    }
  }
}

TEST(PumpState, ReadStatusLendsTheCacheUnlessTheReplyShowsABusyOrFaultStatus) {
  PumpState s;
  s.cached_status = {{"running", true}, {"last_result", {{"status", "READY"}}}};
  s.status_time = kT0;
  // Comparing addresses shows whether the cache itself was lent or a separate reply was built. The
  // contents are copied as well, because later calls rewrite the health inside the cache.
  const auto lend = [&s](SteadyTime now) {
    const Json* lent = nullptr;
    Json seen;
    s.read_status(now, [&](const Json& read) {
      lent = &read;
      seen = read;
    });
    return std::pair<bool, Json>{lent == &s.cached_status, seen};
  };
  const auto [in_place, quiet] = lend(kT0 + 100ms);
  EXPECT_TRUE(in_place);
  EXPECT_EQ(quiet, s.status_reply(kT0 + 100ms));
  EXPECT_EQ(quiet["recognition_health"]["age_ms"], 100);
  // The health left in the cache is written afresh by every later reply.
  EXPECT_EQ(s.status_reply(kT0 + 300ms)["recognition_health"]["age_ms"], 300);

  s.in_flight = InFlight{"calibrate", kT0};
  // With a busy call the reply has to differ from the cache, so it is built apart. Written into
  // the cache, RECOGNITION_BUSY would outlive the call; the cached last_result must still say
  // READY.
  const auto [busy_in_place, busy] = lend(kT0 + 3s);
  EXPECT_FALSE(busy_in_place);
  EXPECT_EQ(busy["last_result"]["status"], "RECOGNITION_BUSY");
  EXPECT_EQ(s.cached_status["last_result"]["status"], "READY");
}

TEST(PumpState, FaultRecordsCountAndClearInPlace) {
  PumpState s;
  s.clear_fault();
  EXPECT_EQ(s.fault, Json({{"active", false}, {"requires_reset", false}}));
  // sequence counts the calls of record_fault, while attempts is the number passed in. Both end at
  // 3 here.
  for (std::uint32_t attempts = 1; attempts <= 3; ++attempts) s.record_fault(attempts, "Runtime: x");
  EXPECT_EQ(s.fault, Json({{"active", true},
                           {"sequence", 3},
                           {"attempts", 3},
                           {"requires_reset", true},
                           {"phase", "poll"},
                           {"error", "Runtime: x"}}));
  EXPECT_EQ(s.status_reply(kT0)["last_result"]["status"], "RECOGNITION_ERROR");
  EXPECT_EQ(s.take_poll(kT0)["status"], "RECOGNITION_ERROR");
  // Clearing changes the two flags and keeps the rest, so sequence stays at 3. Polls return to the
  // idle reply.
  s.clear_fault();
  EXPECT_EQ(s.fault["active"], false);
  EXPECT_EQ(s.fault["requires_reset"], false);
  EXPECT_EQ(s.fault["sequence"], 3);
  EXPECT_EQ(s.take_poll(kT0), Json({{"status", "WAIT_NEW_FRAMES"}}));
}

TEST(PumpState, FailedPollIsQueuedAsAFaultReplyWithItsErrorCutTo2048Characters) {
  PumpState s;
  // The cut counts characters, not bytes. The ü is character 2048 but takes up bytes 2048 and 2049
  // in UTF-8, so a cut after 2048 bytes would leave half a character and invalid text.
  const std::string long_text = std::string(2047, 'a') + "ü" + "tail";
  // Recorded before the poll's error is passed on, so the queued reply carries the fault with its
  // attempts.
  s.record_fault(1, long_text);
  s.poll_reply(core::Error(long_text), kT0);
  ASSERT_EQ(s.queued_results.size(), 1u);
  const Json& reply = s.queued_results.front();
  EXPECT_EQ(reply["status"], "RECOGNITION_ERROR");
  EXPECT_EQ(reply["result"]["error"], std::string(2047, 'a') + "ü");
  EXPECT_EQ(reply["recognition_fault"]["error"], std::string(2047, 'a') + "ü");
  EXPECT_EQ(reply["result"]["recognition_fault"]["attempts"], 1);
}

TEST(PumpState, WhichPollRepliesAreQueuedAndWhichAreStored) {
  struct Case {
    Json reply;
    bool queued;
    bool stored;
  };
  auto detection = [](const char* status) {
    return Json{{"status", "DETECTION"}, {"result", {{"status", status}}}};
  };
  // In these rows a stored reply is also a queued one, but not the reverse: HAND, EMPTY_PENDING
  // and a DETECTION without a result are only queued. hand_confirmed must be a real boolean, and a
  // dart inside WAIT_NEW_FRAMES counts for nothing because the outer status is looked at first.
  const Case cases[] = {
      {detection("DART_CANDIDATE"), true, true},   {detection("EMPTY_RESET"), true, true},
      {detection("DART_REFINED"), true, true},     {detection("DART_REMOVED"), true, true},
      {detection("STARTUP_READY"), true, true},    {detection("DART_CORRECTED"), true, true},
      {detection("TAKEOUT_IN_PROGRESS"), true, true}, {detection("HAND"), true, false},
      {detection("EMPTY_PENDING"), true, false},
      {{{"status", "READY"}, {"hand_confirmed", true}}, true, true},
      {{{"status", "READY"}, {"hand_confirmed", "true"}}, false, false},
      {{{"status", "DETECTION"}}, true, false},
      {{{"status", "WAIT_NEW_FRAMES"}, {"result", {{"status", "DART_CANDIDATE"}}}}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(carries_result(c.reply), c.queued) << c.reply;
    EXPECT_EQ(qualifies_for_inbox(c.reply), c.stored) << c.reply;
  }
}

}  // namespace
}  // namespace orv::recognition_pump
