/*
 * Pins down when a cloud-state record yields a transport context and when it yields none. Each
 * case copies one signed-in record and changes a single field, so a refusal can only come from
 * that field. The test clock never moves; the code under test gets its time as an argument. A last
 * test covers the shared record's starting values and its snapshots.
 */
#include "delivery/binding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "delivery/cloud_state.h"
#include "delivery/cloud_state_fixture.h"

namespace orv::delivery {
namespace {

using namespace std::chrono_literals;
using delivery::testing::signed_in;

TEST(CloudTransportContext, IsFreshForFiveSecondsUntilAFinishedTakeout) {
  core::ManualClock clock;
  CloudState state = signed_in();
  state.context_received_at = clock.now();
  struct Case {
    std::chrono::nanoseconds age;
    bool fresh;
  };
  // The limit itself still counts as fresh: 5 s passes and 1 ns more does not, so ages must not be
  // rounded to milliseconds before they are compared.
  for (const Case c : {Case{4900ms, true}, Case{5s, true}, Case{5s + 1ns, false}, Case{5100ms, false}}) {
    EXPECT_EQ(fresh_transport_context(state, std::nullopt, false, clock.now() + c.age).has_value(), c.fresh)
        << c.age.count();
  }
  const auto now = clock.now() + 1s;
  EXPECT_TRUE(fresh_transport_context(state, std::nullopt, false, now));
  EXPECT_FALSE(fresh_transport_context(state, std::nullopt, /*suppress=*/true, now));

  CloudState takeout = state;
  takeout.takeout_ack_at = *state.context_received_at + 1ms;
  EXPECT_FALSE(fresh_transport_context(takeout, std::nullopt, false, now));
  takeout.takeout_ack_at = *state.context_received_at;  // not earlier
  EXPECT_FALSE(fresh_transport_context(takeout, std::nullopt, false, now));
  takeout.takeout_ack_at = *state.context_received_at - 1ms;
  EXPECT_TRUE(fresh_transport_context(takeout, std::nullopt, false, now));

  // Either one missing is enough to refuse the context, while the record still counts as recent.
  for (auto unknown : {&CloudState::game_session_id, &CloudState::turn_id}) {
    CloudState partial = state;
    partial.*unknown = nullptr;
    EXPECT_FALSE(fresh_transport_context(partial, std::nullopt, false, now));
    EXPECT_TRUE(context_recent(partial, now));  // the delivery rule does not need them
  }
  CloudState signed_out = state;
  signed_out.authenticated = false;
  EXPECT_FALSE(fresh_transport_context(signed_out, std::nullopt, false, now));

  // A bound context is used as it is, whatever its age, while owner and board are the same.
  CloudState bound = signed_in("g-1", Json::array({1, 1, 1, 1}));
  // At one hour the record's own context is long stale, so "g-1" can only come from the bound one;
  // the record itself holds "g-7".
  const auto late = clock.now() + 1h;
  auto chosen = fresh_transport_context(state, bound, false, late);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->game_session_id, "g-1");
  CloudState other_account = bound;
  other_account.owner = "43";
  // At this time the record alone would give a context, so a foreign bound context is refused, not
  // replaced by the record's.
  EXPECT_FALSE(fresh_transport_context(state, other_account, false, now));
  CloudState other_board = bound;
  other_board.board_id = "board-2";
  EXPECT_FALSE(fresh_transport_context(state, other_board, false, now));
}

TEST(CloudTransportContext, ANewRecordStartsUnknownAndSnapshotsStayAsTaken) {
  SharedCloudState shared;
  const CloudState fresh = shared.snapshot();
  EXPECT_TRUE(fresh.auth_pending);
  EXPECT_FALSE(fresh.authenticated || fresh.connected || fresh.takeover_available || fresh.boundary_waiting);
  EXPECT_FALSE(fresh.board_may_throw.has_value());
  EXPECT_TRUE(fresh.game_session_id.is_null() && fresh.turn_id.is_null());
  EXPECT_FALSE(fresh.context_received_at || fresh.takeout_ack_at || fresh.accepted_proof);
  EXPECT_EQ(fresh.takeout_ack_count, 0u);
  EXPECT_EQ(fresh.state_text, "Sitzung wird geprüft …");

  // The change goes in after the snapshot was taken; the old copy must not see it.
  shared.with([](CloudState& s) { s.game_session_id = "g-2"; });
  EXPECT_TRUE(fresh.game_session_id.is_null());
  EXPECT_EQ(shared.snapshot().game_session_id, "g-2");
}

}  // namespace
}  // namespace orv::delivery
