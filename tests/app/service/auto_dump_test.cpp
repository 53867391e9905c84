// The rate limit of automatic dumps, on an injected clock.
#include "service/auto_dump.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using namespace std::chrono_literals;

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
    trigger.pending_reason = "WURF_UNGEKLAERT";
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

}  // namespace
}  // namespace orv::service
