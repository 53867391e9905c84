/*
 * Builds events from a delivery context, a dart identity, data, a kind and a manual clock, and
 * compares both the event's own columns and the compact payload. The context comes either from the
 * local helper or from the cloud state fixture, so the same builder is seen with two sources. Only
 * the time stamp depends on the clock; the id depends on the identity and must come out the same
 * on each rebuild.
 */
#include "journal/transport_event.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/clock.h"
#include "delivery/cloud_state_fixture.h"

namespace orv::journal {
namespace {

using namespace std::chrono_literals;
using core::json::write_compact;
using delivery::testing::signed_in;

// Differs from the fixture's signed_in() in its default turn, [1,1,2,0] against [1,1,1,0], so the
// expected payloads of the two sources are not interchangeable.
delivery::TransportContext context(Json game = "g-7", Json turn = Json::array({1, 1, 2, 0})) {
  delivery::TransportContext c;
  c.owner = "42";
  c.board_id = "board-1";
  c.game_session_id = std::move(game);
  c.turn_id = std::move(turn);
  return c;
}

// Sets just the two fields the builder takes from the identity; owner, board, session and kind are
// left for it to fill from its other arguments.
Event identity(std::string dart_id, std::uint64_t revision) {
  Event e;
  e.dart_id = std::move(dart_id);
  e.revision = revision;
  return e;
}

TEST(TransportEnvelope, BuildsTheBoundEventFromTheContext) {
  core::ManualClock clock(1'700'000'000'123);
  const Json data{{"engineId", "e1"}};
  const Event e = build_transport_envelope(context(), identity("r1:3", 2), data, "orv.throw", clock);
  EXPECT_EQ(e.owner, "42");
  EXPECT_EQ(e.board, "board-1");
  EXPECT_EQ(e.session, "\"g-7\"");
  EXPECT_EQ(e.dart_id, "r1:3");
  EXPECT_EQ(e.revision, 2u);
  EXPECT_EQ(e.kind, "orv.throw");
  EXPECT_EQ(core::json::write_compact(e.payload),
            R"({"data":{"engineId":"e1"},"gameSessionId":"g-7","kind":"orv.throw","transportId":")" +
                delivery::transport_id("42", "board-1", "r1:3", 2, "orv.throw") +
                R"(","ts":1700000000123,"turnId":[1,1,2,0],"v":"1.0"})");

  // Without a game context; a clock before 1970 gives ts 0.
  core::ManualClock early(-5);
  const Event unbound =
      build_transport_envelope(context(nullptr, nullptr), identity("d", 1), nullptr, "k", early);
  EXPECT_EQ(unbound.session, "null");
  EXPECT_EQ(unbound.payload["ts"], 0);
  EXPECT_TRUE(unbound.payload["gameSessionId"].is_null());
}

TEST(CloudEnvelope, WrapsTheDataAsTheEventOfTheBoundGame) {
  core::ManualClock clock(1'700'000'123'456);
  const Json data{{"engineId", "e1"}, {"points", 60}};
  const Event event = build_transport_envelope(signed_in(), identity("run-1:3", 2), data, "orv.throw", clock);
  EXPECT_EQ(event.owner, "42");
  EXPECT_EQ(event.board, "board-1");
  EXPECT_EQ(event.session, "\"g-7\"");
  EXPECT_EQ(event.dart_id, "run-1:3");
  EXPECT_EQ(event.revision, 2u);
  EXPECT_EQ(event.kind, "orv.throw");
  const std::string id = delivery::transport_id("42", "board-1", "run-1:3", 2, "orv.throw");
  // Comparing the written text also fixes the order of the members, which is sorted by key:
  // transportId, then ts, then turnId.
  EXPECT_EQ(write_compact(event.payload),
            R"({"data":{"engineId":"e1","points":60},"gameSessionId":"g-7","kind":"orv.throw","transportId":")" + id +
                R"(","ts":1700000123456,"turnId":[1,1,1,0],"v":"1.0"})");
  // Rebuilding later gives the same id, a new time stamp.
  clock.advance(5s);
  const Event again = build_transport_envelope(signed_in(), identity("run-1:3", 2), data, "orv.throw", clock);
  EXPECT_EQ(again.payload["transportId"], id);
  // The five seconds are added in milliseconds: 1700000123456 + 5000 = 1700000128456.
  EXPECT_EQ(again.payload["ts"], 1'700'000'128'456);

  // Without a game: null members and the session text null; a numeric game is its digits.
  const Event unbound =
      build_transport_envelope(signed_in(nullptr, nullptr), identity("d", 1), Json::object(), "orv.takeout", clock);
  EXPECT_EQ(unbound.session, "null");
  EXPECT_TRUE(unbound.payload["gameSessionId"].is_null());
  EXPECT_TRUE(unbound.payload["turnId"].is_null());
  // Written as JSON text, the number 17 has no quotes, so it stays distinct from a game whose id
  // is the string "17".
  EXPECT_EQ(build_transport_envelope(signed_in(17), identity("d", 1), Json(), "orv.throw", clock).session, "17");
  // A clock before 1970 stamps 0.
  clock.set_wall_ms(-5000);
  // The negative wall time is clamped, not carried into the payload as a negative or wrapped
  // number.
  EXPECT_EQ(build_transport_envelope(signed_in(), identity("d", 1), Json(), "orv.throw", clock).payload["ts"], 0);
}

}  // namespace
}  // namespace orv::journal
