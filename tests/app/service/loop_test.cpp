// Passes of the service loop on a test clock: a runtime command that the recognition thread holds
// for a long time does not hold up the loop's paced standing work, and no later request is taken
// up (or answered) before it, so replies keep the order of the requests.
#include "service/loop.h"

#include "cloud/session.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"
#include "journal/recovery.h"
#include "service/service_harness.h"
#include "service/standin_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orv::service {
namespace {

using testing::FramedReader;
using testing::StandinLibrary;
using testing::StandinServiceState;
using namespace std::chrono_literals;

// The signed-in account's update check is not due: no request leaves the test.
void no_update_due(StandinServiceState& service, const std::string& owner) {
  cloud::CloudSetup setup;
  setup.data_dir = service.data.path();
  setup.clock = service.shared_clock;
  service.state.updater = updates::new_state(updates::UpdaterSetup::for_cloud(std::move(setup)));
  service.state.update_owner = owner;
  std::lock_guard lock(service.state.updater->shared->mutex);
  service.state.updater->shared->state.last_check = service.clock.now();
}

TEST(ServiceLoop, ALongRuntimeCommandKeepsThePacedJobsGoingAndTheRepliesInOrder) {
  StandinServiceState service(Json{{"runtime", {{"stop", {{{"gate", "stop-gate"}}}}, {"surround", {{{"gate", "surround-gate"}}}}}}});
  service.start_pump();
  if (::testing::Test::HasFatalFailure()) return;
  ServiceState& state = service.state;
  core::ManualClock& clock = service.clock;
  const StandinLibrary& standin = service.standin;
  const std::shared_ptr<RequestQueue>& requests = service.requests;
  state.last_board_state = clock.now() - 1s;
  state.last_expiry = clock.now() - 60s;
  state.last_review_check = clock.now() - 2s;
  state.last_deferred_check = clock.now();
  FramedReader replies(service.out.fd[0]);

  ASSERT_EQ(requests->try_send({{"command", "stop"}, {"id", 1}}), RequestQueue::SendResult::Sent);
  ASSERT_EQ(requests->try_send({{"command", "status"}, {"id", 2}}), RequestQueue::SendResult::Sent);
  auto pass = [&] {
    auto ended = run_pass(state);
    ASSERT_TRUE(ended.ok()) << ended.error().full();
    ASSERT_FALSE(*ended);
  };
  pass();
  ASSERT_TRUE(state.in_flight);
  while (standin.calls_of("orv_runtime_call", "stop").empty()) std::this_thread::sleep_for(2ms);

  // Ten seconds on the test clock, in steps of a quarter second, while the stop is held.
  const core::SteadyTime first_expiry = state.last_expiry;
  for (int step = 1; step <= 40; ++step) {
    clock.advance(250ms);
    pass();
    EXPECT_TRUE(state.in_flight) << step;
    EXPECT_EQ(state.last_board_state, clock.now()) << step;        // every 250 ms
    EXPECT_LE(clock.now() - state.last_deferred_check, 100ms) << step;  // every 100 ms
    EXPECT_LE(clock.now() - state.last_review_check, 1s) << step;       // every second
    EXPECT_EQ(requests->size(), 1u) << step;  // the status waits its turn
  }
  EXPECT_EQ(state.last_expiry, first_expiry);  // once a minute: it ran in the first pass
  EXPECT_FALSE(replies.next(0ms));

  standin.release("stop-gate");
  while (state.in_flight) pass();
  auto stopped = replies.next();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->document["id"], 1);
  EXPECT_EQ(stopped->document["ok"], true);
  EXPECT_FALSE(state.board_started);
  pass();
  auto status = replies.next();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->document["id"], 2);

  // A command held past its time limit (3 s for surround) fails with the pump's time-out.
  ASSERT_EQ(requests->try_send({{"command", "surround"}, {"enabled", true}, {"id", 3}}), RequestQueue::SendResult::Sent);
  pass();
  ASSERT_TRUE(state.in_flight);
  for (int step = 0; step < 13 && state.in_flight; ++step) {
    clock.advance(250ms);
    pass();
  }
  auto timed_out = replies.next();
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->document["id"], 3);
  EXPECT_EQ(timed_out->document["error"], "RUNTIME_REPLY_TIMEOUT");

  standin.release("surround-gate");
}

// The replay of leftover packets after a failed pass belongs to a running board: while the board
// is stopped a due retry waits (and the journal fault stays); once the board runs it is taken.
TEST(ServiceLoop, LeftoverPacketsAreRetriedOnlyWhileTheBoardRuns) {
  StandinServiceState service(Json::object());
  service.open_journal_and_pump();
  if (::testing::Test::HasFatalFailure()) return;
  ServiceState& state = service.state;
  core::ManualClock& clock = service.clock;
  state.last_board_state = state.last_expiry = state.last_review_check = state.last_deferred_check = clock.now();
  state.run_id = "run-1";
  state.journal_fault = "database is locked";
  state.leftover_retry = clock.now();

  clock.advance(10ms);
  ASSERT_TRUE(standing_work(state, false).ok());
  EXPECT_EQ(state.leftover_retry, clock.now() - 10ms) << "no replay while the board is stopped";
  EXPECT_EQ(state.journal_fault, "database is locked");

  state.board_started = true;
  ASSERT_TRUE(standing_work(state, false).ok());
  EXPECT_FALSE(state.leftover_retry);
  EXPECT_FALSE(state.journal_fault);
}

