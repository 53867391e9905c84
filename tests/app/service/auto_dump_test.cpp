// The rate limit of automatic dumps, on an injected clock, and the dumps the service starts from
// its recognition packets.
#include "service/auto_dump.h"

#include "cloud/threads.h"
#include "core/json.h"
#include "diagnostic_bundle/bundle_files.h"
#include "preferences/preferences.h"
#include "service/board_run.h"
#include "service/service_harness.h"
#include "service/service_state.h"
#include "service/standin_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv::service {
namespace {

using testing::StandinServiceState;
using testing::TempFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(AutoDumpTrigger, ADumpIsDueAfterSteadyReadinessAndAtMostEveryTenMinutes) {
  const core::SteadyTime t0{std::chrono::hours(1)};
  struct Case {
    const char* what;
    std::chrono::milliseconds ready_for;
    std::uint64_t entries;
    std::optional<std::chrono::seconds> last_take_ago;
    bool due;
  };
  const std::vector<Case> cases = {
      {"ready 2.9 s", 2900ms, 0, std::nullopt, false},
      {"ready 3 s without darts", 3000ms, 0, std::nullopt, true},
      {"ready 3 s with darts", 3000ms, 2, std::nullopt, false},
      {"ready 59 s with darts", 59999ms, 2, std::nullopt, false},
      {"ready 60 s with darts", 60s, 2, std::nullopt, true},
      {"taken 599 s ago", 10s, 0, 599s, false},
      {"taken 600 s ago", 10s, 0, 600s, true},
  };
  for (const Case& c : cases) {
    recognition_pump::AutoDumpTrigger trigger;
    const core::SteadyTime now = t0 + 20min;
    // A std::string: assigning the literal makes GCC 12 (-O1) warn of the empty optional's bytes.
    trigger.pending_reason = std::string("WURF_UNGEKLAERT");
    trigger.reason_time = now - 10s;
    trigger.ready_since = now - c.ready_for;
    trigger.entry_count = c.entries;
    if (c.last_take_ago) trigger.last_dump = now - *c.last_take_ago;
    const std::optional<DueDump> due = take_rate_limited_pending(trigger, now);
    EXPECT_EQ(due.has_value(), c.due) << c.what;
    if (due) {
      EXPECT_EQ(due->reason, "WURF_UNGEKLAERT");
      EXPECT_EQ(due->window_s, 15u) << c.what;  // noted 10 s before the take, plus 5
      EXPECT_FALSE(trigger.pending_reason);
      EXPECT_EQ(trigger.last_dump, now);
    } else {
      EXPECT_TRUE(trigger.pending_reason) << c.what;
    }
  }
}

TEST(AutoDumpTrigger, NothingPendingTakesNothing) {
  recognition_pump::AutoDumpTrigger trigger;
  const core::SteadyTime now{std::chrono::hours(2)};
  EXPECT_FALSE(take_rate_limited_pending(trigger, now));  // never ready
  trigger.ready_since = now - 1h;
  EXPECT_FALSE(take_rate_limited_pending(trigger, now));
  EXPECT_FALSE(trigger.last_dump);
}

// The automatic dumps in the folder, by name.
std::vector<std::string> auto_dumps(const fs::path& diagnostics) {
  std::vector<std::string> names;
  if (!fs::exists(diagnostics)) return names;
  for (const auto& entry : fs::directory_iterator(diagnostics)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Orvane-autodump-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A recognition fault followed by more than 2 s of READY becomes a dump of the signed-in
// account, at most one every ten minutes; the fourth dump removes the oldest, a manual bundle
// stays. On the test clock, with the stand-in as the runtime.
TEST(AutoDumpService, ARecognitionFaultThenReadyWritesADumpAndOnlyTheNewestThreeStay) {
  StandinServiceState service(Json{{"status", {{"round_reports", {{"recording", true}}}}}});
  service.start_pump();
  if (::testing::Test::HasFatalFailure()) return;
  ServiceState& state = service.state;
  core::ManualClock& clock = service.clock;
  const TempFolder& data = service.data;
  // The status is the pump thread's cached copy: wait for its first poll of the stand-in.
  const auto cached = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const core::Result<Json> status = state.pump->request(kStatusCommand);
    if (status.ok() && !core::json::member(*status, "round_reports").is_null()) break;
    ASSERT_LT(std::chrono::steady_clock::now(), cached) << "the pump never cached a status";
    std::this_thread::sleep_for(5ms);
  }
  state.transport_review = {{"requires_review", false}};
  state.cloud.emplace(cloud::CloudSession::Shared{}, std::make_shared<std::atomic<bool>>(true), service.shared_clock);
  const fs::path profile = *preferences::profile_dir(data.path(), "42");
  const fs::path diagnostics = profile / "diagnostics";
  const Json fault = {{"status", "RECOGNITION_ERROR"}, {"result", {{"status", "RECOGNITION_ERROR"}}}};
  const Json ready = {{"status", "READY"}};

  // Without a signed-in account a released reason makes no dump (and still counts).
  auto_dump_after_packet(state, fault);
  auto_dump_after_packet(state, ready);
  clock.advance(3s);
  auto_dump_after_packet(state, ready);
  EXPECT_FALSE(state.auto_dump.pending_reason);
  EXPECT_FALSE(fs::exists(diagnostics));

  state.cloud->state()->with([](delivery::CloudState& s) {
    s.owner = "42";
    s.authenticated = true;
  });
  ASSERT_TRUE(diagnostic_bundle::create_bundle_folder(profile).ok());  // a manual bundle
  std::vector<std::string> written;
  for (int dump = 0; dump < 4; ++dump) {
    SCOPED_TRACE(dump);
    clock.advance(600s);
    auto_dump_after_packet(state, fault);
    clock.advance(1s);
    auto_dump_after_packet(state, ready);
    clock.advance(2s);
    auto_dump_after_packet(state, ready);  // READY for 2 s: not yet
    clock.advance(999ms);
    auto_dump_after_packet(state, ready);
    ASSERT_TRUE(cloud::wait_for_detached_threads(60s));
    EXPECT_EQ(auto_dumps(diagnostics), written);
    clock.advance(1ms);
    auto_dump_after_packet(state, ready);  // more than 2 s
    ASSERT_TRUE(cloud::wait_for_detached_threads(60s));
    const std::string name = "Orvane-autodump-" + std::to_string(clock.wall_ms() / 1000) + "-ERKENNUNGSFEHLER";
    written.push_back(name);
    if (written.size() > 3) written.erase(written.begin());
    EXPECT_EQ(auto_dumps(diagnostics), written);
    ASSERT_TRUE(fs::exists(diagnostics / name / "bundle.json"));
    const Json document = *core::json::parse(TempFolder::read(diagnostics / name / "diagnosis.json"));
    EXPECT_EQ(document["auto_dump_reason"], "ERKENNUNGSFEHLER");
    EXPECT_EQ(document["round_reports"], Json({{"recording", true}}));
    EXPECT_EQ(document["transport_review"], state.transport_review);
    EXPECT_EQ(document["schema"], 1);
  }
  // The manual bundle is still there beside the three newest dumps.
  std::size_t manual = 0;
  for (const auto& entry : fs::directory_iterator(diagnostics)) {
    manual += entry.path().filename().string().rfind("Orvane-dump-", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(manual, 1u);
}

}  // namespace
}  // namespace orv::service
