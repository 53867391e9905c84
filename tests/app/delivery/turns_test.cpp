/*
 * Checks how two turns are compared: which is later, whether they are the same, and whether the
 * player changed. A turn is an array of four, and JSON text of such an array is read as the array.
 * Values that are not turns never count as later, but can still be equal to each other.
 */
#include "delivery/turns.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace orv::delivery {
namespace {

// A turn comes after another by set, then leg, then round, then player; only integer turns compare.
TEST(TransportTurns, ALaterTurn) {
  // The first differing place decides: [1,1,9,9] is not later, because leg 1 is below leg 2
  // whatever follows. 4.0 is refused although it is larger than 3.
  const Json turn = Json::array({1, 2, 3, 1});
  const std::vector<std::pair<Json, bool>> cases = {
      {Json::array({1, 2, 3, 2}), true},  {Json::array({1, 2, 4, 0}), true},  {Json::array({1, 3, 1, 0}), true},
      {Json::array({2, 1, 1, 0}), true},  {"[1,2,4,0]", true},                {Json::array({1, 2, 3, 1}), false},
      {Json::array({1, 2, 3, 0}), false}, {Json::array({1, 1, 9, 9}), false}, {Json::parse("[1,2,4.0,0]"), false},
      {Json::array({1, 2, 4}), false},    {nullptr, false},
  };
  for (const auto& [later, want] : cases) EXPECT_EQ(turn_after(later, turn), want) << later;
  // The earlier turn is checked as strictly as the later one.
  EXPECT_FALSE(turn_after(Json::array({1, 2, 4, 0}), Json::array({1, 2, "3", 1})));
}

TEST(TransportTurns, TurnValues) {
  const Json turn = Json::array({1, 2, 3, 0});
  struct Case {
    Json a;
    Json b;
    bool same;
    bool player_changed;
  };
  // 0.0 is not the integer 0 here, so that pair is a different turn and a changed player. A player
  // change needs four places on both sides; null or a shorter array gives false.
  const Case cases[] = {
      {turn, "[1,2,3,0]", true, false},
      {turn, Json::parse("[1,2,3,0.0]"), false, true},
      {"abc", "abc", true, false},
      {nullptr, nullptr, true, false},
      {turn, nullptr, false, false},
      {turn, Json::array({1, 2, 4, 1}), false, true},
      {turn, "[1,2,4,1]", false, true},
      {turn, Json::array({1, 2, 4, 0}), false, false},
      {turn, Json::array({1, 2, 3}), false, false},
      {"[1,2,3", "[1,2,3", true, false},  // text that does not parse compares as text
      {Json::array({1, 2, 3}), Json::array({1, 2, 3}), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_turn(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(turn_player_changed(c.a, c.b), c.player_changed) << c.a << " " << c.b;
  }
  // Only the length counts here; the elements may be of mixed types.
  auto four = json_array_of_four("[\"s\",2,{\"x\":1},null]");
  ASSERT_TRUE(four);
  EXPECT_EQ((*four)[2], (Json{{"x", 1}}));
  for (const Json& none : {Json(5), Json(true), Json::object(), Json("{}"), Json()}) {
    EXPECT_FALSE(json_array_of_four(none)) << none;
  }
}

}  // namespace
}  // namespace orv::delivery