// Regression: the service rang the board socket's delivery bell after every packet, waiting
// reports included, so the socket's 20 ms read was cut short in every pass of the loop and the
// cloud thread ran its round hundreds of times a second on an idle board.
TEST(ServiceLoop, TheDeliveryBellRingsForPacketsThatMayRecordAndNotForWaitingReports) {
  const Json detection = {{"status", "DETECTION"}, {"result", {{"status", "IGNORED_MOTION"}}}};
  StandinServiceState service(Json{{"runtime", {{"poll", {{{"reply", {{"status", "WAIT_NEW_FRAMES"}}}, {"times", 20}},
                                                  {{"gate", "detection"}, {"reply", detection}}}}}}});
  service.open_journal_and_pump();
  if (::testing::Test::HasFatalFailure()) return;
  ServiceState& state = service.state;
  core::ManualClock& clock = service.clock;
  const StandinLibrary& standin = service.standin;
  ASSERT_TRUE(state.pump->request({{"command", "start"}}).ok());
  state.last_board_state = state.last_expiry = state.last_review_check = state.last_deferred_check = clock.now();
  state.run_id = "run-1";
  state.local_test = true;
  state.board_started = true;
  // A signed-in session without its thread: nothing but this test attaches to its bell.
  state.cloud.emplace(cloud::CloudSession::Shared{}, std::make_shared<std::atomic<bool>>(false), service.shared_clock);
  state.cloud->state()->with([](delivery::CloudState& s) {
    s.authenticated = true;
    s.owner = "1";
  });
  no_update_due(service, "1");
  auto rings = std::make_shared<std::atomic<int>>(0);
  state.cloud->delivery()->attach([rings] { ++*rings; });

  // The waiting reports: the thread polls them on its own until the detection's gate holds it.
  while (standin.calls_of("orv_runtime_call", "poll").size() < 20) {
    ASSERT_TRUE(standing_work(state, false).ok());
    std::this_thread::sleep_for(1ms);
  }
  for (int pass = 0; pass < 20; ++pass) ASSERT_TRUE(standing_work(state, false).ok());
  EXPECT_EQ(rings->load(), 0);

  standin.release("detection");
  while (rings->load() == 0) {
    ASSERT_TRUE(standing_work(state, false).ok());
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(state.cached_status["status"], "DETECTION") << "the bell rang for the detection";

  state.cloud->delivery()->detach();
  state.cloud.reset();
}

// A takeout the previous run could not deliver goes again once its turn's given-up darts are
// decided. A journal error while the service looks those darts up is said on the log and the
// look-up tried again in a later pass: the takeout neither goes before its darts nor stays behind
// for good once the journal answers again.
TEST(ServiceLoop, AJournalErrorLookingUpTheTurnsGivenUpDartsIsSaidAndTriedAgain) {
  StandinServiceState service(Json::object());
  service.open_journal_and_pump();
  if (::testing::Test::HasFatalFailure()) return;
  ServiceState& state = service.state;
  core::ManualClock& clock = service.clock;
  state.last_board_state = state.last_expiry = state.last_review_check = clock.now();
  state.last_deferred_check = clock.now() - 1s;
  state.run_id = "run-2";
  journal::Connection& events = *state.journal;
  const Json game = "g-7", turn = Json::array({1, 1, 1, 0});
  ASSERT_TRUE(journal::record_event(events, journal::testing::finished_takeout("takeout:run-1:1", game, turn)).ok());
  ASSERT_TRUE(journal::recover_after_restart(events).ok());
  const auto takeouts_again = [&] {
    auto rows = events.db().prepare("SELECT count(*) FROM events WHERE kind='orv.takeout' AND revision>2");
    EXPECT_TRUE(rows.ok() && *rows->step());
    return rows.ok() ? rows->int64(0) : -1;
  };
  // The game's fresh context shows the turn; its given-up darts were sent again in an earlier pass.
  state.cloud.emplace(cloud::CloudSession::Shared{}, std::make_shared<std::atomic<bool>>(false), service.shared_clock);
  state.cloud->state()->with([&](delivery::CloudState& s) {
    s.authenticated = true;
    s.connected = true;
    s.owner = journal::testing::kOwner;
    s.board_id = journal::testing::kBoard;
    s.game_session_id = game;
    s.turn_id = turn;
    s.context_received_at = clock.now();
  });
  state.given_up_resumed_for = std::pair<Json, Json>{game, turn};
  no_update_due(service, journal::testing::kOwner);

  // On the service's connection the name stands for another table: the look-up cannot be read.
  ASSERT_TRUE(events.db().exec("CREATE TEMP TABLE delivery_times(event_id INTEGER PRIMARY KEY)").ok());
  ::testing::internal::CaptureStderr();
  const core::Status worked = standing_work(state, false);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(worked.ok()) << worked.error().full();
  EXPECT_NE(log.find("service: awaited takeout kept for retry: "), std::string::npos) << log;
  EXPECT_NE(log.find("no such column: t.attempts"), std::string::npos) << log;
  EXPECT_FALSE(state.takeout_resend_context);
  ASSERT_TRUE(events.db().exec("DROP TABLE temp.delivery_times").ok());
  EXPECT_EQ(takeouts_again(), 0);

  // The journal answers again: the next check finds no dart of the turn waiting, and the takeout
  // goes again.
  clock.advance(100ms);
  state.cloud->state()->with([&](delivery::CloudState& s) { s.context_received_at = clock.now(); });
  ASSERT_TRUE(standing_work(state, false).ok());
  EXPECT_EQ(takeouts_again(), 1);
  EXPECT_EQ(state.takeout_resend_context, (std::pair<Json, Json>{game, turn}));
  state.cloud.reset();
}

}  // namespace
}  // namespace orv::service
