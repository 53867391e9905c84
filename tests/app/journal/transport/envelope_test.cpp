/*
 * Checks how a journal event is wrapped for sending: the id hashed from owner, board, dart,
 * revision and kind, and the payload built around it. A context and a bare identity go in with
 * data, kind and a manual clock. The compact text of the payload is then compared whole, so an
 * added, dropped or renamed member fails.
 */
#include "journal/transport/envelope.h"
#include "journal/transport_event.h"

#include <gtest/gtest.h>

#include "core/ids.h"

namespace orv::cloud {
namespace {

// Both JSON parameters take nullptr as JSON null, which is how a test asks for a context without a
// game or turn.
TransportContext context(Json game = "g-7", Json turn = Json::array({1, 1, 2, 0})) {
  TransportContext c;
  c.owner = "42";
  c.board_id = "board-1";
  c.game_session_id = std::move(game);
  c.turn_id = std::move(turn);
  return c;
}

journal::Event identity(std::string dart_id, std::uint64_t revision) {
  journal::Event e;
  e.dart_id = std::move(dart_id);
  e.revision = revision;
  return e;
}

TEST(TransportEnvelope, TransportIdHashesTheCompactIdentityArray) {
  const std::string text = R"(["42","board-1","r1:3",1,"orv.throw"])";
  // The length pins the text to 37 bytes with no blank after a comma; a single extra blank would
  // change the digest.
  ASSERT_EQ(text.size(), 37u);
  EXPECT_EQ(transport_id("42", "board-1", "r1:3", 1, "orv.throw"), core::sha256_hex(text));
  EXPECT_NE(transport_id("42", "board-1", "r1:3", 2, "orv.throw"),
            transport_id("42", "board-1", "r1:3", 1, "orv.throw"));
  EXPECT_NE(transport_id("42", "board-1", "r1:3", 1, "orv.throw.correction"),
            transport_id("42", "board-1", "r1:3", 1, "orv.throw"));
  // Quotes and control characters are escaped in the hashed text.
  EXPECT_EQ(transport_id("4\"2", "b\n", "d", 1, "k"),
            core::sha256_hex(R"(["4\"2","b\n","d",1,"k"])"));
}

TEST(TransportEnvelope, BuildsTheBoundEventFromTheContext) {
  core::ManualClock clock(1'700'000'000'123);
  const Json data{{"engineId", "e1"}};
  const journal::Event e =
      build_transport_envelope(context(), identity("r1:3", 2), data, "orv.throw", clock);
  EXPECT_EQ(e.owner, "42");
  EXPECT_EQ(e.board, "board-1");
  // The session is the game id written as JSON text, so a string keeps its quotes and a missing
  // game becomes the word null.
  EXPECT_EQ(e.session, "\"g-7\"");
  EXPECT_EQ(e.dart_id, "r1:3");
  EXPECT_EQ(e.revision, 2u);
  EXPECT_EQ(e.kind, "orv.throw");
  EXPECT_EQ(core::json::write_compact(e.payload),
            R"({"data":{"engineId":"e1"},"gameSessionId":"g-7","kind":"orv.throw","transportId":")" +
                transport_id("42", "board-1", "r1:3", 2, "orv.throw") +
                R"(","ts":1700000000123,"turnId":[1,1,2,0],"v":"1.0"})");

  // Without a game context; a clock before 1970 gives ts 0.
  core::ManualClock early(-5);
  const journal::Event unbound =
      build_transport_envelope(context(nullptr, nullptr), identity("d", 1), nullptr, "k", early);
  EXPECT_EQ(unbound.session, "null");
  EXPECT_EQ(unbound.payload["ts"], 0);
  EXPECT_TRUE(unbound.payload["gameSessionId"].is_null());
}

}  // namespace
}  // namespace orv::cloud
